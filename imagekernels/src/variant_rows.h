// Row kernels of the processor variants, over two choices:
//   Pos    the type that source positions are stepped in for the nearest and
//          linear rows: double (variants 2-5) or float (variant 1);
//   kMmx   whether the 8-bit mixes use MMX (variant 1) or SSE2 (variants 2-5).
// 8-bit linear mixes are Q14 fixed point on 16-bit multiply-adds, 16-bit and
// float ones single precision; cubic rows gather single-precision positions of
// a whole span into the scratch and hand the span to an inner kernel that takes
// 8-bit weights from CubicWeightTable and the others from its polynomial.
// Rounding to nearest relies on the default MXCSR (ties to even).
// Everything has internal linkage: each variant's translation unit keeps its
// own copy, compiled for its own extensions.
#pragma once

#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "imagekernels/cubic.h"
#include "imagekernels/transform.h"
#include "pixel_traits.h"

namespace imagekernels {
namespace {

// ---- Positions ----

// Walks rows first..last of the spans stepping positions in Pos, calling
// pixel(x, i, sx, sy). Row bases start at first * (i01, i11) + (i02, i12) in
// double; float stepping rounds them and the four steps once.
template <typename Pos, typename PixelFn>
inline void WalkSpansIn(int first, int last, const int* spans, const double* inv, PixelFn pixel) {
  const Pos i00 = static_cast<Pos>(inv[0]), i01 = static_cast<Pos>(inv[1]);
  const Pos i10 = static_cast<Pos>(inv[3]), i11 = static_cast<Pos>(inv[4]);
  Pos bx = static_cast<Pos>(first * inv[1] + inv[2]);
  Pos by = static_cast<Pos>(first * inv[4] + inv[5]);
  for (int i = 0; i <= last - first; ++i, bx += i01, by += i11) {
    const int b = spans[2 * i], e = spans[2 * i + 1];
    if (e < b) continue;
    Pos sx = static_cast<Pos>(b) * i00 + bx;
    Pos sy = static_cast<Pos>(b) * i10 + by;
    for (int x = b; x <= e; ++x, sx += i00, sy += i10) pixel(x, i, sx, sy);
  }
}

// s held inside 0..max (NaN: 0): positions that rounding carries past the picture.
template <typename Pos>
inline Pos ClampPosition(Pos s, int max) {
  if (!(s >= 0)) return 0;
  return s <= static_cast<Pos>(max) ? s : static_cast<Pos>(max);
}

// trunc(s + 0.5), in Pos arithmetic, inside 0..max.
template <typename Pos>
inline int NearestColumn(Pos s, int max) {
  const Pos t = s + static_cast<Pos>(0.5);
  if (!(t >= 0)) return 0;
  if (!(t < static_cast<Pos>(max) + 1)) return max;
  return static_cast<int>(t);
}

// Left index of a bilinear pair and the weight of its right neighbour: trunc(s),
// moved to max - 1 at the last column (where the weight becomes 1).
template <typename Pos>
inline int LinearPair(Pos s, int max, Pos* f) {
  s = ClampPosition(s, max);
  int i = static_cast<int>(s);
  if (i >= max) i = max - 1;
  *f = s - static_cast<Pos>(i);
  return i;
}

// round(f * 16384) to nearest, ties to even, inside 0..16384 (the paired SSE2
// rows round both axes at once).
inline int Q14Weight(float f) {
  const int w = _mm_cvtss_si32(_mm_set_ss(f * 16384.0f));
  return w < 0 ? 0 : w > 16384 ? 16384 : w;
}

// ---- Element access ----

template <typename T>
inline T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// The source element of channel c at (x, y): interleaved pixels of kStride
// elements, or plane c of a plane-pointer array.
template <typename T, int kLayout>
struct Source {
  using L = LayoutTraits<kLayout>;
  const void* src;
  int step;
  const char* At(int c, int x, int y) const {
    if constexpr (L::kPlanar) {
      return RowAt(static_cast<const void* const*>(src)[c], y, step) + static_cast<ptrdiff_t>(x) * sizeof(T);
    } else {
      return RowAt(src, y, step) + (static_cast<ptrdiff_t>(x) * L::kStride + c) * sizeof(T);
    }
  }
  T Get(int c, int x, int y) const { return Load<T>(At(c, x, y)); }
};

// The destination element of channel c at column x of span row i.
template <typename T, int kLayout>
inline char* DestinationAt(void* dst, int dst_step, int c, int x, int i) {
  using L = LayoutTraits<kLayout>;
  if constexpr (L::kPlanar) {
    return RowAt(static_cast<void* const*>(dst)[c], i, dst_step) + static_cast<ptrdiff_t>(x) * sizeof(T);
  } else {
    return RowAt(dst, i, dst_step) + (static_cast<ptrdiff_t>(x) * L::kStride + c) * sizeof(T);
  }
}

// ---- Nearest ----

template <typename Pos, int kDepth, int kLayout>
void NearestRows(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                 const double* inv, int max_x, int max_y, void*) {
  using T = typename DepthTraits<kDepth>::Element;
  using L = LayoutTraits<kLayout>;
  const Source<T, kLayout> s{src, src_step};
  WalkSpansIn<Pos>(first, last, spans, inv, [&](int x, int i, Pos sx, Pos sy) {
    const int cx = NearestColumn(sx, max_x), cy = NearestColumn(sy, max_y);
    if constexpr (kLayout == 4) {
      // The whole pixel in one move.
      std::memcpy(DestinationAt<T, kLayout>(dst, dst_step, 0, x, i), s.At(0, cx, cy), 4 * sizeof(T));
    } else {
      for (int c = 0; c < L::kWritten; ++c)
        std::memcpy(DestinationAt<T, kLayout>(dst, dst_step, c, x, i), s.At(c, cx, cy), sizeof(T));
    }
  });
}

// ---- Linear ----

// Q14 pairs (16384 - w, w) of a 16-bit multiply-add, in every 32-bit lane.
inline __m128i PairWeights(int w) { return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(w) << 16) | (16384 - w))); }

// Interleaves the low four 16-bit lanes of v with its high four:
// a0..a3 b0..b3 -> a0 b0 a1 b1 a2 b2 a3 b3.
inline __m128i PairUp(__m128i v) { return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)); }

// The 8-bit bilinear mix of kChannels channels (SSE2): top and bottom are the
// pairs (p(ix), p(ix + 1)) of each channel in rows iy and iy + 1.
template <int kChannels>
inline __m128i MixQ14(__m128i top, __m128i bottom, int wx, int wy) {
  const __m128i wxv = PairWeights(wx);
  const __m128i t = _mm_srai_epi32(_mm_madd_epi16(top, wxv), 8);
  const __m128i b = _mm_srai_epi32(_mm_madd_epi16(bottom, wxv), 8);
  const __m128i tb = PairUp(_mm_packs_epi32(t, b));
  const __m128i v = _mm_add_epi32(_mm_madd_epi16(tb, PairWeights(wy)), _mm_set1_epi32(524288));
  return _mm_srai_epi32(v, 20);
}

// The same for one channel on MMX: p00, p10 in row iy, p01, p11 in row iy + 1.
inline int MixQ14Mmx(int p00, int p10, int p01, int p11, int wx, int wy) {
  const __m64 px = _mm_setr_pi16(static_cast<int16_t>(p00), static_cast<int16_t>(p10), static_cast<int16_t>(p01),
                                 static_cast<int16_t>(p11));
  const __m64 wxv = _mm_setr_pi16(static_cast<int16_t>(16384 - wx), static_cast<int16_t>(wx),
                                  static_cast<int16_t>(16384 - wx), static_cast<int16_t>(wx));
  const __m64 tb = _mm_srai_pi32(_mm_madd_pi16(px, wxv), 8);  // top, bottom
  const __m64 wyv = _mm_setr_pi16(static_cast<int16_t>(16384 - wy), static_cast<int16_t>(wy), 0, 0);
  const __m64 v = _mm_madd_pi16(_mm_packs_pi32(tb, tb), wyv);
  const int r = (_mm_cvtsi64_si32(v) + 524288) >> 20;
  return r < 0 ? 0 : r > 255 ? 255 : r;
}

// The 8-bit bilinear rows of variants 2-5: both axes step, clamp and split
// into index and Q14 weight together as a pair of doubles; the same numbers as
// LinearPair and Q14Weight one axis at a time.
template <int kLayout>
void Linear8uRowsPaired(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                        const double* inv, int max_x, int max_y) {
  using L = LayoutTraits<kLayout>;
  constexpr int kC = L::kWritten;
  const Source<uint8_t, kLayout> s{src, src_step};
  const __m128d step = _mm_setr_pd(inv[0], inv[3]), row_step = _mm_setr_pd(inv[1], inv[4]);
  const __m128d zero = _mm_setzero_pd(), top_left = _mm_setr_pd(max_x, max_y), q14 = _mm_set1_pd(16384.0);
  const __m128i last_index = _mm_setr_epi32(max_x, max_y, 0, 0);
  __m128d base = _mm_setr_pd(first * inv[1] + inv[2], first * inv[4] + inv[5]);
  for (int i = 0; i <= last - first; ++i, base = _mm_add_pd(base, row_step)) {
    const int b = spans[2 * i], e = spans[2 * i + 1];
    if (e < b) continue;
    __m128d pos = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(b), step), base);
    uint8_t* d = reinterpret_cast<uint8_t*>(DestinationAt<uint8_t, kLayout>(dst, dst_step, 0, b, i));
    for (int x = b; x <= e; ++x, pos = _mm_add_pd(pos, step)) {
      const __m128d p = _mm_min_pd(_mm_max_pd(pos, zero), top_left);  // NaN: 0
      __m128i index = _mm_cvttpd_epi32(p);
      index = _mm_add_epi32(index, _mm_cmpeq_epi32(index, last_index));  // the last column pairs with the one before
      const __m128i w = _mm_cvtpd_epi32(_mm_mul_pd(_mm_sub_pd(p, _mm_cvtepi32_pd(index)), q14));
      const int ix = _mm_cvtsi128_si32(index), iy = _mm_cvtsi128_si32(_mm_srli_si128(index, 4));
      const int wx = _mm_cvtsi128_si32(w), wy = _mm_cvtsi128_si32(_mm_srli_si128(w, 4));
      __m128i top, bottom;
      if constexpr (kLayout == 4) {
        const __m128i z = _mm_setzero_si128();
        const char* p0 = s.At(0, ix, iy);
        top = PairUp(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), z));
        bottom = PairUp(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + src_step)), z));
      } else {
        int16_t t[8] = {}, bt[8] = {};
        for (int c = 0; c < kC; ++c) {
          t[2 * c] = s.Get(c, ix, iy), t[2 * c + 1] = s.Get(c, ix + 1, iy);
          bt[2 * c] = s.Get(c, ix, iy + 1), bt[2 * c + 1] = s.Get(c, ix + 1, iy + 1);
        }
        top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bt));
      }
      const __m128i v = MixQ14<kC>(top, bottom, wx, wy);
      const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v)));
      if constexpr (kLayout == 4) {
        Store(d + 4 * (x - b), word);
      } else {
        for (int c = 0; c < kC; ++c)
          *DestinationAt<uint8_t, kLayout>(dst, dst_step, c, x, i) = static_cast<uint8_t>(word >> (8 * c));
      }
    }
  }
}

// 8-bit bilinear rows: variants 2-5 paired on SSE2, variant 1 one channel at a
// time on MMX from its single-precision positions.
template <bool kMmx, typename Pos, int kLayout>
void Linear8uRows(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                  const double* inv, int max_x, int max_y, void*) {
  if constexpr (!kMmx) {
    static_assert(sizeof(Pos) == 8, "the SSE2 rows step in double precision");
    Linear8uRowsPaired<kLayout>(src, dst, src_step, dst_step, first, last, spans, inv, max_x, max_y);
  } else {
    constexpr int kC = LayoutTraits<kLayout>::kWritten;
    const Source<uint8_t, kLayout> s{src, src_step};
    WalkSpansIn<Pos>(first, last, spans, inv, [&](int x, int i, Pos sx, Pos sy) {
      Pos fx, fy;
      const int ix = LinearPair(sx, max_x, &fx), iy = LinearPair(sy, max_y, &fy);
      const int wx = Q14Weight(fx), wy = Q14Weight(fy);
      for (int c = 0; c < kC; ++c)
        *DestinationAt<uint8_t, kLayout>(dst, dst_step, c, x, i) = static_cast<uint8_t>(
            MixQ14Mmx(s.Get(c, ix, iy), s.Get(c, ix + 1, iy), s.Get(c, ix, iy + 1), s.Get(c, ix + 1, iy + 1), wx, wy));
    });
    _mm_empty();
  }
}

// Loads channels 0..kC-1 of pixel (x, y) into the lanes of a vector.
template <typename T, int kLayout, int kC>
inline __m128 LoadLanes(const Source<T, kLayout>& s, int x, int y) {
  if constexpr (kLayout == 4 && sizeof(T) == 4) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(s.At(0, x, y)));
  } else {
    float v[4] = {};
    for (int c = 0; c < kC; ++c) v[c] = static_cast<float>(s.Get(c, x, y));
    return _mm_loadu_ps(v);
  }
}

// Stores the lanes of v as channels 0..kC-1: floats as they are, 16-bit
// samples rounded to nearest (ties to even), their low 16 bits.
template <typename T, int kLayout, int kC>
inline void StoreLanes(void* dst, int dst_step, int x, int i, __m128 v) {
  if constexpr (sizeof(T) == 4 && kLayout == 4) {
    _mm_storeu_ps(reinterpret_cast<float*>(DestinationAt<T, kLayout>(dst, dst_step, 0, x, i)), v);
  } else {
    float f[4];
    _mm_storeu_ps(f, v);
    for (int c = 0; c < kC; ++c) {
      char* d = DestinationAt<T, kLayout>(dst, dst_step, c, x, i);
      if constexpr (sizeof(T) == 4) {
        Store(d, f[c]);
      } else {
        Store(d, static_cast<T>(_mm_cvtss_si32(_mm_set_ss(f[c]))));
      }
    }
  }
}

// 16-bit and float bilinear rows in single precision: horizontal first, each
// pass a + t * (b - a).
template <typename Pos, int kDepth, int kLayout>
void LinearFloatRows(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                     const double* inv, int max_x, int max_y, void*) {
  using T = typename DepthTraits<kDepth>::Element;
  constexpr int kC = LayoutTraits<kLayout>::kWritten;
  const Source<T, kLayout> s{src, src_step};
  WalkSpansIn<Pos>(first, last, spans, inv, [&](int x, int i, Pos sx, Pos sy) {
    Pos px, py;
    const int ix = LinearPair(sx, max_x, &px), iy = LinearPair(sy, max_y, &py);
    const __m128 fx = _mm_set1_ps(static_cast<float>(px)), fy = _mm_set1_ps(static_cast<float>(py));
    const __m128 p00 = LoadLanes<T, kLayout, kC>(s, ix, iy), p10 = LoadLanes<T, kLayout, kC>(s, ix + 1, iy);
    const __m128 p01 = LoadLanes<T, kLayout, kC>(s, ix, iy + 1), p11 = LoadLanes<T, kLayout, kC>(s, ix + 1, iy + 1);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(fx, _mm_sub_ps(p10, p00)));
    const __m128 bottom = _mm_add_ps(p01, _mm_mul_ps(fx, _mm_sub_ps(p11, p01)));
    StoreLanes<T, kLayout, kC>(dst, dst_step, x, i, _mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bottom, top))));
  });
}

// ---- Cubic ----

// First column of the 4-pixel window of position x in a picture of width w:
// min(trunc(x), w - 3), less 1 when positive, kept inside 0..w - 4.
inline int CubicStart(float x, int w) {
  int s = static_cast<int>(x);
  if (s > w - 3) s = w - 3;
  if (s > 0) --s;
  return s < 0 ? 0 : s > w - 4 ? w - 4 : s;
}

// Q14 weights (w0, w1, w2, w3) of position x in the window starting at start:
// entry k = round(512 (x - start)) of the table, inside 0..1536, and its mirror.
inline void CubicQ14(float x, int start, int16_t w[4]) {
  int k = _mm_cvtss_si32(_mm_set_ss(512.0f * (x - static_cast<float>(start))));
  k = k < 0 ? 0 : k > kCubicTableEntries ? kCubicTableEntries : k;
  int a, b, c, d;
  CubicTableEntry(k, &a, &b);
  CubicTableEntry(kCubicTableEntries - k, &d, &c);
  w[0] = static_cast<int16_t>(a), w[1] = static_cast<int16_t>(b);
  w[2] = static_cast<int16_t>(c), w[3] = static_cast<int16_t>(d);
}

// Single-precision weights (w0, w1, w2, w3) at t = x - start - 1, held inside
// -1..2, from the table's polynomial: lanes (w3, w2, w1, w0) of
// ((c3 t + c2) t + c1) t + c0.
inline void CubicPoly(float x, int start, float w[4]) {
  float t = (x - static_cast<float>(start)) - 1.0f;
  t = t < -1.0f ? -1.0f : t > 2.0f ? 2.0f : t;
  const CubicWeightTableLayout& c = CubicWeightTable;
  const __m128 tv = _mm_set1_ps(t);
  __m128 v = _mm_load_ps(c.poly[3]);
  v = _mm_add_ps(_mm_mul_ps(v, tv), _mm_load_ps(c.poly[2]));
  v = _mm_add_ps(_mm_mul_ps(v, tv), _mm_load_ps(c.poly[1]));
  v = _mm_add_ps(_mm_mul_ps(v, tv), _mm_load_ps(c.poly[0]));
  float lanes[4];
  _mm_storeu_ps(lanes, v);
  w[0] = lanes[3], w[1] = lanes[2], w[2] = lanes[1], w[3] = lanes[0];
}

// One 8-bit cubic pixel of kC channels from the window at (sx0, sy0), SSE2:
// each row's sum of Q14 products shifted right by 8, the four row sums
// weighed again, (sum + 2^19) >> 20, saturated to 0..255.
template <int kLayout, int kC>
inline uint32_t Cubic8uSse2(const Source<uint8_t, kLayout>& s, int sx0, int sy0, const int16_t wx[4],
                            const int16_t wy[4]) {
  const __m128i w01 = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(wx[1])) << 16) |
                                                      static_cast<uint16_t>(wx[0])));
  const __m128i w23 = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(wx[3])) << 16) |
                                                      static_cast<uint16_t>(wx[2])));
  __m128i rows[4];
  for (int r = 0; r < 4; ++r) {
    __m128i a, b;  // pairs (p0, p1) and (p2, p3) of each channel
    if constexpr (kLayout == 4) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.At(0, sx0, sy0 + r)));
      a = PairUp(_mm_unpacklo_epi8(v, zero));
      b = PairUp(_mm_unpackhi_epi8(v, zero));
    } else {
      int16_t pa[8] = {}, pb[8] = {};
      for (int c = 0; c < kC; ++c) {
        pa[2 * c] = s.Get(c, sx0, sy0 + r), pa[2 * c + 1] = s.Get(c, sx0 + 1, sy0 + r);
        pb[2 * c] = s.Get(c, sx0 + 2, sy0 + r), pb[2 * c + 1] = s.Get(c, sx0 + 3, sy0 + r);
      }
      a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
    }
    rows[r] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a, w01), _mm_madd_epi16(b, w23)), 8);
  }
  const __m128i y01 = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(wy[1])) << 16) |
                                                      static_cast<uint16_t>(wy[0])));
  const __m128i y23 = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(wy[3])) << 16) |
                                                      static_cast<uint16_t>(wy[2])));
  const __m128i v = _mm_add_epi32(_mm_madd_epi16(PairUp(_mm_packs_epi32(rows[0], rows[1])), y01),
                                  _mm_madd_epi16(PairUp(_mm_packs_epi32(rows[2], rows[3])), y23));
  const __m128i r = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(524288)), 20);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r)));
}

// The same on MMX, one channel at a time.
template <int kLayout, int kC>
inline uint32_t Cubic8uMmx(const Source<uint8_t, kLayout>& s, int sx0, int sy0, const int16_t wx[4],
                           const int16_t wy[4]) {
  const __m64 wxv = _mm_setr_pi16(wx[0], wx[1], wx[2], wx[3]);
  const __m64 wyv = _mm_setr_pi16(wy[0], wy[1], wy[2], wy[3]);
  uint32_t word = 0;
  for (int c = 0; c < kC; ++c) {
    int16_t rows[4];
    for (int r = 0; r < 4; ++r) {
      const __m64 p = _mm_setr_pi16(s.Get(c, sx0, sy0 + r), s.Get(c, sx0 + 1, sy0 + r), s.Get(c, sx0 + 2, sy0 + r),
                                    s.Get(c, sx0 + 3, sy0 + r));
      const __m64 m = _mm_madd_pi16(p, wxv);
      const int sum = _mm_cvtsi64_si32(m) + _mm_cvtsi64_si32(_mm_srli_si64(m, 32));
      rows[r] = static_cast<int16_t>(sum >> 8);
    }
    const __m64 m = _mm_madd_pi16(_mm_setr_pi16(rows[0], rows[1], rows[2], rows[3]), wyv);
    const int v = (_mm_cvtsi64_si32(m) + _mm_cvtsi64_si32(_mm_srli_si64(m, 32)) + 524288) >> 20;
    word |= static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * c);
  }
  return word;
}

// The cubic inner kernel of an 8-bit layout: n pixels of a span at positions
// (xs[i], ys[i]); a pixel outside -1..w, -1..h keeps its old value.
template <bool kMmx, int kLayout>
void Cubic8uSpan(const void* src, int src_step, void* dst, int dst_step, int row, int x0, const float* xs,
                 const float* ys, int n, int w, int h) {
  constexpr int kC = LayoutTraits<kLayout>::kWritten;
  const Source<uint8_t, kLayout> s{src, src_step};
  for (int i = 0; i < n; ++i) {
    const float x = xs[i], y = ys[i];
    if (!(x >= -1.0f && x <= static_cast<float>(w) && y >= -1.0f && y <= static_cast<float>(h))) continue;
    const int sx0 = CubicStart(x, w), sy0 = CubicStart(y, h);
    int16_t wx[4], wy[4];
    CubicQ14(x, sx0, wx);
    CubicQ14(y, sy0, wy);
    const uint32_t word = kMmx ? Cubic8uMmx<kLayout, kC>(s, sx0, sy0, wx, wy) : Cubic8uSse2<kLayout, kC>(s, sx0, sy0, wx, wy);
    if constexpr (kLayout == 4) {
      Store(DestinationAt<uint8_t, kLayout>(dst, dst_step, 0, x0 + i, row), word);
    } else {
      for (int c = 0; c < kC; ++c)
        *DestinationAt<uint8_t, kLayout>(dst, dst_step, c, x0 + i, row) = static_cast<uint8_t>(word >> (8 * c));
    }
  }
  if constexpr (kMmx) _mm_empty();
}

// The cubic inner kernel of 16-bit and float layouts, in single precision:
// v = sum_r wy_r (((w0 p0 + w1 p1) + w2 p2) + w3 p3), rows in order; 16-bit
// results rounded to nearest (ties to even) and clamped to 0..65535.
template <int kDepth, int kLayout>
void CubicFloatSpan(const void* src, int src_step, void* dst, int dst_step, int row, int x0, const float* xs,
                    const float* ys, int n, int w, int h) {
  using T = typename DepthTraits<kDepth>::Element;
  constexpr int kC = LayoutTraits<kLayout>::kWritten;
  const Source<T, kLayout> s{src, src_step};
  for (int i = 0; i < n; ++i) {
    const float x = xs[i], y = ys[i];
    if (!(x >= -1.0f && x <= static_cast<float>(w) && y >= -1.0f && y <= static_cast<float>(h))) continue;
    const int sx0 = CubicStart(x, w), sy0 = CubicStart(y, h);
    float wx[4], wy[4];
    CubicPoly(x, sx0, wx);
    CubicPoly(y, sy0, wy);
    __m128 v = _mm_setzero_ps();
    for (int r = 0; r < 4; ++r) {
      __m128 acc = _mm_mul_ps(_mm_set1_ps(wx[0]), LoadLanes<T, kLayout, kC>(s, sx0, sy0 + r));
      for (int j = 1; j < 4; ++j)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(wx[j]), LoadLanes<T, kLayout, kC>(s, sx0 + j, sy0 + r)));
      v = r == 0 ? _mm_mul_ps(_mm_set1_ps(wy[0]), acc) : _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(wy[r]), acc));
    }
    if constexpr (sizeof(T) == 4) {
      StoreLanes<T, kLayout, kC>(dst, dst_step, x0 + i, row, v);
    } else {
      float f[4];
      _mm_storeu_ps(f, v);
      for (int c = 0; c < kC; ++c) {
        const int q = _mm_cvtss_si32(_mm_set_ss(f[c]));
        Store(DestinationAt<T, kLayout>(dst, dst_step, c, x0 + i, row), static_cast<T>(q < 0 ? 0 : q > 65535 ? 65535 : q));
      }
    }
  }
}

// Cubic rows: per span, the single-precision source positions of its pixels
// (x in the scratch's first n floats, y in the next n), stepped in double,
// then one inner kernel call for the span.
template <bool kMmx, int kDepth, int kLayout>
void CubicRows(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
               const double* inv, int max_x, int max_y, void* scratch) {
  float* xs = static_cast<float*>(scratch);
  const double i00 = inv[0], i01 = inv[1], i10 = inv[3], i11 = inv[4];
  double bx = first * i01 + inv[2], by = first * i11 + inv[5];
  for (int i = 0; i <= last - first; ++i, bx += i01, by += i11) {
    const int b = spans[2 * i], e = spans[2 * i + 1];
    if (e < b) continue;
    const int n = e - b + 1;
    float* ys = xs + n;
    double sx = b * i00 + bx, sy = b * i10 + by;
    for (int j = 0; j < n; ++j, sx += i00, sy += i10) {
      xs[j] = static_cast<float>(sx);
      ys[j] = static_cast<float>(sy);
    }
    if constexpr (kDepth == 0) {
      Cubic8uSpan<kMmx, kLayout>(src, src_step, dst, dst_step, i, b, xs, ys, n, max_x + 1, max_y + 1);
    } else {
      CubicFloatSpan<kDepth, kLayout>(src, src_step, dst, dst_step, i, b, xs, ys, n, max_x + 1, max_y + 1);
    }
  }
}

// ---- The table ----

template <bool kMmx, typename Pos, int kIndex>
constexpr WarpRowKernel VariantRowEntry() {
  constexpr int kType = kIndex / 3, kDepth = kType / 6, kLayout = kType % 6, kMethod = kIndex % 3;
  if constexpr (kMethod == 0) return &NearestRows<Pos, kDepth, kLayout>;
  if constexpr (kMethod == 1) {
    if constexpr (kDepth == 0) return &Linear8uRows<kMmx, Pos, kLayout>;
    return &LinearFloatRows<Pos, kDepth, kLayout>;
  }
  return &CubicRows<kMmx, kDepth, kLayout>;
}

template <bool kMmx, typename Pos, size_t... kI>
constexpr std::array<WarpRowKernel, 54> MakeVariantRows(std::index_sequence<kI...>) {
  return {VariantRowEntry<kMmx, Pos, kI>()...};
}

}  // namespace
}  // namespace imagekernels
