// Rotation entries, dispatching to the variants' wrappers, and the portable
// variant's RotateByAngle.
#include "imagekernels/rotate.h"

#include <cmath>

#include "rotate_core.h"
#include "variant_entries.h"

namespace imagekernels {

// Selects the slot that VariantEntry takes from the rotation tables; atomic, so it can be set
// while other threads rotate.
std::atomic<int> ProcessorVariantIndex{0};

namespace {

RotationEntry VariantEntry(const std::array<RotationEntry, 6>& table) {
  // The cast to unsigned turns a negative index into a large one, so a value outside the table
  // falls back to slot 0.
  const int i = ProcessorVariantIndex.load(std::memory_order_relaxed);
  return table[static_cast<unsigned>(i) < table.size() ? i : 0];
}

}  // namespace

// Removes whole turns and lifts negative remainders: 450 gives 90 and -90 gives 270. NaN or
// infinity gives NaN, which reaches the coefficients and is refused by AffineTransformImage.
double NormaliseAngle(double angle) {
  double d = angle - std::trunc(angle / 360) * 360;
  if (d < 0) d = d + 360;
  return d;
}

// The shift is the centre minus its rotated position. Centre (50, 25) at 90 gives (25, 75), and (y
// + 25, 75 - x) returns (50, 25). Right angles avoid cos and sin, whose rounding could hide a
// whole shift from RotateByAngle.
TransformStatus ComputeRotationShift(double xc, double yc, double angle, double* x_shift, double* y_shift) {
  if (!x_shift || !y_shift) return kTransformNullPointer;
  const double d = NormaliseAngle(angle);
  if (d == 0) {
    *x_shift = 0, *y_shift = 0;
  } else if (d == 90) {
    *x_shift = xc - yc, *y_shift = xc + yc;
  } else if (d == 180) {
    *x_shift = 2 * xc, *y_shift = 2 * yc;
  } else if (d == 270) {
    *x_shift = xc + yc, *y_shift = yc - xc;
  } else {
    const double a = d / 180 * kPi;
    *x_shift = (xc - xc * std::cos(a)) - yc * std::sin(a);
    *y_shift = (yc - yc * std::cos(a)) + xc * std::sin(a);
  }
  return kTransformDone;
}

TransformStatus RotateByAngle(const void* src, TransformSize size, int src_step, TransformRect src_roi, void* dst,
                              int dst_step, TransformRect dst_roi, PixelTypeCode type, double angle, double x_shift,
                              double y_shift, WarpInterpolation interpolation) {
  return RotateByAngleWith(AffineTransformImage, RightAngleRowTable, src, size, src_step, src_roi, dst, dst_step,
                           dst_roi, type, angle, x_shift, y_shift, interpolation);
}

namespace variants {

TransformStatus Rotate24Portable(const void* src, TransformSize size, int src_step, TransformRect src_roi, void* dst,
                                 int dst_step, TransformRect dst_roi, double angle, double xc, double yc,
                                 WarpInterpolation interpolation) {
  return RotateAboutCentreWith<1, RotateByAngle>(src, size, src_step, src_roi, dst, dst_step, dst_roi, angle, xc, yc,
                                                 interpolation);
}

TransformStatus Rotate32Portable(const void* src, TransformSize size, int src_step, TransformRect src_roi, void* dst,
                                 int dst_step, TransformRect dst_roi, double angle, double xc, double yc,
                                 WarpInterpolation interpolation) {
  return RotateAboutCentreWith<4, RotateByAngle>(src, size, src_step, src_roi, dst, dst_step, dst_roi, angle, xc, yc,
                                                 interpolation);
}

}  // namespace variants

TransformStatus RotateAboutCentre24(const void* src, TransformSize size, int src_step, TransformRect src_roi,
                                    void* dst, int dst_step, TransformRect dst_roi, double angle, double xc, double yc,
                                    WarpInterpolation interpolation) {
  return VariantEntry(RotationTable24)(src, size, src_step, src_roi, dst, dst_step, dst_roi, angle, xc, yc,
                                       interpolation);
}

TransformStatus RotateAboutCentre32(const void* src, TransformSize size, int src_step, TransformRect src_roi,
                                    void* dst, int dst_step, TransformRect dst_roi, double angle, double xc, double yc,
                                    WarpInterpolation interpolation) {
  return VariantEntry(RotationTable32)(src, size, src_step, src_roi, dst, dst_step, dst_roi, angle, xc, yc,
                                       interpolation);
}

}  // namespace imagekernels
