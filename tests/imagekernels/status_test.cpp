// Status codes of the affine core and of the rotation's direct copy, in the
// order of their checks: each row carries its own fault and every later one,
// and must answer its own status without writing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"

namespace ik = imagekernels;

namespace {

// A 4 x 4 one-channel 8-bit call (or a planar one) with every argument valid.
struct Call {
  // The vectors stand before the pointers because member initialisers run in declaration order and
  // the pointers take their addresses. A copied Call would still point into the original's
  // vectors, so it is passed by reference.
  std::vector<uint8_t> src = std::vector<uint8_t>(16, 7), dst = std::vector<uint8_t>(16, 0xEE);
  std::vector<uint8_t> plane = std::vector<uint8_t>(16, 7);
  // The null third entry is the fault that PlanarWithNullPlane brings in; the destination planes
  // all share dst, so one comparison covers them.
  const void* src_planes[3] = {plane.data(), plane.data(), nullptr};
  void* dst_planes[3] = {dst.data(), dst.data(), dst.data()};
  const void* s = src.data();
  void* d = dst.data();
  ik::TransformSize size{4, 4};
  int src_step = 4, dst_step = 4;
  ik::TransformRect src_roi{0, 0, 4, 4}, dst_roi{0, 0, 4, 4};
  ik::PixelTypeCode type = 0;
  double coeffs[6] = {1, 0, 0, 0, 1, 0};
  const double* c = coeffs;
  int interpolation = ik::kWarpLinear;
  // The half turn sends (x, y) to (3 - x, 3 - y), which maps the 4 x 4 picture onto itself. The
  // whole shifts keep the default call on the direct copy.
  double angle = 180, x_shift = 3, y_shift = 3;

  ik::TransformStatus Affine() {
    return ik::AffineTransformImage(s, size, src_step, src_roi, d, dst_step, dst_roi, type, c, interpolation);
  }
  ik::TransformStatus Rotate() {
    return ik::RotateByAngle(s, size, src_step, src_roi, d, dst_step, dst_roi, type, angle, x_shift, y_shift,
                             interpolation);
  }
  // Sets both pointers as well as the type, so it would undo a null source or destination applied
  // before it. ExpectOrder applies those earlier rows afterwards, which keeps them in force.
  void PlanarWithNullPlane() {
    type = 3;
    s = src_planes;
    d = dst_planes;
  }
};

// A change to a valid Call, with the status expected once this fault and all later ones in the
// list are present.
struct Fault {
  const char* name;
  std::function<void(Call&)> apply;
  ik::TransformStatus status;
};

// Applies faults[k..] so that the earlier faults win where two touch the same argument.
void ExpectOrder(const std::vector<Fault>& faults, const std::function<ik::TransformStatus(Call&)>& run) {
  for (size_t k = 0; k < faults.size(); ++k) {
    // Each row starts from a fresh valid Call, so faults of earlier rows cannot leak into it.
    Call call;
    // Counts down without letting the unsigned index wrap: with 7 faults and k = 5 it applies 6,
    // then 5, and stops.
    for (size_t j = faults.size(); j-- > k;) faults[j].apply(call);
    EXPECT_EQ(run(call), faults[k].status) << faults[k].name;
    // The comparison uses the vector and not the pointer d, so it also works for rows that make d
    // null or point it at the plane array.
    EXPECT_EQ(call.dst, std::vector<uint8_t>(16, 0xEE)) << faults[k].name << ": destination written";
  }
}

TEST(Status, AffineChecksInOrder) {
  const std::vector<Fault> faults = {
      {"null source", [](Call& c) { c.s = nullptr; }, -8},
      {"null coefficients", [](Call& c) { c.c = nullptr; }, -8},
      {"source width 0", [](Call& c) { c.size.width = 0; }, -6},
      {"destination region at -1", [](Call& c) { c.dst_roi.x = -1; }, -6},
      {"destination region end past the int range", [](Call& c) { c.dst_roi = {2, 0, 0x7fffffff, 4}; }, -6},
      {"destination step 0", [](Call& c) { c.dst_step = 0; }, -14},
      {"interpolation 3", [](Call& c) { c.interpolation = 3; }, -22},
      {"interpolation 3 with bit 31", [](Call& c) { c.interpolation = 3 | ik::kWarpSmoothEdges; }, -22},
      {"unknown pixel type 6", [](Call& c) { c.type = 6; }, -13},
      {"null plane", [](Call& c) { c.PlanarWithNullPlane(); }, -8},
      {"c00 c11 = c01 c10 = 1", [](Call& c) { c.coeffs[1] = c.coeffs[3] = 1; }, -56},
      {"all four zero", [](Call& c) { c.coeffs[0] = c.coeffs[4] = 0; }, -56},
      {"NaN coefficient", [](Call& c) { c.coeffs[2] = std::numeric_limits<double>::quiet_NaN(); }, -56},
      {"infinite coefficient", [](Call& c) { c.coeffs[4] = std::numeric_limits<double>::infinity(); }, -56},
      {"source region starts at the width", [](Call& c) { c.src_roi.x = 4; }, 29},
      {"source region of width 1", [](Call& c) { c.src_roi.width = 1; }, -57},
      {"source region clipped to height 1", [](Call& c) { c.src_roi = {0, 3, 4, 9}; }, -57},
      {"corner far out of range", [](Call& c) { c.coeffs[2] = 1e13; }, -56},
      {"mapped area misses the destination region", [](Call& c) { c.coeffs[2] = 100; }, 30},
  };
  ExpectOrder(faults, [](Call& c) { return c.Affine(); });
}

// The angle stays 180 and the shifts whole, so the rows exercise the direct copy. With x_shift =
// 100 the columns land on 97 to 100, outside 0 to 3, and the copy answers 29 where the affine core
// has 30.
TEST(Status, RightAngleCopyChecksInOrder) {
  const std::vector<Fault> faults = {
      {"null destination", [](Call& c) { c.d = nullptr; }, -8},
      {"destination region of width 0", [](Call& c) { c.dst_roi.width = 0; }, -6},
      {"source step 0", [](Call& c) { c.src_step = 0; }, -14},
      {"unknown pixel type 7", [](Call& c) { c.type = 7; }, -13},
      {"null plane", [](Call& c) { c.PlanarWithNullPlane(); }, -8},
      {"source region starts at the height", [](Call& c) { c.src_roi.y = 4; }, 29},
      {"turned region misses the destination region", [](Call& c) { c.x_shift = 100; }, 29},
  };
  ExpectOrder(faults, [](Call& c) { return c.Rotate(); });
}

// Angles, centres and shifts that are not finite, or whole but far out, never
// reach an integer conversion: the affine road refuses them.
TEST(Status, NonFiniteRotationsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Row {
    double angle, x_shift, y_shift;
  };
  // The right angles here would qualify for the direct copy by themselves, so it is the shift that
  // must turn them away from it. The value 1e300 is whole but does not fit an int.
  for (const Row& r : {Row{nan, 0, 0}, Row{inf, 0, 0}, Row{-inf, 0, 0}, Row{90, inf, 2}, Row{180, 2, -inf},
                       Row{270, nan, 0}, Row{90, 1e300, 4}}) {
    Call call;
    call.angle = r.angle, call.x_shift = r.x_shift, call.y_shift = r.y_shift;
    const ik::TransformStatus s = call.Rotate();
    // Either refusal is accepted; what matters is that the call does not succeed and dst keeps its
    // fill.
    EXPECT_TRUE(s == -56 || s == 30) << r.angle << " " << r.x_shift << " " << r.y_shift << ": " << s;
    EXPECT_EQ(call.dst, std::vector<uint8_t>(16, 0xEE));
  }
  // The value 5 marks the outputs: when one pointer is null, the other output must stay unwritten.
  double xs = 5, ys = 5;
  EXPECT_EQ(ik::ComputeRotationShift(2, 2, 90, nullptr, &ys), -8);
  EXPECT_EQ(ik::ComputeRotationShift(2, 2, 90, &xs, nullptr), -8);
  EXPECT_EQ(xs, 5);
  EXPECT_EQ(ys, 5);
}

}  // namespace
