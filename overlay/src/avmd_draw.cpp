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
#include <cstring>

#include "overlay/avmd_view.h"

namespace overlay {

using namespace plat;

struct CAvmdView::DrawTools {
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
