// Feeds the input as RTP payloads (a length byte, a flags byte: bit 0 marker,
// bit 1 new timestamp, bit 2 skip a sequence number) to the depacketiser, packetises
// what comes out again, and reads the whole input as an Annex-B stream and as an SPS.
#include <cstdint>

#include "quenlark/formats/h264.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  H264Depacketizer d(H264Depacketizer::Options{false, 1u << 16});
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
    while (auto au = d.Pop()) PacketizeH264(au->annexb, 64);
  }
  SplitAnnexB(std::span<const uint8_t>(data, size));
  ParseH264Sps(std::span<const uint8_t>(data, size));
  d.Flush();
  while (d.Pop()) {
  }
  return 0;
}
