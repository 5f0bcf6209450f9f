// StretchBlt of a 1920x1080 picture to 1280x720 per stretch mode, against
// the faster of pixman and OpenCV scaling the same picture to the same size,
// in interleaved rounds: COLORONCOLOR against nearest sampling, HALFTONE
// against area averaging.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/pixman_reference.h"
#include "plat/gdi.h"

using namespace plat;
namespace {

constexpr int kSrcW = 1920, kSrcH = 1080, kDstW = 1280, kDstH = 720;

}  // namespace

int main() {
  HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kSrcW, -kSrcH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::uint32_t* pixels = nullptr;
  HBITMAP sb = CreateDIBSection(src, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels), nullptr, 0);
  for (int y = 0; y < kSrcH; ++y)
    for (int x = 0; x < kSrcW; ++x) {
      auto r = static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(x * 0.05 + y * 0.013));
      auto g = static_cast<std::uint32_t>((x * y) & 0xFF), b = static_cast<std::uint32_t>((x ^ y) & 0xFF);
      pixels[y * kSrcW + x] = (r << 16) | (g << 8) | b;
    }
  HBITMAP db = CreateCompatibleBitmap(dst, kDstW, kDstH);
  SelectObject(src, sb);
  SelectObject(dst, db);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kDstW) * kDstH);

  struct Mode {
    const char* name;
    int mode;
    bool box;
  } modes[] = {{"coloroncolor", COLORONCOLOR, false}, {"halftone", HALFTONE, true}};
  for (const Mode& m : modes) {
    SetStretchBltMode(dst, m.mode);
    bench::ScaleReference reference(pixels, kSrcW, kSrcH, out.data(), kDstW, kDstH, m.box);
    bench::Report({std::string("stretchblt_") + m.name, "ms", reference.Name(), 1e3, 0},
                  bench::Interleave(
                      9,
                      [&] {
                        return bench::SecondsPerCall(
                            [&] { StretchBlt(dst, 0, 0, kDstW, kDstH, src, 0, 0, kSrcW, kSrcH, SRCCOPY); });
                      },
                      [&] { return reference.StrongerSecondsPerCall(); }));
  }
  DeleteDC(src);
  DeleteDC(dst);
  DeleteObject(sb);
  DeleteObject(db);
  return 0;
}
