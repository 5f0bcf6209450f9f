/*
 * Holds a window's pixels as rows of 32-bit values and passes changed areas to a presenter
 * callback. Resizing keeps the overlapping top-left part and fills new space with zero. The size,
 * the pixels and the presenter change under the surface's lock, and the presenter is called with
 * it held.
 */
#include "plat/surface.h"

#include <algorithm>

namespace plat {

Surface::Surface(int width, int height) { Resize(width, height); }

void Surface::Resize(int width, int height) {
  AutoLock l(lock_);
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  std::vector<std::uint32_t> next(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < std::min(height, height_); ++y)
    std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_, std::min(width, width_),
                next.begin() + static_cast<std::ptrdiff_t>(y) * width);
  pixels_.swap(next);
  width_ = width;
  height_ = height;
}

void Surface::Present(const RECT* area) {
  AutoLock l(lock_);
  RECT all{0, 0, width_, height_};
  RECT r = area ? *area : all;
  // Clipped to the surface; an area that ends up empty is not presented.
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, width_);
  r.bottom = std::min<LONG>(r.bottom, height_);
  if (presenter_ && r.left < r.right && r.top < r.bottom) presenter_(r);
}

void Surface::SetPresenter(std::function<void(const RECT&)> presenter) {
  AutoLock l(lock_);
  presenter_ = std::move(presenter);
}

}  // namespace plat
