// CMicAbjustAngle draws a directional microphone's base direction and
// adjustment direction as two lines from a centre point, with a short arc
// between them, through the anti-aliased layer (plat/gdiplus.h).
//
// Angles are whole degrees 0..359 measured clockwise from straight up on the
// screen; -1 means not set. The mark is drawn only while the base angle is
// set; the adjustment line and the arc only while both are. Without the
// anti-aliased layer (start-up failed) the mark draws nothing; the values are
// still kept.
//
// Not locked: the control calls it under its frame lock.
#pragma once

#include <cstdint>

#include "plat/gdiplus.h"
#include "plat/surface.h"

namespace overlay {

class CMicAbjustAngle {
 public:
  CMicAbjustAngle();
  virtual ~CMicAbjustAngle();
  CMicAbjustAngle(const CMicAbjustAngle&) = delete;
  CMicAbjustAngle& operator=(const CMicAbjustAngle&) = delete;

  // a % 360 for a > 0, else (a % 360 + 360) % 360.
  static int NormalizeAngle(int a);

  // `point` turned about `center` by `degrees` (clockwise on the screen, whose
  // y axis points down), each offset rounded half away from zero.
  static plat::POINT RotatePoint(plat::POINT center, plat::POINT point, double degrees);

  // Sets the adjustment angle to the direction of (x, y) from the centre when
  // the base angle is set and the point lies inside the circle (the centre
  // itself, closer than the radius, or within 0.9 of it). 1 when set, else 0.
  int SetAngleFromPoint(int x, int y);

  // True when (x, y) is inside the circle as SetAngleFromPoint tests it.
  bool IsInside(int x, int y) const;

  // Draws the mark into dc. 1 when something was drawn, else 0 (no DC, no
  // base angle, no drawing layer, or the graphics object failed).
  int Draw(plat::HDC dc);

  // Setters answer false and change nothing for values out of range:
  // angles -1 or 0..359, radius 1..3840, centre coordinates 1..2160.
  bool SetAngle(int degrees);
  bool SetBaseAngle(int degrees);
  bool SetRadius(int radius);
  bool SetCenterX(int x);
  bool SetCenterY(int y);

  int angle() const { return angle_; }
  int base_angle() const { return base_angle_; }
  int radius() const { return radius_; }
  int center_x() const { return center_x_; }
  int center_y() const { return center_y_; }
  bool ready() const { return ready_; }

 private:
  // The line from the centre at `degrees`: a dark blue 5-pixel edge under a
  // 3-pixel line of `color`, both with round caps.
  void DrawAngleLine(plat::GpGraphics* graphics, int degrees, plat::ARGB color);
  // The arc of radius radius/5 between the two directions, the short way.
  void DrawAngleMark(plat::GpGraphics* graphics, int base, int adjustment);

  int base_angle_ = -1;
  int angle_ = -1;
  int radius_ = 320;
  int center_x_ = 320;
  int center_y_ = 240;
  bool ready_ = false;
  plat::ULONG_PTR gdiplus_token_ = 0;
};

}  // namespace overlay
