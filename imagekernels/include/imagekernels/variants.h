// The six variants of the kernel library, for tests, tools and benchmarks that
// drive a chosen variant directly. Variant 0 is the portable code; 1 uses MMX
// and SSE and steps nearest and bilinear positions in single precision; 2 to 4
// use SSE2 (one shared set of routines); 5 is variant 4 with SSE4.1 rounding
// for the floors and ceilings of its geometry. Variants 2 to 5 share their row
// kernels, variants 1 to 5 variant 0's right-angle kernels. Only a processor
// with a variant's extensions may run it (ProcessorHasVariant, processor.h).
//
// Each variant differs from variant 0 only in pixel values: the same statuses,
// the same rows and spans, the same pixels written. Variants 1 to 5 mix 8-bit
// samples in Q14 fixed point and the others in single precision, and their cubic
// rows take single-precision positions and tabled (8-bit) or single-precision
// polynomial weights; a cubic call allocates (dstRoi width) x 8 bytes of scratch
// and answers 30, writing nothing, without it.
#pragma once

#include <array>

#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"

namespace imagekernels {

using AffineTransformFn = TransformStatus (*)(const void*, TransformSize, int, TransformRect, void*, int,
                                              TransformRect, PixelTypeCode, const double*, WarpInterpolation);
using RotateByAngleFn = TransformStatus (*)(const void*, TransformSize, int, TransformRect, void*, int,
                                            TransformRect, PixelTypeCode, double, double, double, WarpInterpolation);

struct KernelVariant {
  int index;
  const char* extensions;  // the instruction-set extensions its code uses
  AffineTransformFn affine_transform;
  RotateByAngleFn rotate_by_angle;
  RotationEntry rotate_about_centre24;
  RotationEntry rotate_about_centre32;
  const std::array<WarpRowKernel, 54>* warp_rows;
  const std::array<RightAngleKernel, 36>* right_angle_rows;
};

extern const std::array<KernelVariant, 6> KernelVariants;

}  // namespace imagekernels
