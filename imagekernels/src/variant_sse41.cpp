// Variant 5: variant 4 with the SSE4.1 rounding instruction for the floors and
// ceilings of its spans and smoothing. Only these two routines use SSE4.1, by
// their target attribute; everything else is baseline code.
#include <smmintrin.h>

#include "variant_common.h"

namespace imagekernels {
namespace variants {
namespace {

__attribute__((target("sse4.1"))) double RoundDown(double v) {
  const __m128d x = _mm_set_sd(v);
  return _mm_cvtsd_f64(_mm_round_sd(x, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

__attribute__((target("sse4.1"))) double RoundUp(double v) {
  const __m128d x = _mm_set_sd(v);
  return _mm_cvtsd_f64(_mm_round_sd(x, x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
}

struct Sse41Rounding {
  static double Floor(double v) { return RoundDown(v); }
  static double Ceil(double v) { return RoundUp(v); }
};

struct Sse41Variant {
  using Rounding = Sse41Rounding;
  static const std::array<WarpRowKernel, 54>& Rows() { return RowsSse2; }
  static constexpr bool kCubicScratch = true;
};

}  // namespace

IMAGEKERNELS_DEFINE_VARIANT(Sse41, Sse41Variant)

}  // namespace variants
}  // namespace imagekernels
