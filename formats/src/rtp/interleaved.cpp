/*
 * Splits a byte stream into '$' frames, each a 4-byte header and a body, carrying a partial frame
 * over from one Feed call to the next, and builds such frames for sending.
 */
#include "quenlark/formats/interleaved.h"

#include <algorithm>

namespace quenlark::formats {

size_t InterleavedSplitter::Feed(std::span<const uint8_t> chunk) {
  size_t pos = 0;
  while (pos < chunk.size()) {
    if (header_have_ == 0 && chunk[pos] != '$') break;
    if (header_have_ < 4) {
      header_[header_have_++] = chunk[pos++];
      if (header_have_ < 4) continue;
      length_ = static_cast<size_t>(header_[2] << 8 | header_[3]);
      body_.clear();
    }
    // Whole frame present in the chunk and nothing held: hand it over in place.
    size_t take = std::min(length_ - body_.size(), chunk.size() - pos);
    // This span points into the caller's chunk, so it is valid only while that chunk lives.
    if (body_.empty() && take == length_) {
      ++frames_;
      header_have_ = 0;
      on_frame_(header_[1], chunk.subspan(pos, take));
      pos += take;
      continue;
    }
    body_.insert(body_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(pos),
                 chunk.begin() + static_cast<std::ptrdiff_t>(pos + take));
    pos += take;
    if (body_.size() == length_) {
      ++frames_;
      header_have_ = 0;
      on_frame_(header_[1], body_);
    }
  }
  return pos;
}

std::vector<uint8_t> InterleavedSplitter::Frame(uint8_t channel, std::span<const uint8_t> data) {
  // The length field has 16 bits: 300 bytes are written as 0x01 0x2c, and more than 65535 give an
  // empty vector.
  if (data.size() > 0xffff) return {};
  std::vector<uint8_t> out{'$', channel, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace quenlark::formats
