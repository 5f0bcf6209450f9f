// Bounded most-significant-bit-first reader over a byte span. Reading past the
// end yields zero bits and sets a sticky failure flag the caller checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlark::formats::detail {

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint32_t Bits(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 1 | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    uint32_t b = bytes_[pos_ >> 3] >> (7 - (pos_ & 7)) & 1;
    ++pos_;
    return b;
  }
  void Skip(size_t count) {
    if (count > bytes_.size() * 8 - pos_) {
      failed_ = true;
      pos_ = bytes_.size() * 8;
    } else {
      pos_ += count;
    }
  }
  // Unsigned exp-Golomb; codes longer than 32 bits fail.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  int32_t Se() {
    uint32_t k = Ue();
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool failed() const { return failed_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace quenlark::formats::detail
