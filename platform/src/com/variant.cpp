#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plat/com_variant.h"

namespace plat {

namespace {

bool KnownBase(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_UI4:
      return true;
    default:
      return false;
  }
}

bool Known(VARTYPE vt) {
  if (vt & VT_BYREF) {
    // A reference may point at a whole VARIANT or at a plain value, but not at empty or null,
    // which have no value to point at.
    const VARTYPE base = vt & ~VT_BYREF;
    return base == VT_VARIANT || (KnownBase(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return KnownBase(vt);
}

// The value of a numeric, boolean or empty variant as a double (exact for every
// 32-bit integer); false for other tags.
bool NumberOf(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_EMPTY: *out = 0; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: *out = v.dblVal; return true;
    // True counts as -1, matching VARIANT_TRUE, so it becomes -1 as an I4, and the text "True"
    // parses back to the same number.
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    default: return false;
  }
}

HRESULT ParseNumber(BSTR text, double* out) {
  std::string s = Utf8FromBstr(text);
  const auto first = s.find_first_not_of(" \t");
  const auto last = s.find_last_not_of(" \t");
  // Blank or empty text is a type mismatch, unlike an empty variant, which NumberOf turns into 0.
  if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
  s = s.substr(first, last - first + 1);
  std::string lower;
  for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower == "true") return *out = -1, S_OK;
  if (lower == "false") return *out = 0, S_OK;
  char* end = nullptr;
  // strtod sets errno on a range error but never resets it, so a stale ERANGE would otherwise be
  // taken for a failure of this call.
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);  // decimal or 0x hexadecimal
  // The whole trimmed text has to be consumed: " 12 " gives 12, while "12x" stops at the x and is
  // a mismatch.
  if (end != s.c_str() + s.size() || std::isnan(d)) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE || !std::isfinite(d)) return DISP_E_OVERFLOW;
  *out = d;
  return S_OK;
}

std::string FormatNumber(const VARIANT& v) {
  char buf[64];
  switch (v.vt) {
    case VT_I2: std::snprintf(buf, sizeof buf, "%d", v.iVal); break;
    case VT_I4: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v.lVal)); break;
    case VT_UI4: std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v.ulVal)); break;
    case VT_R4: std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v.fltVal)); break;
    case VT_R8: std::snprintf(buf, sizeof buf, "%.15g", v.dblVal); break;
    case VT_BOOL: std::snprintf(buf, sizeof buf, "%s", v.boolVal ? "True" : "False"); break;
    default: buf[0] = 0; break;
  }
  return buf;
}

template <class T>
HRESULT ToInteger(double d, T* out) {
  // Rounding comes before the range test, so for a 16-bit target 2.5 gives 2, 3.5 gives 4, and
  // 32767.5 becomes 32768 and overflows.
  const double r = std::nearbyint(d);  // the default rounding mode: ties to even
  if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) && r <= static_cast<double>(std::numeric_limits<T>::max())))
    return DISP_E_OVERFLOW;
  *out = static_cast<T>(r);
  return S_OK;
}

// src is neither by reference nor aliased with dst.
HRESULT Convert(VARIANT* dst, const VARIANT& src, VARTYPE vt) {
  if (src.vt == vt) return VariantCopy(dst, &src);
  // VariantChangeType passes an initialised dst, so leaving it alone yields the empty result.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (vt == VT_UNKNOWN && src.vt == VT_DISPATCH) {
      // An IDispatch is already an IUnknown, so the pointer is reused and only needs a reference
      // of its own for dst.
      dst->vt = VT_UNKNOWN;
      dst->punkVal = src.pdispVal;
      if (dst->punkVal) dst->punkVal->AddRef();
      return S_OK;
    }
    if (vt == VT_DISPATCH && src.vt == VT_UNKNOWN) {
      if (!src.punkVal) return DISP_E_TYPEMISMATCH;
      void* p = nullptr;
      if (FAILED(src.punkVal->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
      dst->vt = VT_DISPATCH;
      // QueryInterface has already added the reference that dst now owns.
      dst->pdispVal = static_cast<IDispatch*>(p);
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  double d = 0;
  if (src.vt == VT_BSTR) {
    if (vt == VT_BSTR) return VariantCopy(dst, &src);
    HRESULT hr = ParseNumber(src.bstrVal, &d);
    if (FAILED(hr)) return hr;
  } else if (!NumberOf(src, &d)) {
    return DISP_E_TYPEMISMATCH;
  }
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I2: hr = ToInteger(d, &out.iVal); break;
    case VT_I4: hr = ToInteger(d, &out.lVal); break;
    case VT_UI4: hr = ToInteger(d, &out.ulVal); break;
    case VT_R4:
      if (std::fabs(d) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    case VT_R8: out.dblVal = d; break;
    case VT_BOOL: out.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR:
      // The text is formatted from the source and not from d, so a boolean gives "True" instead of
      // -1 and a float keeps its own precision.
      out.bstrVal = BstrFromUtf8(src.vt == VT_EMPTY ? "" : FormatNumber(src));
      if (!out.bstrVal) hr = E_OUTOFMEMORY;
      break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  out.vt = vt;
  *dst = out;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!Known(v->vt)) return DISP_E_BADVARTYPE;
  // A tag carrying VT_BYREF matches none of the releasing cases, so whatever the reference points
  // at stays with its owner.
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
    case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
    default: break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!Known(src->vt)) return DISP_E_BADVARTYPE;
  if (dst == src) return S_OK;
  // The new value is secured before dst is cleared, because releasing dst first could destroy the
  // very string or object that src refers to.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    // Copying by byte length keeps embedded null characters.
    copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if (src->vt == VT_UNKNOWN && src->punkVal) {
    src->punkVal->AddRef();
  } else if (src->vt == VT_DISPATCH && src->pdispVal) {
    src->pdispVal->AddRef();
  }
  HRESULT hr = VariantClear(dst);
  if (FAILED(hr)) {
    // dst had an unknown tag and was not changed, so the string or reference just acquired is
    // given back.
    VARIANT undo = copy;
    VariantClear(&undo);
    return hr;
  }
  *dst = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, WORD, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  if (!Known(src->vt)) return DISP_E_BADVARTYPE;
  if (!KnownBase(vt) || vt == VT_NULL || vt == VT_ERROR) return DISP_E_BADVARTYPE;
  // A shallow view of the value a reference points at.
  VARIANT value;
  VariantInit(&value);
  if (src->vt & VT_BYREF) {
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (!src->byref) return E_INVALIDARG;
    if (base == VT_VARIANT) {
      if (src->pvarVal->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
      value = *src->pvarVal;
    } else {
      value.vt = base;
      switch (base) {
        case VT_I2: value.iVal = *src->piVal; break;
        case VT_I4: value.lVal = *src->plVal; break;
        case VT_UI4: value.ulVal = *src->pulVal; break;
        case VT_R4: value.fltVal = *src->pfltVal; break;
        case VT_R8: value.dblVal = *src->pdblVal; break;
        case VT_BOOL: value.boolVal = *src->pboolVal; break;
        case VT_BSTR: value.bstrVal = *src->pbstrVal; break;
        case VT_UNKNOWN: value.punkVal = *src->ppunkVal; break;
        case VT_DISPATCH: value.pdispVal = *src->ppdispVal; break;
        case VT_ERROR: value.scode = *reinterpret_cast<HRESULT*>(src->byref); break;
        default: return DISP_E_TYPEMISMATCH;
      }
    }
  } else {
    value = *src;
  }
  VARIANT out;
  VariantInit(&out);
  // value only borrows its string or interface and must not be cleared, while out owns whatever
  // the conversion puts in it.
  HRESULT hr = Convert(&out, value, vt);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dst);  // after the conversion: dst may be src
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  *dst = out;
  return S_OK;
}

std::string VariantToDisplay(const VARIANT& v) {
  if (v.vt & VT_BYREF) {
    if (!v.byref) return "&null";
    VARIANT value;
    VariantInit(&value);
    std::string s = "&";
    if ((v.vt & ~VT_BYREF) == VT_VARIANT) return s += VariantToDisplay(*v.pvarVal);
    if (FAILED(VariantChangeType(&value, &v, 0, v.vt & ~VT_BYREF))) return "&?";
    s += VariantToDisplay(value);
    VariantClear(&value);
    return s;
  }
  switch (v.vt) {
    case VT_EMPTY: return "(empty)";
    case VT_NULL: return "(null)";
    case VT_BSTR: {
      std::string s = "\"";
      s += Utf8FromBstr(v.bstrVal);
      return s += '"';
    }
    case VT_DISPATCH: return v.pdispVal ? "(dispatch)" : "(null dispatch)";
    case VT_UNKNOWN: return v.punkVal ? "(unknown)" : "(null unknown)";
    case VT_ERROR: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v.scode));
      return buf;
    }
    default: return FormatNumber(v);
  }
}

}  // namespace plat
