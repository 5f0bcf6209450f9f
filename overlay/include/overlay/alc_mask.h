// ALCmask: the privacy mask grid, a grid of up to 16 x 16 cells laid over the
// picture whose marked cells show white or as a checkerboard.
//
// The grid is kept as prepared monochrome images rather than drawn per frame:
// image 1 holds a white band twice the frame width around each cell and the
// fill of every marked cell, image 2 a white band of the frame width. The
// frame display ORs image 1 into its back buffer and then XORs image 2, so
// each cell shows an outer black band, an inner white band and the picture
// (or the mark) inside. The images have the size given to SetMaskScale and
// are not rebuilt when the window grows; while they exist the geometry is
// fixed. Not thread-safe: the owner serialises calls (the control's frame
// lock).
#pragma once

#include <array>
#include <cstdint>

#include "plat/gdi.h"

namespace overlay {

class ALCmask {
 public:
  static constexpr int kMaxCells = 16;

  ALCmask();
  virtual ~ALCmask();
  ALCmask(const ALCmask&) = delete;
  ALCmask& operator=(const ALCmask&) = delete;

  // Stores the geometry, clears the marks and prepares the three images of
  // image_width x image_height compatible with reference (which may be null).
  // Changes nothing while the images exist. The caller has checked the
  // ranges (columns and rows 1..16, cells 1..160, frames 1..10, pattern 0 or
  // 1); values outside them are clamped so that nothing is indexed past the
  // grid. Returns 0.
  int SetMaskScale(int origin_x, int origin_y, int columns, int rows, int cell_width, int cell_height, int frame_x,
                   int frame_y, int pattern, int image_width, int image_height, plat::HDC reference);
  // Marks (on != 0) or clears cell (column, row), both 0-based. Without the
  // images, or for a cell outside 0..15, nothing changes. Returns 0.
  int SetMaskArea(int column, int row, int on);
  // The mark of cell (column, row): 0 or 1; 0 outside 0..15.
  int GetMaskArea(int column, int row) const;
  // Frees the images and clears the marks; the geometry stays.
  void DeleteMaskArea();
  // ORs image 1 and then XORs image 2 into dc from (0, 0), over the size of
  // rect clipped to the images' size. Nothing without images.
  void DrawMask(plat::HDC dc, const plat::RECT& rect) const;

  bool HasImages() const { return images_[0].dc != nullptr; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int pattern() const { return pattern_; }

 private:
  struct Image {
    plat::HDC dc = nullptr;
    plat::HBITMAP bitmap = nullptr;
    plat::HGDIOBJ replaced = nullptr;
  };
  plat::RECT CellRect(int column, int row) const;
  void DrawFrames(plat::HDC dc, int band_x, int band_y) const;

  int origin_x_ = 0, origin_y_ = 0;
  int columns_ = 0, rows_ = 0;
  int cell_width_ = 0, cell_height_ = 0;
  int frame_x_ = 0, frame_y_ = 0;
  int pattern_ = 0;
  std::array<std::uint32_t, kMaxCells> row_masks_{};
  int image_width_ = 0, image_height_ = 0;
  plat::HBITMAP pattern_bitmap_ = nullptr;
  plat::HBRUSH pattern_brush_ = nullptr;
  std::array<Image, 3> images_{};
};

}  // namespace overlay
