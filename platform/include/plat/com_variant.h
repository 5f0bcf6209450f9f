// BSTR, VARIANT and IDispatch.
//
// A BSTR points at UTF-16 text that follows a 32-bit byte-length prefix and
// ends in a 16-bit zero; it comes from SysAllocString* and goes back through
// SysFreeString. A null BSTR is the empty text. A VARIANT is a tagged value;
// the variant functions own what the tag says the value owns (a BSTR, an
// interface reference), never what a VT_BYREF value points at.
#pragma once

#include <string>
#include <string_view>

#include "plat/com_base.h"

namespace plat {

// ---- BSTR ----------------------------------------------------------------

// Copies the zero-terminated text; nullptr for nullptr input or no memory.
BSTR SysAllocString(const OLECHAR* text);
// Copies count characters of text (text may be nullptr: the result is zeroed).
BSTR SysAllocStringLen(const OLECHAR* text, UINT count);
// Copies byte_count bytes; the text is terminated after them.
BSTR SysAllocStringByteLen(const char* bytes, UINT byte_count);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // in characters; 0 for nullptr
UINT SysStringByteLen(BSTR text);  // in bytes; 0 for nullptr

// UTF-8 <-> BSTR. Invalid UTF-8 bytes become U+FFFD; unpaired surrogates too.
BSTR BstrFromUtf8(std::string_view utf8);
std::string Utf8FromBstr(BSTR text);
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view text);

// Owner of one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : s_(BstrFromUtf8(utf8)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& o) noexcept : s_(o.Detach()) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) Reset(o.Detach());
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }
  BSTR* Put() {  // frees the current text; for out parameters
    Reset();
    return &s_;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  void Reset(BSTR s = nullptr) {
    SysFreeString(s_);
    s_ = s;
  }
  std::string Utf8() const { return Utf8FromBstr(s_); }

 private:
  BSTR s_ = nullptr;
};

// ---- VARIANT -------------------------------------------------------------

using VARTYPE = WORD;
using DISPID = LONG;
using LCID = DWORD;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using FLOAT = float;
using DOUBLE = double;
// A distinct type (not SHORT) so that the member tables tell the two apart.
enum VARIANT_BOOL : std::int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_BYREF = 0x4000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

class IDispatch;
struct VARIANT;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    SHORT iVal;
    LONG lVal;
    ULONG ulVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SHORT* piVal;
    LONG* plVal;
    ULONG* pulVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
    void* reserved_[2];
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what v owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE for a tag the
// runtime does not know (v is left as it was).
HRESULT VariantClear(VARIANT* v);
// dst (cleared first) becomes a deep copy of src: a new BSTR, an AddRef'd interface.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// dst (cleared first) becomes src converted to vt (src may be VT_BYREF; dst may
// be src). Conversions among VT_EMPTY, I2, I4, UI4, R4, R8, BOOL and BSTR:
// numbers round to nearest (ties to even), text parses as a number or
// "true"/"false"; DISP_E_OVERFLOW out of range, DISP_E_TYPEMISMATCH otherwise.
// Interfaces convert only to their own type or VT_UNKNOWN.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, WORD flags, VARTYPE vt);

// Owner of one VARIANT.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  explicit Variant(LONG v) : Variant() { vt = VT_I4, lVal = v; }
  explicit Variant(std::string_view utf8) : Variant() { vt = VT_BSTR, bstrVal = BstrFromUtf8(utf8); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(this); }
};

// Text form of a value for printing ("3", "\"text\"", "(dispatch)", "&5" for references).
std::string VariantToDisplay(const VARIANT& v);

// ---- IDispatch -------------------------------------------------------------

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order: the last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

class ITypeInfo;

inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IDispatch : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IDispatch;
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

}  // namespace plat
