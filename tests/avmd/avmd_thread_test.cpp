// The overlay pass draws the view on decoder threads while the window
// thread edits it and reads its paint: every entry holds the view's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "avmd_script.h"
#include "plat/gdi.h"

namespace {

TEST(AvmdThreads, DrawingOnAnotherThreadWhileEditingAndReading) {
  auto v = avmd_test::EditingView();
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0}, failures{0};
  std::thread painter([&] {
    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO info{};
    info.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), 320, -240, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    plat::HBITMAP bitmap = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
    plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
    while (!stop) {
      failures += v->DrawSensingFigure(dc) != 0;
      ++passes;
    }
    plat::SelectObject(dc, old);
    plat::DeleteObject(bitmap);
    plat::DeleteDC(dc);
  });
  for (int round = 0; round < 20; ++round) {
    avmd_test::Run(*v, "T1 D20,20 M60,40 M100,60 U100,60 T2 D150,20 U150,20 D250,30 U250,30 D200,150 U200,150");
    avmd_test::Run(*v, "D150,20 U150,20 T0 S1 D60,40 M70,45=-1 U70,45");
    EXPECT_EQ(v->GetAvmdSensingPaint(0).size(), 51200u);
    EXPECT_FALSE(v->GetAvmdSensingPaintByArea(0, 1).empty());
    avmd_test::Run(*v, "K0");
  }
  // The painter has made at least one pass by now, however slowly it runs.
  while (passes == 0) std::this_thread::yield();
  stop = true;
  painter.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
