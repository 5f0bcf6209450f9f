/*
 * Resamples a rectangle of 32-bit pixels into a window of a scaled picture, by nearest pixel, area
 * average or bitwise AND/OR. StretchPixels turns away empty sizes and picks the routine by mode.
 * Each routine first builds per-axis tables for the columns and rows of the window, with positions
 * measured in the full picture, so a picture computed in several windows gets the same pixels as
 * one computed whole. The source indices in the tables are already clamped, so the pixel loops
 * read rows without further checks.
 */
#include "stretch.h"

#include <algorithm>
#include <cstring>

namespace plat::gdi {
namespace {

// Requires n >= 1; with n = 0 a non-negative v would give -1.
int Clamp(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// Source index of each destination index: floor(i * S / D).
// Indices i0 .. i0 + count - 1 of a destination axis of length d.
std::vector<int> NearestTable(int d, int i0, int count, int s0, int s, int n) {
  std::vector<int> t(static_cast<std::size_t>(count));
  // The product is widened to 64 bits because index times size can exceed int. Enlarging 2 pixels
  // to 5 gives 0, 0, 0, 1, 1.
  for (int k = 0; k < count; ++k)
    t[k] = Clamp(s0 + static_cast<int>(static_cast<std::int64_t>(i0 + k) * s / d), n);
  return t;
}

// Area weights along one axis, in 1/65536, summing to 65536 per destination index.
struct Taps {
  std::vector<int> first, count, offset;
  std::vector<int> src;  // absolute (clamped) source index per tap
  std::vector<std::uint32_t> w;
  int max_count = 0;
};

// Destination index i covers [i * s, (i + 1) * s) on a scale where a source pixel is d units wide,
// so the overlaps are exact integers. Reducing 3 pixels to 2, index 0 covers [0, 3): pixel 0
// overlaps by 2 and pixel 1 by 1, giving weights 43691 and 21845.
Taps AreaTaps(int d, int i0, int count, int s0, int s, int n) {
  Taps t;
  t.first.resize(count);
  t.count.resize(count);
  t.offset.resize(count);
  for (int i = 0; i < count; ++i) {
    std::int64_t lo = static_cast<std::int64_t>(i0 + i) * s, hi = lo + s;  // in 1/d source pixels
    int j0 = static_cast<int>(lo / d), j1 = static_cast<int>((hi + d - 1) / d);
    t.first[i] = j0;
    t.offset[i] = static_cast<int>(t.w.size());
    std::uint32_t sum = 0, most = 0;
    std::size_t biggest = t.w.size();
    for (int j = j0; j < j1; ++j) {
      std::int64_t ov = std::min<std::int64_t>(hi, static_cast<std::int64_t>(j + 1) * d) -
                        std::max<std::int64_t>(lo, static_cast<std::int64_t>(j) * d);
      auto wj = static_cast<std::uint32_t>((ov * 65536 + s / 2) / s);
      if (wj > most) {
        most = wj;
        biggest = t.w.size();
      }
      t.w.push_back(wj);
      t.src.push_back(Clamp(s0 + j, n));
      sum += wj;
    }
    // Unsigned wrap-around makes this work in both directions: six equal shares of 10923 sum to
    // 65538, and the largest drops to 10921.
    t.w[biggest] += 65536 - sum;  // rounding goes to the largest share
    t.count[i] = j1 - j0;
    t.max_count = std::max(t.max_count, j1 - j0);
  }
  return t;
}

void Nearest(const PixelView& src, const StretchRect& s, const PixelView& dst, const StretchWindow& win) {
  auto xs = NearestTable(win.full_width, win.x, dst.width, s.x, s.width, src.width);
  auto ys = NearestTable(win.full_height, win.y, dst.height, s.y, s.height, src.height);
  for (int y = 0; y < dst.height; ++y) {
    std::uint32_t* d = dst.Row(y);
    // An enlarged picture repeats source rows; copying the finished row above skips the sampling.
    if (y > 0 && ys[y] == ys[y - 1]) {
      std::memcpy(d, dst.Row(y - 1), 4 * static_cast<std::size_t>(dst.width));
      continue;
    }
    const std::uint32_t* __restrict r = src.Row(ys[y]);
    const int* __restrict xi = xs.data();
    // The next source row is fetched while this one is sampled: rows of a
    // large picture span pages, which the hardware prefetch does not cross
    // ahead of a downward (bottom-up) walk.
    const std::uint8_t* ahead = nullptr;
    const std::uint8_t* ahead_end = nullptr;
    // Without a new source row next, both pointers stay null and the prefetch test below fails.
    if (y + 1 < dst.height && ys[y + 1] != ys[y]) {
      ahead = reinterpret_cast<const std::uint8_t*>(src.Row(ys[y + 1]) + xs.front());
      ahead_end = reinterpret_cast<const std::uint8_t*>(src.Row(ys[y + 1]) + xs.back() + 1);
    }
    int x = 0;
    for (; x + 4 <= dst.width; x += 4) {
      if (ahead < ahead_end) {
        __builtin_prefetch(ahead);
        ahead += 64;
      }
      std::uint32_t a = r[xi[x]], b = r[xi[x + 1]], c = r[xi[x + 2]], e = r[xi[x + 3]];
      d[x] = a;
      d[x + 1] = b;
      d[x + 2] = c;
      d[x + 3] = e;
    }
    for (; x < dst.width; ++x) d[x] = r[xi[x]];
  }
}

void Area(const PixelView& src, const StretchRect& s, const PixelView& dst, const StretchWindow& win) {
  Taps tx = AreaTaps(win.full_width, win.x, dst.width, s.x, s.width, src.width);
  Taps ty = AreaTaps(win.full_height, win.y, dst.height, s.y, s.height, src.height);
  const int w = dst.width;
  // A destination row needs at most max_count consecutive source rows, which then fall into
  // different slots of the ring.
  const int slots = ty.max_count + 1;
  // Horizontally filtered source rows, 8.8 fixed point per channel.
  std::vector<std::uint16_t> rows(static_cast<std::size_t>(slots) * w * 3);
  std::vector<int> tag(static_cast<std::size_t>(slots), -1);
  std::vector<std::uint32_t> acc(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < dst.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (int k = 0; k < ty.count[y]; ++k) {
      int tap = ty.offset[y] + k;
      // The key is the unclamped row, so rows clamped to the same edge row still get separate
      // slots.
      int j = ty.first[y] + k;  // local source row, cache key
      int slot = j % slots;
      std::uint16_t* h = &rows[static_cast<std::size_t>(slot) * w * 3];
      if (tag[slot] != j) {
        tag[slot] = j;
        const auto* r = reinterpret_cast<const std::uint8_t*>(src.Row(ty.src[tap]));
        for (int x = 0; x < w; ++x) {
          std::uint32_t b = 0, g = 0, rr = 0;
          const int o = tx.offset[x];
          for (int q = 0; q < tx.count[x]; ++q) {
            const std::uint8_t* p = r + 4 * tx.src[o + q];
            const std::uint32_t wq = tx.w[o + q];
            b += p[0] * wq;
            g += p[1] * wq;
            rr += p[2] * wq;
          }
          // The weights sum to 65536, so the most is 255 * 65536, which becomes 65280 here and
          // fits 16 bits.
          h[3 * x] = static_cast<std::uint16_t>((b + 128) >> 8);
          h[3 * x + 1] = static_cast<std::uint16_t>((g + 128) >> 8);
          h[3 * x + 2] = static_cast<std::uint16_t>((rr + 128) >> 8);
        }
      }
      const std::uint32_t wy = ty.w[tap];
      for (int i = 0; i < 3 * w; ++i) acc[i] += h[i] * wy;
    }
    std::uint32_t* d = dst.Row(y);
    for (int x = 0; x < w; ++x) {
      // The largest sum, 65280 * 65536 plus the rounding half, stays below 2^32; shifted by 24 it
      // gives back 255.
      std::uint32_t b = (acc[3 * x] + (1u << 23)) >> 24, g = (acc[3 * x + 1] + (1u << 23)) >> 24,
                    r = (acc[3 * x + 2] + (1u << 23)) >> 24;
      d[x] = b | (g << 8) | (r << 16);
    }
  }
}

// AND (black kept) or OR (white kept) of the pixels of each destination's source area.
void Combine(const PixelView& src, const StretchRect& s, const PixelView& dst, const StretchWindow& win,
             bool and_op) {
  auto range = [](int d, int i0, int count, int s0, int sl, int n, std::vector<int>& lo, std::vector<int>& hi) {
    lo.resize(count);
    hi.resize(count);
    for (int i = 0; i < count; ++i) {
      std::int64_t a = static_cast<std::int64_t>(i0 + i) * sl, b = a + sl;
      lo[i] = Clamp(s0 + static_cast<int>(a / d), n);
      // At least one pixel is kept, even for a range clamped to an edge. Reducing 5 pixels to 2
      // gives [0, 3) and [2, 5): pixel 2 counts in both.
      hi[i] = std::max(lo[i] + 1, std::min(n, s0 + static_cast<int>((b + d - 1) / d)));
    }
  };
  std::vector<int> xl, xh, yl, yh;
  range(win.full_width, win.x, dst.width, s.x, s.width, src.width, xl, xh);
  range(win.full_height, win.y, dst.height, s.y, s.height, src.height, yl, yh);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(dst.width));
  for (int y = 0; y < dst.height; ++y) {
    std::uint32_t* d = dst.Row(y);
    for (int j = yl[y]; j < yh[y]; ++j) {
      const std::uint32_t* r = src.Row(j);
      for (int x = 0; x < dst.width; ++x) {
        std::uint32_t v = r[xl[x]];
        for (int i = xl[x] + 1; i < xh[x]; ++i) v = and_op ? (v & r[i]) : (v | r[i]);
        row[x] = v;
      }
      // The first source row overwrites the destination row and later ones merge into it, so old
      // destination content never enters the result.
      if (j == yl[y])
        std::memcpy(d, row.data(), 4 * row.size());
      else
        for (int x = 0; x < dst.width; ++x) d[x] = and_op ? (d[x] & row[x]) : (d[x] | row[x]);
    }
  }
}

}  // namespace

void StretchPixels(const PixelView& src, const StretchRect& s, const PixelView& dst, const StretchWindow& win,
                   int mode) {
  // The sizes are divisors in the tables, and Clamp needs a non-empty source, so these cases must
  // end here.
  if (src.empty() || dst.empty() || s.width <= 0 || s.height <= 0 || win.full_width <= 0 || win.full_height <= 0)
    return;
  switch (mode) {
    case HALFTONE:
      Area(src, s, dst, win);
      break;
    case BLACKONWHITE:
    case WHITEONBLACK:
      Combine(src, s, dst, win, mode == BLACKONWHITE);
      break;
    default:
      Nearest(src, s, dst, win);
      break;
  }
}

}  // namespace plat::gdi
