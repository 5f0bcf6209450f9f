// Rotation: direct copies of quarter and half turns against a pixel-by-pixel
// reference, the choice between the copy and the affine road, angle
// normalisation, and RotateImage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imagekernels/rotate.h"
#include "imagekernels/rotate_image.h"
#include "imagekernels/transform.h"

namespace ik = imagekernels;

namespace {

constexpr int kAllTypes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};

// A picture of any pixel type: interleaved bytes or planes, rows of step bytes,
// starting offset bytes into its allocation (to test unaligned rows).
struct Picture {
  int type, width, height, offset;
  int planes, element, pixel, step;
  std::vector<std::vector<uint8_t>> data;
  const void* src_ptrs[4];
  void* dst_ptrs[4];

  Picture(int t, int w, int h, int offset_ = 0, uint8_t fill = 0)
      : type(t), width(w), height(h), offset(offset_) {
    element = ik::ElementBytes(t);
    planes = ik::IsPlanar(t) ? ik::PlaneCount(t) : 1;
    pixel = ik::IsPlanar(t) ? element : ik::PixelChannels(t) * element;
    step = w * pixel + 3;
    data.assign(planes, std::vector<uint8_t>(offset + step * h, fill));
    for (int p = 0; p < planes; ++p) src_ptrs[p] = dst_ptrs[p] = data[p].data() + offset;
  }
  void Randomise(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : data)
      for (auto& b : p) b = static_cast<uint8_t>(rng());
  }
  const void* Src() const { return ik::IsPlanar(type) ? static_cast<const void*>(src_ptrs) : src_ptrs[0]; }
  void* Dst() { return ik::IsPlanar(type) ? static_cast<void*>(dst_ptrs) : dst_ptrs[0]; }
  uint8_t* At(int p, int x, int y) { return data[p].data() + offset + y * step + x * pixel; }
  // The pixel bytes of every plane, without the row padding.
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    for (const auto& p : data)
      for (int y = 0; y < height; ++y)
        out.insert(out.end(), p.begin() + offset + y * step, p.begin() + offset + y * step + width * pixel);
    return out;
  }
  // Bytes of a pixel that the kernels write.
  int Written() const { return ik::PixelLayout(type) == 2 ? 3 * element : pixel; }
};

// Source pixel (x, y) goes to (c00 x + c01 y + X, c10 x + c11 y + Y) for the turn q.
void ReferenceTurn(Picture& src, Picture& dst, int q, int X, int Y) {
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const int tx = q == 90 ? y + X : q == 180 ? X - x : X - y;
      const int ty = q == 90 ? Y - x : q == 180 ? Y - y : x + Y;
      if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height) continue;
      for (int p = 0; p < src.planes; ++p) std::memcpy(dst.At(p, tx, ty), src.At(p, x, y), src.Written());
    }
}

// Every pixel type and turn, with 40 destination columns (full strips of 16 or
// 32 and a narrower one), shifted so that part of the turn falls outside, and
// with rows starting at odd addresses; then a turn 150 rows high (bands of rows
// and a band left over) of the 4-byte pixels.
TEST(Rotate, RightAngleCopiesMatchAPixelByPixelTurn) {
  struct Size {
    int sw, sh, dw, dh;
  };
  for (Size z : {Size{37, 43, 40, 41}, Size{147, 45, 48, 150}})
    for (int t : kAllTypes)
      for (int q : {90, 180, 270})
        for (int offset : {0, 1}) {
          if (z.dh > 41 && ik::PixelChannels(t) * ik::ElementBytes(t) != 4) continue;
          Picture src(t, z.sw, z.sh, offset);
          src.Randomise(static_cast<uint32_t>(t * 1000 + q + offset));
          Picture got(t, z.dw, z.dh, offset, 0x5A), want(t, z.dw, z.dh, offset, 0x5A);
          const int X = q == 90 ? 2 : q == 180 ? 38 : z.sh + 1, Y = q == 90 ? z.dh - 3 : q == 180 ? 44 : -3;
          ASSERT_EQ(ik::RotateByAngle(src.Src(), {z.sw, z.sh}, src.step, {0, 0, z.sw, z.sh}, got.Dst(), got.step,
                                      {0, 0, z.dw, z.dh}, t, q, X, Y, ik::kWarpLinear),
                    0);
          ReferenceTurn(src, want, q, X, Y);
          EXPECT_EQ(got.data, want.data) << "type " << t << " turn " << q << " offset " << offset << " height "
                                         << z.dh;
        }
}

// 4-byte pictures past the streaming threshold (1 MB of destination), with
// 16-byte aligned rows that start 0, 16, 32 or 48 bytes into a cache line
// (the streamed lines span strips and rows), a width left over from the
// strips, a row count that is no multiple of four, and with rows off 16
// bytes; both quarter turns.
TEST(Rotate, LargeQuarterTurnsMatchAPixelByPixelTurn) {
  struct Size {
    int w, h, step_words;
  } sizes[] = {{700, 520, 520}, {703, 517, 524}, {701, 600, 612}};
  for (const Size& z : sizes) {
    const int kW = z.w, kH = z.h;
    std::vector<uint32_t> src(static_cast<size_t>(kW) * kH);
    std::mt19937 rng(5);
    for (uint32_t& p : src) p = static_cast<uint32_t>(rng());
    for (int q : {90, 270})
      for (int pad : {0, 1}) {
        const int step_words = z.step_words + 5 * pad;
        std::vector<uint32_t> got(static_cast<size_t>(step_words) * kW + 4, 0x5A5A5A5A), want = got;
        uint32_t* g = got.data() + pad;  // an odd start moves every row off 16 bytes
        ASSERT_EQ(ik::RotateByAngle(src.data(), {kW, kH}, kW * 4, {0, 0, kW, kH}, g, step_words * 4, {0, 0, kH, kW},
                                    4, q, q == 90 ? 0 : kH - 1, q == 90 ? kW - 1 : 0, ik::kWarpLinear),
                  0);
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            const int tx = q == 90 ? y : kH - 1 - y, ty = q == 90 ? kW - 1 - x : x;
            want[pad + static_cast<size_t>(ty) * step_words + tx] = src[static_cast<size_t>(y) * kW + x];
          }
        EXPECT_EQ(got, want) << kW << "x" << kH << " turn " << q << " pad " << pad;
      }
  }
}

TEST(Rotate, TwoByTwoTurns) {
  const uint8_t abcd[4] = {'a', 'b', 'c', 'd'};
  struct Row {
    double angle, xs, ys;
    const char* expected;
  };
  for (const Row& r : {Row{180, 1, 1, "dcba"}, Row{90, 0, 1, "bdac"}, Row{270, 1, 0, "cadb"}}) {
    uint8_t out[4] = {};
    ASSERT_EQ(ik::RotateByAngle(abcd, {2, 2}, 2, {0, 0, 2, 2}, out, 2, {0, 0, 2, 2}, 0, r.angle, r.xs, r.ys, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), r.expected) << r.angle;
  }
}

// 4 x 4 about (2, 2): the half turn takes source (4 - x, 4 - y), the quarter
// turn source (4 - y, x); destination row 0 (and for the half turn column 0)
// keep their old value.
TEST(Rotate, FourByFourAboutItsCentre) {
  std::vector<uint32_t> src(16);
  for (int i = 0; i < 16; ++i) src[i] = 0x01010101u * (i + 1);
  for (double angle : {180.0, 90.0}) {
    std::vector<uint32_t> dst(16, 0xEEEEEEEE);
    ASSERT_EQ(ik::RotateAboutCentre32(src.data(), {4, 4}, 16, {0, 0, 4, 4}, dst.data(), 16, {0, 0, 4, 4}, angle, 2, 2,
                                      ik::kWarpLinear),
              0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint32_t want = 0xEEEEEEEE;
        if (angle == 180 && x > 0 && y > 0) want = src[(4 - y) * 4 + (4 - x)];
        if (angle == 90 && y > 0) want = src[x * 4 + (4 - y)];
        EXPECT_EQ(dst[y * 4 + x], want) << angle << " at " << x << "," << y;
      }
  }
}

// 4 x 3 about (2, 1.5): shifts (0.5, 3.5) are not whole, so the quarter turn is
// the affine transform with the exact coefficients.
TEST(Rotate, FractionalShiftsTakeTheAffineRoad) {
  Picture src(4, 4, 3);
  src.Randomise(11);
  Picture a(4, 4, 3, 0, 0x77), b(4, 4, 3, 0, 0x77);
  double xs, ys;
  ASSERT_EQ(ik::ComputeRotationShift(2, 1.5, 90, &xs, &ys), 0);
  EXPECT_EQ(xs, 0.5);
  EXPECT_EQ(ys, 3.5);
  ASSERT_EQ(ik::RotateAboutCentre32(src.Src(), {4, 3}, src.step, {0, 0, 4, 3}, a.Dst(), a.step, {0, 0, 4, 3}, 90, 2,
                                    1.5, ik::kWarpLinear),
            0);
  const double c[6] = {0, 1, 0.5, -1, 0, 3.5};
  ASSERT_EQ(ik::AffineTransformImage(src.Src(), {4, 3}, src.step, {0, 0, 4, 3}, b.Dst(), b.step, {0, 0, 4, 3}, 4, c,
                                     ik::kWarpLinear),
            0);
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(a.data, Picture(4, 4, 3, 0, 0x77).data);
}

TEST(Rotate, AnglesNormaliseToTheSameTurn) {
  Picture src(1, 9, 7);
  src.Randomise(5);
  auto turn = [&](double angle) {
    Picture d(1, 9, 7, 0, 0x11);
    EXPECT_EQ(ik::RotateAboutCentre24(src.Src(), {9, 7}, src.step, {0, 0, 9, 7}, d.Dst(), d.step, {0, 0, 9, 7}, angle,
                                      4.5, 3.5, ik::kWarpLinear),
              0);
    return d.Pixels();
  };
  EXPECT_EQ(turn(-90), turn(270));
  EXPECT_EQ(turn(630), turn(270));
  EXPECT_EQ(turn(-45), turn(315));
  // Whole turns go through the affine road with the identity: a copy.
  for (double angle : {-360.0, 0.0, 360.0}) EXPECT_EQ(turn(angle), src.Pixels()) << angle;
  EXPECT_EQ(ik::NormaliseAngle(-0.0), 0);
  EXPECT_EQ(ik::NormaliseAngle(-720.5), 359.5);
}

// The copy does not look at the interpolation; the affine road refuses code 3.
TEST(Rotate, InterpolationCodeOnlyMattersOffTheCopy) {
  Picture src(0, 4, 4), dst(0, 4, 4);
  EXPECT_EQ(ik::RotateByAngle(src.Src(), {4, 4}, src.step, {0, 0, 4, 4}, dst.Dst(), dst.step, {0, 0, 4, 4}, 0, 180, 4,
                              4, 3),
            0);
  EXPECT_EQ(ik::RotateByAngle(src.Src(), {4, 4}, src.step, {0, 0, 4, 4}, dst.Dst(), dst.step, {0, 0, 4, 4}, 0, 45, 0,
                              0, 3),
            -22);
  // A turned region that misses the destination: 29 on the copy, 30 on the affine road.
  EXPECT_EQ(ik::RotateByAngle(src.Src(), {4, 4}, src.step, {0, 0, 4, 4}, dst.Dst(), dst.step, {0, 0, 4, 4}, 0, 180,
                              -10, 4, 2),
            29);
  EXPECT_EQ(ik::RotateByAngle(src.Src(), {4, 4}, src.step, {0, 0, 4, 4}, dst.Dst(), dst.step, {0, 0, 4, 4}, 0, 180,
                              -10.5, 4, 2),
            30);
}

TEST(Rotate, VariantIndexOutOfRangeFallsBackToThePortableVariant) {
  Picture src(4, 4, 4), dst(4, 4, 4);
  for (int index : {6, 9, -1}) {
    ik::ProcessorVariantIndex = index;
    EXPECT_EQ(ik::RotateAboutCentre32(src.Src(), {4, 4}, src.step, {0, 0, 4, 4}, dst.Dst(), dst.step, {0, 0, 4, 4},
                                      180, 2, 2, ik::kWarpLinear),
              0);
  }
  ik::ProcessorVariantIndex = 0;
}

TEST(RotateImage, EntryRules) {
  std::vector<uint8_t> src(5 * 4 * 4, 9), dst(5 * 4 * 4, 0xEE);
  const std::vector<uint8_t> untouched = dst;
  EXPECT_TRUE(ik::RotateImage(src.data(), 5, 4, dst.data(), 0.0, ik::kRotateImage32));
  EXPECT_EQ(dst, untouched);
  EXPECT_FALSE(ik::RotateImage(src.data(), 5, 4, dst.data(), 90, 2));
  EXPECT_FALSE(ik::RotateImage(nullptr, 5, 4, dst.data(), 90, ik::kRotateImage32));
  EXPECT_FALSE(ik::RotateImage(src.data(), 5, 4, nullptr, 90, ik::kRotateImage32));
  EXPECT_FALSE(ik::RotateImage(src.data(), 0, 4, dst.data(), 90, ik::kRotateImage32));
  EXPECT_EQ(dst, untouched);
}

// Both kinds turn about (w / 2, h / 2); with w + h odd the quarter turn is the
// bilinear affine transform with the exact coefficients.
TEST(RotateImage, KindsAndCentre) {
  for (int kind : {ik::kRotateImage24, ik::kRotateImage32})
    for (int w : {6, 5}) {
      const int h = 4, type = kind == ik::kRotateImage24 ? 1 : 4;
      const int step = kind == ik::kRotateImage24 ? ((w + 1) * 3) & ~3 : w * 4;
      std::vector<uint8_t> src(step * h), got(step * h, 0), want(step * h, 0);
      std::mt19937 rng(w + kind);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      ASSERT_TRUE(ik::RotateImage(src.data(), w, h, got.data(), 90, kind));
      const double c[6] = {0, 1, w * 0.5 - h * 0.5, -1, 0, w * 0.5 + h * 0.5};
      ASSERT_EQ(ik::AffineTransformImage(src.data(), {w, h}, step, {0, 0, w, h}, want.data(), step, {0, 0, w, h}, type,
                                         c, ik::kWarpLinear),
                0);
      EXPECT_EQ(got, want) << "kind " << kind << " width " << w;
    }
}

}  // namespace
