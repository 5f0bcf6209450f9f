// The mouse, wheel and context menu of the control window with input
// injected as a user makes it (headless): the events, the area editing with
// the left button, the wheel zoom and the pop-up menus.
#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "dispatch_host.h"
#include "plat/window_input.h"

namespace quenlark {
namespace {

using namespace plat;
using test::DispatchHost;
using Button = MouseButton;

class MouseTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ASSERT_NE(hwnd_, nullptr);
    control_->put_ViewWidth(320);
    control_->put_ViewHeight(240);
    control_->SetVMDScaleMAX(0, 0, 319, 239);
    ClearPopupMenuScript();
    Pump();
    Events();
  }
  void Press(Button b, bool down, POINT p, WPARAM mods = 0) {
    ASSERT_TRUE(InjectMouseButton(hwnd_, b, down, p, mods));
    Pump();
  }
  void Move(POINT p, WPARAM mods = 0) {
    ASSERT_TRUE(InjectMouseMove(hwnd_, p, mods));
    Pump();
  }
  void Drag(POINT from, POINT to) {
    Press(Button::kLeft, true, from);
    Move(POINT{(from.x + to.x) / 2, (from.y + to.y) / 2});
    Move(to);
    Press(Button::kLeft, false, to);
  }
  void Click(Button b, POINT p) {
    Press(b, true, p);
    Press(b, false, p);
  }
  std::vector<LONG> Rect(LONG n) {
    std::vector<LONG> r;
    for (LONG point = 0; point < 4; ++point) {
      LONG v = 0;
      control_->GetVMDArea(n, point, &v);
      r.push_back(v);
    }
    return r;
  }
  LONG Get(const char* name) { return std::get<LONG>(DispatchHost(control_.get()).Get(name, LONG{0})); }
  void Put(const char* name, LONG value) { EXPECT_EQ(DispatchHost(control_.get()).Put(name, value), S_OK); }
  LONG SetMenuItem(LONG id, const std::string& text) {
    return std::get<LONG>(DispatchHost(control_.get()).Call("SetMenuItem", {id, text}, LONG{0}));
  }
  std::string GetMenuItem(LONG id) {
    return std::get<std::string>(DispatchHost(control_.get()).Call("GetMenuItem", {id}, std::string{}));
  }
  HWND hwnd_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(MouseTest, EventsCarryButtonShiftAndPoint) {
  Press(Button::kLeft, true, {30, 40}, MK_SHIFT);
  Move({35, 45}, MK_SHIFT | MK_CONTROL);
  Press(Button::kRight, true, {36, 45});
  Move({37, 46});
  Press(Button::kRight, false, {37, 46}, MK_CONTROL);
  Press(Button::kLeft, false, {38, 47});
  EXPECT_EQ(Events(), (Lines{"6 1 1 30 40", "5 1 3 35 45", "6 2 0 36 45", "5 3 0 37 46", "7 2 2 37 46",
                             "7 1 0 38 47"}));
  Press(Button::kMiddle, true, {70, 80});
  Move({71, 80});
  Press(Button::kMiddle, false, {71, 80});
  Move({72, 81});
  EXPECT_EQ(Events(), (Lines{"6 4 0 70 80", "5 4 0 71 80", "7 4 0 71 80", "5 0 0 72 81"}));
  ASSERT_TRUE(InjectMouseWheel(hwnd_, {90, 100}, 120, MK_SHIFT));
  ASSERT_TRUE(InjectMouseWheel(hwnd_, {91, 101}, -240, MK_CONTROL));
  Pump();
  EXPECT_EQ(Events(), (Lines{"14 4 1 90 100 120", "14 4 2 91 101 -240"}));
  // The second press of a double click is a DblClick, for each button.
  for (Button b : {Button::kLeft, Button::kRight, Button::kMiddle}) {
    Click(b, {200, 200});
    Click(b, {201, 200});
    const int n = b == Button::kLeft ? 1 : b == Button::kRight ? 2 : 4;
    const std::string tail = std::string(" ").append(std::to_string(n)).append(" 0 ");
    EXPECT_EQ(Events(), (Lines{"6" + tail + "200 200", "7" + tail + "200 200", "8" + tail + "201 200",
                               "7" + tail + "201 200"}));
    Move({10 + n * 40, 10});  // away, so the next press starts a new click
    Events();
  }
}

TEST_F(MouseTest, WheelZoomsInQuarterSteps) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(InjectMouseWheel(hwnd_, {50, 50}, 120, 0));
  Pump();
  EXPECT_EQ(Get("EleZoom"), 1);  // WheelZoomMode 0: the events only
  EXPECT_EQ(Events().size(), 4u);
  Put("WheelZoomMode", 1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(InjectMouseWheel(hwnd_, {50, 50}, 120, 0));
  Pump();
  EXPECT_EQ(Get("EleZoom"), 2);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(InjectMouseWheel(hwnd_, {50, 50}, 120, 0));
  Pump();
  EXPECT_EQ(Get("EleZoom"), 4);  // 4.0 is the limit
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(InjectMouseWheel(hwnd_, {50, 50}, -120, 0));
  Pump();
  EXPECT_EQ(Get("EleZoom"), 1);
}

// JPEG events carry the message's point; MPEG-4 and H.264 events the cursor's,
// whatever point the message holds (here one posted away from the cursor).
TEST_F(MouseTest, Mpeg4EventCoordinatesFollowTheCursor) {
  struct Case {
    LONG format;
    Lines events;
  } cases[] = {
      {0, {"5 0 0 10 20", "6 1 0 11 21", "7 1 0 12 22"}},
      {1, {"5 0 0 50 60", "6 1 0 50 60", "7 1 0 50 60"}},
  };
  for (const Case& c : cases) {
    Put("ImageFormat", c.format);
    Move({50, 60});
    Events();
    ASSERT_TRUE(PostMessage(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)));
    ASSERT_TRUE(PostMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(11, 21)));
    ASSERT_TRUE(PostMessage(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(12, 22)));
    Pump();
    EXPECT_EQ(Events(), c.events) << "ImageFormat " << c.format;
  }
}

// CatchFocus 1: a move over the control takes the keyboard focus.
TEST_F(MouseTest, CatchFocusTakesTheFocusOnAMove) {
  for (LONG catch_focus : {0, 1}) {
    Put("CatchFocus", catch_focus);
    SetFocus(parent_);
    Pump();
    ASSERT_EQ(GetFocus(), parent_);
    Move({40, 40});
    EXPECT_EQ(GetFocus() == hwnd_, catch_focus == 1) << "CatchFocus " << catch_focus;
  }
}

// A click on a zoomed picture brings the clicked point to the view's centre,
// with PTEnable 0 or 1; the offset stays within the zoomed picture (a 320 x
// 240 picture at zoom 2 in a 320 x 240 view: -320..0, -240..0).
TEST_F(MouseTest, AClickPansTheZoomedPicture) {
  std::vector<std::uint32_t> pixels(320 * 240, 0x00406080);
  const BITMAPINFOHEADER header{40, 320, 240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ComPtr<IQuenlarkTestPicture> picture;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
  ASSERT_EQ(picture->DrawPicture(&header, pixels.data()), S_OK);
  Put("WheelZoomMode", 1);
  for (LONG pt_enable : {0, 1}) {
    SCOPED_TRACE(pt_enable);
    Put("PTEnable", pt_enable);
    Put("EleZoom", 1);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(InjectMouseWheel(hwnd_, {160, 120}, 120, 0));
    Pump();
    ASSERT_EQ(Get("EleZoom"), 2);
    struct Step {
      POINT click;
      POINT offset;
    } steps[] = {{{0, 0}, {0, 0}},          {{240, 180}, {-80, -60}},  {{160, 120}, {-80, -60}},
                 {{80, 60}, {0, 0}},        {{319, 239}, {-159, -119}}, {{160, 120}, {-159, -119}},
                 {{319, 239}, {-318, -238}}, {{160, 120}, {-318, -238}}, {{319, 239}, {-320, -240}}};
    for (const Step& step : steps) {
      Click(Button::kLeft, step.click);
      const POINT offset = api().GetGeometry().offset;
      EXPECT_EQ(offset.x, step.offset.x) << step.click.x;
      EXPECT_EQ(offset.y, step.offset.y) << step.click.y;
    }
  }
}

TEST_F(MouseTest, DraggingDrawsAreasInViewCoordinates) {
  Drag({200, 30}, {220, 60});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{0, 0, 0, 0}));  // VmdEnable 0: no editing
  Put("VmdEnable", 1);
  Drag({20, 30}, {120, 100});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{20, 30, 120, 100}));
  EXPECT_EQ(Get("VMDSelectAreaNo"), -1);  // a drawn area is not selected
  // The view position: window point minus ViewWidthPos / ViewHeightPos.
  Put("ViewWidthPos", 10);
  Put("ViewHeightPos", 5);
  Drag({250, 200}, {200, 150});  // drawn up and left: normalised
  EXPECT_EQ(Rect(1), (std::vector<LONG>{190, 145, 240, 195}));
  // Under capture the pointer may leave the window: the corner stops at the bounds.
  Press(Button::kLeft, true, {60, 60});
  Move({-40, -30});
  EXPECT_EQ(Events().back(), "5 1 0 -40 -30");
  Press(Button::kLeft, false, {-40, -30});
  EXPECT_EQ(Rect(2), (std::vector<LONG>{0, 0, 50, 55}));
  // A click without a drag leaves no area.
  Click(Button::kLeft, {150, 20});
  EXPECT_EQ(Rect(3), (std::vector<LONG>{0, 0, 0, 0}));
  // The second press of a double click starts no edit.
  Move({150, 21});
  Press(Button::kLeft, true, {151, 21});
  Move({200, 60});
  Press(Button::kLeft, false, {200, 60});
  EXPECT_EQ(Rect(3), (std::vector<LONG>{0, 0, 0, 0}));
  // VMDAreaMax areas in use: no new one.
  Put("VMDAreaMax", 3);
  Drag({250, 10}, {300, 40});
  EXPECT_EQ(Rect(3), (std::vector<LONG>{0, 0, 0, 0}));
  // VmdEnable 2: shown only.
  Put("VMDAreaMax", 4);
  Put("VmdEnable", 2);
  Drag({250, 10}, {300, 40});
  EXPECT_EQ(Rect(3), (std::vector<LONG>{0, 0, 0, 0}));
}

TEST_F(MouseTest, TheBudgetStopsANewAreaAtItsLastAcceptedSize) {
  Put("VmdEnable", 1);
  Put("VMDAreaRate", 10);  // 320 x 240 x 10 % = 7680 pixels
  Press(Button::kLeft, true, {10, 10});
  Move({60, 60});    // 2500: accepted
  Move({160, 160});  // 22500: refused
  EXPECT_EQ(Rect(0), (std::vector<LONG>{10, 10, 60, 60}));
  Move({90, 100});  // 7200: accepted
  Press(Button::kLeft, false, {200, 200});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{10, 10, 90, 100}));
}

// Bounds and areas at INT_MAX: crop placement and moves work in 64 bits
// (the sanitized build stops on a signed overflow).
TEST_F(MouseTest, ExtremeBoundsAndAreasNeverOverflow) {
  control_->SetVMDScaleMAX(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
  Put("VMDCropWidth", 2);
  Put("VMDCropHeight", 2);
  Put("VmdEnable", 3);
  Click(Button::kLeft, {100, 100});
  control_->SetVMDScaleMAX(0, 0, INT_MAX, INT_MAX);
  Put("VmdEnable", 1);
  LONG ret = 1;
  control_->SetVMDArea(0, 0, 0, INT_MAX, INT_MAX, 0, &ret);
  control_->SetVMDAreaMovable(0, 1, &ret);
  Drag({0, 0}, {32767, 32767});
  Drag({32767, 32767}, {-32768, -32768});
}

TEST_F(MouseTest, DraggingAMovableAreaMovesIt) {
  Put("VmdEnable", 1);
  LONG ret = 1;
  control_->SetVMDArea(0, 100, 100, 160, 140, 0, &ret);
  ASSERT_EQ(ret, 0);
  // Not movable: a press inside draws a new area instead.
  Drag({130, 120}, {150, 130});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{100, 100, 160, 140}));
  EXPECT_EQ(Rect(1), (std::vector<LONG>{130, 120, 150, 130}));
  control_->DeleteVMDArea(1);
  control_->SetVMDAreaMovable(0, 1, &ret);
  ASSERT_EQ(ret, 0);
  // Grabbed 10 pixels right of its centre, it keeps that offset.
  Drag({140, 120}, {210, 150});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{170, 130, 230, 170}));
  EXPECT_EQ(Get("VMDSelectAreaNo"), 0);
  // Beyond the bounds it stops at them; with a grid its corner snaps.
  Drag({200, 150}, {330, 250});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{259, 199, 319, 239}));
  Put("VMDGridWidth", 16);
  Put("VMDGripHeight", 10);
  Drag({289, 219}, {205, 150});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{160, 130, 220, 170}));
}

TEST_F(MouseTest, PickingTakesTheNearestCentreAndNeverTheWholeView) {
  Put("VmdEnable", 3);  // areas set by the host are movable
  LONG ret = 1;
  control_->SetVMDArea(0, 100, 100, 200, 200, 1, &ret);
  control_->SetVMDArea(1, 140, 140, 240, 240, 1, &ret);
  Click(Button::kLeft, {175, 175});
  EXPECT_EQ(Get("VMDSelectAreaNo"), 1);
  Move({10, 10});
  Click(Button::kLeft, {165, 165});  // nearer to area 0's centre
  EXPECT_EQ(Get("VMDSelectAreaNo"), 0);
  // An area exactly the size of the view (counted inclusively) is not picked.
  control_->SetVMDArea(2, 0, 0, 319, 239, 4, &ret);
  Move({10, 100});
  Click(Button::kLeft, {20, 20});
  EXPECT_EQ(Get("VMDSelectAreaNo"), 0);
}

TEST_F(MouseTest, ACropClickPlacesAMovableFrameInsideTheView) {
  Put("VmdEnable", 3);
  Click(Button::kLeft, {250, 200});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{0, 0, 0, 0}));  // no crop size
  Put("VMDCropWidth", 60);
  Put("VMDCropHeight", 40);
  Click(Button::kLeft, {100, 100});
  EXPECT_EQ(Rect(0), (std::vector<LONG>{70, 80, 130, 120}));
  EXPECT_EQ(Get("VMDSelectAreaNo"), 0);
  // Placed inside the view (0..240), then kept by the release inside the
  // editing bounds (0..239).
  Click(Button::kLeft, {5, 230});
  EXPECT_EQ(Rect(1), (std::vector<LONG>{0, 199, 60, 239}));
  EXPECT_EQ(Get("VMDSelectAreaNo"), 1);
  LONG movable = 0;
  control_->GetVMDAreaMovable(1, &movable);
  EXPECT_EQ(movable, 1);
  Put("VMDCropWidth", 321);  // wider than the view
  Click(Button::kLeft, {250, 20});
  EXPECT_EQ(Rect(2), (std::vector<LONG>{0, 0, 0, 0}));
}

TEST_F(MouseTest, ContextMenus) {
  // Presses are far apart, so that none makes a double click.
  const int shown_before = LastShownPopupMenu().count;
  Click(Button::kRight, {140, 150});
  EXPECT_EQ(LastShownPopupMenu().count, shown_before);  // MenuEnable 0
  Put("MenuEnable", 1);
  EXPECT_EQ(SetMenuItem(1, "One"), 0);
  EXPECT_EQ(SetMenuItem(3, "Three"), 0);
  ScriptPopupMenuChoice(3);
  Events();
  Click(Button::kRight, {40, 50});
  ShownPopupMenu shown = LastShownPopupMenu();
  EXPECT_EQ(shown.count, shown_before + 1);
  EXPECT_EQ(shown.items, (std::vector<std::pair<UINT, std::string>>{{1, "One"}, {3, "Three"}}));
  EXPECT_EQ(shown.owner, hwnd_);
  POINT screen{40, 50};
  ClientToScreen(hwnd_, &screen);
  EXPECT_EQ(shown.at.x, screen.x);
  EXPECT_EQ(shown.at.y, screen.y);
  EXPECT_EQ(Events(), (Lines{"6 2 0 40 50", "15 3", "7 2 0 40 50"}));
  // Dismissed: nothing chosen.
  ScriptPopupMenuChoice(0);
  Click(Button::kRight, {10, 50});
  EXPECT_EQ(Events(), (Lines{"6 2 0 10 50", "7 2 0 10 50"}));
  // MenuID 0 empties the custom menu: the built-in one is back, and its
  // commands fire no MenuSelect.
  EXPECT_EQ(SetMenuItem(0, std::string(40, 'x')), 0);
  EXPECT_EQ(GetMenuItem(1), "");
  for (UINT choice : {0x8000u, 0x8001u}) {
    ScriptPopupMenuChoice(choice);
    const LONG x = choice == 0x8000u ? 60 : 90;
    Click(Button::kRight, {x, 70});
    EXPECT_EQ(LastShownPopupMenu().items,
              (std::vector<std::pair<UINT, std::string>>{{0x8000, "Print(&P)"}, {0x8001, "Save(&S)"}}));
    const std::string at = std::string(" ").append(std::to_string(x)).append(" 70");
    EXPECT_EQ(Events(), (Lines{"6 2 0" + at, "7 2 0" + at}));
  }
  // Entries that are all empty count as no custom menu.
  EXPECT_EQ(SetMenuItem(2, ""), 0);
  ScriptPopupMenuChoice(0);
  Click(Button::kRight, {200, 200});
  EXPECT_EQ(LastShownPopupMenu().items.size(), 2u);
  EXPECT_EQ(LastShownPopupMenu().items[0].first, 0x8000u);
}

TEST_F(MouseTest, MenuItemTexts) {
  const std::string k32(32, 'a'), k33(33, 'b');
  const struct {
    LONG id;
    std::string text;
    LONG err;
  } rows[] = {{151, "x", -1}, {-1, "x", -1}, {INT_MIN, "x", -1}, {5, k33, -2}, {5, k32, 0},
              {150, "\xc3\xa9t\xc3\xa9", 0}, {6, std::string(32, '\x41') + "", 0}};
  for (const auto& row : rows) EXPECT_EQ(SetMenuItem(row.id, row.text), row.err) << row.id;
  EXPECT_EQ(GetMenuItem(5), k32);
  EXPECT_EQ(GetMenuItem(150), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(SetMenuItem(5, k33), -2);  // refused: the entry keeps its text
  EXPECT_EQ(GetMenuItem(5), k32);
  // 32 characters of two bytes each still fit.
  std::string wide;
  for (int i = 0; i < 32; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(SetMenuItem(7, wide), 0);
  for (LONG id : {0, 151, -5}) EXPECT_EQ(GetMenuItem(id), "");
}

}  // namespace
}  // namespace quenlark
