// Drawing of sensing figures into a memory DC.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "avmd_canvas.h"
#include "avmd_script.h"
#include "plat/gdi.h"

namespace {

using avmd_test::Canvas;

constexpr std::uint32_t kPicture = 0x406080;

TEST(AvmdDraw, RectangleAtTheFrontEdgeIsFilledToTheLastDisplayColumn) {
  auto v = avmd_test::EditingView();
  ASSERT_EQ(v->SetAvmdSensingFillColor(2, 0x0000FF, 255), 0);  // opaque red
  // Front x 159 is display 318: the far corner goes to column 319.
  ASSERT_EQ(v->SetAvmdSensingImageDraw(2, 1, 1, 4, "01000050015900500159010001000100"), 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.at(319, 150), 0xFFFFFFu);  // the inset edge reaches the last column
  EXPECT_EQ(c.at(317, 150), 0xFFFFFFu);
  EXPECT_EQ(c.at(316, 150), 0xFF0000u);  // then the fill
  EXPECT_EQ(c.at(199, 150), kPicture);
}

TEST(AvmdDraw, LinesShowOnlyWithALineCrossMode) {
  auto v = avmd_test::EditingView();
  ASSERT_EQ(v->SetAvmdSensingImageDraw(3, 1, 2, 2, "0010001001000010"), 0);
  {
    Canvas c(kPicture);
    ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
    EXPECT_GT(c.Changed(kPicture), 100);
  }
  v->SetLineCrossModes(0, 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.Changed(kPicture), 0);
}

TEST(AvmdDraw, EditAreaIsDrawnLastAndFailuresDrawNothing) {
  auto v = avmd_test::EditingView();
  const char* rect = "00100010005000100050003000100030";
  ASSERT_EQ(v->SetAvmdSensingFillColor(1, 0x0000FF, 255), 0);
  ASSERT_EQ(v->SetAvmdSensingFillColor(2, 0x00FF00, 255), 0);
  ASSERT_EQ(v->SetAvmdSensingImageDraw(1, 1, 1, 4, rect), 0);
  ASSERT_EQ(v->SetAvmdSensingImageDraw(2, 1, 1, 4, rect), 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.at(60, 40), 0xFF0000u);  // area 1, the edit area, over area 2
  ASSERT_EQ(v->SetAvmdSensingEditArea(2), 0);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.at(60, 40), 0x00FF00u);
  EXPECT_EQ(v->DrawSensingFigure(nullptr), -1);
  plat::GdiplusFailStartupForTesting(true);
  auto inert = std::make_unique<overlay::CAvmdView>();
  plat::GdiplusFailStartupForTesting(false);
  Canvas blank(kPicture);
  EXPECT_EQ(inert->DrawSensingFigure(blank.dc()), -1);
  EXPECT_EQ(blank.Changed(kPicture), 0);
}


// Pixels of a colour inside a box (right and bottom exclusive).
int CountIn(const Canvas& c, std::uint32_t color, int l, int t, int r, int b) {
  int n = 0;
  for (int y = std::max(0, t); y < std::min(240, b); ++y)
    for (int x = std::max(0, l); x < std::min(320, r); ++x) n += c.at(x, y) == color;
  return n;
}

TEST(AvmdDraw, LineMarksFollowDirectionAndInfoMode) {
  // Area 3 (not the edit area), figure 2: a level line (40, 100)-(240, 100),
  // outlined 1 pixel wide in white.
  struct Case {
    int direction, info_mode;
    bool arrow_a, arrow_b, labels, number;
  };
  const Case cases[] = {{3, 0, true, true, false, false}, {1, 0, true, false, false, false},
                        {2, 2, false, true, true, false}, {0, 1, false, false, false, true},
                        {3, 3, true, true, true, true}};
  for (const Case& k : cases) {
    auto v = avmd_test::EditingView();
    ASSERT_EQ(v->SetAvmdSensingFrameSize(1.0f), 0);
    ASSERT_EQ(v->SetAvmdSensingImageDraw(3, 2, 2, 2, "0020005001200050"), 0);
    ASSERT_EQ(v->SetLineCrossDirection(3, 2, k.direction), 0);
    v->SetLineCrossModes(k.info_mode, 1);
    Canvas c(kPicture);
    ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
    const std::uint32_t w = 0xFFFFFF;
    // Side A (above): base 144, tip (144, 80), wings from (134, 90) and (154, 90).
    EXPECT_EQ(c.at(144, 85) == w && c.at(139, 85) == w && c.at(149, 85) == w, k.arrow_a) << k.direction;
    // Side B (below): base 136, tip (136, 120), wings from (126, 110) and (146, 110).
    EXPECT_EQ(c.at(136, 115) == w && c.at(131, 115) == w && c.at(141, 115) == w, k.arrow_b) << k.direction;
    // "A" centred 10 above p0 moved 30 along the line: (70, 90); "B" at (70, 110).
    EXPECT_EQ(CountIn(c, w, 60, 80, 80, 99) > 0 && CountIn(c, 0, 60, 80, 80, 99) > 0, k.labels) << k.info_mode;
    EXPECT_EQ(CountIn(c, w, 60, 102, 80, 120) > 0, k.labels) << k.info_mode;
    // The figure number 15 before p0: centred on (25, 100).
    EXPECT_EQ(CountIn(c, w, 15, 90, 35, 111) > 0 && CountIn(c, 0, 15, 90, 35, 111) > 0, k.number) << k.info_mode;
  }
}

TEST(AvmdDraw, FigureNumberMovesToTheFarEndOrIntoTheDisplay) {
  struct Case {
    const char* points;  // front units
    int l, t, r, b;      // where the number's pixels are
  };
  const Case cases[] = {
      // p0 at the left edge: the number goes 15 beyond p1 (215, 100).
      {"0001005001000050", 205, 88, 226, 113},
      // Both ends at the top edge: centred on p0 - 15 and moved into the display.
      {"0000000201590002", 0, 0, 20, 20},
  };
  for (const Case& k : cases) {
    auto v = avmd_test::EditingView();
    ASSERT_EQ(v->SetAvmdSensingImageDraw(3, 2, 2, 2, k.points), 0);
    v->SetLineCrossModes(1, 0);
    Canvas c(kPicture);
    ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
    EXPECT_GT(CountIn(c, 0, k.l, k.t, k.r, k.b), 0) << k.points;  // the number's black outline
    EXPECT_EQ(CountIn(c, 0, 0, 0, 320, 240), CountIn(c, 0, k.l, k.t, k.r, k.b)) << k.points;
  }
}
}  // namespace
