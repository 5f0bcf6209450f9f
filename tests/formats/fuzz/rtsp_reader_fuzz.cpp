// Feeds the input to the RTSP reader in chunks whose sizes come from the first
// byte, and parses the headers of every message read.
#include <cstdint>

#include "quenlark/formats/rtsp.h"
#include "quenlark/formats/rtsp_auth.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = data[0] % 16 + 1;
  RtspReader reader(
      [](RtspMessage&& m) {
        if (auto t = m.headers.Get("Transport"))
          if (auto parsed = ParseTransport(*t)) FormatTransport(*parsed);
        if (auto s = m.headers.Get("Session")) ParseSessionHeader(*s);
        for (auto w : m.headers.GetAll("WWW-Authenticate")) ParseWwwAuthenticate(w);
        m.cseq();
      },
      [](uint8_t, std::span<const uint8_t>) {});
  for (size_t pos = 1; pos < size; pos += chunk)
    if (!reader.Feed(std::span<const uint8_t>(data + pos, std::min(chunk, size - pos)))) break;
  ReadExtraHeaderRecord(std::span<const uint8_t>(data, size));
  return 0;
}
