// CAvmdView: drawing of sensing figures and the paint rasters.
//
// Figures are drawn with the anti-aliased layer straight into the caller's
// DC. Rasters are made apart from drawing, whenever an area's figures or the
// geometry changed since its raster was made: the area's complete
// rectangles and polygons are filled black into one white mask at display
// size, which the platform's BLACKONWHITE stretch (an AND of the covered
// pixels) reduces to the raster size, so thin figures survive.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "avmd_internal.h"
#include "overlay/avmd_view.h"
#include "overlay/mic_angle.h"
#include "plat/trace.h"

namespace overlay {

using namespace plat;

struct CAvmdView::DrawTools {
  HDC dc = nullptr;
  GpGraphics* g = nullptr;
  GpPen* pen = nullptr;
  GpSolidFill* brush = nullptr;
  ~DrawTools() {
    if (brush) GdipDeleteBrush(brush);
    if (pen) GdipDeletePen(pen);
    if (g) GdipDeleteGraphics(g);
  }
};

namespace {

constexpr ARGB kOpaqueWhite = 0xFFFFFFFF;
constexpr ARGB kOpaqueBlack = 0xFF000000;

GpPoint ToGp(AvmdPoint p) { return GpPoint{p.x, p.y}; }

bool Failed(GpStatus s) { return s != Ok; }

using avmd_internal::TruncToInt;

// Where segments a-b and c-d cross, both parameters within 0..1; false for
// (nearly) parallel segments.
bool IntersectSegments(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy,
                       double* x, double* y) {
  const double rx = bx - ax, ry = by - ay, sx = dx - cx, sy = dy - cy;
  const double denom = rx * sy - ry * sx;
  if (std::fabs(denom) < 0.001) return false;
  const double t = ((cx - ax) * sy - (cy - ay) * sx) / denom, u = ((cx - ax) * ry - (cy - ay) * rx) / denom;
  if (t < 0 || t > 1 || u < 0 || u > 1) return false;
  *x = ax + t * rx;
  *y = ay + t * ry;
  return true;
}

constexpr UINT kLabelFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

}  // namespace

AvmdPoint CAvmdView::LimitCorner(AvmdPoint p) const {
  if (p.x >= (sensing_front_[0] - 1) * sensing_scale_[0]) p.x = W() - 1;
  if (p.y >= (sensing_front_[1] - 1) * sensing_scale_[1]) p.y = H() - 1;
  return p;
}

int CAvmdView::DrawSensingFigure(HDC dc) {
  Lock lock(mutex_);
  if (!ready_ || !dc) return -1;
  if (RasteriseChangedAreas() != 0) return -1;
  DrawTools t;
  t.dc = dc;
  if (Failed(GdipCreateFromHDC(dc, &t.g)) || Failed(GdipSetSmoothingMode(t.g, SmoothingModeAntiAlias)) ||
      Failed(GdipCreatePen1(kOpaqueWhite, 3.0f, UnitPixel, &t.pen)) || Failed(GdipSetPenMode(t.pen, PenAlignmentInset)) ||
      Failed(GdipCreateSolidFill(kOpaqueWhite, &t.brush)))
    return -1;
  int result = 0;
  for (int a = 1; a <= kAvmdAreas; ++a)
    if (ValidArea(a) && a != edit_area_ && DrawArea(t, a, false) != 0) result = -1;
  // The edit area comes last, over the others.
  if (ValidArea(edit_area_) && DrawArea(t, edit_area_, true) != 0) result = -1;
  return result;
}

int CAvmdView::DrawArea(DrawTools& t, int area, bool edit_area) {
  const bool own_styles = area == kAvmdAreas && config_type_ == 1;
  const int last = edit_area ? kAvmdFigures : figure_max_;
  int result = 0;
  for (int n = 1; n <= last; ++n) {
    const AvmdFigure& f = Peek(area, n);
    const bool polygon_drawn = edit_area && f.type == kFigurePolygon && (f.poly_state == 2 || f.poly_state == 3);
    if (!f.in_use && !polygon_drawn) continue;
    const AvmdFigureStyle& s = styles_[static_cast<std::size_t>(n)];
    ARGB edge = edge_colors_[area].Argb(), fill = fill_colors_[area].Argb();
    float width = edit_area ? 3.0f : frame_size_;
    DashStyle dash = DashStyleSolid;
    if (own_styles) {
      edge = s.edge.Argb() | 0xFF000000u;
      fill = s.fill.Argb();
      width = static_cast<float>(s.pen_width);
      dash = static_cast<DashStyle>(s.dash_style);
    }
    if (edit_area && draw_type_ == 0 && n == edit_figure_) dash = DashStyleDash;
    // Lines take the area's edge colour unless area 16's own styles label them.
    if (f.type == kFigureLine && own_styles && line_cross_info_mode_ != 2) edge = edge_colors_[area].Argb();
    if (Failed(GdipSetPenColor(t.pen, edge)) || Failed(GdipSetPenWidth(t.pen, width)) ||
        Failed(GdipSetPenDashStyle(t.pen, dash)) || Failed(GdipSetSolidFillColor(t.brush, fill)))
      return -1;
    if (polygon_drawn) {
      if (DrawPolygonInProgress(t, area, f) != 0) result = -1;
    } else if (DrawFigure(t, area, n, edit_area) != 0) {
      result = -1;
    }
  }
  return result;
}

int CAvmdView::DrawFigure(DrawTools& t, int area, int figure, bool edit_area) {
  const AvmdFigure& f = Peek(area, figure);
  GpStatus s = Ok;
  switch (f.type) {
    case kFigureRectangle: {
      if (f.points[2].x < 0 || f.points[2].y < 0) return 0;  // dragged out, no corner yet
      const AvmdPoint p0 = f.points[0], c = LimitCorner(f.points[2]);
      const int w = c.x - p0.x + 1, h = c.y - p0.y + 1;
      s = GdipSetSmoothingMode(t.g, SmoothingModeNone);
      if (s == Ok) s = GdipFillRectangleI(t.g, t.brush, p0.x, p0.y, w, h);
      if (s == Ok) s = GdipDrawRectangleI(t.g, t.pen, p0.x, p0.y, w, h);
      break;
    }
    case kFigurePolygon: {
      if (f.count < 3) return 0;
      GpPoint p[kAvmdMaxPoints];
      for (int i = 0; i < f.count; ++i) p[i] = ToGp(LimitCorner(f.points[static_cast<std::size_t>(i)]));
      const bool selected = edit_area && draw_type_ == 0 && figure == edit_figure_;
      s = GdipSetSmoothingMode(t.g, selected ? SmoothingModeNone : SmoothingModeAntiAlias);
      if (s == Ok) s = GdipFillPolygonI(t.g, t.brush, p, f.count, FillModeWinding);
      if (s == Ok) s = GdipDrawPolygonI(t.g, t.pen, p, f.count);
      break;
    }
    case kFigureLine:
      if (line_cross_info_mode_ == 0 && line_cross_count_mode_ == 0) return 0;
      if (f.points[1].x < 0) return 0;
      s = GdipSetSmoothingMode(t.g, SmoothingModeNone);
      if (s == Ok) s = GdipDrawLineI(t.g, t.pen, f.points[0].x, f.points[0].y, f.points[1].x, f.points[1].y);
      // The texts of a line shrunk to one point are left out.
      if (s == Ok && DrawLineCrossArrow(t, area, figure) != 0) s = GenericError;
      if (s == Ok && !(f.points[0] == f.points[1]) && DrawLineCrossTexts(area, figure, t.dc) != 0) s = GenericError;
      break;
    default: return 0;
  }
  if (s == Ok) s = GdipSetSmoothingMode(t.g, SmoothingModeAntiAlias);
  return s == Ok ? 0 : -1;
}

int CAvmdView::DrawPolygonInProgress(DrawTools& t, int area, const AvmdFigure& f) {
  GpStatus s = GdipSetSmoothingMode(t.g, SmoothingModeAntiAlias);
  for (int i = 0; s == Ok && i < f.count; ++i) {
    const AvmdPoint a = f.points[static_cast<std::size_t>(i)], b = f.points[static_cast<std::size_t>(i + 1)];
    if (b.x < 0 && b.y < 0) break;  // no successor (the rubber band included)
    s = GdipDrawEllipseI(t.g, t.pen, a.x - 3, a.y - 3, 6, 6);
    if (s == Ok) s = GdipDrawEllipseI(t.g, t.pen, b.x - 3, b.y - 3, 6, 6);
    if (s == Ok) s = GdipDrawLineI(t.g, t.pen, a.x, a.y, b.x, b.y);
  }
  if (s == Ok && f.poly_state == 3) {
    s = GdipSetSolidFillColor(t.brush, edge_colors_[area].Argb());
    if (s == Ok) s = GdipFillEllipseI(t.g, t.brush, f.points[0].x - 5, f.points[0].y - 5, 10, 10);
  }
  return s == Ok ? 0 : -1;
}

// ---- line-crossing marks ----

int CAvmdView::DrawLineCrossArrow(DrawTools& t, int area, int figure) {
  const AvmdFigure& f = Peek(area, figure);
  const AvmdPoint p0 = f.points[0], p1 = f.points[1];
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, length = std::hypot(dx, dy);
  // A point moved by dist along (ux, uy), kept on the display.
  auto offset = [&](AvmdPoint p, double ux, double uy, double dist) {
    if (length == 0) return p0;
    return AvmdPoint{std::clamp(p.x + TruncToInt(ux * dist), 0, W()), std::clamp(p.y + TruncToInt(uy * dist), 0, H())};
  };
  // Side A is (dy, -dx) / length; an arrow at share of the line points to one side.
  auto arrow = [&](double share, double side) {
    const AvmdPoint base{TruncToInt(p0.x + dx * share), TruncToInt(p0.y + dy * share)};
    const double ux = length ? side * dy / length : 0, uy = length ? -side * dx / length : 0;
    const AvmdPoint tip = offset(base, ux, uy, 20), tail = offset(base, ux, uy, -6), mid = offset(base, ux, uy, 10);
    const AvmdPoint wings[2] = {offset(mid, uy, -ux, 10), offset(mid, -uy, ux, 10)};
    GpStatus s = GdipDrawLineI(t.g, t.pen, tail.x, tail.y, tip.x, tip.y);
    for (const AvmdPoint& w : wings)
      if (s == Ok) s = GdipDrawLineI(t.g, t.pen, w.x, w.y, tip.x, tip.y);
    if (s == Ok) return 0;
    OutputDebugString("GetArrowPos() Err");
    return -1;
  };
  int result = 0;
  if ((f.direction == 1 || f.direction == 3) && arrow(0.52, 1) != 0) result = -1;
  if ((f.direction == 2 || f.direction == 3) && arrow(0.48, -1) != 0) result = -1;
  return result;
}

RECT CAvmdView::GetFigureNumberRect(AvmdPoint p0, AvmdPoint p1, int tw, int th) const {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, length = std::hypot(dx, dy);
  auto centred = [&](double cx, double cy) {
    const int left = TruncToInt(cx) - tw / 2, top = TruncToInt(cy) - th / 2;
    return RECT{left, top, left + tw, top + th};
  };
  auto inside = [&](const RECT& r) { return r.left >= 0 && r.top >= 0 && r.right <= W() && r.bottom <= H(); };
  const POINT c1{p0.x - TruncToInt(15 * dx / length), p0.y - TruncToInt(15 * dy / length)};
  const POINT c2{p1.x + TruncToInt(15 * dx / length), p1.y + TruncToInt(15 * dy / length)};
  if (RECT r = centred(c1.x, c1.y); inside(r)) return r;
  if (RECT r = centred(c2.x, c2.y); inside(r)) return r;
  // Along the perpendicular toward side B, to the nearest edge of the area
  // where a centred box fits.
  const double l = tw / 2.0, tp = th / 2.0, rt = W() - tw / 2.0, bt = H() - th / 2.0;
  const double edges[4][4] = {{l, tp, rt, tp}, {rt, tp, rt, bt}, {rt, bt, l, bt}, {l, bt, l, tp}};
  const struct {
    POINT c, other;
    double degrees;
  } candidates[2] = {{c1, POINT{p1.x, p1.y}, 90}, {c2, POINT{p0.x, p0.y}, -90}};
  for (const auto& k : candidates) {
    const POINT q = CMicAbjustAngle::RotatePoint(k.c, k.other, k.degrees);
    double best = -1, bx = 0, by = 0;
    for (const auto& e : edges) {
      double x = 0, y = 0;
      if (!IntersectSegments(k.c.x, k.c.y, q.x, q.y, e[0], e[1], e[2], e[3], &x, &y)) continue;
      const double d = std::hypot(x - k.c.x, y - k.c.y);
      if (best < 0 || d < best) best = d, bx = x, by = y;
    }
    if (best >= 0 && best < 20) return centred(bx, by);
  }
  RECT r = centred(c1.x, c1.y);
  const int left = std::max(0, std::min<int>(r.left, W() - tw)), top = std::max(0, std::min<int>(r.top, H() - th));
  return RECT{left, top, left + tw, top + th};
}

int CAvmdView::DrawLineCrossTexts(int area, int figure, HDC dc) {
  const AvmdFigure& f = Peek(area, figure);
  const AvmdPoint p0 = f.points[0], p1 = f.points[1];
  if (p0 == p1) return -1;
  const int saved = SaveDC(dc);
  if (!saved) return -1;
  HFONT font = CreatePointFont(MulDiv(150, 72, GetDeviceCaps(dc, LOGPIXELSY)), "Arial", dc);
  if (font) SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  bool ok = font != nullptr;
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, length = std::hypot(dx, dy);
  if (ok && (line_cross_info_mode_ == 2 || line_cross_info_mode_ == 3)) {
    const int ox = TruncToInt(p0.x - 10 * dx / length) - p0.x, oy = TruncToInt(p0.y - 10 * dy / length) - p0.y;
    double mx = 0, my = 0;
    const double sign = dx > 0 ? 1 : -1, slope = dx != 0 ? dy / dx : 0;
    if (dx != 0 && std::fabs(slope) < 0.1) {
      mx = 30 * sign;
    } else if (dx != 0 && std::fabs(slope) <= 100) {
      const double r = std::sqrt(900 / (slope * slope + 1));
      mx = sign * r, my = sign * slope * r;
    } else {
      my = dy > 0 ? 30 : -30;
    }
    const struct {
      const char* text;
      int x, y;
    } labels[2] = {{"A", p0.x - oy, p0.y + ox}, {"B", p0.x + oy, p0.y - ox}};
    for (const auto& lb : labels) {
      const int cx = TruncToInt(lb.x + mx), cy = TruncToInt(lb.y + my);
      ok &= DrawOutlineText(lb.text, RECT{cx - 10, cy - 10, cx + 10, cy + 10}, 0xFFFFFF, 0x000000, kLabelFormat, dc) == 0;
    }
  }
  if (ok && (line_cross_info_mode_ == 1 || line_cross_info_mode_ == 3)) {
    char text[8];
    const int n = std::snprintf(text, sizeof text, "%d", figure);
    SIZE e{};
    ok &= GetTextExtentPoint32(dc, text, n, &e) != 0;
    const RECT box = GetFigureNumberRect(p0, p1, e.cx, e.cy);
    ok &= ok && DrawOutlineText(text, box, 0xFFFFFF, 0x000000, kLabelFormat, dc) == 0;
  }
  RestoreDC(dc, saved);
  if (font) DeleteObject(font);
  return ok ? 0 : -1;
}

// ---- rasters ----

CAvmdView::RasterStamp CAvmdView::StampOf(int area) const {
  return RasterStamp{area_changes_[area], config_type_ == 1 ? area_changes_[kAvmdAreas] : 0, geometry_changes_};
}

const std::uint8_t* CAvmdView::Raster(int area) const {
  Lock lock(mutex_);
  return area >= 1 && area <= kAvmdAreas ? rasters_[area].data() : nullptr;
}

void CAvmdView::FreeMask() {
  if (mask_dc_) {
    SelectObject(mask_dc_, mask_old_);
    DeleteDC(mask_dc_);
  }
  if (small_dc_) {
    SelectObject(small_dc_, small_old_);
    DeleteDC(small_dc_);
  }
  if (mask_bitmap_) DeleteObject(mask_bitmap_);
  if (small_bitmap_) DeleteObject(small_bitmap_);
  mask_dc_ = small_dc_ = nullptr;
  mask_bitmap_ = small_bitmap_ = nullptr;
  mask_bits_ = small_bits_ = nullptr;
  mask_w_ = mask_h_ = small_w_ = small_h_ = 0;
}

bool CAvmdView::EnsureMask() {
  const int rw = RasterWidth(), rh = RasterHeight();
  if (mask_dc_ && mask_w_ == W() && mask_h_ == H() && small_w_ == rw && small_h_ == rh) return true;
  FreeMask();
  auto make = [](int w, int h, HDC* dc, HBITMAP* bitmap, HGDIOBJ* old, std::uint32_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    *dc = CreateCompatibleDC(nullptr);
    void* memory = nullptr;
    *bitmap = *dc ? CreateDIBSection(*dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0) : nullptr;
    if (!*bitmap) return false;
    *old = SelectObject(*dc, *bitmap);
    *bits = static_cast<std::uint32_t*>(memory);
    return *old != nullptr;
  };
  if (!make(W(), H(), &mask_dc_, &mask_bitmap_, &mask_old_, &mask_bits_) ||
      !make(rw, rh, &small_dc_, &small_bitmap_, &small_old_, &small_bits_)) {
    FreeMask();
    return false;
  }
  mask_w_ = W(), mask_h_ = H(), small_w_ = rw, small_h_ = rh;
  std::fill(mask_bits_, mask_bits_ + static_cast<std::size_t>(W()) * H(), 0xFFFFFFFFu);
  return true;
}

int CAvmdView::RasteriseChangedAreas() {
  Lock lock(mutex_);
  if (!ready_) return -1;
  for (int a = 1; a <= kAvmdAreas; ++a)
    if (ValidArea(a) && !(raster_stamp_[a] == StampOf(a)) && RasteriseArea(a) != 0) return -1;
  return 0;
}

int CAvmdView::RasteriseArea(int area) {
  const int rw = RasterWidth(), rh = RasterHeight();
  std::uint8_t* raster = rasters_[area].data();
  // What paints into this mask: the area's own complete rectangles and
  // polygons (areas 1..15), and in type 1 area 16's figures linked to it.
  auto own = [&](int n) {
    const AvmdFigure& f = Peek(area, n);
    return area < kAvmdAreas && f.in_use && f.Complete() && (f.type == kFigureRectangle || f.type == kFigurePolygon);
  };
  auto linked = [&](int n) {
    if (config_type_ != 1 || !ValidArea(kAvmdAreas) || n > figure_max_) return false;
    const AvmdFigure& f = Peek(kAvmdAreas, n);
    return styles_[static_cast<std::size_t>(n)].linked_area == area && area > 0 && f.in_use && f.Complete() &&
           (f.type == kFigureRectangle || f.type == kFigurePolygon);
  };
  // Only the box of what paints is drawn, reduced and whitened again, so the
  // mask stays white between areas and the cost follows the figures' size.
  int bx0 = W(), by0 = H(), bx1 = -1, by1 = -1;
  auto extend = [&](const AvmdFigure& f) {
    const int n = f.type == kFigureRectangle ? 3 : f.count;
    for (int i = 0; i < n; ++i) {
      AvmdPoint p = f.points[static_cast<std::size_t>(i)];
      if (f.type == kFigureRectangle && i == 2) p = LimitCorner(p);
      bx0 = std::min(bx0, p.x), by0 = std::min(by0, p.y), bx1 = std::max(bx1, p.x), by1 = std::max(by1, p.y);
    }
  };
  for (int n = 1; n <= kAvmdFigures; ++n) {
    if (linked(n)) extend(Peek(kAvmdAreas, n));
    if (own(n)) extend(Peek(area, n));
  }
  // One pixel of margin for the fill rules, clipped to the mask.
  bx0 = std::max(0, bx0 - 1), by0 = std::max(0, by0 - 1);
  bx1 = std::min(W() - 1, bx1 + 1), by1 = std::min(H() - 1, by1 + 1);
  const std::size_t pixels = static_cast<std::size_t>(rw) * rh;
  std::memset(raster, 0, pixels);
  if (bx0 > bx1 || by0 > by1) {
    raster_stamp_[area] = StampOf(area);
    return 0;
  }
  if (!EnsureMask()) return -1;
  GpGraphics* g = nullptr;
  GpSolidFill* black = nullptr;
  GpStatus s = GdipCreateFromHDC(mask_dc_, &g);
  if (s == Ok) s = GdipSetSmoothingMode(g, SmoothingModeNone);
  if (s == Ok) s = GdipCreateSolidFill(kOpaqueBlack, &black);
  auto paint = [&](const AvmdFigure& f) {
    if (s != Ok) return;
    if (f.type == kFigureRectangle) {
      const AvmdPoint p0 = f.points[0], c = LimitCorner(f.points[2]);
      s = GdipFillRectangleI(g, black, p0.x, p0.y, c.x - p0.x + 1, c.y - p0.y + 1);
    } else if (f.count >= 3) {  // fewer points enclose nothing
      GpPoint p[kAvmdMaxPoints];
      for (int i = 0; i < f.count; ++i) p[i] = ToGp(f.points[static_cast<std::size_t>(i)]);
      s = GdipFillPolygonI(g, black, p, f.count, FillModeWinding);
    }
  };
  for (int n = 1; n <= kAvmdFigures; ++n)
    if (linked(n)) paint(Peek(kAvmdAreas, n));
  for (int n = 1; n <= kAvmdFigures; ++n)
    if (own(n)) paint(Peek(area, n));
  if (black) GdipDeleteBrush(black);
  if (g) GdipDeleteGraphics(g);
  // The raster pixels whose source spans meet the box, with one to spare.
  const int rx0 = std::max(0, static_cast<int>(static_cast<std::int64_t>(bx0) * rw / W()) - 1);
  const int ry0 = std::max(0, static_cast<int>(static_cast<std::int64_t>(by0) * rh / H()) - 1);
  const int rx1 = std::min(rw, static_cast<int>((static_cast<std::int64_t>(bx1) + 1) * rw / W()) + 2);
  const int ry1 = std::min(rh, static_cast<int>((static_cast<std::int64_t>(by1) + 1) * rh / H()) + 2);
  bool reduced = false;
  if (s == Ok) {
    SetStretchBltMode(small_dc_, BLACKONWHITE);
    IntersectClipRect(small_dc_, rx0, ry0, rx1, ry1);
    reduced = StretchBlt(small_dc_, 0, 0, rw, rh, mask_dc_, 0, 0, W(), H(), SRCCOPY);
    SelectClipRgn(small_dc_, nullptr);
  }
  for (int y = by0; y <= by1; ++y)
    std::fill(mask_bits_ + static_cast<std::size_t>(y) * W() + bx0, mask_bits_ + static_cast<std::size_t>(y) * W() + bx1 + 1,
              0xFFFFFFFFu);
  if (!reduced) return -1;
  for (int y = ry0; y < ry1; ++y)
    for (int x = rx0; x < rx1; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * rw + x;
      raster[i] = (small_bits_[i] & 0xFFFFFF) != 0xFFFFFF;
    }
  raster_stamp_[area] = StampOf(area);
  return 0;
}

}  // namespace overlay
