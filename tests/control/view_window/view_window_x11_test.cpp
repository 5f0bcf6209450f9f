// ViewFull on a real X display: mode 4 shows the picture at its own size in
// the middle of the screen with BackColor around it, and ViewFull 0 puts it
// back where it was in the control window. The screen is read back with
// ImageMagick's `import -window root`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../dispatch_host.h"
#include "plat/com_inplace.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;

struct Screen {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // 0x00RRGGBB at (x, y).
  unsigned At(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

// The root window through `import`, as a binary PPM.
bool Shoot(Screen* s) {
  const std::string file = "/tmp/quenlark-view-" + std::to_string(getpid()) + ".ppm";
  if (std::system(("import -window root -depth 8 ppm:" + file + " 2>/dev/null").c_str()) != 0) return false;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> s->width >> s->height >> max;
  in.get();
  s->rgb.resize(static_cast<std::size_t>(s->width) * s->height * 3);
  in.read(reinterpret_cast<char*>(s->rgb.data()), static_cast<std::streamsize>(s->rgb.size()));
  std::remove(file.c_str());
  return magic == "P6" && max == 255 && in.good();
}

void PumpFor(DWORD ms) {
  const DWORD start = timeGetTime();
  do {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    Sleep(5);
  } while (timeGetTime() - start < ms);
}

TEST(ViewWindowX11, ModeFourCentresThePictureAndZeroRestores) {
  if (!SelectWindowBackend("x11")) GTEST_SKIP() << "no X display";
  Screen before;
  if (!Shoot(&before)) GTEST_SKIP() << "ImageMagick's import is not there";
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr);
  ASSERT_NE(host, nullptr);
  ComPtr<IQuenlarkCtrl> control;
  ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control.PutVoid()), S_OK);
  ComPtr<InPlaceSite> site = InPlaceSite::Create(host, RECT{0, 0, 400, 300});
  ASSERT_EQ(site->Activate(control.get()), S_OK);
  test::DispatchHost dispatch(control.get());
  dispatch.Put("ImageFormat", LONG{1});
  dispatch.Put("BackColor", LONG{0x0000FF});  // red
  dispatch.Put("ViewWidthPos", LONG{20});
  dispatch.Put("ViewHeightPos", LONG{10});
  dispatch.Put("ViewWidth", LONG{160});
  dispatch.Put("ViewHeight", LONG{120});

  // A 320 x 240 picture: green, with a blue top-left quarter.
  constexpr int kW = 320, kH = 240;
  std::vector<std::uint32_t> pixels(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)  // bottom-up rows, B G R 0
      pixels[static_cast<std::size_t>(kH - 1 - y) * kW + x] = x < kW / 2 && y < kH / 2 ? 0x0000FF : 0x00FF00;
  BITMAPINFOHEADER h{};
  h.biSize = 40, h.biWidth = kW, h.biHeight = kH, h.biPlanes = 1, h.biBitCount = 32;
  ComPtr<IQuenlarkTestPicture> picture;
  ASSERT_EQ(control.As(&picture), S_OK);
  ASSERT_EQ(picture->DrawPicture(&h, pixels.data()), S_OK);
  PumpFor(200);

  ASSERT_EQ(dispatch.Run("ViewFull", {LONG{4}}), S_OK);
  EXPECT_EQ(std::get<LONG>(dispatch.Get("ViewFullMode", LONG{0})), 1);
  ASSERT_EQ(picture->DrawPicture(&h, pixels.data()), S_OK);
  PumpFor(300);
  Screen full;
  ASSERT_TRUE(Shoot(&full));
  const int left = (full.width - kW) / 2, top = (full.height - kH) / 2;
  EXPECT_EQ(full.At(left + 5, top + 5), 0x0000FFu) << "blue quarter at the picture's top left";
  EXPECT_EQ(full.At(left + kW - 5, top + kH - 5), 0x00FF00u);
  EXPECT_EQ(full.At(left - 5, top + 5), 0xFF0000u) << "BackColor left of the picture";
  EXPECT_EQ(full.At(left + 5, top - 5), 0xFF0000u) << "BackColor above";
  EXPECT_EQ(full.At(5, 5), 0xFF0000u);
  EXPECT_EQ(full.At(full.width - 5, full.height - 5), 0xFF0000u);

  // Esc pressed for real reaches the view window, which has the keyboard.
  const bool xdotool = std::system("command -v xdotool >/dev/null") == 0;
  if (xdotool) {
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    PumpFor(500);
    EXPECT_EQ(std::get<LONG>(dispatch.Get("ViewFullMode", LONG{0})), 0) << "Esc";
  }
  ASSERT_EQ(dispatch.Run("ViewFull", {LONG{0}}), S_OK);
  EXPECT_EQ(std::get<LONG>(dispatch.Get("ViewFullMode", LONG{0})), 0);
  ASSERT_EQ(picture->DrawPicture(&h, pixels.data()), S_OK);
  PumpFor(300);
  Screen back;
  ASSERT_TRUE(Shoot(&back));
  // The picture in its old place, stretched to 160 x 120 again.
  EXPECT_EQ(back.At(20 + 5, 10 + 5), 0x0000FFu);
  EXPECT_EQ(back.At(20 + 155, 10 + 115), 0x00FF00u);
  EXPECT_EQ(back.At(200, 200), 0xFF0000u);
  EXPECT_EQ(std::get<LONG>(dispatch.Get("ViewWidth", LONG{0})), 160);

  site->Close();
  control.Reset();
  DestroyWindow(host);
  PumpFor(50);
}

}  // namespace
}  // namespace quenlark
