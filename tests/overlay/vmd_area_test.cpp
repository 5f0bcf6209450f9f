// The motion-detection areas: their drawing against a raster computed from
// the drawing rules (drawn before the picture, which never covers what an
// area painted), and the list and geometry operations as tables.
#include "overlay/vmd_area.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "area_reference.h"
#include "canvas.h"

namespace overlay {
namespace {

using namespace plat;
using test::Canvas;
using test::PictureAt;

constexpr COLORREF kStale = 0x123456;  // what the window showed before
constexpr COLORREF kWhite = 0xFFFFFF;

// Draws the list as the frame display does: areas onto the window, then the
// picture over everything the areas left.
void DrawLikeTheDisplay(const CVMDAreaList& list, Canvas* window, POINT origin) {
  Canvas picture(window->width(), window->height());
  picture.Paint(PictureAt);
  window->Paint([](int, int) { return kStale; });
  list.DrawAll(window->dc(), origin);
  window->Blit(picture);
  SelectClipRgn(window->dc(), nullptr);
}

void CheckRaster(const CVMDAreaList& list, const Canvas& window, POINT origin) {
  const test::AreaRaster areas(list, window.width(), window.height(), origin);
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) {
      const COLORREF want = areas.Decided(x, y) ? areas.At(x, y) : PictureAt(x, y);
      const COLORREF got = window.At(x, y);
      if (want == test::kDotted)
        ASSERT_TRUE(got == 0 || got == kWhite) << x << "," << y << " " << got;
      else
        ASSERT_EQ(got, want) << x << "," << y;
    }
}

class Areas : public testing::Test {
 protected:
  void SetUp() override {
    list.SetCount(8);
    // (index, pattern, colour, rectangle in view coordinates)
    const struct {
      int pattern;
      COLORREF colour;
      RECT rect;
    } rows[] = {{0, 0xFF0000, {10, 10, 50, 40}},  {1, 0x00FF00, {90, 10, 60, 50}},   {2, kWhite, {110, 10, 150, 50}},
                {3, 0x0000FF, {10, 60, 60, 100}}, {4, 0x00FFFF, {70, 60, 120, 100}}, {0, 0x00FFFF, {130, 60, 180, 110}},
                {0, 0xFF00FF, {150, 80, 190, 130}}, {3, kWhite, {20, 110, 70, 140}}};
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(list.SetAreaRect(i, rows[i].rect.left, rows[i].rect.top, rows[i].rect.right, rows[i].rect.bottom), 1);
      list.GetAt(i)->SetPattern(rows[i].pattern);
      ASSERT_EQ(list.GetAt(i)->SetColor(rows[i].colour), 0);
    }
  }
  CVMDAreaList list;
};

TEST_F(Areas, EachPatternOverThePictureAndOrderDecidesOverlaps) {
  Canvas window(220, 160);
  const POINT origin{6, 4};  // the view position
  DrawLikeTheDisplay(list, &window, origin);
  CheckRaster(list, window, origin);
  // Area 6 (order 6) is drawn before area 5 and covers it; sent to the
  // bottom it is covered instead.
  EXPECT_EQ(window.At(160 + origin.x, 90 + origin.y), 0xFF00FFu);
  list.ChangeOrder(6, 1);
  DrawLikeTheDisplay(list, &window, origin);
  CheckRaster(list, window, origin);
  EXPECT_EQ(window.At(160 + origin.x, 90 + origin.y), 0x00FFFFu);
  // A selected area takes its selected colour; a white dotted frame is black.
  list.GetAt(1)->SetSelected(1);
  DrawLikeTheDisplay(list, &window, origin);
  CheckRaster(list, window, origin);
  EXPECT_EQ(window.At(62 + origin.x, 30 + origin.y), 0x0000FFu);
  bool dark = false;
  for (int x = 110; x < 149; ++x) dark |= window.At(x + origin.x, 10 + origin.y) == 0;
  EXPECT_TRUE(dark);
}

TEST_F(Areas, LabelsAreDrawnAndNeverCovered) {
  for (int i = 0; i < 8; ++i) list.GetAt(i)->SetInfoMode(i == 0 ? 1 : 2);
  list.GetAt(0)->SetInfoOffset(4);  // "5"
  Canvas window(220, 160);
  DrawLikeTheDisplay(list, &window, POINT{0, 0});
  // A filled area's label is black (its pen) inside the fill near the top-left.
  int black = 0;
  for (int y = 15; y < 39; ++y)
    for (int x = 15; x < 40; ++x) black += window.At(x, y) == 0;
  EXPECT_GT(black, 5);
  // A frame's label is in its colour, centred, where the picture would be.
  int green = 0;
  for (int y = 14; y < 47; ++y)
    for (int x = 64; x < 86; ++x) green += window.At(x, y) == 0x00FF00;
  EXPECT_GT(green, 5);
  // The label-only area shows its label and the picture around it.
  int label = 0, picture = 0;
  for (int y = 60; y < 101; ++y)
    for (int x = 70; x < 119; ++x) {
      label += window.At(x, y) == 0x00FFFF;
      picture += window.At(x, y) == PictureAt(x, y);
    }
  EXPECT_GT(label, 5);
  EXPECT_GT(picture, 1000);
}

// A list with the same areas that has never been drawn.
std::unique_ptr<CVMDAreaList> FreshCopy(const CVMDAreaList& list) {
  auto copy = std::make_unique<CVMDAreaList>();
  copy->SetCount(list.GetCount());
  for (int i = 0; i < list.GetCount(); ++i) {
    const CVMDArea& a = *list.GetAt(i);
    CVMDArea& c = *copy->GetAt(i);
    c.SetRect(a.left, a.top, a.right, a.bottom);
    c.SetPattern(a.pattern());
    c.SetColor(a.color());
    c.SetSelected(a.IsSelected());
    c.SetInfoMode(a.info_mode());
    c.SetInfoFontSize(a.info_font_size());
    c.SetInfoOffset(a.GetInfoOffset());
    c.SetOrder(a.order());
  }
  return copy;
}

TEST_F(Areas, RedrawnLabelsFollowEveryChange) {
  for (int i = 0; i < 8; ++i) list.GetAt(i)->SetInfoMode(2);
  const struct {
    const char* change;
    std::function<void(CVMDAreaList&)> apply;
    POINT origin;
  } steps[] = {
      {"first draw", [](CVMDAreaList&) {}, {0, 0}},
      {"view moved", [](CVMDAreaList&) {}, {7, 3}},
      {"area moved", [](CVMDAreaList& l) { l.SetAreaRect(0, 30, 20, 80, 60); }, {7, 3}},
      {"number", [](CVMDAreaList& l) { l.GetAt(3)->SetInfoOffset(9); }, {7, 3}},
      {"font size", [](CVMDAreaList& l) { l.GetAt(4)->SetInfoFontSize(9); }, {7, 3}},
      {"mode", [](CVMDAreaList& l) { l.GetAt(5)->SetInfoMode(1); }, {7, 3}},
      {"pattern", [](CVMDAreaList& l) { l.GetAt(6)->SetPattern(2); }, {7, 3}},
  };
  Canvas window(220, 160), fresh(220, 160);
  for (const auto& step : steps) {
    step.apply(list);
    DrawLikeTheDisplay(list, &window, step.origin);
    DrawLikeTheDisplay(*FreshCopy(list), &fresh, step.origin);
    for (int y = 0; y < window.height(); ++y)
      for (int x = 0; x < window.width(); ++x)
        ASSERT_EQ(window.At(x, y), fresh.At(x, y)) << step.change << " at " << x << "," << y;
  }
}

TEST(AreaList, EditingOperations) {
  CVMDAreaList list;
  list.SetCount(8);
  EXPECT_EQ(list.GetAt(8), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  EXPECT_EQ(list.GetAt(1)->color(), 0xFF0000u);
  EXPECT_EQ(list.GetAt(3)->color(), 0x0000FFu);
  EXPECT_EQ(list.GetAt(5)->color(), kWhite);
  EXPECT_EQ(list.IsEmptyAt(99) + list.IsMovableAt(-1), 2);
  // SetAreaRect normalises; an empty rectangle clears the area.
  EXPECT_EQ(list.SetAreaRect(2, 50, 40, 10, 20), 1);
  EXPECT_EQ(list.GetAt(2)->Normalized().left, 10);
  EXPECT_EQ(list.GetAt(2)->left, 10);
  EXPECT_EQ(list.GetAt(2)->bottom, 40);
  list.GetAt(2)->SetSelected(1);
  EXPECT_EQ(list.SetAreaRect(2, 10, 20, 10, 90), 0);
  EXPECT_TRUE(list.GetAt(2)->IsEmpty());
  EXPECT_FALSE(list.GetAt(2)->IsSelected());
  EXPECT_EQ(list.SetAreaRect(8, 0, 0, 5, 5), 0);
  // AddArea takes the lowest empty number.
  list.SetAreaRect(0, 0, 0, 5, 5);
  EXPECT_EQ(list.AddArea(1, 1, 1, 1), list.GetAt(1));
  EXPECT_TRUE(list.GetAt(1)->IsEmpty());  // a zero-size area is still empty
  EXPECT_EQ(list.CountUsed(), 1);
  EXPECT_EQ(list.CountOtherUsedOfFirstTwo(list.GetAt(0)), 0);
  EXPECT_EQ(list.CountOtherUsedOfFirstTwo(list.GetAt(5)), 1);
  list.SetAreaRect(1, 0, 0, 9, 9);
  EXPECT_EQ(list.CountOtherUsedOfFirstTwo(nullptr), 2);
  for (int i = 2; i < 8; ++i) list.SetAreaRect(i, 0, 0, 3, 3);
  EXPECT_EQ(list.AddArea(0, 0, 1, 1), nullptr);
  list.ClearAll();
  EXPECT_EQ(list.CountUsed(), 0);
  // Setters refuse out-of-range values and keep the old one.
  CVMDArea* a = list.GetAt(0);
  EXPECT_EQ(a->SetColor(0x1000000), -1);
  EXPECT_EQ(a->SetSelectColor(0x1000000), -1);
  EXPECT_EQ(a->SetSelected(2), -1);
  EXPECT_EQ(a->SetInfoMode(3), -1);
  EXPECT_EQ(a->SetInfoFontSize(7), -1);
  EXPECT_EQ(a->SetInfoFontSize(97), -1);
  EXPECT_EQ(a->info_font_size(), 20);
  a->SetPattern(5);
  EXPECT_EQ(a->pattern(), 0);
  list.SetCount(3);
  EXPECT_EQ(list.GetCount(), 3);
  list.SetCount(5);
  EXPECT_EQ(list.GetAt(4)->order(), 4);
}

TEST(AreaList, ChangeOrder) {
  const struct {
    int n, mode;
    std::vector<int> orders;
  } rows[] = {
      {3, 1, {1, 2, 3, 0, 4, 5, 6, 7}}, {3, 2, {0, 1, 2, 7, 3, 4, 5, 6}}, {0, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {7, 2, {0, 1, 2, 3, 4, 5, 6, 7}}, {3, 0, {0, 1, 2, 3, 4, 5, 6, 7}}, {8, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {-1, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& row : rows) {
    CVMDAreaList list;
    list.SetCount(8);
    list.ChangeOrder(row.n, row.mode);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list.GetAt(i)->order(), row.orders[i]) << row.n << "/" << row.mode << " area " << i;
  }
}

TEST(AreaGeometry, SnapToScale) {
  const struct {
    LONG value, count, view, lo, hi, want;
  } rows[] = {
      {250, 4, 640, 0, 640, 160},  {700, 4, 640, 0, 640, 640},      {-5, 0, 640, 10, 600, 10},
      {700, 0, 640, 0, 600, 600},  {100, 0, 640, 0, 0, 0},          {100, 700, 640, 0, 640, 0},
      {INT_MIN, 4, 640, 0, 640, 0}, {INT_MAX, 3, 9999, 0, INT_MAX, 9999}, {50, 0, 640, 100, 90, 90},
  };
  for (const auto& r : rows)
    EXPECT_EQ(SnapToScale(r.value, r.count, r.view, r.lo, r.hi), r.want) << r.value << " count " << r.count;
}

TEST(AreaGeometry, SnapEdge) {
  const struct {
    int axis;
    RECT in;
    LONG origin, length, size, step;
    int result;
    LONG start, end;
  } rows[] = {
      {0, {-10, 0, 30, 5}, 0, 100, 40, 0, 1, 0, 40},   {0, {80, 0, 120, 5}, 0, 100, 40, 0, 1, 60, 100},
      {1, {0, 50, 5, 90}, 0, 100, 40, 7, 1, 49, 89},   {0, {55, 0, 95, 5}, 0, 100, 40, 60, 1, 55, 95},
      {0, {5, 0, 9, 5}, 0, 100, 0, 1, 0, 5, 9},        {0, {5, 0, 9, 5}, 0, 100, 101, 1, 0, 5, 9},
      {1, {0, 5, 5, 9}, 20, 100, 30, 10, 1, 20, 50},   {0, {INT_MAX - 5, 0, INT_MAX, 5}, 0, 9999, 10, 0, 1, 9989, 9999},
  };
  for (const auto& r : rows) {
    RECT rect = r.in;
    EXPECT_EQ(SnapEdge(r.axis, &rect, r.origin, r.length, r.size, r.step), r.result);
    EXPECT_EQ(r.axis == 0 ? rect.left : rect.top, r.start);
    EXPECT_EQ(r.axis == 0 ? rect.right : rect.bottom, r.end);
  }
}

TEST(AreaGeometry, LimitDragRect) {
  const struct {
    double ratio;
    LONG min, max;
    RECT area;
    POINT corner, want;
  } rows[] = {
      {0.75, 0, 4096, {100, 100, 0, 0}, {200, 300}, {200, 175}},   // height follows the width
      {0.75, 0, 4096, {100, 100, 0, 0}, {0, 0}, {0, 25}},          // up and to the left
      {0.75, 0, 4096, {100, 100, 0, 0}, {700, 300}, {606, 480}},   // right edge, then bottom edge
      {0.5625, 50, 200, {100, 100, 0, 0}, {120, 300}, {150, 128}},  // widened to the minimum
      {0.75, 50, 200, {100, 100, 0, 0}, {500, 110}, {300, 250}},   // narrowed to the maximum
      {0.75, 0, 4096, {100, 30, 0, 0}, {300, 0}, {140, 0}},        // top edge
      {0.75, 300, 400, {600, 100, 0, 0}, {700, 200}, {600, 100}},  // cannot fit: collapses
      {0, 0, 4096, {100, 100, 0, 0}, {123, 456}, {123, 456}},      // no ratio: unchanged
  };
  for (const auto& r : rows) {
    DragLimits lim{r.ratio, r.min, r.max, 640, 480};
    LONG x = r.corner.x, y = r.corner.y;
    EXPECT_EQ(LimitDragRect(&x, &y, &r.area, lim), 0);
    EXPECT_EQ(x, r.want.x) << r.corner.x << "," << r.corner.y;
    EXPECT_EQ(y, r.want.y) << r.corner.x << "," << r.corner.y;
  }
  LONG x = 1, y = 2;
  EXPECT_EQ(LimitDragRect(&x, &y, nullptr, DragLimits{0.75, 0, 4096, 640, 480}), 1);
  RECT huge{INT_MAX, INT_MIN, 0, 0};
  x = INT_MIN, y = INT_MAX;
  EXPECT_EQ(LimitDragRect(&x, &y, &huge, DragLimits{0.75, 0, 4095, INT_MAX, INT_MAX}), 0);
}

TEST(AreaGeometry, SeparateLayout) {
  const RECT b{0, 0, 641, 481};
  const struct {
    int mode, n;
    RECT want;
  } rows[] = {
      {1, 0, {0, 0, 641, 241}},   {1, 1, {0, 241, 641, 481}}, {2, 0, {0, 0, 321, 241}},  {2, 1, {321, 0, 641, 241}},
      {2, 2, {0, 241, 321, 481}}, {2, 3, {321, 241, 641, 481}}, {1, 2, {0, 0, 0, 0}},    {0, 0, {0, 0, 0, 0}},
      {2, -1, {0, 0, 0, 0}},
  };
  for (const auto& r : rows) {
    const RECT got = SeparateSubRect(b, r.mode, r.n);
    EXPECT_TRUE(got.left == r.want.left && got.top == r.want.top && got.right == r.want.right &&
                got.bottom == r.want.bottom)
        << r.mode << "/" << r.n;
  }
  EXPECT_EQ(HitSeparateSubRect(b, 2, 640, 480), 3);
  EXPECT_EQ(HitSeparateSubRect(b, 2, 320, 240), 0);
  EXPECT_EQ(HitSeparateSubRect(b, 1, 5, 241), 1);
  EXPECT_EQ(HitSeparateSubRect(b, 2, 641, 0), -1);
  EXPECT_EQ(HitSeparateSubRect(b, 0, 5, 5), -1);
  EXPECT_EQ(FindSeparateSubRect(b, 2, 400, 5).left, 321);
  EXPECT_EQ(AreaColorByType(2), 0x00FF00u);
  EXPECT_EQ(AreaColorByType(9), kWhite);

  CVMDAreaList list;
  list.SetCount(8);
  EXPECT_EQ(SeparateAreaColor(list, b, 1, 0), kWhite);
  EXPECT_EQ(SeparateAreaColor(list, b, 1, 1), 0x00FF00u);
  list.SetAreaRect(4, 10, 10, 100, 100);  // white, in half 0
  list.SetAreaRect(1, 10, 300, 100, 400);
  list.GetAt(1)->SetColor(0x00FF00);
  EXPECT_EQ(SeparateAreaColor(list, b, 1, 0), 0xFF0000u);
  EXPECT_EQ(SeparateAreaColor(list, b, 1, 1), 0x0000FFu);
  EXPECT_EQ(SeparateAreaColor(list, b, 2, 3), 0x0000FFu);
  EXPECT_EQ(SeparateAreaColor(list, b, 0, 1), 0u);
  EXPECT_EQ(OverlapArea(RECT{0, 0, 10, 10}, RECT{15, 8, 5, 20}), 10);
  EXPECT_EQ(OverlapArea(RECT{0, 0, 10, 10}, RECT{10, 0, 20, 10}), 0);
  EXPECT_EQ(OverlapArea(RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, RECT{INT_MAX, INT_MAX, INT_MIN, INT_MIN}),
            INT64_MAX);
}

}  // namespace
}  // namespace overlay
