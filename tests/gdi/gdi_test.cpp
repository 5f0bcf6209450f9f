#include "plat/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace plat {
namespace {

// COLORREF keeps red in the low byte, whereas the 32-bit pixels in memory keep blue there. kRed is
// therefore 0x0000FF here but 0xFF0000 when read through bits().
constexpr COLORREF kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0x0000FF, kBlue = 0xFF0000;

// A memory DC over a top-down 32-bit DIB section, cleared to a colour.
class Canvas {
 public:
  Canvas(int w, int h, COLORREF fill = kBlack) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height asks for top-down rows, so pixel (x, y) is bits_[y * w_ + x].
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // The pixel memory belongs to the bitmap, so bits_ is valid only until bmp_ is deleted.
    bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bmp_);
    Fill(fill);
  }
  ~Canvas() {
    // Undone in reverse order: the bitmap has to leave the DC before it is deleted.
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
  }
  void Fill(COLORREF c) {
    // Writes memory directly, so clip and raster mode have no effect. Red and blue swap places on
    // the way: 0x0000FF becomes 0xFF0000.
    for (int i = 0; i < w_ * h_; ++i) bits_[i] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
  HDC dc() const { return dc_; }
  std::uint32_t* bits() { return bits_; }
  std::vector<std::uint32_t> Pixels() const {
    std::vector<std::uint32_t> v(bits_, bits_ + w_ * h_);
    // The top byte of a 32-bit RGB pixel carries no colour, so it is masked out of comparisons.
    for (auto& p : v) p &= 0xFFFFFF;
    return v;
  }
  // The number of pixels of colour c.
  int Count(COLORREF c) const {
    int n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) n += at(x, y) == c;
    return n;
  }
  RECT InkBox(COLORREF background) const {
    // The box is half-open, with right and bottom one past the last differing pixel. If nothing
    // differs it stays inverted, with right and bottom at -1.
    RECT r{w_, h_, -1, -1};
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (at(x, y) != background) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }
  int w_, h_;

 private:
  HDC dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
  std::uint32_t* bits_ = nullptr;
};

// Selects a new object for the scope and deletes it afterwards.
class Selected {
 public:
  // Takes ownership of the object. Nested instances unwind in reverse order, so each one puts back
  // what it found.
  Selected(HDC dc, HGDIOBJ o) : dc_(dc), o_(o), old_(SelectObject(dc, o)) {}
  ~Selected() {
    SelectObject(dc_, old_);
    DeleteObject(o_);
  }

 private:
  HDC dc_;
  HGDIOBJ o_, old_;
};

TEST(GdiMath, MulDivRoundsHalfAwayAndRejectsZero) {
  // 150 * 72 / 96 is 112.5 and rounds to 113, and -3.5 rounds away from zero to -4. Division by
  // zero gives -1, and so does 2^30 * 4 / 2 = 2^31, which does not fit an int.
  struct Case {
    int a, b, c, want;
  } cases[] = {{140, 72, 96, 105}, {150, 72, 96, 113}, {96, 113, 720, 15}, {-7, 1, 2, -4},
               {7, 1, 2, 4},       {5, 3, 0, -1},      {1 << 30, 4, 2, -1}};
  for (auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GdiPen, LinesExcludeTheirEndPoint) {
  struct Case {
    int x0, y0, x1, y1;
  } cases[] = {{2, 5, 12, 5}, {12, 5, 2, 5}, {4, 1, 4, 11}, {1, 1, 11, 11}, {11, 2, 2, 7}};
  for (auto& c : cases) {
    Canvas cv(16, 16);
    Selected pen(cv.dc(), CreatePen(PS_SOLID, 1, kWhite));
    MoveToEx(cv.dc(), c.x0, c.y0, nullptr);
    LineTo(cv.dc(), c.x1, c.y1);
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    EXPECT_EQ(cv.at(c.x0, c.y0), kWhite);
    EXPECT_EQ(cv.at(c.x1, c.y1), kBlack);
    // One pixel per step along the longer axis, without the end point: from (11,2) to (2,7) that
    // is max(9, 5) = 9.
    EXPECT_EQ(cv.Count(kWhite), std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0)));
  }
}

TEST(GdiPen, DotPatternIsThreeOnThreeOffWithGapsInBackground) {
  for (int mode : {OPAQUE, TRANSPARENT}) {
    Canvas cv(20, 3);
    Selected pen(cv.dc(), CreatePen(PS_DOT, 1, kWhite));
    SetBkMode(cv.dc(), mode);
    SetBkColor(cv.dc(), kRed);
    MoveToEx(cv.dc(), 0, 1, nullptr);
    LineTo(cv.dc(), 15, 1);
    std::string row;
    // '#' is pen, 'o' background colour and '.' untouched canvas. Pixel 15 is the excluded end
    // point, so it is a dot in both modes.
    for (int x = 0; x < 16; ++x) row += cv.at(x, 1) == kWhite ? '#' : cv.at(x, 1) == kRed ? 'o' : '.';
    EXPECT_EQ(row, mode == OPAQUE ? "###ooo###ooo###." : "###...###...###.");
  }
}

TEST(GdiPen, RectangleFramesByPenKind) {
  // Column profile through the middle row of Rectangle(10, 10, 30, 30), x = 7..32.
  struct Case {
    // The rectangle covers 10 to 29. A solid pen of width 3 is centred on the edge and reaches out
    // to 9 and 30, while PS_INSIDEFRAME keeps all three pixels inside. Without a pen the fill ends
    // at 28, one column short.
    int style, width;
    const char* profile;
  } cases[] = {
      {PS_SOLID, 1, "...#bbbbbbbbbbbbbbbbbb#..."},
      {PS_INSIDEFRAME, 3, "...###bbbbbbbbbbbbbb###..."},
      {PS_SOLID, 3, "..###bbbbbbbbbbbbbbbb###.."},
      {PS_NULL, 1, "...bbbbbbbbbbbbbbbbbbb...."},
  };
  for (auto& c : cases) {
    Canvas cv(40, 40);
    Selected pen(cv.dc(), CreatePen(c.style, c.width, kWhite));
    Selected brush(cv.dc(), CreateSolidBrush(kBlue));
    Rectangle(cv.dc(), 10, 10, 30, 30);
    std::string row;
    for (int x = 7; x < 33; ++x) row += cv.at(x, 20) == kWhite ? '#' : cv.at(x, 20) == kBlue ? 'b' : '.';
    EXPECT_EQ(row, c.profile) << "style " << c.style << " width " << c.width;
  }
}

// Whole rasters of solid frames: the frame's box by pen kind, a rectangle
// across the surface's corner, one too small for its inside frame, and one
// under a clip with a hole; each pixel against the frame model.
TEST(GdiPen, SolidFramesPixelByPixel) {
  struct Case {
    const char* what;
    int style, width;
    RECT rect;
    RECT outer;  // the frame's outer box
    int band;    // frame thickness (0: no pen)
    bool hole;   // (12, 12) - (16, 16) excluded from the clip
  } cases[] = {
      {"solid 1", PS_SOLID, 1, {10, 8, 30, 20}, {10, 8, 30, 20}, 1, false},
      {"solid 3", PS_SOLID, 3, {10, 8, 30, 20}, {9, 7, 31, 21}, 3, false},
      {"inside 3", PS_INSIDEFRAME, 3, {10, 8, 30, 20}, {10, 8, 30, 20}, 3, false},
      {"inside 3 on 4 x 4", PS_INSIDEFRAME, 3, {10, 8, 14, 12}, {10, 8, 14, 12}, 2, false},
      {"across the corner", PS_SOLID, 1, {-5, -4, 10, 6}, {-5, -4, 10, 6}, 1, false},
      {"past the far edges", PS_SOLID, 3, {30, 25, 50, 45}, {29, 24, 51, 46}, 3, false},
      {"no pen", PS_NULL, 1, {10, 8, 30, 20}, {10, 8, 29, 19}, 0, false},
      {"clip with a hole", PS_SOLID, 1, {10, 8, 30, 20}, {10, 8, 30, 20}, 1, true},
  };
  for (const Case& c : cases) {
    Canvas cv(40, 32, kRed);
    Selected pen(cv.dc(), CreatePen(c.style, c.width, kWhite));
    Selected brush(cv.dc(), CreateSolidBrush(kBlue));
    if (c.hole) ExcludeClipRect(cv.dc(), 12, 12, 16, 16);
    Rectangle(cv.dc(), c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
    const RECT& o = c.outer;
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) {
        COLORREF want = kRed;
        if (x >= o.left && x < o.right && y >= o.top && y < o.bottom) {
          const bool frame = x < o.left + c.band || x >= o.right - c.band || y < o.top + c.band ||
                             y >= o.bottom - c.band;
          want = frame ? kWhite : kBlue;
        }
        if (c.hole && x >= 12 && x < 16 && y >= 12 && y < 16) want = kRed;
        if (cv.at(x, y) != want && wrong++ < 3) ADD_FAILURE() << c.what << " at (" << x << ", " << y << ")";
      }
    EXPECT_EQ(wrong, 0) << c.what;
  }
}

TEST(GdiPen, InsideFrameWithHollowBrushLeavesTheInsideAlone) {
  Canvas cv(40, 40, kRed);
  Selected pen(cv.dc(), CreatePen(PS_INSIDEFRAME, 3, kWhite));
  // A stock object needs no deletion, so it is selected directly and not through Selected.
  SelectObject(cv.dc(), GetStockObject(HOLLOW_BRUSH));
  Rectangle(cv.dc(), 10, 10, 30, 30);
  // The 20 by 20 outside minus the 14 by 14 left inside a 3-pixel frame makes 204 pixels.
  EXPECT_EQ(cv.Count(kWhite), 20 * 20 - 14 * 14);
  EXPECT_EQ(cv.at(13, 13), kRed);
  EXPECT_EQ(cv.InkBox(kRed).left, 10);
  EXPECT_EQ(cv.InkBox(kRed).right, 30);
}

TEST(GdiBrush, HatchesFollowTheDeviceGrid) {
  struct Case {
    int hatch;
    // Tells whether the hatch has ink at a device position. The origin is the DC's (0, 0), not the
    // corner of the filled rectangle.
    bool (*on)(int x, int y);
  } cases[] = {
      {HS_HORIZONTAL, [](int, int y) { return y % 8 == 0; }},
      {HS_VERTICAL, [](int x, int) { return x % 8 == 0; }},
      {HS_FDIAGONAL, [](int x, int y) { return x % 8 == y % 8; }},
      {HS_BDIAGONAL, [](int x, int y) { return (x + y) % 8 == 7; }},
      {HS_DIAGCROSS, [](int x, int y) { return x % 8 == y % 8 || (x + y) % 8 == 7; }},
  };
  for (auto& c : cases) {
    Canvas cv(24, 24, kRed);
    SetBkMode(cv.dc(), TRANSPARENT);
    HBRUSH b = CreateHatchBrush(c.hatch, kWhite);
    // Starts at 3, which is no multiple of 8, so a pattern anchored to the rectangle would show up
    // as wrong pixels.
    RECT r{3, 3, 21, 21};
    FillRect(cv.dc(), &r, b);
    DeleteObject(b);
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        bool inside = x >= 3 && x < 21 && y >= 3 && y < 21;
        wrong += cv.at(x, y) != (inside && c.on(x, y) ? kWhite : kRed);
      }
    EXPECT_EQ(wrong, 0) << "hatch " << c.hatch;
  }
}

TEST(GdiBrush, MonochromePatternTakesTextAndBackgroundColours) {
  // Rows of a CreateBitmap source are padded to 16 bits, hence two bytes for each 8-pixel row.
  const std::uint8_t bits[16] = {0xAA, 0, 0x00, 0, 0x55, 0, 0x00, 0, 0xAA, 0, 0x00, 0, 0x55, 0, 0x00, 0};
  HBITMAP mono = CreateBitmap(8, 8, 1, 1, bits);
  HBRUSH b = CreatePatternBrush(mono);
  DeleteObject(mono);  // the brush keeps its own copy
  Canvas cv(16, 8);
  SetTextColor(cv.dc(), kRed);
  SetBkColor(cv.dc(), kWhite);
  RECT r{0, 0, 16, 8};
  EXPECT_EQ(FillRect(cv.dc(), &r, b), 1);
  DeleteObject(b);
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    // Set bits take the background colour and clear bits the text colour. Reading ten columns also
    // shows the 8-pixel pattern starting again at column 8.
    for (int x = 0; x < 10; ++x) rows += cv.at(x, y) == kWhite ? '1' : cv.at(x, y) == kRed ? '0' : '?';
    rows += '|';
  }
  EXPECT_EQ(rows, "1010101010|0000000000|0101010101|0000000000|");
}

TEST(GdiRop, Rop2ModesCombinePenAndDestination) {
  // The modes work bit by bit, so COLORREF values can be combined directly: P ^ D is 0xAAA533.
  const std::uint32_t P = 0x00F0CC, D = 0xAA55FF;  // COLORREF values
  struct Case {
    int mode;
    std::uint32_t want;
  } cases[] = {
      {R2_BLACK, 0},         {R2_WHITE, 0xFFFFFF},  {R2_COPYPEN, P},       {R2_NOTCOPYPEN, ~P},
      {R2_XORPEN, P ^ D},    {R2_NOTXORPEN, ~(P ^ D)}, {R2_NOT, ~D},       {R2_NOP, D},
      {R2_MASKPEN, P & D},   {R2_MERGEPEN, P | D},  {R2_MASKPENNOT, P & ~D}, {R2_MERGENOTPEN, ~P | D},
      {R2_NOTMASKPEN, ~(P & D)}, {R2_NOTMERGEPEN, ~(P | D)},
  };
  for (auto& c : cases) {
    Canvas cv(4, 4, D);
    Selected pen(cv.dc(), CreatePen(PS_SOLID, 1, P));
    SetROP2(cv.dc(), c.mode);
    MoveToEx(cv.dc(), 0, 1, nullptr);
    LineTo(cv.dc(), 3, 1);
    // The mask removes the high byte that ~ sets in the expected values.
    EXPECT_EQ(cv.at(1, 1), c.want & 0xFFFFFF) << "mode " << c.mode;
  }
}

TEST(GdiRop, BitBltRasterOperations) {
  // Brush, source and destination differ, so that a wrong operand changes the result. SRCAND, for
  // example, gives 0x33AA0F & 0xAA55FF = 0x22000F.
  const COLORREF P = 0x00F0CC, S = 0x33AA0F, D = 0xAA55FF;
  struct Case {
    DWORD rop;
    COLORREF want;
  } cases[] = {
      {SRCCOPY, S},          {SRCPAINT, S | D},      {SRCAND, S & D},      {SRCINVERT, S ^ D},
      {SRCERASE, S & ~D},    {NOTSRCCOPY, ~S},       {NOTSRCERASE, ~(S | D)}, {MERGECOPY, P & S},
      {MERGEPAINT, ~S | D},  {PATCOPY, P},           {PATPAINT, P | ~S | D}, {PATINVERT, P ^ D},
      {DSTINVERT, ~D},       {BLACKNESS, 0},         {WHITENESS, 0xFFFFFF},
  };
  for (auto& c : cases) {
    Canvas src(4, 4, S), dst(4, 4, D);
    Selected brush(dst.dc(), CreateSolidBrush(P));
    EXPECT_TRUE(BitBlt(dst.dc(), 1, 1, 2, 2, src.dc(), 0, 0, c.rop));
    EXPECT_EQ(dst.at(1, 1), c.want & 0xFFFFFF) << std::hex << c.rop;
    // The copy covers only pixels 1 and 2 in each direction, so both corners must keep the
    // destination colour.
    EXPECT_EQ(dst.at(0, 0), D);
    EXPECT_EQ(dst.at(3, 3), D);
  }
}

TEST(GdiRop, XorDrawingTwiceRestoresThePicture) {
  Canvas cv(64, 48);
  // A fixed seed makes the noise the same on each run.
  std::mt19937 rng(7);
  for (int i = 0; i < 64 * 48; ++i) cv.bits()[i] = rng() & 0xFFFFFF;
  const auto before = cv.Pixels();
  Canvas src(64, 48, 0x123456);
  // XOR and NOT undo themselves and can be applied in any order. Whatever one pass does to a
  // pixel, even where shapes overlap, the second pass cancels, provided both draw exactly the same
  // pixels.
  for (int pass = 0; pass < 2; ++pass) {
    for (int mode : {R2_XORPEN, R2_NOT}) {
      SetROP2(cv.dc(), mode);
      Selected pen(cv.dc(), CreatePen(PS_SOLID, 1, 0x5A5A5A));
      Selected brush(cv.dc(), CreateSolidBrush(0x0F0F0F));
      POINT tri[] = {{5, 5}, {40, 9}, {20, 40}};
      Polygon(cv.dc(), tri, 3);
      Rectangle(cv.dc(), 30, 20, 60, 45);
      Ellipse(cv.dc(), 2, 25, 30, 47);
      POINT zig[] = {{0, 0}, {63, 47}, {63, 0}, {0, 47}};
      Polyline(cv.dc(), zig, 4);
    }
    BitBlt(cv.dc(), 10, 10, 30, 20, src.dc(), 0, 0, SRCINVERT);
  }
  EXPECT_EQ(cv.Pixels(), before);
}

TEST(GdiClip, ExclusionsLastUntilTheClipIsRemoved) {
  Canvas cv(30, 20);
  HBRUSH red = CreateSolidBrush(kRed), white = CreateSolidBrush(kWhite);
  RECT all{0, 0, 30, 20}, label{2, 2, 8, 8};
  FillRect(cv.dc(), &label, red);
  ExcludeClipRect(cv.dc(), label.left, label.top, label.right, label.bottom);
  // A text-shaped exclusion as well: the region of a path.
  SelectObject(cv.dc(), GetStockObject(NULL_PEN));
  BeginPath(cv.dc());
  Rectangle(cv.dc(), 20, 10, 25, 15);
  EndPath(cv.dc());
  HRGN shape = PathToRegion(cv.dc());
  ASSERT_NE(shape, nullptr);
  // The red goes in before the exclusion, because afterwards nothing can draw there.
  FillRgn(cv.dc(), shape, red);
  EXPECT_EQ(ExtSelectClipRgn(cv.dc(), shape, RGN_DIFF), COMPLEXREGION);
  for (int i = 0; i < 2; ++i) FillRect(cv.dc(), &all, white);  // later drawing: still excluded
  // WHITENESS reads no source, so a null source DC is accepted. The clip still applies.
  BitBlt(cv.dc(), 0, 0, 30, 20, nullptr, 0, 0, WHITENESS);
  // What survives is the 6 by 6 label and the 5 by 5 shape.
  EXPECT_EQ(cv.Count(kRed), 36 + 25);
  EXPECT_EQ(cv.at(2, 2), kRed);
  EXPECT_EQ(cv.at(24, 14), kRed);
  EXPECT_EQ(cv.at(25, 15), kWhite);
  // A null region removes the clip entirely, including both exclusions.
  SelectClipRgn(cv.dc(), nullptr);
  FillRect(cv.dc(), &all, white);
  EXPECT_EQ(cv.Count(kWhite), 30 * 20);
  DeleteObject(shape);
  DeleteObject(red);
  DeleteObject(white);
}

TEST(GdiClip, SaveAndRestoreBringBackTheClip) {
  Canvas cv(10, 10);
  int saved = SaveDC(cv.dc());
  IntersectClipRect(cv.dc(), 0, 0, 5, 5);
  RECT box;
  EXPECT_EQ(GetClipBox(cv.dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 5);
  EXPECT_TRUE(RestoreDC(cv.dc(), saved));
  GetClipBox(cv.dc(), &box);
  EXPECT_EQ(box.right, 10);
  EXPECT_FALSE(RestoreDC(cv.dc(), saved));
  // An empty intersection leaves nothing to draw into, not a zero-width box.
  EXPECT_EQ(IntersectClipRect(cv.dc(), 4, 0, 4, 10), NULLREGION);
  EXPECT_EQ(ExcludeClipRect(cv.dc(), 0, 0, 2, 2), NULLREGION);
  EXPECT_EQ(GetClipBox(cv.dc(), &box), NULLREGION);
}

TEST(GdiMapMode, KeptPerDcAndConvertedByTheDcResolution) {
  Canvas cv(10, 10);
  EXPECT_EQ(GetMapMode(cv.dc()), MM_TEXT);
  EXPECT_EQ(SetMapMode(cv.dc(), 7), 0) << "unknown mode";
  EXPECT_EQ(SetMapMode(nullptr, MM_LOMETRIC), 0);
  EXPECT_EQ(GetMapMode(cv.dc()), MM_TEXT);
  POINT pts[2] = {{254, 127}, {-3, 0}};
  ASSERT_TRUE(LPtoDP(cv.dc(), pts, 2));
  EXPECT_EQ(pts[0].x, 254) << "MM_TEXT is one pixel a unit";
  const int saved = SaveDC(cv.dc());
  EXPECT_EQ(SetMapMode(cv.dc(), MM_LOMETRIC), MM_TEXT);
  // 96 pixels an inch: 25.4 mm are 96 pixels, y grows upwards.
  ASSERT_TRUE(LPtoDP(cv.dc(), pts, 2));
  EXPECT_EQ(pts[0].x, 96);
  EXPECT_EQ(pts[0].y, -48);
  EXPECT_EQ(pts[1].x, -1) << "-1.13 rounds to -1";
  ASSERT_TRUE(DPtoLP(cv.dc(), pts, 1));
  EXPECT_EQ(pts[0].x, 254);
  EXPECT_EQ(pts[0].y, 127);
  EXPECT_TRUE(RestoreDC(cv.dc(), saved));
  EXPECT_EQ(GetMapMode(cv.dc()), MM_TEXT);
  EXPECT_FALSE(LPtoDP(nullptr, pts, 1));
}

TEST(GdiRegion, CombineAndHitTests) {
  // d only receives results, but CombineRgn needs an existing region to write to, so it starts
  // empty.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), d = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode, type;
    // One point inside and one outside each result. For RGN_OR, (12, 2) lies in the bounding box
    // but in neither square, so a result kept as a mere box would fail.
    POINT in, out;
  } cases[] = {{RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},
               {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
               {RGN_DIFF, COMPLEXREGION, {2, 2}, {7, 7}},
               {RGN_XOR, COMPLEXREGION, {12, 12}, {7, 7}}};
  for (auto& c : cases) {
    EXPECT_EQ(CombineRgn(d, a, b, c.mode), c.type) << c.mode;
    EXPECT_TRUE(PtInRegion(d, c.in.x, c.in.y)) << c.mode;
    EXPECT_FALSE(PtInRegion(d, c.out.x, c.out.y)) << c.mode;
  }
  // Overlaps the first region in the single pixel (9, 9), which is enough.
  RECT r{9, 9, 11, 11};
  EXPECT_TRUE(RectInRegion(a, &r));
  // RGN_AND needs two sources, so a missing one is an error.
  EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_AND), ERROR);
  for (HRGN h : {a, b, d}) DeleteObject(h);
}

TEST(GdiText, PathOfTextGivesTheGlyphShape) {
  Canvas cv(60, 40);
  HFONT f = CreateFont(-30, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 7, 0, 0, 32, "Arial");
  Selected font(cv.dc(), f);
  BeginPath(cv.dc());
  // With an opaque background the path would take in the character cell as well as the outline.
  SetBkMode(cv.dc(), TRANSPARENT);
  TextOut(cv.dc(), 5, 2, "O", 1);
  EndPath(cv.dc());
  HRGN r = PathToRegion(cv.dc());
  ASSERT_NE(r, nullptr);
  RECT box;
  EXPECT_EQ(GetRgnBox(r, &box), COMPLEXREGION);
  SIZE ext;
  GetTextExtentPoint32(cv.dc(), "O", 1, &ext);
  // The shape must lie within the text cell that starts at the drawing position (5, 2).
  EXPECT_GE(box.left, 5);
  EXPECT_LE(box.right, 5 + ext.cx);
  EXPECT_GE(box.top, 2);
  EXPECT_LE(box.bottom, 2 + ext.cy);
  int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  EXPECT_FALSE(PtInRegion(r, cx, cy));  // the hole of the O
  // Two pixels in from the left edge, at half height, is inside the bold stroke.
  EXPECT_TRUE(PtInRegion(r, box.left + 2, cy));
  EXPECT_EQ(PathToRegion(cv.dc()), nullptr);  // the path was consumed
  DeleteObject(r);
}

TEST(GdiText, DrawTextAlignsInItsBand) {
  // Seven bands like the stream-status rows: right-aligned, vertically centred.
  static constexpr RECT band{0, 30, 200, 60};
  // Computes where the text should land in the 30-pixel band. With a text height of 16, centring
  // gives 30 + (30 - 16) / 2 = 37 and bottom alignment 60 - 16 = 44. Since the band starts at x 0,
  // its right edge is also its width.
  struct Case {
    UINT flags;
    int want_x(int cx) const {
      return (flags & DT_RIGHT) ? band.right - cx : (flags & DT_CENTER) ? (band.right - cx) / 2 : 0;
    }
    int want_y(int cy) const {
      return (flags & DT_VCENTER) ? band.top + (30 - cy) / 2 : (flags & DT_BOTTOM) ? band.bottom - cy : band.top;
    }
  } cases[] = {{DT_RIGHT | DT_VCENTER | DT_SINGLELINE}, {DT_CENTER | DT_BOTTOM | DT_SINGLELINE},
               {DT_LEFT | DT_TOP | DT_SINGLELINE}};
  for (auto& c : cases) {
    Canvas a(200, 100), b(200, 100);
    // One canvas gets DrawText, the other TextOut at the computed position. Both need identical
    // font and colours for the pixel comparison to mean anything.
    for (Canvas* cv : {&a, &b}) {
      // At 96 dpi MulDiv gives 105 tenths of a point, and 10.5 points are 14 pixels.
      SelectObject(cv->dc(), CreatePointFont(MulDiv(140, 72, GetDeviceCaps(cv->dc(), LOGPIXELSY)), "Arial",
                                             cv->dc()));
      SetBkMode(cv->dc(), TRANSPARENT);
      SetTextColor(cv->dc(), 0xFF00FF);
    }
    SIZE ext;
    ASSERT_TRUE(GetTextExtentPoint32(a.dc(), "29.9 fps", -1, &ext));
    EXPECT_EQ(ext.cy, 16);  // 14 px Arial: ascent 13 + descent 3
    RECT r = band;
    EXPECT_GT(DrawText(a.dc(), "29.9 fps", -1, &r, c.flags), 0);
    TextOut(b.dc(), c.want_x(ext.cx), c.want_y(ext.cy), "29.9 fps", -1);
    EXPECT_EQ(a.Pixels(), b.Pixels()) << std::hex << c.flags;
    RECT ink = a.InkBox(kBlack);
    EXPECT_GE(ink.top, band.top);
    EXPECT_LE(ink.bottom, band.bottom);
    if (c.flags & DT_RIGHT) {
      // The last glyph may leave a small gap before the edge, so two pixels of slack are allowed.
      EXPECT_GE(ink.right, band.right - 2);
    }
    if (c.flags & DT_VCENTER) {
      // The band's middle is (30 + 60) / 2 = 45. The ink is not centred within its own cell, hence
      // the tolerance.
      EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 45.0, 3.0);
    }
    // Selecting the stock font returns the created one, which can then be deleted because the DC
    // no longer uses it.
    DeleteObject(SelectObject(a.dc(), GetStockObject(SYSTEM_FONT)));
    DeleteObject(SelectObject(b.dc(), GetStockObject(SYSTEM_FONT)));
  }
}

TEST(GdiText, CalcRectAndClipping) {
  Canvas cv(100, 40);
  SetTextColor(cv.dc(), kWhite);
  SetBkMode(cv.dc(), TRANSPARENT);
  Selected f(cv.dc(), CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 7, 0, 0, 32, "Arial"));
  // Starts with no width or height, so the size found afterwards comes from DT_CALCRECT alone.
  RECT calc{10, 5, 10, 5};
  int h = DrawText(cv.dc(), "Wide text", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  SIZE ext;
  GetTextExtentPoint32(cv.dc(), "Wide text", -1, &ext);
  EXPECT_EQ(h, ext.cy);
  EXPECT_EQ(calc.right - calc.left, ext.cx);
  EXPECT_EQ(cv.Count(kWhite), 0);  // measuring draws nothing
  RECT narrow{0, 0, 20, 40};
  DrawText(cv.dc(), "Wide text", -1, &narrow, DT_SINGLELINE);
  // Without DT_NOCLIP the text is cut at the rectangle's right edge.
  EXPECT_LE(cv.InkBox(kBlack).right, 20);
  RECT free_rect{0, 0, 20, 40};
  DrawText(cv.dc(), "Wide text", -1, &free_rect, DT_SINGLELINE | DT_NOCLIP);
  // The clipped text ended by column 20, so ink beyond 40 can only come from this second call.
  EXPECT_GT(cv.InkBox(kBlack).right, 40);
}

TEST(GdiFont, FaceNamesResolveToTheProjectFaces) {
  // The expected families depend on this configuration, so the test stops if it cannot be loaded.
  ASSERT_TRUE(LoadProjectFontConfig());
  struct Case {
    const char* face;
    int weight;
    const char* family;
  } cases[] = {{"Arial", FW_NORMAL, "Liberation Sans"},
               {"Arial", FW_BOLD, "Liberation Sans"},
               {"Times New Roman", FW_NORMAL, "Liberation Serif"},
               {"MS UI Gothic", FW_NORMAL, "Noto Sans CJK JP"},
               {"SimSun", FW_NORMAL, "Noto Sans CJK SC"},
               {"Arial Unicode MS", FW_NORMAL, "Noto Sans CJK JP"}};
  for (auto& c : cases) {
    ResolvedFace f = ResolveFontFace(c.face, c.weight, false);
    EXPECT_EQ(f.family, c.family) << c.face;
    EXPECT_FALSE(f.file.empty());
  }
  // Both weights report the same family, so only the file shows that bold has a face of its own.
  EXPECT_NE(ResolveFontFace("Arial", FW_BOLD, false).file, ResolveFontFace("Arial", FW_NORMAL, false).file);
}

TEST(GdiFont, HeightsFollowTheCellModel) {
  Canvas cv(10, 10);
  // A negative height sets the character size and the cell comes out larger, -14 giving 16. A
  // positive height sets the cell itself.
  struct Case {
    int height;
    int want_cell;
  } cases[] = {{-14, 16}, {16, 16}, {-15, 17}, {-24, 27}};
  for (auto& c : cases) {
    Selected f(cv.dc(), CreateFont(c.height, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 7, 0, 0, 32, "Arial"));
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetrics(cv.dc(), &tm));
    EXPECT_EQ(tm.tmHeight, c.want_cell) << c.height;
  }
  HFONT p = CreatePointFont(113, "Arial", cv.dc());
  LOGFONTA lf;
  ASSERT_EQ(GetObject(p, sizeof lf, &lf), static_cast<int>(sizeof lf));
  // 113 tenths of a point at 96 dpi are 113 * 96 / 720 = 15.07 pixels, rounded to 15 and stored as
  // a negative character height.
  EXPECT_EQ(lf.lfHeight, -15);
  DeleteObject(p);
}

TEST(GdiBitmap, BottomUpDibSectionsKeepTheirRowOrder) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // A positive height means bottom-up: the first row in memory is the lowest on screen.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::uint32_t* bits = nullptr;
  HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(b, nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  SetPixel(dc, 1, 0, kRed);  // top row = last row in memory
  // With three rows, y 0 lies in memory row 2, so x 1 is at index 9. The COLORREF red is stored as
  // 0xFF0000.
  EXPECT_EQ(bits[2 * 4 + 1] & 0xFFFFFF, 0xFF0000u);
  // A bottom-up picture drawn 1:1 lands upright.
  std::uint32_t pic[4 * 3] = {};
  pic[0] = 0x0000FF;  // bottom-left, blue
  bi.bmiHeader.biHeight = 3;
  // The return value is the number of rows copied; the refused header below gives 0.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 3, 0, 0, 4, 3, pic, &bi, DIB_RGB_COLORS, SRCCOPY), 3);
  EXPECT_EQ(GetPixel(dc, 0, 2), kBlue);
  // The red pixel set earlier is gone, because the picture covers the whole bitmap.
  EXPECT_EQ(GetPixel(dc, 1, 0), kBlack);
  BITMAP bm;
  ASSERT_EQ(GetObject(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmBits, bits);
  // Bad headers are refused.
  bi.bmiHeader.biBitCount = 16;
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 3, 0, 0, 4, 3, pic, &bi, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  SelectObject(dc, old);
  DeleteObject(b);
  DeleteDC(dc);
}

TEST(GdiBitmap, BlackOnWhiteShrinkKeepsThinLines) {
  Canvas src(64, 64, kWhite);
  Selected pen(src.dc(), CreatePen(PS_SOLID, 1, kBlack));
  MoveToEx(src.dc(), 0, 33, nullptr);
  // Runs to 64 because the end point is not drawn; the line then fills all 64 columns.
  LineTo(src.dc(), 64, 33);
  for (int mode : {BLACKONWHITE, COLORONCOLOR}) {
    Canvas dst(16, 16, kRed);
    SetStretchBltMode(dst.dc(), mode);
    StretchBlt(dst.dc(), 0, 0, 16, 16, src.dc(), 0, 0, 64, 64, SRCCOPY);
    // Each target pixel stands for a 4 by 4 block, and row 33 falls into target row 8.
    // BLACKONWHITE combines the block's rows and keeps 16 black pixels, leaving 256 - 16 = 240
    // white. COLORONCOLOR drops rows, and here the line is among them.
    EXPECT_EQ(dst.Count(kBlack), mode == BLACKONWHITE ? 16 : 0) << mode;
    EXPECT_EQ(dst.Count(kWhite), mode == BLACKONWHITE ? 240 : 256) << mode;
  }
}

TEST(GdiBitmap, StretchMirrorsAndClips) {
  Canvas src(2, 1);
  src.bits()[0] = 0xFF0000;  // red at x 0
  Canvas dst(4, 2);
  IntersectClipRect(dst.dc(), 0, 0, 4, 1);
  SetStretchBltMode(dst.dc(), COLORONCOLOR);
  // A width of -4 from x 3 fills columns 3 down to 0, so the red source pixel lands on 3 and 2.
  StretchBlt(dst.dc(), 3, 0, -4, 2, src.dc(), 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(dst.at(3, 0), kRed);
  EXPECT_EQ(dst.at(2, 0), kRed);
  EXPECT_EQ(dst.at(0, 0), kBlack);
  EXPECT_EQ(dst.at(3, 1), kBlack);  // clipped
}

TEST(GdiBitmap, PartlyVisibleStretchEqualsTheSameFullStretch) {
  Canvas src(37, 23);
  std::mt19937 rng(3);
  for (int i = 0; i < 37 * 23; ++i) src.bits()[i] = rng() & 0xFFFFFF;
  for (int mode : {COLORONCOLOR, HALFTONE, BLACKONWHITE}) {
    for (int mirror : {1, -1}) {
      Canvas full(60, 40), part(60, 40);
      SetStretchBltMode(full.dc(), mode);
      SetStretchBltMode(part.dc(), mode);
      // A mirrored stretch starts at its right edge: from 49 with width -50 it covers the same
      // columns 0 to 49.
      int w = 50 * mirror, x = mirror > 0 ? 0 : 49;
      StretchBlt(full.dc(), x, 0, w, 30, src.dc(), 0, 0, 37, 23, SRCCOPY);
      // Shifted so that 13 columns and 7 rows fall off the canvas, leaving 50 - 13 = 37 by 30 - 7
      // = 23 visible. Sampling has to follow the full rectangle; scaling just the visible part
      // would pick other source pixels.
      StretchBlt(part.dc(), x - 13, -7, w, 30, src.dc(), 0, 0, 37, 23, SRCCOPY);
      int wrong = 0;
      for (int y = 0; y < 23; ++y)
        for (int xx = 0; xx < 37; ++xx) wrong += part.at(xx, y) != full.at(xx + 13, y + 7);
      EXPECT_EQ(wrong, 0) << "mode " << mode << " mirror " << mirror;
      EXPECT_EQ(part.at(40, 30), kBlack);
    }
  }
  // A source rectangle reaching past the picture draws only the part with a source.
  Canvas dst(40, 20, kRed);
  SetStretchBltMode(dst.dc(), COLORONCOLOR);
  // Columns 17 to 56 are requested but the source ends at 36, so only target columns 0 to 19 are
  // drawn, at scale 1:1.
  StretchBlt(dst.dc(), 0, 0, 40, 20, src.dc(), 17, 0, 40, 20, SRCCOPY);
  EXPECT_EQ(dst.InkBox(kRed).left, 0);
  EXPECT_EQ(dst.at(25, 5), kRed);
  EXPECT_EQ(dst.at(19, 5), src.at(36, 5));
}

TEST(GdiObjects, HandlesAreCheckedAndSelectedObjectsOutliveDeletion) {
  Canvas cv(8, 8);
  HBRUSH b = CreateSolidBrush(kRed);
  HGDIOBJ old = SelectObject(cv.dc(), b);
  // Deleting a selected brush succeeds and invalidates its handle at once, yet the DC goes on
  // drawing with it until another brush is selected.
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b));
  EXPECT_EQ(SelectObject(cv.dc(), b), nullptr);
  Rectangle(cv.dc(), 0, 0, 8, 8);  // still draws with the deleted, selected brush
  EXPECT_EQ(cv.at(4, 4), kRed);
  SelectObject(cv.dc(), old);
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
  EXPECT_NE(SelectObject(cv.dc(), GetStockObject(WHITE_BRUSH)), nullptr);
  // A value that was never handed out as a DC is rejected.
  EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(0x42)));
  // The point-size conversions in the font tests rely on this 96.
  EXPECT_EQ(GetDeviceCaps(cv.dc(), LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(cv.dc(), BITSPIXEL), 32);
}

TEST(GdiWindowDc, DrawsIntoTheSurfaceAndPresentsTheChangedArea) {
  Surface surface(40, 30);
  std::vector<RECT> presented;
  surface.SetPresenter([&](const RECT& r) { presented.push_back(r); });
  HDC dc = CreateSurfaceDC(surface);
  ASSERT_NE(dc, nullptr);
  HBRUSH b = CreateSolidBrush(kRed);
  RECT r1{5, 5, 10, 10}, r2{20, 2, 25, 8};
  FillRect(dc, &r1, b);
  FillRect(dc, &r2, b);
  // Drawing only records the changed area; the presenter runs when the DC is released.
  EXPECT_TRUE(presented.empty());
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  // A single call covers both fills: left and top are the smaller values, 5 and 2, right and
  // bottom the larger ones, 25 and 10.
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].left, 5);
  EXPECT_EQ(presented[0].top, 2);
  EXPECT_EQ(presented[0].right, 25);
  EXPECT_EQ(presented[0].bottom, 10);
  EXPECT_EQ(surface.Pixel(6, 6) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(GetDC(nullptr), nullptr);  // no window, no DC
  DeleteObject(b);
}

}  // namespace
}  // namespace plat
