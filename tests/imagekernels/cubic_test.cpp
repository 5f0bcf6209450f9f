// Cubic sampling: the inner kernels' weights and stores, the row kernels'
// choice of window at the borders, and the core's fallback to bilinear rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imagekernels/cubic.h"
#include "imagekernels/transform.h"

namespace ik = imagekernels;

namespace {

// A 4 x 4 one-channel window whose four rows all hold row[], sampled at (fx, fy).
template <typename T>
T Sample(const double row[4], float fx, float fy) {
  T w[16];
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 4; ++j) w[r * 4 + j] = static_cast<T>(row[j]);
  T out = 99;
  if constexpr (sizeof(T) == 1) ik::CubicInterleaved8u(w, 4, 1, &out, 1, fx, fy);
  if constexpr (sizeof(T) == 2) ik::CubicInterleaved16u(w, 8, 1, &out, 1, fx, fy);
  if constexpr (sizeof(T) == 4) ik::CubicInterleaved32f(w, 16, 1, &out, 1, fx, fy);
  return out;
}

TEST(Cubic, InnerKernelValues) {
  struct Row {
    double window[4];
    float fx;
    int u8, u16;
    float f32;
  };
  const Row rows[] = {
      {{0, 0, 255, 255}, 0.5f, 128, 128, 127.5f},     // -0 + 9/16 255 ... = 127.5
      {{0, 255, 0, 255}, 0.5f, 128, 128, 127.5f},     // 9/16 255 - 1/16 255
      {{0, 0, 255, 255}, 1.6f, 255, 318, 318.24f},    // a border position: 0.832 255 + 0.416 255
      {{10, 20, 30, 40}, -1.0f, 10, 10, 10.0f},       // the first column alone
      {{10, 20, 30, 40}, 2.0f, 40, 40, 40.0f},        // the fourth column alone
      {{200, 0, 0, 200}, 0.5f, 0, 0, -25.0f},         // negative: clamped to 0 for integers
      {{7, 9, 11, 13}, 0.0f, 9, 9, 9.0f},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Sample<uint8_t>(r.window, r.fx, 0), r.u8) << r.fx;
    EXPECT_EQ(Sample<uint16_t>(r.window, r.fx, 0), r.u16) << r.fx;
    EXPECT_NEAR(Sample<float>(r.window, r.fx, 0), r.f32, 1e-3) << r.fx;
  }
  // fx = fy = 0 gives the element at column 1, row 1 exactly, in every channel.
  std::mt19937 rng(5);
  float wf[4 * 4 * 3], of[3];
  uint16_t w16[4 * 4 * 3], o16[3];
  for (int i = 0; i < 48; ++i) wf[i] = std::uniform_real_distribution<float>(-1e6, 1e6)(rng), w16[i] = rng();
  ik::CubicInterleaved32f(wf, 4 * 3 * 4, 3, of, 3, 0, 0);
  ik::CubicInterleaved16u(w16, 4 * 3 * 2, 3, o16, 3, 0, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(of[c], wf[12 + 3 + c]);
    EXPECT_EQ(o16[c], w16[12 + 3 + c]);
  }
  // The table's telling entries: 512 is (0, 16384); its mirror 1024 is (0, 0).
  int a, b;
  ik::CubicTableEntry(512, &a, &b);
  EXPECT_EQ(a * 100000 + b, 16384);
  ik::CubicTableEntry(1024, &a, &b);
  EXPECT_EQ(a * 100000 + b, 0);
}

// The planar kernel weighs each plane on its own, at the offset inside the plane.
TEST(Cubic, PlanarKernelReadsEachPlaneAtTheOffset) {
  std::vector<uint16_t> planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c].assign(6 * 5, 0);
    for (int i = 0; i < 30; ++i) planes[c][i] = static_cast<uint16_t>(1000 * (c + 1) + i * 7);
  }
  const void* src[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  uint16_t out[3][2] = {};
  void* rows[3] = {out[0], out[1], out[2]};
  const float fx = 0.25f, fy = 0.75f;
  ik::CubicPlanar16u(src, 12, 1 * 12 + 2 * 2, rows, 1, 3, fx, fy);
  for (int c = 0; c < 3; ++c) {
    uint16_t want;
    ik::CubicInterleaved16u(planes[c].data() + 6 + 2, 12, 1, &want, 1, fx, fy);
    EXPECT_EQ(out[c][1], want) << c;
    EXPECT_EQ(out[c][0], 0) << c;
  }
}

// The row kernel's window: columns n - 1..n + 2 for n = trunc(sx + 1e-7),
// moved inside the picture at its borders, where t runs out to -1 and 2.
TEST(Cubic, RowKernelWindowAtTheBorders) {
  constexpr int kW = 10, kH = 6;
  std::mt19937 rng(8);
  uint8_t src[kW * kH];
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  struct Row {
    double sx, sy;
    int col, row;
    float fx, fy;
  };
  const Row rows[] = {
      {0.3, 2.5, 0, 1, -0.7f, 0.5f},      // the first window, t < 0
      {8.6, 2.5, 6, 1, 1.6f, 0.5f},       // the last window, t > 1
      {4.25, 0.0, 3, 0, 0.25f, -1.0f},    // the first row alone
      {4.25, 5.0, 3, 2, 0.25f, 2.0f},     // the last row alone
      {2.99999995, 3.0, 2, 2, -5e-8f, 0.0f},  // within 1e-7 of column 3: n = 3
      {9.0, 1.0, 6, 0, 2.0f, 0.0f},
  };
  for (const Row& r : rows) {
    uint8_t got = 0, want = 0;
    const int spans[2] = {0, 0};
    const double inv[6] = {1, 0, r.sx, 0, 1, r.sy};
    ik::WarpRowTable[ik::PixelTypeIndex(0) * 3 + 2](src, &got, kW, 1, 0, 0, spans, inv, kW - 1, kH - 1, nullptr);
    const float fx = static_cast<float>(r.sx - 1 - r.col), fy = static_cast<float>(r.sy - 1 - r.row);
    EXPECT_NEAR(fx, r.fx, 1e-6) << r.sx;
    EXPECT_NEAR(fy, r.fy, 1e-6) << r.sy;
    ik::CubicInterleaved8u(src + r.row * kW + r.col, kW, 1, &want, 1, fx, fy);
    EXPECT_EQ(got, want) << r.sx << "," << r.sy;
  }
}

// A source narrower or lower than 4 pixels samples bilinearly.
TEST(Cubic, SmallSourcesFallBackToBilinear) {
  for (ik::TransformSize size : {ik::TransformSize{3, 100}, ik::TransformSize{100, 3}}) {
    std::mt19937 rng(size.width);
    std::vector<uint8_t> src(size.width * size.height);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    const double c[6] = {0.9, 0.2, 1.3, -0.2, 0.9, 2.1};
    std::vector<uint8_t> cubic(src.size(), 0), linear(src.size(), 0);
    const ik::TransformRect roi{0, 0, size.width, size.height};
    ASSERT_EQ(ik::AffineTransformImage(src.data(), size, size.width, roi, cubic.data(), size.width, roi, 0, c,
                                       ik::kWarpCubic),
              0);
    ASSERT_EQ(ik::AffineTransformImage(src.data(), size, size.width, roi, linear.data(), size.width, roi, 0, c,
                                       ik::kWarpLinear),
              0);
    EXPECT_EQ(cubic, linear);
    EXPECT_NE(cubic, std::vector<uint8_t>(src.size(), 0));
  }
}

}  // namespace
