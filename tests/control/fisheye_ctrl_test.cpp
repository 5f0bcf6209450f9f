// The fish-eye members through the dual interface, and the information
// blocks of notification 115 as the JPEG player posts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "plat/memblock.h"

namespace quenlark {
namespace {

using Lines = std::vector<std::string>;

class FishEyeCtrlTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ASSERT_NE(hwnd_, nullptr);
  }
  // Posts a block of the given bytes, allocated at exactly their size.
  void PostBlock(const std::vector<std::uint8_t>& bytes) {
    void* b = NotifyBlockAlloc(bytes.size());
    std::memcpy(b, bytes.data(), bytes.size());
    ASSERT_TRUE(PostMessageWithBlock(hwnd_, WM_STREAM_NOTIFY, 115, b));
    Pump();
  }
  LONG ReceiveMode() {
    LONG v = -5;
    EXPECT_EQ(control_->get_FishEyeReceiveMode(&v), S_OK);
    return v;
  }
  HWND hwnd_ = nullptr;
};

std::vector<std::uint8_t> Block(int mode, int type_bits) {
  const int w2 = mode << 10 | type_bits;
  std::vector<std::uint8_t> b(24, 0);
  const std::uint8_t head[] = {0, 24, 0, 24, static_cast<std::uint8_t>(w2 >> 8), static_cast<std::uint8_t>(w2), 0, 100};
  std::copy(std::begin(head), std::end(head), b.begin());
  return b;
}

TEST_F(FishEyeCtrlTest, MembersWithoutTheLibraryAndOutOfRange) {
  LONG r = 0;
  EXPECT_EQ(control_->SetFishEyeCropPos(1, 10, 10, 0, &r), S_OK);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(control_->GetFishEyeCropPos(1, 0, 0, &r), S_OK);
  EXPECT_EQ(r, -9999);
  struct Size {
    LONG w, h, ret;
  } sizes[] = {{-1, 480, -1}, {0, 480, -1}, {640, 10000, -1}, {800, 600, 0}, {9999, 1, 0}, {800, 600, 0}};
  for (const Size& s : sizes) {
    EXPECT_EQ(control_->SetFishEyeCropSize(s.w, s.h, &r), S_OK);
    EXPECT_EQ(r, s.ret) << s.w << "x" << s.h;
  }
  for (auto [wh, want] : {std::pair{0, 800}, std::pair{1, 600}, std::pair{2, -1}}) {
    EXPECT_EQ(control_->GetFishEyeCropSize(wh, &r), S_OK);
    EXPECT_EQ(r, want) << wh;
  }
  LONG v = -1;
  EXPECT_EQ(control_->put_FishEyeDecodeMode(7), S_OK);
  EXPECT_EQ(control_->put_FishEyeDecodeMode(11), S_OK);
  EXPECT_EQ(control_->get_FishEyeDecodeMode(&v), S_OK);
  EXPECT_EQ(v, 7);
  // Angles: S_FALSE outside the four.
  EXPECT_EQ(control_->put_ImageAngle(45), S_FALSE);
  EXPECT_EQ(control_->put_ImageAngle(270), S_OK);
  EXPECT_EQ(control_->get_ImageAngle(&v), S_OK);
  EXPECT_EQ(v, 270);
  EXPECT_EQ(control_->put_ImageAngle(-90), S_FALSE);
  EXPECT_EQ(control_->get_ImageAngle(&v), S_OK);
  EXPECT_EQ(v, 270);
}

TEST_F(FishEyeCtrlTest, AnAngleOnACircleStreamResetsAndBlocksTheZoom) {
  LONG zoom = 0;
  ASSERT_EQ(control_->put_EleZoom(2), S_OK);
  ASSERT_EQ(control_->get_EleZoom(&zoom), S_OK);
  ASSERT_EQ(zoom, 2);
  // Without a circle picture the angle leaves the zoom.
  EXPECT_EQ(control_->put_ImageAngle(90), S_OK);
  control_->get_EleZoom(&zoom);
  EXPECT_EQ(zoom, 2);
  EXPECT_EQ(control_->put_ImageAngle(0), S_OK);
  PostBlock(Block(0, 2 << 4));
  EXPECT_EQ(control_->put_ImageAngle(90), S_OK);
  control_->get_EleZoom(&zoom);
  EXPECT_EQ(zoom, 1);
  // A turned circle picture takes no zoom; at angle 0 it does again.
  EXPECT_EQ(control_->put_EleZoom(3), S_OK);
  control_->get_EleZoom(&zoom);
  EXPECT_EQ(zoom, 1);
  EXPECT_EQ(control_->put_ImageAngle(0), S_OK);
  EXPECT_EQ(control_->put_EleZoom(3), S_OK);
  control_->get_EleZoom(&zoom);
  EXPECT_EQ(zoom, 3);
}

TEST_F(FishEyeCtrlTest, TheLibraryLoadsBesideTheControl) {
  LONG r = 0;
  EXPECT_EQ(control_->put_FishEyeDecodeEnabled(2), S_OK);  // ignored
  EXPECT_EQ(control_->put_FishEyeDecodeEnabled(1), S_OK);
  Pump();
  EXPECT_TRUE(Events().empty()) << "nothing missing";
  LONG v = 0;
  EXPECT_EQ(control_->get_FishEyeDecodeEnabled(&v), S_OK);
  EXPECT_EQ(v, 1);
  // Before any frame a crop is kept for later (0); bad numbers and modes -1.
  struct Crop {
    LONG id, mode, ret;
  } crops[] = {{1, 0, 0}, {6, 1, 0}, {0, 0, -1}, {7, 0, -1}, {1, 2, -1}};
  for (const Crop& c : crops) {
    EXPECT_EQ(control_->SetFishEyeCropPos(c.id, 100, 100, c.mode, &r), S_OK);
    EXPECT_EQ(r, c.ret) << c.id << " " << c.mode;
  }
  // Not sent yet, so the library has nothing to report.
  EXPECT_EQ(control_->GetFishEyeCropPos(1, 0, 0, &r), S_OK);
  EXPECT_EQ(r, -9999);
}

TEST_F(FishEyeCtrlTest, BlocksChangeTheViewType) {
  EXPECT_EQ(ReceiveMode(), -1);
  struct Step {
    std::vector<std::uint8_t> block;
    Lines events;
    LONG receive_mode;
  } steps[] = {
      {Block(1, 0 << 8), {"3 7110"}, 9},  // posted as a second notification
      {Block(1, 0 << 8), {}, 9},          // unchanged: nothing
      {Block(1, 1 << 8), {"3 7111"}, 10},
      {Block(0, 2 << 4), {"3 7101"}, 0},
      {Block(2, 6 << 6), {"3 7108"}, 7},
      {Block(2, 4 << 6), {"3 7100"}, 0},  // a type without a code of its own
      {Block(2, 0 << 6), {"3 7102"}, 1},
  };
  for (const Step& s : steps) {
    PostBlock(s.block);
    EXPECT_EQ(Events(), s.events);
    EXPECT_EQ(ReceiveMode(), s.receive_mode);
  }
  // Timer 8 runs after each block.
  EXPECT_TRUE(KillTimer(hwnd_, kTimerFishEyeWatchdog.id));
  // A block shorter than its length word says is read no further than it
  // goes: a mode-0 block cut at 10 bytes is refused, nothing changes.
  auto cut = Block(0, 2 << 4);
  cut.resize(10);
  PostBlock(cut);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(ReceiveMode(), 1);
  // No block: the library (none here) is reset, nothing else.
  ASSERT_TRUE(PostMessage(hwnd_, WM_STREAM_NOTIFY, 115, 0));
  Pump();
  EXPECT_EQ(ReceiveMode(), 1);
  // The watchdog without a picture shown: nothing.
  ASSERT_TRUE(PostMessage(hwnd_, WM_TIMER, kTimerFishEyeWatchdog.id, 0));
  Pump();
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(ReceiveMode(), 1);
  // ClearBuffer clears the information.
  EXPECT_EQ(CallByName(u"ClearBuffer"), S_OK);
  EXPECT_EQ(ReceiveMode(), -1);
}

}  // namespace
}  // namespace quenlark
