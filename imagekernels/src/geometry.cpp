// Geometry of the mapped area: the source quadrilateral, its convexity, its clip
// to the destination region and the row spans that the row kernels fill.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "geometry_internal.h"
#include "geometry_spans.h"
#include "imagekernels/transform.h"

namespace imagekernels {

int SaturatingInt(double v) {
  constexpr double kLimit = 1073741824.0;  // 2^30: far outside any picture
  // Casting a double outside the int range is undefined, so the limits are tested first. This test
  // is negated so that NaN, for which v > -kLimit is false, enters the branch and becomes 0.
  if (!(v > -kLimit)) return v != v ? 0 : -static_cast<int>(kLimit);
  if (v >= kLimit) return static_cast<int>(kLimit);
  return static_cast<int>(v);
}

// The corners follow the outline, so neighbouring indices share an edge and the last joins the
// first. CheckQuadConvex and FillRowSpans depend on this order.
void TransformRectCorners(const double* c, double left, double top, double right, double bottom, Quad quad) {
  auto map = [c](double x, double y) { return QuadPoint{c[0] * x + c[1] * y + c[2], c[3] * x + c[4] * y + c[5]}; };
  quad[0] = map(left, top);
  quad[1] = map(right, top);
  quad[2] = map(right, bottom);
  quad[3] = map(left, bottom);
}

// Compares the turns at the four corners: all positive gives 1, the orientation of an unrotated
// picture; all negative gives 0, a mirrored one; mixed signs are not convex. An unscaled 3 by 2
// region has edges (2, 0) and (0, 1), with cross product 2.
int CheckQuadConvex(const Quad q) {
  const QuadPoint e[4] = {{q[1].x - q[0].x, q[1].y - q[0].y},
                          {q[2].x - q[1].x, q[2].y - q[1].y},
                          {q[3].x - q[2].x, q[3].y - q[2].y},
                          {q[0].x - q[3].x, q[0].y - q[3].y}};
  auto cross = [](QuadPoint a, QuadPoint b) { return a.x * b.y - a.y * b.x; };
  const double k[4] = {cross(e[2], e[3]), cross(e[3], e[0]), cross(e[0], e[1]), cross(e[1], e[2])};
  int positive = 0, negative = 0;
  for (double v : k) {
    if (v == 0) return kTransformDegenerate;
    positive += v > 0;
    negative += v < 0;
  }
  if (positive == 4) return 1;
  if (negative == 4) return 0;
  return kTransformNotConvex;
}

TransformStatus TransformedSourceQuad(int x, int y, int width, int height, Quad quad, const double* coeffs) {
  if (x < 0 || y < 0 || width <= 0 || height <= 0) return kTransformBadSize;
  // The far corner is the centre of the last pixel, hence the - 1; the sum is formed in double so
  // that it cannot overflow int.
  TransformRectCorners(coeffs, x, y, static_cast<double>(x) + (width - 1), static_cast<double>(y) + (height - 1),
                       quad);
  for (int i = 0; i < 4; ++i) {
    // Also false for NaN: a corner that is not finite or far out is refused.
    if (!(std::fabs(quad[i].x) <= kMaxMappedCoordinate && std::fabs(quad[i].y) <= kMaxMappedCoordinate))
      return kTransformSingular;
  }
  const int convex = CheckQuadConvex(quad);
  return convex < 0 ? kTransformSingular : kTransformDone;
}

namespace {

// One clip step against the closed half-plane v >= b (kLower) or v <= b on the
// coordinate y (kOnY) or x. in holds n vertices and room for one more. Returns
// the number of vertices written to out, or -1 when out would overflow.
template <bool kOnY, bool kLower>
int ClipEdgeStep(QuadPoint* in, int n, QuadPoint* out, double b) {
  auto v = [](const QuadPoint& p) { return kOnY ? p.y : p.x; };
  auto u = [](const QuadPoint& p) { return kOnY ? p.x : p.y; };
  auto strictly_in = [b](double c) { return kLower ? c > b : c < b; };
  auto strictly_out = [b](double c) { return kLower ? c < b : c > b; };
  in[n] = in[0];
  int m = 0;
  bool overflow = false;
  auto emit = [&](const QuadPoint& p) {
    // One slot stays free because out becomes in for the next clip step, which appends a copy of
    // the first vertex to close the polygon.
    if (m >= kPolygonCapacity - 1) {
      overflow = true;
      return;
    }
    out[m++] = p;
  };
  auto crossing = [&](const QuadPoint& cur, const QuadPoint& next) {
    // The ends lie strictly on opposite sides of b, so the divisor is not zero. The clipped
    // coordinate is set to b itself, not computed. From (2, 0) to (6, 8) with b = 2 on y, cu = 2 +
    // 2 * 4 / 8 = 3, giving (3, 2).
    const double cu = u(cur) + (b - v(cur)) * (u(next) - u(cur)) / (v(next) - v(cur));
    return kOnY ? QuadPoint{cu, b} : QuadPoint{b, cu};
  };
  // An edge emits its end vertex when that is inside or on the line, and the crossing when it
  // passes through; its start vertex was handled as the end of the previous edge.
  for (int k = 0; k < n; ++k) {
    const QuadPoint& cur = in[k];
    const QuadPoint& next = in[k + 1];
    const double cv = v(cur), nv = v(next);
    if (strictly_in(cv)) {
      if (!strictly_out(nv)) {
        emit(next);
      } else {
        emit(crossing(cur, next));
      }
    } else if (!strictly_out(nv)) {
      if (nv == b || cv == b) {
        emit(next);
      } else {
        emit(crossing(cur, next));
        emit(next);
      }
    }
  }
  return overflow ? -1 : m;
}

}  // namespace

void ClipPolygonToRect(QuadPoint* buf, QuadPoint* work, int* count, int left, int top, int right, int bottom) {
  const int n = *count;
  if (n <= 0 || n > kPolygonCapacity - 1) {
    *count = 0;
    return;
  }
  double min_x, max_x, min_y, max_y;
  PolygonBox(buf, n, &min_x, &max_x, &min_y, &max_y);
  if (top > max_y || bottom < min_y || left > max_x || right < min_x) {
    *count = 0;
    return;
  }
  if (bottom >= max_y && top <= min_y && right >= max_x && left <= min_x) return;

  QuadPoint* in = buf;
  QuadPoint* out = work;
  int m = n;
  auto step = [&](bool skip, auto clip) {
    if (m < 0) return;
    if (skip) {
      std::memcpy(out, in, sizeof(QuadPoint) * m);
    } else {
      m = clip(in, m, out);
    }
    std::swap(in, out);
  };
  step(min_y >= top, [&](QuadPoint* i, int k, QuadPoint* o) { return ClipEdgeStep<true, true>(i, k, o, top); });
  step(bottom >= max_y, [&](QuadPoint* i, int k, QuadPoint* o) { return ClipEdgeStep<true, false>(i, k, o, bottom); });
  step(min_x >= left, [&](QuadPoint* i, int k, QuadPoint* o) { return ClipEdgeStep<false, true>(i, k, o, left); });
  step(right >= max_x, [&](QuadPoint* i, int k, QuadPoint* o) { return ClipEdgeStep<false, false>(i, k, o, right); });
  if (m <= 0) {
    *count = 0;
    return;
  }
  // Four swaps: the result is back in buf. Drop repeated neighbours.
  for (int j = 1; j < m;) {
    if (buf[j].x == buf[j - 1].x && buf[j].y == buf[j - 1].y) {
      std::memmove(buf + j, buf + j + 1, sizeof(QuadPoint) * (m - j - 1));
      --m;
    } else {
      ++j;
    }
  }
  *count = m;
}

void FillRowSpans(const QuadPoint* p, int n, int clockwise, int* spans, int row_count) {
  FillRowSpansWith<StdRounding>(p, n, clockwise, spans, row_count);
}

int BuildRowSpans(const Quad quad, int left, int top, int right, int bottom, int clockwise, int** spans,
                  int* first_row, int* last_row) {
  return BuildRowSpansWith<StdRounding>(quad, left, top, right, bottom, clockwise, spans, first_row, last_row);
}

}  // namespace imagekernels
