#include "remap_rows.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlark::imagecorrection {
namespace {

// Weights of the two columns of a block for a case and fraction, in
// 1 / kFractionSteps.
void PairWeights(int edge_case, int f, int* first, int* second) {
  switch (edge_case) {
    case kBothInside: *first = kFractionSteps - f, *second = f; break;
    case kFirstOutside: *first = f, *second = 0; break;
    case kSecondOutside: *first = 0, *second = kFractionSteps - f; break;
    default: *first = 0, *second = 0; break;
  }
}

std::vector<std::int16_t> BuildWeights() {
  std::vector<std::int16_t> table(static_cast<std::size_t>(kWeightEntries) * 4);
  constexpr int kOne = 1 << kWeightBits;
  for (int yc = 0; yc < 4; ++yc)
    for (int fy = 0; fy < kFractionSteps; ++fy)
      for (int xc = 0; xc < 4; ++xc)
        for (int fx = 0; fx < kFractionSteps; ++fx) {
          int x0, x1, y0, y1;
          PairWeights(xc, fx, &x0, &x1);
          PairWeights(yc, fy, &y0, &y1);
          constexpr double kScale = static_cast<double>(kOne) / (kFractionSteps * kFractionSteps);
          int w[4] = {static_cast<int>(std::lround(x0 * y0 * kScale)), static_cast<int>(std::lround(x0 * y1 * kScale)),
                      static_cast<int>(std::lround(x1 * y0 * kScale)), static_cast<int>(std::lround(x1 * y1 * kScale))};
          // A full block sums to exactly one, so flat areas stay flat.
          if (xc == kBothInside && yc == kBothInside) {
            const int sum = w[0] + w[1] + w[2] + w[3];
            int* largest = w;
            for (int& v : w)
              if (v > *largest) largest = &v;
            *largest += kOne - sum;
          }
          std::int16_t* e = &table[4 * WeightIndex(xc, fx, yc, fy)];
          for (int i = 0; i < 4; ++i) e[i] = static_cast<std::int16_t>(w[i]);
        }
  return table;
}

}  // namespace

const std::int16_t* WeightTable() {
  static const std::vector<std::int16_t> table = BuildWeights();
  return table.data();
}

void RemapRowsPortable(const std::uint8_t* src, std::ptrdiff_t src_stride_bytes, const std::int32_t* offsets,
                       const std::uint16_t* weights, std::size_t count, std::uint8_t* out) {
  const std::int16_t* table = WeightTable();
  for (std::size_t k = 0; k < count; ++k, out += 4) {
    const std::uint8_t* a = src + static_cast<std::ptrdiff_t>(offsets[k]) * 4;
    const std::uint8_t* b = a + src_stride_bytes;
    const std::int16_t* w = table + 4 * weights[k];
    for (int c = 0; c < 4; ++c) {
      const int v = a[c] * w[0] + b[c] * w[1] + a[4 + c] * w[2] + b[4 + c] * w[3];
      out[c] = static_cast<std::uint8_t>((v + (1 << (kWeightBits - 1))) >> kWeightBits);
    }
  }
}

void RemapRowsSse2(const std::uint8_t* src, std::ptrdiff_t src_stride_bytes, const std::int32_t* offsets,
                   const std::uint16_t* weights, std::size_t count, std::uint8_t* out) {
#if defined(__SSE2__)
  const std::int16_t* table = WeightTable();
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (kWeightBits - 1));
  auto one = [&](std::size_t k) {
    const std::uint8_t* a = src + static_cast<std::ptrdiff_t>(offsets[k]) * 4;
    const __m128i pa = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero);
    const __m128i pb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + src_stride_bytes)), zero);
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 4 * weights[k]));
    const __m128i left = _mm_madd_epi16(_mm_unpacklo_epi16(pa, pb), _mm_shuffle_epi32(w, 0x00));
    const __m128i right = _mm_madd_epi16(_mm_unpackhi_epi16(pa, pb), _mm_shuffle_epi32(w, 0x55));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(left, right), round), kWeightBits);
  };
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2, out += 8) {
    const __m128i p = _mm_packs_epi32(one(k), one(k + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(p, p));
  }
  if (k < count) {
    const __m128i p = _mm_packs_epi32(one(k), one(k));
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(p, p));
    std::memcpy(out, &v, 4);
  }
#else
  RemapRowsPortable(src, src_stride_bytes, offsets, weights, count, out);
#endif
}

void RemapRows(const std::uint8_t* src, std::ptrdiff_t src_stride_bytes, const std::int32_t* offsets,
               const std::uint16_t* weights, std::size_t count, std::uint8_t* out) {
#if defined(__SSE2__)
  RemapRowsSse2(src, src_stride_bytes, offsets, weights, count, out);
#else
  RemapRowsPortable(src, src_stride_bytes, offsets, weights, count, out);
#endif
}

}  // namespace quenlark::imagecorrection
