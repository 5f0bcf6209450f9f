// Feeds the input as RTP payloads (a length byte, a flags byte: bit 0 marker,
// bit 1 new timestamp, bit 2 skip a sequence number) to the depacketiser, and
// reads the whole input as VOL headers.
#include <cstdint>

#include "quenlark/formats/mpeg4.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Mpeg4Depacketizer d(Mpeg4Depacketizer::Options{false, 1u << 16});
  std::span<const uint8_t> in(data, size);
  uint16_t seq = 0;
  uint32_t ts = 0;
  while (in.size() >= 2) {
    uint8_t flags = in[1];
    size_t n = std::min<size_t>(in[0], in.size() - 2);
    RtpPacket p;
    p.payload = in.subspan(2, n);
    in = in.subspan(2 + n);
    if (flags & 2) ts += 3000;
    if (flags & 4) ++seq;
    p.sequence = seq++;
    p.timestamp = ts;
    p.marker = flags & 1;
    d.Push(p);
    while (d.Pop()) {
    }
  }
  ParseMpeg4Vol(std::span<const uint8_t>(data, size));
  d.Flush();
  while (d.Pop()) {
  }
  return 0;
}
