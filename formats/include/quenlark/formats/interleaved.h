// RTP and RTCP carried inside an RTSP TCP connection: "$", a channel byte, a
// 16-bit big-endian length and that many bytes (RFC 2326, 10.12).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quenlark::formats {

// Splits interleaved frames out of a byte stream fed in arbitrary chunks.
//
// Feed consumes bytes while they belong to frames and hands each complete
// frame to the callback (its bytes are valid during the call only). At a frame
// boundary it stops before any byte other than "$" and returns how many bytes
// it took, so a caller that also reads RTSP text there (RtspReader) goes on
// with the rest. A frame split across chunks is kept until it is whole; at most
// 65535 bytes are ever held.
class InterleavedSplitter {
 public:
  using FrameFn = std::function<void(uint8_t channel, std::span<const uint8_t> data)>;

  explicit InterleavedSplitter(FrameFn on_frame) : on_frame_(std::move(on_frame)) {}

  // Returns the count of bytes consumed from `chunk` (all of it, or up to a
  // non-"$" byte at a frame boundary).
  size_t Feed(std::span<const uint8_t> chunk);

  // Forgets a frame under way.
  void Reset() {
    header_have_ = 0;
    body_.clear();
  }

  // True while a frame has been started but not completed.
  bool InFrame() const { return header_have_ > 0; }

  uint64_t frames() const { return frames_; }

  // Serialises one frame; `data` longer than 65535 bytes is not representable and gives an empty result.
  static std::vector<uint8_t> Frame(uint8_t channel, std::span<const uint8_t> data);

 private:
  FrameFn on_frame_;
  uint8_t header_[4] = {};
  size_t header_have_ = 0;  // 0 at a frame boundary, 1..4 header bytes seen
  size_t length_ = 0;
  std::vector<uint8_t> body_;
  uint64_t frames_ = 0;
};

}  // namespace quenlark::formats
