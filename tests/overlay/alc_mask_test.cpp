// The mask grid against a raster computed from its rules: image 1 is a white
// band of twice the frame width around each cell plus the marked fills,
// image 2 a band of the frame width; the picture becomes (P | I1) ^ I2.
#include "overlay/alc_mask.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "area_reference.h"
#include "canvas.h"

namespace overlay {
namespace {

using namespace plat;
using test::Canvas;
using test::PictureAt;

using test::MaskedPicture;

struct Grid : test::MaskGrid {
  Grid() : test::MaskGrid{5, 4, 4, 3, 25, 24, 2, 1, 0} {}
};

COLORREF Expected(const Grid& g, const std::set<std::pair<int, int>>& marked, int x, int y) {
  return MaskedPicture(g, marked, x, y);
}

class MaskRaster : public testing::TestWithParam<int> {};

TEST_P(MaskRaster, MarkedCellsBitForBit) {
  Grid g;
  g.pattern = GetParam();
  Canvas canvas(120, 90);
  canvas.Paint(PictureAt);
  ALCmask mask;
  ASSERT_EQ(mask.SetMaskScale(g.ox, g.oy, g.cols, g.rows, g.cw, g.ch, g.fx, g.fy, g.pattern, 120, 90, canvas.dc()),
            0);
  ASSERT_TRUE(mask.HasImages());
  const std::set<std::pair<int, int>> marked{{0, 0}, {3, 2}, {2, 0}};
  for (const auto& [c, r] : marked) mask.SetMaskArea(c, r, 1);
  // A cell marked and cleared again shows the picture inside its frame.
  mask.SetMaskArea(1, 1, 1);
  mask.SetMaskArea(1, 1, 0);
  EXPECT_EQ(mask.GetMaskArea(1, 1), 0);
  EXPECT_EQ(mask.GetMaskArea(3, 2), 1);
  mask.DrawMask(canvas.dc(), RECT{0, 0, 120, 90});
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x)
      ASSERT_EQ(canvas.At(x, y), Expected(g, marked, x, y)) << "pattern " << g.pattern << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Patterns, MaskRaster, testing::Values(0, 1));

TEST(Mask, GeometryIsFixedWhileImagesExistAndDrawIsClippedToThem) {
  Grid g;
  ALCmask mask;
  Canvas canvas(120, 90);
  canvas.Paint(PictureAt);
  // Images smaller than the surface drawn on: the window grew after SetMaskScale.
  mask.SetMaskScale(g.ox, g.oy, g.cols, g.rows, g.cw, g.ch, g.fx, g.fy, 0, 60, 40, canvas.dc());
  mask.SetMaskScale(0, 0, 16, 16, 5, 5, 1, 1, 1, 120, 90, canvas.dc());  // ignored
  EXPECT_EQ(mask.columns(), 4);
  EXPECT_EQ(mask.pattern(), 0);
  mask.SetMaskArea(0, 0, 1);
  mask.DrawMask(canvas.dc(), RECT{0, 0, 120, 90});
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const COLORREF want = x < 60 && y < 40 ? Expected(g, {{0, 0}}, x, y) : PictureAt(x, y);
      ASSERT_EQ(canvas.At(x, y), want) << x << "," << y;
    }
  // Deleted: no images, no marks, marking does nothing; a new geometry is taken.
  mask.DeleteMaskArea();
  EXPECT_FALSE(mask.HasImages());
  EXPECT_EQ(mask.GetMaskArea(0, 0), 0);
  mask.SetMaskArea(0, 0, 1);
  EXPECT_EQ(mask.GetMaskArea(0, 0), 0);
  EXPECT_EQ(mask.columns(), 4);  // the geometry stays
  mask.SetMaskScale(0, 0, 16, 16, 5, 5, 1, 1, 1, 120, 90, canvas.dc());
  EXPECT_EQ(mask.columns(), 16);
  // Cells beyond the 16 x 16 grid are never indexed.
  mask.SetMaskArea(16, 0, 1);
  mask.SetMaskArea(-1, 15, 1);
  mask.SetMaskArea(0, 16, 1);
  EXPECT_EQ(mask.GetMaskArea(16, 0) + mask.GetMaskArea(-1, 15) + mask.GetMaskArea(0, 16), 0);
  mask.SetMaskArea(15, 15, 1);
  EXPECT_EQ(mask.GetMaskArea(15, 15), 1);
}

}  // namespace
}  // namespace overlay
