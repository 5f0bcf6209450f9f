#include "plat/gdiplus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace plat {
namespace {

// A started layer and a graphics object over a black top-down DIB section.
class Gp : public testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  void SetUp() override {
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height makes the section top-down, so row y starts at bits_[y * W]. At 32 bits
    // a pixel the rows need no padding, which keeps the stride equal to W.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bmp_);
    ASSERT_EQ(GdipCreateFromHDC(dc_, &g_), Ok);
  }
  void TearDown() override {
    // Teardown runs opposite to setup: the graphics object goes before its DC, and the old bitmap
    // is selected back because a bitmap still selected into a DC can't be deleted. The layer shuts
    // down last.
    GdipDeleteGraphics(g_);
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
    GdiplusShutdown(token_);
  }
  // The top byte is masked off, so tests compare plain 0xRRGGBB whatever the drawing call left
  // there.
  std::uint32_t px(int x, int y) const { return bits_[y * W + x] & 0xFFFFFF; }
  int red(int x, int y) const { return static_cast<int>((bits_[y * W + x] >> 16) & 0xFF); }
  int Count(bool (*f)(std::uint32_t)) const {
    int n = 0;
    for (int i = 0; i < W * H; ++i) n += f(bits_[i] & 0xFFFFFF);
    return n;
  }
  // Right and bottom are exclusive: a lone pixel at (2, 3) gives {2, 3, 3, 4}. With nothing drawn
  // the starting values {W, H, -1, -1} remain, so right is less than left.
  RECT InkBox() const {
    RECT r{W, H, -1, -1};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (px(x, y)) r = {std::min<LONG>(r.left, x), std::min<LONG>(r.top, y), std::max<LONG>(r.right, x + 1),
                           std::max<LONG>(r.bottom, y + 1)};
    return r;
  }
  ULONG_PTR token_ = 0;
  HDC dc_ = nullptr;
  HBITMAP bmp_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* bits_ = nullptr;
  GpGraphics* g_ = nullptr;
};

TEST(GdiplusStartupTest, FailedStartUpLeavesEveryCallInert) {
  GdiplusStartupInput in;
  // Starts nonzero so that the check below proves the failed start wrote a zero token.
  ULONG_PTR token = 99;
  GdiplusFailStartupForTesting(true);
  EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), GenericError);
  EXPECT_EQ(token, 0u);
  // Lifting the forced failure doesn't start the layer; the calls below are still refused until a
  // startup succeeds.
  GdiplusFailStartupForTesting(false);
  HDC dc = CreateCompatibleDC(nullptr);
  GpGraphics* g = nullptr;
  GpPen* pen = nullptr;
  EXPECT_EQ(GdipCreateFromHDC(dc, &g), GdiplusNotInitialized);
  EXPECT_EQ(GdipCreatePen1(0xFFFFFFFF, 1, UnitPixel, &pen), GdiplusNotInitialized);
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  EXPECT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  // The delete that follows expects Ok, so this refusal must leave the graphics object from the
  // line above in g.
  EXPECT_EQ(GdipCreateFromHDC(reinterpret_cast<HDC>(0x7), &g), InvalidParameter);
  EXPECT_EQ(GdipDeleteGraphics(g), Ok);
  GdiplusShutdown(token);
  // The same DC was accepted while the layer ran, so the refusal comes from the shutdown and not
  // from the handle.
  EXPECT_EQ(GdipCreateFromHDC(dc, &g), GdiplusNotInitialized);
  DeleteDC(dc);
}

TEST_F(Gp, AliasedFillsCoverWholePixelsAndAlphaBlends) {
  GpSolidFill* b = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFFFF0000, &b), Ok);
  ASSERT_EQ(GdipFillRectangleI(g_, b, 2, 3, 4, 5), Ok);
  // 4 by 5 pixels make 20, all pure red: a blended edge pixel would lower the count.
  EXPECT_EQ(Count([](std::uint32_t p) { return p == 0xFF0000; }), 20);
  EXPECT_EQ(InkBox().left, 2);
  EXPECT_EQ(InkBox().top, 3);
  EXPECT_EQ(InkBox().right, 6);
  EXPECT_EQ(InkBox().bottom, 8);
  GdipSetSolidFillColor(b, 0x800000FF);  // half-transparent blue over the red
  GdipFillRectangleI(g_, b, 0, 0, W, H);
  // Alpha 0x80 is 128 of 255. The red below keeps 255 * 127 / 255 = 127 and the new blue adds 128;
  // over black at (30, 30) the blue is 128 as well.
  EXPECT_NEAR(red(3, 4), 127, 2);
  EXPECT_NEAR(static_cast<int>(px(3, 4) & 0xFF), 128, 2);
  EXPECT_NEAR(static_cast<int>(px(30, 30) & 0xFF), 128, 2);
  GdipDeleteBrush(b);
}

TEST_F(Gp, SmoothingDecidesWhetherEdgesBlend) {
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(0xFFFF0000, 3, UnitPixel, &pen), Ok);
  // With a pure red pen on black, any other value is a blended edge pixel.
  auto partial = [](std::uint32_t p) { return p != 0 && p != 0xFF0000; };
  GdipDrawLineI(g_, pen, 2, 2, 60, 40);
  EXPECT_EQ(Count(partial), 0);
  SmoothingMode m;
  GdipGetSmoothingMode(g_, &m);
  EXPECT_EQ(m, SmoothingModeNone);
  EXPECT_EQ(GdipSetSmoothingMode(g_, SmoothingModeAntiAlias), Ok);
  GdipDrawLineI(g_, pen, 2, 40, 60, 2);
  // The aliased line is still in the bitmap but contributes no partial pixels, so these come from
  // the smoothed one.
  EXPECT_GT(Count(partial), 20);
  EXPECT_EQ(GdipSetSmoothingMode(g_, static_cast<SmoothingMode>(9)), InvalidParameter);
  GdipDeletePen(pen);
}

TEST_F(Gp, InsetPenStaysInsideTheRectangle) {
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFFFFFFFF, 4, UnitPixel, &pen);
  for (PenAlignment a : {PenAlignmentInset, PenAlignmentCenter}) {
    // Without clearing, the inset outline would still be there when the centred one is measured.
    std::fill(bits_, bits_ + W * H, 0u);
    GdipSetPenMode(pen, a);
    GdipDrawRectangleI(g_, pen, 10, 10, 20, 20);
    RECT ink = InkBox();
    if (a == PenAlignmentInset) {
      EXPECT_EQ(ink.left, 10);
      EXPECT_EQ(ink.right, 30);  // pixels 10..29
    } else {
      // Half of the 4-pixel pen falls on each side of the edge: the left edge at 10 covers 8..11
      // and the right edge at 30 covers 28..31, so the exclusive bound is 32.
      EXPECT_EQ(ink.left, 8);
      EXPECT_EQ(ink.right, 32);
    }
    EXPECT_EQ(px(20, 20), 0u);
  }
  GdipDeletePen(pen);
}

TEST_F(Gp, DashedPenLeavesGaps) {
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFFFFFFFF, 1, UnitPixel, &pen);
  GdipSetPenDashStyle(pen, DashStyleDash);
  GdipDrawLineI(g_, pen, 0, 5, 40, 5);
  std::string row;
  for (int x = 0; x < 12; ++x) row += px(x, 5) ? '#' : '.';
  // Dash lengths scale with the pen width. At width 1 a dash is three pixels and a gap one, so
  // twelve pixels show three whole periods.
  EXPECT_EQ(row, "###.###.###.");
  GdipDeletePen(pen);
}

TEST_F(Gp, VerticalGradientRunsBetweenItsColours) {
  GpRect r{0, 0, 10, 40};
  GpLineGradient* b = nullptr;
  ASSERT_EQ(GdipCreateLineBrushFromRectI(&r, 0xFF000000, 0xFFFF0000, LinearGradientModeVertical, WrapModeTile, &b),
            Ok);
  GdipFillRectangleI(g_, b, 0, 0, 10, 40);
  // 255 spread over 40 rows is about 6.4 a row, which puts row 0 near 0, row 20 near 128 and row
  // 39 near 250. The bounds leave room for either way of sampling a row.
  EXPECT_LE(red(5, 0), 10);
  EXPECT_GE(red(5, 39), 240);
  for (int y = 1; y < 40; ++y) EXPECT_GE(red(5, y), red(5, y - 1)) << y;
  EXPECT_NEAR(red(5, 20), 128, 8);
  GdipDeleteBrush(b);
  GpPoint same{3, 3};
  // Two equal points give the gradient no direction or length, so creation must fail.
  EXPECT_EQ(GdipCreateLineBrushI(&same, &same, 0, 0, WrapModeTile, &b), InvalidParameter);
}

TEST_F(Gp, RegionsOfPathsAnswerHitTests) {
  GpPath* square = nullptr;
  GpPath* hole = nullptr;
  GdipCreatePath(FillModeWinding, &square);
  GdipCreatePath(FillModeAlternate, &hole);
  GpPoint sq[] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  GdipAddPathPolygonI(square, sq, 4);
  GdipAddPathRectangleI(hole, 5, 5, 10, 10);
  GpRegion* r = nullptr;
  ASSERT_EQ(GdipCreateRegionPath(square, &r), Ok);
  ASSERT_EQ(GdipCombineRegionPath(r, hole, CombineModeExclude), Ok);
  struct Case {
    int x, y;
    // The hole spans 5 to 15 in both directions, so (10, 10) is out while (18, 10) lies in the rim
    // between hole and outer edge. The last two points miss the square altogether.
    BOOL in;
  } cases[] = {{2, 2, TRUE}, {10, 10, FALSE}, {18, 10, TRUE}, {25, 10, FALSE}, {-1, 5, FALSE}};
  for (auto& c : cases) {
    // Neither TRUE nor FALSE, so a call that returns Ok without writing its answer fails the
    // comparison.
    BOOL in = 2;
    EXPECT_EQ(GdipIsVisibleRegionPointI(r, c.x, c.y, g_, &in), Ok);
    EXPECT_EQ(in, c.in) << c.x << "," << c.y;
  }
  GdipDeleteRegion(r);
  GdipDeletePath(square);
  GdipDeletePath(hole);
}

TEST_F(Gp, FillModesOfAStar) {
  GpSolidFill* b = nullptr;
  GdipCreateSolidFill(0xFFFFFFFF, &b);
  // Each edge skips a tip, so the outline crosses itself around a central pentagon. Alternate
  // filling leaves out the doubly wound centre, winding filling includes it, and the tip at (32,
  // 8) is wound once and filled either way.
  GpPoint star[] = {{32, 2}, {44, 44}, {6, 16}, {58, 16}, {20, 44}};
  GdipFillPolygonI(g_, b, star, 5, FillModeAlternate);
  EXPECT_EQ(px(32, 24), 0u);  // the centre is wound twice
  EXPECT_EQ(px(32, 8), 0xFFFFFFu);
  GdipFillPolygonI(g_, b, star, 5, FillModeWinding);
  EXPECT_EQ(px(32, 24), 0xFFFFFFu);
  GdipDeleteBrush(b);
}

TEST_F(Gp, StringsAlignInTheirBox) {
  GpFontFamily* fam = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &fam), Ok);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(fam, 14.0f, FontStyleRegular, UnitPoint, &font), Ok);
  GpSolidFill* white = nullptr;
  GdipCreateSolidFill(0xFFFFFFFF, &white);
  GpStringFormat* fmt = nullptr;
  GdipCreateStringFormat(0, 0, &fmt);
  struct Case {
    StringAlignment h, v;
  } cases[] = {{StringAlignmentCenter, StringAlignmentCenter}, {StringAlignmentFar, StringAlignmentNear},
               {StringAlignmentNear, StringAlignmentFar}};
  // The box runs from (4, 4) to (60, 44) with its centre at (32, 24); the expectations below use
  // these numbers. Tolerances allow for the side bearings and line spacing around the digits.
  const GpRectF box{4, 4, 56, 40};
  for (auto& c : cases) {
    std::fill(bits_, bits_ + W * H, 0u);
    GdipSetStringFormatAlign(fmt, c.h);
    GdipSetStringFormatLineAlign(fmt, c.v);
    ASSERT_EQ(GdipDrawString(g_, u"70", -1, font, &box, fmt, white), Ok);
    RECT ink = InkBox();
    SCOPED_TRACE(testing::Message() << c.h << "/" << c.v);
    // Stops at an empty InkBox, whose starting values would make the position checks meaningless.
    ASSERT_GT(ink.right, ink.left);
    if (c.h == StringAlignmentCenter) {
      EXPECT_NEAR((ink.left + ink.right) / 2.0, 32, 2);
    }
    if (c.h == StringAlignmentFar) {
      EXPECT_NEAR(ink.right, 60, 3);
    }
    if (c.h == StringAlignmentNear) {
      EXPECT_NEAR(ink.left, 4, 3);
    }
    if (c.v == StringAlignmentCenter) {
      EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 24, 3);
    }
    if (c.v == StringAlignmentNear) {
      EXPECT_LE(ink.top, 10);
    }
    if (c.v == StringAlignmentFar) {
      EXPECT_GE(ink.bottom, 40);
    }
  }
  GpRectF measured{};
  ASSERT_EQ(GdipMeasureString(g_, u"70", -1, font, &box, fmt, &measured, nullptr, nullptr), Ok);
  GpFont* bold = nullptr;
  GdipCreateFont(fam, 14.0f, FontStyleBold, UnitPoint, &bold);
  GpRectF measured_bold{};
  GdipMeasureString(g_, u"Wide words", -1, bold, &box, fmt, &measured_bold, nullptr, nullptr);
  GdipMeasureString(g_, u"Wide words", -1, font, &box, fmt, &measured, nullptr, nullptr);
  EXPECT_GT(measured_bold.Width, measured.Width);
  // 14 points at 96 dpi are 18.67 pixels; times a line spacing of 1.15 that is about 21.5, the
  // height of a single line.
  EXPECT_NEAR(measured.Height, 14 * 96 / 72.0 * 1.15, 1.0);
  GdipDeleteFont(bold);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(fam);
  GdipDeleteBrush(white);
  GdipDeleteStringFormat(fmt);
}

TEST_F(Gp, ArcsAndEllipsesStayInTheirSquare) {
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFFFFFFFF, 1, UnitPixel, &pen);
  GdipDrawArcI(g_, pen, 10, 10, 20, 20, 0, 90);  // clockwise from 3 o'clock to 6 o'clock
  RECT ink = InkBox();
  // The circle's centre is (20, 20), so this quarter lies within 20..30 both ways, with one pixel
  // of slack for the pen.
  EXPECT_GE(ink.left, 19);
  EXPECT_GE(ink.top, 19);
  EXPECT_LE(ink.right, 31);
  EXPECT_LE(ink.bottom, 31);
  std::fill(bits_, bits_ + W * H, 0u);
  GpSolidFill* b = nullptr;
  GdipCreateSolidFill(0xFFFFFFFF, &b);
  GdipFillEllipseI(g_, b, 10, 10, 20, 20);
  ink = InkBox();
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.right, 30);
  GdipDeleteBrush(b);
  GdipDeletePen(pen);
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

// Both layers draw upright into bottom-up DIB sections, as into top-down ones.
// The drawing calls on one bitmap share a kept cairo context: each starts
// from its initial state, whatever the previous one set (a text box's clip,
// the figures' half-pixel offset and smoothing, the font, the colour). Three
// calls on disjoint parts of one bitmap give what each gives on its own.
TEST_F(Gp, CallsOnOneBitmapStartFromTheInitialState) {
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(0xFF00FF00, 2, UnitPixel, &pen), Ok);
  auto boxed_text = [](HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0x00FFFF);
    RECT r{0, 0, 30, 16};
    DrawText(dc, "Ab", -1, &r, DT_SINGLELINE);
  };
  auto line = [&](GpGraphics* g) {
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GdipDrawLineI(g, pen, 2, 44, 28, 30);
  };
  auto text = [](HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0xFF8040);
    TextOut(dc, 36, 24, "c", 1);
  };
  boxed_text(dc_);
  line(g_);
  text(dc_);
  std::vector<std::uint32_t> alone(static_cast<std::size_t>(W) * H, 0);
  for (int step = 0; step < 3; ++step) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::uint32_t* bits = nullptr;
    HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ old = SelectObject(dc, b);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
    if (step == 0) boxed_text(dc);
    if (step == 1) line(g);
    if (step == 2) text(dc);
    for (int i = 0; i < W * H; ++i) alone[static_cast<std::size_t>(i)] |= bits[i] & 0xFFFFFF;
    GdipDeleteGraphics(g);
    SelectObject(dc, old);
    DeleteObject(b);
    DeleteDC(dc);
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(px(x, y), alone[static_cast<std::size_t>(y * W + x)]) << x << "," << y;
  EXPECT_GT(Count([](std::uint32_t p) { return p == 0xFFFF00; }), 0);  // the yellow text drawn
  GdipDeletePen(pen);
}

// Both layers draw upright into bottom-up DIB sections, as into top-down ones.
TEST(GdiplusBottomUp, DrawingMatchesTheTopDownResult) {
  GdiplusStartupInput in;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  std::vector<COLORREF> results[2];
  for (int order = 0; order < 2; ++order) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // Pass 0 uses a negative height for top-down rows, pass 1 a positive one for bottom-up rows.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, order ? 30 : -30, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, b);
    GpGraphics* g = nullptr;
    GdipCreateFromHDC(dc, &g);
    GpSolidFill* fill = nullptr;
    GdipCreateSolidFill(0xFF00FF00, &fill);
    GdipFillRectangleI(g, fill, 2, 3, 4, 5);
    GdipDeleteBrush(fill);
    GdipDeleteGraphics(g);
    SetTextColor(dc, 0xFFFFFF);
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 12, 4, "Ab", 2);
    // GetPixel takes DC coordinates, so both passes are recorded from the visual top row down
    // whatever their memory order.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) results[order].push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteObject(b);
    DeleteDC(dc);
  }
  // Glyph edges may round a level or two apart in flipped memory.
  int differ = 0;
  for (std::size_t i = 0; i < results[0].size(); ++i)
    for (int shift : {0, 8, 16})
      differ += std::abs(static_cast<int>((results[0][i] >> shift) & 0xFF) -
                         static_cast<int>((results[1][i] >> shift) & 0xFF)) > 4;
  EXPECT_EQ(differ, 0);
  // Two equally wrong pictures would also match, so this pins the fill's top-left corner, row 3
  // and column 2, in the bottom-up result. Pure green reads the same in COLORREF and ARGB channel
  // order.
  EXPECT_EQ(results[1][3 * 40 + 2], 0x00FF00u);
  GdiplusShutdown(token);
}

}  // namespace
}  // namespace plat
