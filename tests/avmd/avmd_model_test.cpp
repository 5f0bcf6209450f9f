// CAvmdView's model and its mouse editing, driven by scripts whose every
// step's code is checked, with the figures' descriptions as the oracle.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "avmd_script.h"
#include "overlay/avmd_view.h"

namespace {

using overlay::CAvmdView;


using avmd_test::EditingView;

TEST(AvmdDefaults, TypeZeroHasSixteenEmptyValidAreas) {
  auto v = std::make_unique<CAvmdView>();
  ASSERT_TRUE(v->IsReady());
  EXPECT_EQ(v->GetAvmdConfigType(), 0);
  EXPECT_EQ(v->GetSensingConfigValid(), 0);
  EXPECT_EQ(v->GetDepthConfigValid(), 0);
  EXPECT_EQ(v->GetAvmdSensingDrawFigureMax(), 8);
  EXPECT_EQ(v->GetAvmdSensingEditMode(), 1);
  EXPECT_EQ(v->GetAvmdSensingFrameSize(), 3);
  EXPECT_EQ(v->GetAvmdSensingEditArea(), 0);
  EXPECT_EQ(v->GetAvmdSensingAreaFrontSize(0), 160);
  EXPECT_EQ(v->GetAvmdSensingAreaFrontSize(1), 120);
  EXPECT_EQ(v->GetAvmdSensingAreaFrontSize(2), -1);
  EXPECT_EQ(v->GetDrawingFlag(), 0);
  for (int a = 1; a <= 16; ++a) {
    EXPECT_EQ(v->GetAreaValid(a), 1) << a;
    EXPECT_EQ(v->GetAvmdSensingFigureCount(a), 0) << a;
    EXPECT_EQ(v->GetEdgeColor(a).colorref, 0xFFFFFFu);
    EXPECT_EQ(v->GetEdgeColor(a).alpha, 255);
  }
  struct Fill {
    int area;
    std::uint32_t color;
    int alpha;
  };
  for (Fill f : {Fill{1, 0xFF0000, 51}, Fill{3, 0x00FFFF, 64}, Fill{4, 0x3399FF, 25}, Fill{10, 0x336699, 102},
                 Fill{13, 0x000000, 102}, Fill{16, 0xFFFFFF, 25}}) {
    EXPECT_EQ(v->GetFillColor(f.area).colorref, f.color) << f.area;
    EXPECT_EQ(v->GetFillColor(f.area).alpha, f.alpha) << f.area;
  }
  // COLORREF 0xFF0000 is blue: the drawing colour carries it as 0x0000FF.
  EXPECT_EQ(v->GetFillColor(1).Argb(), 0x330000FFu);
  EXPECT_EQ(v->GetAvmdSensingFrameMode(1), -4);
  std::int64_t value = 0;
  EXPECT_EQ(v->GetFigureStyleValue(1, 0, &value), -4);
}

TEST(AvmdDefaults, TypeOneValidAreasStylesAndAreaThirteen) {
  auto v = std::make_unique<CAvmdView>();
  ASSERT_EQ(v->SetAvmdConfigType(1), 0);
  ASSERT_EQ(v->SetSensingConfigValid(1), 0);
  for (int a = 1; a <= 16; ++a)
    EXPECT_EQ(v->GetAreaValid(a), a == 1 || a == 2 || a == 3 || a == 13 || a == 16) << a;
  EXPECT_EQ(v->GetFillColor(13).colorref, 0xAF7FCFu);
  EXPECT_EQ(v->GetEdgeColor(13).colorref, 0xAFAFAFu);
  EXPECT_EQ(v->GetAvmdSensingFrameMode(1), 1);
  EXPECT_EQ(v->GetAvmdSensingFrameMode(33), -3);
  std::int64_t value = 0;
  int pen = 0;
  // Figure 10 takes the cycle's second colour; its fill alpha is 0.
  EXPECT_EQ(v->GetFigureStyleValue(10, 0, &value), 0);
  EXPECT_EQ(value, 0xFF7F00);
  EXPECT_EQ(v->GetFigureStyleValue(10, 2, &value), 0);
  EXPECT_EQ(value, 0);
  // A value of all ones is a value, not a failure: figure 1's edge is opaque white.
  EXPECT_EQ(v->GetFigureStyleValue(1, 3, &value), 0);
  EXPECT_EQ(value, 0xFFFFFFFF);
  EXPECT_EQ(v->GetFigureStyleValue(1, 5, &value), -3);
  EXPECT_EQ(v->GetFigurePen(1, 0, &pen), 0);
  EXPECT_EQ(pen, 3);
  EXPECT_EQ(v->GetFigurePen(1, 1, &pen), 0);
  EXPECT_EQ(pen, 0);
}

TEST(AvmdDefaults, FailedStartUpLeavesTheViewNotReadyForGood) {
  plat::GdiplusFailStartupForTesting(true);
  auto v = std::make_unique<CAvmdView>();
  plat::GdiplusFailStartupForTesting(false);
  EXPECT_FALSE(v->IsReady());
  EXPECT_EQ(v->SetSensingConfigValid(1), -1);
  EXPECT_EQ(v->SetAvmdSensingEditArea(1), -1);
  EXPECT_EQ(v->SensingLButtonDown(10, 10), -1);
  EXPECT_EQ(v->SensingMouseMove(10, 10), -1);
  EXPECT_EQ(v->SensingLButtonUp(10, 10), -1);
  EXPECT_EQ(v->SetSensingDisplaySize(640, 480), -1);
  EXPECT_EQ(v->SetAvmdSensingAreaFrontSize(80, 60), -1);
  EXPECT_EQ(v->SetAvmdSensingImageDraw(1, 1, 1, 4, "00100010005000100050003000100030"), -1);
  EXPECT_EQ(v->DrawSensingFigure(nullptr), -1);
  EXPECT_EQ(v->SetAvmdSensingEdgeColor(1, 0xFF, 255), -1);
  // Plain getters still answer their fields; no area is valid.
  EXPECT_EQ(v->GetAvmdSensingDrawFigureMax(), 8);
  EXPECT_EQ(v->GetSensingDisplayWidth(), 320);
  EXPECT_EQ(v->GetAreaValid(1), 0);
  EXPECT_EQ(v->GetAvmdSensingPaint(0), std::string(51200, 'A'));
}

// ---- scripted editing ----

// Descriptions of rectangle 1 of area 1 from (20, 20) to (100, 60) at scale 2.
const std::string kRect1 = "01113000" "0010001000500010" "0050003000100030";

struct Script {
  const char* name;
  const char* steps;
  std::function<void(CAvmdView&)> check;
};

const Script kScripts[] = {
    {"rectangle dragged out", "T1 D20,20 M60,40 M100,60 U100,60",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), kRect1);
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 1);
       EXPECT_EQ(v.GetDrawingFlag(), 0);
     }},
    {"rectangle released on its anchor row is removed", "T1 D20,20 M100,60 U100,20=-1",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0);
       EXPECT_EQ(v.GetDrawingFlag(), 0);
     }},
    {"a drag past the left and top edge arrives as 16-bit values", "T1 D50,50 M65526,65526 U65526,65526",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01113000" "0000000000250000" "0025002500000025"); }},
    {"a released rectangle clamped onto its anchor column is removed", "T1 D0,20 M40,60 U65530,60=-1",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0); }},
    {"polygon closed by a click 9 pixels from its first point",
     "T2 D20,20 U20,20 D100,20 U100,20 M60,80=0 D60,80 U60,80 M29,29 D29,29 U29,29",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01102000" "001000100050001000300040");
       EXPECT_EQ(v.GetDrawingFlag(), 0);
     }},
    {"a click 10 pixels away adds a point instead",
     "T2 D20,20 U20,20 D100,20 U100,20 D60,80 U60,80 D30,30 U30,30",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "");
       EXPECT_EQ(v.GetDrawingFlag(), 1);
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0);
     }},
    {"polygon within 4 pixels of a vertical line is rejected",
     "T2 D100,20 U100,20 D102,80 U102,80 D103,140 U103,140 D101,25=-1",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetDrawingFlag(), 0);
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0);
     }},
    {"line dragged out", "T3 D20,20 M80,40 U80,40",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01121000" "0010001000400020");
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 1);
     }},
    {"a line released on its anchor is removed", "T3 D20,20 M80,40 U20,20=-1",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0); }},
    {"a line being dragged out is not counted", "T3 D20,20 M80,40",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0);
       EXPECT_EQ(v.GetDrawingFlag(), 1);
     }},
    {"select mode moves a rectangle by its inside", "T1 D20,20 M100,60 U100,60 T0 S1 D60,40 M70,45=-1 U70,45",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01113000" "0015001200550012" "0055003200150032"); }},
    {"a moved figure stays inside the display", "T1 D20,20 M100,60 U100,60 T0 S1 D60,40 M319,239=-1 U319,239",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01113000" "0120010001600100" "0160012001200120"); }},
    {"a corner dragged across the opposite one turns the rectangle",
     "T1 D20,20 M60,60 U60,60 T0 S1 D60,60 M55,55=-1 M50,50=-1 M40,40=-1 M30,30=-1 M20,20=-1 M15,15=-1 M10,10=-1 U10,10",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01113000" "0005000500100005" "0010001000050010"); }},
    {"a degenerate drag ended outside the display is undone",
     "T1 D20,20 M60,60 U60,60 T0 S1 D60,60 M20,40=-1 U400,40=-1",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01113000" "0010001000300010" "0030003000100030"); }},
    {"a degenerate drag ended inside is undone", "T1 D20,20 M60,60 U60,60 T0 S1 D60,60 U20,40",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01113000" "0010001000300010" "0030003000100030"); }},
    {"a line of slope +1 is grabbed by its band", "T3 D20,20 M80,80 U80,80 T0 S1 D50,50 M60,50=-1 U60,50",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01121000" "0015001000450040"); }},
    {"a sloped line is grabbed by its middle", "T3 D20,20 M80,40 U80,40 T0 S1 D50,30 M60,30=-1 U60,30",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01121000" "0015001000450020"); }},
    {"a level line is grabbed by its middle", "T3 D20,20 M80,20 U80,20 T0 S1 D50,20 M60,20=-1 U60,20",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01121000" "0015001000450010"); }},
    {"a line's end point is moved by itself", "T3 D20,20 M80,40 U80,40 T0 S1 D81,41 M100,100=-1 U100,100",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "01121000" "0010001000500050"); }},
    {"a polygon near its first point is cancelled by a new draw type",
     "T2 D20,20 U20,20 D100,20 U100,20 D60,80 U60,80 M25,25 T2",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetDrawingFlag(), 0);
       avmd_test::Run(v, "D200,200 U200,200");  // figure 1 is free again
       EXPECT_EQ(v.GetAvmdSensingDraw(1, 1), "");
       EXPECT_EQ(v.GetDrawingFlag(), 1);
     }},
    {"a polygon in progress is cancelled by another edit area", "T2 D20,20 U20,20 D100,20 U100,20 M25,25 A2",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetDrawingFlag(), 0);
       EXPECT_EQ(v.GetAvmdSensingEditArea(), 2);
     }},
    {"lowering the maximum mid-drag ends the drag", "T1 D20,20 M60,60 X4 U60,60",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetDrawingFlag(), 0);
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0);
     }},
    {"the editor switched off and on again drops what is drawn", "T1 D20,20 M60,60 V1 U60,60",
     [](CAvmdView& v) {
       EXPECT_EQ(v.GetDrawingFlag(), 0);
       EXPECT_EQ(v.GetAvmdSensingFigureCount(1), 0);
     }},
    {"clicks outside the display are refused", "T1 D320,10=-1 D10,240=-1 T0 D-1,5=-1 M-1,5=-1",
     [](CAvmdView& v) { EXPECT_EQ(v.GetDrawingFlag(), 0); }},
    {"selection only in select mode and up to the maximum", "T1 S1=-1 T0 S9=-1 S8 S-1=-1 K3 T1 K3=-1",
     [](CAvmdView& v) { EXPECT_EQ(v.GetAvmdSensingEditFigureNo(), 0); }},
};

class AvmdScripts : public testing::TestWithParam<Script> {};

TEST_P(AvmdScripts, StepsAndFigures) {
  auto v = EditingView();
  avmd_test::Run(*v, GetParam().steps);
  GetParam().check(*v);
}

INSTANTIATE_TEST_SUITE_P(Editing, AvmdScripts, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Eight rectangles side by side: (10 + 30 i, 10) to (30 + 30 i, 40).
void EightRectangles(CAvmdView& v) {
  avmd_test::Run(v, "T1");
  for (int i = 0; i < 8; ++i) {
    const int x = 10 + 30 * i;
    const std::string x0 = std::to_string(x), x1 = std::to_string(x + 20);
    avmd_test::Run(v, std::string("D").append(x0).append(",10 M").append(x1).append(",40 U").append(x1).append(",40"));
  }
  ASSERT_EQ(v.GetAvmdSensingFigureCount(1), 8);
}

TEST(AvmdEditing, FullAreaRefusesNewFiguresButSelectModeStillDrags) {
  auto v = EditingView();
  EightRectangles(*v);
  avmd_test::Run(*v, "D300,200=-1 T2 D300,200=-1 T0 S1 D20,20 M30,25=-1 U30,25");
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), "01113000" "0010000700200007" "0020002200100022");
}

TEST(AvmdEditing, RepeatedClicksStepThroughOverlappingFigures) {
  auto v = EditingView();
  avmd_test::Run(*v, "T1 D200,200 M220,220 U220,220 D40,40 M80,80 U80,80 D250,10 M260,20 U260,20 D250,100 M260,120 U260,120");
  avmd_test::Run(*v, "D60,60 M100,100 U100,100 T0 S5");
  for (int expected : {2, 5, 2}) {
    avmd_test::Run(*v, "D70,70 U70,70");
    EXPECT_EQ(v->GetAvmdSensingEditFigureNo(), expected);
  }
  // Nothing under the click keeps the selection.
  avmd_test::Run(*v, "D300,230 U300,230");
  EXPECT_EQ(v->GetAvmdSensingEditFigureNo(), 2);
}

TEST(AvmdEditing, SixteenthPointClosesThePolygonWithAllItsPoints) {
  auto v = EditingView();
  avmd_test::Run(*v, "T2");
  for (int i = 0; i < 16; ++i) {
    const int x = 20 + 12 * i, y = i % 2 ? 30 : 150;
    const std::string at = std::to_string(x).append(",").append(std::to_string(y));
    avmd_test::Run(*v, std::string("D").append(at).append(" U").append(at));
  }
  EXPECT_EQ(v->GetDrawingFlag(), 0);
  const std::string d = v->GetAvmdSensingDraw(1, 1);
  ASSERT_EQ(d.size(), 8u + 16 * 8);
  EXPECT_EQ(d.substr(0, 8), "0110f000");
  // A new display size re-reads all sixteen points from the text.
  ASSERT_EQ(v->SetSensingDisplaySize(640, 480), 0);
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), d);
}

TEST(AvmdEditing, LoweringTheMaximumDeletesHigherFiguresEverywhere) {
  auto v = EditingView();
  const char* rect = "00100010005000100050003000100030";
  for (int a : {1, 2, 16})
    for (int f = 1; f <= 8; ++f) ASSERT_EQ(v->SetAvmdSensingImageDraw(a, f, 1, 4, rect), 0);
  ASSERT_EQ(v->SetAvmdSensingDrawFigureMax(3), 0);
  for (int a : {1, 2, 16}) EXPECT_EQ(v->GetAvmdSensingFigureCount(a), 3) << a;
  ASSERT_EQ(v->SetAvmdSensingDrawFigureMax(8), 0);
  EXPECT_EQ(v->GetAvmdSensingFigureCount(2), 3);
  EXPECT_EQ(v->SetAvmdSensingDrawFigureMax(33), -1);
  EXPECT_EQ(v->SetAvmdSensingDrawFigureMax(0), -1);
}

TEST(AvmdEditing, DeletionOfOneAreaOrAll) {
  auto v = EditingView();
  const char* rect = "00100010005000100050003000100030";
  for (int a : {1, 2})
    for (int f = 1; f <= 2; ++f) ASSERT_EQ(v->SetAvmdSensingImageDraw(a, f, 1, 4, rect), 0);
  avmd_test::Run(*v, "T0 S2 K1");
  EXPECT_EQ(v->GetAvmdSensingFigureCount(1), 1);
  EXPECT_EQ(v->GetAvmdSensingEditFigureNo(), 0);
  avmd_test::Run(*v, "K0");
  EXPECT_EQ(v->GetAvmdSensingFigureCount(1), 0);
  EXPECT_EQ(v->GetAvmdSensingFigureCount(2), 2);
  avmd_test::Run(*v, "K-1");
  EXPECT_EQ(v->GetAvmdSensingFigureCount(2), 0);
}

// ---- configuration ----

TEST(AvmdConfiguration, TypeChangesOnlyWhileBothEditorsAreOff) {
  auto v = std::make_unique<CAvmdView>();
  ASSERT_EQ(v->SetSensingConfigValid(1), 0);
  EXPECT_EQ(v->SetAvmdConfigType(1), -1);
  ASSERT_EQ(v->SetSensingConfigValid(0), 0);
  ASSERT_EQ(v->SetDepthConfigValid(1), 0);
  EXPECT_EQ(v->SetAvmdConfigType(1), -1);
  ASSERT_EQ(v->SetDepthConfigValid(0), 0);
  EXPECT_EQ(v->SetAvmdConfigType(2), -1);
  EXPECT_EQ(v->GetAvmdConfigType(), 0);
  // A type-1 raster is the front area, which must fit the 409,600 pixels.
  ASSERT_EQ(v->SetAvmdSensingAreaFrontSize(700, 700), 0);
  EXPECT_EQ(v->SetAvmdConfigType(1), -1);
  ASSERT_EQ(v->SetAvmdSensingAreaFrontSize(640, 640), 0);
  ASSERT_EQ(v->SetAvmdConfigType(1), 0);
  EXPECT_EQ(v->SetAvmdSensingAreaFrontSize(700, 700), -1);
  EXPECT_EQ(v->GetAvmdSensingAreaFrontSize(0), 640);
  EXPECT_EQ(v->SetAvmdSensingAreaFrontSize(0, 10), -1);
  EXPECT_EQ(v->SetAvmdSensingAreaFrontSize(10, 10000), -1);
}

TEST(AvmdConfiguration, EditorOffAndOnAgainClearsFigures) {
  auto v = EditingView();
  ASSERT_EQ(v->SetAvmdSensingImageDraw(1, 1, 1, 4, "00100010005000100050003000100030"), 0);
  ASSERT_EQ(v->SetSensingConfigValid(1), 0);  // already on: kept
  EXPECT_EQ(v->GetAvmdSensingFigureCount(1), 1);
  ASSERT_EQ(v->SetSensingConfigValid(0), 0);
  ASSERT_EQ(v->SetDepthConfigValid(1), 0);
  ASSERT_EQ(v->SetSensingConfigValid(1), 0);
  EXPECT_EQ(v->GetAvmdSensingFigureCount(1), 0);
  EXPECT_EQ(v->SetSensingConfigValid(2), -1);
  EXPECT_EQ(v->SetDepthConfigValid(-1), -1);
}

TEST(AvmdConfiguration, AreaLookAndValidFlags) {
  auto v = std::make_unique<CAvmdView>();
  ASSERT_EQ(v->SetAvmdSensingEdgeColor(1, 0xFF, 0), 0);
  EXPECT_EQ(v->GetEdgeColor(1).alpha, 255);  // type 0: always opaque
  EXPECT_EQ(v->SetAvmdSensingEdgeColor(1, 0x1000000, 0), -1);
  EXPECT_EQ(v->SetAvmdSensingFillColor(17, 0, 0), -1);
  EXPECT_EQ(v->SetAvmdSensingFillColor(2, 0, 256), -1);
  ASSERT_EQ(v->SetAvmdSensingFillColor(2, 0x123456, 7), 0);
  EXPECT_EQ(v->GetFillColor(2).Argb(), 0x07563412u);
  std::array<int, 16> flags{};
  flags.fill(1);
  flags[4] = 2;
  EXPECT_EQ(v->SetAvmdSensingValidArea(flags), -1);
  EXPECT_EQ(v->GetAreaValid(1), 1);
  flags[4] = 0;
  ASSERT_EQ(v->SetAvmdSensingValidArea(flags), 0);
  EXPECT_EQ(v->GetAreaValid(5), 0);
  EXPECT_EQ(v->SetAvmdSensingEditArea(5), -1);
  EXPECT_EQ(v->SetAvmdSensingFrameSize(5.5f), -1);
  ASSERT_EQ(v->SetAvmdSensingFrameSize(2.5f), 0);
  EXPECT_EQ(v->GetAvmdSensingFrameSize(), 2);
  EXPECT_EQ(v->SetAvmdSensingEditMode(0), 0);
  EXPECT_EQ(v->GetAvmdSensingEditMode(), 1);
  EXPECT_EQ(v->SetAvmdSensingEditMode(3), -1);
}

TEST(AvmdConfiguration, FrameModeLinksFiguresToAreasZeroToFifteen) {
  auto v = std::make_unique<CAvmdView>();
  EXPECT_EQ(v->SetAvmdSensingFrameMode(5, 2), -4);
  ASSERT_EQ(v->SetAvmdConfigType(1), 0);
  ASSERT_EQ(v->SetSensingConfigValid(1), 0);
  EXPECT_EQ(v->SetAvmdSensingFrameMode(5, 16), -3);  // area 16 is valid, but not a link
  EXPECT_EQ(v->SetAvmdSensingFrameMode(5, 4), -3);   // not valid in type 1
  EXPECT_EQ(v->SetAvmdSensingFrameMode(33, 2), -3);
  ASSERT_EQ(v->SetAvmdSensingFrameMode(5, 2), 0);
  EXPECT_EQ(v->GetAvmdSensingFrameMode(5), 2);
  ASSERT_EQ(v->SetAvmdSensingFrameMode(5, 0), 0);
  int dash = -1;
  ASSERT_EQ(v->GetFigurePen(5, 1, &dash), 0);
  EXPECT_EQ(dash, 2);  // unlinked figures are dotted
}

}  // namespace
