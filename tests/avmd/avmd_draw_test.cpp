// Drawing of sensing figures into a memory DC.
#include <gtest/gtest.h>

#include <memory>

#include "avmd_script.h"
#include "plat/gdi.h"

namespace {

// A 320 x 240 top-down picture of one colour in a memory DC.
class Canvas {
 public:
  explicit Canvas(std::uint32_t color) {
    dc_ = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO info{};
    info.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), 320, -240, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = plat::CreateDIBSection(dc_, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    old_ = plat::SelectObject(dc_, bitmap_);
    std::fill(bits_, bits_ + 320 * 240, color);
  }
  ~Canvas() {
    plat::SelectObject(dc_, old_);
    plat::DeleteObject(bitmap_);
    plat::DeleteDC(dc_);
  }
  plat::HDC dc() const { return dc_; }
  std::uint32_t at(int x, int y) const { return bits_[y * 320 + x] & 0xFFFFFF; }
  int Changed(std::uint32_t color) const {
    int n = 0;
    for (int i = 0; i < 320 * 240; ++i) n += (bits_[i] & 0xFFFFFF) != color;
    return n;
  }

 private:
  plat::HDC dc_;
  plat::HBITMAP bitmap_;
  plat::HGDIOBJ old_;
  std::uint32_t* bits_;
};

constexpr std::uint32_t kPicture = 0x406080;

TEST(AvmdDraw, RectangleAtTheFrontEdgeIsFilledToTheLastDisplayColumn) {
  auto v = avmd_test::EditingView();
  ASSERT_EQ(v->SetAvmdSensingFillColor(2, 0x0000FF, 255), 0);  // opaque red
  // Front x 159 is display 318: the far corner goes to column 319.
  ASSERT_EQ(v->SetAvmdSensingImageDraw(2, 1, 1, 4, "01000050015900500159010001000100"), 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.at(319, 150), 0xFFFFFFu);  // the inset edge reaches the last column
  EXPECT_EQ(c.at(317, 150), 0xFFFFFFu);
  EXPECT_EQ(c.at(316, 150), 0xFF0000u);  // then the fill
  EXPECT_EQ(c.at(199, 150), kPicture);
}

TEST(AvmdDraw, LinesShowOnlyWithALineCrossMode) {
  auto v = avmd_test::EditingView();
  ASSERT_EQ(v->SetAvmdSensingImageDraw(3, 1, 2, 2, "0010001001000010"), 0);
  {
    Canvas c(kPicture);
    ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
    EXPECT_GT(c.Changed(kPicture), 100);
  }
  v->SetLineCrossModes(0, 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.Changed(kPicture), 0);
}

TEST(AvmdDraw, EditAreaIsDrawnLastAndFailuresDrawNothing) {
  auto v = avmd_test::EditingView();
  const char* rect = "00100010005000100050003000100030";
  ASSERT_EQ(v->SetAvmdSensingFillColor(1, 0x0000FF, 255), 0);
  ASSERT_EQ(v->SetAvmdSensingFillColor(2, 0x00FF00, 255), 0);
  ASSERT_EQ(v->SetAvmdSensingImageDraw(1, 1, 1, 4, rect), 0);
  ASSERT_EQ(v->SetAvmdSensingImageDraw(2, 1, 1, 4, rect), 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.at(60, 40), 0xFF0000u);  // area 1, the edit area, over area 2
  ASSERT_EQ(v->SetAvmdSensingEditArea(2), 0);
  ASSERT_EQ(v->DrawSensingFigure(c.dc()), 0);
  EXPECT_EQ(c.at(60, 40), 0x00FF00u);
  EXPECT_EQ(v->DrawSensingFigure(nullptr), -1);
  plat::GdiplusFailStartupForTesting(true);
  auto inert = std::make_unique<overlay::CAvmdView>();
  plat::GdiplusFailStartupForTesting(false);
  Canvas blank(kPicture);
  EXPECT_EQ(inert->DrawSensingFigure(blank.dc()), -1);
  EXPECT_EQ(blank.Changed(kPicture), 0);
}

}  // namespace
