// Helpers shared by the kernel library's sources.
#pragma once

#include <climits>

#include "imagekernels/transform.h"

namespace imagekernels {

// v truncated toward zero, saturated to +-2^30 (NaN gives 0): for whole
// values from floor and ceil that lie far outside any picture.
int SaturatingInt(double v);

// A region with a negative origin, no extent, or an end beyond the int range.
inline bool RegionOutOfRange(TransformRect r) {
  return r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.width > INT_MAX - r.x ||
         r.height > INT_MAX - r.y;
}

// A null pointer among the plane pointers of a planar picture of type t.
inline bool PlanesMissing(const void* planes, PixelTypeCode t) {
  const void* const* p = static_cast<const void* const*>(planes);
  for (int c = 0; c < PlaneCount(t); ++c)
    if (!p[c]) return true;
  return false;
}

}  // namespace imagekernels
