// The superimposed titles: the checks in their order, scaling from the
// 640 x 480 space, fonts replaced with their titles, and the drawing order,
// outline and restored DC state.
#include "overlay/title_superimpose.h"

#include <gtest/gtest.h>

#include <string>

#include "canvas.h"

namespace overlay {
namespace {

using namespace plat;
using test::Canvas;

struct Args {
  int number = 1;
  std::string text = "Gate 1";
  int x = 100, y = 100, alignment = 0;
  std::string face = "Arial";
  int size = 48;
  COLORREF fore = 0xFFFFFF, border = 0x000000;
  int style = 0;
  int Set(CTitleSuperimpose& t, int view_h = 480, int view_w = 640) const {
    return t.SetTitle(view_h, view_w, number, text, x, y, alignment, face, size, fore, border, style);
  }
};

TEST(Titles, ChecksInOrder) {
  const struct {
    const char* what;
    void (*change)(Args&);
    int status;
  } cases[] = {
      {"accepted", [](Args&) {}, 0},
      {"number 0", [](Args& a) { a.number = 0; }, -1},
      {"number 7, empty text too", [](Args& a) { a.number = 7; a.text.clear(); }, -1},
      {"empty text", [](Args& a) { a.text.clear(); }, -2},
      {"129 bytes", [](Args& a) { a.text.assign(129, 'a'); }, -2},
      {"128 bytes", [](Args& a) { a.text.assign(128, 'a'); }, 0},
      {"43 three-byte characters: 129 bytes", [](Args& a) {
         a.text.clear();
         for (int i = 0; i < 43; ++i) a.text += "\xE3\x81\x82";
       }, -2},
      {"x 641", [](Args& a) { a.x = 641; }, -3},
      {"x -1 as unsigned", [](Args& a) { a.x = -1; }, -3},
      {"x 640", [](Args& a) { a.x = 640; }, 0},
      {"y -1, x bad too", [](Args& a) { a.y = -1; a.x = 641; }, -3},
      {"y -1", [](Args& a) { a.y = -1; }, -4},
      {"y 481", [](Args& a) { a.y = 481; }, -4},
      {"alignment 6", [](Args& a) { a.alignment = 6; }, -5},
      {"alignment -1", [](Args& a) { a.alignment = -1; }, -5},
      {"face of 30 bytes", [](Args& a) { a.face.assign(30, 'f'); }, -6},
      {"face of 29 bytes", [](Args& a) { a.face.assign(29, 'f'); }, 0},
      {"size 7", [](Args& a) { a.size = 7; }, -7},
      {"size 129", [](Args& a) { a.size = 129; }, -7},
      {"text colour 0x1000000", [](Args& a) { a.fore = 0x1000000; }, -8},
      {"outline colour 0x1000000", [](Args& a) { a.border = 0x1000000; }, -9},
      {"style 4", [](Args& a) { a.style = 4; }, -10},
      {"style -1", [](Args& a) { a.style = -1; }, -10},
  };
  for (const auto& c : cases) {
    CTitleSuperimpose titles;
    Args a;
    c.change(a);
    EXPECT_EQ(a.Set(titles), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(titles.title(1).number, 0) << c.what << ": nothing stored";
    }
  }
}

TEST(Titles, ScaledFromThe640By480Space) {
  const struct {
    int view_w, view_h, x, y, size, sx, sy, font_height;
  } cases[] = {
      {320, 240, 640, 480, 48, 320, 240, 24},
      {640, 480, 17, 33, 8, 17, 33, 8},
      {330, 250, 1, 1, 9, 1, 1, 5},  // 0.516, 0.52 and 4.69 round to nearest
      {1920, 1080, 320, 240, 128, 960, 540, 288},
  };
  for (const auto& c : cases) {
    CTitleSuperimpose titles;
    Args a;
    a.x = c.x;
    a.y = c.y;
    a.size = c.size;
    ASSERT_EQ(a.Set(titles, c.view_h, c.view_w), 0);
    const auto& t = titles.title(1);
    EXPECT_EQ(t.scaled_x, c.sx) << c.view_w << "x" << c.view_h;
    EXPECT_EQ(t.scaled_y, c.sy) << c.view_w << "x" << c.view_h;
    EXPECT_EQ(t.font_height, c.font_height) << c.view_w << "x" << c.view_h;
    LOGFONTA log{};
    ASSERT_GT(GetObject(t.font, sizeof log, &log), 0);
    EXPECT_EQ(log.lfHeight, c.font_height);
    EXPECT_EQ(titles.view_width(), c.view_w);
    EXPECT_EQ(titles.view_height(), c.view_h);
  }
}

TEST(Titles, FontFollowsStyleAndFace) {
  const struct {
    int style;
    std::string face;
    int weight, italic, charset;
  } cases[] = {{0, "MS UI Gothic", 400, 0, 128}, {1, "SimSun", 700, 0, 134}, {2, "Times New Roman", 400, 1, 0},
               {3, "Arial Unicode MS", 700, 1, 0}, {0, "DejaVu Sans", 400, 0, 1}};
  for (const auto& c : cases) {
    CTitleSuperimpose titles;
    Args a;
    a.style = c.style;
    a.face = c.face;
    ASSERT_EQ(a.Set(titles), 0);
    LOGFONTA log{};
    ASSERT_GT(GetObject(titles.title(1).font, sizeof log, &log), 0);
    EXPECT_EQ(log.lfWeight, c.weight) << c.face;
    EXPECT_EQ(log.lfItalic, c.italic) << c.face;
    EXPECT_EQ(log.lfCharSet, c.charset) << c.face;
    EXPECT_EQ(log.lfOutPrecision, 7);
    EXPECT_EQ(log.lfPitchAndFamily, 32);
    EXPECT_EQ(std::string(log.lfFaceName), c.face);
  }
}

TEST(Titles, ReplaceDeleteAndResizeRemakeFonts) {
  CTitleSuperimpose titles;
  Args a;
  ASSERT_EQ(a.Set(titles), 0);
  const HFONT first = titles.title(1).font;
  a.text = "Gate 2";
  ASSERT_EQ(a.Set(titles), 0);
  EXPECT_EQ(titles.title(1).text, "Gate 2");
  EXPECT_NE(titles.title(1).font, first);
  LOGFONTA log{};
  EXPECT_EQ(GetObject(first, sizeof log, &log), 0) << "the replaced font is deleted";

  titles.Resize(240, 320);
  const auto& t = titles.title(1);
  EXPECT_EQ(t.scaled_x, 50);
  EXPECT_EQ(t.font_height, 24);
  ASSERT_GT(GetObject(t.font, sizeof log, &log), 0);
  EXPECT_EQ(log.lfHeight, 24);
  EXPECT_EQ(titles.title(2).number, 0) << "free slots stay free";

  EXPECT_EQ(titles.DeleteTitle(2), -1);
  EXPECT_EQ(titles.DeleteTitle(7), -1);
  const HFONT font = t.font;
  EXPECT_EQ(titles.DeleteTitle(1), 0);
  EXPECT_EQ(titles.DeleteTitle(1), -1);
  EXPECT_EQ(titles.title(1).font, nullptr);
  EXPECT_EQ(GetObject(font, sizeof log, &log), 0);
}

constexpr COLORREF kGrey = 0x808080;

int CountOf(const Canvas& c, COLORREF colour) {
  int n = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) n += c.At(x, y) == colour;
  return n;
}

TEST(Titles, TitleOneLiesOverTitleTwoWithOutlines) {
  Canvas canvas(320, 240);
  canvas.Paint([](int, int) { return kGrey; });
  CTitleSuperimpose titles;
  Args one;
  one.text = "MMMM";
  one.x = 40;
  one.y = 40;
  one.fore = 0x0000FF;
  one.border = 0x00FF00;
  one.style = 1;
  Args two = one;
  two.number = 2;
  two.fore = 0xFF0000;
  two.border = 0x00FFFF;
  ASSERT_EQ(two.Set(titles, 240, 320), 0);
  ASSERT_EQ(one.Set(titles, 240, 320), 0);
  SetMapMode(canvas.dc(), MM_LOMETRIC);
  SetTextColor(canvas.dc(), 0x123456);
  SetTextAlign(canvas.dc(), TA_BASELINE);
  SetBkMode(canvas.dc(), OPAQUE);
  titles.Draw(canvas.dc());
  EXPECT_GT(CountOf(canvas, 0x0000FF), 50) << "title 1's text shows";
  EXPECT_GT(CountOf(canvas, 0x00FF00), 20) << "with its outline";
  EXPECT_EQ(CountOf(canvas, 0xFF0000), 0) << "title 2 lies exactly under title 1";
  EXPECT_EQ(GetMapMode(canvas.dc()), MM_LOMETRIC);
  EXPECT_EQ(GetTextColor(canvas.dc()), 0x123456u);
  EXPECT_EQ(GetTextAlign(canvas.dc()), TA_BASELINE);
  EXPECT_EQ(GetBkMode(canvas.dc()), OPAQUE);

  // Moved apart, title 2's text shows too.
  Canvas apart(320, 240);
  apart.Paint([](int, int) { return kGrey; });
  two.x = 60;
  ASSERT_EQ(two.Set(titles, 240, 320), 0);
  titles.Draw(apart.dc());
  EXPECT_GT(CountOf(apart, 0xFF0000), 10);
}

TEST(Titles, AlignmentPlacesTheTextAroundItsPoint) {
  const struct {
    int alignment;
    bool left_of, above;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, false, true}, {5, true, true}};
  for (const auto& c : cases) {
    Canvas canvas(320, 240);
    canvas.Paint([](int, int) { return kGrey; });
    CTitleSuperimpose titles;
    Args a;
    a.text = "HHHH";
    a.x = 320;
    a.y = 240;
    a.size = 40;
    a.alignment = c.alignment;
    a.fore = 0x0000FF;
    ASSERT_EQ(a.Set(titles, 240, 320), 0);
    titles.Draw(canvas.dc());
    int left = 0, right = 0, up = 0, down = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        if (canvas.At(x, y) != 0x0000FF) continue;
        (x < 160 ? left : right)++;
        (y < 120 ? up : down)++;
      }
    EXPECT_GT(c.left_of ? left : right, 0) << c.alignment;
    if (c.alignment != 1) {
      EXPECT_EQ(c.left_of ? right : left, 0) << c.alignment;
    }
    EXPECT_GT(c.above ? up : down, 0) << c.alignment;
    EXPECT_EQ(c.above ? down : up, 0) << c.alignment;
  }
}

}  // namespace
}  // namespace overlay
