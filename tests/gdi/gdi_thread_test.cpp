/*
 * Runs two GDI threads, one GDI+ thread and one resizing thread against a single shared surface,
 * and judges the outcome once all have joined. The presenter callback reports through two atomics,
 * since drawing threads may call it concurrently. The memory DC and its bitmap serve the GDI
 * threads only as a blit source, so they are set up before the threads start and released after
 * the join.
 */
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

}  // namespace
}  // namespace plat
