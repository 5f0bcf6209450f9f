#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quenlark/formats/rtp.h"

namespace quenlark::formats {
namespace {

constexpr uint32_t kSeqMod = 1u << 16;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

void RtcpReceiverStats::OnPacket(uint32_t ssrc, uint16_t sequence, uint32_t rtp_timestamp, uint32_t arrival) {
  if (!started_ || ssrc != ssrc_) {
    *this = RtcpReceiverStats{};
    started_ = true;
    ssrc_ = ssrc;
    max_seq_ = sequence;
    base_seq_ = sequence;
  }
  // RFC 3550 A.1, without the probation: the receivers' reorder buffers have
  // already judged the sequence.
  const int delta = SequenceDelta(max_seq_, sequence);
  if (delta > 0) {
    if (sequence < max_seq_) cycles_ += kSeqMod;
    max_seq_ = sequence;
  }
  ++received_;
  // A.8: the interarrival jitter, in time-stamp units.
  const int64_t transit = static_cast<int64_t>(static_cast<int32_t>(arrival - rtp_timestamp));
  if (have_transit_) {
    const double d = std::abs(static_cast<double>(transit - transit_));
    jitter_ += (d - jitter_) / 16.0;
  }
  transit_ = transit;
  have_transit_ = true;
}

void RtcpReceiverStats::OnSenderReport(uint32_t ssrc, uint64_t ntp_time, uint64_t now_65536) {
  if (!started_ || ssrc != ssrc_) return;
  lsr_ = static_cast<uint32_t>(ntp_time >> 16);
  sr_arrival_65536_ = now_65536;
}

void RtcpReceiverStats::AppendReportBlock(std::vector<uint8_t>& out, uint64_t now_65536) {
  // A.3: cumulative and interval loss.
  const uint64_t extended_max = cycles_ + max_seq_;
  const uint64_t expected = extended_max - base_seq_ + 1;
  const int64_t lost = static_cast<int64_t>(expected) - static_cast<int64_t>(received_);
  const int64_t lost_clamped = std::clamp<int64_t>(lost, -0x800000, 0x7fffff);
  const uint64_t expected_interval = expected - expected_prior_;
  const uint64_t received_interval = received_ - received_prior_;
  expected_prior_ = expected;
  received_prior_ = received_;
  const int64_t lost_interval = static_cast<int64_t>(expected_interval) - static_cast<int64_t>(received_interval);
  const uint32_t fraction =
      expected_interval == 0 || lost_interval <= 0 ? 0 : static_cast<uint32_t>((lost_interval << 8) / expected_interval);
  Put32(out, ssrc_);
  Put32(out, std::min<uint32_t>(fraction, 255) << 24 | (static_cast<uint32_t>(lost_clamped) & 0xffffff));
  Put32(out, static_cast<uint32_t>(extended_max));
  Put32(out, static_cast<uint32_t>(jitter_));
  Put32(out, lsr_);
  const uint64_t dlsr = lsr_ == 0 || now_65536 < sr_arrival_65536_ ? 0 : now_65536 - sr_arrival_65536_;
  Put32(out, static_cast<uint32_t>(std::min<uint64_t>(dlsr, UINT32_MAX)));
}

std::vector<uint8_t> BuildReceiverReport(uint32_t own_ssrc, std::span<const uint8_t> report_blocks,
                                         std::string_view cname) {
  const size_t count = std::min<size_t>(report_blocks.size() / 24, 31);
  // SDES: one chunk, CNAME, the end item, padded to a word.
  cname = cname.substr(0, 255);
  const size_t chunk_bytes = 4 + 2 + cname.size() + 1;
  const size_t padded = (chunk_bytes + 3) / 4 * 4;
  const size_t rr_words = 1 + 6 * count;
  const size_t sdes_words = padded / 4;
  std::vector<uint8_t> out(4 * (rr_words + 1 + sdes_words + 1), 0);
  uint8_t* p = out.data();
  auto put32 = [&p](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(v >> shift);
  };
  put32(0x80u << 24 | static_cast<uint32_t>(count) << 24 | 201u << 16 | static_cast<uint32_t>(rr_words));
  put32(own_ssrc);
  for (size_t i = 0; i < 24 * count; ++i) *p++ = report_blocks[i];
  put32(0x81u << 24 | 202u << 16 | static_cast<uint32_t>(sdes_words));
  put32(own_ssrc);
  *p++ = 1;
  *p++ = static_cast<uint8_t>(cname.size());
  for (char c : cname) *p++ = static_cast<uint8_t>(c);
  // The end item and the padding are the zero fill.
  return out;
}

std::vector<RtcpSenderReport> ParseSenderReports(std::span<const uint8_t> compound) {
  std::vector<RtcpSenderReport> reports;
  while (compound.size() >= 4) {
    const uint8_t* p = compound.data();
    if ((p[0] >> 6) != 2) break;
    const size_t bytes = 4 * (static_cast<size_t>(p[2] << 8 | p[3]) + 1);
    if (bytes > compound.size()) break;
    if (p[1] == 200 && bytes >= 28)
      reports.push_back({Get32(p + 4), static_cast<uint64_t>(Get32(p + 8)) << 32 | Get32(p + 12), Get32(p + 16)});
    compound = compound.subspan(bytes);
  }
  return reports;
}

void AppendSenderReport(std::vector<uint8_t>& out, const RtcpSenderReport& report) {
  const size_t at = out.size();
  out.resize(at + 28, 0);
  uint8_t* p = out.data() + at;
  auto put32 = [&p](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(v >> shift);
  };
  put32(0x80u << 24 | 200u << 16 | 6u);
  put32(report.ssrc);
  put32(static_cast<uint32_t>(report.ntp >> 32));
  put32(static_cast<uint32_t>(report.ntp));
  put32(report.rtp_timestamp);
  // The packet and octet counts are the zero fill.
}

}  // namespace quenlark::formats
