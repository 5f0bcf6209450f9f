#include "property_access.h"

namespace quenlark::props {

HRESULT GetText(const std::string& member, BSTR* out) {
  if (!out) return plat::E_POINTER;
  BSTR text = plat::BstrFromUtf8(member);
  if (!text) return plat::E_OUTOFMEMORY;
  *out = text;
  return plat::S_OK;
}

std::string CutUtf8(std::string utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that
  // would be cut.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  utf8.resize(end);
  return utf8;
}

std::string TextFromHost(BSTR text) { return CutUtf8(plat::Utf8FromBstr(text), kTextBuffer_bytes - 1); }

std::string WholeTextFromHost(BSTR text) { return plat::Utf8FromBstr(text); }

}  // namespace quenlark::props
