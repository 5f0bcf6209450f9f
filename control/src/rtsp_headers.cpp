// Extra RTSP headers: the host's eight numbered slots of method, header name
// and value, which the RTSP receiver's configuration sends with its requests.
// The count is always the number of slots in use, and a name or value that
// would break a request line (CR, LF, or ':' in a name) is refused.
#include <cstring>
#include <string>

#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

constexpr LONG kFirstSlot = 1, kLastSlot = 8;
constexpr std::size_t kMethodMax_bytes = 20, kKeyMax_bytes = 20, kValueMax_bytes = 200;

bool ValidSlot(LONG slot) { return slot >= kFirstSlot && slot <= kLastSlot; }

// A NUL inside a text would cut it silently when stored.
bool Fits(const std::string& text, std::size_t max_bytes, const char* refused) {
  return text.size() <= max_bytes && text.find('\0') == std::string::npos &&
         text.find_first_of(refused) == std::string::npos;
}

void Store(char* field, const std::string& text) { std::memcpy(field, text.data(), text.size()); }

}  // namespace

void CQuenlarkCtrl::CountRtspHeaders() {
  int used = 0;
  for (LONG slot = kFirstSlot; slot <= kLastSlot; ++slot) used += m_rtspHeaders[slot].InUse();
  m_nRtspHeaderCount = used;
}

HRESULT CQuenlarkCtrl::SetRTSPHeader(LONG slot, BSTR method, BSTR key, BSTR value, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (!ValidSlot(slot)) return S_OK;
  const std::string m = props::WholeTextFromHost(method), k = props::WholeTextFromHost(key),
                    v = props::WholeTextFromHost(value);
  if (!Fits(m, kMethodMax_bytes, "\r\n") || !Fits(k, kKeyMax_bytes, "\r\n:") || !Fits(v, kValueMax_bytes, "\r\n"))
    return S_OK;
  RtspHeaderSlot& s = m_rtspHeaders[static_cast<std::size_t>(slot)];
  s = RtspHeaderSlot{};
  Store(s.method, m);
  Store(s.key, k);
  Store(s.value, v);
  CountRtspHeaders();
  *result = 0;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetRTSPHeader(LONG slot, BSTR* text) {
  if (!text) return E_POINTER;
  std::string line;
  if (ValidSlot(slot) && m_rtspHeaders[static_cast<std::size_t>(slot)].InUse()) {
    const RtspHeaderSlot& s = m_rtspHeaders[static_cast<std::size_t>(slot)];
    line = std::string(s.key) + ": " + s.value;
  }
  return props::GetText(line, text);
}

HRESULT CQuenlarkCtrl::DeleteRTSPHeader(LONG slot, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (!ValidSlot(slot)) return S_OK;
  m_rtspHeaders[static_cast<std::size_t>(slot)] = RtspHeaderSlot{};
  CountRtspHeaders();
  *result = 0;
  return S_OK;
}

}  // namespace quenlark
