// The affine transform core of the portable variant: rows from WarpRowTable,
// std::floor and std::ceil, no cubic scratch.
#include "affine_core.h"

namespace imagekernels {
namespace {

struct PortableVariant {
  using Rounding = StdRounding;
  static const std::array<WarpRowKernel, 54>& Rows() { return WarpRowTable; }
  static constexpr bool kCubicScratch = false;
};

}  // namespace

TransformStatus AffineTransformImage(const void* src, TransformSize src_size, int src_step, TransformRect src_roi,
                                     void* dst, int dst_step, TransformRect dst_roi, PixelTypeCode type,
                                     const double* coeffs, WarpInterpolation interpolation) {
  return AffineCore<PortableVariant>(src, src_size, src_step, src_roi, dst, dst_step, dst_roi, type, coeffs,
                                     interpolation);
}

}  // namespace imagekernels
