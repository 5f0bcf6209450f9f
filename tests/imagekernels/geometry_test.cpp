// Geometry of the mapped area: convexity, the clip to the destination region,
// the row spans, and the aligned work buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "imagekernels/transform.h"

namespace ik = imagekernels;

namespace {

using Spans = std::vector<std::pair<int, int>>;

// Spans of a quadrilateral in the bounds, or an empty list when BuildRowSpans says 0.
Spans SpansOf(const ik::Quad q, int left, int top, int right, int bottom, int clockwise, int* first = nullptr) {
  int* s = nullptr;
  int f = 0, l = 0;
  if (!ik::BuildRowSpans(q, left, top, right, bottom, clockwise, &s, &f, &l)) return {};
  Spans out;
  for (int i = 0; i <= l - f; ++i) out.emplace_back(s[2 * i], s[2 * i + 1]);
  ik::AlignedFree(s);
  if (first) *first = f;
  return out;
}

TEST(Geometry, QuadConvexity) {
  struct Row {
    ik::QuadPoint q[4];
    int expected;
  };
  const Row rows[] = {
      {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 1},           // clockwise with y down
      {{{0, 0}, {0, 2}, {2, 2}, {2, 0}}, 0},           // counter-clockwise
      {{{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}}, -4},      // dented
      {{{0, 0}, {2, 0}, {0, 2}, {2, 2}}, -4},          // crossed
      {{{0, 0}, {1, 0}, {2, 0}, {0, 2}}, -5},          // three corners on a line
      {{{0, 0}, {0, 0}, {2, 2}, {0, 2}}, -5},          // a zero-length edge
  };
  for (const Row& r : rows) EXPECT_EQ(ik::CheckQuadConvex(r.q), r.expected);
}

TEST(Geometry, ClipKeepsVertexOrderOfTheEdgeSteps) {
  ik::QuadPoint buf[ik::kPolygonCapacity] = {{2, 0}, {4, 2}, {2, 4}, {0, 2}}, work[ik::kPolygonCapacity];
  int n = 4;
  ik::ClipPolygonToRect(buf, work, &n, 1, 0, 4, 4);
  const ik::QuadPoint expected[] = {{4, 2}, {2, 4}, {1, 3}, {1, 1}, {2, 0}};
  ASSERT_EQ(n, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(buf[i].x, expected[i].x) << i;
    EXPECT_EQ(buf[i].y, expected[i].y) << i;
  }
  // Wholly outside: nothing left.
  ik::QuadPoint away[ik::kPolygonCapacity] = {{10, 0}, {12, 0}, {12, 2}, {10, 2}};
  n = 4;
  ik::ClipPolygonToRect(away, work, &n, 0, 0, 4, 4);
  EXPECT_EQ(n, 0);
}

// A polygon that is not convex could emit more vertices than the buffers hold:
// the clip gives up instead of writing past them.
TEST(Geometry, ClipRefusesToOverflowItsBuffers) {
  ik::QuadPoint buf[ik::kPolygonCapacity] = {{0, 0}, {1, 10}, {2, 0}, {3, 10}, {4, 0}, {5, 10}, {6, 0}, {7, 10}};
  ik::QuadPoint work[ik::kPolygonCapacity];
  int n = 8;
  ik::ClipPolygonToRect(buf, work, &n, 0, 2, 7, 8);
  EXPECT_EQ(n, 0);
  n = ik::kPolygonCapacity;  // no room for the closing copy
  ik::ClipPolygonToRect(buf, work, &n, 0, 2, 7, 8);
  EXPECT_EQ(n, 0);
}

TEST(Geometry, RowSpans) {
  const ik::Quad diamond = {{2, 0}, {4, 2}, {2, 4}, {0, 2}};
  EXPECT_EQ(SpansOf(diamond, 0, 0, 4, 4, 1), (Spans{{2, 2}, {1, 3}, {0, 4}, {1, 3}, {2, 2}}));
  EXPECT_EQ(SpansOf(diamond, 1, 0, 4, 4, 1), (Spans{{2, 2}, {1, 3}, {1, 4}, {1, 3}, {2, 2}}));
  // The same diamond traversed the other way round, with orientation 0.
  const ik::Quad reversed = {{2, 0}, {0, 2}, {2, 4}, {4, 2}};
  EXPECT_EQ(SpansOf(reversed, 0, 0, 4, 4, 0), (Spans{{2, 2}, {1, 3}, {0, 4}, {1, 3}, {2, 2}}));
  const ik::Quad unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(SpansOf(unit, 0, 0, 1, 1, 1), (Spans{{0, 1}, {0, 1}}));
  // Sides less than 1e-14 from a column count as on it (3 - 2.999999999999991 = 9e-15).
  const ik::Quad tolerant = {{1.00000000000001, 0}, {2.999999999999991, 0}, {2.999999999999991, 2},
                             {1.00000000000001, 2}};
  EXPECT_EQ(SpansOf(tolerant, 0, 0, 9, 9, 1), (Spans{{1, 3}, {1, 3}, {1, 3}}));
  const ik::Quad right_of = {{10, 0}, {12, 0}, {12, 2}, {10, 2}};
  EXPECT_EQ(SpansOf(right_of, 0, 0, 4, 4, 1), Spans{});
  const ik::Quad thin = {{1.2, 0}, {1.8, 0}, {1.8, 3}, {1.2, 3}};
  EXPECT_EQ(SpansOf(thin, 0, 0, 9, 9, 1), Spans{});
  // A clip that leaves one vertex: the corner (4, 4) of a quad beyond the bounds.
  const ik::Quad corner = {{4, 4}, {6, 4}, {6, 6}, {4, 6}};
  int first = -1;
  EXPECT_EQ(SpansOf(corner, 0, 0, 4, 4, 1, &first), (Spans{{4, 4}}));
  EXPECT_EQ(first, 4);
}

// Every span lies inside the bounds even where the tolerance or rounding of a
// crossing would reach one column past them.
TEST(Geometry, SpansStayInsideTheBounds) {
  const ik::Quad q = {{2.00000000000001, -3}, {7.99999999999999, -3}, {7.99999999999999, 12}, {2.00000000000001, 12}};
  for (const auto& [b, e] : SpansOf(q, 3, 0, 7, 9, 1)) {
    EXPECT_GE(b, 3);
    EXPECT_LE(e, 7);
  }
}

TEST(Geometry, AlignedBuffers) {
  EXPECT_EQ(ik::AlignedAlloc32s(0), nullptr);
  EXPECT_EQ(ik::AlignedAlloc8u(-5), nullptr);
  ik::AlignedFree(nullptr);
  for (int count : {1, 3, 31, 1000}) {
    for (void* block : {ik::AlignedAlloc32s(count), ik::AlignedAlloc8u(count)}) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
      std::memset(block, 0xFF, count);  // the whole block is usable; the raw pointer survives below it
      ik::AlignedFree(block);
    }
  }
}

}  // namespace
