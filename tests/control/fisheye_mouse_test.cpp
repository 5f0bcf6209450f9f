// Fish-eye crop frames with the mouse (headless input): frames placed from
// the information block and kept inside the circle, a drag toward the rim
// fitted back onto it, one frame per single drag mode, and a click on a quad
// view that moves that view's crop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "control_fixture.h"
#include "plat/memblock.h"
#include "plat/window_input.h"

namespace quenlark {
namespace {

using namespace plat;

constexpr long kLens = 120;  // of a 640 x 480 stream on a 640 x 480 view: radius 239

// A mode-0 block: resolution code 2 (640 x 480), lens 120, four positions.
std::vector<std::uint8_t> CircleBlock(std::vector<int> xy) {
  std::vector<std::uint8_t> b = {0, 24, 0, 24, 0, 2 << 4, 0, static_cast<std::uint8_t>(kLens)};
  for (int v : xy) b.push_back(static_cast<std::uint8_t>(v >> 8)), b.push_back(static_cast<std::uint8_t>(v));
  b.resize(24, 0);
  return b;
}

class FishEyeMouseTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ASSERT_NE(hwnd_, nullptr);
    control_->SetVMDScaleMAX(0, 0, 639, 479);
    control_->put_VmdEnable(3);
    Pump();
  }
  void PostBlock(const std::vector<std::uint8_t>& bytes) {
    void* b = NotifyBlockAlloc(bytes.size());
    std::memcpy(b, bytes.data(), bytes.size());
    ASSERT_TRUE(PostMessageWithBlock(hwnd_, WM_STREAM_NOTIFY, 115, b));
    Pump();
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
  void Press(bool down, POINT p) {
    ASSERT_TRUE(InjectMouseButton(hwnd_, MouseButton::kLeft, down, p, 0));
    Pump();
  }
  void Drag(POINT from, POINT to) {
    Press(true, from);
    ASSERT_TRUE(InjectMouseMove(hwnd_, POINT{(from.x + to.x) / 2, (from.y + to.y) / 2}, MK_LBUTTON));
    ASSERT_TRUE(InjectMouseMove(hwnd_, to, MK_LBUTTON));
    Pump();
    Press(false, to);
  }
  // The far corner's distance from the view centre.
  static double FarCorner(const std::vector<LONG>& r) {
    const long fx = (r[0] + r[2]) / 2, fy = (r[1] + r[3]) / 2;
    const long x = fx < 320 ? r[0] : r[2], y = fy < 240 ? r[1] : r[3];
    return std::hypot(x - 320.0, y - 240.0);
  }
  HWND hwnd_ = nullptr;
};

TEST_F(FishEyeMouseTest, FramesFromTheBlockStayInsideTheCircle) {
  ASSERT_EQ(control_->put_FishEyeDragMode(7), S_OK);
  PostBlock(CircleBlock({320, 150, 420, 240, 320, 330, 560, 240}));
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{300, 130, 340, 170}));  // inside: as given
  EXPECT_EQ((Rect(1)), (std::vector<LONG>{400, 220, 440, 260}));
  // (560, 240): its far corner (580, 260) lies outside; moved along x until
  // it meets the circle: x = 320 + sqrt(239^2 - 20^2), cut.
  const long rim_x = static_cast<long>(std::trunc(320 + std::sqrt(239.0 * 239.0 - 20.0 * 20.0)));
  EXPECT_EQ((Rect(3)), (std::vector<LONG>{rim_x - 40, 220, rim_x, 260}));
  LONG max = 0;
  control_->get_VMDAreaMax(&max);
  EXPECT_EQ(max, 4);
  // An area in use is left where the user put it by the next block.
  PostBlock(CircleBlock({100, 100, 420, 240, 320, 330, 560, 240}));
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{300, 130, 340, 170}));

  // A drag toward the rim ends fitted on the circle.
  Drag(POINT{320, 150}, POINT{330, 20});
  const auto moved = Rect(0);
  EXPECT_NE(moved[1], 130);
  EXPECT_LE(FarCorner(moved), 239.0 + 1.5);
  EXPECT_GE(FarCorner(moved), 239.0 - 2.5);
  EXPECT_EQ(moved[2] - moved[0], 40);

  // The drag mode empties the areas; a single mode places only its frame.
  ASSERT_EQ(control_->put_FishEyeDragMode(2), S_OK);
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{0, 0, 0, 0}));
  PostBlock(CircleBlock({320, 150, 420, 240, 320, 330, 560, 240}));
  EXPECT_EQ((Rect(1)), (std::vector<LONG>{400, 220, 440, 260}));
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{0, 0, 0, 0}));
  control_->get_VMDAreaMax(&max);
  EXPECT_EQ(max, 1);
  // Only that frame is picked: dragging it moves it.
  Drag(POINT{420, 240}, POINT{380, 240});
  EXPECT_EQ((Rect(1)), (std::vector<LONG>{360, 220, 400, 260}));
  // Mode 4 places the fourth position's frame, fitted onto the circle.
  ASSERT_EQ(control_->put_FishEyeDragMode(4), S_OK);
  PostBlock(CircleBlock({320, 150, 420, 240, 320, 330, 560, 240}));
  EXPECT_EQ((Rect(3)), (std::vector<LONG>{rim_x - 40, 220, rim_x, 260}));
  control_->get_VMDAreaMax(&max);
  EXPECT_EQ(max, 1);
  // In separate mode the frames are off.
  control_->put_VMDAreaSeparateMode(1);
  ASSERT_EQ(control_->put_FishEyeDragMode(7), S_OK);
  PostBlock(CircleBlock({320, 150, 420, 240, 320, 330, 560, 240}));
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{0, 0, 0, 0}));
}

// While a frame is dragged the blocks neither move the frames nor restart the
// watchdog; a drag mode set under the drag empties its area for good.
TEST_F(FishEyeMouseTest, ADragHoldsTheWatchdogAndADragModeChangeEndsItsEdit) {
  const auto block = CircleBlock({320, 150, 420, 240, 320, 330, 560, 240});
  ASSERT_EQ(control_->put_FishEyeDragMode(7), S_OK);
  PostBlock(block);
  EXPECT_TRUE(KillTimer(hwnd_, kTimerFishEyeWatchdog.id)) << "a block arms the watchdog";
  Press(true, POINT{320, 150});
  ASSERT_TRUE(InjectMouseMove(hwnd_, POINT{330, 130}, MK_LBUTTON));
  Pump();
  PostBlock(block);
  EXPECT_FALSE(KillTimer(hwnd_, kTimerFishEyeWatchdog.id)) << "re-armed during the drag";
  ASSERT_EQ(control_->put_FishEyeDragMode(7), S_OK);
  ASSERT_TRUE(InjectMouseMove(hwnd_, POINT{340, 110}, MK_LBUTTON));
  Pump();
  Press(false, POINT{340, 110});
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{0, 0, 0, 0})) << "the drag went on with an emptied area";
  PostBlock(block);
  EXPECT_TRUE(KillTimer(hwnd_, kTimerFishEyeWatchdog.id)) << "not armed after the drag";
  EXPECT_EQ((Rect(0)), (std::vector<LONG>{300, 130, 340, 170}));
}

TEST_F(FishEyeMouseTest, AClickOnAQuadViewMovesThatViewsCrop) {
  control_->put_VmdEnable(0);
  ASSERT_EQ(control_->put_FishEyeDecodeEnabled(1), S_OK);
  ASSERT_EQ(control_->put_FishEyeDecodeMode(7), S_OK);
  PostBlock(CircleBlock({}));
  // One picture through the correction, so the library has its views.
  std::vector<std::uint32_t> pixels(640 * 480, 0x00406080);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 640;
  header.biHeight = 480;
  header.biPlanes = 1;
  header.biBitCount = 32;
  ComPtr<IQuenlarkTestPicture> test;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, test.PutVoid()), S_OK);
  ASSERT_EQ(test->DrawPicture(&header, pixels.data()), S_OK);
  auto crop = [&](LONG id, LONG xy, LONG mode) {
    LONG r = 0;
    control_->GetFishEyeCropPos(id, xy, mode, &r);
    return r;
  };
  std::vector<LONG> before;
  for (LONG id = 1; id <= 4; ++id) before.push_back(crop(id, 0, 0)), before.push_back(crop(id, 1, 0));
  EXPECT_EQ(crop(2, 0, 1), 160);  // the centre of a 320 x 240 quarter
  // (500, 100) is (180, 100) of quarter 2.
  Press(true, POINT{500, 100});
  Press(false, POINT{500, 100});
  std::vector<LONG> after;
  for (LONG id = 1; id <= 4; ++id) after.push_back(crop(id, 0, 0)), after.push_back(crop(id, 1, 0));
  for (int i : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(after[i], before[i]) << i;
  EXPECT_TRUE(after[2] != before[2] || after[3] != before[3]) << "crop 2 re-centred";
  // PTEnable 1 keeps a click on the unzoomed picture from moving a crop.
  ASSERT_EQ(control_->put_PTEnable(1), S_OK);
  Press(true, POINT{100, 400});
  Press(false, POINT{100, 400});
  EXPECT_EQ(crop(3, 0, 0), after[4]);
  EXPECT_EQ(crop(3, 1, 0), after[5]);
  ASSERT_EQ(control_->put_PTEnable(0), S_OK);
  Press(true, POINT{200, 300});  // far enough to be no double click
  Press(false, POINT{200, 300});
  EXPECT_TRUE(crop(3, 0, 0) != after[4] || crop(3, 1, 0) != after[5]) << "PTEnable 0: crop 3 re-centred";
}

}  // namespace
}  // namespace quenlark
