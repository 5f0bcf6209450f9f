// A memory DC over a 32-bit bitmap for drawing tests, read back as COLORREF.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "plat/gdi.h"

namespace overlay::test {

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    dc_ = plat::CreateCompatibleDC(nullptr);
    bitmap_ = plat::CreateCompatibleBitmap(dc_, width, height);
    old_ = plat::SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    plat::SelectObject(dc_, old_);
    plat::DeleteDC(dc_);
    plat::DeleteObject(bitmap_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  plat::HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Sets every pixel (x, y) to colour(x, y).
  void Paint(const std::function<plat::COLORREF(int, int)>& colour) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) plat::SetPixel(dc_, x, y, colour(x, y));
  }
  // Copies every pixel of from into this canvas within the current clip.
  void Blit(const Canvas& from) { plat::BitBlt(dc_, 0, 0, width_, height_, from.dc(), 0, 0, plat::SRCCOPY); }
  plat::COLORREF At(int x, int y) const { return plat::GetPixel(dc_, x, y) & 0xFFFFFF; }

 private:
  int width_, height_;
  plat::HDC dc_ = nullptr;
  plat::HBITMAP bitmap_ = nullptr;
  plat::HGDIOBJ old_ = nullptr;
};

}  // namespace overlay::test
