// Variant 1: MMX and SSE. Nearest and bilinear positions step in single
// precision; 8-bit mixes on MMX multiply-adds, the MMX state cleared after
// each kernel; std::floor and std::ceil for the geometry.
#include "variant_common.h"
#include "variant_rows.h"

namespace imagekernels {
namespace variants {
namespace {

struct MmxVariant {
  using Rounding = StdRounding;
  static const std::array<WarpRowKernel, 54>& Rows() { return RowsMmx; }
  static constexpr bool kCubicScratch = true;
};

}  // namespace

const std::array<WarpRowKernel, 54> RowsMmx = MakeVariantRows<true, float>(std::make_index_sequence<54>());

IMAGEKERNELS_DEFINE_VARIANT(Mmx, MmxVariant)

}  // namespace variants
}  // namespace imagekernels
