// The processor variants against each other, against scalar models of their
// arithmetic and against variant 0, over guard-bordered pictures (under
// AddressSanitizer: no read outside the source picture or into row padding).
// A variant whose extensions this processor lacks is reported and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "guarded_warp.h"
#include "imagekernels/cubic.h"
#include "imagekernels/processor.h"
#include "imagekernels/variants.h"
#include "variant_models.h"

namespace kerneltest {
namespace {

namespace ik = imagekernels;

constexpr int kAllTypes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};

// One geometry of the table: a transform or a rotation of a source picture
// into a destination region.
struct Geometry {
  const char* name;
  int sw, sh, dw, dh;
  ik::TransformRect src_roi, dst_roi;  // width 0: the whole picture
  bool rotate;
  double angle, x_shift, y_shift;  // rotation
  double scale, shear;             // transform: rotation by angle, scaled and sheared about the centres
  bool odd_rows;
};

WarpCase MakeCase(const Geometry& g, int type, int interpolation, int variant) {
  WarpCase c;
  c.type = type;
  c.src_size = {g.sw, g.sh};
  c.dst_size = {g.dw, g.dh};
  c.src_roi = g.src_roi.width ? g.src_roi : ik::TransformRect{0, 0, g.sw, g.sh};
  c.dst_roi = g.dst_roi.width ? g.dst_roi : ik::TransformRect{0, 0, g.dw, g.dh};
  c.src_pad = g.odd_rows ? 5 : 0;
  c.dst_pad = g.odd_rows ? 3 : 0;
  c.odd_rows = g.odd_rows && ik::PixelDepth(type) == 0;  // wider elements keep their alignment
  c.interpolation = interpolation;
  c.variant = variant;
  c.seed = static_cast<uint32_t>(g.sw * 131 + g.sh * 7 + type);
  c.rotate = g.rotate;
  if (g.rotate) {
    c.angle = g.angle, c.x_shift = g.x_shift, c.y_shift = g.y_shift;
    return c;
  }
  const double a = g.angle * 3.141592653589793 / 180;
  const double c00 = g.scale * std::cos(a), c01 = g.scale * std::sin(a) + g.shear;
  const double c10 = -g.scale * std::sin(a), c11 = g.scale * std::cos(a);
  const double sx = g.sw / 2.0, sy = g.sh / 2.0, dx = g.dw / 2.0 + 0.25, dy = g.dh / 2.0 - 0.375;
  const double coeffs[6] = {c00, c01, dx - c00 * sx - c01 * sy, c10, c11, dy - c10 * sx - c11 * sy};
  std::memcpy(c.coeffs, coeffs, sizeof coeffs);
  return c;
}

const Geometry kGeometries[] = {
    {"angle 0", 9, 7, 9, 7, {}, {}, true, 0, 0, 0, 0, 0, false},
    {"1e-3 degrees", 33, 17, 36, 20, {}, {}, false, 1e-3, 0, 0, 1, 0, false},
    {"23 degrees", 40, 30, 48, 40, {}, {}, false, 23, 0, 0, 1, 0, false},
    {"45 degrees, padded odd rows", 31, 29, 44, 44, {}, {}, false, 45, 0, 0, 1, 0, true},
    {"-141 degrees scaled 0.8", 37, 23, 40, 40, {}, {}, false, -141, 0, 0, 0.8, 0, false},
    {"359.99 degrees", 21, 19, 24, 22, {}, {}, false, 359.99, 0, 0, 1, 0, false},
    {"90, whole shifts", 12, 10, 14, 14, {}, {}, true, 90, 1, 12, 0, 0, false},
    {"90, fractional shifts", 11, 8, 12, 12, {}, {}, true, 90, 1.5, 10.5, 0, 0, false},
    {"180, whole shifts, odd rows", 13, 9, 14, 10, {}, {}, true, 180, 13, 9, 0, 0, true},
    {"270, fractional shifts", 10, 7, 12, 12, {}, {}, true, 270, 8.5, -1.5, 0, 0, false},
    {"scale 1.7 and shear", 15, 12, 40, 30, {}, {}, false, 10, 0, 0, 1.7, 0.3, false},
    {"2 x 2", 2, 2, 4, 4, {}, {}, false, 30, 0, 0, 1.5, 0, false},
    {"3 x 100, cubic runs linear", 3, 100, 20, 100, {}, {}, false, 5, 0, 0, 1, 0, false},
    {"4 x 4", 4, 4, 6, 6, {}, {}, false, 30, 0, 0, 1, 0, false},
    {"5 x 3, shear", 5, 3, 8, 6, {}, {}, false, 0, 0, 0, 1, -0.4, false},
    {"65 wide", 65, 9, 66, 24, {}, {}, false, 10, 0, 0, 1, 0, true},
    {"one-pixel destination region", 20, 15, 20, 15, {}, {9, 6, 1, 1}, false, 17, 0, 0, 1, 0, false},
    {"region offsets", 30, 24, 36, 30, {3, 2, 20, 15}, {4, 3, 25, 20}, false, -33, 0, 0, 1.2, 0, false},
    {"128 x 96", 128, 96, 128, 96, {}, {}, false, 33, 0, 0, 1, 0, false},
};

// Largest minus smallest element of channel c in the n x n window around (sx, sy).
double WindowRange(const WarpOutcome& o, int c, double sx, double sy, int n) {
  const int w = o.used.src_size.width, h = o.used.src_size.height;
  const int x0 = std::clamp(static_cast<int>(std::floor(sx)) - (n / 2 - 1), 0, std::max(0, w - n));
  const int y0 = std::clamp(static_cast<int>(std::floor(sy)) - (n / 2 - 1), 0, std::max(0, h - n));
  double lo = 1e300, hi = -1e300;
  for (int y = y0; y < std::min(h, y0 + n); ++y)
    for (int x = x0; x < std::min(w, x0 + n); ++x) {
      const double v = SourceElement(o, c, x, y);
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
  return hi - lo;
}

struct Written {
  int planes, channels, element;
};
Written Shape(int t) {
  return {ik::IsPlanar(t) ? ik::PlaneCount(t) : 1, ik::IsPlanar(t) ? 1 : ik::PixelChannels(t), ik::ElementBytes(t)};
}

// Compares variant v's pictures with variant 0's, pixel by pixel, within the
// bounds of its arithmetic. Returns the first fault, or "".
std::string AgainstPortable(int v, const WarpOutcome& base, const WarpOutcome& got, double inv[6], double* worst) {
  const WarpCase& c = got.used;
  const int method = c.interpolation & 0x7fffffff;
  const bool cubic = method == ik::kWarpCubic && c.src_size.width >= 4 && c.src_size.height >= 4;
  const Written s = Shape(c.type);
  const int written = ik::PixelLayout(c.type) == 2 ? 3 : s.channels;
  const ik::TransformRect& r = c.dst_roi;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const double sx = inv[0] * x + inv[1] * y + inv[2], sy = inv[3] * x + inv[4] * y + inv[5];
      for (int p = 0; p < s.planes; ++p)
        for (int ch = 0; ch < written; ++ch) {
          const int cc = s.planes > 1 ? p : ch;
          const double a = Element(base, base.dst, base.dst_step, cc, x, y);
          const double b = Element(got, got.dst, got.dst_step, cc, x, y);
          if (a == b) continue;
          const double range = WindowRange(got, cc, sx, sy, cubic ? 4 : 2);
          double tol;
          if (method == ik::kWarpNearest) {
            // Variant 1's single-precision positions may pick a neighbour.
            tol = v == 1 ? WindowRange(got, cc, sx, sy, 3) : 0;
          } else if (s.element == 4) {
            tol = 1e-5 * range + 1e-6 * std::fabs(a);
            if (v == 1 && !cubic) tol += 2e-3 * range;  // positions stepped in single precision
          } else {
            tol = cubic ? 2 : 1;
            if (v == 1 && !cubic) tol += 1 + 2e-3 * range;
          }
          if (c.interpolation & ik::kWarpSmoothEdges) tol += 1;  // blends of differing neighbours
          *worst = std::max(*worst, std::fabs(a - b) / std::max(tol, 1e-30));
          if (std::fabs(a - b) > tol)
            return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(cc) +
                   ": " + std::to_string(b) + " against variant 0's " + std::to_string(a) + " (tolerance " +
                   std::to_string(tol) + ")";
        }
    }
  return "";
}

// The inverse mapping of a case, as the cores derive it (for the tolerances).
bool Inverse(const WarpCase& c, double inv[6]) {
  double k[6];
  std::memcpy(k, c.coeffs, sizeof k);
  if (c.rotate) {
    const double a = ik::NormaliseAngle(c.angle) * 3.141592653589793 / 180;
    const double r[6] = {std::cos(a), std::sin(a), c.x_shift, -std::sin(a), std::cos(a), c.y_shift};
    std::memcpy(k, r, sizeof k);
  }
  const double det = k[0] * k[4] - k[1] * k[3];
  if (det == 0) return false;
  inv[0] = k[4] / det, inv[1] = -k[1] / det, inv[3] = -k[3] / det, inv[4] = k[0] / det;
  inv[2] = -(inv[0] * k[2] + inv[1] * k[5]), inv[5] = -(inv[3] * k[2] + inv[4] * k[5]);
  return true;
}

TEST(Variants, DifferentialHarness) {
  bool present[6];
  for (int v = 0; v < 6; ++v) {
    present[v] = ik::ProcessorHasVariant(v);
    if (!present[v]) std::printf("variant %d (%s): skipped, this processor lacks it\n", v, ik::KernelVariants[v].extensions);
  }
  int runs = 0, compared = 0;
  double worst = 0;
  for (const Geometry& g : kGeometries)
    for (int t : kAllTypes)
      for (int method : {ik::kWarpNearest, ik::kWarpLinear, ik::kWarpCubic})
        for (int smooth : {0, static_cast<int>(ik::kWarpSmoothEdges)}) {
          const int interpolation = method | smooth;
          const WarpOutcome base = RunGuardedWarp(MakeCase(g, t, interpolation, 0));
          const std::string label = std::string(g.name) + ", type " + std::to_string(t) + ", method " +
                                    std::to_string(method) + (smooth ? " smoothed" : "");
          ASSERT_TRUE(base.guards_intact) << label << ": variant 0: " << base.fault;
          std::vector<std::vector<uint8_t>> sse2_pictures;
          for (int v = 1; v < 6; ++v) {
            if (!present[v]) continue;
            const WarpOutcome got = RunGuardedWarp(MakeCase(g, t, interpolation, v));
            ++runs;
            ASSERT_TRUE(got.guards_intact) << label << ": variant " << v << ": " << got.fault;
            ASSERT_EQ(got.status, base.status) << label << ": variant " << v;
            if (got.status != 0) continue;
            ASSERT_EQ(got.dst, ModelVariant(v, got)) << label << ": variant " << v << " differs from its model";
            if (v >= 2) {
              if (sse2_pictures.empty()) sse2_pictures = got.dst;
              ASSERT_EQ(got.dst, sse2_pictures) << label << ": variant " << v << " differs from the other SSE2 ones";
            }
            if (method == ik::kWarpNearest && v >= 2 && !smooth) {
              ASSERT_EQ(got.dst, base.dst) << label << ": " << v;
            }
            double inv[6];
            if (!Inverse(got.used, inv)) continue;
            const std::string fault = AgainstPortable(v, base, got, inv, &worst);
            ASSERT_EQ(fault, "") << label << ": variant " << v;
            ++compared;
          }
        }
  std::printf("%d variant runs, %d compared with variant 0; worst difference / tolerance %.3f\n", runs, compared,
              worst);
  EXPECT_GT(compared, 1000);
}

// The Parts' numeric cases, through every variant present.
TEST(Variants, NumericCases) {
  for (int v = 1; v < 6; ++v) {
    if (!ik::ProcessorHasVariant(v)) continue;
    const ik::KernelVariant& k = ik::KernelVariants[v];
    // 8-bit 0 and 5 at fx = 0.1 on a row: Q14 gives 0 where variant 0 gives 1.
    {
      const uint8_t src[4] = {0, 5, 0, 5};
      uint8_t dst[1] = {99};
      const int spans[2] = {0, 0};
      const double inv[6] = {1, 0, 0.1, 0, 1, 0};
      (*k.warp_rows)[ik::PixelTypeIndex(0) * 3 + 1](src, dst, 2, 1, 0, 0, spans, inv, 1, 1, nullptr);
      EXPECT_EQ(dst[0], 0) << v;
    }
    // 16-bit 101 and 102 at 0.5 rounds to even: 102; 100 and 101: 100.
    for (auto [a, b, want] : {std::tuple<int, int, int>{101, 102, 102}, {100, 101, 100}}) {
      const uint16_t src[4] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(a),
                               static_cast<uint16_t>(b)};
      uint16_t dst[1] = {9};
      const int spans[2] = {0, 0};
      const double inv[6] = {1, 0, 0.5, 0, 1, 0};
      (*k.warp_rows)[ik::PixelTypeIndex(16) * 3 + 1](src, dst, 4, 2, 0, 0, spans, inv, 1, 1, nullptr);
      EXPECT_EQ(dst[0], want) << v << ": " << a << ", " << b;
    }
    // Just below a whole column: variants 2-5 weigh column 3 fully, variant 1 lands on it.
    {
      const uint8_t src[8] = {0, 0, 10, 200, 0, 0, 10, 200};
      uint8_t dst[1] = {0};
      const int spans[2] = {0, 0};
      const double inv[6] = {1, 0, 2.99999999, 0, 1, 0};
      (*k.warp_rows)[ik::PixelTypeIndex(0) * 3 + 1](src, dst, 4, 1, 0, 0, spans, inv, 3, 1, nullptr);
      EXPECT_EQ(dst[0], 200) << v;
    }
  }
}

// A cubic call allocates (dstRoi width) x 8 bytes; beyond the allocator's int
// count the call answers 30 and writes nothing. (The regions wider than the
// destination are the caller's fault; the spans stop at the mapped area.)
TEST(Variants, CubicScratchBeyondTheAllocatorAnswers30) {
  std::vector<uint8_t> src(16 * 16, 7), dst(16 * 16, 0xEE);
  const double c[6] = {0.9, 0.1, 1, -0.1, 0.9, 1};
  for (int v = 1; v < 6; ++v) {
    if (!ik::ProcessorHasVariant(v)) continue;
    const ik::KernelVariant& k = ik::KernelVariants[v];
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(k.affine_transform(src.data(), {16, 16}, 16, {0, 0, 16, 16}, dst.data(), 16, {0, 0, 300000000, 16}, 0,
                                 c, ik::kWarpCubic),
              30)
        << v;
    EXPECT_EQ(dst, std::vector<uint8_t>(16 * 16, 0xEE)) << v;
    EXPECT_EQ(k.affine_transform(src.data(), {16, 16}, 16, {0, 0, 16, 16}, dst.data(), 16, {0, 0, 16, 16}, 0, c,
                                 ik::kWarpCubic),
              0)
        << v;
    // A source 3 wide samples bilinearly and takes no scratch at all.
    EXPECT_EQ(k.affine_transform(src.data(), {3, 16}, 16, {0, 0, 3, 16}, dst.data(), 16, {0, 0, 300000000, 16}, 0, c,
                                 ik::kWarpCubic),
              0)
        << v;
  }
}

// The rotation entries reach the wrapper of the variant the index names.
TEST(Variants, RotationEntriesFollowTheIndex) {
  std::vector<uint8_t> src(40 * 30 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  auto turn = [&](int v) {
    std::vector<uint8_t> dst(src.size(), 0);
    EXPECT_EQ(ik::KernelVariants[v].rotate_about_centre32(src.data(), {40, 30}, 160, {0, 0, 40, 30}, dst.data(), 160,
                                                          {0, 0, 40, 30}, 23, 20, 15, ik::kWarpLinear),
              0);
    return dst;
  };
  for (int v = 0; v < 6; ++v) {
    if (!ik::ForceProcessorVariant(v)) continue;
    std::vector<uint8_t> dst(src.size(), 0);
    EXPECT_EQ(ik::RotateAboutCentre32(src.data(), {40, 30}, 160, {0, 0, 40, 30}, dst.data(), 160, {0, 0, 40, 30}, 23,
                                      20, 15, ik::kWarpLinear),
              0);
    EXPECT_EQ(dst, turn(v)) << v;
  }
  ik::ProcessorVariantIndex = 0;
  EXPECT_NE(turn(0), turn(2));  // variant 0's 8-bit bilinear rounding differs from Q14 somewhere
}

}  // namespace
}  // namespace kerneltest
