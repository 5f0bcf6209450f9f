// Figures given as text: whatever is accepted reads back as a description,
// draws into a small memory DC, and both paint read-outs decode to exactly
// the rasters.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "avmd_fuzz_common.h"
#include "plat/gdi.h"

namespace {

std::vector<std::uint8_t> Decode(const std::string& text) {
  static const auto values = [] {
    std::array<int, 256> v{};
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = i;
    return v;
  }();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) std::abort();
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) out.push_back(static_cast<std::uint8_t>(acc >> (bits -= 8)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  avmd_fuzz::Reader in{data, size};
  const int type = in.u8() & 1;
  overlay::CAvmdView& v = avmd_fuzz::FreshView(type);
  if (type == 1) v.SetAvmdSensingFrameMode(in.u8() % 33, in.u8() % 17);
  v.SetSensingDisplaySize(in.u8() % 200 + 1, in.u8() % 150 + 1);
  while (in.more()) {
    const int area = in.small(20), figure = in.small(36), host_type = in.small(5), count = in.small(19);
    const std::size_t length = in.u8() % 140;
    std::string text;
    for (std::size_t i = 0; i < length && in.more(); ++i) {
      const std::uint8_t b = in.u8();
      text += b < 200 ? static_cast<char>('0' + b % 10) : static_cast<char>(b);
    }
    if (v.SetAvmdSensingImageDraw(area, figure, host_type, count, text.c_str()) == 0 &&
        v.GetAvmdSensingDraw(area, figure).empty())
      std::abort();
    avmd_fuzz::CheckFigures(v);
  }
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::BITMAPINFO info{};
  info.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), 64, -48, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  plat::HBITMAP bitmap = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
  plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
  if (v.DrawSensingFigure(dc) != 0) std::abort();
  plat::SelectObject(dc, old);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(dc);
  const int rw = v.RasterWidth(), rh = v.RasterHeight();
  const std::vector<std::uint8_t> grid = Decode(v.GetAvmdSensingPaint(0));
  if (grid.size() != 38400) std::abort();
  for (int a = 1; a <= overlay::kAvmdAreas; ++a) {
    const std::uint8_t* raster = v.Raster(a);
    const std::vector<std::uint8_t> one = Decode(v.GetAvmdSensingPaintByArea(0, a));
    const bool valid = v.GetAreaValid(a) == 1;
    if (!valid && !one.empty()) std::abort();
    if (valid && one.size() != static_cast<std::size_t>(rw) * rh / 8) std::abort();
    for (int i = 0; i < rw * rh; ++i) {
      const bool painted = valid && raster[i];
      if (i < overlay::kAvmdPaintCells && (((grid[2 * i] | grid[2 * i + 1] << 8) >> (a - 1)) & 1) != painted)
        std::abort();
      if (valid && static_cast<std::size_t>(i / 8) < one.size() && ((one[i / 8] >> (7 - i % 8)) & 1) != painted)
        std::abort();
    }
  }
  return 0;
}
