// Depth frames (mouse and host) and the perspective grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "avmd_canvas.h"
#include "avmd_script.h"
#include "overlay/avmd_view.h"

namespace {

using avmd_test::Canvas;
using overlay::AvmdDepthFrame;
using overlay::CAvmdView;

// A ready view with the depth editor on (display 320 x 240, front 160 x
// 120, rates 1 : 3).
std::unique_ptr<CAvmdView> DepthView() {
  auto v = std::make_unique<CAvmdView>();
  EXPECT_TRUE(v->IsReady());
  EXPECT_EQ(v->SetDepthConfigValid(1), 0);
  return v;
}

// Depth steps: D down, M move, U up (depth display pixels), T draw type,
// S select, K delete frame, F SetDepthFrame(n, 0, 0, 30, 90).
int DepthStep(CAvmdView& v, char op, int a, int b) {
  switch (op) {
    case 'D': return v.DepthLButtonDown(a, b);
    case 'M': return v.DepthMouseMove(a, b);
    case 'U': return v.DepthLButtonUp(a, b);
    case 'T': return v.SetDepthDrawType(a);
    case 'S': return v.SetDepthEditFigureNo(a);
    case 'K': return v.DeleteDepthFrame(a);
    case 'F': return v.SetDepthFrame(a, 0, 0, 30, 90);
    default: ADD_FAILURE() << "unknown step " << op; return -99;
  }
}

void RunDepth(CAvmdView& v, const std::string& script) { avmd_test::RunWith(v, script, DepthStep); }

struct Rect {
  int l, t, r, b;  // -1 each: free
};

TEST(AvmdDepth, MouseOperationsMakeFramesOfTheAspectRatio) {
  struct Case {
    const char* script;
    Rect f1, f2;
    int count, selected;
  };
  const Case cases[] = {
      {"D10,10 M30,15 U40,20", {10, 10, 40, 100}, {-1, -1, -1, -1}, 1, 0},
      // Limited by the display height: the width shrinks to keep 1 : 3.
      {"D10,200 U40,220", {10, 200, 23, 239}, {-1, -1, -1, -1}, 1, 0},
      // Up and left: normalised on release.
      {"D100,150 U70,100", {70, 60, 100, 150}, {-1, -1, -1, -1}, 1, 0},
      // Left of the window: an unsigned 16-bit position, then the display.
      {"D10,100 U65526,50", {0, 70, 10, 100}, {-1, -1, -1, -1}, 1, 0},
      {"D10,10 U40,10=-1", {-1, -1, -1, -1}, {-1, -1, -1, -1}, 0, 0},
      {"D10,10 D50,50 U40,20", {10, 10, 40, 100}, {-1, -1, -1, -1}, 1, 0},
      {"D10,10 U20,20 D100,10 U110,20 D200,10=-1 M210,20=-1 U220,30=-1",
       {10, 10, 20, 40},
       {100, 10, 110, 40},
       2,
       0},
      // Deleting a free frame keeps the count; the next drag still finds one.
      {"F1 K2 D100,10 U110,20", {0, 0, 60, 180}, {100, 10, 110, 40}, 2, 0},
      // Deleting the frame being drawn ends the drag; nothing is counted.
      {"D10,10 K1 U40,20 D100,10 U110,20", {100, 10, 110, 40}, {-1, -1, -1, -1}, 1, 0},
      // Select: the nearer centre of two, frame 1 on a tie, none outside.
      {"D10,10 U50,40 D20,20 U60,50 T0 D45,100", {10, 10, 50, 130}, {20, 20, 60, 140}, 2, 2},
      {"D10,10 U50,40 D10,10 U50,40 T0 D30,30", {10, 10, 50, 130}, {10, 10, 50, 130}, 2, 1},
      {"D10,10 U50,40 T0 D30,30 D200,200", {10, 10, 50, 130}, {-1, -1, -1, -1}, 1, 0},
      // A new draw type drops the selection.
      {"D10,10 U50,40 T0 D30,30 T1", {10, 10, 50, 130}, {-1, -1, -1, -1}, 1, 0},
      {"S1=-1 D10,10 U50,40 S1 S1=-1 K1", {-1, -1, -1, -1}, {-1, -1, -1, -1}, 0, 0},
  };
  for (const Case& c : cases) {
    auto v = DepthView();
    RunDepth(*v, c.script);
    const Rect want[2] = {c.f1, c.f2};
    int in_use = 0;
    for (int n = 1; n <= 2; ++n) {
      const AvmdDepthFrame f = v->GetDepthFrameRecord(n);
      const Rect& w = want[n - 1];
      EXPECT_EQ(f.left, w.l) << c.script << " frame " << n;
      EXPECT_EQ(f.top, w.t) << c.script << " frame " << n;
      EXPECT_EQ(f.right, w.r) << c.script << " frame " << n;
      EXPECT_EQ(f.bottom, w.b) << c.script << " frame " << n;
      EXPECT_EQ(f.in_use, w.l != -1) << c.script << " frame " << n;
      in_use += f.in_use;
    }
    EXPECT_EQ(v->GetDepthFrameCount(), c.count) << c.script;
    EXPECT_EQ(in_use, c.count) << c.script;
    EXPECT_EQ(v->GetDepthEditFigureNo(), c.selected) << c.script;
    EXPECT_EQ(v->GetDrawingFlag(), 0) << c.script;
  }
}

TEST(AvmdDepth, HostFramesAndResultsUseTheDepthScale) {
  auto v = DepthView();
  EXPECT_EQ(v->SetDepthFrame(1, 0, 0, 30, 90), 0);
  EXPECT_EQ(v->GetDepthFrame(1, 2), 30);
  EXPECT_EQ(v->GetDepthFrame(1, 3), 90);
  EXPECT_EQ(v->SetDepthFrame(2, 5, 7, 10, 10), 0);
  EXPECT_EQ(v->GetDepthFrame(2, 0), 5);
  EXPECT_EQ(v->GetDepthFrame(2, 1), 7);
  EXPECT_EQ(v->GetDepthFrame(2, 3), 30);  // 3 x width: the aspect ratio
  EXPECT_EQ(v->GetDepthFrameCount(), 2);
  EXPECT_EQ(v->SetDepthFrame(2, 5, 7, 10, 10), 0);  // replacing counts nothing
  EXPECT_EQ(v->GetDepthFrameCount(), 2);
  ASSERT_EQ(v->SetDepthFrameRateX(3), 0);
  ASSERT_EQ(v->SetDepthFrameRateY(1), 0);
  EXPECT_EQ(v->GetDepthFrame(1, 2), 270);  // 90 x 3 / 1
  EXPECT_EQ(v->GetDepthFrame(1, 3), 90);
  for (auto bad : {std::array<int, 5>{0, 0, 0, 1, 1}, std::array<int, 5>{3, 0, 0, 1, 1},
                   std::array<int, 5>{1, -1, 0, 1, 1}, std::array<int, 5>{1, 0, 10000, 1, 1},
                   std::array<int, 5>{1, 0, 0, 0, 1}, std::array<int, 5>{1, 0, 0, 1, 10000}})
    EXPECT_EQ(v->SetDepthFrame(bad[0], bad[1], bad[2], bad[3], bad[4]), -1);
  EXPECT_EQ(v->GetDepthFrame(3, 0), -1);
  EXPECT_EQ(v->GetDepthFrame(1, 4), -1);
  EXPECT_EQ(v->DeleteDepthFrame(0), -3);
  EXPECT_EQ(v->SetDepthFrameCount(0), 0);
  EXPECT_EQ(v->GetDepthFrameCount(), 2);
  EXPECT_EQ(v->SetDepthFrameCount(3), -1);
  EXPECT_EQ(v->DeleteDepthAllFrame(), 0);
  EXPECT_EQ(v->GetDepthFrameCount(), 0);
  // Results: heights p1, p2 and x, width by the horizontal scale.
  ASSERT_EQ(v->SetDepthAreaFrontSize(320, 60), 0);  // scale 1 x 4
  EXPECT_EQ(v->SetDepthResult(-10000, 10000, 0, 9999, 9999, 0), 0);
  EXPECT_EQ(v->GetDepthResult(0), -10000);
  EXPECT_EQ(v->GetDepthResult(3), 39996);
  EXPECT_EQ(v->SetDepthResult(-10001, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(v->SetDepthResult(0, 0, 0, 0, 0, 10000), -1);
  EXPECT_EQ(v->GetDepthAreaFrontSize(1), 60);
  EXPECT_EQ(v->GetDepthAreaFrontSize(2), -1);
  // The editor switched again resets everything.
  ASSERT_EQ(v->SetDepthConfigValid(1), 0);
  EXPECT_EQ(v->GetDepthResult(0), -10001);
  EXPECT_EQ(v->GetDepthDrawType(), 1);
}

TEST(AvmdDepth, AnOpenPolygonLeavesNoDrawingFlagForTheDepthEditor) {
  auto v = avmd_test::EditingView();
  avmd_test::Run(*v, "T2 D10,10 D50,10 M60,60");
  ASSERT_EQ(v->GetDrawingFlag(), 1);
  // AvmdConfigValid 2: sensing off, then depth on.
  ASSERT_EQ(v->SetSensingConfigValid(0), 0);
  ASSERT_EQ(v->SetDepthConfigValid(1), 0);
  RunDepth(*v, "D10,10 U40,20");
  const AvmdDepthFrame f = v->GetDepthFrameRecord(1);
  EXPECT_TRUE(f.in_use);
  EXPECT_EQ(f.right, 40);
  EXPECT_EQ(f.bottom, 100);
  EXPECT_EQ(v->GetDepthFrameCount(), 1);
}

constexpr std::uint32_t kPicture = 0x204060;

TEST(AvmdDepthDraw, FramesAreOutlinedInsideTwoPixelsWide) {
  struct Case {
    int config_type;
    std::uint32_t frame1, frame2;  // 0x00RRGGBB
  };
  for (const Case c : {Case{0, 0xFF9933, 0xFF9933}, Case{1, 0xFFFFFF, 0x007FFF}}) {
    auto v = std::make_unique<CAvmdView>();
    ASSERT_EQ(v->SetAvmdConfigType(c.config_type), 0);
    ASSERT_EQ(v->SetDepthConfigValid(1), 0);
    RunDepth(*v, "D10,10 U40,20 D100,10 U120,30");
    Canvas canvas(kPicture);
    ASSERT_EQ(v->DrawDepth(canvas.dc()), 0);
    EXPECT_EQ(canvas.at(10, 50), c.frame1);
    EXPECT_EQ(canvas.at(11, 50), c.frame1);
    EXPECT_EQ(canvas.at(12, 50), kPicture);
    EXPECT_EQ(canvas.at(9, 50), kPicture);
    EXPECT_EQ(canvas.at(39, 50), c.frame1);  // inside the right edge
    EXPECT_EQ(canvas.at(40, 50), kPicture);
    EXPECT_EQ(canvas.at(110, 10), c.frame2);
    EXPECT_EQ(canvas.at(110, 12), kPicture);
    // Hidden frames are not drawn.
    ASSERT_EQ(v->SetDepthFrameView(0), 0);
    Canvas hidden(kPicture);
    ASSERT_EQ(v->DrawDepth(hidden.dc()), 0);
    EXPECT_EQ(hidden.Changed(kPicture), 0);
  }
}

// The grid's segments from the formulas, each as (x0, y0, x1, y1).
std::vector<std::array<int, 4>> ReferenceGrid(int w, int h, double r1, double r2) {
  std::vector<std::array<int, 4>> out;
  const double span = h - std::min(r1, r2);
  for (int k = 1; k <= 8; ++k)
    out.push_back({0, int(r1 + span / std::pow(2.0, k)), w - 1, int(r2 + span / std::pow(2.0, k))});
  const int cx = w / 2 - 1;
  const double cy = (r1 + r2) / 2;
  const int bx = int((h - 1 - cy) * (r1 - r2) / 2 / cx) + cx;
  for (int i = 0; i < 30; ++i) {
    const double t = i * 6.283184 / 30;
    const int fx = int(std::sin(t) * (w - 1) + bx), fy = int(std::cos(t) * (h - 1));
    if (fy < 0) continue;
    if (fx == cx) {
      if (fy > r1 || fy > r2) out.push_back({cx, int(cy), cx, fy > cy ? h - 1 : fy});
      continue;
    }
    const double m = (fy - cy) / (fx - cx);
    if (r1 == r2 ? !(r1 < fy) : !((m > (cy - r1) / cx && fx > cx) || (m < (cy - r1) / cx && fx < cx))) continue;
    if (fy > cy && std::fabs(m) > 1.0 / (h - 1)) {
      const double b = (fx * cy - cx * fy) / (fx - cx);
      out.push_back({cx, int(cy), int((h - 1 - b) / m), h - 1});
    } else {
      out.push_back({cx, int(cy), fx, fy});
    }
  }
  return out;
}

// A plain DDA, end point excluded, clipped to w x h.
std::set<std::pair<int, int>> Rasterise(const std::vector<std::array<int, 4>>& segments, int w, int h) {
  std::set<std::pair<int, int>> px;
  for (const auto& s : segments) {
    const int dx = s[2] - s[0], dy = s[3] - s[1];
    const int n = std::max(std::abs(dx), std::abs(dy));
    for (int i = 0; i < n; ++i) {
      const int x = int(std::lround(s[0] + double(dx) * i / n)), y = int(std::lround(s[1] + double(dy) * i / n));
      if (x >= 0 && x < w && y >= 0 && y < h) px.insert({x, y});
    }
  }
  return px;
}

bool Near(const std::set<std::pair<int, int>>& set, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (set.count({x + dx, y + dy})) return true;
  return false;
}

TEST(AvmdDepthDraw, GridFollowsTheFormulasPixelForPixelWithinOne) {
  struct Case {
    int p1, p2;  // front units; the horizontal scale is 2
  };
  for (const Case c : {Case{50, 50}, Case{30, 60}, Case{70, 20}, Case{0, 119}}) {
    auto v = DepthView();
    ASSERT_EQ(v->SetDepthFrameView(0), 0);
    Canvas before(kPicture);
    ASSERT_EQ(v->DrawDepth(before.dc()), 0);
    EXPECT_EQ(before.Changed(kPicture), 0);  // no result yet
    ASSERT_EQ(v->SetDepthResult(c.p1, c.p2, 0, 0, 0, 0), 0);
    Canvas canvas(kPicture);
    ASSERT_EQ(v->DrawDepth(canvas.dc()), 0);
    std::set<std::pair<int, int>> drawn;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const std::uint32_t p = canvas.at(x, y);
        if (p == 0x66FFFF) drawn.insert({x, y});  // COLORREF 0xFFFF66
        else EXPECT_EQ(p, kPicture) << x << "," << y;
      }
    const auto reference = Rasterise(ReferenceGrid(320, 240, c.p1 * 2, c.p2 * 2), 320, 240);
    ASSERT_FALSE(reference.empty());
    int far_drawn = 0, far_reference = 0;
    for (const auto& [x, y] : drawn) far_drawn += !Near(reference, x, y);
    for (const auto& [x, y] : reference) far_reference += !Near(drawn, x, y);
    EXPECT_EQ(far_drawn, 0) << c.p1 << " " << c.p2;
    EXPECT_EQ(far_reference, 0) << c.p1 << " " << c.p2;
    if (c.p1 == c.p2) {
      // Level: every guide line is one row.
      for (int k = 1; k <= 8; ++k) {
        const int row = int(100 + 140 / std::pow(2.0, k));
        EXPECT_EQ(canvas.at(0, row), 0x66FFFFu);
        EXPECT_EQ(canvas.at(318, row), 0x66FFFFu);
        EXPECT_EQ(canvas.at(319, row), kPicture);  // the end point is excluded
      }
    }
  }
}

}  // namespace
