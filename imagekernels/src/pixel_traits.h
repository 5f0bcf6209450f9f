// Element types and pixel arrangements of the 18 pixel types, for the row kernels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagekernels {

// kLayout as in PixelTypeCode. Interleaved layouts address kStride elements per
// pixel and write the first kWritten; planar layouts have kWritten planes of one
// element per pixel.
template <int kLayout>
struct LayoutTraits {
  static constexpr bool kPlanar = kLayout == 3 || kLayout == 5;
  static constexpr int kStride = kLayout == 0 ? 1 : kLayout == 1 ? 3 : kPlanar ? 1 : 4;
  static constexpr int kWritten = kLayout == 0 ? 1 : (kLayout == 1 || kLayout == 2 || kLayout == 3) ? 3 : 4;
};

// Element type of depth 0, 1, 2.
template <int kDepth>
struct DepthTraits;
template <>
struct DepthTraits<0> {
  using Element = uint8_t;
};
template <>
struct DepthTraits<1> {
  using Element = float;
};
template <>
struct DepthTraits<2> {
  using Element = uint16_t;
};

inline const char* RowAt(const void* base, ptrdiff_t row, int step) {
  return static_cast<const char*>(base) + row * step;
}
inline char* RowAt(void* base, ptrdiff_t row, int step) { return static_cast<char*>(base) + row * step; }

}  // namespace imagekernels
