/*
 * Draws a numbered test picture in memory and compresses it to JPEG with libjpeg. RenderPattern
 * paints in layers, each over the last: gradient, bars, dark plate, digits, the last three through
 * Fill, which clips to the picture. EncodeJpeg takes such a buffer row by row and turns library
 * errors into a C++ exception by way of setjmp and longjmp. Neither keeps state between calls.
 */
#include "pattern.h"

#include <cstdio>
// The JPEG library's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace camsim {
namespace {

// 5 x 7 digit glyphs, one byte per row, bit 4 the leftmost column.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};
constexpr int kGlyphW = 5, kGlyphH = 7, kGlyphGap = 1;

void Fill(std::vector<uint8_t>& rgb, int width, int height, int x0, int y0, int w, int h, uint8_t r,
          uint8_t g, uint8_t b) {
  for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = r, p[1] = g, p[2] = b;
    }
}

// Library errors jump back to the encoder, which reports them as an exception.
struct ErrorManager {
  // Must stay the first member: JumpOnError casts the library's pointer to base back to
  // ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

}  // namespace

std::vector<uint8_t> RenderPattern(uint32_t frame_number, int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  // Background: a diagonal gradient.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(40 + 100 * x / std::max(1, width));
      p[1] = static_cast<uint8_t>(40 + 100 * y / std::max(1, height));
      p[2] = 120;
    }
  // Moving bars: eight bars, one bar width per 8 frames.
  const int bar_w = std::max(1, width / 16);
  // Multiplying before halving keeps the half-bar steps: at width 640 a bar is 40 wide and frame 3
  // shifts by 3 * 40 / 2 = 60. The shift repeats after 16 frames.
  const int shift = static_cast<int>(frame_number % 16) * bar_w / 2;
  for (int i = -1; i < 9; ++i)
    Fill(rgb, width, height, i * 2 * bar_w + shift, 0, bar_w, height, 230, 200, 40);
  // The frame number in big digits on a dark plate.
  std::string digits = std::to_string(frame_number);
  const int n = static_cast<int>(digits.size());
  const int cols = n * (kGlyphW + kGlyphGap) - kGlyphGap;
  // The digits may take 8/10 of the width and 4/10 of the height, whichever is tighter. For 640 x
  // 480 and three digits, cols is 17, so cell is min(512 / 17, 192 / 7) = min(30, 27) = 27.
  int cell = std::min(width * 8 / 10 / cols, height * 4 / 10 / kGlyphH);
  cell = std::max(cell, 1);
  const int text_w = cols * cell, text_h = kGlyphH * cell;
  const int x0 = (width - text_w) / 2, y0 = (height - text_h) / 2;
  Fill(rgb, width, height, x0 - cell, y0 - cell, text_w + 2 * cell, text_h + 2 * cell, 16, 16, 16);
  for (int d = 0; d < n; ++d) {
    const uint8_t* glyph = kDigits[digits[d] - '0'];
    int gx = x0 + d * (kGlyphW + kGlyphGap) * cell;
    for (int row = 0; row < kGlyphH; ++row)
      for (int col = 0; col < kGlyphW; ++col)
        if (glyph[row] & (0x10 >> col))
          Fill(rgb, width, height, gx + col * cell, y0 + row * cell, cell, cell, 255, 255, 255);
  }
  return rgb;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  // Set after jpeg_std_error, which installs a default handler that would end the process.
  err.base.error_exit = JumpOnError;
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  std::vector<uint8_t> out;
  // Must be armed before jpeg_create_compress, the first call below that can report an error
  // through JumpOnError.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    throw std::runtime_error("jpeg encoding failed");
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the input fields come first; the quality follows,
  // or the defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and mem_size are final only after jpeg_finish_compress. The library allocated the buffer
  // but leaves it to the caller, so jpeg_destroy_compress does not release it.
  out.assign(mem, mem + mem_size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

}  // namespace camsim
