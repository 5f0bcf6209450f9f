// Warp rows: exact copies under the identity for all 18 pixel types and all
// three methods, the sampling and storing rules, and positions kept in the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imagekernels/transform.h"

namespace ik = imagekernels;

namespace {

constexpr int kAllTypes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};

// The identity over a 5 x 4 picture writes the source back unchanged, except
// the fourth element of layout 2, which keeps the destination's old value.
TEST(WarpRows, IdentityCopiesEveryPixelType) {
  std::mt19937 rng(3);
  for (int t : kAllTypes) {
    for (int method : {ik::kWarpNearest, ik::kWarpLinear, ik::kWarpCubic}) {
      const int w = 5, h = 4, e = ik::ElementBytes(t);
      const int planes = ik::IsPlanar(t) ? ik::PlaneCount(t) : 1;
      const int pixel = ik::IsPlanar(t) ? e : ik::PixelChannels(t) * e;
      const int step = w * pixel;
      std::vector<std::vector<uint8_t>> src(planes, std::vector<uint8_t>(step * h));
      std::vector<std::vector<uint8_t>> dst(planes, std::vector<uint8_t>(step * h, 0x3C));
      for (auto& p : src)
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(e == 4 && i % 4 == 3 ? 0x41 : rng());
      const void* sp[4];
      void* dp[4];
      for (int p = 0; p < planes; ++p) sp[p] = src[p].data(), dp[p] = dst[p].data();
      const double id[6] = {1, 0, 0, 0, 1, 0};
      ASSERT_EQ(ik::AffineTransformImage(ik::IsPlanar(t) ? static_cast<const void*>(sp) : src[0].data(), {w, h},
                                         step, {0, 0, w, h}, ik::IsPlanar(t) ? static_cast<void*>(dp) : dst[0].data(),
                                         step, {0, 0, w, h}, t, id, method),
                0);
      for (int p = 0; p < planes; ++p) {
        for (int i = 0; i < step * h; ++i) {
          const bool fourth = ik::PixelLayout(t) == 2 && (i % pixel) >= 3 * e;
          ASSERT_EQ(dst[p][i], fourth ? 0x3C : src[p][i]) << "type " << t << " method " << method << " byte " << i;
        }
      }
    }
  }
}

// One-channel samples along a row 0, 255, 0, 255 at source x = sx (both rows equal).
template <typename T>
T SampleAt(int type, int method, double sx) {
  const T row[4] = {0, 255, 0, 255};
  T src[8];
  std::memcpy(src, row, sizeof row);
  std::memcpy(src + 4, row, sizeof row);
  T dst[1] = {99};
  const int spans[2] = {0, 0};
  const double inv[6] = {1, 0, sx, 0, 1, 0};
  ik::WarpRowTable[ik::PixelTypeIndex(type) * 3 + method / 2](src, dst, 4 * sizeof(T), sizeof(T), 0, 0, spans, inv, 3,
                                                              1, nullptr);
  return dst[0];
}

TEST(WarpRows, SamplingAndStoringRules) {
  struct Row {
    int method;
    double sx;
    int u8, u16;
    float f32;
  };
  const Row rows[] = {
      {ik::kWarpLinear, 1.0, 255, 255, 255},       // on a pixel: that pixel
      {ik::kWarpLinear, 0.5, 128, 127, 127.5f},    // 127.5: + 0.5 for 8 bits, truncated for 16
      {ik::kWarpLinear, 3.0, 255, 255, 255},       // the last column, with weight 1
      {ik::kWarpLinear, 2.99999995, 255, 255, 255},  // within 1e-7 of it: the last pair
      {ik::kWarpNearest, 2.5, 255, 255, 255},      // half up: column 3
      {ik::kWarpNearest, 2.4999, 0, 0, 0},         // column 2
      {ik::kWarpNearest, -7.0, 0, 0, 0},           // before the picture: column 0
      {ik::kWarpNearest, 1e300, 255, 255, 255},    // far beyond: the last column
      {ik::kWarpLinear, -3.0, 0, 0, 0},
      {ik::kWarpLinear, 1e300, 255, 255, 255},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SampleAt<uint8_t>(0, r.method, r.sx), r.u8) << r.method << " at " << r.sx;
    EXPECT_EQ(SampleAt<uint16_t>(16, r.method, r.sx), r.u16) << r.method << " at " << r.sx;
    EXPECT_EQ(SampleAt<float>(8, r.method, r.sx), r.f32) << r.method << " at " << r.sx;
  }
}

TEST(WarpRows, EmptySpanRowWritesNothing) {
  const uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[4] = {9, 9, 9, 9};
  const int spans[4] = {0, 1, 3, 2};  // row 0 columns 0-1, row 1 empty
  const double id[6] = {1, 0, 0, 0, 1, 0};
  for (int k = 0; k < 2; ++k) {
    std::memset(dst, 9, sizeof dst);
    ik::WarpRowTable[k](src, dst, 2, 2, 0, 1, spans, id, 1, 1, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{1, 2, 9, 9})) << k;
  }
}

}  // namespace
