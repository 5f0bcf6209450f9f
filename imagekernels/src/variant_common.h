// Defines the entry points of one processor variant from its policy P (see
// affine_core.h): its AffineTransformImage, RotateByAngle (with variant 0's
// right-angle kernels) and rotation wrappers.
#pragma once

#include "affine_core.h"
#include "rotate_core.h"
#include "variant_entries.h"

#define IMAGEKERNELS_DEFINE_VARIANT(name, P)                                                                          \
  TransformStatus Affine##name(const void* src, TransformSize size, int src_step, TransformRect src_roi, void* dst,  \
                               int dst_step, TransformRect dst_roi, PixelTypeCode type, const double* coeffs,        \
                               WarpInterpolation interpolation) {                                                    \
    return AffineCore<P>(src, size, src_step, src_roi, dst, dst_step, dst_roi, type, coeffs, interpolation);         \
  }                                                                                                                  \
  TransformStatus RotateByAngle##name(const void* src, TransformSize size, int src_step, TransformRect src_roi,      \
                                      void* dst, int dst_step, TransformRect dst_roi, PixelTypeCode type,            \
                                      double angle, double x_shift, double y_shift,                                  \
                                      WarpInterpolation interpolation) {                                             \
    return RotateByAngleWith(Affine##name, RightAngleRowTable, src, size, src_step, src_roi, dst, dst_step, dst_roi, \
                             type, angle, x_shift, y_shift, interpolation);                                          \
  }                                                                                                                  \
  TransformStatus Rotate24##name(const void* src, TransformSize size, int src_step, TransformRect src_roi, void* dst, \
                                 int dst_step, TransformRect dst_roi, double angle, double xc, double yc,            \
                                 WarpInterpolation interpolation) {                                                  \
    return RotateAboutCentreWith<1, RotateByAngle##name>(src, size, src_step, src_roi, dst, dst_step, dst_roi,       \
                                                         angle, xc, yc, interpolation);                              \
  }                                                                                                                  \
  TransformStatus Rotate32##name(const void* src, TransformSize size, int src_step, TransformRect src_roi, void* dst, \
                                 int dst_step, TransformRect dst_roi, double angle, double xc, double yc,            \
                                 WarpInterpolation interpolation) {                                                  \
    return RotateAboutCentreWith<4, RotateByAngle##name>(src, size, src_step, src_roi, dst, dst_step, dst_roi,       \
                                                         angle, xc, yc, interpolation);                              \
  }
