// Scales a binary PPM with StretchDIBits in a given stretch mode and writes the
// result as PPM: stretch_dump IN.ppm OUT.ppm WIDTH HEIGHT MODE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "plat/gdi.h"

using namespace plat;

// Accepts only 8-bit binary PPM. A comment in the header stops the number parsing, leaves maxval
// at 0 and so gets the file refused.
static bool ReadPpm(const char* path, int* w, int* h, std::vector<unsigned char>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  // Exactly one whitespace byte ends the header; skipping more could swallow pixel bytes that look
  // like whitespace.
  in.get();
  if (magic != "P6" || *w <= 0 || *h <= 0 || maxval != 255) return false;
  rgb->resize(static_cast<std::size_t>(*w) * *h * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  // A file cut short yields fewer bytes and is refused, while extra bytes after the picture are
  // ignored.
  return static_cast<std::size_t>(in.gcount()) == rgb->size();
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: stretch_dump IN.ppm OUT.ppm WIDTH HEIGHT MODE\n";
    return 2;
  }
  int sw = 0, sh = 0;
  std::vector<unsigned char> rgb;
  if (!ReadPpm(argv[1], &sw, &sh, &rgb)) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const int dw = std::atoi(argv[3]), dh = std::atoi(argv[4]), mode = std::atoi(argv[5]);
  // The picture as the decoders deliver it: 32-bit rows, bottom-up.
  std::vector<std::uint32_t> pic(static_cast<std::size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * sw + x) * 3];
      // Row 0 of the file lands in row sh - 1, and the bytes are packed as 0x00RRGGBB.
      pic[static_cast<std::size_t>(sh - 1 - y) * sw + x] = (p[0] << 16) | (p[1] << 8) | p[2];
    }
  BITMAPINFO bi{};
  // The positive height declares the bottom-up order built above.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), sw, sh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, dw, dh);
  HGDIOBJ old = SelectObject(dc, bmp);
  // The mode is the plain number from the command line, for example 4 for HALFTONE.
  SetStretchBltMode(dc, mode);
  if (StretchDIBits(dc, 0, 0, dw, dh, 0, 0, sw, sh, pic.data(), &bi, DIB_RGB_COLORS, SRCCOPY) == 0) return 1;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(dw) * dh);
  BITMAPINFO oi{};
  // The negative height asks for top-down rows, the order PPM stores.
  oi.bmiHeader = {sizeof(BITMAPINFOHEADER), dw, -dh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  if (GetDIBits(dc, bmp, 0, static_cast<UINT>(dh), out.data(), &oi, DIB_RGB_COLORS) != dh) return 1;
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", dw, dh);
  for (std::uint32_t p : out) {
    unsigned char c[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                          static_cast<unsigned char>(p)};
    std::fwrite(c, 1, 3, f);
  }
  // Closing flushes buffered output, so a late write error still reaches the exit status.
  return std::fclose(f) == 0 ? 0 : 1;
}
