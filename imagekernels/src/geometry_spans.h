// The row spans and the edge smoothing of the mapped area, over a rounding
// policy R that supplies exact R::Floor and R::Ceil of doubles. Each variant
// instantiates them with its own policy; everything here has internal linkage,
// so no variant's copy can stand in for another's.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "geometry_internal.h"
#include "imagekernels/transform.h"

namespace imagekernels {
namespace {

// std::floor and std::ceil: the portable variant's and variant 1's.
struct StdRounding {
  static double Floor(double v) { return std::floor(v); }
  static double Ceil(double v) { return std::ceil(v); }
};

inline void PolygonBox(const QuadPoint* p, int n, double* min_x, double* max_x, double* min_y, double* max_y) {
  *min_x = *max_x = p[0].x;
  *min_y = *max_y = p[0].y;
  for (int i = 1; i < n; ++i) {
    *min_x = std::min(*min_x, p[i].x);
    *max_x = std::max(*max_x, p[i].x);
    *min_y = std::min(*min_y, p[i].y);
    *max_y = std::max(*max_y, p[i].y);
  }
}

template <class R>
void FillRowSpansWith(const QuadPoint* p, int n, int clockwise, int* spans, int row_count) {
  if (n < 1 || row_count < 1) return;
  int top = 0;
  for (int k = 1; k < n; ++k)
    if (p[k].y < p[top].y) top = k;
  const int first = SaturatingInt(R::Ceil(p[top].y));
  if (n == 1) {
    spans[0] = spans[1] = SaturatingInt(R::Floor(p[0].x));
    return;
  }
  spans[0] = SaturatingInt(R::Ceil(std::min(p[0].x, p[1].x)));
  spans[1] = SaturatingInt(R::Floor(std::max(p[0].x, p[1].x)));

  struct Chain {
    int end;
    double xs, ys, slope;
  };
  Chain back{top, 0, 0, 0}, fwd{top, 0, 0, 0};
  // Moves a chain to its next edge of nonzero height; false when a zero-height
  // step lands on the other chain's end vertex (the walk is over).
  auto advance = [&](Chain& c, int dir, int other_end) {
    int start = c.end;
    int next = (start + dir + n) % n;
    for (int guard = 0; p[next].y == p[start].y; ++guard) {
      if (next == other_end || guard >= n) return false;
      start = next;
      next = (next + dir + n) % n;
    }
    c.xs = p[start].x;
    c.ys = p[start].y;
    c.slope = (p[next].x - c.xs) / (p[next].y - c.ys);
    c.end = next;
    return true;
  };

  int row = first;
  for (int guard = 0; guard <= 2 * n; ++guard) {
    const double yb = p[back.end].y, yf = p[fwd.end].y;
    if (yb <= yf && !advance(back, -1, fwd.end)) return;
    if (yf <= yb && !advance(fwd, +1, back.end)) return;
    const int stop = SaturatingInt(R::Floor(std::min(p[back.end].y, p[fwd.end].y)));
    for (int y = std::max(row, first); y <= stop && y - first < row_count; ++y) {
      const double xa = back.xs + (y - back.ys) * back.slope;
      const double xb = fwd.xs + (y - fwd.ys) * fwd.slope;
      const double l = clockwise ? xa : xb;
      const double r = clockwise ? xb : xa;
      const double cl = R::Ceil(l);
      const double fr = R::Floor(r);
      int* s = spans + 2 * (y - first);
      s[0] = SaturatingInt(l + 1 - cl < 1e-14 ? cl - 1 : cl);
      s[1] = SaturatingInt(fr + 1 - r < 1e-14 ? fr + 1 : fr);
    }
    row = stop + 1;
    if (back.end == fwd.end) return;
  }
}

template <class R>
int BuildRowSpansWith(const Quad quad, int left, int top, int right, int bottom, int clockwise, int** spans,
                      int* first_row, int* last_row) {
  QuadPoint buf[kPolygonCapacity], work[kPolygonCapacity];
  std::memcpy(buf, quad, sizeof(QuadPoint) * 4);
  int n = 4;
  ClipPolygonToRect(buf, work, &n, left, top, right, bottom);
  if (n <= 0) return 0;
  // Crossings are rounded; keep every vertex inside the bounds so that no row
  // or column can leave the destination region.
  for (int i = 0; i < n; ++i) {
    buf[i].x = std::clamp(buf[i].x, static_cast<double>(left), static_cast<double>(right));
    buf[i].y = std::clamp(buf[i].y, static_cast<double>(top), static_cast<double>(bottom));
  }
  double min_x, max_x, min_y, max_y;
  PolygonBox(buf, n, &min_x, &max_x, &min_y, &max_y);
  const int first = SaturatingInt(R::Ceil(min_y));
  const int last = SaturatingInt(R::Floor(max_y));
  if (last - first + 1 <= 0 || R::Floor(max_x) < R::Ceil(min_x)) return 0;
  const int rows = last - first + 1;
  if (rows > INT_MAX / 2) return 0;
  int* s = static_cast<int*>(AlignedAlloc32s(2 * rows));
  if (!s) return 0;
  for (int i = 0; i < rows; ++i) {
    s[2 * i] = 0;
    s[2 * i + 1] = -1;
  }
  FillRowSpansWith<R>(buf, n, clockwise, s, rows);
  for (int i = 0; i < rows; ++i) {
    s[2 * i] = std::max(s[2 * i], left);
    s[2 * i + 1] = std::min(s[2 * i + 1], right);
  }
  *spans = s;
  *first_row = first;
  *last_row = last;
  return 1;
}

// Blends, along every slanted edge of the clipped quadrilateral, the pixel just
// outside the edge with its neighbour just inside, in clip edge order.
template <class R>
void SmoothEdgesWith(void* dst, int step, PixelTypeCode type, const Quad quad, int left, int top, int right,
                     int bottom, int clockwise) {
  QuadPoint p[kPolygonCapacity], work[kPolygonCapacity];
  std::memcpy(p, quad, sizeof(QuadPoint) * 4);
  int n = 4;
  ClipPolygonToRect(p, work, &n, left, top, right, bottom);
  if (n < 3) return;
  // Rounded crossings may stray past the bounds; every blended pixel, and the
  // one it reads, must stay inside them.
  auto inside = [&](double x, double y) { return x >= left && x <= right && y >= top && y <= bottom; };
  for (int i = 0; i < n; ++i) {
    const QuadPoint a = p[i], b = p[(i + 1) % n];
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 || dy == 0) continue;
    if (std::fabs(dx) >= std::fabs(dy)) {
      // Shallow: one blend per column; the outside row is above the edge for a
      // clockwise area walked rightwards.
      const double slope = dy / dx;
      const bool outside_low = (clockwise == 1 && dx > 0) || (clockwise == 0 && dx <= 0);
      const double c_end = R::Floor(std::max(a.x, b.x));
      for (double c = R::Ceil(std::min(a.x, b.x)); c <= c_end; ++c) {
        const double y = (c - a.x) * slope + a.y;
        const double lo = R::Floor(y), hi = R::Ceil(y);
        if (lo == hi) continue;
        const double wr = outside_low ? lo : hi, ot = outside_low ? hi : lo;
        if (wr < 0 || ot < 0 || !inside(c, wr) || !inside(c, ot)) continue;
        BlendEdgePixel(dst, step, type, static_cast<int>(c), static_cast<int>(wr), static_cast<int>(c),
                       static_cast<int>(ot), std::fabs(y - wr), std::fabs(y - ot));
      }
    } else {
      // Steep: one blend per row; the outside column is right of the edge for
      // a clockwise area walked downwards.
      const double slope = dx / dy;
      const bool outside_high = (clockwise == 1 && dy > 0) || (clockwise == 0 && dy <= 0);
      const double r_end = R::Floor(std::max(a.y, b.y));
      for (double r = R::Ceil(std::min(a.y, b.y)); r <= r_end; ++r) {
        const double x = (r - a.y) * slope + a.x;
        const double lo = R::Floor(x), hi = R::Ceil(x);
        if (lo == hi) continue;
        const double wc = outside_high ? hi : lo, oc = outside_high ? lo : hi;
        if (wc < 0 || oc < 0 || !inside(wc, r) || !inside(oc, r)) continue;
        BlendEdgePixel(dst, step, type, static_cast<int>(wc), static_cast<int>(r), static_cast<int>(oc),
                       static_cast<int>(r), std::fabs(x - wc), std::fabs(x - oc));
      }
    }
  }
}

}  // namespace
}  // namespace imagekernels
