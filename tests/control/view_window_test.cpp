// The separate view window, headless: members by name, the saved layout, Esc
// forwarded from the view window, and the offsets of the layout formulas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control_fixture.h"
#include "dispatch_host.h"
#include "plat/memblock.h"

namespace quenlark {
namespace {

using namespace plat;

// The offset keeping the centre point, against values worked by hand.
TEST(ViewOffsets, KeepTheCentrePoint) {
  struct Row {
    LONG offset, centre_base, ratio_base, picture, mode, laid;
    double zoom;
    LONG expected;
  } rows[] = {
      {0, 640, 640, 640, 1280, 1280, 1.0, 0},         // unzoomed: no offset
      {-320, 640, 640, 640, 1280, 1280, 2.0, -640},   // zoomed on the centre: twice the offset
      {0, 640, 640, 640, 1280, 1280, 2.0, 0},         // zoomed on the top left
      {-1920, 640, 640, 320, 1024, 1024, 4.0, -3072}, // the far corner, at its limit
      {-1280, 640, 640, 640, 800, 800, 2.0, -800},    // beyond the limit: clamped
      {-100, 1280, 1280, 640, 640, 640, 2.0, -50},    // back into a smaller window
      {-100, 0, 640, 640, 640, 640, 2.0, 0},          // a view size of 0
      {-100, 640, 0, 640, 640, 640, 2.0, 0},          // a display size of 0
      {-100, 640, 640, 0, 640, 640, 2.0, 0},          // no picture
      {-100, 640, 640, 640, 640, 640, 0.0, 0},        // no zoom
  };
  for (const Row& r : rows)
    EXPECT_EQ(CQuenlarkCtrl::ViewOffset(r.offset, r.centre_base, r.ratio_base, r.picture, r.mode, r.laid, r.zoom),
              r.expected)
        << r.offset << " " << r.centre_base << " " << r.zoom;
  EXPECT_EQ(CQuenlarkCtrl::CentredOffset(1280, 1920), -320);
  EXPECT_EQ(CQuenlarkCtrl::CentredOffset(1280, 640), 0);
  EXPECT_EQ(CQuenlarkCtrl::CentredOffset(1023, 1024), 0);
}

class ViewWindowTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    control_window_ = Activate();
  }
  LONG Get(const char* name) { return std::get<LONG>(Host().Get(name, LONG{0})); }
  HWND ViewWindow() { return LongToHandle(Get("hWnd")); }

  HWND control_window_ = nullptr;
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }
};

TEST_F(ViewWindowTest, OpensAndRestoresTheSavedLayout) {
  EXPECT_EQ(Get("ViewFullMode"), 0);
  EXPECT_EQ(ViewWindow(), control_window_);
  Host().Put("ViewWidthPos", LONG{10});
  Host().Put("ViewHeightPos", LONG{20});
  Host().Put("ViewWidth", LONG{300});
  Host().Put("ViewHeight", LONG{200});
  ASSERT_EQ(Host().Run("ViewFull", {LONG{4}}), S_OK);
  EXPECT_EQ(Get("ViewFullMode"), 1);
  HWND view = ViewWindow();
  ASSERT_NE(view, control_window_);
  ASSERT_TRUE(IsWindow(view));
  EXPECT_EQ(GetWindowTextString(control_window_), "MainDlg");
  EXPECT_EQ(GetWindow(view, GW_OWNER), control_window_);
  char cls[32] = {};
  GetClassName(view, cls, sizeof cls);
  EXPECT_STREQ(cls, "NewWindowClass");
  EXPECT_TRUE(IsWindowVisible(view));
  EXPECT_EQ(GetWindowLongPtr(view, GWL_STYLE) & WS_POPUP, static_cast<LONG_PTR>(WS_POPUP));

  // Another mode while shown lays out again; what was saved stays.
  ASSERT_EQ(Host().Run("ViewFull", {LONG{1}}), S_OK);
  EXPECT_EQ(ViewWindow(), view);
  for (LONG ignored : {5, -1}) {
    ASSERT_EQ(Host().Run("ViewFull", {ignored}), S_OK);
    EXPECT_EQ(ViewWindow(), view) << ignored;
  }
  ASSERT_EQ(Host().Run("ViewFull", {LONG{0}}), S_OK);
  EXPECT_EQ(Get("ViewFullMode"), 0);
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(ViewWindow(), control_window_);
  EXPECT_EQ(Get("ViewWidthPos"), 10);
  EXPECT_EQ(Get("ViewHeightPos"), 20);
  EXPECT_EQ(Get("ViewWidth"), 300);
  EXPECT_EQ(Get("ViewHeight"), 200);
}

// A turned JPEG picture of a fish-eye circle keeps its place: no view window
// for any mode until the angle is 0 again.
TEST_F(ViewWindowTest, RotatedJpegPictureOpensNoViewWindow) {
  // A mode-0 information block (the circle picture), as the player posts it.
  const std::uint8_t block[24] = {0, 24, 0, 24, 0, 0, 0, 100};
  void* b = NotifyBlockAlloc(sizeof block);
  std::memcpy(b, block, sizeof block);
  ASSERT_TRUE(PostMessageWithBlock(control_window_, WM_STREAM_NOTIFY, 115, b));
  Pump();
  ASSERT_EQ(Host().Put("ImageAngle", LONG{90}), S_OK);
  for (LONG mode : {1, 2, 4}) {
    ASSERT_EQ(Host().Run("ViewFull", {mode}), S_OK);
    EXPECT_EQ(Get("ViewFullMode"), 0) << mode;
    EXPECT_EQ(ViewWindow(), control_window_) << mode;
  }
  ASSERT_EQ(Host().Put("ImageAngle", LONG{0}), S_OK);
  ASSERT_EQ(Host().Run("ViewFull", {LONG{2}}), S_OK);
  EXPECT_EQ(Get("ViewFullMode"), 1);
  ASSERT_EQ(Host().Run("ViewFull", {LONG{0}}), S_OK);
  EXPECT_EQ(Get("ViewFullMode"), 0);
}

// Esc released in the view window reaches the control as a key-down and
// brings the picture back; other keys do nothing.
TEST_F(ViewWindowTest, EscInTheViewWindowReturns) {
  ASSERT_EQ(Host().Run("ViewFull", {LONG{2}}), S_OK);
  HWND view = ViewWindow();
  ASSERT_TRUE(IsWindow(view));
  PostMessage(view, WM_KEYUP, 'A', 0);
  PostMessage(view, WM_KEYDOWN, 'A', 0);
  Pump();
  EXPECT_EQ(Get("ViewFullMode"), 1);
  PostMessage(view, WM_KEYUP, VK_ESCAPE, 0);
  Pump();
  EXPECT_EQ(Get("ViewFullMode"), 0);
  EXPECT_FALSE(IsWindow(view));
  // Esc in the control window with no view window: nothing.
  PostMessage(control_window_, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump();
  EXPECT_EQ(Get("ViewFullMode"), 0);
}

// Deactivating the control with the view window open takes both down.
TEST_F(ViewWindowTest, WindowDestructionClosesTheViewWindow) {
  ASSERT_EQ(Host().Run("ViewFull", {LONG{3}}), S_OK);
  HWND view = ViewWindow();
  ASSERT_TRUE(IsWindow(view));
  site_->Close();
  site_.Reset();
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(Get("ViewFullMode"), 0);
}

}  // namespace
}  // namespace quenlark
