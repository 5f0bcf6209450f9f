#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plat/gdi.h"
#include "plat/gdiplus.h"

namespace plat {
namespace {

// Window DCs on one surface from several threads while the window resizes:
// each drawing call holds the surface lock, so no call sees a half-resized
// buffer and every release presents within the surface.
TEST(GdiThreads, WindowDcsDrawWhileTheSurfaceResizes) {
  Surface surface(160, 120);
  std::atomic<int> presents{0};
  std::atomic<bool> outside{false};
  surface.SetPresenter([&](const RECT& r) {
    ++presents;
    if (r.left < 0 || r.top < 0 || r.right > surface.width() || r.bottom > surface.height()) outside = true;
  });
  GdiplusStartupInput in;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP pic = CreateCompatibleBitmap(mem, 64, 48);
  SelectObject(mem, pic);
  auto gdi = [&] {
    HBRUSH b = CreateSolidBrush(0x0000FF);
    for (int i = 0; i < 60; ++i) {
      HDC dc = CreateSurfaceDC(surface);
      // Deliberately as large as the biggest resize, so at 80 by 60 the fill and the text box
      // overhang the surface.
      RECT r{0, 0, 200, 150};
      FillRect(dc, &r, b);
      SetStretchBltMode(dc, HALFTONE);
      StretchBlt(dc, 10, 10, 100, 80, mem, 0, 0, 64, 48, SRCCOPY);
      ExcludeClipRect(dc, 0, 0, 20, 20);
      SetBkMode(dc, TRANSPARENT);
      DrawText(dc, "12.5 fps", -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
      ReleaseDC(nullptr, dc);
    }
    DeleteObject(b);
  };
  auto gdiplus = [&] {
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFFFFFF00, 3, UnitPixel, &pen);
    for (int i = 0; i < 60; ++i) {
      HDC dc = CreateSurfaceDC(surface);
      GpGraphics* g = nullptr;
      GdipCreateFromHDC(dc, &g);
      GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
      GdipDrawLineI(g, pen, 0, 0, 150, 110);
      GdipDeleteGraphics(g);
      ReleaseDC(nullptr, dc);
    }
    GdipDeletePen(pen);
  };
  std::vector<std::thread> threads;
  threads.emplace_back(gdi);
  threads.emplace_back(gdi);
  threads.emplace_back(gdiplus);
  threads.emplace_back([&] {
    // Even steps grow to 200 by 150, odd steps shrink to 80 by 60.
    for (int i = 0; i < 60; ++i) surface.Resize(i % 2 ? 80 : 200, i % 2 ? 60 : 150);
  });
  for (auto& t : threads) t.join();
  // Three drawing threads with 60 releases each give 180, so a resize must not present by itself.
  EXPECT_EQ(presents.load(), 180);
  EXPECT_FALSE(outside.load());
  DeleteDC(mem);
  DeleteObject(pic);
  GdiplusShutdown(token);
}

// Text on memory DCs of their own from several threads, in fonts first used
// here (so that their descriptions are made while others draw), with a wide
// line between the texts: every thread's picture equals the one drawn
// afterwards by one thread.
TEST(GdiThreads, TextOnOwnBitmapsInNewFontsMatchesOneThread) {
  constexpr int W = 120, H = 60;
  auto draw = [&] {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::uint32_t* bits = nullptr;
    HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ old = SelectObject(dc, b);
    HPEN pen = CreatePen(PS_SOLID, 3, 0x40C0FF);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < 20; ++i) {
      HFONT f = CreateFont(27 + i % 3, 0, 0, 0, i % 2 ? FW_BOLD : FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                           i % 4 < 2 ? "Arial" : "Courier New");
      HGDIOBJ old_font = SelectObject(dc, f);
      SetTextColor(dc, 0x102030u * static_cast<unsigned>(i + 1));
      RECT r{i, 0, W, H / 2};
      DrawText(dc, "12:34", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      const POINT line[3] = {{0, H - 1 - i}, {W / 2, H / 2}, {W - 1, i}};
      Polyline(dc, line, 3);
      TextOut(dc, i * 3, H / 2, "Wy", 2);
      DeleteObject(SelectObject(dc, old_font));
    }
    std::vector<std::uint32_t> picture(bits, bits + W * H);
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    SelectObject(dc, old);
    DeleteObject(b);
    DeleteDC(dc);
    return picture;
  };
  std::vector<std::vector<std::uint32_t>> pictures(4);
  std::vector<std::thread> threads;
  for (auto& p : pictures) threads.emplace_back([&p, &draw] { p = draw(); });
  for (auto& t : threads) t.join();
  const std::vector<std::uint32_t> alone = draw();
  for (const auto& p : pictures) EXPECT_EQ(p, alone);
}

}  // namespace
}  // namespace plat
