// The control's fish-eye state against a recording fake of the correction
// library: pending crops and their resend, the unit conversions, refusals and
// loading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fisheye.h"

namespace quenlark {
namespace {

namespace ic = imagecorrection;

// Records every call as text; refuses what the test asks it to.
class RecordingLib final : public ic::CImageCorrection {
 public:
  std::vector<std::string> calls;
  std::set<int> refused_crops;  // setCropPos / setCropPosResult refuse these numbers
  bool refuse_source = false, refuse_result = false, answer_crops = true;
  std::int32_t result_bytes = 0, result_w = 0, result_h = 0;

  std::int32_t setImageSource(const std::uint8_t*, std::int32_t bytes, std::int32_t w, std::int32_t h) override {
    calls.push_back("source " + std::to_string(bytes) + " " + std::to_string(w) + "x" + std::to_string(h));
    return refuse_source ? -1 : 0;
  }
  std::int32_t getImageResult(std::uint8_t* out, std::int32_t bytes, std::int32_t*, std::int32_t style, std::int32_t w,
                              std::int32_t h, std::int32_t flags) override {
    calls.push_back("result " + std::to_string(style) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                    std::to_string(flags));
    result_bytes = bytes, result_w = w, result_h = h;
    if (!refuse_result && out && bytes > 0) out[0] = 0x5a;
    return refuse_result ? -1 : 0;
  }
  std::int32_t setFishEyeInfo(const std::uint8_t*, std::int32_t n) override {
    calls.push_back("info " + std::to_string(n));
    return 0;
  }
  std::int32_t setCropPos(std::int32_t c, std::int32_t x, std::int32_t y) override {
    calls.push_back("crop " + std::to_string(c) + " " + std::to_string(x) + "," + std::to_string(y));
    return refused_crops.count(c) ? -1 : 0;
  }
  std::int32_t getCropPos(std::int32_t c, std::int32_t* x, std::int32_t* y) override {
    *x = 100 * c, *y = 50 * c;
    return answer_crops ? 0 : -1;
  }
  std::int32_t setCropPosResult(std::int32_t c, std::int32_t x, std::int32_t y) override {
    calls.push_back("view " + std::to_string(c) + " " + std::to_string(x) + "," + std::to_string(y));
    return refused_crops.count(c) ? -1 : 0;
  }
  std::int32_t getCropPosResult(std::int32_t c, std::int32_t* x, std::int32_t* y) override {
    *x = c, *y = -c;
    return answer_crops ? 0 : -1;
  }
  std::int32_t reset() override {
    calls.push_back("reset");
    return 0;
  }
  std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

RecordingLib* g_lib = nullptr;
bool g_fail_instance = false;
ic::CImageCorrection* Get(const char* id) {
  if (g_fail_instance || std::string(id) != ic::kInstanceIdentifier) return nullptr;
  return g_lib = new RecordingLib();
}
void Release(ic::CImageCorrection* c) {
  delete static_cast<RecordingLib*>(c);
  g_lib = nullptr;
}

using Calls = std::vector<std::string>;

class FishEyeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fail_instance = false;
    ASSERT_EQ(state_.UseExports(&Get, &Release), 0);
    ASSERT_NE(g_lib, nullptr);
    geometry_ = {640, 480, 1280, 960, 0, 1};
  }
  const std::uint8_t* Frame(FishEyeState::Geometry g) {
    long w = 0, h = 0;
    return state_.Correct(pixels_.data(), 16, 8, g, &w, &h);
  }

  plat::CriticalSection lock_;
  FishEyeState state_{lock_};
  FishEyeState::Geometry geometry_;
  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(16 * 8 * 4, 7);
};

TEST_F(FishEyeStateTest, CropsWaitForTheFirstFrameThenGoWithIt) {
  EXPECT_EQ(state_.SetCrop(2, 100, 50, 0, geometry_), 1);
  EXPECT_TRUE(g_lib->Take().empty());
  ASSERT_NE(Frame(geometry_), nullptr);
  // In source pixels (x 1280 / 640), before the frame's source.
  EXPECT_EQ(g_lib->Take(), (Calls{"crop 2 200,100", "source 512 16x8", "result 1 640x480 1"}));
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take(), (Calls{"source 512 16x8", "result 1 640x480 1"}));
  // With a buffer, a crop goes at once; mode 1 in corrected pixels.
  auto quad = geometry_;
  quad.style = 7;
  EXPECT_EQ(state_.SetCrop(3, 64, 48, 1, quad), 1);
  EXPECT_EQ(g_lib->Take(), (Calls{"view 3 64,48"}));
}

TEST_F(FishEyeStateTest, NoCropIsLost) {
  ASSERT_NE(Frame(geometry_), nullptr);
  g_lib->Take();
  // Set while the picture is not a circle: pending, and the next circle
  // frame sends it although its buffer was not made again.
  auto corrected = geometry_;
  corrected.info_mode = 2;
  EXPECT_EQ(state_.SetCrop(1, 10, 10, 0, corrected), 1);
  EXPECT_EQ(Frame(corrected), nullptr);
  EXPECT_TRUE(g_lib->Take().empty());
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take().front(), "crop 1 20,20");
  // A refused record does not hold back those after it, and goes again with
  // the next frame until the library takes it.
  corrected.info_mode = 1;
  for (int n : {1, 2, 3}) state_.SetCrop(n, n, n, 0, corrected);
  g_lib->refused_crops = {1};
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take(), (Calls{"crop 1 2,2", "crop 2 4,4", "crop 3 6,6", "source 512 16x8", "result 1 640x480 1"}));
  g_lib->refused_crops = {};
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take().front(), "crop 1 2,2");
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take().front(), "source 512 16x8");
  // A mode-1 record with a style without views waits (answer 0) and goes
  // once the style has views.
  auto none = geometry_;
  none.style = 0;
  EXPECT_EQ(state_.SetCrop(4, 32, 24, 1, none), 0);
  EXPECT_TRUE(g_lib->Take().empty());
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take().front(), "view 4 32,24");
  // A direct refusal is the caller's to see, not retried.
  g_lib->refused_crops = {5};
  EXPECT_EQ(state_.SetCrop(5, 1, 1, 0, geometry_), 0);
  g_lib->Take();
  ASSERT_NE(Frame(geometry_), nullptr);
  EXPECT_EQ(g_lib->Take().front(), "source 512 16x8");
}

TEST_F(FishEyeStateTest, ZeroDivisorsRefuse) {
  ASSERT_NE(Frame(geometry_), nullptr);
  auto flat = geometry_;
  flat.view_width = 0;
  EXPECT_EQ(state_.SetCrop(1, 5, 5, 0, flat), 0);
  EXPECT_EQ(state_.SetCrop(1, 5, 5, 1, flat), 0);
  EXPECT_EQ(state_.GetCropPos(1, 0, 0, geometry_), 50);  // 100 * 640 / 1280
  EXPECT_EQ(state_.GetCropPos(2, 1, 0, geometry_), 50);   // 100 * 480 / 960
  EXPECT_EQ(state_.GetCropPos(3, 1, 1, geometry_), -3);   // corrected pixels, as answered
  auto no_source = geometry_;
  no_source.source_width = 0;
  EXPECT_EQ(state_.GetCropPos(1, 0, 0, no_source), FishEyeState::kCropPosFailed);
  g_lib->answer_crops = false;
  EXPECT_EQ(state_.GetCropPos(1, 0, 0, geometry_), FishEyeState::kCropPosFailed);
  EXPECT_EQ(state_.GetCropPos(1, 0, 1, geometry_), FishEyeState::kCropPosFailed);
  g_lib->answer_crops = true;
  for (auto [id, xy, mode] : {std::tuple{0, 0, 0}, std::tuple{7, 0, 0}, std::tuple{1, 2, 0}, std::tuple{1, 0, 2}})
    EXPECT_EQ(state_.GetCropPos(id, xy, mode, geometry_), FishEyeState::kCropPosFailed) << id << xy << mode;
}

TEST_F(FishEyeStateTest, FramesAndOutputSizes) {
  auto quad = geometry_;
  quad.style = 7;
  ASSERT_TRUE(state_.SetOutputSize(641, 481));
  long w = 0, h = 0;
  const std::uint8_t* out = state_.Correct(pixels_.data(), 16, 8, quad, &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 0x5a);
  EXPECT_EQ(g_lib->Take().back(), "result 7 320x240 1");
  EXPECT_EQ(g_lib->result_bytes, 641 * 481 * 4);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  for (long bad : {0L, -1L, 10000L}) {
    EXPECT_FALSE(state_.SetOutputSize(bad, 480));
    EXPECT_FALSE(state_.SetOutputSize(640, bad));
  }
  EXPECT_EQ(state_.OutputWidth(), 641);
  EXPECT_EQ(state_.OutputHeight(), 481);
  // No picture without a circle, a style with views, or the library's yes.
  auto other = geometry_;
  other.style = 5;
  EXPECT_EQ(state_.Correct(pixels_.data(), 16, 8, other, &w, &h), nullptr);
  other = geometry_;
  other.info_mode = -1;
  EXPECT_EQ(state_.Correct(pixels_.data(), 16, 8, other, &w, &h), nullptr);
  EXPECT_EQ(state_.Correct(nullptr, 16, 8, geometry_, &w, &h), nullptr);
  g_lib->refuse_source = true;
  EXPECT_EQ(state_.Correct(pixels_.data(), 16, 8, geometry_, &w, &h), nullptr);
  g_lib->refuse_source = false;
  g_lib->refuse_result = true;
  EXPECT_EQ(state_.Correct(pixels_.data(), 16, 8, geometry_, &w, &h), nullptr);
  // Blocks and resets reach the instance.
  g_lib->Take();
  const std::uint8_t block[24] = {0, 24, 0, 24};
  state_.HandBlock(block, sizeof block);
  state_.ResetLibrary();
  EXPECT_EQ(g_lib->Take(), (Calls{"info 24", "reset"}));
}

TEST(FishEyeStateLoad, MissingPiecesAreCounted) {
  plat::CriticalSection lock;
  FishEyeState state(lock);
  EXPECT_EQ(state.Load("/nonexistent/libImageCorrection.so"), 1);
  EXPECT_FALSE(state.ModuleLoaded());
  g_fail_instance = true;
  EXPECT_EQ(state.UseExports(&Get, &Release), 1);  // no instance
  EXPECT_FALSE(state.HasInstance());
  EXPECT_EQ(state.UseExports(nullptr, nullptr), 2);  // two exports
  g_fail_instance = false;
  state.Unload();
  const char* build = std::getenv("QUENLARK_BUILD_DIR");
  const std::string dir = std::string(build ? build : "build") + "/lib/";
  // A module without the exports stays loaded; the real one is not taken
  // instead of it.
  EXPECT_EQ(state.Load(dir + "libRTSPlib.so"), 2);
  EXPECT_TRUE(state.ModuleLoaded());
  EXPECT_EQ(state.Load(dir + "libImageCorrection.so"), 0);
  EXPECT_FALSE(state.HasInstance());
  state.Unload();
  EXPECT_EQ(state.Load(dir + "libImageCorrection.so"), 0);
  EXPECT_TRUE(state.HasInstance());
}

}  // namespace
}  // namespace quenlark

namespace quenlark::fisheye {
namespace {

// The far root of |p1 + t (p2 - p1) - c|^2 = r^2, solved as a quadratic in t.
bool QuadraticRoot(double x1, double y1, double x2, double y2, double cx, double cy, double r, double* x, double* y) {
  const double dx = x2 - x1, dy = y2 - y1, fx = x1 - cx, fy = y1 - cy;
  const double a = dx * dx + dy * dy, b = 2 * (fx * dx + fy * dy), c = fx * fx + fy * fy - r * r;
  const double disc = b * b - 4 * a * c;
  if (a == 0 || disc < 0) return false;
  const double t = (-b + std::sqrt(disc)) / (2 * a);
  *x = x1 + t * dx, *y = y1 + t * dy;
  return true;
}

TEST(FishEyeGeometry, LineMeetsCircleWhereTheQuadraticSays) {
  struct Line {
    long x1, y1, x2, y2, cx, cy, r;
  } lines[] = {{0, 5, 10, 5, 0, 0, 13},      {320, 240, 600, 300, 320, 240, 239}, {-40, -7, 33, 91, 3, 2, 80},
               {500, 60, 510, 40, 320, 240, 200}, {100, 100, 99, 300, 320, 240, 239}};
  for (const Line& l : lines) {
    long x = 0, y = 0;
    double qx, qy;
    ASSERT_TRUE(QuadraticRoot(l.x1, l.y1, l.x2, l.y2, l.cx, l.cy, l.r, &qx, &qy));
    ASSERT_TRUE(IntersectLineCircle(l.x1, l.y1, l.x2, l.y2, l.cx, l.cy, l.r, &x, &y));
    EXPECT_EQ(x, static_cast<long>(std::trunc(qx))) << l.x1 << "," << l.y1;
    EXPECT_EQ(y, static_cast<long>(std::trunc(qy))) << l.x1 << "," << l.y1;
  }
  // No answer: equal points, a line that misses; the outputs stay.
  long x = -1, y = -1;
  EXPECT_FALSE(IntersectLineCircle(5, 5, 5, 5, 0, 0, 10, &x, &y));
  EXPECT_FALSE(IntersectLineCircle(0, 20, 10, 20, 0, 0, 10, &x, &y));
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
}

TEST(FishEyeGeometry, CropFramesAreKeptInsideTheCircle) {
  // Lens 120 of a 640-wide stream on a 640 x 480 view: radius 239 (2 x 120 x
  // tan 0.785398, cut) about (320, 240).
  plat::RECT inside{300, 200, 340, 240};
  EXPECT_EQ(CalcFishEyeCropFrame(&inside, 640, 480, 120, 640), 0);
  EXPECT_EQ(inside.left, 300);
  plat::RECT out{560, 380, 600, 420};
  ASSERT_EQ(CalcFishEyeCropFrame(&out, 640, 480, 120, 640), 1);
  EXPECT_EQ(out.right - out.left, 40);
  EXPECT_EQ(out.bottom - out.top, 40);
  // The far corner lands on the rim (within the cut of the integers).
  EXPECT_NEAR(std::hypot(out.right - 320, out.bottom - 240), 239, 1.5);
  EXPECT_EQ(CalcFishEyeCropFrame(&out, 640, 480, 120, 640), 0);
  // A frame centred on the view (no direction) or a zero stream width: left.
  plat::RECT centred{-400, -400, 1040, 880};
  EXPECT_EQ(CalcFishEyeCropFrame(&centred, 640, 480, 120, 640), 0);
  EXPECT_EQ(centred.left, -400);
  plat::RECT any{560, 380, 600, 420};
  EXPECT_EQ(CalcFishEyeCropFrame(&any, 640, 480, 120, 0), 0);
  EXPECT_EQ(any.left, 560);
}

TEST(FishEyeGeometry, QuadViewIndexOfAClick) {
  struct Case {
    long style, x, y;
    int ret, index;
    long out_x, out_y;
  } cases[] = {
      {7, 500, 100, 1, 2, 180, 100}, {7, 10, 10, 1, 1, 10, 10},   {7, 320, 240, 1, 4, 0, 0},
      {7, 319, 479, 1, 3, 319, 239}, {3, 500, 100, 1, 3, 500, 100}, {5, 1, 1, 0, -1, 1, 1},
      {0, 1, 1, 0, -1, 1, 1},
  };
  for (const Case& c : cases) {
    int index = -1;
    long x = c.x, y = c.y;
    EXPECT_EQ(GetQuadViewIndex(c.style, 640, 480, &index, &x, &y), c.ret) << c.style << " " << c.x;
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(x, c.out_x);
    EXPECT_EQ(y, c.out_y);
  }
  long x = 0;
  int index;
  EXPECT_EQ(GetQuadViewIndex(7, 640, 480, &index, &x, nullptr), 0);
}

}  // namespace
}  // namespace quenlark::fisheye
