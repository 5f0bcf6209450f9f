/*
 * Rotates a picture about its centre into a destination of the same size and row step, asking for
 * linear interpolation; an angle of zero succeeds without writing dst.
 */
#include "imagekernels/rotate_image.h"

#include <climits>
#include <cstdint>

#include "imagekernels/rotate.h"

namespace imagekernels {

bool RotateImage(const void* src, int width, int height, void* dst, double angle, int kind) {
  if (!src || !dst) return false;
  if (angle == 0.0) return true;
  if (kind != kRotateImage24 && kind != kRotateImage32) return false;
  // Rounds rows of 3-byte pixels up to a multiple of 4: width 5 gives 18 & ~3 = 16.
  const int64_t step = kind == kRotateImage24 ? ((static_cast<int64_t>(width) + 1) * 3) & ~int64_t{3}
                                              : static_cast<int64_t>(width) * 4;
  if (step > INT_MAX) return false;
  const TransformSize size{width, height};
  const TransformRect roi{0, 0, width, height};
  const auto entry = kind == kRotateImage24 ? RotateAboutCentre24 : RotateAboutCentre32;
  return entry(src, size, static_cast<int>(step), roi, dst, static_cast<int>(step), roi, angle, width * 0.5,
               height * 0.5, kWarpLinear) == kTransformDone;
}

}  // namespace imagekernels
