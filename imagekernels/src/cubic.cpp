// Cubic weights: the fixed-point table, built at compile time in exact
// integers, and the portable variant's per-pixel inner kernels.
#include "imagekernels/cubic.h"

#include <cstring>

namespace imagekernels {
namespace {

// 16384 * w(t) at t = m / 512 is N / 49152 with N = a0 2^27 + a1 m 2^18 +
// a2 m^2 2^9 + a3 m^3 for 6 w(t) = a0 + a1 t + a2 t^2 + a3 t^3; rounded half
// away from zero.
constexpr int16_t Q14Weight(int64_t m, int a0, int a1, int a2, int a3) {
  const int64_t n = a0 * (int64_t{1} << 27) + a1 * m * (int64_t{1} << 18) + a2 * m * m * 512 + a3 * m * m * m;
  constexpr int64_t d = 49152;
  const int64_t q = ((n < 0 ? -n : n) * 2 + d) / (2 * d);
  return static_cast<int16_t>(n < 0 ? -q : q);
}

constexpr CubicWeightTableLayout MakeCubicTable() {
  CubicWeightTableLayout t{};
  for (int k = 0; k < kCubicTableEntries; ++k) {
    const int64_t m = k - 512;
    t.entries[k][0] = Q14Weight(m, 0, -2, 3, -1);  // 6 w0 = -2t + 3t^2 - t^3
    t.entries[k][1] = Q14Weight(m, 6, -3, -6, 3);  // 6 w1 = 6 - 3t - 6t^2 + 3t^3
  }
  for (int i = 0; i < 4; ++i) {
    t.index_scale[i] = 512.0f;
    t.one[i] = 1.0f;
    t.one_again[i] = 1.0f;
    t.q14_scale[i] = 16384.0f;
  }
  const float poly[4][4] = {{0, 0, 1, 0},
                            {-1.0f / 6, 1, -0.5f, -1.0f / 3},
                            {0, 0.5f, -1, 0.5f},
                            {1.0f / 6, -0.5f, 0.5f, -1.0f / 6}};
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 4; ++i) t.poly[p][i] = poly[p][i];
  return t;
}

// clang and gcc both evaluate the table at compile time: it is constinit.
constexpr CubicWeightTableLayout kTable = MakeCubicTable();
static_assert(kTable.entries[0][0] == 16384 && kTable.entries[0][1] == 0);
static_assert(kTable.entries[256][0] == 5120 && kTable.entries[256][1] == 15360);
static_assert(kTable.entries[513][0] == -11 && kTable.entries[513][1] == 16368);
static_assert(kTable.entries[768][0] == -1024 && kTable.entries[768][1] == 9216);
static_assert(kTable.entries[1280][0] == 1024 && kTable.entries[1280][1] == -5120);
static_assert(kTable.entries[1535][0] == 11 && kTable.entries[1535][1] == -48);

template <typename T>
inline T StoreCubic(double v) {
  if constexpr (sizeof(T) == 4) {
    return static_cast<T>(v);
  } else {
    constexpr double kMax = sizeof(T) == 1 ? 255.0 : 65535.0;
    if (v > kMax) return static_cast<T>(kMax);
    if (!(v >= 0)) return 0;  // also NaN
    return static_cast<T>(static_cast<int>(v + 0.5));
  }
}

// Value of one channel: at(j, r) reads the window element of column j, row r.
template <typename At>
inline double CubicSum(const double wx[4], const double wy[4], At at) {
  double rows[4];
  for (int r = 0; r < 4; ++r) rows[r] = ((wx[0] * at(0, r) + wx[1] * at(1, r)) + wx[2] * at(2, r)) + wx[3] * at(3, r);
  return wy[0] * rows[0] + wy[1] * rows[1] + wy[2] * rows[2] + wy[3] * rows[3];
}

template <typename T>
void Interleaved(const T* window, int step, int stride, T* dst, int channels, float fx, float fy) {
  double wx[4], wy[4];
  CubicWeights(fx, wx);
  CubicWeights(fy, wy);
  const char* base = reinterpret_cast<const char*>(window);
  for (int c = 0; c < channels; ++c) {
    dst[c] = StoreCubic<T>(CubicSum(wx, wy, [&](int j, int r) {
      T v;
      std::memcpy(&v, base + static_cast<ptrdiff_t>(r) * step + (static_cast<ptrdiff_t>(j) * stride + c) * sizeof(T),
                  sizeof(T));
      return static_cast<double>(v);
    }));
  }
}

template <typename T>
void Planar(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x, int count,
            float fx, float fy) {
  double wx[4], wy[4];
  CubicWeights(fx, wx);
  CubicWeights(fy, wy);
  for (int c = 0; c < count; ++c) {
    const char* base = static_cast<const char*>(planes[c]) + offset;
    static_cast<T*>(dst_rows[c])[dst_x] = StoreCubic<T>(CubicSum(wx, wy, [&](int j, int r) {
      T v;
      std::memcpy(&v, base + static_cast<ptrdiff_t>(r) * step + static_cast<ptrdiff_t>(j) * sizeof(T), sizeof(T));
      return static_cast<double>(v);
    }));
  }
}

}  // namespace

constinit const CubicWeightTableLayout CubicWeightTable = kTable;

void CubicInterleaved8u(const uint8_t* w, int step, int stride, uint8_t* dst, int channels, float fx, float fy) {
  Interleaved(w, step, stride, dst, channels, fx, fy);
}
void CubicInterleaved32f(const float* w, int step, int stride, float* dst, int channels, float fx, float fy) {
  Interleaved(w, step, stride, dst, channels, fx, fy);
}
void CubicInterleaved16u(const uint16_t* w, int step, int stride, uint16_t* dst, int channels, float fx, float fy) {
  Interleaved(w, step, stride, dst, channels, fx, fy);
}
void CubicPlanar8u(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x, int count,
                   float fx, float fy) {
  Planar<uint8_t>(planes, step, offset, dst_rows, dst_x, count, fx, fy);
}
void CubicPlanar32f(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x,
                    int count, float fx, float fy) {
  Planar<float>(planes, step, offset, dst_rows, dst_x, count, fx, fy);
}
void CubicPlanar16u(const void* const* planes, int step, ptrdiff_t offset, void* const* dst_rows, int dst_x,
                    int count, float fx, float fy) {
  Planar<uint16_t>(planes, step, offset, dst_rows, dst_x, count, fx, fy);
}

}  // namespace imagekernels
