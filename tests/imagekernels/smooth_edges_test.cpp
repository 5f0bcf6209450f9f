// Edge smoothing: the blend of the pixels along slanted edges, its weights and
// rounding, the edges it leaves alone, and the core's pass after the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imagekernels/transform.h"

namespace ik = imagekernels;

namespace {

// An 8 x 8 picture of type t whose element values are v(x, y, c) = 10 + 7x + 23y + 3c.
struct Fixture {
  int type, element, channels, planes, step;
  std::vector<std::vector<uint8_t>> data;
  void* ptrs[4];
  explicit Fixture(int t) : type(t) {
    element = ik::ElementBytes(t);
    planes = ik::IsPlanar(t) ? ik::PlaneCount(t) : 1;
    channels = ik::IsPlanar(t) ? 1 : ik::PixelChannels(t);
    step = 8 * channels * element + 5;
    data.assign(planes, std::vector<uint8_t>(step * 8, 0));
    for (int p = 0; p < planes; ++p) {
      ptrs[p] = data[p].data();
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          for (int c = 0; c < channels; ++c) Set(p, x, y, c, 10 + 7 * x + 23 * y + 3 * (c + p));
    }
  }
  void* Dst() { return ik::IsPlanar(type) ? static_cast<void*>(ptrs) : ptrs[0]; }
  uint8_t* At(int p, int x, int y, int c) {
    return data[p].data() + y * step + (x * channels + c) * element;
  }
  void Set(int p, int x, int y, int c, double v) {
    if (element == 1) *At(p, x, y, c) = static_cast<uint8_t>(v);
    if (element == 2) {
      const uint16_t u = static_cast<uint16_t>(v);
      std::memcpy(At(p, x, y, c), &u, 2);
    }
    if (element == 4) {
      const float f = static_cast<float>(v);
      std::memcpy(At(p, x, y, c), &f, 4);
    }
  }
  double Get(int p, int x, int y, int c) {
    if (element == 1) return *At(p, x, y, c);
    if (element == 2) {
      uint16_t u;
      std::memcpy(&u, At(p, x, y, c), 2);
      return u;
    }
    float f;
    std::memcpy(&f, At(p, x, y, c), 4);
    return f;
  }
};

// The clockwise quad (2, 0), (5, 2), (3, 5), (0, 3). Its first edge crosses
// column 3 at y = 2/3: pixel (3, 0), outside, becomes 2/3 of itself and 1/3 of
// (3, 1); at columns 2 and 5 it meets whole rows and blends nothing. Every
// channel is blended, the fourth of layout 2 too; floats are not rounded.
TEST(SmoothEdges, ShallowEdgeBlendsTheOutsidePixel) {
  const ik::Quad quad = {{2, 0}, {5, 2}, {3, 5}, {0, 3}};
  for (int t : {0, 1, 2, 3, 4, 5, 8, 10, 13, 16, 18, 21}) {
    Fixture f(t), before(t);
    ik::SmoothTransformedEdges(f.Dst(), f.step, t, quad, 0, 0, 7, 7, 1);
    for (int p = 0; p < f.planes; ++p)
      for (int c = 0; c < f.channels; ++c) {
        const double mixed = before.Get(p, 3, 0, c) * (2.0 / 3) + before.Get(p, 3, 1, c) * (1.0 / 3);
        const double want = f.element == 4 ? static_cast<float>(mixed) : static_cast<int>(mixed + 0.5);
        EXPECT_EQ(f.Get(p, 3, 0, c), want) << "type " << t << " plane " << p << " channel " << c;
        EXPECT_EQ(f.Get(p, 2, 0, c), before.Get(p, 2, 0, c)) << t;  // crossing at a whole row
        EXPECT_EQ(f.Get(p, 3, 1, c), before.Get(p, 3, 1, c)) << t;  // the inside pixel is only read
        EXPECT_EQ(f.Get(p, 6, 6, c), before.Get(p, 6, 6, c)) << t;  // far from every edge
      }
  }
}

// The same area traversed counter-clockwise (orientation 0) blends the same pixels.
TEST(SmoothEdges, OrientationChoosesTheOutsideSide) {
  const ik::Quad cw = {{2, 0}, {5, 2}, {3, 5}, {0, 3}};
  const ik::Quad ccw = {{2, 0}, {0, 3}, {3, 5}, {5, 2}};
  Fixture a(0), b(0), before(0);
  ik::SmoothTransformedEdges(a.Dst(), a.step, 0, cw, 0, 0, 7, 7, 1);
  ik::SmoothTransformedEdges(b.Dst(), b.step, 0, ccw, 0, 0, 7, 7, 0);
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(a.data, before.data);
  // Steep edge (5, 2) -> (3, 5) at row 3 passes x = 13/3: (5, 3) is outside.
  const double want = static_cast<int>(before.Get(0, 5, 3, 0) * (2.0 / 3) + before.Get(0, 4, 3, 0) / 3 + 0.5);
  EXPECT_EQ(a.Get(0, 5, 3, 0), want);
}

TEST(SmoothEdges, LeavesAxisParallelEdgesAndSliversAlone) {
  struct Row {
    const char* name;
    ik::QuadPoint q[4];
    int left, top, right, bottom;
  };
  const Row rows[] = {
      {"rectangle", {{1, 1}, {6, 1}, {6, 5}, {1, 5}}, 0, 0, 7, 7},
      {"rectangle covering the region", {{-2, -3}, {9, -3}, {9, 10}, {-2, 10}}, 2, 2, 5, 5},
      {"one corner left by the clip", {{7, 7}, {9, 8}, {8, 10}, {6, 9}}, 0, 0, 7, 7},
  };
  for (const Row& r : rows) {
    Fixture f(4), before(4);
    ik::SmoothTransformedEdges(f.Dst(), f.step, 4, r.q, r.left, r.top, r.right, r.bottom, 1);
    EXPECT_EQ(f.data, before.data) << r.name;
  }
}

// Through the core: bit 31 runs the pass after the rows and inside dstRoi only;
// a 90 degree turn has no slanted edge and comes out as the rows wrote it.
TEST(SmoothEdges, CorePassStaysInsideTheRegion) {
  std::mt19937 rng(12);
  std::vector<uint8_t> src(20 * 16);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  const double turn30[6] = {0.866, 0.5, 2.5, -0.5, 0.866, 12.0};
  const double quarter[6] = {0, 1, 0.5, -1, 0, 19.5};
  const ik::TransformRect region{3, 2, 17, 18};
  for (const double* c : {turn30, quarter}) {
    std::vector<uint8_t> plain(24 * 24, 0x55), smooth(24 * 24, 0x55);
    ASSERT_EQ(ik::AffineTransformImage(src.data(), {20, 16}, 20, {0, 0, 20, 16}, plain.data(), 24, region, 0, c,
                                       ik::kWarpLinear),
              0);
    ASSERT_EQ(ik::AffineTransformImage(src.data(), {20, 16}, 20, {0, 0, 20, 16}, smooth.data(), 24, region, 0, c,
                                       ik::kWarpLinear | ik::kWarpSmoothEdges),
              0);
    int changed = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const bool in = x >= region.x && x < region.x + region.width && y >= region.y && y < region.y + region.height;
        if (plain[y * 24 + x] != smooth[y * 24 + x]) {
          ++changed;
          EXPECT_TRUE(in) << x << "," << y;
        }
      }
    if (c == quarter) {
      EXPECT_EQ(changed, 0);
    } else {
      EXPECT_GT(changed, 10);
    }
  }
}

}  // namespace
