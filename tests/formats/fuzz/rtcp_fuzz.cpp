// Reads the input as compound RTCP (the sender reports, each built again and
// read back) and as RTP packets of one source, then builds a receiver report:
// each part stays in bounds and the report keeps its shape.
#include <cstdint>
#include <cstdlib>

#include "quenlark/formats/rtp.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  RtcpReceiverStats stats;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t ts = static_cast<uint32_t>(data[i + 2]) << 24 | data[i + 3] << 16 | data[i + 4] << 8 | data[i + 5];
    stats.OnPacket(data[i] & 3, static_cast<uint16_t>(data[i + 1] << 8 | data[i + 6]), ts, ts + data[i + 7] * 97u);
  }
  uint64_t now = 0;
  for (const RtcpSenderReport& sr : ParseSenderReports(in)) {
    stats.OnSenderReport(sr.ssrc, sr.ntp, now += 1000);
    // What is built from a report reads back the same.
    std::vector<uint8_t> again;
    AppendSenderReport(again, sr);
    const std::vector<RtcpSenderReport> back = ParseSenderReports(again);
    if (back.size() != 1 || back[0].ssrc != sr.ssrc || back[0].ntp != sr.ntp || back[0].rtp_timestamp != sr.rtp_timestamp)
      std::abort();
  }
  std::vector<uint8_t> block;
  stats.AppendReportBlock(block, now + (size > 0 ? data[0] : 0));
  if (block.size() != 24) std::abort();
  const std::vector<uint8_t> rr = BuildReceiverReport(1, block, std::string_view(reinterpret_cast<const char*>(data), size));
  if (rr.size() % 4 != 0 || rr.size() < 32 || !IsRtcp(rr)) std::abort();
  if (!ParseSenderReports(rr).empty()) std::abort();
  return 0;
}
