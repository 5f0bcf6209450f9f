// The entry points of the processor variants, defined one translation unit per
// instruction-set choice and collected in KernelVariants.
#pragma once

#include <array>

#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"

namespace imagekernels {
namespace variants {

#define IMAGEKERNELS_VARIANT_ENTRIES(name)                                                                            \
  TransformStatus Affine##name(const void*, TransformSize, int, TransformRect, void*, int, TransformRect,            \
                               PixelTypeCode, const double*, WarpInterpolation);                                     \
  TransformStatus RotateByAngle##name(const void*, TransformSize, int, TransformRect, void*, int, TransformRect,     \
                                      PixelTypeCode, double, double, double, WarpInterpolation);                     \
  TransformStatus Rotate24##name(const void*, TransformSize, int, TransformRect, void*, int, TransformRect, double,  \
                                 double, double, WarpInterpolation);                                                 \
  TransformStatus Rotate32##name(const void*, TransformSize, int, TransformRect, void*, int, TransformRect, double,  \
                                 double, double, WarpInterpolation);

IMAGEKERNELS_VARIANT_ENTRIES(Mmx)       // variant 1 (variant_mmx.cpp)
IMAGEKERNELS_VARIANT_ENTRIES(Sse2)      // variants 2-4 (variant_sse2.cpp)
IMAGEKERNELS_VARIANT_ENTRIES(Sse41)     // variant 5 (variant_sse41.cpp)
#undef IMAGEKERNELS_VARIANT_ENTRIES

// Variant 0's rotation wrappers (rotate.cpp); its core and RotateByAngle are
// the public AffineTransformImage and RotateByAngle.
TransformStatus Rotate24Portable(const void*, TransformSize, int, TransformRect, void*, int, TransformRect, double,
                                 double, double, WarpInterpolation);
TransformStatus Rotate32Portable(const void*, TransformSize, int, TransformRect, void*, int, TransformRect, double,
                                 double, double, WarpInterpolation);

extern const std::array<WarpRowKernel, 54> RowsMmx;   // variant 1
extern const std::array<WarpRowKernel, 54> RowsSse2;  // variants 2-5

}  // namespace variants
}  // namespace imagekernels
