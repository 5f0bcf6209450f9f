// Nearest, bilinear and cubic warp row kernels of the portable variant, one
// member per pixel type, collected in WarpRowTable.
#include <array>
#include <cmath>
#include <utility>

#include "imagekernels/cubic.h"
#include "imagekernels/transform.h"
#include "pixel_traits.h"

namespace imagekernels {
namespace {

// Source index of trunc(s + 0.5), kept inside 0..max: rounding in a nearly
// singular inverse can carry a span's edge a little past the picture.
inline int NearestIndex(double s, int max) {
  const double t = s + 0.5;
  if (!(t >= 0)) return 0;
  if (!(t < max + 1.0)) return max;
  return static_cast<int>(t);
}

// Left index i = trunc(s + 1e-7) and weight f = s - i of a bilinear pair; at
// the last column the pair is (max - 1, max) with weight 1 on max. Positions
// before the first column take the first column.
inline void LinearIndex(double s, int max, int& i, double& f) {
  const double t = s + 1e-7;
  if (!(t < max)) {
    i = max - 1;
    f = 1;
  } else if (!(s >= 0)) {
    i = 0;
    f = 0;
  } else {
    i = static_cast<int>(t);
    f = s - i;
  }
}

// The 256 byte values as doubles: for 8-bit samples a load from this table is
// cheaper than an integer-to-double conversion, and gives the same value.
struct ByteValues {
  double v[256];
  constexpr ByteValues() : v() {
    for (int i = 0; i < 256; ++i) v[i] = i;
  }
};
constexpr ByteValues kByteValues;

template <typename T>
inline double SampleValue(T s) {
  if constexpr (sizeof(T) == 1) {
    return kByteValues.v[s];
  } else {
    return static_cast<double>(s);
  }
}

template <typename T>
inline T StoreLinear(double top, double bottom, double fy) {
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(static_cast<int>((top + 0.5) + fy * (bottom - top)));
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(static_cast<int>(top + fy * (bottom - top)));
  } else {
    return static_cast<T>(top + fy * (bottom - top));
  }
}

// Walks the spans of rows first..last and calls pixel(x, i, sx, sy) for every
// destination pixel x of span row i with its source position.
template <typename PixelFn>
inline void WalkSpans(int first, int last, const int* spans, const double* inv, PixelFn pixel) {
  const double i00 = inv[0], i01 = inv[1], i10 = inv[3], i11 = inv[4];
  double row_x = first * i01 + inv[2];
  double row_y = first * i11 + inv[5];
  for (int i = 0; i <= last - first; ++i, row_x += i01, row_y += i11) {
    const int b = spans[2 * i], e = spans[2 * i + 1];
    if (e < b) continue;
    double sx = row_x + i00 * b;
    double sy = row_y + i10 * b;
    for (int x = b; x <= e; ++x, sx += i00, sy += i10) pixel(x, i, sx, sy);
  }
}

template <int kDepth, int kLayout>
void WarpRowNearest(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                    const double* inv, int max_x, int max_y, void*) {
  using T = typename DepthTraits<kDepth>::Element;
  using L = LayoutTraits<kLayout>;
  WalkSpans(first, last, spans, inv, [&](int x, int i, double sx, double sy) {
    const int cx = NearestIndex(sx, max_x), cy = NearestIndex(sy, max_y);
    if constexpr (L::kPlanar) {
      for (int c = 0; c < L::kWritten; ++c) {
        const T* s = reinterpret_cast<const T*>(RowAt(static_cast<const void* const*>(src)[c], cy, src_step));
        T* d = reinterpret_cast<T*>(RowAt(static_cast<void* const*>(dst)[c], i, dst_step));
        d[x] = s[cx];
      }
    } else {
      const T* s = reinterpret_cast<const T*>(RowAt(src, cy, src_step)) + static_cast<ptrdiff_t>(cx) * L::kStride;
      T* d = reinterpret_cast<T*>(RowAt(dst, i, dst_step)) + static_cast<ptrdiff_t>(x) * L::kStride;
      for (int c = 0; c < L::kWritten; ++c) d[c] = s[c];
    }
  });
}

template <int kDepth, int kLayout>
void WarpRowLinear(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                   const double* inv, int max_x, int max_y, void*) {
  using T = typename DepthTraits<kDepth>::Element;
  using L = LayoutTraits<kLayout>;
  WalkSpans(first, last, spans, inv, [&](int x, int i, double sx, double sy) {
    int ix, iy;
    double fx, fy;
    LinearIndex(sx, max_x, ix, fx);
    LinearIndex(sy, max_y, iy, fy);
    // p0 points at (ix, iy) and p1 at (ix, iy + 1); the right neighbour is next.
    auto blend = [fx, fy](const T* p0, const T* p1, ptrdiff_t next) {
      const double p00 = SampleValue(p0[0]), p01 = SampleValue(p0[next]);
      const double p10 = SampleValue(p1[0]), p11 = SampleValue(p1[next]);
      const double top = p00 + fx * (p01 - p00);
      const double bottom = p10 + fx * (p11 - p10);
      return StoreLinear<T>(top, bottom, fy);
    };
    if constexpr (L::kPlanar) {
      for (int c = 0; c < L::kWritten; ++c) {
        const void* plane = static_cast<const void* const*>(src)[c];
        const T* p0 = reinterpret_cast<const T*>(RowAt(plane, iy, src_step)) + ix;
        const T* p1 = reinterpret_cast<const T*>(RowAt(plane, iy + 1, src_step)) + ix;
        T* d = reinterpret_cast<T*>(RowAt(static_cast<void* const*>(dst)[c], i, dst_step));
        d[x] = blend(p0, p1, 1);
      }
    } else {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(ix) * L::kStride;
      const T* p0 = reinterpret_cast<const T*>(RowAt(src, iy, src_step)) + offset;
      const T* p1 = reinterpret_cast<const T*>(RowAt(src, iy + 1, src_step)) + offset;
      T* d = reinterpret_cast<T*>(RowAt(dst, i, dst_step)) + static_cast<ptrdiff_t>(x) * L::kStride;
      int c = 0;
      if constexpr (sizeof(T) == 1) {
        // Two channels at a time in a pair of doubles: the same operations in
        // the same order as blend, so the same results.
        typedef double Pair __attribute__((vector_size(16)));
        typedef int32_t PairInt __attribute__((vector_size(8)));
        const double* v = kByteValues.v;
        for (; c + 2 <= L::kWritten; c += 2) {
          const Pair a = {v[p0[c]], v[p0[c + 1]]}, b = {v[p0[c + L::kStride]], v[p0[c + 1 + L::kStride]]};
          const Pair e = {v[p1[c]], v[p1[c + 1]]}, f = {v[p1[c + L::kStride]], v[p1[c + 1 + L::kStride]]};
          const Pair top = a + fx * (b - a), bottom = e + fx * (f - e);
          const PairInt r = __builtin_convertvector((top + 0.5) + fy * (bottom - top), PairInt);
          d[c] = static_cast<T>(r[0]);
          d[c + 1] = static_cast<T>(r[1]);
        }
      }
      for (; c < L::kWritten; ++c) d[c] = blend(p0 + c, p1 + c, L::kStride);
    }
  });
}

// First column (or row) of the 4-pixel cubic window around s, and t measured
// from its second column: n = trunc(s + 1e-7), the window starts at n - 1, at
// 0 when n <= 0 and at max - 3 when n >= max - 1, so t runs from -1 to 2 at the
// borders. Positions that rounding carries past the picture are taken at its edge.
inline int CubicWindow(double s, int max, float& t) {
  const double c = s >= 0 ? (s <= max ? s : max) : 0;  // NaN: 0
  const int n = static_cast<int>(c + 1e-7);
  const int first = n >= max - 1 ? max - 3 : n <= 0 ? 0 : n - 1;
  t = static_cast<float>(c - 1 - first);
  return first;
}

template <int kDepth, int kLayout>
void WarpRowCubic(const void* src, void* dst, int src_step, int dst_step, int first, int last, const int* spans,
                  const double* inv, int max_x, int max_y, void*) {
  using T = typename DepthTraits<kDepth>::Element;
  using L = LayoutTraits<kLayout>;
  WalkSpans(first, last, spans, inv, [&](int x, int i, double sx, double sy) {
    float fx, fy;
    const int wx = CubicWindow(sx, max_x, fx), wy = CubicWindow(sy, max_y, fy);
    if constexpr (L::kPlanar) {
      void* rows[4];
      for (int c = 0; c < L::kWritten; ++c) rows[c] = RowAt(static_cast<void* const*>(dst)[c], i, dst_step);
      const ptrdiff_t offset = static_cast<ptrdiff_t>(wy) * src_step + static_cast<ptrdiff_t>(wx) * sizeof(T);
      if constexpr (kDepth == 0) {
        CubicPlanar8u(static_cast<const void* const*>(src), src_step, offset, rows, x, L::kWritten, fx, fy);
      } else if constexpr (kDepth == 1) {
        CubicPlanar32f(static_cast<const void* const*>(src), src_step, offset, rows, x, L::kWritten, fx, fy);
      } else {
        CubicPlanar16u(static_cast<const void* const*>(src), src_step, offset, rows, x, L::kWritten, fx, fy);
      }
    } else {
      const T* w = reinterpret_cast<const T*>(RowAt(src, wy, src_step)) + static_cast<ptrdiff_t>(wx) * L::kStride;
      T* d = reinterpret_cast<T*>(RowAt(dst, i, dst_step)) + static_cast<ptrdiff_t>(x) * L::kStride;
      if constexpr (kDepth == 0) {
        CubicInterleaved8u(w, src_step, L::kStride, d, L::kWritten, fx, fy);
      } else if constexpr (kDepth == 1) {
        CubicInterleaved32f(w, src_step, L::kStride, d, L::kWritten, fx, fy);
      } else {
        CubicInterleaved16u(w, src_step, L::kStride, d, L::kWritten, fx, fy);
      }
    }
  });
}

template <int kIndex>
constexpr WarpRowKernel RowEntry() {
  constexpr int kType = kIndex / 3, kDepth = kType / 6, kLayout = kType % 6, kMethod = kIndex % 3;
  if constexpr (kMethod == 0) return &WarpRowNearest<kDepth, kLayout>;
  if constexpr (kMethod == 1) return &WarpRowLinear<kDepth, kLayout>;
  return &WarpRowCubic<kDepth, kLayout>;
}

template <size_t... kI>
constexpr auto MakeRowTable(std::index_sequence<kI...>) {
  return std::array<WarpRowKernel, sizeof...(kI)>{RowEntry<kI>()...};
}

}  // namespace

const std::array<WarpRowKernel, 54> WarpRowTable = MakeRowTable(std::make_index_sequence<54>());

}  // namespace imagekernels
