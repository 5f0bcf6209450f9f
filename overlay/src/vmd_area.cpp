#include "overlay/vmd_area.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace overlay {

using namespace plat;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
// Drawing coordinates are kept well inside what the raster code handles; an
// area reaching beyond is drawn cut there (its on-screen part is the same).
constexpr std::int64_t kDrawLimit = 1 << 24;

LONG ClampDraw(std::int64_t v) { return static_cast<LONG>(std::clamp(v, -kDrawLimit, kDrawLimit)); }
constexpr COLORREF BlackForWhite(COLORREF c) { return c == kWhite ? 0 : c; }

// Excludes the 3-pixel ring of r from the clip, or all of r when its inset
// is empty.
void ExcludeRing(HDC dc, const RECT& r) {
  const RECT inner{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
  if (inner.left >= inner.right || inner.top >= inner.bottom) {
    ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    return;
  }
  HRGN ring = CreateRectRgnIndirect(&r), hole = CreateRectRgnIndirect(&inner);
  if (ring && hole && CombineRgn(ring, ring, hole, RGN_DIFF) != ERROR) ExtSelectClipRgn(dc, ring, RGN_DIFF);
  if (ring) DeleteObject(ring);
  if (hole) DeleteObject(hole);
}

}  // namespace

COLORREF AreaColorByType(int n) {
  switch (n) {
    case 1:
      return 0xFF0000;
    case 2:
      return 0x00FF00;
    case 3:
      return 0x0000FF;
    default:
      return kWhite;
  }
}

namespace {

// The label laid out into a path and the path turned into a region; null when
// that fails.
HRGN LabelRegion(HDC dc, int mode, int size, int number, const RECT& rect) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d", number);
  HFONT font = CreatePointFont(MulDiv(size * 10, GetDeviceCaps(dc, LOGPIXELSY), 72), "Arial", dc);
  if (!font) return nullptr;
  const int saved = SaveDC(dc);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  LONG x = rect.left + 5, y = rect.top + 5;
  if (mode == 2) {
    SIZE extent{};
    GetTextExtentPoint32(dc, text, length, &extent);
    x = rect.left + (rect.right - rect.left) / 2 - extent.cx / 2;
    y = rect.top + (rect.bottom - rect.top) / 2 - extent.cy / 2;
  }
  HRGN region = nullptr;
  if (BeginPath(dc)) {
    TextOut(dc, x, y, text, length);
    EndPath(dc);
    region = PathToRegion(dc);
  }
  RestoreDC(dc, saved);
  DeleteObject(font);
  return region;
}

// Fills the label's region and excludes it from the clip.
void PaintLabel(HDC dc, HRGN region, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRgn(dc, region, brush);
  DeleteObject(brush);
  ExtSelectClipRgn(dc, region, RGN_DIFF);
}

}  // namespace

// ---- CVMDArea ----------------------------------------------------------------

CVMDArea::CVMDArea(int index) : RECT{0, 0, 0, 0}, index_(index), order_(index), color_(AreaColorByType(index)) {}

void CVMDArea::SetRect(LONG l, LONG t, LONG r, LONG b) {
  left = l, top = t, right = r, bottom = b;
  UpdateEmpty();
}

void CVMDArea::UpdateEmpty() { empty_ = (left == right || top == bottom) ? 1 : 0; }

void CVMDArea::Clear() {
  SetRect(0, 0, 0, 0);
  selected_ = 0;
}

void CVMDArea::SetPattern(int pattern) {
  if (pattern >= kFilled && pattern <= kLabelOnly) pattern_ = pattern;
}

int CVMDArea::SetColor(COLORREF color) {
  if (color > kWhite) return -1;
  color_ = color;
  return 0;
}

int CVMDArea::SetSelectColor(COLORREF color) {
  if (color > kWhite) return -1;
  select_color_ = color;
  return 0;
}

int CVMDArea::SetSelected(int selected) {
  if (selected != 0 && selected != 1) return -1;
  selected_ = selected;
  return 0;
}

int CVMDArea::SetInfoMode(int mode) {
  if (mode < 0 || mode > 2) return -1;
  info_mode_ = mode;
  return 0;
}

int CVMDArea::SetInfoFontSize(int points) {
  if (points < 8 || points > 96) return -1;
  info_font_size_ = points;
  return 0;
}

int CVMDArea::SetInfoOffset(int offset) {
  info_offset_ = offset;
  return 0;
}

int CVMDArea::SetMovable(int movable) {
  movable_ = movable;
  return 0;
}

RECT CVMDArea::Normalized() const {
  return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

void CVMDArea::Draw(HDC dc, POINT origin) const {
  if (empty_ || !dc) return;
  const COLORREF colour = selected_ ? select_color_ : color_;
  const RECT n = Normalized();
  std::int64_t l = n.left, t = n.top, r = n.right, b = n.bottom;
  if (r - l > 1) --r;
  ++b;
  const RECT rect{ClampDraw(l + origin.x), ClampDraw(t + origin.y), ClampDraw(r + origin.x), ClampDraw(b + origin.y)};
  COLORREF pen_colour = colour;
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  switch (pattern_) {
    case kFilled:
      pen_colour = 0;
      pen = CreatePen(PS_SOLID, 1, 0);
      brush = CreateSolidBrush(colour);
      break;
    case kFrame:
      pen = CreatePen(PS_INSIDEFRAME, 3, colour);
      break;
    case kDotted:
      pen_colour = BlackForWhite(colour);
      pen = CreatePen(PS_DOT, 1, pen_colour);
      break;
    case kHatched:
      pen_colour = BlackForWhite(colour);
      pen = CreatePen(PS_SOLID, 1, pen_colour);
      brush = CreateHatchBrush(HS_DIAGCROSS, pen_colour);
      break;
    default:
      break;
  }
  if (pattern_ != kLabelOnly) {
    const int saved = SaveDC(dc);
    SelectObject(dc, pen ? pen : GetStockObject(BLACK_PEN));
    SelectObject(dc, brush ? brush : GetStockObject(HOLLOW_BRUSH));
    const int frames = pattern_ == kDotted ? 3 : 1;
    for (int i = 0; i < frames; ++i) Rectangle(dc, rect.left + i, rect.top + i, rect.right - i, rect.bottom - i);
    RestoreDC(dc, saved);
  }
  if (pen) DeleteObject(pen);
  if (brush) DeleteObject(brush);
  // The label goes on top of the shape (before the shape leaves the clip, so
  // a filled area shows it too); it excludes itself.
  if (info_mode_ == 1 || info_mode_ == 2) {
    const LabelKey key{info_mode_, info_font_size_, index_ + info_offset_ + 1, GetDeviceCaps(dc, LOGPIXELSY),
                       GetPolyFillMode(dc), rect};
    if (!label_.region || !(label_.key == key)) {
      label_.region.reset();
      if (HRGN region = LabelRegion(dc, key.mode, key.size, key.number, rect))
        label_ = {key, std::shared_ptr<void>(region, [](void* r) { DeleteObject(static_cast<HRGN>(r)); })};
    }
    if (label_.region) PaintLabel(dc, static_cast<HRGN>(label_.region.get()), pen_colour);
  }
  switch (pattern_) {
    case kFilled:
    case kHatched:
      ExcludeClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
      break;
    case kFrame:
    case kDotted:
      ExcludeRing(dc, rect);
      break;
    default:
      break;
  }
}

void CVMDArea::DrawInfo(HDC dc, int mode, int size, int number, COLORREF colour, const RECT& rect) {
  if (mode != 1 && mode != 2) return;
  HRGN region = LabelRegion(dc, mode, size, number, rect);
  if (!region) return;
  PaintLabel(dc, region, colour);
  DeleteObject(region);
}

// ---- CVMDAreaList -------------------------------------------------------------

void CVMDAreaList::SetCount(int n) {
  n = std::clamp(n, 0, 1 << 16);
  if (n < GetCount()) {
    areas_.resize(static_cast<std::size_t>(n));
    return;
  }
  for (int i = GetCount(); i < n; ++i) areas_.push_back(std::make_unique<CVMDArea>(i));
}

CVMDArea* CVMDAreaList::GetAt(int n) const {
  return n >= 0 && n < GetCount() ? areas_[static_cast<std::size_t>(n)].get() : nullptr;
}

CVMDArea* CVMDAreaList::AddArea(LONG l, LONG t, LONG r, LONG b) {
  for (auto& area : areas_) {
    if (area->IsEmpty()) {
      area->SetRect(l, t, r, b);
      return area.get();
    }
  }
  return nullptr;
}

int CVMDAreaList::SetAreaRect(int n, LONG l, LONG t, LONG r, LONG b) {
  CVMDArea* area = GetAt(n);
  if (!area) return 0;
  area->SetRect(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
  if (area->IsEmpty()) area->Clear();
  return area->IsEmpty() ? 0 : 1;
}

int CVMDAreaList::IsEmptyAt(int n) const {
  const CVMDArea* area = GetAt(n);
  return area ? area->IsEmpty() : 1;
}

int CVMDAreaList::IsMovableAt(int n) const {
  const CVMDArea* area = GetAt(n);
  return area ? area->IsMovable() : 1;
}

int CVMDAreaList::IsFreeFor(int n, const CVMDArea* area) const {
  const CVMDArea* other = GetAt(n);
  if (!other || other == area) return 1;
  return other->IsEmpty();
}

int CVMDAreaList::CountOtherUsedOfFirstTwo(const CVMDArea* area) const {
  return (IsFreeFor(0, area) ? 0 : 1) + (IsFreeFor(1, area) ? 0 : 1);
}

int CVMDAreaList::CountUsed() const {
  return static_cast<int>(std::count_if(areas_.begin(), areas_.end(), [](const auto& a) { return !a->IsEmpty(); }));
}

void CVMDAreaList::ClearAll() {
  for (auto& area : areas_) area->Clear();
}

void CVMDAreaList::ChangeOrder(int n, int mode) {
  CVMDArea* moved = GetAt(n);
  if (!moved || (mode != 1 && mode != 2)) return;
  const int old = moved->order();
  for (auto& area : areas_) {
    if (area.get() == moved) continue;
    if (mode == 1 && area->order() <= old) area->SetOrder(area->order() + 1);
    if (mode == 2 && area->order() >= old) area->SetOrder(area->order() - 1);
  }
  moved->SetOrder(mode == 1 ? 0 : GetCount() - 1);
}

void CVMDAreaList::DrawAll(HDC dc, POINT origin) const {
  for (int order = GetCount() - 1; order >= 0; --order) {
    for (const auto& area : areas_) {
      if (area->order() == order) {
        area->Draw(dc, origin);
        break;
      }
    }
  }
}

// ---- geometry -------------------------------------------------------------------

namespace {

RECT Normalize(const RECT& r) {
  return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}

}  // namespace

std::int64_t OverlapArea(const RECT& ra, const RECT& rb) {
  const RECT a = Normalize(ra), b = Normalize(rb);
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  if (w <= 0 || h <= 0) return 0;
  // Each side is below 2^32: only the product of two such sides can overflow.
  return w > INT64_MAX / h ? INT64_MAX : w * h;
}

bool RectContains(const RECT& rect, LONG x, LONG y) {
  const RECT r = Normalize(rect);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool RectsIntersect(const RECT& a, const RECT& b) { return OverlapArea(a, b) > 0; }

int SnapEdge(int axis, RECT* rect, LONG origin, LONG length, LONG size, LONG step) {
  if (!rect || size <= 0 || size > length) return 0;
  if (step <= 0 || step > length / 2) step = 1;
  LONG& start_edge = axis == 0 ? rect->left : rect->top;
  LONG& end_edge = axis == 0 ? rect->right : rect->bottom;
  std::int64_t start = start_edge;
  const std::int64_t end_limit = std::int64_t{origin} + length;
  if (start < origin) start = origin;
  if (start + size > end_limit) start = end_limit - size;
  start -= start % step;
  start = std::clamp<std::int64_t>(start, INT32_MIN, std::int64_t{INT32_MAX} - size);
  start_edge = static_cast<LONG>(start);
  end_edge = static_cast<LONG>(start + size);
  return 1;
}

LONG SnapToScale(LONG value, LONG count, LONG view_size, LONG lo, LONG hi) {
  LONG v = std::max<LONG>(value, 0);
  v = std::max(v, lo);
  v = std::min(v, hi);
  if (count <= 0) return v;
  const LONG step = view_size / count;
  if (step <= 0) return 0;
  const std::int64_t k = std::min<std::int64_t>(v / step, count);
  return static_cast<LONG>(k * step);
}

int LimitDragRect(LONG* px, LONG* py, const RECT* area, const DragLimits& lim) {
  if (!area) return 1;
  if (lim.ratio == 0 || !px || !py) return 0;
  const std::int64_t left = area->left, top = area->top;
  std::int64_t x = *px, y = *py;
  const int dx = x > left ? 1 : -1, dy = y > top ? 1 : -1;
  const auto outside = [&](std::int64_t w) { return w < lim.width_min || w > lim.width_max; };
  std::int64_t w = std::llabs(x - left);
  if (outside(w)) {
    w = std::clamp<std::int64_t>(w, lim.width_min, std::max(lim.width_min, lim.width_max));
    x = left + dx * w;
  }
  if (x > lim.max_x) {
    x = lim.max_x;
    w = std::llabs(lim.max_x - left);
  } else if (x < 0) {
    x = 0;
    w = left;
  }
  bool collapse = outside(w);
  if (!collapse) {
    std::int64_t h = static_cast<std::int64_t>(static_cast<double>(w) * lim.ratio);
    y = top + dy * h;
    if (y > lim.max_y) {
      h = std::llabs(lim.max_y - top);
      w = static_cast<std::int64_t>(static_cast<double>(h) / lim.ratio);
      x = left + dx * w;
      y = top + dy * h;
    } else if (y < 0) {
      w = static_cast<std::int64_t>(static_cast<double>(top) / lim.ratio);
      x = left + dx * w;
      y = 0;
    }
    collapse = outside(w);
  }
  if (collapse) {
    x = left;
    y = top;
  }
  *px = static_cast<std::int16_t>(x);
  *py = static_cast<std::int16_t>(y);
  return 0;
}

RECT SeparateSubRect(const RECT& b, int mode, int n) {
  const LONG mid_x = static_cast<LONG>((static_cast<double>(b.right) - b.left) * 0.5 + b.left + 0.5);
  const LONG mid_y = static_cast<LONG>((static_cast<double>(b.bottom) - b.top) * 0.5 + b.top + 0.5);
  if (mode == 1 && n == 0) return RECT{b.left, b.top, b.right, mid_y};
  if (mode == 1 && n == 1) return RECT{b.left, mid_y, b.right, b.bottom};
  if (mode == 2 && n == 0) return RECT{b.left, b.top, mid_x, mid_y};
  if (mode == 2 && n == 1) return RECT{mid_x, b.top, b.right, mid_y};
  if (mode == 2 && n == 2) return RECT{b.left, mid_y, mid_x, b.bottom};
  if (mode == 2 && n == 3) return RECT{mid_x, mid_y, b.right, b.bottom};
  return RECT{0, 0, 0, 0};
}

int HitSeparateSubRect(const RECT& bounds, int mode, LONG x, LONG y) {
  const int count = mode == 1 ? 2 : mode == 2 ? 4 : 0;
  for (int n = 0; n < count; ++n)
    if (RectContains(SeparateSubRect(bounds, mode, n), x, y)) return n;
  return -1;
}

RECT FindSeparateSubRect(const RECT& bounds, int mode, LONG x, LONG y) {
  return SeparateSubRect(bounds, mode, HitSeparateSubRect(bounds, mode, x, y));
}

COLORREF SeparateAreaColor(const CVMDAreaList& list, const RECT& bounds, int mode, int n) {
  if (mode == 2) return AreaColorByType(n);
  if (mode != 1 || (n != 0 && n != 1)) return mode == 1 ? kWhite : 0;
  const COLORREF first = n == 0 ? kWhite : 0x00FF00, second = n == 0 ? 0xFF0000 : 0x0000FF;
  const RECT half = SeparateSubRect(bounds, 1, n);
  for (int i = 0; i < list.GetCount(); ++i) {
    const CVMDArea* area = list.GetAt(i);
    if (!area->IsEmpty() && area->color() == first && RectsIntersect(*area, half)) return second;
  }
  return first;
}

}  // namespace overlay
