// A guard-bordered run of the transformation kernels: pictures in exact-size
// allocations whose row padding is poisoned for AddressSanitizer, a destination
// filled with a pattern that must survive outside the destination region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagekernels/transform.h"

namespace kerneltest {

struct WarpCase {
  imagekernels::PixelTypeCode type = 0;
  imagekernels::TransformSize src_size{8, 8};
  int src_pad = 0;  // extra bytes per source row before rounding the step up to 8
  imagekernels::TransformRect src_roi{0, 0, 8, 8};
  imagekernels::TransformSize dst_size{8, 8};
  int dst_pad = 0;
  imagekernels::TransformRect dst_roi{0, 0, 8, 8};
  // Affine mode: coeffs and interpolation. Rotation mode: RotateByAngle with
  // angle and the shifts.
  bool rotate = false;
  double coeffs[6] = {1, 0, 0, 0, 1, 0};
  double angle = 0, x_shift = 0, y_shift = 0;
  int interpolation = imagekernels::kWarpLinear;
  uint32_t seed = 1;  // source contents
  int variant = 0;        // which of KernelVariants runs it
  bool odd_rows = false;  // rows start at odd addresses
};

struct WarpOutcome {
  imagekernels::TransformStatus status = 0;
  bool guards_intact = true;  // nothing written outside the region (or at all on a failure)
  std::string fault;          // what was found otherwise
  // The run's pictures, one buffer per plane: rows of step bytes from offset
  // (1 for odd rows). The destination starts filled with kGuardByte.
  WarpCase used;  // the case as run, its destination region clipped
  std::vector<std::vector<uint8_t>> src, dst;
  int src_step = 0, dst_step = 0, offset = 0;
};

constexpr uint8_t kGuardByte = 0xA5;

// Runs the case. The destination region must lie inside the destination
// picture (the kernels' caller's duty); RunGuardedWarp clips it to make sure.
WarpOutcome RunGuardedWarp(WarpCase c);

}  // namespace kerneltest
