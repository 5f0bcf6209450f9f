// The sensing editor driven by the control window's mouse: input injected
// into a headless window, figures read back by name.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "dispatch_host.h"
#include "plat/window_input.h"

namespace quenlark {
namespace {

using namespace plat;
using test::DispatchHost;
using test::Value;

// The control at (0, 0) of a 640 x 480 host, the picture at (10, 20) in a
// view of 320 x 240 (front 160 x 120: two pixels a unit), sensing editing on
// in area 1.
class AvmdMouseTest : public ActiveControlTest {
 protected:
  AvmdMouseTest() : ActiveControlTest(RECT{0, 0, 640, 480}) {}
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ASSERT_NE(hwnd_, nullptr);
    host_ = std::make_unique<DispatchHost>(control_.get());
    for (auto [name, value] : {std::pair{"ImageFormat", 1}, {"ViewWidth", 320}, {"ViewHeight", 240},
                               {"ViewWidthPos", 10}, {"ViewHeightPos", 20}, {"AvmdConfigValid", 1},
                               {"AvmdSensingEditArea", 1}})
      ASSERT_EQ(host_->Put(name, value), S_OK) << name;
  }
  // A left-button drag through window points.
  void Drag(const std::vector<POINT>& points) {
    InjectMouseMove(hwnd_, points.front(), 0);
    InjectMouseButton(hwnd_, MouseButton::kLeft, true, points.front(), 0);
    Pump();
    for (std::size_t i = 1; i < points.size(); ++i) {
      InjectMouseMove(hwnd_, points[i], MK_LBUTTON);
      Pump();
    }
    InjectMouseButton(hwnd_, MouseButton::kLeft, false, points.back(), 0);
    Pump();
  }
  std::string Draw(LONG figure) { return std::get<std::string>(host_->Call("GetAvmdSensingDraw", {1, figure}, std::string())); }

  HWND hwnd_ = nullptr;
  std::unique_ptr<DispatchHost> host_;
};

TEST_F(AvmdMouseTest, DragsEditAtViewCoordinatesUnderCapture) {
  ASSERT_EQ(host_->Put("AvmdSensingDrawType", 1), S_OK);
  InjectMouseButton(hwnd_, MouseButton::kLeft, true, POINT{30, 40}, 0);
  Pump();
  EXPECT_EQ(GetCapture(), hwnd_);
  InjectMouseMove(hwnd_, POINT{110, 80}, MK_LBUTTON);
  InjectMouseButton(hwnd_, MouseButton::kLeft, false, POINT{110, 80}, 0);
  Pump();
  EXPECT_NE(GetCapture(), hwnd_);
  EXPECT_EQ(Draw(1), "01113000" "0010001000500010" "0050003000100030");
  // A drag that leaves the window up and left ends at the picture's corner.
  Drag({POINT{110, 120}, POINT{-40, -30}});
  EXPECT_EQ(Draw(2), "01213000" "0000000000500000" "0050005000000050");
  // Areas being edited take the mouse instead.
  ASSERT_EQ(host_->Put("VmdEnable", 1), S_OK);
  Drag({POINT{200, 150}, POINT{250, 200}});
  EXPECT_EQ(Draw(3), "");
}

TEST_F(AvmdMouseTest, PicturesDrawnOnAnotherThreadWhileTheMouseEditsAndThePaintIsRead) {
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    std::vector<std::uint32_t> rows(320 * 240, 0x406080);
    const BITMAPINFOHEADER header{40, 320, 240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ComPtr<IQuenlarkTestPicture> picture;
    ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
    while (!stop) picture->DrawPicture(&header, rows.data());
  });
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(host_->Put("AvmdSensingDrawType", 1), S_OK);
    Drag({POINT{30, 40}, POINT{70, 60}, POINT{110, 80}});
    ASSERT_EQ(host_->Put("AvmdSensingDrawType", 0), S_OK);
    ASSERT_EQ(host_->Put("AvmdSensingEditFigureNo", 1), S_OK);
    Drag({POINT{70, 60}, POINT{80, 70}});
    EXPECT_EQ(Draw(1), "01113000" "0015001500550015" "0055003500150035");
    EXPECT_EQ(std::get<std::string>(host_->Call("GetAvmdSensingPaint", {0}, std::string())).size(), 51200u);
    Variant ignored;
    ASSERT_EQ(host_->Run("DeleteAvmdSensingFigure", {0}, &ignored), S_OK);
  }
  stop = true;
  decoder.join();
}

}  // namespace
}  // namespace quenlark
