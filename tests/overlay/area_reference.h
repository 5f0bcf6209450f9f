// Reference rasters computed from the drawing rules of the overlays, for the
// overlay tests and the control's screenshot tests.
#pragma once

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "overlay/vmd_area.h"

namespace overlay::test {

using plat::COLORREF;

// A picture whose every pixel differs from its neighbours and from the
// overlay colours the tests use (red stays below 0xBE).
inline COLORREF PictureAt(int x, int y) {
  return plat::RGB(static_cast<plat::BYTE>(40 + x % 150), static_cast<plat::BYTE>(30 + y % 170),
                   static_cast<plat::BYTE>(20 + (x * 7 + y * 3) % 180));
}

// The pixels of a dotted frame: the pen colour or the white gap.
inline constexpr COLORREF kDotted = 0xFF000000;

// The areas drawn in their order, each painting where nothing drawn before
// excluded it and excluding what its pattern claims; Decided() is false
// where the picture (or whatever comes later) shows.
class AreaRaster {
 public:
  AreaRaster(const CVMDAreaList& list, int width, int height, plat::POINT origin)
      : w_(width), h_(height), pixels_(static_cast<std::size_t>(width * height)), decided_(pixels_.size(), false) {
    for (int order = list.GetCount() - 1; order >= 0; --order)
      for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetAt(i)->order() == order) {
          Add(*list.GetAt(i), origin);
          break;
        }
  }
  bool Decided(int x, int y) const { return decided_[Index(x, y)]; }
  COLORREF At(int x, int y) const { return pixels_[Index(x, y)]; }

 private:
  static bool HatchBit(int x, int y) { return (x % 8) == (y % 8) || ((x + y) % 8) == 7; }
  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y * w_ + x); }
  void Add(const CVMDArea& a, plat::POINT o) {
    if (a.IsEmpty()) return;
    const COLORREF c = a.IsSelected() ? a.select_color() : a.color();
    const COLORREF dark = c == 0xFFFFFF ? 0 : c;
    const plat::RECT n = a.Normalized();
    const int l = n.left + o.x, t = n.top + o.y;
    const int r = (n.right - n.left > 1 ? n.right - 1 : n.right) + o.x, b = n.bottom + 1 + o.y;
    std::vector<std::size_t> claimed;
    for (int y = std::max(t, 0); y < std::min(b, h_); ++y)
      for (int x = std::max(l, 0); x < std::min(r, w_); ++x) {
        const int edge = std::min({x - l, r - 1 - x, y - t, b - 1 - y});
        COLORREF colour = 0;
        bool claims = true;
        switch (a.pattern()) {
          case 0: colour = edge == 0 ? 0 : c; break;
          case 1: colour = c, claims = edge < 3; break;
          case 2: colour = kDotted, claims = edge < 3; break;
          case 3: colour = edge == 0 || HatchBit(x, y) ? dark : 0xFFFFFF; break;
          default: claims = false; break;
        }
        if (!claims || decided_[Index(x, y)]) continue;
        pixels_[Index(x, y)] = colour;
        claimed.push_back(Index(x, y));
      }
    for (std::size_t i : claimed) decided_[i] = true;
  }
  int w_, h_;
  std::vector<COLORREF> pixels_;
  std::vector<bool> decided_;
};

// A mask grid's geometry and what it makes of the picture pixel (x, y) of the
// surface it is drawn on: (P | image 1) ^ image 2.
struct MaskGrid {
  int ox, oy, cols, rows, cw, ch, fx, fy, pattern;
};

inline bool MaskBand(const MaskGrid& g, int x, int y, int times, int* col, int* row) {
  const int lx = x - g.ox, ly = y - g.oy;
  if (lx < 0 || ly < 0 || lx >= g.cols * g.cw || ly >= g.rows * g.ch) return false;
  *col = lx / g.cw, *row = ly / g.ch;
  const int cx = lx % g.cw, cy = ly % g.ch;
  return cx < times * g.fx || cx >= g.cw - times * g.fx || cy < times * g.fy || cy >= g.ch - times * g.fy;
}

// The checkerboard brush: 1 bits take the background colour (white).
inline bool CheckerWhite(int x, int y) {
  const int byte = (y % 2 == 0) ? 0xAA : 0x55;
  return ((byte >> (7 - x % 8)) & 1) != 0;
}

inline COLORREF MaskedPicture(const MaskGrid& g, const std::set<std::pair<int, int>>& marked, int x, int y) {
  int col = -1, row = -1, c1 = -1, r1 = -1;
  const bool band2 = MaskBand(g, x, y, 2, &col, &row);
  const bool band1 = MaskBand(g, x, y, 1, &c1, &r1);
  bool image1 = band2;
  if (!band2 && col >= 0 && marked.count({col, row})) image1 = g.pattern == 0 || CheckerWhite(x, y);
  const COLORREF i1 = image1 ? 0xFFFFFF : 0, i2 = band1 ? 0xFFFFFF : 0;
  return ((PictureAt(x, y) | i1) ^ i2) & 0xFFFFFF;
}

}  // namespace overlay::test
