// Variants 2 to 4: SSE2. Positions step in double precision; floors and
// ceilings of the geometry by adding and subtracting 2^52. The row kernels
// defined here serve variant 5 too.
#include <cmath>

#include "variant_common.h"
#include "variant_rows.h"

namespace imagekernels {
namespace variants {
namespace {

// x rounded to a whole number by adding and subtracting 2^52 with x's sign,
// then moved by one toward the wanted direction; magnitudes of 2^52 or more
// are whole already.
struct Magic52Rounding {
  static double Nearest(double v) {
    constexpr double k = 4503599627370496.0;
    if (!(std::fabs(v) < k)) return v;
    const double m = std::copysign(k, v);
    return (v + m) - m;
  }
  static double Floor(double v) {
    const double r = Nearest(v);
    return r > v ? r - 1 : r;
  }
  static double Ceil(double v) {
    const double r = Nearest(v);
    return r < v ? r + 1 : r;
  }
};

struct Sse2Variant {
  using Rounding = Magic52Rounding;
  static const std::array<WarpRowKernel, 54>& Rows() { return RowsSse2; }
  static constexpr bool kCubicScratch = true;
};

}  // namespace

const std::array<WarpRowKernel, 54> RowsSse2 = MakeVariantRows<false, double>(std::make_index_sequence<54>());

IMAGEKERNELS_DEFINE_VARIANT(Sse2, Sse2Variant)

}  // namespace variants
}  // namespace imagekernels
