// The affine transform core, over a variant policy P:
//   P::Rounding        exact Floor and Ceil of doubles for spans and smoothing;
//   P::Rows()          the variant's WarpRowTable;
//   P::kCubicScratch   whether cubic rows take a scratch of (dstRoi width) x 8
//                      bytes for their single-precision source positions.
// Every variant's AffineTransformImage is one instance. Internal linkage: each
// variant's translation unit keeps its own copy.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "geometry_internal.h"
#include "geometry_spans.h"
#include "imagekernels/transform.h"
#include "pixel_traits.h"

namespace imagekernels {
namespace {

inline bool CoefficientsRejected(const double* c) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(c[i])) return true;
  const double p = c[0] * c[4];
  const double q = c[1] * c[3];
  if (std::fabs(p) > 1e-200) return std::fabs((p - q) / p) <= 1e-10;
  return std::fabs(q) <= 1e-10;
}

template <class P>
TransformStatus AffineCore(const void* src, TransformSize src_size, int src_step, TransformRect src_roi, void* dst,
                           int dst_step, TransformRect dst_roi, PixelTypeCode type, const double* coeffs,
                           WarpInterpolation interpolation) {
  using R = typename P::Rounding;
  if (!src || !dst || !coeffs) return kTransformNullPointer;
  if (src_size.width <= 0 || src_size.height <= 0 || RegionOutOfRange(src_roi) || RegionOutOfRange(dst_roi))
    return kTransformBadSize;
  if (src_step < 1 || dst_step < 1) return kTransformBadStep;
  int method = interpolation & 0x7fffffff;
  const bool smooth = (interpolation & kWarpSmoothEdges) != 0;
  if (method != kWarpNearest && method != kWarpLinear && method != kWarpCubic) return kTransformBadInterpolation;
  if (!IsValidPixelType(type)) return kTransformBadPixelType;
  if (IsPlanar(type) && (PlanesMissing(src, type) || PlanesMissing(dst, type))) return kTransformNullPointer;
  if (CoefficientsRejected(coeffs)) return kTransformSingular;
  if (method == kWarpCubic && (src_size.width < 4 || src_size.height < 4)) method = kWarpLinear;
  if (src_roi.x >= src_size.width || src_roi.y >= src_size.height) return kTransformSourceOutside;

  const int x0 = src_roi.x, y0 = src_roi.y;
  const int cw = std::min(src_size.width - x0, src_roi.width);
  const int ch = std::min(src_size.height - y0, src_roi.height);
  if (cw < 2 || ch < 2) return kTransformRegionTooSmall;

  Quad quad;
  if (TransformedSourceQuad(x0, y0, cw, ch, quad, coeffs) != kTransformDone) return kTransformSingular;

  // Inverse mapping from the first three corners.
  const double a = quad[1].x - quad[0].x, b = quad[2].x - quad[1].x;
  const double c = quad[1].y - quad[0].y, d = quad[2].y - quad[1].y;
  const double m = 1 / (a * d - b * c);
  const double n = (cw - 1) * m;
  const double o = (ch - 1) * m;
  double inv[6];
  inv[0] = d * n;
  inv[1] = -b * n;
  inv[2] = x0 - inv[0] * quad[0].x - inv[1] * quad[0].y;
  inv[3] = -c * o;
  inv[4] = a * o;
  inv[5] = y0 - inv[3] * quad[0].x - inv[4] * quad[0].y;
  const int clockwise = m > 0 ? 1 : 0;

  const int left = dst_roi.x, top = dst_roi.y;
  const int right = dst_roi.x + dst_roi.width - 1, bottom = dst_roi.y + dst_roi.height - 1;
  int* spans = nullptr;
  int first = 0, last = -1;
  if (!BuildRowSpansWith<R>(quad, left, top, right, bottom, clockwise, &spans, &first, &last))
    return kTransformNothingMapped;

  // The cubic rows of the processor variants need their scratch; without it
  // nothing is written.
  void* scratch = nullptr;
  if (P::kCubicScratch && method == kWarpCubic) {
    const int64_t bytes = static_cast<int64_t>(dst_roi.width) * 8;
    if (bytes <= INT_MAX) scratch = AlignedAlloc8u(static_cast<int>(bytes));
    if (!scratch) {
      AlignedFree(spans);
      return kTransformNothingMapped;
    }
  }

  // Planar destinations: a moved copy of the caller's plane pointers.
  void* moved_planes[4];
  void* moved;
  if (IsPlanar(type)) {
    for (int p = 0; p < PlaneCount(type); ++p)
      moved_planes[p] = RowAt(static_cast<void* const*>(dst)[p], first, dst_step);
    moved = moved_planes;
  } else {
    moved = RowAt(dst, first, dst_step);
  }
  P::Rows()[PixelTypeIndex(type) * 3 + method / 2](src, moved, src_step, dst_step, first, last, spans, inv,
                                                   src_size.width - 1, src_size.height - 1, scratch);
  AlignedFree(scratch);
  AlignedFree(spans);
  if (smooth) SmoothEdgesWith<R>(dst, dst_step, type, quad, left, top, right, bottom, clockwise);
  return kTransformDone;
}

}  // namespace
}  // namespace imagekernels
