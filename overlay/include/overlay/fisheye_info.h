// CFishEyeInfo keeps the values of the last fish-eye information block (side
// data of type 24) a camera sent with its pictures: the picture kind (mode 0
// the circle picture, 1 and 2 corrected pictures), and for the circle the
// resolution, the lens value and four positions. A refused block leaves the
// earlier values, apart from a mode-3 block, whose header values are taken.
// Not locked: the owner's thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace overlay {

class CFishEyeInfo {
 public:
  enum Status : int { kOk = 0, kNoBuffer = -101, kBad = -102, kMissing = -103 };

  CFishEyeInfo();

  // Takes a block of length_bytes: kMissing without data, kNoBuffer for 0
  // bytes (no buffer to copy them into); kBad for a block
  // that is not type 24, of mode 3, under 6 bytes, or of mode 0 under 24.
  int Parse(const std::uint8_t* data, std::size_t length_bytes);
  // The constructor's values again, except the positions, which stay.
  void Clear();

  // Copy a value; a null out-parameter is skipped (GetResolution writes
  // nothing unless both are given). 0.
  int GetMode(std::int32_t* mode) const;
  int GetMode1Type(std::int32_t* type) const;
  int GetMode2Type(std::int32_t* type) const;
  int GetLensValue(std::int32_t* value) const;
  int GetResolution(std::int32_t* width, std::int32_t* height) const;
  // Position 1..6 (5 and 6 are never filled): kBad for another index,
  // kMissing for a null out-parameter.
  int GetPosition(int index, std::int32_t* x, std::int32_t* y) const;

  // The kind of picture the block describes: 0 the circle picture; mode 2
  // types 0, 1, 2, 3, 6 give 1, 2, 3, 4, 7; mode 1 types 0, 1 give 9, 10;
  // -1 otherwise (no block, mode 3, other types).
  int ViewType() const;

  static constexpr int kPositions = 6;

 private:
  void ResetValues();

  std::int32_t type_ = 24;
  std::int32_t length_ = 0;
  std::int32_t value4_ = 0;
  std::int32_t mode_ = -1;
  std::int32_t mode1_type_ = 0;
  std::int32_t mode2_type_ = 0;
  std::int32_t value2_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t value3_ = 1;
  std::int32_t lens_ = -1;
  std::int32_t lens_high4_ = 0;
  std::int32_t x_[kPositions] = {};
  std::int32_t y_[kPositions] = {};
};

}  // namespace overlay
