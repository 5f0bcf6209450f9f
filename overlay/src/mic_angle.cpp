// CMicAbjustAngle: the microphone-direction mark.
#include "overlay/mic_angle.h"

#include <cmath>

#include "plat/trace.h"

namespace overlay {

namespace {

constexpr double kPi = 3.141592;
constexpr double kDegreesPerRadian = 57.29579143313326;
constexpr plat::ARGB kEdgeColor = 0xFF00009F;
constexpr plat::ARGB kWhite = 0xFFFFFFFF;
constexpr plat::ARGB kYellow = 0xFFFFFF00;
constexpr plat::REAL kEdgeWidth = 5.0f;
constexpr plat::REAL kLineWidth = 3.0f;

constexpr bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Strokes the same shape twice: the dark edge, then the line in `color`.
template <typename Stroke>
void StrokeEdged(plat::ARGB color, bool round_caps, Stroke stroke) {
  for (int pass = 0; pass < 2; ++pass) {
    plat::GpPen* pen = nullptr;
    if (plat::GdipCreatePen1(pass == 0 ? kEdgeColor : color, pass == 0 ? kEdgeWidth : kLineWidth,
                             plat::UnitPixel, &pen) != plat::Ok)
      return;
    if (round_caps) plat::GdipSetPenLineCap197819(pen, plat::LineCapRound, plat::LineCapRound, plat::DashCapRound);
    stroke(pen);
    plat::GdipDeletePen(pen);
  }
}

}  // namespace

CMicAbjustAngle::CMicAbjustAngle() {
  plat::GdiplusStartupInput input;
  ready_ = plat::GdiplusStartup(&gdiplus_token_, &input, nullptr) == plat::Ok;
  if (!ready_) gdiplus_token_ = 0;
}

CMicAbjustAngle::~CMicAbjustAngle() {
  if (ready_) plat::GdiplusShutdown(gdiplus_token_);
}

int CMicAbjustAngle::NormalizeAngle(int a) {
  if (a > 0) return a % 360;
  return (a % 360 + 360) % 360;
}

plat::POINT CMicAbjustAngle::RotatePoint(plat::POINT center, plat::POINT point, double degrees) {
  const double radians = degrees * kPi / 180.0;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const double dx = static_cast<double>(point.x) - center.x;
  const double dy = static_cast<double>(point.y) - center.y;
  // std::lround rounds half away from zero.
  const long rx = std::lround(c * dx - s * dy);
  const long ry = std::lround(s * dx + c * dy);
  return plat::POINT{static_cast<plat::LONG>(rx + center.x), static_cast<plat::LONG>(ry + center.y)};
}

bool CMicAbjustAngle::IsInside(int x, int y) const {
  if (x == center_x_ && y == center_y_) return true;
  const double dx = static_cast<double>(x) - center_x_;
  const double dy = static_cast<double>(y) - center_y_;
  const double d = std::sqrt(dx * dx + dy * dy);
  return std::fabs(d - radius_) < 0.9 || d < radius_;
}

int CMicAbjustAngle::SetAngleFromPoint(int x, int y) {
  if (base_angle_ == -1 || !IsInside(x, y)) return 0;
  const double dx = static_cast<double>(x) - center_x_;
  const double dy = static_cast<double>(y) - center_y_;
  const int degrees = NormalizeAngle(static_cast<int>(std::atan2(dy, dx) * kDegreesPerRadian));
  angle_ = NormalizeAngle(degrees + 90);
  return 1;
}

int CMicAbjustAngle::Draw(plat::HDC dc) {
  if (dc == nullptr) {
    plat::OutputDebugString("CMicAbjustAngle::Draw() pDC is NULL.\n");
    return 0;
  }
  if (!ready_) return 0;
  plat::GpGraphics* graphics = nullptr;
  if (plat::GdipCreateFromHDC(dc, &graphics) != plat::Ok || graphics == nullptr) return 0;
  int drawn = 0;
  plat::SmoothingMode saved = plat::SmoothingModeDefault;
  if (plat::GdipGetSmoothingMode(graphics, &saved) == plat::Ok &&
      plat::GdipSetSmoothingMode(graphics, plat::SmoothingModeAntiAlias) == plat::Ok) {
    if (base_angle_ != -1) {
      if (angle_ != -1) {
        DrawAngleMark(graphics, base_angle_, angle_);
        DrawAngleLine(graphics, angle_, kWhite);
      }
      DrawAngleLine(graphics, base_angle_, kYellow);
      drawn = 1;
    }
    plat::GdipSetSmoothingMode(graphics, saved);
  }
  plat::GdipDeleteGraphics(graphics);
  return drawn;
}

void CMicAbjustAngle::DrawAngleLine(plat::GpGraphics* graphics, int degrees, plat::ARGB color) {
  if (graphics == nullptr) {
    plat::OutputDebugString("CMicAbjustAngle::DrawAngleLine()  pGraphics is NULL.\n");
    return;
  }
  const plat::POINT center{center_x_, center_y_};
  const plat::POINT end = RotatePoint(center, plat::POINT{center_x_ + radius_, center_y_}, NormalizeAngle(degrees - 90));
  StrokeEdged(color, true, [&](plat::GpPen* pen) {
    plat::GdipDrawLineI(graphics, pen, center.x, center.y, end.x, end.y);
  });
}

void CMicAbjustAngle::DrawAngleMark(plat::GpGraphics* graphics, int base, int adjustment) {
  if (graphics == nullptr) {
    plat::OutputDebugString("CMicAbjustAngle::DrawAngleMark()  pGraphics is NULL.\n");
    return;
  }
  if (base == adjustment) return;
  const int c = NormalizeAngle(base - 90);
  const int d = NormalizeAngle(adjustment - 90);
  const int e = radius_ * 20 / 100;
  const int g = NormalizeAngle(d - c);
  const int start = g <= 180 ? c : d;
  const int sweep = ((g <= 180 ? d - c : c - d) % 360 + 360) % 360;
  StrokeEdged(kWhite, false, [&](plat::GpPen* pen) {
    plat::GdipDrawArcI(graphics, pen, center_x_ - e, center_y_ - e, 2 * e, 2 * e, static_cast<plat::REAL>(start),
                       static_cast<plat::REAL>(sweep));
  });
}

bool CMicAbjustAngle::SetAngle(int degrees) {
  if (degrees != -1 && !InRange(degrees, 0, 359)) return false;
  angle_ = degrees;
  return true;
}

bool CMicAbjustAngle::SetBaseAngle(int degrees) {
  if (degrees != -1 && !InRange(degrees, 0, 359)) return false;
  base_angle_ = degrees;
  return true;
}

bool CMicAbjustAngle::SetRadius(int radius) {
  if (!InRange(radius, 1, 3840)) return false;
  radius_ = radius;
  return true;
}

bool CMicAbjustAngle::SetCenterX(int x) {
  if (!InRange(x, 1, 2160)) return false;
  center_x_ = x;
  return true;
}

bool CMicAbjustAngle::SetCenterY(int y) {
  if (!InRange(y, 1, 2160)) return false;
  center_y_ = y;
  return true;
}

}  // namespace overlay
