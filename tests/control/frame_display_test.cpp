#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "plat/com_inplace.h"
#include "plat/gdi.h"
#include "plat/window.h"
#include "ctrl_test_api.h"
#include "media/jpeg_file.h"
#include "media/jpeg_view.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;

// A picture whose pixels tell their position: blue always odd, green never
// 0, so neither the background (blue 0) nor the status text (green 0) occurs.
struct Picture {
  LONG width, height;
  std::vector<std::uint32_t> rows;  // bottom-up, as the decoders deliver
  BITMAPINFOHEADER header{};
  Picture(LONG w, LONG h, std::uint32_t seed = 0) : width(w), height(h), rows(static_cast<std::size_t>(w * h)) {
    // Coordinates count from the top while the rows are stored from the bottom: in a picture 120
    // high, y = 0 is written to row 119. At can then be compared with a window image directly.
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) rows[static_cast<std::size_t>((h - 1 - y) * w + x)] = At(x, y, seed);
    // A positive height marks the rows as bottom-up; 32 bits a pixel means that they need no
    // padding.
    header = BITMAPINFOHEADER{40, w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  }
  // Red is seven bits of 3x + seed, doubled; green is seven bits of 5y with the top bit set; blue
  // is x + y made odd. At(10, 20) gives red 60, green 228, blue 31, which is 0x3CE41F. Along a row
  // the colour first repeats after 256 pixels, so a shift of one pixel is noticed.
  static std::uint32_t At(LONG x, LONG y, std::uint32_t seed = 0) {
    return ((((x * 3 + seed) & 0x7F) << 17) | (((y * 5 & 0x7F) | 0x80) << 8) | ((x + y) & 0xFE) | 1) & 0xFFFFFF;
  }
};

// COLORREF 0x00BBGGRR as the surface pixel 0x00RRGGBB.
constexpr std::uint32_t Pixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A headless host window of 320 x 240 holding the control at (0, 0),
// ImageFormat 1 and a distinct background colour.
class FrameDisplayTest : public testing::Test {
 protected:
  static constexpr LONG kW = 320, kH = 240;
  static constexpr COLORREF kBackColor = 0x00400000;  // pixel 0x000040: blue 0x40, even

  void SetUp() override {
    ASSERT_TRUE(SelectWindowBackend("headless"));
    parent_ = CreateWindowWithProc(DefWindowProc, 0, 0, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kW, kH,
                                   nullptr);
    ASSERT_NE(parent_, nullptr);
    ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
    site_ = InPlaceSite::Create(parent_, RECT{0, 0, kW, kH});
    ASSERT_EQ(site_->Activate(control_.get()), S_OK);
    ASSERT_EQ(c().put_ImageFormat(1), S_OK);
    ASSERT_EQ(c().put_BackColor(static_cast<LONG>(kBackColor)), S_OK);
    ASSERT_EQ(c().put_ViewWidth(kW), S_OK);
    ASSERT_EQ(c().put_ViewHeight(kH), S_OK);
    Pump();
  }
  void TearDown() override {
    if (view_) DestroyWindow(view_);
    api().SetViewWindow(nullptr, 0);
    if (site_) site_->Close();
    control_.Reset();
    DestroyWindow(parent_);
    Pump();
  }
  CQuenlarkCtrl& c() { return *static_cast<CQuenlarkCtrl*>(control_.get()); }
  CtrlTestApi api() { return CtrlTestApi(c()); }
  CtrlTestApi::Geometry geometry() { return api().GetGeometry(); }
  LONG Get(HRESULT (IQuenlarkCtrl::*get)(LONG*)) {
    LONG value = 0;
    EXPECT_EQ((control_.get()->*get)(&value), S_OK);
    return value;
  }
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  void Draw(const Picture& p) {
    ComPtr<IQuenlarkTestPicture> test;
    ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, test.PutVoid()), S_OK);
    ASSERT_EQ(test->DrawPicture(&p.header, p.rows.data()), S_OK);
  }
  // What window hwnd (the control window by default) shows, masked to RGB.
  std::vector<std::uint32_t> Shot(HWND hwnd = nullptr, int* width = nullptr) {
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    EXPECT_TRUE(ReadWindowImage(hwnd ? hwnd : api().Window(), &pixels, &w, &h));
    for (auto& px : pixels) px &= 0xFFFFFF;
    if (width) *width = w;
    return pixels;
  }
  // Opens a separate view window of w x h and puts the control in mode.
  void ShowViewWindow(int mode, int w, int h) {
    view_ = CreateWindowWithProc(DefWindowProc, 0, 0, "view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, w, h, nullptr);
    ASSERT_NE(view_, nullptr);
    api().SetViewWindow(view_, mode);
  }

  HWND parent_ = nullptr, view_ = nullptr;
  ComPtr<IQuenlarkCtrl> control_;
  ComPtr<InPlaceSite> site_;
};

std::size_t CountNot(const std::vector<std::uint32_t>& px, std::uint32_t value) {
  std::size_t n = 0;
  for (auto p : px) n += p != value;
  return n;
}

// A JPEG of w x h (quality 95) whose pixels vary from one to the next, so
// that a picture decoded smaller differs from a sample of the full one.
std::vector<std::uint8_t> MakeJpeg(LONG w, LONG h, const char* name) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[static_cast<std::size_t>((y * w + x) * 3)];
      p[0] = static_cast<std::uint8_t>(x * 7), p[1] = static_cast<std::uint8_t>(y * 11 + 1), p[2] = 0x80;
    }
  std::string path = testing::TempDir();
  path.append("/").append(name);
  EXPECT_EQ(media::SaveJpegFile(path.c_str(), rgb.data(), w, h, 1, 95), 0);
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pixel (x, y), top row first, of a decoded picture block as the surface
// holds it (0x00RRGGBB).
std::uint32_t BlockPixel(const std::uint8_t* block, LONG x, LONG y) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, block, sizeof h);
  const std::uint8_t* p = block + sizeof h + ((h.biHeight - 1 - y) * h.biWidth + x) * 4;
  return static_cast<std::uint32_t>(p[2] << 16 | p[1] << 8 | p[0]);
}

using Decoded = std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)>;

TEST_F(FrameDisplayTest, RepaintsBeforeAnyPictureAndBadHeadersShowOnlyBackColor) {
  const BITMAPINFOHEADER zero_width{40, 0, 10, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const BITMAPINFOHEADER negative_height{40, 10, -5, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const BITMAPINFOHEADER bits24{40, 10, 10, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> pixels(400, 0x123457);
  for (const BITMAPINFOHEADER* h : {static_cast<const BITMAPINFOHEADER*>(nullptr), &zero_width, &negative_height,
                                    &bits24}) {
    EXPECT_EQ(c().DrawImage(h, pixels.data(), 1), 1);
    EXPECT_EQ(CountNot(Shot(), Pixel(kBackColor)), 0u);
  }
  EXPECT_EQ(geometry().picture_width, 640);
}

TEST_F(FrameDisplayTest, PictureFillsTheViewRectangleOneToOneWithBackColorAround) {
  ASSERT_EQ(c().put_ViewWidthPos(20), S_OK);
  ASSERT_EQ(c().put_ViewHeightPos(10), S_OK);
  ASSERT_EQ(c().put_ViewWidth(160), S_OK);
  ASSERT_EQ(c().put_ViewHeight(120), S_OK);
  Picture p(160, 120);
  const BITMAPINFOHEADER before = p.header;
  Draw(p);
  EXPECT_EQ(std::memcmp(&before, &p.header, sizeof before), 0);
  const auto first = Shot();
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x) {
      const bool inside = x >= 20 && x < 180 && y >= 10 && y < 130;
      ASSERT_EQ(first[static_cast<std::size_t>(y * kW + x)], inside ? Picture::At(x - 20, y - 10) : Pixel(kBackColor))
          << x << "," << y;
    }
  // A repaint re-blits the back buffer as it was filled.
  InvalidateRect(api().Window(), nullptr, TRUE);
  Pump();
  EXPECT_EQ(Shot(), first);
  EXPECT_EQ(geometry().visible_right, 180);
  EXPECT_EQ(geometry().visible_bottom, 130);
}

TEST_F(FrameDisplayTest, JpegCodecDrawsOnlyWithAPlayer) {
  ASSERT_EQ(c().put_ImageFormat(0), S_OK);
  media::CJpegView* const player = api().SwapJpegPlayer(nullptr);  // as between a window destruction and the next activation
  Draw(Picture(kW, kH));
  EXPECT_EQ(CountNot(Shot(), Pixel(kBackColor)), 0u);
  api().SwapJpegPlayer(player);
  Draw(Picture(kW, kH));
  EXPECT_GT(CountNot(Shot(), Pixel(kBackColor)), 0u);
}

// A JPEG picture shown by the player, then zoomed, panned and put into a
// smaller view: each repaint lays the shown picture out again. The reference
// is the Part's source rectangle of the decoded picture for the control's
// zoom and offset, stretched by a whole factor into the view rectangle.
TEST_F(FrameDisplayTest, ShownJpegPictureIsLaidOutAgainOnRepaint) {
  ASSERT_EQ(c().put_ImageFormat(0), S_OK);
  media::CJpegView& player = *api().JpegPlayer();
  constexpr LONG kPw = kW / 2, kPh = kH / 2;
  const std::vector<std::uint8_t> jpeg = MakeJpeg(kPw, kPh, "repaint.jpg");
  Decoded decoded(media::JpegStreamToRGB(jpeg.data(), jpeg.size()), &media::FreePictureBlock);
  ASSERT_TRUE(decoded);
  auto source = [&](LONG x, LONG y) { return BlockPixel(decoded.get(), x, y); };
  auto expect_shown = [&](const char* what) {
    Pump();
    const CtrlTestApi::Geometry g = geometry();
    const LONG vx = Get(&IQuenlarkCtrl::get_ViewWidthPos), vy = Get(&IQuenlarkCtrl::get_ViewHeightPos);
    const LONG vw = Get(&IQuenlarkCtrl::get_ViewWidth), vh = Get(&IQuenlarkCtrl::get_ViewHeight);
    const LONG kx = static_cast<LONG>(vw * g.zoom / kPw), ky = static_cast<LONG>(vh * g.zoom / kPh);
    ASSERT_EQ(kx * kPw, static_cast<LONG>(vw * g.zoom)) << what << ": a whole stretch factor";
    const LONG left = g.zoom > 1 ? static_cast<LONG>(0.5 - static_cast<double>(g.offset.x) / kx) : 0;
    const LONG top = g.zoom > 1 ? static_cast<LONG>(0.5 - static_cast<double>(g.offset.y) / ky) : 0;
    const auto shot = Shot();
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) {
        const bool inside = x >= vx && x < vx + vw && y >= vy && y < vy + vh;
        ASSERT_EQ(shot[static_cast<std::size_t>(y * kW + x)],
                  inside ? source(left + (x - vx) / kx, top + (y - vy) / ky) : Pixel(kBackColor))
            << what << " at " << x << "," << y;
      }
    // The player holds the same geometry (its print bitmap and view size use it).
    int px = 0, py = 0;
    player.GetImageOffset(&px, &py);
    EXPECT_EQ(player.GetEleZoom(), g.zoom) << what;
    EXPECT_EQ(px, g.offset.x) << what;
    EXPECT_EQ(py, g.offset.y) << what;
    EXPECT_EQ(player.GetViewWidth(), vw) << what;
    EXPECT_EQ(player.GetViewHeight(), vh) << what;
  };
  ASSERT_EQ(player.OnJpegReceived(jpeg.data(), static_cast<int>(jpeg.size())), 1);
  expect_shown("shown");
  ASSERT_EQ(c().put_EleZoom(2), S_OK);
  expect_shown("zoom 2");
  c().PanEleZoom(kW / 4, kH / 4);
  expect_shown("panned");
  ASSERT_EQ(c().put_ViewWidth(kW / 2), S_OK);
  ASSERT_EQ(c().put_ViewHeight(kH / 2), S_OK);
  expect_shown("half the view");
  // WM_USER+2 with wParam 1 shows the pending picture (none here) again.
  SendMessage(api().Window(), WM_USER + 2, 1, 0);
  expect_shown("WM_USER+2");
}

// A JPEG larger than its view is decoded at the fewest eighths of its size
// that keep a picture pixel per view pixel in both axes for the view and
// zoom it is shown with; the picture sizes stay the JPEG's own.
TEST_F(FrameDisplayTest, JpegDecodeScaleFollowsTheViewAndZoom) {
  ASSERT_EQ(c().put_ImageFormat(0), S_OK);
  media::CJpegView& player = *api().JpegPlayer();
  constexpr LONG kPw = 1280, kPh = 960;
  const std::vector<std::uint8_t> jpeg = MakeJpeg(kPw, kPh, "scale.jpg");
  const struct {
    LONG view_width, view_height, zoom;
    int eighths;
  } cases[] = {{320, 240, 1, 2}, {160, 120, 1, 1}, {321, 240, 1, 3}, {300, 100, 1, 2}, {320, 240, 2, 4},
               {160, 120, 4, 4}, {320, 240, 4, 8}, {320, 240, 1, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.view_width << "x" << k.view_height << " zoom " << k.zoom);
    ASSERT_EQ(c().put_EleZoom(1), S_OK);
    ASSERT_EQ(c().put_ViewWidth(k.view_width), S_OK);
    ASSERT_EQ(c().put_ViewHeight(k.view_height), S_OK);
    ASSERT_EQ(c().put_EleZoom(k.zoom), S_OK);
    Pump();
    // The first picture after a change may still be finer than needed.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(player.OnJpegReceived(jpeg.data(), static_cast<int>(jpeg.size()), false), 1);
    Pump();
    EXPECT_EQ(player.GetDecodeEighths(), k.eighths);
    EXPECT_EQ(geometry().decoded_width, kPw);
    EXPECT_EQ(geometry().picture_height, kPh);
  }
  // A quarter of 1280 x 960 is the 320 x 240 view: the scaled decode one to one.
  Decoded quarter(media::JpegStreamToRGB(jpeg.data(), jpeg.size(), nullptr, 2), &media::FreePictureBlock);
  ASSERT_TRUE(quarter);
  const auto shot = Shot();
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x)
      ASSERT_EQ(shot[static_cast<std::size_t>(y * kW + x)], BlockPixel(quarter.get(), x, y)) << x << "," << y;
}

// While the view shows a JPEG decoded smaller, what needs the picture itself
// gets the full-size decode: the print bitmap, a zoom that shows the picture
// one to one, fish-eye correction.
TEST_F(FrameDisplayTest, ReadersOfTheWholePictureGetTheFullSizeDecode) {
  ASSERT_EQ(c().put_ImageFormat(0), S_OK);
  media::CJpegView& player = *api().JpegPlayer();
  constexpr LONG kPw = 1280, kPh = 960;
  const std::vector<std::uint8_t> jpeg = MakeJpeg(kPw, kPh, "whole.jpg");
  Decoded full(media::JpegStreamToRGB(jpeg.data(), jpeg.size()), &media::FreePictureBlock);
  ASSERT_TRUE(full);
  auto show_twice = [&] {
    for (int i = 0; i < 2; ++i) ASSERT_EQ(player.OnJpegReceived(jpeg.data(), static_cast<int>(jpeg.size()), false), 1);
    Pump();
  };
  show_twice();
  ASSERT_EQ(player.GetDecodeEighths(), 2);

  HBITMAP print = player.GetPrintBitmap();
  ASSERT_NE(print, nullptr);
  BITMAP bm{};
  ASSERT_NE(GetObject(print, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, kPw);
  EXPECT_EQ(bm.bmHeight, kPh);
  ASSERT_NE(bm.bmBits, nullptr);
  EXPECT_EQ(std::memcmp(bm.bmBits, full.get() + sizeof(BITMAPINFOHEADER), static_cast<std::size_t>(kPw * kPh * 4)),
            0);
  DeleteObject(print);
  EXPECT_EQ(player.GetDecodeEighths(), 2) << "printing leaves the shown picture";

  // Zoom 4 shows 320 x 240 picture pixels in the 320 x 240 view: the repaint
  // decodes the shown JPEG again at full size.
  ASSERT_EQ(c().put_EleZoom(4), S_OK);
  Pump();
  EXPECT_EQ(player.GetDecodeEighths(), 8);
  const CtrlTestApi::Geometry g = geometry();
  const auto shot = Shot();
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x)
      ASSERT_EQ(shot[static_cast<std::size_t>(y * kW + x)], BlockPixel(full.get(), x - g.offset.x, y - g.offset.y))
          << x << "," << y;
  ASSERT_EQ(c().put_EleZoom(1), S_OK);
  show_twice();
  EXPECT_EQ(player.GetDecodeEighths(), 2);

  ASSERT_EQ(c().put_FishEyeDecodeEnabled(1), S_OK);
  show_twice();
  EXPECT_EQ(player.GetDecodeEighths(), 8);
  ASSERT_EQ(c().put_FishEyeDecodeEnabled(0), S_OK);

  // A fish-eye circle picture (block 24, mode 0) turned by ImageAngle is
  // turned at full size, and printed so.
  media::JpegFrameRecord record{};
  record.blocks[media::kBlock24] = {8, media::AllocSideBlock(8)};
  std::memset(record.blocks[media::kBlock24].data, 0, 8);
  player.ForwardSideData(record);
  ASSERT_EQ(c().put_ImageAngle(90), S_OK);
  show_twice();
  ASSERT_TRUE(player.IsRotated());
  EXPECT_EQ(player.GetDecodeEighths(), 8);
  Decoded turned(media::CJpegView::RotateFrame(full.get(), 90), &media::FreePictureBlock);
  ASSERT_TRUE(turned);
  print = player.GetPrintBitmap();
  ASSERT_NE(print, nullptr);
  ASSERT_NE(GetObject(print, sizeof bm, &bm), 0);
  ASSERT_EQ(bm.bmWidth, kPw);
  EXPECT_EQ(std::memcmp(bm.bmBits, turned.get() + sizeof(BITMAPINFOHEADER), static_cast<std::size_t>(kPw * kPh * 4)),
            0);
  DeleteObject(print);
  ASSERT_EQ(c().put_ImageAngle(0), S_OK);
}

TEST_F(FrameDisplayTest, APictureOfANewSizeIsStretchedToTheView) {
  ASSERT_EQ(c().put_InterpolationMode(0), S_OK);  // nearest
  Draw(Picture(kW, kH));
  Draw(Picture(kW, kH, 9));
  EXPECT_EQ(geometry().picture_width, kW);
  Picture half(kW / 2, kH / 2);
  Draw(half);
  EXPECT_EQ(geometry().picture_width, kW / 2);
  EXPECT_EQ(geometry().decoded_width, kW / 2);
  const auto shot = Shot();
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x)
      ASSERT_EQ(shot[static_cast<std::size_t>(y * kW + x)], Picture::At(x / 2, y / 2)) << x << "," << y;
}

// ViewModeLayout is static and works on numbers alone, so no window or fixture is needed. In mode
// 2 a 640 x 360 picture in 400 x 300 becomes 400 wide and 400 * 360 / 640 = 225 high; half of the
// 75 spare rows is 37.5, which gives top 38 and bottom 38 + 225 = 263. Mode 3 ends at 262 for the
// same picture.
TEST(FrameDisplayLayout, ViewModes) {
  const RECT r{0, 0, 400, 300};
  struct Row {
    int mode;
    SIZE picture;
    double zoom;
    RECT rect;
    // The size before zoom and clipping: at zoom 2 in mode 3 it stays 400 x 225 although the
    // rectangle fills the window.
    SIZE mode_size;
  } rows[] = {
      {1, {640, 480}, 1, {0, 0, 400, 300}, {400, 300}},
      {2, {640, 360}, 1, {0, 38, 400, 263}, {400, 225}},   // wide: full width, centred
      {2, {300, 600}, 1, {125, 0, 275, 300}, {150, 300}},  // tall: full height, centred
      {3, {640, 360}, 1, {0, 38, 400, 262}, {400, 225}},
      {3, {640, 360}, 2, {0, 0, 400, 300}, {400, 225}},    // zoomed, clipped to the window
      {3, {300, 600}, 1.5, {88, 0, 312, 300}, {150, 300}},
      {4, {200, 100}, 1, {100, 100, 300, 200}, {200, 100}},
      {4, {640, 480}, 3, {0, 0, 400, 300}, {640, 480}},    // own size, clipped
  };
  for (const auto& row : rows) {
    RECT out{};
    SIZE size{};
    ASSERT_TRUE(CQuenlarkCtrl::ViewModeLayout(r, row.picture, row.mode, row.zoom, &out, &size)) << row.mode;
    EXPECT_EQ((std::vector<LONG>{out.left, out.top, out.right, out.bottom}),
              (std::vector<LONG>{row.rect.left, row.rect.top, row.rect.right, row.rect.bottom}))
        << "mode " << row.mode << " picture " << row.picture.cx << "x" << row.picture.cy;
    EXPECT_EQ(size.cx, row.mode_size.cx);
    EXPECT_EQ(size.cy, row.mode_size.cy);
  }
  RECT out{};
  SIZE size{};
  // Modes outside 1 to 4 have no layout.
  for (int mode : {0, 5}) EXPECT_FALSE(CQuenlarkCtrl::ViewModeLayout(r, {640, 480}, mode, 1, &out, &size));
  // A picture without width has no aspect ratio to fit.
  EXPECT_FALSE(CQuenlarkCtrl::ViewModeLayout(r, {0, 480}, 2, 1, &out, &size));
}

TEST_F(FrameDisplayTest, ViewWindowModesDrawThePictureExactlyInTheLaidOutRectangle) {
  struct Row {
    int mode;
    RECT rect;
  } rows[] = {{1, {0, 0, 400, 300}}, {2, {0, 38, 400, 263}}, {3, {0, 38, 400, 262}}, {4, {100, 100, 300, 200}}};
  for (const auto& row : rows) {
    ShowViewWindow(row.mode, 400, 300);
    const Picture p = row.mode == 4 ? Picture(200, 100) : Picture(640, 360);
    Draw(p);
    int w = 0;
    const auto shot = Shot(view_, &w);
    ASSERT_EQ(w, 400);
    for (LONG y = 0; y < 300; ++y)
      for (LONG x = 0; x < 400; ++x) {
        const bool inside = x >= row.rect.left && x < row.rect.right && y >= row.rect.top && y < row.rect.bottom;
        const std::uint32_t px = shot[static_cast<std::size_t>(y * 400 + x)];
        ASSERT_EQ(px != Pixel(kBackColor), inside) << "mode " << row.mode << " at " << x << "," << y;
        if (row.mode == 4 && inside) {
          ASSERT_EQ(px, Picture::At(x - 100, y - 100));
        }
      }
    EXPECT_EQ(Get(&IQuenlarkCtrl::get_ViewWidthPos), row.rect.left);
    EXPECT_EQ(Get(&IQuenlarkCtrl::get_ViewWidth), row.rect.right - row.rect.left);
    DestroyWindow(view_);
    view_ = nullptr;
  }
}

TEST_F(FrameDisplayTest, ZoomStepsAndAbsoluteFactors) {
  struct Row {
    std::vector<double> steps;
    double zoom;
    POINT offset;
  } rows[] = {
      {{-0.25}, 1.0, {0, 0}},                 // below 1 ignored
      {{1}, 1.0, {0, 0}},                     // absolute 1 from 1
      {{+0.5}, 1.5, {-80, -60}},              // the first step centres
      {{+0.5, +0.5}, 2.0, {-159, -119}},      // later steps keep the centre point
      {{4, +0.25}, 4.0, {-480, -360}},        // above 4 ignored
      {{3, 2}, 2.0, {-160, -120}},            // absolute 2 whatever the factor
      {{+0.5, -0.5}, 1.0, {0, 0}},            // back to 1: no offset
  };
  for (const auto& row : rows) {
    c().SetEleZoomFactor(1);
    c().SetImageOffset(0, 0);
    for (double s : row.steps) c().SetEleZoomFactor(s);
    EXPECT_EQ(geometry().zoom, row.zoom) << row.steps.size() << " steps, first " << row.steps[0];
    EXPECT_EQ(geometry().offset.x, row.offset.x) << row.steps[0];
    EXPECT_EQ(geometry().offset.y, row.offset.y) << row.steps[0];
    LONG ele = 0;
    c().get_EleZoom(&ele);
    EXPECT_EQ(ele, static_cast<LONG>(row.zoom));
  }
}

TEST_F(FrameDisplayTest, ZoomedPictureShowsTheSourceRectangleOfTheOffset) {
  ASSERT_EQ(c().put_InterpolationMode(0), S_OK);
  ASSERT_EQ(c().put_EleZoom(2), S_OK);  // centred: offset (-160, -120)
  // Offsets off the centre tell a source rectangle counted from the wrong edge.
  struct Row {
    POINT offset;
    LONG left, top;  // of the source rectangle
  } rows[] = {{{-160, -120}, 80, 60}, {{-40, -20}, 20, 10}, {{-300, -230}, 150, 115}, {{0, 0}, 0, 0}};
  for (const Row& row : rows) {
    c().SetImageOffset(row.offset.x, row.offset.y);
    Draw(Picture(kW, kH));
    const auto shot = Shot();
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x)
        ASSERT_EQ(shot[static_cast<std::size_t>(y * kW + x)], Picture::At(row.left + x / 2, row.top + y / 2))
            << x << "," << y << " offset " << row.offset.x << "," << row.offset.y;
  }
}

TEST_F(FrameDisplayTest, OffsetStaysWithinThePictureThroughZoomsAndPans) {
  ASSERT_EQ(c().put_ViewWidthPos(20), S_OK);
  ASSERT_EQ(c().put_ViewWidth(200), S_OK);
  ASSERT_EQ(c().put_ViewHeight(150), S_OK);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> op(0, 5), px(0, kW), py(0, kH);
  const double steps[] = {0.25, -0.25, 0.5, -1, 1};
  for (int i = 0; i < 400; ++i) {
    const int k = op(rng);
    if (k == 5) {
      Draw(Picture(kW, kH));
      c().PanEleZoom(px(rng), py(rng));
    } else {
      c().SetEleZoomFactor(steps[k]);
    }
    const double z = geometry().zoom;
    ASSERT_LE(geometry().offset.x, 0);
    ASSERT_LE(geometry().offset.y, 0);
    ASSERT_GE(geometry().offset.x, -static_cast<LONG>(200 * z - 200)) << "zoom " << z;
    ASSERT_GE(geometry().offset.y, -static_cast<LONG>(150 * z - 150)) << "zoom " << z;
  }
}

TEST_F(FrameDisplayTest, PanMovesTheClickedPointToTheCentreAndIgnoresClicksOutside) {
  ASSERT_EQ(c().put_ViewWidthPos(20), S_OK);
  ASSERT_EQ(c().put_ViewHeightPos(10), S_OK);
  ASSERT_EQ(c().put_ViewWidth(200), S_OK);
  ASSERT_EQ(c().put_ViewHeight(150), S_OK);
  c().SetEleZoomFactor(2);  // offset (-100, -75)
  Draw(Picture(kW, kH));    // visible right 220, bottom 160
  struct Row {
    POINT click;
    POINT offset;
  } rows[] = {
      {{120, 85}, {-100, -75}},  // the centre stays
      {{20, 10}, {0, 0}},        // the top left corner: clamped at 0
      {{220, 160}, {-200, -150}},  // the far corner: clamped at the far edge
      {{19, 85}, {-100, -75}},   // left of the picture
      {{221, 85}, {-100, -75}},  // right of it
      {{120, 9}, {-100, -75}},   // above
      {{120, 161}, {-100, -75}},  // below
  };
  for (const auto& row : rows) {
    c().SetImageOffset(-100, -75);
    c().PanEleZoom(row.click.x, row.click.y);
    EXPECT_EQ(geometry().offset.x, row.offset.x) << row.click.x << "," << row.click.y;
    EXPECT_EQ(geometry().offset.y, row.offset.y) << row.click.x << "," << row.click.y;
  }
  c().SetEleZoomFactor(1);
  c().SetImageOffset(0, 0);
  c().PanEleZoom(200, 100);  // zoom 1: the offset stays
  EXPECT_EQ(geometry().offset.x, 0);
}

TEST_F(FrameDisplayTest, ViewModeFourBlocksTheZoom) {
  api().SetViewWindow(nullptr, 4);
  ASSERT_EQ(c().put_EleZoom(2), S_OK);
  c().ChangeEleZoom(0.5);
  EXPECT_EQ(geometry().zoom, 1.0);
  LONG ele = 0;
  c().get_EleZoom(&ele);
  EXPECT_EQ(ele, 1);
  api().SetViewWindow(nullptr, 0);
}

TEST_F(FrameDisplayTest, ViewWidthRescalesOrClampsTheOffset) {
  c().SetEleZoomFactor(2);  // offset (-160, -120)
  ASSERT_EQ(c().put_ViewWidth(160), S_OK);  // inside the client: rescaled
  EXPECT_EQ(geometry().offset.x, -80);
  c().SetImageOffset(-400, -120);
  ASSERT_EQ(c().put_ViewWidth(400), S_OK);  // past the client: clamped for 160 x 2 - 400
  EXPECT_EQ(geometry().offset.x, 0);
  ASSERT_EQ(c().put_ViewWidth(0), S_OK);    // a view of 0 never divides
  ASSERT_EQ(c().put_ViewWidth(200), S_OK);
  EXPECT_EQ(Get(&IQuenlarkCtrl::get_ViewWidth), 200);
}

TEST_F(FrameDisplayTest, PropertiesKeepTheirAcceptedValues) {
  struct Row {
    HRESULT (IQuenlarkCtrl::*put)(LONG);
    HRESULT (IQuenlarkCtrl::*get)(LONG*);
    LONG value, expected;
  } rows[] = {
      {&IQuenlarkCtrl::put_ViewWidthPos, &IQuenlarkCtrl::get_ViewWidthPos, 9999, 9999},
      {&IQuenlarkCtrl::put_ViewWidthPos, &IQuenlarkCtrl::get_ViewWidthPos, 10000, 9999},
      {&IQuenlarkCtrl::put_ViewHeightPos, &IQuenlarkCtrl::get_ViewHeightPos, -1, 0},
      {&IQuenlarkCtrl::put_ViewWidth, &IQuenlarkCtrl::get_ViewWidth, -1, kW},
      {&IQuenlarkCtrl::put_ViewHeight, &IQuenlarkCtrl::get_ViewHeight, -1, kH},
      {&IQuenlarkCtrl::put_EleZoom, &IQuenlarkCtrl::get_EleZoom, 0, 1},
      {&IQuenlarkCtrl::put_EleZoom, &IQuenlarkCtrl::get_EleZoom, 5, 1},
      {&IQuenlarkCtrl::put_EleZoom, &IQuenlarkCtrl::get_EleZoom, 3, 3},
      {&IQuenlarkCtrl::put_BackColor, &IQuenlarkCtrl::get_BackColor, -1, -1},
      {&IQuenlarkCtrl::put_InterpolationMode, &IQuenlarkCtrl::get_InterpolationMode, 5, 3},
      {&IQuenlarkCtrl::put_InterpolationMode, &IQuenlarkCtrl::get_InterpolationMode, 7, 3},
      {&IQuenlarkCtrl::put_InterpolationMode, &IQuenlarkCtrl::get_InterpolationMode, 6, 6},
      {&IQuenlarkCtrl::put_ShowStreamStatus, &IQuenlarkCtrl::get_ShowStreamStatus, 3, 0},
      {&IQuenlarkCtrl::put_ImageFormat, &IQuenlarkCtrl::get_ImageFormat, 3, 1},
      {&IQuenlarkCtrl::put_ImageFormat, &IQuenlarkCtrl::get_ImageFormat, 2, 2},
  };
  for (const auto& row : rows) {
    IQuenlarkCtrl* ctrl = control_.get();
    EXPECT_EQ((ctrl->*row.put)(row.value), S_OK);
    LONG got = 0;
    EXPECT_EQ((ctrl->*row.get)(&got), S_OK);
    EXPECT_EQ(got, row.expected) << "value " << row.value;
  }
  api().SetRunningGraphKind(2);  // held while a graph runs
  EXPECT_EQ(c().put_ImageFormat(1), S_OK);
  EXPECT_EQ(Get(&IQuenlarkCtrl::get_ImageFormat), 2);
  api().SetRunningGraphKind(0);
  EXPECT_EQ(c().get_ViewWidth(nullptr), E_POINTER);
}

TEST_F(FrameDisplayTest, StretchModeFollowsInterpolationModeAndCodec) {
  struct Row {
    LONG interpolation, codec;
    int mode;
  } rows[] = {{0, 1, COLORONCOLOR}, {6, 1, HALFTONE}, {6, 2, HALFTONE}, {6, 0, COLORONCOLOR},
              {4, 0, HALFTONE},     {3, 1, COLORONCOLOR}, {1, 2, BLACKONWHITE}};
  for (const auto& row : rows) {
    ASSERT_EQ(c().put_InterpolationMode(row.interpolation), S_OK);
    ASSERT_EQ(c().put_ImageFormat(row.codec), S_OK);
    EXPECT_EQ(c().GetStretchMode(), row.mode) << row.interpolation << " " << row.codec;
  }
}

TEST_F(FrameDisplayTest, InterpolationModeReachesTheStretch) {
  // A one-pixel checkerboard halved: nearest keeps single colours, area
  // averaging gives their mean. (JPEG pictures are stretched by the player.)
  Picture board(2 * kW, 2 * kH);
  // The row length 640 is even, so i has the parity of its column, and adding the row number makes
  // neighbours differ in both directions.
  for (std::size_t i = 0; i < board.rows.size(); ++i)
    board.rows[i] = ((i / static_cast<std::size_t>(2 * kW) + i) % 2) ? 0xFFFFFF : 0x000000;
  struct Row {
    LONG interpolation, codec;
    bool averaged;
  } rows[] = {{6, 1, true}, {6, 2, true}, {4, 1, true}, {0, 1, false}, {3, 2, false}};
  for (const auto& row : rows) {
    ASSERT_EQ(c().put_InterpolationMode(row.interpolation), S_OK);
    ASSERT_EQ(c().put_ImageFormat(row.codec), S_OK);
    Draw(board);
    // The pixel in the middle, row 120 and column 160. Halving puts two black and two white pixels
    // under it, so averaging gives neither 0 nor 0xFFFFFF.
    const std::uint32_t centre = Shot()[static_cast<std::size_t>(kW * kH / 2 + kW / 2)];
    EXPECT_EQ(centre != 0xFFFFFF && centre != 0, row.averaged)
        << row.interpolation << " " << row.codec << ": " << std::hex << centre;
  }
}

TEST_F(FrameDisplayTest, DisplayRateAveragesTheLastFiveWindows) {
  // Windows of 10, 20, ... 60 frames per second; the rate is the mean of
  // the last five.
  const float expected[] = {10, 15, 20, 25, 30, 40};
  DWORD t = 5000;
  c().CountDisplayRate(t);  // opens the first window
  for (int w = 0; w < 6; ++w) {
    const int frames = 10 * (w + 1);
    for (int f = 1; f <= frames; ++f) c().CountDisplayRate(t + static_cast<DWORD>(f * 1000 / frames));
    t += 1000;
    EXPECT_FLOAT_EQ(api().GetStreamStatus().draw_rate_fps, expected[w]) << "window " << w;
  }
  EXPECT_EQ(api().GetStreamStatus().ring_fill, 5);
  ASSERT_EQ(c().put_ShowStreamStatus(0), S_OK);  // 0 clears the counters
  EXPECT_EQ(api().GetStreamStatus().draw_rate_fps, 0.0f);
  EXPECT_EQ(api().GetStreamStatus().ring_fill, 0);
  EXPECT_FALSE(api().GetStreamStatus().window_open);
}

TEST_F(FrameDisplayTest, StreamStatusOneCountsAndTwoDrawsSevenRows) {
  const Picture p(kW, kH);
  Draw(p);
  const auto plain = Shot();
  ASSERT_EQ(c().put_ShowStreamStatus(1), S_OK);
  c().DrawImage(nullptr, nullptr, 0);  // a repaint is no frame
  EXPECT_FALSE(api().GetStreamStatus().window_open);
  Draw(p);
  EXPECT_TRUE(api().GetStreamStatus().window_open);
  EXPECT_EQ(Shot(), plain);
  ASSERT_EQ(c().put_ShowStreamStatus(2), S_OK);
  Draw(p);
  const auto shown = Shot();
  for (int row = 0; row < 7; ++row) {
    std::size_t magenta_right = 0, magenta_left = 0;
    for (LONG y = row * kH / 7; y < (row + 1) * kH / 7; ++y)
      for (LONG x = 0; x < kW; ++x)
        if (shown[static_cast<std::size_t>(y * kW + x)] == 0xFF00FF) ++(x >= kW / 2 ? magenta_right : magenta_left);
    EXPECT_GT(magenta_right, 0u) << "row " << row;
    EXPECT_EQ(magenta_left, 0u) << "row " << row;  // right-aligned short texts
  }
}

TEST_F(FrameDisplayTest, BackBufferFollowsTheClientSize) {
  MoveWindow(api().Window(), 0, 0, 200, 100, TRUE);
  Pump();
  BITMAP bm{};
  ASSERT_EQ(GetObject(api().BackBuffer(), sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 200);
  EXPECT_EQ(bm.bmHeight, 100);
  EXPECT_EQ(c().ResizeBackBuffer(200, 100), 1);
}

TEST_F(FrameDisplayTest, TestPictureEntryChecksItsPictureAndIsNotDispatched) {
  ComPtr<IQuenlarkTestPicture> test;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, test.PutVoid()), S_OK);
  // Sixteen pixels are just what the 4 x 4 header describes, so the accepted call stays within the
  // buffer.
  std::vector<std::uint32_t> pixels(16);
  BITMAPINFOHEADER good{40, 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(test->DrawPicture(nullptr, pixels.data()), E_POINTER);
  EXPECT_EQ(test->DrawPicture(&good, nullptr), E_POINTER);
  // Each change spoils one field of a good header. The plus sign turns the lambdas into plain
  // function pointers, which gives the list a single type.
  for (auto change : {+[](BITMAPINFOHEADER& h) { h.biBitCount = 24; }, +[](BITMAPINFOHEADER& h) { h.biWidth = 0; },
                      +[](BITMAPINFOHEADER& h) { h.biHeight = -4; }, +[](BITMAPINFOHEADER& h) { h.biSize = 12; },
                      +[](BITMAPINFOHEADER& h) { h.biWidth = 1 << 20; }}) {
    BITMAPINFOHEADER bad = good;
    change(bad);
    EXPECT_EQ(test->DrawPicture(&bad, pixels.data()), E_INVALIDARG);
  }
  EXPECT_EQ(test->DrawPicture(&good, pixels.data()), S_OK);
  OLECHAR name[] = u"DrawPicture";
  OLECHAR* names[] = {name};
  DISPID id = 0;
  // The entry is reached through its own interface only; a script looking it up by name does not
  // find it.
  EXPECT_EQ(control_->GetIDsOfNames(GUID{}, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(FrameDisplayTest, DrawImageFromThreeThreadsAtOnce) {
  ASSERT_EQ(c().put_ShowStreamStatus(2), S_OK);
  const Picture a(kW, kH), b(kW / 2, kH / 2, 5);
  std::atomic<bool> stop{false};
  auto drawer = [&](const Picture& p) {
    for (int i = 0; i < 40; ++i) c().DrawImage(&p.header, p.rows.data(), 1);
  };
  std::thread t1(drawer, std::cref(a)), t2(drawer, std::cref(b));
  std::thread t3([&] {
    while (!stop) c().DrawImage(nullptr, nullptr, 0);
  });
  for (int i = 0; i < 40; ++i) {  // the window thread repaints and zooms
    InvalidateRect(api().Window(), nullptr, TRUE);
    Pump();
    c().SetEleZoomFactor(i % 2 ? 0.5 : -0.5);
  }
  t1.join();
  t2.join();
  stop = true;
  t3.join();
  ASSERT_EQ(c().put_ShowStreamStatus(0), S_OK);
  c().SetEleZoomFactor(1);
  c().SetImageOffset(0, 0);
  Draw(a);
  const auto shot = Shot();
  EXPECT_EQ(shot[0], Picture::At(0, 0));
  EXPECT_EQ(shot[static_cast<std::size_t>(kW * kH - 1)], Picture::At(kW - 1, kH - 1));
}

}  // namespace
}  // namespace quenlark
