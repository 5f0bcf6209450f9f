// The sound meter: modes, blocks, the position, and the drawn segments,
// gradients, frame and threshold mark at the meter's integer positions.
#include "overlay/sound_detection_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "canvas.h"

namespace overlay {
namespace {

using namespace plat;
using test::Canvas;

std::vector<std::uint8_t> Block(int type, int level, int threshold) {
  return {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 8,
          static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(threshold), 0, 0};
}

int Take(CSoundDetectionView& v, const std::vector<std::uint8_t>& b) { return v.SetLevelData(b.data(), b.size()); }

TEST(SoundView, ModeChanges) {
  CSoundDetectionView v;
  ASSERT_EQ(v.SetMode(2), 0);
  ASSERT_EQ(Take(v, Block(25, 4, 7)), 0);
  const struct {
    int mode, answer, mode_after, level_after, threshold_after;
  } steps[] = {
      {-1, -1, 2, 40, 70},
      {3, -1, 2, 40, 70},
      {2, 0, 2, 40, 70},  // the same mode changes nothing
      {1, 0, 1, 0, -1},
      {0, 0, 0, 0, -1},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(v.SetMode(s.mode), s.answer) << s.mode;
    EXPECT_EQ(v.mode(), s.mode_after) << s.mode;
    EXPECT_EQ(v.level(), s.level_after) << s.mode;
    EXPECT_EQ(v.threshold(), s.threshold_after) << s.mode;
  }
}

TEST(SoundView, Blocks) {
  const struct {
    const char* what;
    int mode;
    std::vector<std::uint8_t> block;
    int answer, level, threshold;
  } cases[] = {
      {"level 4, threshold 7", 2, Block(25, 4, 7), 0, 40, 70},
      {"level 10", 2, Block(25, 10, 0), 0, 100, 0},
      {"mode 1 ignores blocks", 1, Block(25, 4, 7), 0, 0, -1},
      {"type 24", 2, Block(24, 4, 7), -1, 20, 30},
      {"level 11", 2, Block(25, 11, 7), -1, 20, 30},
      {"threshold 11 after the level", 2, Block(25, 4, 11), -1, 40, 30},
      {"5 bytes", 2, {0, 25, 0, 8, 4}, -1, 20, 30},
      {"6 bytes are enough", 2, {0, 25, 0, 6, 4, 7}, 0, 40, 70},
  };
  for (const auto& c : cases) {
    CSoundDetectionView v;
    ASSERT_EQ(v.SetMode(2), 0);
    ASSERT_EQ(Take(v, Block(25, 2, 3)), 0);
    ASSERT_EQ(v.SetMode(c.mode), 0);
    EXPECT_EQ(Take(v, c.block), c.answer) << c.what;
    if (c.mode == 2) {
      EXPECT_EQ(v.level(), c.level) << c.what;
      EXPECT_EQ(v.threshold(), c.threshold) << c.what;
    }
  }
  // Without a block the meter empties: the camera stopped reporting.
  CSoundDetectionView v;
  ASSERT_EQ(v.SetMode(2), 0);
  ASSERT_EQ(Take(v, Block(25, 4, 7)), 0);
  EXPECT_EQ(v.SetLevelData(nullptr, 0), 0);
  EXPECT_EQ(v.level(), 0);
  EXPECT_EQ(v.threshold(), -1);
}

TEST(SoundView, Position) {
  CSoundDetectionView v;
  const struct {
    int l, t, r, b, answer;
  } cases[] = {{0, 0, 0, 0, 0}, {10, 20, 9, 30, -1}, {10, 20, 30, 19, -1}, {-1, 0, 5, 5, -1}, {0, -1, 5, 5, -1},
               {5, 6, 400, 60, 0}};
  for (const auto& c : cases) {
    const RECT before = v.position();
    EXPECT_EQ(v.SetPosition(c.l, c.t, c.r, c.b), c.answer);
    const RECT now = v.position();
    const RECT want = c.answer == 0 ? RECT{c.l, c.t, c.r, c.b} : before;
    EXPECT_EQ(now.left, want.left);
    EXPECT_EQ(now.bottom, want.bottom);
  }
}

constexpr COLORREF kBackground = 0x404040;
constexpr COLORREF kBlue = 0xCC9966;    // 0xFF6699CC as COLORREF
constexpr COLORREF kOrange = 0x0066CC;  // 0xFFCC6600 as COLORREF
constexpr COLORREF kWhite = 0xFFFFFF;

struct Meter {
  Canvas canvas{640, 400};
  CSoundDetectionView view;
  Meter() { canvas.Paint([](int, int) { return kBackground; }); }
  int Draw() { return view.Draw(canvas.dc()); }
  // Segment k starts at x 133 + 38k and is 35 wide; its solid rows are 319, 320.
  COLORREF Solid(int k) const { return canvas.At(133 + 38 * k + 17, 319); }
};

TEST(SoundView, SegmentsLightUpToTheLevel) {
  const struct {
    int level, threshold;
    const char* colours;  // per segment: . unlit, b below, o at or above the threshold
  } cases[] = {
      {4, 7, "bbbb......"},
      {10, 7, "bbbbbbbooo"},
      {10, 0, "oooooooooo"},
      {0, 10, ".........."},
  };
  for (const auto& c : cases) {
    Meter m;
    ASSERT_EQ(m.view.SetMode(2), 0);
    ASSERT_EQ(Take(m.view, Block(25, c.level, c.threshold)), 0);
    ASSERT_EQ(m.Draw(), 0);
    for (int k = 0; k < 10; ++k) {
      const COLORREF want = c.colours[k] == 'b' ? kBlue : c.colours[k] == 'o' ? kOrange : 0;
      EXPECT_EQ(m.Solid(k), want) << c.level << "/" << c.threshold << " segment " << k;
      EXPECT_EQ(m.canvas.At(133 + 38 * k + 17, 320), want);
      EXPECT_EQ(m.canvas.At(133 + 38 * k, 319), want) << "first column";
      EXPECT_EQ(m.canvas.At(133 + 38 * k + 34, 319), want) << "last column";
      EXPECT_NE(m.canvas.At(133 + 38 * k + 35, 319), want) << "the gap";
    }
  }
}

int Luma(COLORREF c) { return (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF); }

TEST(SoundView, GradientsRunFromThePanelToTheSegment) {
  Meter m;
  ASSERT_EQ(m.view.SetMode(2), 0);
  ASSERT_EQ(Take(m.view, Block(25, 10, 7)), 0);
  ASSERT_EQ(m.Draw(), 0);
  const int x = 133 + 17;
  // Upper half 310..319 brightens towards the middle, lower half 320..329
  // darkens; row 310 is under the frame's top line.
  for (int y = 311; y < 319; ++y) EXPECT_LE(Luma(m.canvas.At(x, y)), Luma(m.canvas.At(x, y + 1))) << y;
  for (int y = 320; y < 329; ++y) EXPECT_GE(Luma(m.canvas.At(x, y)), Luma(m.canvas.At(x, y + 1))) << y;
  EXPECT_LT(Luma(m.canvas.At(x, 311)), Luma(kBlue) / 2);
  // Unlit segments are black throughout.
  Meter unlit;
  ASSERT_EQ(unlit.view.SetMode(1), 0);
  ASSERT_EQ(unlit.Draw(), 0);
  for (int y = 311; y < 330; ++y) EXPECT_EQ(unlit.canvas.At(x, y), 0u) << y;
}

TEST(SoundView, PanelFrameAndThresholdMark) {
  Meter m;
  ASSERT_EQ(m.view.SetMode(2), 0);
  ASSERT_EQ(Take(m.view, Block(25, 4, 7)), 0);
  ASSERT_EQ(m.Draw(), 0);
  // The panel (0xAF black) darkens the picture inside (100, 300)-(540, 350) only.
  const COLORREF panel = m.canvas.At(105, 345);
  EXPECT_LT(Luma(panel), Luma(kBackground) / 2);
  EXPECT_GT(Luma(panel), 0);
  EXPECT_EQ(m.canvas.At(99, 345), kBackground);
  EXPECT_EQ(m.canvas.At(540, 345), kBackground);
  // The grey frame at x0 = 130 from y0 = 310.
  EXPECT_EQ(m.canvas.At(130, 315), 0x8F8F8Fu);
  // Threshold 70 at x 130 + 266 + 1 = 397: a white line over the inner area and
  // the triangle above it.
  EXPECT_EQ(m.canvas.At(397, 315), kWhite);
  EXPECT_EQ(m.canvas.At(397, 325), kWhite);
  EXPECT_NE(m.canvas.At(396, 315), kWhite);
  EXPECT_EQ(m.canvas.At(397, 306), kWhite) << "the triangle";
  // The number under the inner area, around x 403.
  int white = 0;
  for (int y = 330; y < 350; ++y)
    for (int x = 395; x < 412; ++x) white += m.canvas.At(x, y) == kWhite;
  EXPECT_GT(white, 5);
}

TEST(SoundView, NothingInModeZeroOrWithoutTheLayer) {
  Meter off;
  EXPECT_EQ(off.Draw(), 0);
  EXPECT_EQ(off.canvas.At(150, 319), kBackground);
  EXPECT_EQ(off.view.Draw(nullptr), -2);
  GdiplusFailStartupForTesting(true);
  Meter inert;
  GdiplusFailStartupForTesting(false);
  ASSERT_EQ(inert.view.SetMode(1), 0);
  EXPECT_EQ(inert.Draw(), 0);
  EXPECT_EQ(inert.canvas.At(150, 319), kBackground);
}

}  // namespace
}  // namespace overlay
