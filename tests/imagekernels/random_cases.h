// Random transformation cases for the guard-bordered runs, from a byte source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "guarded_warp.h"

namespace kerneltest {

// next(n) yields a value in 0..n-1. The cases cover all 18 pixel types (and a
// few unknown codes), regions partly or wholly outside the pictures, ordinary,
// extreme, near-singular and non-finite coefficients, every interpolation code
// with and without edge smoothing, the rotation's right angles with whole and
// fractional shifts, and any of the six variants.
WarpCase RandomWarpCase(const std::function<uint32_t(uint32_t)>& next);

}  // namespace kerneltest
