// The area and mask members through the dual interface: refusals and edge
// values, and what DrawImage shows (areas onto the window before the
// picture, the mask grid last in the overlay pass) against a raster the
// test computes from the drawing rules.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "control_fixture.h"
#include "area_reference.h"
#include "dispatch_host.h"

namespace quenlark {
namespace {

using namespace plat;

class AreaMembers : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ASSERT_EQ(control_->put_ViewWidth(320), S_OK);
    ASSERT_EQ(control_->put_ViewHeight(240), S_OK);
  }
  LONG Area(LONG n, LONG point) {
    LONG v = 12345;
    EXPECT_EQ(control_->GetVMDArea(n, point, &v), S_OK);
    return v;
  }
  std::vector<LONG> Rect(LONG n) { return {Area(n, 0), Area(n, 1), Area(n, 2), Area(n, 3)}; }
  LONG Set(LONG n, LONG l, LONG t, LONG r, LONG b, LONG ptn = 0) {
    LONG ret = 12345;
    EXPECT_EQ(control_->SetVMDArea(n, l, t, r, b, ptn, &ret), S_OK);
    return ret;
  }
  LONG Selected() {
    LONG v = 0;
    control_->get_VMDSelectAreaNo(&v);
    return v;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(AreaMembers, SetVMDAreaSnapsAndRefuses) {
  // Until the editing bounds are set every corner snaps to 0: refused.
  EXPECT_EQ(Set(0, 10, 10, 100, 100), 1);
  EXPECT_EQ(Rect(0), (std::vector<LONG>{0, 0, 0, 0}));
  control_->SetVMDScaleMAX(-1, 0, 100, 100);  // refused
  control_->SetVMDScaleMAX(50, 0, 40, 100);   // refused
  EXPECT_EQ(Set(0, 10, 10, 100, 100), 1);
  control_->SetVMDScaleMAX(0, 0, 640, 480);
  // The scale grid: with 4 steps of a 320 view x = 250 snaps to 240; beyond
  // the bounds a corner is limited to them.
  control_->SetVMDScaleNum(4, 0);
  EXPECT_EQ(Set(1, 250, 10, 700, 500), 0);
  EXPECT_EQ(Rect(1), (std::vector<LONG>{240, 10, 320, 480}));
  control_->SetVMDScaleNum(-1, 3);  // refused: the counts stay
  EXPECT_EQ(Set(1, 100, 30, 10, 5), 0);  // normalised
  EXPECT_EQ(Rect(1), (std::vector<LONG>{0, 5, 80, 30}));
  control_->SetVMDScaleNum(0, 0);
  // Out-of-range numbers and extreme values: refused or clamped, never indexed.
  for (LONG n : {LONG{8}, LONG{-1}, LONG{INT_MIN}, LONG{INT_MAX}}) EXPECT_EQ(Set(n, 0, 0, 50, 50), 1) << n;
  EXPECT_EQ(Set(2, INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0);
  EXPECT_EQ(Rect(2), (std::vector<LONG>{0, 0, 640, 480}));
  EXPECT_EQ(Set(2, 5, 5, 5, 90), 1);  // an empty rectangle clears the area
  EXPECT_EQ(Rect(2), (std::vector<LONG>{0, 0, 0, 0}));
  // GetVMDArea with a bad area or point reads -1.
  for (auto [n, p] : std::vector<std::pair<LONG, LONG>>{{8, 0}, {-1, 0}, {0, 4}, {0, -1}, {INT_MIN, INT_MAX}})
    EXPECT_EQ(Area(n, p), -1) << n << "," << p;
}

TEST_F(AreaMembers, SeparateModesLimitAreasPerHalfAndQuarter) {
  control_->SetVMDScaleMAX(0, 0, 640, 480);
  control_->put_VMDAreaSeparateMode(2);
  EXPECT_EQ(Set(0, 10, 10, 100, 100), 0);
  EXPECT_EQ(Set(1, 150, 150, 200, 200), 1);  // a second area in the same quarter
  EXPECT_EQ(Set(1, 400, 300, 500, 400), 0);  // quarter 3 is free
  EXPECT_EQ(Set(2, 400, 10, 500, 300), 1);   // reaches into quarter 3 too
  // The colour of a separate-mode area follows its quarter; the host's colour
  // is kept for the return to free mode.
  LONG ret = 9;
  control_->SetVMDAreaColor(1, 0x00FF00, &ret);
  EXPECT_EQ(ret, 0);
  control_->SetVMDAreaColor(1, 0x1000000, &ret);
  EXPECT_EQ(ret, -1);
  control_->put_VMDAreaSeparateMode(1);  // halves: cleared again
  EXPECT_EQ(Rect(0), (std::vector<LONG>{0, 0, 0, 0}));
  EXPECT_EQ(Set(0, 10, 10, 100, 100), 0);
  EXPECT_EQ(Set(1, 200, 10, 300, 100), 0);
  EXPECT_EQ(Set(2, 400, 10, 500, 100), 1);  // a half holds two
  // The same mode again still empties every area.
  control_->put_VMDAreaSeparateMode(1);
  EXPECT_EQ(Rect(1), (std::vector<LONG>{0, 0, 0, 0}));
  control_->put_VMDAreaSeparateMode(0);
  control_->put_VMDAreaSeparateMode(3);  // refused
  LONG mode = -1;
  control_->get_VMDAreaSeparateMode(&mode);
  EXPECT_EQ(mode, 0);
}

TEST_F(AreaMembers, SelectionColoursAndMovable) {
  control_->SetVMDScaleMAX(0, 0, 640, 480);
  control_->put_VmdEnable(3);
  for (LONG n : {1, 3, 5}) EXPECT_EQ(Set(n, 10 * n, 10, 10 * n + 50, 60), 0);
  // VmdEnable 3 makes areas set by the host movable.
  LONG movable = -7;
  control_->GetVMDAreaMovable(1, &movable);
  EXPECT_EQ(movable, 1);
  control_->put_VMDSelectAreaNo(3);
  EXPECT_EQ(Selected(), 3);
  // Deleting the selected area selects the lowest-numbered remaining one.
  control_->DeleteVMDArea(3);
  EXPECT_EQ(Selected(), 1);
  control_->DeleteVMDArea(99);  // nothing
  control_->put_VMDSelectAreaNo(-1);
  EXPECT_EQ(Selected(), -1);
  control_->put_VMDSelectAreaNo(8);  // refused
  EXPECT_EQ(Selected(), -1);
  control_->put_VmdEnable(1);
  control_->put_VMDSelectAreaNo(5);  // only while VmdEnable is 3
  EXPECT_EQ(Selected(), -1);

  const struct {
    LONG n, color, want;
  } colours[] = {{3, 0x1000000, -1}, {3, 0xFFFFFF, 0}, {99, 0x00FF00, 0}, {99, -1, -1}, {9, 0, -1}, {-1, 0, -1}};
  for (const auto& row : colours) {
    LONG ret = 7;
    control_->SetVMDAreaColor(row.n, row.color, &ret);
    EXPECT_EQ(ret, row.want) << row.n << " " << row.color;
  }
  const struct {
    LONG n, mode, want;
  } movables[] = {{0, 1, 0}, {3, 0, 0}, {4, 1, -1}, {0, 2, -1}, {-1, 1, -1}, {INT_MAX, 1, -1}};
  for (const auto& row : movables) {
    LONG ret = 7;
    control_->SetVMDAreaMovable(row.n, row.mode, &ret);
    EXPECT_EQ(ret, row.want) << row.n << " " << row.mode;
  }
  movable = -7;
  control_->GetVMDAreaMovable(0, &movable);
  EXPECT_EQ(movable, 1);
  movable = -7;
  control_->GetVMDAreaMovable(4, &movable);  // beyond the editable count: not written
  EXPECT_EQ(movable, -7);
}

TEST_F(AreaMembers, PropertyRanges) {
  test::DispatchHost host(control_.get());
  const struct {
    const char* name;
    LONG value;
    LONG after;
  } rows[] = {
      {"VmdEnable", 4, 0},         {"VmdEnable", 2, 2},           {"VMDAreaMax", 9, 4},
      {"VMDAreaMax", 8, 8},        {"VMDAreaRatioMode", 3, 0},    {"VMDAreaRatioMode", 2, 2},
      {"VMDAreaWidthMax", 4096, 4096}, {"VMDAreaWidthMax", 4095, 4095}, {"VMDAreaWidthMin", 4095, 0},
      {"VMDAreaWidthMin", 100, 100}, {"VMDAreaWidthMax", 99, 4095},  {"VMDAreaInfo", 3, 0},
      {"VMDAreaInfo", 2, 2},       {"VMDAreaInfoFontSize", 7, 20}, {"VMDAreaInfoFontSize", 96, 96},
      {"VMDAreaInfoOffset", 256, 0}, {"VMDAreaInfoOffset", 255, 255}, {"VMDCropWidth", -1, 0},
      {"VMDCropWidth", INT_MAX, INT_MAX}, {"VMDGridWidth", 8, 8},  {"VMDGripHeight", -5, 0},
      {"VMDAreaRate", 101, 100},   {"VMDAreaRate", 0, 0},         {"MaskAreaEnable", INT_MIN, INT_MIN},
      {"WheelZoomMode", 2, 0},     {"PTEnable", 1, 1},            {"CatchFocus", -1, 0},
      {"MenuEnable", 1, 1},        {"AlterEnable", 1, 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(host.Put(row.name, row.value), S_OK) << row.name;
    EXPECT_EQ(std::get<LONG>(host.Get(row.name, LONG{0})), row.after) << row.name << " = " << row.value;
  }
}

TEST_F(AreaMembers, MaskMembers) {
  LONG ret = 7;
  // Off: the members answer 1 and change nothing.
  control_->SetMaskScale(0, 0, 4, 3, 20, 20, 1, 1, 0);
  control_->GetMaskArea(1, 1, &ret);
  EXPECT_EQ(ret, 1);
  control_->put_MaskAreaEnable(1);
  control_->SetMaskArea(1, 1, 1, &ret);
  EXPECT_EQ(ret, 1);  // no grid yet
  // Each refused value leaves the grid unset.
  const LONG refused[][9] = {{0, 0, 17, 3, 20, 20, 1, 1, 0},  {0, 0, 4, 3, 0, 20, 1, 1, 0},
                             {0, 0, 4, 3, 20, 20, 11, 1, 0},  {0, 0, 4, 3, 20, 20, 1, 1, 2},
                             {321, 0, 4, 3, 20, 20, 1, 1, 0}, {0, -241, 4, 3, 20, 20, 1, 1, 0},
                             {INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}};
  for (const auto& a : refused) {
    control_->SetMaskScale(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    control_->SetMaskArea(1, 1, 1, &ret);
    EXPECT_EQ(ret, 1) << a[2] << " " << a[4] << " " << a[6] << " " << a[8];
  }
  control_->SetMaskScale(-320, 240, 4, 3, 20, 20, 1, 1, 0);
  control_->SetMaskScale(0, 0, 16, 16, 5, 5, 1, 1, 1);  // kept: the first geometry holds
  const struct {
    LONG col, row, want;
  } marks[] = {{0, 1, 1}, {1, 0, 1}, {5, 1, 1}, {4, 3, 0}, {1, 1, 0}, {INT_MIN, 1, 1}, {1, INT_MAX, 1}};
  for (const auto& m : marks) {
    control_->SetMaskArea(m.col, m.row, 1, &ret);
    EXPECT_EQ(ret, m.want) << m.col << "," << m.row;
  }
  control_->GetMaskArea(4, 3, &ret);
  EXPECT_EQ(ret, 1);
  control_->GetMaskArea(5, 3, &ret);
  EXPECT_EQ(ret, 0);
  control_->SetMaskArea(4, 3, 0, &ret);
  control_->GetMaskArea(4, 3, &ret);
  EXPECT_EQ(ret, 0);
  // Deleted: the old range still answers 0 but nothing is marked.
  control_->DeleteMaskArea();
  control_->SetMaskArea(2, 2, 1, &ret);
  EXPECT_EQ(ret, 0);
  control_->GetMaskArea(2, 2, &ret);
  EXPECT_EQ(ret, 0);
  control_->put_MaskAreaEnable(0);
  control_->GetMaskArea(2, 2, &ret);
  EXPECT_EQ(ret, 1);
}

// ---- what the window shows -------------------------------------------------------------

// COLORREF 0x00BBGGRR as the surface pixel 0x00RRGGBB.
constexpr std::uint32_t Pixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

class AreaScreenshot : public ActiveControlTest {};

TEST_F(AreaScreenshot, AreasBeforeThePictureAndTheMaskGridOverIt) {
  HWND hwnd = Activate();
  // The control is 320 x 240; the view 280 x 200 at (20, 10); the picture
  // 280 x 200, so it is copied 1:1.
  constexpr LONG kVx = 20, kVy = 10, kVw = 280, kVh = 200;
  constexpr COLORREF kBack = 0x00400000;
  control_->put_ImageFormat(1);
  control_->put_BackColor(kBack);
  control_->put_ViewWidth(kVw);
  control_->put_ViewHeight(kVh);
  control_->put_ViewWidthPos(kVx);
  control_->put_ViewHeightPos(kVy);
  control_->SetVMDScaleMAX(0, 0, kVw - 1, kVh - 1);
  control_->put_VmdEnable(2);
  // The same areas in a list of the test's own, for the reference raster.
  overlay::CVMDAreaList mine;
  mine.SetCount(8);
  const struct {
    int pattern;
    COLORREF colour;
    RECT rect;
  } rows[] = {{0, 0xFF0000, {10, 10, 50, 40}},   {1, 0x00FF00, {90, 10, 60, 50}},   {2, 0xFFFFFF, {110, 10, 150, 50}},
              {3, 0x0000FF, {10, 60, 60, 100}},  {4, 0x00FFFF, {70, 60, 120, 100}}, {0, 0x00FFFF, {130, 60, 180, 110}},
              {0, 0xFF00FF, {150, 80, 190, 130}}, {1, 0xFFFFFF, {200, 120, 260, 180}}};
  for (int i = 0; i < 8; ++i) {
    LONG ret = 1;
    const RECT& r = rows[i].rect;
    control_->SetVMDArea(i, r.left, r.top, r.right, r.bottom, rows[i].pattern, &ret);
    ASSERT_EQ(ret, 0);
    control_->SetVMDAreaColor(i, static_cast<LONG>(rows[i].colour), &ret);
    mine.SetAreaRect(i, r.left, r.top, r.right, r.bottom);
    mine.GetAt(i)->SetPattern(rows[i].pattern);
    mine.GetAt(i)->SetColor(rows[i].colour);
  }
  // Area 6 to the bottom (drawn last, under area 5); a pattern of 5 is ignored.
  control_->SetVMDAreaPattern(6, 5, 1, 0);
  mine.ChangeOrder(6, 1);
  // A 4 x 3 grid, pattern 1, two cells marked, one marked and cleared.
  control_->put_MaskAreaEnable(1);
  overlay::test::MaskGrid grid{30, 100, 4, 3, 30, 25, 2, 1, 1};
  control_->SetMaskScale(grid.ox, grid.oy, grid.cols, grid.rows, grid.cw, grid.ch, grid.fx, grid.fy, grid.pattern);
  LONG ret = 1;
  for (auto [c, r, on] : std::vector<std::tuple<LONG, LONG, LONG>>{{1, 1, 1}, {4, 3, 1}, {2, 2, 1}, {2, 2, 0}})
    control_->SetMaskArea(c, r, on, &ret);
  const std::set<std::pair<int, int>> marked{{0, 0}, {3, 2}};

  std::vector<std::uint32_t> rows_bottom_up(static_cast<std::size_t>(kVw * kVh));
  for (LONG y = 0; y < kVh; ++y)
    for (LONG x = 0; x < kVw; ++x)
      rows_bottom_up[static_cast<std::size_t>((kVh - 1 - y) * kVw + x)] = Pixel(overlay::test::PictureAt(x, y));
  const BITMAPINFOHEADER header{40, kVw, kVh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ComPtr<IQuenlarkTestPicture> picture;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
  ASSERT_EQ(picture->DrawPicture(&header, rows_bottom_up.data()), S_OK);
  Pump();
  ASSERT_EQ(picture->DrawPicture(&header, rows_bottom_up.data()), S_OK);  // the areas stay as drawn

  std::vector<std::uint32_t> shot;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowImage(hwnd, &shot, &w, &h));
  ASSERT_EQ(w, 320);
  const overlay::test::AreaRaster areas(mine, w, h, POINT{kVx, kVy});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t got = shot[static_cast<std::size_t>(y * w + x)] & 0xFFFFFF;
      COLORREF want = kBack;
      if (areas.Decided(x, y)) {
        want = areas.At(x, y);
        if (want == overlay::test::kDotted) {
          ASSERT_TRUE(got == 0 || got == 0xFFFFFF) << x << "," << y;
          continue;
        }
      } else if (x >= kVx && x < kVx + kVw && y >= kVy && y < kVy + kVh) {
        want = overlay::test::MaskedPicture(grid, marked, x - kVx, y - kVy);
      }
      ASSERT_EQ(got, Pixel(want)) << x << "," << y;
    }
}

}  // namespace
}  // namespace quenlark
