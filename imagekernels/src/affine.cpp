// The affine transform core of the portable variant: argument checks, the
// mapped source quadrilateral, its inverse, the row spans and one row kernel.
#include <algorithm>
#include <climits>
#include <cmath>

#include "geometry_internal.h"
#include "imagekernels/transform.h"
#include "pixel_traits.h"

namespace imagekernels {
namespace {

bool CoefficientsRejected(const double* c) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(c[i])) return true;
  const double p = c[0] * c[4];
  const double q = c[1] * c[3];
  if (std::fabs(p) > 1e-200) return std::fabs((p - q) / p) <= 1e-10;
  return std::fabs(q) <= 1e-10;
}

}  // namespace

TransformStatus AffineTransformImage(const void* src, TransformSize src_size, int src_step, TransformRect src_roi,
                                     void* dst, int dst_step, TransformRect dst_roi, PixelTypeCode type,
                                     const double* coeffs, WarpInterpolation interpolation) {
  if (!src || !dst || !coeffs) return kTransformNullPointer;
  if (src_size.width <= 0 || src_size.height <= 0 || RegionOutOfRange(src_roi) || RegionOutOfRange(dst_roi))
    return kTransformBadSize;
  if (src_step < 1 || dst_step < 1) return kTransformBadStep;
  int method = interpolation & 0x7fffffff;
  const bool smooth = (interpolation & kWarpSmoothEdges) != 0;
  if (method != kWarpNearest && method != kWarpLinear && method != kWarpCubic) return kTransformBadInterpolation;
  if (smooth) return kTransformBadInterpolation;  // edge smoothing: not built yet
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

  int* spans = nullptr;
  int first = 0, last = -1;
  if (!BuildRowSpans(quad, dst_roi.x, dst_roi.y, dst_roi.x + dst_roi.width - 1, dst_roi.y + dst_roi.height - 1,
                     clockwise, &spans, &first, &last))
    return kTransformNothingMapped;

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
  WarpRowTable[PixelTypeIndex(type) * 3 + method / 2](src, moved, src_step, dst_step, first, last, spans, inv,
                                                      src_size.width - 1, src_size.height - 1, nullptr);
  AlignedFree(spans);
  return kTransformDone;
}

}  // namespace imagekernels
