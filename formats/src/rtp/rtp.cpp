#include "quenlark/formats/rtp.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "take_front.h"

namespace quenlark::formats {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Sequence distances beyond these start a new stream (RFC 3550, A.1).
constexpr int kMaxDropout = 3000;
constexpr int kMaxMisorder = 100;

}  // namespace

// The type byte sits where RTP keeps marker and payload type, so an RTP packet with the marker set
// and a payload type from 64 to 95 is also taken as RTCP.
bool IsRtcp(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && (bytes[0] >> 6) == 2 && bytes[1] >= 192 && bytes[1] <= 223;
}

void AppendRtpHeader(std::vector<uint8_t>& out, const RtpHeaderFields& h) {
  // 0x80 is version 2 with no padding, extension or CSRC entries. A set marker with payload type
  // 96 makes the second byte 0xe0.
  const uint8_t bytes[12] = {0x80, static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7f)),
                             static_cast<uint8_t>(h.sequence >> 8), static_cast<uint8_t>(h.sequence),
                             static_cast<uint8_t>(h.timestamp >> 24), static_cast<uint8_t>(h.timestamp >> 16),
                             static_cast<uint8_t>(h.timestamp >> 8), static_cast<uint8_t>(h.timestamp),
                             static_cast<uint8_t>(h.ssrc >> 24), static_cast<uint8_t>(h.ssrc >> 16),
                             static_cast<uint8_t>(h.ssrc >> 8), static_cast<uint8_t>(h.ssrc)};
  out.insert(out.end(), bytes, bytes + sizeof bytes);
}

// The payload and extension_data are views into bytes, so that buffer must outlive them. When
// parsing fails after the fixed header, out is left partly filled.
RtpParse ParseRtp(std::span<const uint8_t> bytes, RtpPacket& out) {
  if (bytes.size() < 12) return RtpParse::kTooShort;
  const uint8_t* p = bytes.data();
  if ((p[0] >> 6) != 2) return RtpParse::kBadVersion;
  if (IsRtcp(bytes)) return RtpParse::kRtcp;
  out.padding = (p[0] & 0x20) != 0;
  out.extension = (p[0] & 0x10) != 0;
  out.csrc_count = p[0] & 0x0f;
  out.marker = (p[1] & 0x80) != 0;
  out.payload_type = p[1] & 0x7f;
  out.sequence = Be16(p + 2);
  out.timestamp = Be32(p + 4);
  out.ssrc = Be32(p + 8);
  size_t pos = 12;
  if (bytes.size() < pos + 4u * out.csrc_count) return RtpParse::kTooShort;
  for (int i = 0; i < out.csrc_count; ++i, pos += 4) out.csrc[i] = Be32(p + pos);
  out.extension_profile = 0;
  out.extension_data = {};
  if (out.extension) {
    if (bytes.size() < pos + 4) return RtpParse::kTooShort;
    out.extension_profile = Be16(p + pos);
    // The length counts 32-bit words after the 4-byte extension header, so 2 means 8 bytes.
    size_t ext_bytes = 4u * Be16(p + pos + 2);
    pos += 4;
    if (bytes.size() - pos < ext_bytes) return RtpParse::kTooShort;
    out.extension_data = bytes.subspan(pos, ext_bytes);
    pos += ext_bytes;
  }
  size_t end = bytes.size();
  if (out.padding) {
    // The last byte counts the padding, itself included: a 20-byte packet with a plain 12-byte
    // header and a last byte of 4 keeps 4 payload bytes.
    size_t pad = bytes.back();
    if (pad == 0 || pad > end - pos) return RtpParse::kBadPadding;
    end -= pad;
  }
  out.payload = bytes.subspan(pos, end - pos);
  return RtpParse::kOk;
}

RtpReorderBuffer::RtpReorderBuffer(size_t window, uint32_t max_wait_ms)
    : window_(window < 1 ? 1 : window), max_wait_ms_(max_wait_ms) {}

void RtpReorderBuffer::Reset() {
  started_ = false;
  held_.clear();
  ready_.clear();
  stray_.reset();
  stats_ = {};
}

// Call this only with held_ empty, since keys based on the old ext_next_ would mix with new ones.
// The start value itself does not matter, as only distances from it are used.
void RtpReorderBuffer::Restart(uint16_t sequence) {
  started_ = true;
  next_ = sequence;
  ext_next_ = uint64_t{1} << 32;
  delivered_mask_ = 0;
}

void RtpReorderBuffer::Push(uint16_t sequence, std::vector<uint8_t> bytes, uint64_t now_ms) {
  ++stats_.pushed;
  now_ms_ = now_ms;
  if (!started_) Restart(sequence);
  int d = SequenceDelta(next_, sequence);
  if (d < -kMaxMisorder || d > kMaxDropout) {
    if (stray_ && static_cast<uint16_t>(stray_->first + 1) == sequence) {
      ++stats_.restarts;
      Release(true);
      auto first = std::move(*stray_);
      stray_.reset();
      Restart(first.first);
      held_.emplace(ext_next_, Packet{first.first, 0, std::move(first.second), now_ms});
      held_.emplace(ext_next_ + 1, Packet{sequence, 0, std::move(bytes), now_ms});
      Release(false);
      return;
    }
    if (stray_) ++stats_.strays;
    stray_.emplace(sequence, std::move(bytes));
    return;
  }
  if (stray_) {
    ++stats_.strays;
    stray_.reset();
  }
  if (d < 0) {
    int back = -d - 1;
    if (back < 64 && (delivered_mask_ >> back & 1))
      ++stats_.duplicates;
    else
      ++stats_.late;
    return;
  }
  uint64_t ext = ext_next_ + static_cast<uint64_t>(d);
  if (!held_.emplace(ext, Packet{sequence, 0, std::move(bytes), now_ms}).second) {
    ++stats_.duplicates;
    return;
  }
  Release(false);
}

void RtpReorderBuffer::Deliver(std::map<uint64_t, Packet>::iterator it) {
  uint64_t gap = it->first - ext_next_;
  // Lost numbers enter the mask as zeros and this packet as a one. Shifting by 64 or more would be
  // undefined, hence the separate case.
  delivered_mask_ = gap >= 64 ? 0 : delivered_mask_ << gap;
  delivered_mask_ = delivered_mask_ << 1 | 1;
  stats_.lost += gap;
  ++stats_.delivered;
  ext_next_ = it->first + 1;
  next_ = static_cast<uint16_t>(it->second.sequence + 1);
  it->second.lost_before = static_cast<uint32_t>(gap);
  ready_.push_back(std::move(it->second));
  held_.erase(it);
}

bool RtpReorderBuffer::Aged() const {
  if (max_wait_ms_ == 0) return false;
  uint64_t oldest = UINT64_MAX;
  for (const auto& [ext, packet] : held_) oldest = std::min(oldest, packet.arrival_ms);
  return now_ms_ >= oldest && now_ms_ - oldest >= max_wait_ms_;
}

void RtpReorderBuffer::Release(bool give_up_gaps) {
  while (!held_.empty()) {
    auto first = held_.begin();
    if (first->first != ext_next_ && !give_up_gaps && held_.size() < window_ && !Aged()) break;
    Deliver(first);
  }
}

void RtpReorderBuffer::Expire(uint64_t now_ms) {
  now_ms_ = now_ms;
  Release(false);
}

void RtpReorderBuffer::Flush() {
  Release(true);
  stray_.reset();
}

std::optional<RtpReorderBuffer::Packet> RtpReorderBuffer::Pop() { return detail::TakeFront(ready_); }

}  // namespace quenlark::formats
