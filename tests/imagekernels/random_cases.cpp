#include "random_cases.h"

#include <cmath>
#include <limits>

namespace kerneltest {
namespace ik = imagekernels;

WarpCase RandomWarpCase(const std::function<uint32_t(uint32_t)>& next) {
  static constexpr int kTypes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
  auto real = [&](double lo, double hi) { return lo + (hi - lo) * (next(1u << 20) / double(1u << 20)); };
  WarpCase c;
  c.type = next(40) == 0 ? static_cast<int>(next(64)) - 8 : kTypes[next(18)];
  // Mostly valid regions; now and then one that starts outside or is empty.
  auto region = [&](ik::TransformSize size) {
    auto origin = [&](int extent) { return next(40) == 0 ? -1 : static_cast<int>(next(extent + 1) * next(2)); };
    auto length = [&](int extent) { return next(40) == 0 ? 0 : static_cast<int>(next(extent + 4)) + 1; };
    return ik::TransformRect{origin(size.width), origin(size.height), length(size.width), length(size.height)};
  };
  c.src_size = {static_cast<int>(next(24)) + 1, static_cast<int>(next(24)) + 1};
  c.src_pad = static_cast<int>(next(12));
  c.src_roi = region(c.src_size);
  c.dst_size = {static_cast<int>(next(24)) + 1, static_cast<int>(next(24)) + 1};
  c.dst_pad = static_cast<int>(next(12));
  c.dst_roi = region(c.dst_size);
  static constexpr int kMethods[] = {1, 2, 4};
  static constexpr int kOdd[] = {3, 0, 5, 3 | ik::kWarpSmoothEdges};
  c.interpolation = next(10) ? kMethods[next(3)] | (next(4) ? 0 : ik::kWarpSmoothEdges) : kOdd[next(4)];
  c.variant = static_cast<int>(next(6));
  c.seed = next(1u << 30);
  const double huge = std::pow(10.0, real(3, 300));
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), huge, -huge, 1e-300, 0.0};
  if (next(3) == 0) {
    c.rotate = true;
    const int quarter = static_cast<int>(next(9)) - 4;
    c.angle = next(3) == 0 ? real(-720, 720) : quarter * 90.0;
    c.x_shift = next(2) ? static_cast<int>(next(40)) - 10 : real(-10, 30);
    c.y_shift = next(2) ? static_cast<int>(next(40)) - 10 : real(-10, 30);
    if (next(15) == 0) c.x_shift = specials[next(7)];
    if (next(15) == 0) c.angle = specials[next(7)];
    return c;
  }
  // Rotation, scale and shear about a random point, sometimes near-singular.
  const double a = real(0, 6.283185307179586), s = std::pow(2.0, real(-2, 2)), k = real(-2, 2);
  c.coeffs[0] = s * std::cos(a), c.coeffs[1] = s * std::sin(a) + k;
  c.coeffs[3] = -s * std::sin(a), c.coeffs[4] = s * std::cos(a);
  // Mostly the source region's centre near the destination region's centre.
  const double sx = c.src_roi.x + c.src_roi.width / 2.0, sy = c.src_roi.y + c.src_roi.height / 2.0;
  const double dx = c.dst_roi.x + c.dst_roi.width / 2.0, dy = c.dst_roi.y + c.dst_roi.height / 2.0;
  c.coeffs[2] = dx - (c.coeffs[0] * sx + c.coeffs[1] * sy) + real(-8, 8);
  c.coeffs[5] = dy - (c.coeffs[3] * sx + c.coeffs[4] * sy) + real(-8, 8);
  if (next(10) == 0) {
    c.coeffs[3] = c.coeffs[0] * (1 + real(-1e-9, 1e-9)), c.coeffs[4] = c.coeffs[1];
  }
  for (int i = 0; i < 6; ++i)
    if (next(40) == 0) c.coeffs[i] = specials[next(7)];
  return c;
}

}  // namespace kerneltest
