// Feeds the input as RTP payloads to the depacketiser, and reads the whole
// input as VOL headers.
#include <cstdint>

#include "quenlark/formats/mpeg4.h"
#include "rtp_payloads.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Mpeg4Depacketizer d(Mpeg4Depacketizer::Options{false, 1u << 16});
  ForEachFuzzRtpPayload(std::span<const uint8_t>(data, size), [&](const RtpPacket& p) {
    d.Push(p);
    while (d.Pop()) {
    }
  });
  ParseMpeg4Vol(std::span<const uint8_t>(data, size));
  d.Flush();
  while (d.Pop()) {
  }
  return 0;
}
