// CAvmdView: sensing figures edited with the mouse and the editing setters.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "overlay/avmd_view.h"

namespace overlay {

namespace {

// Positions of a drag that left the window arrive as unsigned 16-bit values.
constexpr int Unwrap(int v) { return v > 9999 ? v - 65536 : v; }

constexpr int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

bool NearFirstPoint(const AvmdFigure& f, int x, int y) {
  return f.count >= 3 && std::abs(x - f.points[0].x) < 10 && std::abs(y - f.points[0].y) < 10;
}

// Owns the GDI+ objects of one hit test.
struct PathDeleter {
  void operator()(plat::GpPath* p) const { plat::GdipDeletePath(p); }
};
struct RegionDeleter {
  void operator()(plat::GpRegion* r) const { plat::GdipDeleteRegion(r); }
};
using PathPtr = std::unique_ptr<plat::GpPath, PathDeleter>;
using RegionPtr = std::unique_ptr<plat::GpRegion, RegionDeleter>;

PathPtr NewPath(plat::FillMode mode) {
  plat::GpPath* p = nullptr;
  return PathPtr(plat::GdipCreatePath(mode, &p) == plat::Ok ? p : nullptr);
}

// Whether path contains (x, y); -1 when the layer fails.
int PathContains(plat::GpPath* path, int x, int y) {
  plat::GpRegion* r = nullptr;
  if (plat::GdipCreateRegionPath(path, &r) != plat::Ok) return -1;
  RegionPtr region(r);
  plat::BOOL inside = 0;
  if (plat::GdipIsVisibleRegionPointI(region.get(), x, y, nullptr, &inside) != plat::Ok) return -1;
  return inside ? 1 : 0;
}

}  // namespace

// ---- helpers ----

int CAvmdView::FirstFreeFigure() const {
  for (int f = 1; f <= figure_max_; ++f)
    if (!Peek(edit_area_, f).in_use) return f;
  return 0;
}

bool CAvmdView::IsFigureValid(const AvmdFigure& f) const {
  const int n = f.count;
  if (n <= 1) return false;
  const AvmdPoint p0 = f.points[0];
  bool spread = false;
  for (int i = 1; i < n; ++i)
    if (std::abs(f.points[static_cast<std::size_t>(i)].x - p0.x) > 4 ||
        std::abs(f.points[static_cast<std::size_t>(i)].y - p0.y) > 4)
      spread = true;
  if (!spread) return false;
  int cx = n, cy = n;
  for (int i = 1; i < n; ++i) {
    const AvmdPoint p = f.points[static_cast<std::size_t>(i)];
    const bool near_x = std::abs(p0.x - p.x) <= 4, near_y = std::abs(p0.y - p.y) <= 4;
    if (i == 2 && near_x && near_y) {
      cx = cy = n - 2;
    } else {
      cx -= near_x;
      cy -= near_y;
    }
  }
  return cx > 1 && cy > 1;
}

void CAvmdView::CancelDrawing() {
  if (edit_area_ >= 1 && edit_area_ <= kAvmdAreas && drawn_figure_ >= 1 && drawn_figure_ <= kAvmdFigures) {
    AvmdFigure& f = Fig(edit_area_, drawn_figure_);
    // Only a figure that is not complete is under construction.
    if (!f.Complete()) ClearFigureBody(&f, true);
  }
  drawing_ = 0;
}

void CAvmdView::CancelInProgress() {
  if (drawing_ != 1) return;
  if (depth_drawn_frame_ != 0)
    CancelDepthDrawing();
  else
    CancelDrawing();
}

int CAvmdView::DropSelection() {
  if (draw_type_ != 0) return -1;
  if (edit_figure_ != 0) EndDrag();
  edit_figure_ = 0;
  return 0;
}

void CAvmdView::CloseDrawnPolygon(AvmdFigure* f) {
  f->poly_state = 1;
  f->points[static_cast<std::size_t>(f->count)] = AvmdPoint{};
  f->in_use = 1;
  drawing_ = 0;
  // The sixteenth point closes at a button-down: its text is stored here.
  StoreFigureText(edit_area_, drawn_figure_);
}

void CAvmdView::SetDrawingRectangleCorner(int x, int y) {
  x = Clamp(x, 0, W() - 1);
  y = Clamp(y, 0, H() - 1);
  if (x == anchor_.x || y == anchor_.y) return;
  AvmdFigure& f = Fig(edit_area_, drawn_figure_);
  const int l = std::min(x, anchor_.x), r = std::max(x, anchor_.x);
  const int t = std::min(y, anchor_.y), b = std::max(y, anchor_.y);
  f.points[0] = {l, t};
  f.points[1] = {r, t};
  f.points[2] = {r, b};
  f.points[3] = {l, b};
}

void CAvmdView::SetDrawingLineEnd(int x, int y) {
  Fig(edit_area_, drawn_figure_).points[1] = {Clamp(x, 0, W() - 1), Clamp(y, 0, H() - 1)};
}

// ---- mouse ----

int CAvmdView::SensingLButtonDown(int x, int y) {
  Lock lock(mutex_);
  if (!ready_ || !ValidArea(edit_area_)) return -1;
  if (draw_type_ != 0 && FirstFreeFigure() == 0) return -1;
  if (x < 0 || x >= W() || y < 0 || y >= H()) return -1;
  const int ea = edit_area_;
  switch (draw_type_) {
    case kFigureRectangle:
    case kFigureLine:
      // A button-down while one is still dragged out keeps that drag.
      if (drawing_ == 1) {
        SelectModeLButtonDown(x, y);
        return 0;
      }
      {
        const int n = FirstFreeFigure();
        AvmdFigure& f = Fig(ea, n);
        f.points[0] = {x, y};
        f.type = draw_type_;
        drawn_figure_ = n;
        anchor_ = {x, y};
        drawing_ = 1;
      }
      return 0;
    case kFigurePolygon: {
      if (drawing_ != 1) {
        const int n = FirstFreeFigure();
        AvmdFigure& f = Fig(ea, n);
        f.points[static_cast<std::size_t>(f.count++)] = {x, y};
        f.type = kFigurePolygon;
        f.poly_state = 2;
        drawn_figure_ = n;
        drawing_ = 1;
        return 0;
      }
      AvmdFigure& f = Fig(ea, drawn_figure_);
      if (!NearFirstPoint(f, x, y)) {
        f.points[static_cast<std::size_t>(f.count++)] = {x, y};
        if (f.count < kAvmdMaxPoints) {
          f.poly_state = 2;
          return 0;
        }
      }
      if (!IsFigureValid(f)) {
        CancelDrawing();
        return -1;
      }
      CloseDrawnPolygon(&f);
      return 0;
    }
    default:
      SelectModeLButtonDown(x, y);
      return 0;
  }
}

int CAvmdView::SensingMouseMove(int x, int y) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  if (draw_type_ == kFigureRectangle || draw_type_ == kFigureLine) {
    x = Unwrap(x);
    y = Unwrap(y);
  } else if (x < 0 || x >= W() || y < 0 || y >= H()) {
    return -1;
  }
  SelectModeMouseMove(x, y);
  if (drawing_ != 1 || !ValidArea(edit_area_)) return -1;
  AvmdFigure& f = Fig(edit_area_, drawn_figure_);
  switch (draw_type_) {
    case kFigureRectangle:
      f.in_use = 1;
      f.rect_state = 3;
      SetDrawingRectangleCorner(x, y);
      f.type = kFigureRectangle;
      break;
    case kFigurePolygon:
      f.poly_state = NearFirstPoint(f, x, y) ? 3 : 2;
      f.points[static_cast<std::size_t>(f.count)] = {x, y};  // the uncounted rubber-band point
      break;
    case kFigureLine:
      f.in_use = 1;
      f.line_state = 3;
      SetDrawingLineEnd(x, y);
      f.type = kFigureLine;
      break;
    default: break;
  }
  return 0;
}

int CAvmdView::SensingLButtonUp(int x, int y) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  const bool dragged_out = (draw_type_ == kFigureRectangle || draw_type_ == kFigureLine) && drawing_ == 1;
  if (dragged_out) {
    x = Unwrap(x);
    y = Unwrap(y);
  } else if (x < 0 || x >= W() || y < 0 || y >= H()) {
    // A drag ended outside still validates its figure.
    EndSelectModeDrag();
    EndDrag();
    return -1;
  }
  if (draw_type_ != 0 && drawing_ == 1 && ValidArea(edit_area_)) {
    AvmdFigure& f = Fig(edit_area_, drawn_figure_);
    const AvmdPoint end{Clamp(x, 0, W() - 1), Clamp(y, 0, H() - 1)};
    switch (draw_type_) {
      case kFigureRectangle:
        if (end.x == anchor_.x || end.y == anchor_.y) break;
        SetDrawingRectangleCorner(x, y);
        f.count = 4;
        f.type = kFigureRectangle;
        f.in_use = 1;
        f.rect_state = 1;
        drawing_ = 0;
        StoreFigureText(edit_area_, drawn_figure_);
        return 0;
      case kFigurePolygon:
        StoreFigureText(edit_area_, drawn_figure_);
        return 0;
      default:
        if (end == anchor_) break;
        SetDrawingLineEnd(x, y);
        f.count = 2;
        f.type = kFigureLine;
        f.in_use = 1;
        f.line_state = 1;
        drawing_ = 0;
        StoreFigureText(edit_area_, drawn_figure_);
        return 0;
    }
    CancelDrawing();
    return -1;
  }
  if (draw_type_ != 0) return 0;
  SelectModeMouseMove(x, y);
  EndSelectModeDrag();
  return HitTestSelect(x, y);
}

// ---- select mode ----

void CAvmdView::AddSegmentBand(AvmdPoint a, AvmdPoint b, plat::GpPath* path) {
  if (b.x < a.x) std::swap(a, b);
  const double xs = a.x, ys = a.y, xe = b.x, ye = b.y;
  const double m = xs == xe ? 1025.0 : (ye - ys) / (xe - xs);
  plat::GpPoint c[4];
  if (std::fabs(m) < 0.04) {
    c[0] = {a.x, a.y - 5}, c[1] = {a.x, a.y + 5}, c[2] = {b.x, b.y + 5}, c[3] = {b.x, b.y - 5};
  } else if (std::fabs(m) > 25) {
    c[0] = {a.x - 5, a.y}, c[1] = {a.x + 5, a.y}, c[2] = {b.x + 5, b.y}, c[3] = {b.x - 5, b.y};
  } else {
    const double q = -1.0 / m;
    const double d = std::trunc(std::sqrt(25.0 / (q * q + 1)));
    auto at = [&](double x, double x0, double y0) {
      return plat::GpPoint{static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(x * q + y0 - x0 * q))};
    };
    c[0] = at(xs - d, xs, ys), c[1] = at(xs + d, xs, ys), c[2] = at(xe + d, xe, ye), c[3] = at(xe - d, xe, ye);
  }
  plat::GdipStartPathFigure(path);
  plat::GdipAddPathPolygonI(path, c, 4);
}

void CAvmdView::AddHitPath(const AvmdFigure& f, plat::GpPath* path) {
  if (f.type == kFigurePolygon) {
    plat::GpPoint p[kAvmdMaxPoints];
    for (int i = 0; i < f.count; ++i)
      p[i] = {f.points[static_cast<std::size_t>(i)].x, f.points[static_cast<std::size_t>(i)].y};
    plat::GdipStartPathFigure(path);
    plat::GdipAddPathPolygonI(path, p, f.count);
  } else if (f.type == kFigureRectangle) {
    plat::GdipAddPathRectangleI(path, f.points[0].x, f.points[0].y, f.points[2].x - f.points[0].x,
                                f.points[2].y - f.points[0].y);
  } else {
    AddSegmentBand(f.points[0], f.points[1], path);
  }
}

int CAvmdView::HitTestSelect(int x, int y) {
  if (!ValidArea(edit_area_)) return 0;
  const int n = figure_max_, s = edit_figure_;
  for (int i = 1; i <= n; ++i) {
    // The selected figure comes last, so repeated clicks step through a stack.
    int v = s >= 1 ? s - i : n - i + 1;
    if (v < 1) v += n;
    const AvmdFigure& f = Peek(edit_area_, v);
    // A free figure's outline is empty.
    if (!f.in_use) continue;
    PathPtr path = NewPath(f.type == kFigurePolygon ? plat::FillModeWinding : plat::FillModeAlternate);
    if (!path) return -1;
    AddHitPath(f, path.get());
    const int inside = PathContains(path.get(), x, y);
    if (inside < 0) return -1;
    if (inside == 1) {
      if (v != edit_figure_) EndDrag();
      edit_figure_ = v;
      return 0;
    }
  }
  return 0;
}

int CAvmdView::PickFigurePoint(int x, int y) {
  const AvmdFigure& f = Peek(edit_area_, edit_figure_);
  for (int i = 0; i < f.count; ++i) {
    const AvmdPoint p = f.points[static_cast<std::size_t>(i)];
    if (std::abs(p.x - x) < 5 && std::abs(p.y - y) < 5) {
      picked_point_ = i;
      last_drag_ = p;
      drag_mode_ = 2;
      return 0;
    }
  }
  return 1;
}

int CAvmdView::SelectModeLButtonDown(int x, int y) {
  if (edit_figure_ < 1 || edit_figure_ > kAvmdFigures || !ValidArea(edit_area_)) return 0;
  const AvmdFigure& f = Peek(edit_area_, edit_figure_);
  if (!f.in_use) return 0;
  PathPtr path = NewPath(f.type == kFigurePolygon ? plat::FillModeWinding : plat::FillModeAlternate);
  if (!path) return -1;
  int inside = 0;
  if (f.type == kFigureLine) {
    const AvmdPoint a = f.points[0], b = f.points[1];
    const plat::GpPoint grip[4] = {{a.x - 10, a.y - 10}, {a.x + 10, a.y + 10}, {b.x + 10, b.y + 10}, {b.x - 10, b.y - 10}};
    plat::GdipAddPathPolygonI(path.get(), grip, 4);
    // The grip parallelogram is flat for a slope of +1: the hit band joins it.
    // Each is tested alone, since one alternate-filled path would cut their
    // overlap out of both.
    PathPtr band = NewPath(plat::FillModeAlternate);
    if (!band) return -1;
    AddSegmentBand(a, b, band.get());
    inside = PathContains(band.get(), x, y);
    if (inside < 0) return -1;
  } else {
    AddHitPath(f, path.get());
  }
  if (inside == 0) inside = PathContains(path.get(), x, y);
  if (inside < 0) return -1;
  if (inside == 1) {
    drag_mode_ = 1;
    last_drag_ = {x, y};
    PickFigurePoint(x, y);
  } else if (PickFigurePoint(x, y) != 0) {
    EndDrag();
    return 0;
  }
  scratch_ = f;
  return 0;
}

int CAvmdView::SelectModeMouseMove(int x, int y) {
  if (drag_mode_ == 1) {
    MoveSelectedFigure(x, y);
  } else if (drag_mode_ == 2) {
    MoveSelectedPoint(x, y);
  } else {
    return 1;
  }
  return 0;
}

void CAvmdView::MoveSelectedFigure(int x, int y) {
  if (!ValidArea(edit_area_) || edit_figure_ < 1) return;
  AvmdFigure& f = Fig(edit_area_, edit_figure_);
  if (f.count <= 0) return;
  int min_x = f.points[0].x, max_x = min_x, min_y = f.points[0].y, max_y = min_y;
  for (int i = 1; i < f.count; ++i) {
    const AvmdPoint p = f.points[static_cast<std::size_t>(i)];
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const int nx = Clamp(x, last_drag_.x - min_x, last_drag_.x - max_x + W());
  const int ny = Clamp(y, last_drag_.y - min_y, last_drag_.y - max_y + H());
  for (int i = 0; i < f.count; ++i) {
    f.points[static_cast<std::size_t>(i)].x += nx - last_drag_.x;
    f.points[static_cast<std::size_t>(i)].y += ny - last_drag_.y;
  }
  last_drag_ = {nx, ny};
  StoreFigureText(edit_area_, edit_figure_);
}

void CAvmdView::UpdateRectangleHandle(int x, int y) {
  const AvmdFigure& f = Peek(edit_area_, edit_figure_);
  const AvmdPoint p0 = f.points[0], p1 = f.points[1], p2 = f.points[2], p3 = f.points[3];
  bool cx = false, cy = false;
  int both = picked_point_, x_only = picked_point_, y_only = picked_point_;
  switch (picked_point_) {
    case 0: cx = x > p2.x, cy = y > p2.y, both = 2, x_only = 1, y_only = 3; break;
    case 1: cx = x < p3.x, cy = y > p3.y, both = 3, x_only = 0, y_only = 2; break;
    case 2: cx = x < p0.x, cy = y < p0.y, both = 0, x_only = 3, y_only = 1; break;
    case 3: cx = x > p1.x, cy = y < p1.y, both = 1, x_only = 2, y_only = 0; break;
    default: return;
  }
  if (cx && cy) {
    picked_point_ = both;
  } else if (cx) {
    picked_point_ = x_only;
  } else if (cy) {
    picked_point_ = y_only;
  }
}

void CAvmdView::MoveSelectedPoint(int x, int y) {
  if (!ValidArea(edit_area_) || edit_figure_ < 1 || picked_point_ < 0) return;
  x = Clamp(x, 0, W());
  y = Clamp(y, 0, H());
  const int dx = x - last_drag_.x, dy = y - last_drag_.y;
  AvmdFigure& f = Fig(edit_area_, edit_figure_);
  if (picked_point_ >= f.count) return;
  if (f.type == kFigureRectangle) {
    int left = f.points[0].x, top = f.points[0].y, right = f.points[2].x, bottom = f.points[2].y;
    UpdateRectangleHandle(x, y);
    switch (picked_point_) {
      case 0: left += dx, top += dy; break;
      case 1: right += dx, top += dy; break;
      case 2: right += dx, bottom += dy; break;
      default: left += dx, bottom += dy; break;
    }
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    f.points[0] = {left, top};
    f.points[1] = {right, top};
    f.points[2] = {right, bottom};
    f.points[3] = {left, bottom};
  } else {
    f.points[static_cast<std::size_t>(picked_point_)].x += dx;
    f.points[static_cast<std::size_t>(picked_point_)].y += dy;
  }
  last_drag_ = f.points[static_cast<std::size_t>(picked_point_)];
  StoreFigureText(edit_area_, edit_figure_);
}

int CAvmdView::EndSelectModeDrag() {
  if (drag_mode_ == 0) return 0;
  EndDrag();
  if (!ValidArea(edit_area_) || edit_figure_ < 1) return 0;
  const AvmdFigure& f = Peek(edit_area_, edit_figure_);
  bool bad = false;
  if (f.type == kFigureRectangle) {
    bad = !(f.points[2].x > f.points[0].x && f.points[2].y > f.points[0].y);
  } else if (f.type == kFigurePolygon) {
    bad = !IsFigureValid(f);
  } else if (f.type == kFigureLine) {
    bad = f.points[0] == f.points[1];
  }
  if (!bad) return 0;
  Fig(edit_area_, edit_figure_) = scratch_;
  return -1;
}

// ---- deletion and setters ----

int CAvmdView::ClearFigure(int area, int figure) {
  Lock lock(mutex_);
  if (area < 1 || area > kAvmdAreas || figure < 1 || figure > kAvmdFigures) return -3;
  if (drawing_ == 1 && area == edit_area_ && figure == drawn_figure_) CancelDrawing();
  ClearFigureBody(&Fig(area, figure), false);
  return 0;
}

int CAvmdView::DeleteAvmdSensingFigure(int n) {
  Lock lock(mutex_);
  if (n == 0 || n == -1) {
    CancelInProgress();
    for (int a = 1; a <= kAvmdAreas; ++a) {
      if (n == 0 && a != edit_area_) continue;
      for (int f = 1; f <= kAvmdFigures; ++f) ClearFigureBody(&Fig(a, f), false);
    }
  } else if (draw_type_ == 0 && n >= 1 && n <= figure_max_ && edit_area_ >= 1 && edit_area_ <= kAvmdAreas) {
    ClearFigure(edit_area_, n);
  } else {
    return -1;
  }
  DropSelection();
  return 0;
}

int CAvmdView::SetAvmdSensingDrawType(int type) {
  Lock lock(mutex_);
  if (!ready_ || type < 0 || type > 3) return -1;
  if (draw_type_ == 0 && type != 0) DropSelection();
  CancelInProgress();
  EndDrag();
  draw_type_ = type;
  return 0;
}

int CAvmdView::GetAvmdSensingDrawType() const { return ReadLocked(draw_type_); }

int CAvmdView::SetAvmdSensingEditArea(int area) {
  Lock lock(mutex_);
  if (!ready_ || !ValidArea(area)) return -1;
  CancelInProgress();
  EndDrag();
  if (config_type_ != 0) DropSelection();
  edit_area_ = area;
  return 0;
}

int CAvmdView::GetAvmdSensingEditArea() const { return ReadLocked(edit_area_); }

int CAvmdView::SetAvmdSensingEditFigureNo(int n) {
  Lock lock(mutex_);
  if (!ready_ || draw_type_ != 0 || n > figure_max_ || n < 0) return -1;
  if (n != edit_figure_) EndDrag();
  edit_figure_ = n;
  return 0;
}

int CAvmdView::GetAvmdSensingEditFigureNo() const { return ReadLocked(edit_figure_); }

int CAvmdView::SetAvmdSensingDrawFigureMax(int n) {
  Lock lock(mutex_);
  if (!ready_ || n < 1 || n > kAvmdFigures) return -1;
  CancelInProgress();
  if (n < figure_max_) {
    for (int a = 1; a <= kAvmdAreas; ++a)
      for (int f = n + 1; f <= figure_max_; ++f) ClearFigureBody(&Fig(a, f), false);
    // Each deletion drops the selection (the draw type held at 0).
    EndDrag();
    edit_figure_ = 0;
  }
  figure_max_ = n;
  return 0;
}

int CAvmdView::GetAvmdSensingDrawFigureMax() const { return ReadLocked(figure_max_); }

int CAvmdView::SetAvmdSensingEditMode(int mode) {
  Lock lock(mutex_);
  if (!ready_ || mode < 0 || mode > 2) return -1;
  edit_mode_ = mode == 0 ? 1 : mode;
  return 0;
}

int CAvmdView::GetAvmdSensingEditMode() const { return ReadLocked(edit_mode_); }

int CAvmdView::GetAvmdSensingFigureCount(int area) const {
  Lock lock(mutex_);
  if (area < 1 || area > kAvmdAreas) return -3;
  int count = 0;
  for (int f = 1; f <= figure_max_; ++f) count += Peek(area, f).Complete();
  return count;
}

}  // namespace overlay
