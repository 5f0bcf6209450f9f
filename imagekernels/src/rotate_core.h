// RotateByAngle over a variant's affine core and right-angle table: quarter
// and half turns with whole shifts are copied by a right-angle kernel, every
// other turn goes through the affine core with the turn's coefficients.
// Internal linkage: each variant's translation unit keeps its own copy.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "geometry_internal.h"
#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"
#include "pixel_traits.h"

namespace imagekernels {
namespace {

using AffineTransformFn = TransformStatus (*)(const void*, TransformSize, int, TransformRect, void*, int,
                                              TransformRect, PixelTypeCode, const double*, WarpInterpolation);
using RightAngleTable = std::array<RightAngleKernel, 36>;

constexpr double kPi = 3.141592653589793;
// Whole shifts beyond this magnitude take the affine road, which refuses them.
constexpr double kMaxWholeShift = 4503599627370496.0;  // 2^52

// Quarter or half turn (q = 90, 180, 270) by whole shifts X, Y: one right-angle kernel.
inline TransformStatus CopyRightAngle(const RightAngleTable& table, const void* src, TransformSize size, int src_step,
                                      TransformRect src_roi, void* dst, int dst_step, TransformRect dst_roi,
                                      PixelTypeCode type, double d, double x_shift, double y_shift) {
  if (!src || !dst) return kTransformNullPointer;
  if (size.width <= 0 || size.height <= 0 || RegionOutOfRange(src_roi) || RegionOutOfRange(dst_roi))
    return kTransformBadSize;
  if (src_step < 1 || dst_step < 1) return kTransformBadStep;
  if (!IsValidPixelType(type)) return kTransformBadPixelType;
  if (IsPlanar(type) && (PlanesMissing(src, type) || PlanesMissing(dst, type))) return kTransformNullPointer;
  if (src_roi.x >= size.width || src_roi.y >= size.height) return kTransformSourceOutside;

  const int64_t x0 = src_roi.x, y0 = src_roi.y;
  const int64_t x1 = x0 + std::min(size.width - src_roi.x, src_roi.width) - 1;
  const int64_t y1 = y0 + std::min(size.height - src_roi.y, src_roi.height) - 1;
  const int q = static_cast<int>(d + 0.1);
  const int64_t X = static_cast<int64_t>(x_shift), Y = static_cast<int64_t>(y_shift);
  int64_t xb, xe, yb, ye;
  if (q == 90) {
    xb = y0 + X, xe = y1 + X, yb = Y - x1, ye = Y - x0;
  } else if (q == 180) {
    xb = X - x1, xe = X - x0, yb = Y - y1, ye = Y - y0;
  } else {
    xb = X - y1, xe = X - y0, yb = x0 + Y, ye = x1 + Y;
  }
  xb = std::max<int64_t>(xb, dst_roi.x);
  xe = std::min<int64_t>(xe, static_cast<int64_t>(dst_roi.x) + dst_roi.width - 1);
  yb = std::max<int64_t>(yb, dst_roi.y);
  ye = std::min<int64_t>(ye, static_cast<int64_t>(dst_roi.y) + dst_roi.height - 1);
  if (xb > xe || yb > ye) return kTransformSourceOutside;

  int64_t col, row;
  if (q == 90) {
    col = Y - yb, row = xb - X;
  } else if (q == 180) {
    col = X - xb, row = Y - yb;
  } else {
    col = yb - Y, row = X - xb;
  }
  const int element = ElementBytes(type);
  const void* s;
  void* t;
  const void* src_planes[4];
  void* dst_planes[4];
  if (IsPlanar(type)) {
    for (int p = 0; p < PlaneCount(type); ++p) {
      src_planes[p] = RowAt(static_cast<const void* const*>(src)[p], row, src_step) + col * element;
      dst_planes[p] = RowAt(static_cast<void* const*>(dst)[p], yb, dst_step) + xb * element;
    }
    s = src_planes;
    t = dst_planes;
  } else {
    const int pixel = PixelChannels(type) * element;
    s = RowAt(src, row, src_step) + col * pixel;
    t = RowAt(dst, yb, dst_step) + xb * pixel;
  }
  const int rows = static_cast<int>(ye - yb + 1), columns = static_cast<int>(xe - xb + 1);
  if (q == 180) {
    table[PixelTypeIndex(type)](s, t, rows, columns, src_step, dst_step, 0);
  } else {
    table[18 + PixelTypeIndex(type)](s, t, rows, columns, q == 270 ? -src_step : src_step, dst_step, q == 90 ? -1 : 1);
  }
  return kTransformDone;
}

inline TransformStatus RotateByAngleWith(AffineTransformFn affine, const RightAngleTable& table, const void* src,
                                         TransformSize size, int src_step, TransformRect src_roi, void* dst,
                                         int dst_step, TransformRect dst_roi, PixelTypeCode type, double angle,
                                         double x_shift, double y_shift, WarpInterpolation interpolation) {
  const double d = NormaliseAngle(angle);
  const bool right_angle = d == 90 || d == 180 || d == 270;
  auto whole = [](double v) { return v == std::floor(v) && std::fabs(v) <= kMaxWholeShift; };
  if (right_angle && whole(x_shift) && whole(y_shift))
    return CopyRightAngle(table, src, size, src_step, src_roi, dst, dst_step, dst_roi, type, d, x_shift, y_shift);
  double c[6];
  if (d == 90) {
    c[0] = 0, c[1] = 1, c[3] = -1, c[4] = 0;
  } else if (d == 180) {
    c[0] = -1, c[1] = 0, c[3] = 0, c[4] = -1;
  } else if (d == 270) {
    c[0] = 0, c[1] = -1, c[3] = 1, c[4] = 0;
  } else {
    const double a = d / 180 * kPi;
    c[0] = std::cos(a), c[1] = std::sin(a), c[3] = -std::sin(a), c[4] = std::cos(a);
  }
  c[2] = x_shift, c[5] = y_shift;
  return affine(src, size, src_step, src_roi, dst, dst_step, dst_roi, type, c, interpolation);
}

// The rotation wrapper of a variant for pixel type kType: the shift that keeps
// the centre in place, then that variant's RotateByAngle.
template <PixelTypeCode kType, TransformStatus (*kRotateByAngle)(const void*, TransformSize, int, TransformRect, void*,
                                                                 int, TransformRect, PixelTypeCode, double, double,
                                                                 double, WarpInterpolation)>
TransformStatus RotateAboutCentreWith(const void* src, TransformSize size, int src_step, TransformRect src_roi,
                                      void* dst, int dst_step, TransformRect dst_roi, double angle, double xc,
                                      double yc, WarpInterpolation interpolation) {
  double xs, ys;
  ComputeRotationShift(xc, yc, angle, &xs, &ys);
  return kRotateByAngle(src, size, src_step, src_roi, dst, dst_step, dst_roi, kType, angle, xs, ys, interpolation);
}

}  // namespace
}  // namespace imagekernels
