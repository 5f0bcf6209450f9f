// The sampling kernel of the correction: each output pixel is a weighted sum
// of a 2 x 2 block of source pixels, given by a table built once per geometry.
// A portable reference and an SSE2 variant, which must agree bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlark::imagecorrection {

// Weights of the 2 x 2 block in units of 1 / 2^kWeightBits, ordered
// {first row left, second row left, first row right, second row right}; the
// first row is the one at the pixel offset, the second the one a source row
// further on in memory.
inline constexpr int kWeightBits = 14;
inline constexpr int kFractionSteps = 32;  // sub-pixel positions per axis

// Column (or row) cases of a block against the picture's edge.
enum EdgeCase : int {
  kBothInside = 0,   // both columns inside
  kFirstOutside = 1, // the first column is left of the picture: the block starts one column later
  kSecondOutside = 2,// the second column is right of the picture: the block starts one column earlier
  kNoneInside = 3,   // nothing of the block is inside: black
};

// The weight table entry for a column case and fraction, a row case and fraction.
inline std::uint16_t WeightIndex(int x_case, int fx, int y_case, int fy) {
  return static_cast<std::uint16_t>((y_case * kFractionSteps + fy) * (4 * kFractionSteps) + x_case * kFractionSteps + fx);
}
inline constexpr int kWeightEntries = 16 * kFractionSteps * kFractionSteps;
inline constexpr std::uint16_t kBlackWeight = (kNoneInside * kFractionSteps) * (4 * kFractionSteps) + kNoneInside * kFractionSteps;

// kWeightEntries entries of four int16 weights, built on first use.
const std::int16_t* WeightTable();

// out[k] = the weighted block at src + 4 * offsets[k] (bytes) and the row
// src_stride_bytes beyond it, for k in [0, count). 32-bit pixels.
void RemapRowsPortable(const std::uint8_t* src, std::ptrdiff_t src_stride_bytes, const std::int32_t* offsets,
                       const std::uint16_t* weights, std::size_t count, std::uint8_t* out);
void RemapRowsSse2(const std::uint8_t* src, std::ptrdiff_t src_stride_bytes, const std::int32_t* offsets,
                   const std::uint16_t* weights, std::size_t count, std::uint8_t* out);
// The variant this processor runs.
void RemapRows(const std::uint8_t* src, std::ptrdiff_t src_stride_bytes, const std::int32_t* offsets,
               const std::uint16_t* weights, std::size_t count, std::uint8_t* out);

}  // namespace quenlark::imagecorrection
