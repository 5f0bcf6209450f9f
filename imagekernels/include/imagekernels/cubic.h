// Cubic sampling: the four-point Lagrange cubic through samples at relative
// positions -1, 0, 1, 2, evaluated at t measured from the window's second
// column (or row):
//   w0(t) = -t/3 + t^2/2 - t^3/6    w1(t) = 1 - t/2 - t^2 + t^3/2
//   w2(t) = t + t^2/2 - t^3/2       w3(t) = (t^3 - t)/6
// The weights add up to 1; near the borders t runs from -1 to 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagekernels {

// Number of table entries before the zero entry: k = 0..1535 covers
// t = (k - 512) / 512, from -1 to 2 - 1/512.
constexpr int kCubicTableEntries = 1536;

// The fixed-point weights and the single-precision polynomial of the processor
// variants' cubic kernels, in one constant block. Entry k holds
// (round(16384 w0(t)), round(16384 w1(t))), rounded half away from zero;
// (w2(t), w3(t)) is entry 1536 - k with its halves swapped. The 16 zero bytes
// after the last entry serve as entry 1536.
struct alignas(16) CubicWeightTableLayout {
  int16_t entries[kCubicTableEntries][2];
  uint8_t zero[16];
  float index_scale[4];  // 512.0: positions to table indices
  float one[4];
  // Coefficients (constant, linear, quadratic, cubic) for the lanes (w3, w2, w1, w0).
  float poly[4][4];
  // Kept by the MMX/SSE variant: 1.0 and 16384.0 (Q14 scale).
  float one_again[4];
  float q14_scale[4];
};
extern const CubicWeightTableLayout CubicWeightTable;

// The Q14 pair of entry k (0..1536), entry 1536 being (0, 0).
inline void CubicTableEntry(int k, int* w0, int* w1) {
  if (k >= kCubicTableEntries) {
    *w0 = *w1 = 0;
  } else {
    *w0 = CubicWeightTable.entries[k][0];
    *w1 = CubicWeightTable.entries[k][1];
  }
}

// The four weights at t in double precision, as the portable variant computes them.
inline void CubicWeights(double t, double w[4]) {
  const double t2 = t * t, t3 = t2 * t;
  w[0] = -t / 3 + t2 / 2 - t3 / 6;
  w[1] = 1 - t / 2 - t2 + t3 / 2;
  w[2] = t + t2 / 2 - t3 / 2;
  w[3] = (t3 - t) / 6;
}

// ---- Cubic inner kernels of the portable variant: one destination pixel ----
// Element (column j, row r, channel c) of an interleaved window lies at
// r * step + (j * stride + c) * element size from window; of a planar window in
// plane c at r * step + j * element size from offset. 8- and 16-bit values are
// clamped to their range and rounded by adding 0.5 and truncating; floats are
// stored as computed.

void CubicInterleaved8u(const uint8_t* window, int step, int stride, uint8_t* dst, int channels, float fx, float fy);
void CubicInterleaved32f(const float* window, int step, int stride, float* dst, int channels, float fx, float fy);
void CubicInterleaved16u(const uint16_t* window, int step, int stride, uint16_t* dst, int channels, float fx,
                         float fy);
// dst_rows[c] is row of plane c; the pixel is written at column dst_x.
void CubicPlanar8u(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x, int count,
                   float fx, float fy);
void CubicPlanar32f(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x,
                    int count, float fx, float fy);
void CubicPlanar16u(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x,
                    int count, float fx, float fy);

}  // namespace imagekernels
