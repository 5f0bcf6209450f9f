// Feeds the input as RTP payloads to the depacketiser, packetises what comes
// out again, and reads the whole input as an Annex-B stream and as an SPS.
#include <cstdint>

#include "quenlark/formats/h264.h"
#include "rtp_payloads.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  H264Depacketizer d(H264Depacketizer::Options{false, 1u << 16});
  ForEachFuzzRtpPayload(std::span<const uint8_t>(data, size), [&](const RtpPacket& p) {
    d.Push(p);
    while (auto au = d.Pop()) PacketizeH264(au->annexb, 64);
  });
  SplitAnnexB(std::span<const uint8_t>(data, size));
  ParseH264Sps(std::span<const uint8_t>(data, size));
  d.Flush();
  while (d.Pop()) {
  }
  return 0;
}
