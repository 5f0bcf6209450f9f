// The titles, face frames, sound meter and microphone mark through the
// control: the member rows by name, the notifications 113 and 116, the
// overlay pass over real pictures, the layout hand-over and the left-button
// release that sets the angle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "ctrl_window.h"
#include "dispatch_host.h"
#include "plat/com_inplace.h"
#include "plat/gdi.h"
#include "plat/gdiplus.h"
#include "plat/memblock.h"
#include "plat/window.h"
#include "plat/window_input.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;
using test::DispatchHost;
using test::Value;

// A face packet item: stream word 1, the sequence, reference 320 x 240, one
// face (id 3) at (x, y) of 60 x 80.
std::vector<std::uint8_t> FaceItem(std::uint32_t seq, int x, int y, int count = 1, int ref_w = 320) {
  std::vector<std::uint8_t> b;
  auto word = [&](std::uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
  };
  word(0);
  word(1);
  word(seq);
  word(0);
  word(static_cast<std::uint32_t>(count) << 10);
  word(static_cast<std::uint32_t>(ref_w) << 16 | 240);
  word(3u << 16);
  word(static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y));
  word(60u << 16 | 80u);
  word(0);
  b[1] = 15;
  b[3] = static_cast<std::uint8_t>(b.size());
  return b;
}

// A headless host of 640 x 480 holding the control at (0, 0), MPEG-4 codec.
class OverlaysTest : public testing::Test {
 protected:
  void SetUp() override { Start(); }
  void Start() {
    ASSERT_TRUE(SelectWindowBackend("headless"));
    parent_ = CreateWindowWithProc(DefWindowProc, 0, 0, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                   nullptr);
    ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
    site_ = InPlaceSite::Create(parent_, RECT{0, 0, 640, 480});
    ASSERT_EQ(site_->Activate(control_.get()), S_OK);
    host_ = std::make_unique<DispatchHost>(control_.get());
    ASSERT_EQ(host_->Put("ImageFormat", 1), S_OK);
    ComPtr<IOleInPlaceObject> inplace;
    ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid()), S_OK);
    ASSERT_EQ(inplace->GetWindow(&hwnd_), S_OK);
  }
  void TearDown() override { Stop(); }
  void Stop() {
    if (site_) site_->Close();
    site_.Reset();
    host_.reset();
    control_.Reset();
    if (parent_) DestroyWindow(parent_);
    parent_ = nullptr;
    Pump();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  LONG Get(const std::string& name) { return std::get<LONG>(host_->Get(name, LONG{0})); }
  LONG Code(const std::string& name, const std::vector<Value>& args) {
    return std::get<LONG>(host_->Call(name, args, LONG{0}));
  }
  // A notification as the JPEG player posts it: a copy of the item, or 0.
  void Notify(WPARAM code, const std::vector<std::uint8_t>& item) {
    void* block = nullptr;
    if (!item.empty()) {
      block = NotifyBlockAlloc(item.size());
      std::memcpy(block, item.data(), item.size());
    }
    ASSERT_TRUE(PostMessage(hwnd_, WM_STREAM_NOTIFY, code, reinterpret_cast<LPARAM>(block)));
    Pump();
  }
  // Shows a flat picture (0x00RRGGBB) and reads the control window back.
  std::vector<std::uint32_t> ShowFlat(std::uint32_t color, LONG w = 640, LONG h = 480) {
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(w * h), color);
    const BITMAPINFOHEADER header{40, w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ComPtr<IQuenlarkTestPicture> picture;
    EXPECT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
    EXPECT_EQ(picture->DrawPicture(&header, rows.data()), S_OK);
    std::vector<std::uint32_t> pixels;
    int sw = 0, sh = 0;
    EXPECT_TRUE(ReadWindowImage(hwnd_, &pixels, &sw, &sh));
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }
  static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
    return px[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)];
  }
  void Click(POINT p) {
    ASSERT_TRUE(InjectMouseButton(hwnd_, MouseButton::kLeft, true, p, 0));
    ASSERT_TRUE(InjectMouseButton(hwnd_, MouseButton::kLeft, false, p, 0));
    Pump();
  }

  HWND parent_ = nullptr, hwnd_ = nullptr;
  ComPtr<IQuenlarkCtrl> control_;
  ComPtr<InPlaceSite> site_;
  std::unique_ptr<DispatchHost> host_;
};

struct Row {
  const char* name;
  LONG initial, good;
  LONG bad;
  HRESULT bad_answer;
};
// The rows as the overlay properties table gives them.
const Row kRows[] = {
    {"FaceFrameValid", 0, 4, 5, S_OK},
    {"FaceFrameColor", 0xFF0000, 0x00FF00, 0x1000000, S_OK},
    {"FaceFrameEdgeSize", 3, 5, 6, S_OK},
    {"SoundDetectionView", 0, 2, 3, S_OK},
    {"MicAdjustmentAngle", -1, 359, 360, S_FALSE},
    {"MicAdjustmentBaseAngle", -1, 0, -2, S_FALSE},
    {"MicAdjustmentRadius", 320, 3840, 0, S_FALSE},
    {"MicAdjustmentCenterPosX", 320, 2160, 2161, S_FALSE},
    {"MicAdjustmentCenterPosY", 240, 1, 0, S_FALSE},
};

TEST_F(OverlaysTest, MemberRows) {
  for (const Row& r : kRows) {
    EXPECT_EQ(Get(r.name), r.initial) << r.name;
    EXPECT_EQ(host_->Put(r.name, r.bad), r.bad_answer) << r.name;
    EXPECT_EQ(Get(r.name), r.initial) << r.name << ": a refused value changes nothing";
    EXPECT_EQ(host_->Put(r.name, r.good), S_OK) << r.name;
    EXPECT_EQ(Get(r.name), r.good) << r.name;
  }
  ASSERT_EQ(host_->Put("MicAdjustmentAngle", -1), S_OK);
  EXPECT_EQ(Get("MicAdjustmentAngle"), -1);
}

TEST_F(OverlaysTest, WithoutTheDrawingLayerFaceGettersAnswerMinusOne) {
  Stop();
  GdiplusFailStartupForTesting(true);
  Start();
  GdiplusFailStartupForTesting(false);
  for (const char* name : {"FaceFrameValid", "FaceFrameColor", "FaceFrameEdgeSize"}) {
    EXPECT_EQ(Get(name), -1) << name;
    EXPECT_EQ(host_->Put(name, 1), S_OK);
    EXPECT_EQ(Get(name), -1) << name;
  }
  EXPECT_EQ(Get("MicAdjustmentRadius"), 320) << "the mark keeps its values";
}

TEST_F(OverlaysTest, TitleAndMeterStatuses) {
  const struct {
    std::vector<Value> args;
    LONG status;
  } cases[] = {
      {{1, "North gate", 0, 0, "Arial", 48, 0xFFFFFF, 0, 1}, 0},
      {{7, "x", 0, 0, "Arial", 48, 0, 0, 0}, -1},
      {{1, "", 0, 0, "Arial", 48, 0, 0, 0}, -2},
      {{1, "x", 641, 0, "Arial", 48, 0, 0, 0}, -3},
      {{1, "x", 0, -1, "Arial", 48, 0, 0, 0}, -4},
      {{1, "x", 0, 0, std::string(30, 'f'), 48, 0, 0, 0}, -6},
      {{1, "x", 0, 0, "Arial", 7, 0, 0, 0}, -7},
      {{1, "x", 0, 0, "Arial", 48, -1, 0, 0}, -8},
      {{1, "x", 0, 0, "Arial", 48, 0, 0, 4}, -10},
  };
  for (const auto& c : cases) EXPECT_EQ(Code("SetTitleEx", c.args), c.status) << test::Describe(c.args[0]);
  EXPECT_EQ(Code("DeleteTitle", {2}), -1);
  EXPECT_EQ(Code("DeleteTitle", {1}), 0);
  EXPECT_EQ(Code("DeleteTitle", {1}), -1);
  EXPECT_EQ(Code("SetSoundDetectionViewPos", {10, 10, -1, 40}), -1);
  EXPECT_EQ(Code("SetSoundDetectionViewPos", {10, 10, 0x7FFFFFFF, 40}), -1);
  EXPECT_EQ(Code("SetSoundDetectionViewPos", {0, 0, 440, 50}), 0);
}

constexpr std::uint32_t kGrey = 0x808080;

TEST_F(OverlaysTest, FacesFromNotificationsFollowTheZoom) {
  ASSERT_EQ(host_->Put("FaceFrameValid", 4), S_OK);
  ASSERT_EQ(host_->Put("FaceFrameColor", 0x0000FF), S_OK);  // red as COLORREF
  ASSERT_EQ(host_->Put("FaceFrameEdgeSize", 1), S_OK);
  Notify(113, FaceItem(7, 100, 80));
  // Reference 320 x 240 on the 640 x 480 view: (200, 160) to (320, 320).
  const struct {
    LONG zoom;
    int left, top, right, bottom;  // inclusive edges
  } cases[] = {
      {1, 200, 160, 319, 319},
      {2, 80, 80, 319, 399},  // doubled about the view's centre with the picture
  };
  for (const auto& c : cases) {
    ASSERT_EQ(host_->Put("EleZoom", c.zoom), S_OK);
    const auto px = ShowFlat(kGrey);
    const int mx = (c.left + c.right) / 2, my = (c.top + c.bottom) / 2;
    EXPECT_EQ(At(px, c.left, my), 0xFF0000u) << c.zoom;
    EXPECT_EQ(At(px, c.right, my), 0xFF0000u) << c.zoom;
    EXPECT_EQ(At(px, mx, c.top), 0xFF0000u) << c.zoom;
    EXPECT_EQ(At(px, mx, c.bottom), 0xFF0000u) << c.zoom;
    EXPECT_EQ(At(px, c.left - 1, my), kGrey) << c.zoom;
    EXPECT_EQ(At(px, mx, my), kGrey) << c.zoom;
  }
  ASSERT_EQ(host_->Put("EleZoom", 1), S_OK);
  // Code 113 without a block forgets the faces.
  Notify(113, {});
  EXPECT_EQ(At(ShowFlat(kGrey), 200, 240), kGrey);
  // ClearImage puts the zoom back to 1: faces that follow are laid out at 1.
  ASSERT_EQ(host_->Put("EleZoom", 2), S_OK);
  ASSERT_EQ(host_->Run("ClearImage", {}), S_OK);
  Notify(113, FaceItem(8, 100, 80));
  const auto px = ShowFlat(kGrey);
  EXPECT_EQ(At(px, 200, 240), 0xFF0000u);
  EXPECT_EQ(At(px, 80, 240), kGrey);
}

TEST_F(OverlaysTest, MalformedSideDataChangesNothing) {
  ASSERT_EQ(host_->Put("FaceFrameValid", 4), S_OK);
  ASSERT_EQ(host_->Put("FaceFrameColor", 0x0000FF), S_OK);
  ASSERT_EQ(host_->Put("FaceFrameEdgeSize", 1), S_OK);
  ASSERT_EQ(host_->Put("SoundDetectionView", 2), S_OK);
  Notify(113, FaceItem(7, 10, 20));
  Notify(116, {0, 25, 0, 8, 4, 7, 0, 0});
  const auto before = ShowFlat(kGrey);
  ASSERT_EQ(At(before, 20, 100), 0xFF0000u);
  auto cut = FaceItem(8, 100, 100);
  cut.resize(cut.size() - 3);
  const std::vector<std::vector<std::uint8_t>> faces = {
      cut, FaceItem(9, 100, 100, 2), FaceItem(10, 100, 100, 1, 0), FaceItem(11, 100, 100, 17), {0, 15, 0}};
  for (const auto& f : faces) Notify(113, f);
  auto lying = FaceItem(12, 100, 100, 2);
  lying[3] = 200;  // a length field beyond the block
  Notify(113, lying);
  for (const std::vector<std::uint8_t>& s : std::vector<std::vector<std::uint8_t>>{
           {0, 25, 0, 8, 4}, {0, 24, 0, 8, 9, 7, 0, 0}, {0, 25, 0, 8, 11, 7, 0, 0}, {0, 25}})
    Notify(116, s);
  EXPECT_EQ(ShowFlat(kGrey), before);
}

TEST_F(OverlaysTest, MeterEmptiesWhenTheCameraStopsAndOnClearBuffer) {
  ASSERT_EQ(host_->Put("SoundDetectionView", 2), S_OK);
  const int x = 133 + 17, y = 319;  // the first segment's solid row
  Notify(116, {0, 25, 0, 8, 4, 7, 0, 0});
  EXPECT_EQ(At(ShowFlat(kGrey), x, y), 0x6699CCu) << "lit below the threshold (0x00RRGGBB)";
  Notify(116, {});
  EXPECT_EQ(At(ShowFlat(kGrey), x, y), 0u) << "unlit";
  Notify(116, {0, 25, 0, 8, 4, 7, 0, 0});
  ASSERT_EQ(At(ShowFlat(kGrey), x, y), 0x6699CCu);
  Variant none;
  ASSERT_EQ(host_->Run("ClearBuffer", {}, &none), S_OK);
  EXPECT_EQ(At(ShowFlat(kGrey), x, y), 0u);
}

TEST_F(OverlaysTest, TitlesScaleWithTheViewAndDrawOverThePicture) {
  ASSERT_EQ(Code("SetTitleEx", {1, "IIIIIIII", 320, 240, "Arial", 48, 0x0000FF, 0x00FF00, 1}), 0);
  auto count_red = [](const std::vector<std::uint32_t>& px, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(px, x, y) == 0xFF0000u;
    return n;
  };
  auto px = ShowFlat(kGrey);
  EXPECT_GT(count_red(px, 320, 240, 640, 300), 20) << "at (320, 240), left and top aligned";
  EXPECT_EQ(count_red(px, 0, 0, 320, 240), 0);
  // Half the view: the title moves to (160, 120).
  ASSERT_EQ(host_->Put("ViewWidth", 320), S_OK);
  ASSERT_EQ(host_->Put("ViewHeight", 240), S_OK);
  px = ShowFlat(kGrey);
  EXPECT_GT(count_red(px, 160, 120, 320, 150), 10);
  EXPECT_EQ(count_red(px, 320, 150, 640, 300), 0);
}

TEST_F(OverlaysTest, LeftReleaseInsideTheCircleSetsTheAngle) {
  ASSERT_EQ(host_->Put("MicAdjustmentCenterPosX", 330), S_OK);
  Click({10, 258});  // no base angle yet
  EXPECT_EQ(Get("MicAdjustmentAngle"), -1);
  ASSERT_EQ(host_->Put("MicAdjustmentBaseAngle", 0), S_OK);
  const struct {
    POINT at;
    LONG angle;
  } cases[] = {
      {{9, 240}, -1},    // 321 from the centre
      {{10, 258}, 266},  // 320.5: atan2(18, -320) = 176.8 degrees
      {{330, 240}, 90},  // the centre
      {{330, 100}, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(host_->Put("MicAdjustmentAngle", -1), S_OK);
    Click(c.at);
    EXPECT_EQ(Get("MicAdjustmentAngle"), c.angle) << c.at.x << "," << c.at.y;
  }
  // The mark over the picture: base up in yellow, the adjustment right in white.
  ASSERT_EQ(host_->Put("MicAdjustmentRadius", 200), S_OK);
  ASSERT_EQ(host_->Put("MicAdjustmentAngle", 90), S_OK);
  const auto px = ShowFlat(kGrey);
  EXPECT_EQ(At(px, 330, 120), 0xFFFF00u);
  EXPECT_EQ(At(px, 450, 240), 0xFFFFFFu);
}

TEST_F(OverlaysTest, TitlesAndSideDataChangeWhileThreeThreadsDraw) {
  ASSERT_EQ(host_->Put("FaceFrameValid", 3), S_OK);
  ASSERT_EQ(host_->Put("SoundDetectionView", 2), S_OK);
  ASSERT_EQ(host_->Put("MicAdjustmentBaseAngle", 30), S_OK);
  ComPtr<IQuenlarkTestPicture> picture;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0};
  std::vector<std::thread> drawers;
  for (int t = 0; t < 3; ++t)
    drawers.emplace_back([&, t] {
      std::vector<std::uint32_t> rows(320 * 240, 0x204060u + static_cast<std::uint32_t>(t));
      const BITMAPINFOHEADER header{40, 320, 240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      while (!stop) {
        picture->DrawPicture(&header, rows.data());
        ++drawn;
        // A pause as between a camera's pictures: three threads that take the
        // frame lock again at once can keep the calls below waiting for it.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  for (int i = 0; i < 60; ++i) {
    const LONG id = 1 + i % 6;
    EXPECT_EQ(Code("SetTitleEx", {id, "Gate " + std::to_string(i), 10 * i % 640, 5 * i % 480, "Arial",
                                  8 + i % 100, 0xFFFFFF, 0, i % 4}),
              0);
    if (i % 3 == 0) Code("DeleteTitle", {1 + (i + 2) % 6});
    Notify(113, FaceItem(static_cast<std::uint32_t>(i * 10), i % 200, i % 120));
    Notify(116, {0, 25, 0, 8, static_cast<std::uint8_t>(i % 11), 7, 0, 0});
    if (i % 7 == 0) Notify(116, {});
  }
  // Draw on until every thread has drawn at least once more.
  const int target = drawn + 3;
  while (drawn < target) std::this_thread::yield();
  stop = true;
  for (auto& t : drawers) t.join();
}

}  // namespace
}  // namespace quenlark
