// Right-angle row kernels: pixel copies for half and quarter turns, one member
// per pixel type, collected in RightAngleRowTable. Pixels move unchanged.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imagekernels/transform.h"
#include "pixel_traits.h"



namespace imagekernels {
namespace {

// Destination (i, j) takes the source at -i * src_step - j * kPixelBytes;
// kCopyBytes of each pixel are copied.
template <int kPixelBytes, int kCopyBytes>
void HalfTurnBytes(const char* src, char* dst, int rows, int columns, int src_step, int dst_step) {
  for (int i = 0; i < rows; ++i) {
    const char* s = src - static_cast<ptrdiff_t>(i) * src_step;
    char* d = dst + static_cast<ptrdiff_t>(i) * dst_step;
    for (int j = 0; j < columns; ++j) std::memcpy(d + j * kPixelBytes, s - j * kPixelBytes, kCopyBytes);
  }
}

// Destination (i, j) takes the source at j * signed_step + i * direction *
// kPixelBytes, in vertical strips of kStrip destination columns so that one
// strip reads kStrip source rows.
template <int kPixelBytes, int kCopyBytes, int kStrip>
void QuarterTurnBytes(const char* src, char* dst, int rows, int columns, int signed_step, int dst_step,
                      int direction) {
  const ptrdiff_t down = static_cast<ptrdiff_t>(direction) * kPixelBytes;
  for (int j0 = 0; j0 < columns; j0 += kStrip) {
    const int width = std::min(kStrip, columns - j0);
    const char* s0 = src + static_cast<ptrdiff_t>(j0) * signed_step;
    char* d0 = dst + static_cast<ptrdiff_t>(j0) * kPixelBytes;
    for (int i = 0; i < rows; ++i) {
      const char* s = s0 + i * down;
      char* d = d0 + static_cast<ptrdiff_t>(i) * dst_step;
      if (width == kStrip) {
        for (int j = 0; j < kStrip; ++j) std::memcpy(d + j * kPixelBytes, s + j * signed_step, kCopyBytes);
      } else {
        for (int j = 0; j < width; ++j) std::memcpy(d + j * kPixelBytes, s + j * signed_step, kCopyBytes);
      }
    }
  }
}

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define IMAGEKERNELS_WORD_TURN 1
#endif
#endif

#ifdef IMAGEKERNELS_WORD_TURN
// Destinations from this size on are written with streaming stores.
constexpr ptrdiff_t kStreamBytes = ptrdiff_t{1} << 20;

typedef uint32_t Word4 __attribute__((vector_size(16)));

// The 4 x 4 block at b (four source rows ss apart, 16 bytes each) turned:
// out[r] is destination row r of the block, its four pixels in order.
inline void TurnBlock(const char* b, ptrdiff_t ss, int direction, Word4 out[4]) {
  auto load = [](const char* p) {
    Word4 v;
    std::memcpy(&v, p, 16);
    return v;
  };
  const Word4 q0 = load(b), q1 = load(b + ss), q2 = load(b + 2 * ss), q3 = load(b + 3 * ss);
  const Word4 t0 = __builtin_shufflevector(q0, q1, 0, 4, 1, 5), t1 = __builtin_shufflevector(q0, q1, 2, 6, 3, 7);
  const Word4 t2 = __builtin_shufflevector(q2, q3, 0, 4, 1, 5), t3 = __builtin_shufflevector(q2, q3, 2, 6, 3, 7);
  const Word4 c0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5), c1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  const Word4 c2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5), c3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  out[0] = direction > 0 ? c0 : c3;
  out[1] = direction > 0 ? c1 : c2;
  out[2] = direction > 0 ? c2 : c1;
  out[3] = direction > 0 ? c3 : c0;
}

// One pass of the quarter turn of 4-byte pixels in 4 x 4 blocks: four 16-byte
// loads from four source rows, a transposition, four 16-byte stores. The
// destination is walked in strips of kStrip columns, each strip in bands of
// kBandRows rows (all rows at once when kBandRows is 0); rows and columns left
// over from the blocks are copied one by one. store(p, v) writes 16 bytes.
template <int kStrip, int kBandRows, typename Store>
void QuarterTurnBlocks(const char* src, char* dst, int rows, int columns, ptrdiff_t ss, ptrdiff_t ds, int direction,
                       Store store) {
  static_assert(kStrip % 4 == 0 && kBandRows % 4 == 0);
  const int band = kBandRows > 0 ? kBandRows : std::max(rows, 1);
  for (int r0 = 0; r0 < rows; r0 += band) {
    const int r1 = std::min(rows, r0 + band);
    for (int j0 = 0; j0 < columns; j0 += kStrip) {
      const int width = std::min(kStrip, columns - j0);
      const char* s0 = src + j0 * ss;
      char* d0 = dst + static_cast<ptrdiff_t>(j0) * 4;
      int i = r0;
      if (width == kStrip) {
        for (; i + 4 <= r1; i += 4) {
          for (int jq = 0; jq < kStrip; jq += 4) {
            // Source rows jq..jq+3 hold the four destination columns; along each,
            // the pixels of destination rows i..i+3 lie forward (+1) or backward (-1).
            const char* b = s0 + jq * ss + (direction > 0 ? static_cast<ptrdiff_t>(i) * 4 : -(i + 3) * ptrdiff_t{4});
            Word4 c[4];
            TurnBlock(b, ss, direction, c);
            char* d = d0 + i * ds + jq * 4;
            for (int r = 0; r < 4; ++r) store(d + r * ds, c[r]);
          }
        }
      }
      for (; i < r1; ++i) {
        const char* s = s0 + static_cast<ptrdiff_t>(i) * direction * 4;
        char* d = d0 + i * ds;
        for (int j = 0; j < width; ++j) std::memcpy(d + j * 4, s + j * ss, 4);
      }
    }
  }
}

#ifdef __SSE2__
// Writes one 64-byte line with streaming stores from 64 bytes at `from`.
inline void StreamLine(char* line, const char* from) {
  for (int k = 0; k < 64; k += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(line + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
}

// The streaming quarter turn: strips of kStrip destination columns, each top to
// bottom, four rows at a time transposed into a tile in the first-level cache
// and written out as whole, aligned 64-byte lines with streaming stores. A
// strip's 128 bytes of a row rarely start on a line: the line it ends in part
// way is kept in `carry` (64 bytes per row) and completed by the next strip, so
// no line is streamed in pieces. The part lines at the two ends of each row
// (they share a line with the row next to it) and columns past the last whole
// strip take normal stores. carry: rows * 64 bytes, 64-byte aligned.
void QuarterTurnStreaming(const char* src, char* dst, int rows, int columns, ptrdiff_t ss, ptrdiff_t ds,
                          int direction, char* carry) {
  constexpr int kStrip = 32, kRowBytes = kStrip * 4;
  alignas(64) char tile[4][kRowBytes];
  const int whole = columns - columns % kStrip;
  // Row i of the strip at column j0 from tile row t.
  auto emit = [&](const char* t, int i, int j0) {
    char* p = dst + static_cast<ptrdiff_t>(i) * ds + static_cast<ptrdiff_t>(j0) * 4;
    const int head = static_cast<int>((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64);
    char* c = carry + static_cast<ptrdiff_t>(i) * 64;
    if (head > 0) {
      if (j0 == 0) {
        std::memcpy(p, t, static_cast<size_t>(head));
      } else {
        std::memcpy(c + 64 - head, t, static_cast<size_t>(head));
        StreamLine(p + head - 64, c);
      }
    }
    int b = head;
    for (; b + 64 <= kRowBytes; b += 64) StreamLine(p + b, t + b);
    if (b < kRowBytes) std::memcpy(j0 + kStrip == whole ? p + b : c, t + b, static_cast<size_t>(kRowBytes - b));
  };
  for (int j0 = 0; j0 < whole; j0 += kStrip) {
    const char* s0 = src + j0 * ss;
    int i = 0;
    for (; i + 4 <= rows; i += 4) {
      for (int jq = 0; jq < kStrip; jq += 4) {
        const char* b = s0 + jq * ss + (direction > 0 ? static_cast<ptrdiff_t>(i) * 4 : -(i + 3) * ptrdiff_t{4});
        Word4 c[4];
        TurnBlock(b, ss, direction, c);
        for (int r = 0; r < 4; ++r) std::memcpy(&tile[r][jq * 4], &c[r], 16);
      }
      for (int r = 0; r < 4; ++r) emit(tile[r], i + r, j0);
    }
    for (; i < rows; ++i) {
      const char* s = s0 + static_cast<ptrdiff_t>(i) * direction * 4;
      for (int j = 0; j < kStrip; ++j) std::memcpy(&tile[0][j * 4], s + j * ss, 4);
      emit(tile[0], i, j0);
    }
  }
  _mm_sfence();
  if (whole < columns)
    QuarterTurnBlocks<8, 64>(src + whole * ss, dst + static_cast<ptrdiff_t>(whole) * 4, rows, columns - whole, ss, ds,
                             direction, [](char* p, Word4 v) { std::memcpy(p, &v, 16); });
}
#endif

// The quarter turn of 4-byte pixels. A destination larger than the caches with
// 16-byte aligned rows is written by the streaming quarter turn above: whole
// lines are written, so they are not read first and do not evict the source.
// Other destinations are written in strips of 8 columns in bands of 64 rows, so
// that the rows written stay in cache from one strip to the next.
void QuarterTurnWords(const char* src, char* dst, int rows, int columns, int signed_step, int dst_step,
                      int direction) {
  const ptrdiff_t ss = signed_step, ds = dst_step;
#ifdef __SSE2__
  if (reinterpret_cast<uintptr_t>(dst) % 16 == 0 && ds % 16 == 0 && columns >= 32 &&
      static_cast<ptrdiff_t>(rows) * (ds < 0 ? -ds : ds) >= kStreamBytes) {
    std::unique_ptr<char[]> carry(new (std::nothrow) char[static_cast<size_t>(rows) * 64 + 63]);
    if (carry) {
      char* aligned = carry.get() + (64 - reinterpret_cast<uintptr_t>(carry.get()) % 64) % 64;
      QuarterTurnStreaming(src, dst, rows, columns, ss, ds, direction, aligned);
      return;
    }
  }
#endif
  QuarterTurnBlocks<8, 64>(src, dst, rows, columns, ss, ds, direction,
                           [](char* p, Word4 v) { std::memcpy(p, &v, 16); });
}
#endif

template <int kDepth, int kLayout>
struct RightAngleMember {
  using T = typename DepthTraits<kDepth>::Element;
  using L = LayoutTraits<kLayout>;
  static constexpr int kElement = sizeof(T);
  static constexpr int kPixel = kElement * L::kStride;
  static constexpr int kCopy = kElement * (L::kPlanar ? 1 : L::kWritten);
  static constexpr int kStrip = (kLayout == 0 || L::kPlanar) ? 32 : 16;
  static constexpr int kPlanes = L::kPlanar ? L::kWritten : 1;

  // Calls f(source plane, destination plane) for each plane (or the picture).
  template <typename F>
  static void EachPlane(const void* src, void* dst, F f) {
    if constexpr (L::kPlanar) {
      for (int c = 0; c < kPlanes; ++c)
        f(static_cast<const char*>(static_cast<const void* const*>(src)[c]),
          static_cast<char*>(static_cast<void* const*>(dst)[c]));
    } else {
      f(static_cast<const char*>(src), static_cast<char*>(dst));
    }
  }

  static void RightAngleRows180(const void* src, void* dst, int rows, int columns, int src_step, int dst_step, int) {
    EachPlane(src, dst, [&](const char* s, char* d) {
      HalfTurnBytes<kPixel, kCopy>(s, d, rows, columns, src_step, dst_step);
    });
  }

  static void RightAngleRows90(const void* src, void* dst, int rows, int columns, int signed_step, int dst_step,
                               int direction) {
    EachPlane(src, dst, [&](const char* s, char* d) {
#ifdef IMAGEKERNELS_WORD_TURN
      if constexpr (kPixel == 4 && kCopy == 4) {
        QuarterTurnWords(s, d, rows, columns, signed_step, dst_step, direction);
        return;
      }
#endif
      QuarterTurnBytes<kPixel, kCopy, kStrip>(s, d, rows, columns, signed_step, dst_step, direction);
    });
  }
};

template <int kIndex>
constexpr RightAngleKernel RightAngleEntry() {
  constexpr int kType = kIndex % 18, kDepth = kType / 6, kLayout = kType % 6;
  if constexpr (kIndex < 18) return &RightAngleMember<kDepth, kLayout>::RightAngleRows180;
  return &RightAngleMember<kDepth, kLayout>::RightAngleRows90;
}

template <size_t... kI>
constexpr auto MakeRightAngleTable(std::index_sequence<kI...>) {
  return std::array<RightAngleKernel, sizeof...(kI)>{RightAngleEntry<kI>()...};
}

}  // namespace

const std::array<RightAngleKernel, 36> RightAngleRowTable = MakeRightAngleTable(std::make_index_sequence<36>());

}  // namespace imagekernels
