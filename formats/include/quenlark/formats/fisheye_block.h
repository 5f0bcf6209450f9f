// The fish-eye information block (side-data type 24) of a camera picture:
// 16-bit big-endian words. Word 0 is the type, word 1 the block length, word 2
// the mode (bits 11-10: 0 circle picture, 1 and 2 corrected pictures, 3 not
// allowed) with the mode's fields; a mode-0 block goes on with the lens value
// (word 3) and four positions (words 4 to 11), 24 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlark::formats {

inline constexpr int kFishEyeBlockType = 24;
inline constexpr std::size_t kFishEyeHeaderBytes = 6;      // words 0 to 2
inline constexpr std::size_t kFishEyeCircleBlockBytes = 24;  // a mode-0 block

// The values of one block. Fields a mode does not carry are 0 (value3 1,
// lens -1, as a block that carried none).
struct FishEyeBlock {
  std::int32_t type = kFishEyeBlockType;
  std::int32_t length = 0;
  std::int32_t value4 = 0;  // word 2 bits 15-12
  std::int32_t mode = -1;
  std::int32_t mode1_type = 0;  // mode 1: word 2 bits 9-8
  std::int32_t mode2_type = 0;  // mode 2: word 2 bits 9-6
  std::int32_t value2 = 0;      // mode 0: word 2 bits 9-8
  std::int32_t width = 0;       // mode 0: from the resolution code, word 2 bits 7-4
  std::int32_t height = 0;
  std::int32_t value3 = 1;  // mode 0: word 2 bits 3-1
  std::int32_t lens = -1;   // mode 0: word 3 bits 11-0
  std::int32_t lens_high4 = 0;  // mode 0: word 3 bits 15-12
  std::int32_t x[4] = {};   // mode 0: positions 1 to 4
  std::int32_t y[4] = {};
};

enum FishEyeBlockStatus : int {
  kFishEyeBlockOk = 0,
  kFishEyeBlockEmpty = -101,   // data of 0 bytes: nothing to copy the block into
  kFishEyeBlockBad = -102,     // not type 24, mode 3, or shorter than its mode needs
  kFishEyeBlockMissing = -103, // no data
};

// Decodes length_bytes of data into *out. On kFishEyeBlockBad for mode 3, the
// header fields (type, length, value4, mode) are filled and the rest is as a
// fresh FishEyeBlock; on any other failure *out is untouched.
FishEyeBlockStatus DecodeFishEyeBlock(const std::uint8_t* data, std::size_t length_bytes, FishEyeBlock* out);

// Width and height of a resolution code (1..5); 0 x 0 for any other code.
void FishEyeResolution(int code, std::int32_t* width, std::int32_t* height);

}  // namespace quenlark::formats
