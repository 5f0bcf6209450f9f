// CAvmdView: depth frames (two rectangles of a fixed aspect ratio, edited
// with the mouse or set by the host) and the perspective grid drawn from the
// camera's depth result. Frames are kept in depth display pixels.
//
// The count of frames always equals the frames set: a frame being drawn is
// in use but not counted until its button-up, and only freeing a counted
// frame lowers the count.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "avmd_internal.h"
#include "overlay/avmd_view.h"

namespace overlay {

using namespace plat;
using avmd_internal::InRange;
using avmd_internal::TruncToInt;

namespace {

constexpr int kNoResult = -10001;

// Positions of a drag that left the window arrive as unsigned 16-bit values.
constexpr int Unwrap(int v) { return v > 9999 ? v - 65536 : v; }

constexpr int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

constexpr ARGB kDepthOrange = 0xFFFF9933, kDepthWhite = 0xFFFFFFFF, kDepthBlue = 0xFF007FFF;
constexpr COLORREF kGridColor = 0xFFFF66;

}  // namespace

// ---- mouse ----

void CAvmdView::CancelDepthDrawing() {
  if (depth_drawn_frame_ != 0) depth_frames_[static_cast<std::size_t>(depth_drawn_frame_)] = AvmdDepthFrame{};
  depth_drawn_frame_ = 0;
  drawing_ = 0;
}

void CAvmdView::ConstrainDepthCorner(int x, int y) {
  AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(depth_drawn_frame_)];
  const int ax = f.left, ay = f.top;
  const double r = static_cast<double>(depth_rate_y_) / depth_rate_x_;
  x = Clamp(x, 0, depth_display_[0] - 1);
  const int dx = x - ax;
  const double height = std::abs(dx) * r;
  const int ny = Clamp(TruncToInt(y > ay ? ay + height : ay - height), 0, depth_display_[1] - 1);
  const int dy = std::abs(ny - ay);
  // The height was limited: the width follows it.
  if (height > dy) x = TruncToInt(dx > 0 ? ax + dy / r : ax - dy / r);
  f.right = x;
  f.bottom = ny;
}

int CAvmdView::DepthLButtonDown(int x, int y) {
  Lock lock(mutex_);
  if (!ready_ || depth_frame_view_ == 0 || !InRange(x, 0, 9999) || !InRange(y, 0, 9999)) return -1;
  if (depth_draw_type_ == 1) {
    if (depth_frame_count_ >= 2) return -1;
    if (drawing_ == 1) return 0;
    int n = 1;
    while (n <= 2 && depth_frames_[static_cast<std::size_t>(n)].in_use) ++n;
    if (n > 2) return -1;
    AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(n)];
    f.in_use = true;
    f.left = f.right = x;
    f.top = f.bottom = y;
    depth_drawn_frame_ = n;
    drawing_ = 1;
    return 0;
  }
  if (depth_draw_type_ != 0) return -1;
  int pick = 0;
  std::int64_t best = 0;
  for (int n = 1; n <= 2; ++n) {
    const AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(n)];
    if (!f.in_use || x < std::min(f.left, f.right) || x > std::max(f.left, f.right) ||
        y < std::min(f.top, f.bottom) || y > std::max(f.top, f.bottom))
      continue;
    const std::int64_t cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
    const std::int64_t d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
    if (pick == 0 || d < best) pick = n, best = d;
  }
  SelectDepthFrame(pick);
  return 0;
}

int CAvmdView::DepthMouseMove(int x, int y) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  if (depth_draw_type_ != 1) return 0;
  if (depth_frame_count_ > 1) return -1;
  if (drawing_ == 1 && depth_drawn_frame_ != 0) ConstrainDepthCorner(Unwrap(x), Unwrap(y));
  return 0;
}

int CAvmdView::DepthLButtonUp(int x, int y) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  if (depth_draw_type_ != 1) return 0;
  if (depth_frame_count_ >= 2) return -1;
  if (drawing_ != 1 || depth_drawn_frame_ == 0) return 0;
  x = Unwrap(x);
  y = Unwrap(y);
  AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(depth_drawn_frame_)];
  if (x == f.left || y == f.top) {
    CancelDepthDrawing();
    return -1;
  }
  ConstrainDepthCorner(x, y);
  const int l = std::min(f.left, f.right), r = std::max(f.left, f.right);
  const int t = std::min(f.top, f.bottom), b = std::max(f.top, f.bottom);
  f.left = l, f.right = r, f.top = t, f.bottom = b;
  ++depth_frame_count_;
  depth_drawn_frame_ = 0;
  drawing_ = 0;
  return 0;
}

// ---- host ----

int CAvmdView::SetDepthFrame(int n, int x, int y, int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(n, 1, 2) || !InRange(x, 0, 9999) || !InRange(y, 0, 9999) || !InRange(width, 1, 9999) ||
      !InRange(height, 1, 9999))
    return -1;
  AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(n)];
  const double sx = depth_scale_[0], sy = depth_scale_[1];
  f.left = TruncToInt(x * sx);
  f.top = TruncToInt(y * sy);
  f.right = TruncToInt(width * sx + f.left);
  f.bottom = TruncToInt(height * sy + f.top);
  // A frame being drawn is set by the host instead.
  if (depth_drawn_frame_ == n) {
    depth_drawn_frame_ = 0;
    drawing_ = 0;
    f.in_use = false;
  }
  if (!f.in_use) {
    f.in_use = true;
    ++depth_frame_count_;
  }
  return 0;
}

int CAvmdView::GetDepthFrame(int n, int which) const {
  Lock lock(mutex_);
  if (!ready_ || !InRange(n, 1, 2) || !InRange(which, 0, 3)) return -1;
  const AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(n)];
  const double sx = depth_scale_[0], sy = depth_scale_[1];
  const int w = TruncToInt(std::abs(f.right - f.left) / sx), h = TruncToInt(std::abs(f.bottom - f.top) / sy);
  const int rx = depth_rate_x_, ry = depth_rate_y_;
  switch (which) {
    case 0: return TruncToInt(f.left / sx);
    case 1: return TruncToInt(f.top / sy);
    case 2: return rx <= ry ? w : h * rx / ry;
    default: return ry < rx ? h : ry * w / rx;
  }
}

int CAvmdView::DeleteDepthFrame(int n) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  if (n != 1 && n != 2) return -3;
  AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(n)];
  const bool counted = f.in_use && depth_drawn_frame_ != n;
  if (depth_drawn_frame_ == n) {
    depth_drawn_frame_ = 0;
    drawing_ = 0;
  }
  f = AvmdDepthFrame{};
  if (depth_edit_figure_ == n) depth_edit_figure_ = 0;
  if (counted) depth_frame_count_ = std::max(0, depth_frame_count_ - 1);
  return 0;
}

int CAvmdView::DeleteDepthAllFrame() {
  Lock lock(mutex_);
  if (!ready_) return -1;
  for (int n = 1; n <= 2; ++n)
    if (DeleteDepthFrame(n) != 0) return -1;
  return 0;
}

void CAvmdView::ResetDepth() {
  Lock lock(mutex_);
  for (int n = 1; n <= 2; ++n)
    if (DeleteDepthFrame(n) != 0) break;
  depth_result_.fill(kNoResult);
  for (auto& f : depth_frames_) f.dash_style = DashStyleSolid;
  depth_edit_figure_ = 0;
  depth_draw_type_ = 1;
}

int CAvmdView::SetDepthResult(int p1, int p2, int x, int y, int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(p1, -10000, 10000) || !InRange(p2, -10000, 10000) || !InRange(x, 0, 9999) ||
      !InRange(y, 0, 9999) || !InRange(width, 0, 9999) || !InRange(height, 0, 9999))
    return -1;
  const double sx = depth_scale_[0], sy = depth_scale_[1];
  // The horizon heights scale horizontally, as the camera's tools expect.
  depth_result_ = {TruncToInt(p1 * sx), TruncToInt(p2 * sx), TruncToInt(x * sx),
                   TruncToInt(y * sy),  TruncToInt(width * sx), TruncToInt(height * sy)};
  return 0;
}

int CAvmdView::GetDepthResult(int i) const {
  Lock lock(mutex_);
  return InRange(i, 0, 5) ? depth_result_[static_cast<std::size_t>(i)] : kNoResult;
}

int CAvmdView::SetDepthAreaFrontSize(int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(width, 1, 9999) || !InRange(height, 1, 9999)) return -1;
  depth_front_ = {width, height};
  for (int i = 0; i < 2; ++i) depth_scale_[i] = static_cast<double>(depth_display_[i]) / depth_front_[i];
  return 0;
}

int CAvmdView::GetDepthAreaFrontSize(int which) const {
  Lock lock(mutex_);
  if (!ready_ || (which != 0 && which != 1)) return -1;
  return depth_front_[static_cast<std::size_t>(which)];
}

int CAvmdView::SetDepthDrawType(int type) {
  Lock lock(mutex_);
  if (!ready_ || (type != 0 && type != 1)) return -1;
  if (depth_drawn_frame_ != 0) CancelDepthDrawing();
  if (depth_edit_figure_ != 0) depth_frames_[static_cast<std::size_t>(depth_edit_figure_)].dash_style = DashStyleSolid;
  depth_edit_figure_ = 0;
  depth_draw_type_ = type;
  return 0;
}

int CAvmdView::GetDepthDrawType() const { return ReadLocked(depth_draw_type_); }

int CAvmdView::SelectDepthFrame(int n) {
  if (depth_edit_ != 1 || !InRange(n, 0, 2) || n == depth_edit_figure_) return -1;
  if (n != 0 && depth_edit_figure_ == 0 && !depth_frames_[static_cast<std::size_t>(n)].in_use) return -1;
  const bool styles = config_type_ == 1;
  if (depth_edit_figure_ != 0 && styles)
    depth_frames_[static_cast<std::size_t>(depth_edit_figure_)].dash_style = DashStyleSolid;
  if (n != 0 && styles) depth_frames_[static_cast<std::size_t>(n)].dash_style = DashStyleDash;
  depth_edit_figure_ = n;
  return 0;
}

int CAvmdView::SetDepthEditFigureNo(int n) {
  Lock lock(mutex_);
  return SelectDepthFrame(n);
}

int CAvmdView::GetDepthEditFigureNo() const {
  Lock lock(mutex_);
  return depth_edit_ == 1 ? depth_edit_figure_ : 0;
}

int CAvmdView::SetDepthFrameCount(int n) {
  Lock lock(mutex_);
  return ready_ && InRange(n, 0, 2) ? 0 : -1;
}

int CAvmdView::GetDepthFrameCount() const { return ReadLocked(depth_frame_count_); }

int CAvmdView::SetDepthFrameRateX(int rate) { return StoreLocked(&depth_rate_x_, rate, 1, 5); }

int CAvmdView::GetDepthFrameRateX() const { return ReadLocked(depth_rate_x_); }

int CAvmdView::SetDepthFrameRateY(int rate) { return StoreLocked(&depth_rate_y_, rate, 1, 5); }

int CAvmdView::GetDepthFrameRateY() const { return ReadLocked(depth_rate_y_); }

int CAvmdView::SetDepthFrameView(int value) { return StoreLocked(&depth_frame_view_, value, 0, 1); }

int CAvmdView::GetDepthFrameView() const { return ReadLocked(depth_frame_view_); }

int CAvmdView::SetDepthResultView(int value) { return StoreLocked(&depth_result_view_, value, 0, 1); }

int CAvmdView::GetDepthResultView() const { return ReadLocked(depth_result_view_); }

AvmdDepthFrame CAvmdView::GetDepthFrameRecord(int n) const {
  Lock lock(mutex_);
  return InRange(n, 1, 2) ? depth_frames_[static_cast<std::size_t>(n)] : AvmdDepthFrame{};
}

// ---- drawing ----

int CAvmdView::DrawDepth(HDC dc) {
  Lock lock(mutex_);
  if (!ready_ || !dc) return -1;
  int result = 0;
  if (depth_frame_view_ == 1 && DrawDepthFrame(dc) != 0) result = -1;
  if (depth_result_view_ == 1 && DrawDepthGrid(dc) != 0) result = -1;
  return result;
}

int CAvmdView::DrawDepthFrame(HDC dc) {
  GpGraphics* g = nullptr;
  GpPen* pen = nullptr;
  GpStatus s = GdipCreateFromHDC(dc, &g);
  if (s == Ok) s = GdipSetSmoothingMode(g, SmoothingModeNone);
  if (s == Ok) s = GdipCreatePen1(kDepthOrange, 2.0f, UnitPixel, &pen);
  if (s == Ok) s = GdipSetPenMode(pen, PenAlignmentInset);
  for (int n = 1; n <= 2 && s == Ok; ++n) {
    const AvmdDepthFrame& f = depth_frames_[static_cast<std::size_t>(n)];
    if (!f.in_use) continue;
    const bool styles = config_type_ == 1;
    s = GdipSetPenDashStyle(pen, styles ? static_cast<DashStyle>(f.dash_style) : DashStyleSolid);
    if (s == Ok) s = GdipSetPenColor(pen, !styles ? kDepthOrange : n == 1 ? kDepthWhite : kDepthBlue);
    const int l = std::min(f.left, f.right), t = std::min(f.top, f.bottom);
    if (s == Ok) s = GdipDrawRectangleI(g, pen, l, t, std::abs(f.right - f.left), std::abs(f.bottom - f.top));
  }
  if (pen) GdipDeletePen(pen);
  if (g) GdipDeleteGraphics(g);
  return s == Ok ? 0 : -1;
}

int CAvmdView::DrawDepthGrid(HDC dc) {
  const int r1 = depth_result_[0], r2 = depth_result_[1];
  if (r1 <= kNoResult || r2 <= kNoResult) return 0;
  const int w = depth_display_[0], h = depth_display_[1];
  HPEN pen = CreatePen(PS_SOLID, 1, kGridColor);
  if (!pen) return -1;
  HGDIOBJ old = SelectObject(dc, pen);
  bool ok = old != nullptr;
  auto segment = [&](int x0, int y0, int x1, int y1) {
    ok &= MoveToEx(dc, x0, y0, nullptr) != 0;
    ok &= LineTo(dc, x1, y1) != 0;
  };
  // Guide lines, halving toward the horizon.
  const double span = h - std::min(r1, r2);
  for (int k = 1; k <= 8; ++k) {
    const double step = span / static_cast<double>(1 << k);
    segment(0, TruncToInt(r1 + step), w - 1, TruncToInt(r2 + step));
  }
  // Spokes from the vanishing point.
  const int cx = w / 2 - 1;
  if (cx != 0) {
    const double cy = (r1 + r2) / 2.0;
    const int bx = TruncToInt((h - 1 - cy) * (r1 - r2) / 2 / cx) + cx;
    const double mh = (cy - r1) / cx;
    for (int i = 0; i < 30; ++i) {
      const double t = i * 6.283184 / 30;
      const int fx = TruncToInt(std::sin(t) * (w - 1) + bx), fy = TruncToInt(std::cos(t) * (h - 1));
      if (fy < 0) continue;
      const bool vertical = fx == cx;
      const double m = vertical ? 0 : (fy - cy) / (fx - cx);
      bool drawn;
      if (r1 == r2)
        drawn = r1 < fy;
      else if (vertical)
        drawn = fy > r1 || fy > r2;
      else
        drawn = (m > mh && fx > cx) || (m < mh && fx < cx);
      if (!drawn) continue;
      int ex = fx, ey = fy;
      if (fy > cy && vertical) {
        ex = cx;  // straight down to the bottom row
        ey = h - 1;
      } else if (fy > cy && std::abs(m) > 1.0 / (h - 1)) {
        const double b = (fx * cy - cx * static_cast<double>(fy)) / (fx - cx);
        ex = TruncToInt((h - 1 - b) / m);
        ey = h - 1;
      }
      segment(cx, TruncToInt(cy), ex, ey);
    }
  }
  SelectObject(dc, old);
  DeleteObject(pen);
  return ok ? 0 : -1;
}

}  // namespace overlay
