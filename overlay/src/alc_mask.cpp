#include "overlay/alc_mask.h"

#include <algorithm>

namespace overlay {

using namespace plat;

namespace {

// 8 x 8, one bit per pixel, two bytes a row: a checkerboard.
constexpr BYTE kPatternBits[16] = {0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00,
                                   0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00};

void FillWith(HDC dc, const RECT& rect, HBRUSH brush) { FillRect(dc, &rect, brush); }

}  // namespace

ALCmask::ALCmask() {
  pattern_bitmap_ = CreateBitmap(8, 8, 1, 1, kPatternBits);
  pattern_brush_ = pattern_bitmap_ ? CreatePatternBrush(pattern_bitmap_) : nullptr;
}

ALCmask::~ALCmask() {
  DeleteMaskArea();
  if (pattern_bitmap_) DeleteObject(pattern_bitmap_);
  if (pattern_brush_) DeleteObject(pattern_brush_);
}

RECT ALCmask::CellRect(int column, int row) const {
  const int left = origin_x_ + column * cell_width_, top = origin_y_ + row * cell_height_;
  return RECT{left, top, left + cell_width_, top + cell_height_};
}

void ALCmask::DrawFrames(HDC dc, int band_x, int band_y) const {
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const RECT cell = CellRect(c, r);
      for (int i = 0; i < band_y; ++i) {
        MoveToEx(dc, cell.left, cell.top + i, nullptr);
        LineTo(dc, cell.right, cell.top + i);
        MoveToEx(dc, cell.left, cell.bottom - i - 1, nullptr);
        LineTo(dc, cell.right, cell.bottom - i - 1);
      }
      for (int i = 0; i < band_x; ++i) {
        MoveToEx(dc, cell.left + i, cell.top, nullptr);
        LineTo(dc, cell.left + i, cell.bottom);
        MoveToEx(dc, cell.right - i - 1, cell.top, nullptr);
        LineTo(dc, cell.right - i - 1, cell.bottom);
      }
    }
  }
}

int ALCmask::SetMaskScale(int origin_x, int origin_y, int columns, int rows, int cell_width, int cell_height,
                          int frame_x, int frame_y, int pattern, int image_width, int image_height, HDC reference) {
  if (HasImages()) return 0;
  origin_x_ = std::clamp(origin_x, -9999, 9999);
  origin_y_ = std::clamp(origin_y, -9999, 9999);
  columns_ = std::clamp(columns, 1, kMaxCells);
  rows_ = std::clamp(rows, 1, kMaxCells);
  cell_width_ = std::clamp(cell_width, 1, 160);
  cell_height_ = std::clamp(cell_height, 1, 160);
  frame_x_ = std::clamp(frame_x, 1, 10);
  frame_y_ = std::clamp(frame_y, 1, 10);
  pattern_ = pattern;
  row_masks_.fill(0);
  if (image_width <= 0 || image_height <= 0) return 0;
  for (Image& image : images_) {
    image.dc = CreateCompatibleDC(reference);
    image.bitmap = image.dc ? CreateCompatibleBitmap(image.dc, image_width, image_height) : nullptr;
    image.replaced = image.bitmap ? SelectObject(image.dc, image.bitmap) : nullptr;
    if (!image.replaced) {
      // The images exist together or not at all.
      DeleteMaskArea();
      return 0;
    }
  }
  image_width_ = image_width;
  image_height_ = image_height;
  const RECT all{0, 0, image_width, image_height};
  HGDIOBJ black = GetStockObject(BLACK_BRUSH), white_pen = GetStockObject(WHITE_PEN);
  for (int i = 0; i < 2; ++i) {
    HDC dc = images_[i].dc;
    FillWith(dc, all, black);
    HGDIOBJ old = SelectObject(dc, white_pen);
    const int times = i == 0 ? 2 : 1;
    DrawFrames(dc, times * frame_x_, times * frame_y_);
    SelectObject(dc, old);
  }
  return 0;
}

int ALCmask::SetMaskArea(int column, int row, int on) {
  if (!HasImages() || column < 0 || column >= kMaxCells || row < 0 || row >= kMaxCells) return 0;
  const RECT cell = CellRect(column, row);
  const RECT fill{cell.left + 2 * frame_x_, cell.top + 2 * frame_y_, cell.right - 2 * frame_x_,
                  cell.bottom - 2 * frame_y_};
  HDC dc = images_[0].dc;
  const std::uint32_t bit = 1u << column;
  if (on != 0) {
    row_masks_[static_cast<std::size_t>(row)] |= bit;
    if (pattern_ == 0) FillWith(dc, fill, GetStockObject(WHITE_BRUSH));
    if (pattern_ == 1 && pattern_brush_) FillWith(dc, fill, pattern_brush_);
  } else {
    row_masks_[static_cast<std::size_t>(row)] &= ~bit;
    FillWith(dc, fill, GetStockObject(BLACK_BRUSH));
  }
  return 0;
}

int ALCmask::GetMaskArea(int column, int row) const {
  if (column < 0 || column >= kMaxCells || row < 0 || row >= kMaxCells) return 0;
  return static_cast<int>((row_masks_[static_cast<std::size_t>(row)] >> column) & 1u);
}

void ALCmask::DeleteMaskArea() {
  for (Image& image : images_) {
    if (image.dc && image.replaced) SelectObject(image.dc, image.replaced);
    if (image.dc) DeleteDC(image.dc);
    if (image.bitmap) DeleteObject(image.bitmap);
    image = Image{};
  }
  image_width_ = image_height_ = 0;
  row_masks_.fill(0);
}

void ALCmask::DrawMask(HDC dc, const RECT& rect) const {
  if (!HasImages() || !dc) return;
  const int width = std::min<int>(rect.right - rect.left, image_width_);
  const int height = std::min<int>(rect.bottom - rect.top, image_height_);
  if (width <= 0 || height <= 0) return;
  BitBlt(dc, 0, 0, width, height, images_[0].dc, 0, 0, SRCPAINT);
  BitBlt(dc, 0, 0, width, height, images_[1].dc, 0, 0, SRCINVERT);
}

}  // namespace overlay
