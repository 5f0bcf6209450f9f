/*
 * Implements late-bound calls over a static table of members. A caller maps a name to an id with
 * DispGetIDsOfNames, then DispInvoke finds the row with that id and a matching kind and calls its
 * function. Names compare without regard to ASCII case.
 */
#include "plat/com_dispatch.h"

namespace plat {

namespace {

bool SameName(std::string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast stops a byte above 0x7F from being sign-extended into an unrelated char16_t.
    char16_t x = static_cast<unsigned char>(a[i]), y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// A put flag overrides the others. Without it, method and get may be combined, and a row of either
// kind answers.
bool KindAnswers(DispKind kind, WORD flags) {
  if (flags & (DISPATCH_PROPERTYPUT)) return kind == DispKind::PROPPUT;
  return ((flags & DISPATCH_METHOD) && kind == DispKind::METHOD) ||
         ((flags & DISPATCH_PROPERTYGET) && kind == DispKind::PROPGET);
}

}  // namespace

HRESULT DispGetIDsOfNames(const DispTable& table, OLECHAR** names, UINT count, DISPID* ids) {
  if (!ids || (count && !names)) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    if (!names[i]) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    // Only the first name can be a member; later ones are argument names, which are not supported
    // and stay DISPID_UNKNOWN. The call then fails, yet ids[0] is still filled in.
    if (i == 0) {
      for (std::size_t r = 0; r < table.count; ++r)
        if (SameName(table.rows[r].name, names[i])) {
          ids[i] = table.rows[r].id;
          break;
        }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispInvoke(const DispTable& table, void* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   UINT* arg_err) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
  if (flags & DISPATCH_PROPERTYPUT) {
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_PARAMNOTFOUND;
  } else if (params->cNamedArgs) {
    return DISP_E_NONAMEDARGS;
  }
  for (std::size_t r = 0; r < table.count; ++r) {
    const DispMember& m = table.rows[r];
    if (m.id != id) continue;
    // Rows may share an id, such as a property's get and put, so a wrong kind moves on to the next
    // row.
    if (!KindAnswers(m.kind, flags)) continue;
    // VariantInit does not release what the variant held, so the caller must pass one that owns
    // nothing.
    if (result) VariantInit(result);
    return m.invoke(self, params->rgvarg, params->cArgs, result, arg_err);
  }
  return DISP_E_MEMBERNOTFOUND;
}

const DispMember* DispFindByName(const DispTable& table, std::string_view name, DispKind kind) {
  const std::u16string wide = Utf16FromUtf8(name);
  for (std::size_t r = 0; r < table.count; ++r)
    if (table.rows[r].kind == kind && SameName(table.rows[r].name, wide)) return &table.rows[r];
  return nullptr;
}

}  // namespace plat
