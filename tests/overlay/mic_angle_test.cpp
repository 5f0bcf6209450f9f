// The microphone mark: angle arithmetic, the inside test of a release, the
// property ranges and the drawn lines and arc.
#include "overlay/mic_angle.h"

#include <gtest/gtest.h>

#include "canvas.h"

namespace overlay {
namespace {

using namespace plat;
using test::Canvas;

TEST(MicAngle, NormalizeAngle) {
  const struct {
    int in, out;
  } cases[] = {{0, 0}, {359, 359}, {360, 0}, {725, 5}, {-1, 359}, {-90, 270}, {-360, 0}, {-450, 270}};
  for (const auto& c : cases) EXPECT_EQ(CMicAbjustAngle::NormalizeAngle(c.in), c.out) << c.in;
}

TEST(MicAngle, RotatePoint) {
  const struct {
    POINT center, point;
    double degrees;
    POINT out;
  } cases[] = {
      {{0, 0}, {10, 0}, 0, {10, 0}},
      {{0, 0}, {10, 0}, 90, {0, 10}},      // clockwise on the screen: right turns to down
      {{0, 0}, {10, 0}, 270, {0, -10}},    // and to up
      {{100, 50}, {110, 50}, 180, {90, 50}},
      {{0, 0}, {1, 0}, 60, {1, 1}},        // (0.5000003, 0.866)
      {{0, 0}, {-1, 0}, 60, {-1, -1}},     // negative offsets round away from zero
      {{320, 240}, {640, 240}, 45, {546, 466}},
      {{5, 5}, {5, 5}, 123, {5, 5}},
  };
  for (const auto& c : cases) {
    const POINT p = CMicAbjustAngle::RotatePoint(c.center, c.point, c.degrees);
    EXPECT_EQ(p.x, c.out.x) << c.degrees << " (" << c.point.x << "," << c.point.y << ")";
    EXPECT_EQ(p.y, c.out.y) << c.degrees << " (" << c.point.x << "," << c.point.y << ")";
  }
}

TEST(MicAngle, SetAngleFromPoint) {
  CMicAbjustAngle mark;  // centre (320, 240), radius 320
  EXPECT_EQ(mark.SetAngleFromPoint(320, 100), 0) << "no base angle";
  EXPECT_EQ(mark.angle(), -1);
  ASSERT_TRUE(mark.SetBaseAngle(0));
  const struct {
    int x, y, result, angle;
  } cases[] = {
      {320, 240, 1, 90},        // the centre: atan2(0, 0) = 0
      {320, 100, 1, 0},         // straight up
      {500, 240, 1, 90},        // right
      {320, 400, 1, 180},       // down
      {100, 240, 1, 270},       // left
      {320 + 320, 240 + 18, 1, 93},  // distance 320.506: within 0.9 of the radius
      {320 + 321, 240, 0, -1},  // distance 321
      {320, 240 - 400, 0, -1},
      {321, 239, 1, 45},
      {319, 100, 1, 0},         // -90.4 degrees cut toward zero to -90, not down to -91
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mark.SetAngle(-1));
    EXPECT_EQ(mark.SetAngleFromPoint(c.x, c.y), c.result) << c.x << "," << c.y;
    EXPECT_EQ(mark.angle(), c.angle) << c.x << "," << c.y;
  }
}

TEST(MicAngle, SetterRangesKeepTheOldValue) {
  CMicAbjustAngle mark;
  const struct {
    bool (CMicAbjustAngle::*set)(int);
    int (CMicAbjustAngle::*get)() const;
    int initial, lo, hi;
  } rows[] = {
      {&CMicAbjustAngle::SetAngle, &CMicAbjustAngle::angle, -1, -1, 359},
      {&CMicAbjustAngle::SetBaseAngle, &CMicAbjustAngle::base_angle, -1, -1, 359},
      {&CMicAbjustAngle::SetRadius, &CMicAbjustAngle::radius, 320, 1, 3840},
      {&CMicAbjustAngle::SetCenterX, &CMicAbjustAngle::center_x, 320, 1, 2160},
      {&CMicAbjustAngle::SetCenterY, &CMicAbjustAngle::center_y, 240, 1, 2160},
  };
  for (const auto& r : rows) {
    EXPECT_EQ((mark.*r.get)(), r.initial);
    EXPECT_FALSE((mark.*r.set)(r.lo - 1));
    EXPECT_FALSE((mark.*r.set)(r.hi + 1));
    EXPECT_EQ((mark.*r.get)(), r.initial);
    EXPECT_TRUE((mark.*r.set)(r.hi));
    EXPECT_EQ((mark.*r.get)(), r.hi);
    EXPECT_TRUE((mark.*r.set)(r.lo));
    EXPECT_EQ((mark.*r.get)(), r.lo);
  }
  EXPECT_FALSE(mark.SetAngle(-2));
}

constexpr COLORREF kGrey = 0x404040;
constexpr COLORREF kYellowRef = 0x00FFFF;  // COLORREF is 0x00BBGGRR
constexpr COLORREF kWhiteRef = 0xFFFFFF;

struct Scene {
  Canvas canvas{640, 480};
  CMicAbjustAngle mark;
  Scene() {
    canvas.Paint([](int, int) { return kGrey; });
    EXPECT_TRUE(mark.SetRadius(200));
  }
  bool Lit(int x, int y) const { return canvas.At(x, y) != kGrey; }
};

TEST(MicAngle, DrawsBaseLineOnlyWithBaseAngle) {
  Scene s;
  ASSERT_TRUE(s.mark.SetAngle(90));
  EXPECT_EQ(s.mark.Draw(s.canvas.dc()), 0) << "only the adjustment angle";
  EXPECT_FALSE(s.Lit(450, 240));
  EXPECT_FALSE(s.Lit(320, 240));
  ASSERT_TRUE(s.mark.SetAngle(-1));
  ASSERT_TRUE(s.mark.SetBaseAngle(0));
  EXPECT_EQ(s.mark.Draw(s.canvas.dc()), 1);
  EXPECT_EQ(s.canvas.At(320, 100), kYellowRef) << "base 0 points up";
  EXPECT_FALSE(s.Lit(320, 30)) << "ends at the radius (plus the cap)";
  EXPECT_FALSE(s.Lit(450, 240)) << "no adjustment line";
  EXPECT_EQ(s.mark.Draw(nullptr), 0);
}

TEST(MicAngle, QuarterArcJoinsBaseAndAdjustmentClockwise) {
  Scene s;
  ASSERT_TRUE(s.mark.SetRadius(320));
  ASSERT_TRUE(s.mark.SetBaseAngle(0));
  ASSERT_TRUE(s.mark.SetAngle(90));
  ASSERT_EQ(s.mark.Draw(s.canvas.dc()), 1);
  EXPECT_EQ(s.canvas.At(320, 100), kYellowRef);
  EXPECT_EQ(s.canvas.At(450, 240), kWhiteRef) << "adjustment 90 points right";
  // The arc of radius 320 / 5 = 64 runs from up to right through 45 degrees.
  EXPECT_EQ(s.canvas.At(365, 195), kWhiteRef);
  EXPECT_FALSE(s.Lit(275, 285)) << "not the long way round";
  EXPECT_FALSE(s.Lit(275, 195));
  // The 5-pixel dark blue edge shows beside the 3-pixel line.
  const COLORREF edge = s.canvas.At(450, 242);
  EXPECT_GT((edge >> 16) & 0xFF, 0x60u) << std::hex << edge;
  EXPECT_LT(edge & 0xFF, 0x30u) << std::hex << edge;
}

TEST(MicAngle, ArcTakesTheShortWayThroughZero) {
  Scene s;
  ASSERT_TRUE(s.mark.SetBaseAngle(10));
  ASSERT_TRUE(s.mark.SetAngle(350));
  ASSERT_EQ(s.mark.Draw(s.canvas.dc()), 1);
  EXPECT_EQ(s.canvas.At(320, 200), kWhiteRef) << "the arc passes straight up";
  EXPECT_FALSE(s.Lit(320, 280)) << "and not straight down";
  EXPECT_FALSE(s.Lit(360, 240));
}

TEST(MicAngle, InertWithoutTheDrawingLayer) {
  GdiplusFailStartupForTesting(true);
  Scene s;
  GdiplusFailStartupForTesting(false);
  EXPECT_FALSE(s.mark.ready());
  ASSERT_TRUE(s.mark.SetBaseAngle(0));
  EXPECT_EQ(s.mark.Draw(s.canvas.dc()), 0);
  EXPECT_FALSE(s.Lit(320, 100));
}

}  // namespace
}  // namespace overlay
