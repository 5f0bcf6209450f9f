// A window's drawing surface: 32-bit pixels, top-down rows, each pixel
// B, G, R, X in memory (0x00RRGGBB as a little-endian uint32), the layout that
// cairo's RGB24, X11's 24-bit ZPixmap and 32-bit DIBs share.
//
// Any thread may draw into a surface while holding its lock. After drawing it
// calls Present(), which hands the changed area to the window back end (the
// headless back end keeps the pixels readable; the X11 back end copies them to
// the window through MIT-SHM).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "plat/sync.h"
#include "plat/types.h"

namespace plat {

struct HWND__;
using HWND = HWND__*;

struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};

class Surface {
 public:
  Surface(int width, int height);
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Callers hold lock() around every access to the pixels and the size.
  CriticalSection& lock() { return lock_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride_bytes() const { return width_ * 4; }
  std::uint32_t* pixels() { return pixels_.data(); }
  const std::uint32_t* pixels() const { return pixels_.data(); }
  std::uint32_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

  // Re-sizes the surface; the content is kept where it overlaps, the rest is black.
  void Resize(int width, int height);

  // Tells the back end that area (surface coordinates; null: all) changed.
  void Present(const RECT* area = nullptr);
  // Set by the window back end; called by Present() under the surface lock.
  void SetPresenter(std::function<void(const RECT&)> presenter);

 private:
  CriticalSection lock_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
  std::function<void(const RECT&)> presenter_;
};

// The surface of a live window; nullptr for a destroyed or unknown handle.
// Implemented by the window layer.
std::shared_ptr<Surface> GetWindowSurface(HWND hwnd);

}  // namespace plat
