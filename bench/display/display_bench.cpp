// DrawImage of a 1920x1080 picture into a 1280x720 view of a headless
// control window, per stretch mode, against the faster of pixman and OpenCV
// scaling the same picture to the same size: nearest for COLORONCOLOR, area
// averaging for HALFTONE. DrawImage adds one copy into the frame bitmap and
// one blit to the window. Interleaved rounds (bench/common/harness.h).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/pixman_reference.h"
#include "plat/com_inplace.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

using namespace plat;

int main() {
  constexpr int kSrcW = 1920, kSrcH = 1080, kDstW = 1280, kDstH = 720;
  if (!SelectWindowBackend("headless")) return 1;
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kDstW,
                                   kDstH, nullptr);
  ComPtr<quenlark::IQuenlarkCtrl> control;
  if (!host || FAILED(CreateComInstance<quenlark::CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl,
                                                                 control.PutVoid())))
    return 1;
  ComPtr<InPlaceSite> site = InPlaceSite::Create(host, RECT{0, 0, kDstW, kDstH});
  if (FAILED(site->Activate(control.get()))) return 1;
  auto& ctrl = *static_cast<quenlark::CQuenlarkCtrl*>(control.get());
  ctrl.put_ImageFormat(1);
  ctrl.put_ViewWidth(kDstW);
  ctrl.put_ViewHeight(kDstH);

  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kSrcW) * kSrcH);
  for (int y = 0; y < kSrcH; ++y)
    for (int x = 0; x < kSrcW; ++x) {
      auto r = static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(x * 0.05 + y * 0.013));
      auto g = static_cast<std::uint32_t>((x * y) & 0xFF), b = static_cast<std::uint32_t>((x ^ y) & 0xFF);
      pixels[static_cast<std::size_t>(y) * kSrcW + x] = (r << 16) | (g << 8) | b;
    }
  const BITMAPINFOHEADER header{40, kSrcW, kSrcH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kDstW) * kDstH);

  struct Mode {
    const char* name;
    LONG interpolation;
    bool box;
  } modes[] = {{"coloroncolor", 0, false}, {"halftone", 6, true}};
  for (const Mode& m : modes) {
    ctrl.put_InterpolationMode(m.interpolation);
    bench::ScaleReference reference(pixels.data(), kSrcW, kSrcH, out.data(), kDstW, kDstH, m.box);
    bench::Report({std::string("drawimage_") + m.name, "ms", reference.Name(), 1e3, 1.2},
                  bench::Interleave(
                      9, [&] { return bench::SecondsPerCall([&] { ctrl.DrawImage(&header, pixels.data(), 1); }); },
                      [&] { return reference.StrongerSecondsPerCall(); }));
  }
  site->Close();
  control.Reset();
  DestroyWindow(host);
  return 0;
}
