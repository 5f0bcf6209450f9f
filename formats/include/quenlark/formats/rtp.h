// RTP packets (RFC 3550): header parsing, RTCP recognition, a reordering
// window by sequence number, and the receiver reports of RTCP.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quenlark::formats {

// A parsed RTP packet. `payload` and `extension_data` point into the bytes
// given to ParseRtp and live as long as they do.
struct RtpPacket {
  bool padding = false;
  bool extension = false;
  bool marker = false;
  uint8_t csrc_count = 0;
  uint8_t payload_type = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::array<uint32_t, 15> csrc{};
  uint16_t extension_profile = 0;
  std::span<const uint8_t> extension_data;  // without its 4-byte header
  std::span<const uint8_t> payload;         // padding removed
};

enum class RtpParse {
  kOk,
  kTooShort,      // shorter than the fixed header, the CSRC list or the extension
  kBadVersion,    // version is not 2
  kBadPadding,    // padding count 0 or larger than what follows the header
  kRtcp,          // an RTCP packet multiplexed on the same port (RFC 5761)
};

// Parses one datagram. Every length is checked against `bytes`; on anything but
// kOk `out` is left in an unspecified state and must not be used.
RtpParse ParseRtp(std::span<const uint8_t> bytes, RtpPacket& out);

// The fixed 12-byte header of a packet we send (no CSRC, no extension, no padding).
struct RtpHeaderFields {
  uint8_t payload_type = 96;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};
void AppendRtpHeader(std::vector<uint8_t>& out, const RtpHeaderFields& header);

// True for a datagram that is RTCP by RFC 5761: version 2 and a packet type 192..223.
bool IsRtcp(std::span<const uint8_t> bytes);

// A sender report of RTCP (RFC 3550, 6.4.1): the sender's wall clock (NTP,
// 32.32 fixed point) and the RTP time stamp of the same instant.
struct RtcpSenderReport {
  uint32_t ssrc = 0;
  uint64_t ntp = 0;
  uint32_t rtp_timestamp = 0;
};
// An NTP time in 100 ns units since its epoch (1900).
inline int64_t NtpTo100ns(uint64_t ntp) {
  return static_cast<int64_t>((ntp >> 32) * 10'000'000ull + (((ntp & 0xffffffffull) * 10'000'000ull) >> 32));
}

// Distance from `from` to `to` in the 16-bit sequence space, -32768..32767.
inline int SequenceDelta(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

// Follows a stream's sequence numbers: Next is true when the packet is not
// the one after the packet before it (never for the first).
class RtpSequenceGap {
 public:
  bool Next(uint16_t sequence) {
    const bool gap = started_ && sequence != next_;
    started_ = true;
    next_ = static_cast<uint16_t>(sequence + 1);
    return gap;
  }

 private:
  bool started_ = false;
  uint16_t next_ = 0;
};

// Puts packets back into sequence order within a small window.
//
// The first packet pushed fixes the delivery point. Packets are pushed as they
// arrive (with the caller's clock in ms) and popped in order. The buffer waits
// for a missing sequence number while fewer than `window` later packets are
// held and, with a `max_wait_ms` above 0, while the oldest held packet has
// waited less than that; then the gap is given up (its numbers count as lost)
// and delivery goes on from the next held packet. Expire applies the age rule
// without a packet (the receiver's idle poll), so a loss costs at most
// max_wait_ms however slow the stream. A packet already delivered or held is
// a duplicate and dropped; one older than the delivery point is late and
// dropped. A packet far from the delivery point (more than 3000 ahead or 100
// behind) starts a new stream only when the packet after it follows it; a
// lone stray is dropped. Flush gives up every gap and delivers what is held.
class RtpReorderBuffer {
 public:
  struct Packet {
    uint16_t sequence = 0;
    uint32_t lost_before = 0;  // sequence numbers given up just before this one
    std::vector<uint8_t> bytes;
    uint64_t arrival_ms = 0;
  };
  struct Stats {
    uint64_t pushed = 0;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t duplicates = 0;
    uint64_t late = 0;
    uint64_t strays = 0;
    uint64_t restarts = 0;
  };

  explicit RtpReorderBuffer(size_t window = 32, uint32_t max_wait_ms = 0);

  void Push(uint16_t sequence, std::vector<uint8_t> bytes, uint64_t now_ms = 0);
  std::optional<Packet> Pop();
  // Gives up the gaps that held packets have waited max_wait_ms for.
  void Expire(uint64_t now_ms);
  void Flush();
  // A new bound on the packets held (at least 1).
  void set_window(size_t window) { window_ = window < 1 ? 1 : window; }
  void Reset();
  const Stats& stats() const { return stats_; }
  size_t held() const { return held_.size(); }

 private:
  void Restart(uint16_t sequence);
  void Release(bool give_up_gaps);
  void Deliver(std::map<uint64_t, Packet>::iterator it);
  bool Aged() const;

  size_t window_;
  uint32_t max_wait_ms_;
  uint64_t now_ms_ = 0;
  bool started_ = false;
  uint16_t next_ = 0;
  uint64_t delivered_mask_ = 0;  // bit i: next_ - 1 - i was delivered
  uint64_t ext_next_ = 0;        // next_ extended past wrap-arounds
  std::map<uint64_t, Packet> held_;  // by extended sequence number
  std::deque<Packet> ready_;
  std::optional<std::pair<uint16_t, std::vector<uint8_t>>> stray_;
  Stats stats_;
};

}  // namespace quenlark::formats

namespace quenlark::formats {

// What a receiver tracks of one RTP source for its RTCP receiver reports
// (RFC 3550 A.1, A.3, A.8): the extended highest sequence number, the
// packets expected and received (in total and since the last report), the
// interarrival jitter, and the last sender report (LSR, DLSR). A packet of
// another SSRC starts the tracking over (the source changed).
class RtcpReceiverStats {
 public:
  // A packet of the source as it arrived: `arrival` is the arrival time in
  // the units of the source's RTP clock (the caller's, any origin).
  void OnPacket(uint32_t ssrc, uint16_t sequence, uint32_t rtp_timestamp, uint32_t arrival);
  // A sender report of the source: its 64-bit NTP time, arrival on the
  // caller's clock in 1/65536 s.
  void OnSenderReport(uint32_t ssrc, uint64_t ntp_time, uint64_t now_65536);
  bool has_source() const { return started_; }
  uint32_t ssrc() const { return ssrc_; }
  // The 24-byte report block as of now (1/65536 s, the clock of
  // OnSenderReport); starts the next report's interval.
  void AppendReportBlock(std::vector<uint8_t>& out, uint64_t now_65536);

 private:
  bool started_ = false;
  uint32_t ssrc_ = 0;
  uint16_t max_seq_ = 0;
  uint32_t cycles_ = 0, base_seq_ = 0;
  uint64_t received_ = 0, expected_prior_ = 0, received_prior_ = 0;
  bool have_transit_ = false;
  int64_t transit_ = 0;
  double jitter_ = 0;
  uint32_t lsr_ = 0;
  uint64_t sr_arrival_65536_ = 0;
};

// A compound RTCP packet of one receiver report (PT 201) with the given
// 24-byte report blocks (at most 31), then an SDES with the CNAME.
std::vector<uint8_t> BuildReceiverReport(uint32_t own_ssrc, std::span<const uint8_t> report_blocks,
                                         std::string_view cname);

// The sender reports (PT 200) of a compound RTCP packet. Packets after a
// malformed one are not read.
std::vector<RtcpSenderReport> ParseSenderReports(std::span<const uint8_t> compound);
// A 28-byte sender report without report blocks (counts 0).
void AppendSenderReport(std::vector<uint8_t>& out, const RtcpSenderReport& report);

}  // namespace quenlark::formats
