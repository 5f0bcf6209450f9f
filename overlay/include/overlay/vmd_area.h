// The motion-detection areas: eight numbered rectangles drawn over the
// picture, each filled, framed, dotted, hatched or only labelled, and the
// list that holds them with their stacking order.
//
// Coordinates are view pixels (the drawing surface of the frame display);
// colours are COLORREF. Drawing goes straight into a DC, each area excluding
// what it painted from the DC's clip region so that areas drawn earlier (the
// higher order values) stay above those drawn later and above anything the
// caller draws afterwards. Not thread-safe: the owner serialises access (the
// control's frame lock and area edit lock).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plat/gdi.h"

namespace overlay {

using plat::COLORREF;
using plat::LONG;
using plat::POINT;
using plat::RECT;

// The default colour of area n, also the colour of separate-mode quarter n:
// 0 white, 1 blue, 2 green, 3 red (COLORREF), others white.
COLORREF AreaColorByType(int n);

class CVMDArea : public RECT {
 public:
  enum Pattern { kFilled = 0, kFrame = 1, kDotted = 2, kHatched = 3, kLabelOnly = 4 };

  explicit CVMDArea(int index);
  virtual ~CVMDArea() = default;

  // Stores the rectangle as given, then UpdateEmpty.
  void SetRect(LONG l, LONG t, LONG r, LONG b);
  // empty = left == right or top == bottom.
  void UpdateEmpty();
  // Empty, rectangle zero, not selected; the other fields stay.
  void Clear();
  void SetPattern(int pattern);  // 0..4, others ignored
  int SetColor(COLORREF color);        // 0; -1 above 0xFFFFFF
  int SetSelectColor(COLORREF color);  // 0; -1 above 0xFFFFFF
  int SetSelected(int selected);       // 0 or 1: 0; else -1
  int SetInfoMode(int mode);           // 0 none, 1 top-left, 2 centred: 0; else -1
  int SetInfoFontSize(int points);     // 8..96: 0; else -1
  int SetInfoOffset(int offset);       // 0
  int SetMovable(int movable);         // 0
  void SetOrder(int order) { order_ = order; }

  int index() const { return index_; }
  int IsEmpty() const { return empty_; }
  int pattern() const { return pattern_; }
  int order() const { return order_; }
  COLORREF color() const { return color_; }
  COLORREF select_color() const { return select_color_; }
  int IsSelected() const { return selected_; }
  int info_mode() const { return info_mode_; }
  int info_font_size() const { return info_font_size_; }
  int IsMovable() const { return movable_; }
  int GetInfoOffset() const { return info_offset_; }
  // The rectangle with left <= right and top <= bottom.
  RECT Normalized() const;

  // Draws the area into dc shifted by origin (the view position) and
  // excludes what it painted from dc's clip region. Nothing for an empty area
  // or a null dc.
  void Draw(plat::HDC dc, POINT origin = {0, 0}) const;
  // The number label: "%d" of number in "Arial" of size points, top-left of
  // rect inset by 5 (mode 1) or centred (mode 2), filled with colour and
  // excluded from the clip region. Nothing in mode 0.
  static void DrawInfo(plat::HDC dc, int mode, int size, int number, COLORREF colour, const RECT& rect);

 private:
  // What the label's region is made from; Draw keeps the last region while
  // these stay the same (the areas are drawn again with every picture).
  struct LabelKey {
    int mode = 0, size = 0, number = 0, dpi = 0, fill_mode = 0;
    RECT rect{0, 0, 0, 0};
    bool operator==(const LabelKey& o) const {
      return mode == o.mode && size == o.size && number == o.number && dpi == o.dpi && fill_mode == o.fill_mode &&
             rect.left == o.rect.left && rect.top == o.rect.top && rect.right == o.rect.right &&
             rect.bottom == o.rect.bottom;
    }
  };
  struct LabelCache {
    LabelKey key;
    std::shared_ptr<void> region;  // the HRGN, deleted with its last holder
  };

  int index_;
  int empty_ = 1;
  int pattern_ = kFilled;
  int order_;
  COLORREF color_;
  COLORREF select_color_ = 0x0000FF;
  int selected_ = 0;
  int info_mode_ = 0;
  int info_font_size_ = 20;
  int movable_ = 0;
  int info_offset_ = 0;
  mutable LabelCache label_;
};

class CVMDAreaList {
 public:
  static constexpr int kAreaCount = 8;

  CVMDAreaList() = default;
  virtual ~CVMDAreaList() = default;
  CVMDAreaList(const CVMDAreaList&) = delete;
  CVMDAreaList& operator=(const CVMDAreaList&) = delete;

  int GetCount() const { return static_cast<int>(areas_.size()); }
  // Shrinking deletes the areas beyond n; growing adds CVMDArea(i) with order
  // i for each new number i.
  void SetCount(int n);
  void DeleteAll() { areas_.clear(); }

  // The area, or nullptr when n is out of range.
  CVMDArea* GetAt(int n) const;
  // The first empty area gets the rectangle; nullptr when all are in use.
  CVMDArea* AddArea(LONG l, LONG t, LONG r, LONG b);
  // Normalises and sets the rectangle of area n; an area left empty is
  // cleared. 1 when the area is in use afterwards; 0 for n out of range or an
  // empty rectangle.
  int SetAreaRect(int n, LONG l, LONG t, LONG r, LONG b);
  int IsEmptyAt(int n) const;    // 1 out of range
  int IsMovableAt(int n) const;  // 1 out of range
  // 1 when n is out of range or is area itself, else area n's empty flag.
  int IsFreeFor(int n, const CVMDArea* area) const;
  // How many of areas 0 and 1 are not free for area.
  int CountOtherUsedOfFirstTwo(const CVMDArea* area) const;
  int CountUsed() const;
  void ClearAll();
  // Mode 1: area n to order 0 (drawn last, below the others); mode 2: to the
  // top order. The others shift to keep the order values distinct.
  void ChangeOrder(int n, int mode);
  // Draws every area from the highest order value down, each once.
  void DrawAll(plat::HDC dc, POINT origin = {0, 0}) const;

 private:
  std::vector<std::unique_ptr<CVMDArea>> areas_;
};

// ---- Geometry of the area editing ----

// The pixel count of the intersection of the two normalised rectangles; 0
// when they do not intersect, INT64_MAX when the count does not fit.
std::int64_t OverlapArea(const RECT& a, const RECT& b);
// Whether the normalised rectangle contains the point (right and bottom
// exclusive), and whether two normalised rectangles share a pixel.
bool RectContains(const RECT& r, LONG x, LONG y);
bool RectsIntersect(const RECT& a, const RECT& b);

// Places a rectangle of size along axis (0: left/right, 1: top/bottom) inside
// origin..origin + length, its start cut down to a multiple of step (a step
// of 0 or less, or above length / 2, is 1). 0 and nothing changed when size
// is not in 1..length; else 1.
int SnapEdge(int axis, RECT* rect, LONG origin, LONG length, LONG size, LONG step);

// The value limited to 0.., then to lo.. and ..hi (hi wins), then, with a
// scale count above 0, cut down to the grid of view_size / count.
LONG SnapToScale(LONG value, LONG count, LONG view_size, LONG lo, LONG hi);

// What LimitDragRect keeps while a corner is dragged.
struct DragLimits {
  double ratio = 0;            // height / width; 0: none
  LONG width_min = 0, width_max = 4096;
  LONG max_x = 0, max_y = 0;   // the editing bounds' maximum
};
// Moves the dragged corner (x, y) of an area anchored at its left and top so
// that the area keeps the aspect ratio within the width range and the
// bounds; an impossible corner collapses onto the anchor. Nothing while the
// ratio is 0. Returns 1 without an area, else 0.
int LimitDragRect(LONG* x, LONG* y, const RECT* area, const DragLimits& limits);

// Separate layout: the halves (mode 1) and quarters (mode 2) of the bounds.
// Sub-rectangle n, empty for another mode or number.
RECT SeparateSubRect(const RECT& bounds, int mode, int n);
// The first sub-rectangle containing the point; -1 when none.
int HitSeparateSubRect(const RECT& bounds, int mode, LONG x, LONG y);
RECT FindSeparateSubRect(const RECT& bounds, int mode, LONG x, LONG y);
// The colour a new area in sub-rectangle n gets (mode 1: the second colour of
// the half once one area there has the first; mode 2: AreaColorByType).
COLORREF SeparateAreaColor(const CVMDAreaList& list, const RECT& bounds, int mode, int n);

}  // namespace overlay
