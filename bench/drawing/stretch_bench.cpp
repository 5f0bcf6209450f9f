// StretchBlt of a 1920x1080 picture to 1280x720 per stretch mode, against
// pixman scaling the same picture to the same size in the same run:
// COLORONCOLOR against nearest sampling, HALFTONE against pixman's box
// (area) convolution, with pixman's bilinear filter as a further figure.
#include <cmath>
#include <cstdio>
#include <vector>

#include "../common/pixman_reference.h"
#include "plat/gdi.h"

using namespace plat;
using bench::MedianMs;

namespace {

constexpr int kSrcW = 1920, kSrcH = 1080, kDstW = 1280, kDstH = 720;

double Pixman(std::uint32_t* src, std::uint32_t* dst, pixman_filter_t filter, bool box) {
  return bench::PixmanScaleMs(src, kSrcW, kSrcH, dst, kDstW, kDstH, filter, box);
}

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
    pixman_filter_t filter;
    bool box;
  } modes[] = {{"coloroncolor", COLORONCOLOR, PIXMAN_FILTER_NEAREST, false},
               {"halftone", HALFTONE, PIXMAN_FILTER_NEAREST, true}};
  for (const Mode& m : modes) {
    SetStretchBltMode(dst, m.mode);
    double ours = MedianMs([&] { StretchBlt(dst, 0, 0, kDstW, kDstH, src, 0, 0, kSrcW, kSrcH, SRCCOPY); });
    double ref = Pixman(pixels, out.data(), m.filter, m.box);
    std::printf("stretchblt_%s_ms = %.3f\npixman_%s_ms = %.3f\n", m.name, ours, m.box ? "box" : "nearest", ref);
    std::printf("ratio stretchblt_%s = %.3f\n", m.name, ours / ref);
  }
  std::printf("pixman_bilinear_ms = %.3f\n", Pixman(pixels, out.data(), PIXMAN_FILTER_BILINEAR, false));
  DeleteDC(src);
  DeleteDC(dst);
  DeleteObject(sb);
  DeleteObject(db);
  return 0;
}
