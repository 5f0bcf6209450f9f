// CAvmdView: construction, defaults, configuration, area look and sizes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "avmd_internal.h"
#include "overlay/avmd_view.h"
#include "plat/window.h"

namespace overlay {

using avmd_internal::InRange;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// Fill colour and alpha of areas 1..16 (area 13 depends on the type).
struct FillDefault {
  COLORREF color;
  int alpha;
};
constexpr FillDefault kFillDefaults[kAvmdAreas + 1] = {
    {0, 0},          {0xFF0000, 51}, {0x00FF00, 51}, {0x00FFFF, 64}, {0x3399FF, 25}, {0xCC00CC, 25},
    {kWhite, 25},    {kWhite, 25},   {kWhite, 25},   {kWhite, 25},   {0x336699, 102}, {kWhite, 25},
    {kWhite, 25},    {0x000000, 102}, {kWhite, 25},  {kWhite, 25},   {kWhite, 25}};

// Edge and fill colours of figures 1..32 in type 1, by (figure - 1) mod 8.
constexpr COLORREF kFigureCycle[8] = {0xFFFFFF, 0xFF7F00, 0x5F9F00, 0x005FFF, 0x00FFFF, 0xFFFF00, 0xFF007F, 0xFF00FF};

}  // namespace

bool AvmdFigure::Complete() const {
  switch (type) {
    case kFigureRectangle: return rect_state == 1;
    case kFigurePolygon: return poly_state == 1;
    case kFigureLine: return line_state == 1;
    default: return false;
  }
}

int HostTypeFromFigureType(int figure_type) {
  switch (figure_type) {
    case kFigurePolygon: return 0;
    case kFigureRectangle: return 1;
    case kFigureLine: return 2;
    default: return -1;
  }
}

int FigureTypeFromHostType(int host_type) {
  switch (host_type) {
    case 0: return kFigurePolygon;
    case 1: return kFigureRectangle;
    case 2: return kFigureLine;
    default: return kFigureNone;
  }
}

CAvmdView::CAvmdView() {
  // Records start zeroed; points unused.
  for (auto& area : areas_)
    for (auto& f : area.figures) ClearFigureBody(&f, false);
  plat::GdiplusStartupInput input;
  ready_ = plat::GdiplusStartup(&gdiplus_token_, &input, nullptr) == plat::Ok;
  if (!ready_) gdiplus_token_ = 0;
  config_type_ = 0;
  InitSensingColors();
  scratch_ = Fig(0, 0);
  picked_point_ = -1;
  drag_mode_ = 0;
  last_drag_ = {0, 0};
  drawing_ = 0;
  ResetDepth();
  InitStateColors();
  ClearMetadataTables();
}

CAvmdView::~CAvmdView() {
  FreeMask();
  if (ready_) plat::GdiplusShutdown(gdiplus_token_);
  plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_ARROW));
}

AvmdFigure& CAvmdView::Fig(int area, int figure) {
  Touch(area);
  return areas_[area].figures[figure];
}

void CAvmdView::SetColor(AvmdColor* color, COLORREF colorref, int alpha) {
  color->colorref = colorref;
  color->alpha = static_cast<std::uint8_t>(alpha);
}

void CAvmdView::ClearFigureBody(AvmdFigure* f, bool keep_direction) {
  const int direction = f->direction;
  *f = AvmdFigure{};
  if (keep_direction) f->direction = direction;
}

void CAvmdView::InitSensingColors() {
  Lock lock(mutex_);
  for (int a = 0; a <= kAvmdAreas; ++a) {
    for (int f = 0; f <= kAvmdFigures; ++f) ClearFigureBody(&Fig(a, f), false);
    areas_[a].valid = 0;
  }
  // Everything was cleared: nothing is being drawn or dragged any more.
  if (drawing_ == 1) drawing_ = 0;
  EndDrag();
  if (ready_) {
    for (int a = 1; a <= kAvmdAreas; ++a)
      areas_[a].valid = config_type_ == 0 ? 1 : (a == 1 || a == 2 || a == 3 || a == 13 || a == 16);
  }
  if (config_type_ != 0) {
    edit_area_ = 0;
    draw_type_ = 0;
    edit_figure_ = 0;
  }
  edit_mode_ = 1;
  for (int a = 1; a <= kAvmdAreas; ++a) {
    SetColor(&edge_colors_[a], kWhite, 255);
    SetColor(&fill_colors_[a], kFillDefaults[a].color, kFillDefaults[a].alpha);
  }
  if (config_type_ == 1) {
    SetColor(&fill_colors_[13], 0xAF7FCF, 102);
    SetColor(&edge_colors_[13], 0xAFAFAF, 255);
  }
  frame_size_ = 3.0f;
  if (config_type_ == 1) {
    for (int f = 1; f <= kAvmdFigures; ++f) {
      AvmdFigureStyle& s = styles_[f];
      s.linked_area = 1;
      s.pen_width = 3;
      s.dash_style = plat::DashStyleSolid;
      SetColor(&s.edge, kFigureCycle[(f - 1) % 8], 255);
      SetColor(&s.fill, kFigureCycle[(f - 1) % 8], 0);
    }
  }
  ++geometry_changes_;
}

// ---- configuration ----

int CAvmdView::SetAvmdConfigType(int type) {
  Lock lock(mutex_);
  if (!ready_ || sensing_edit_ != 0 || depth_edit_ != 0 || (type != 0 && type != 1)) return -1;
  if (type == 1 && static_cast<std::int64_t>(sensing_front_[0]) * sensing_front_[1] > kAvmdRasterPixels) return -1;
  config_type_ = type;
  ++geometry_changes_;
  return 0;
}

int CAvmdView::GetAvmdConfigType() const { return ReadLocked(config_type_); }

int CAvmdView::SetSensingConfigValid(int value) {
  Lock lock(mutex_);
  if (!ready_ || (value != 0 && value != 1)) return -1;
  CancelInProgress();
  if (value == 0 || sensing_edit_ == 0) InitSensingColors();
  sensing_edit_ = value;
  return 0;
}

int CAvmdView::GetSensingConfigValid() const { return ReadLocked(sensing_edit_); }

int CAvmdView::SetDepthConfigValid(int value) {
  Lock lock(mutex_);
  if (!ready_ || (value != 0 && value != 1)) return -1;
  CancelInProgress();
  depth_edit_ = value;
  ResetDepth();
  return 0;
}

int CAvmdView::GetDepthConfigValid() const { return ReadLocked(depth_edit_); }

int CAvmdView::GetDrawingFlag() const { return ReadLocked(drawing_); }

int CAvmdView::StoreLocked(int* member, int v, int lo, int hi, bool needs_ready) {
  Lock lock(mutex_);
  return avmd_internal::SetIn(ready_ || !needs_ready, member, v, lo, hi);
}

AvmdFigure CAvmdView::GetFigure(int area, int figure) const {
  Lock lock(mutex_);
  if (!InRange(area, 0, kAvmdAreas) || !InRange(figure, 0, kAvmdFigures)) return AvmdFigure{};
  return Peek(area, figure);
}

// ---- sizes ----

void CAvmdView::UpdateScale() {
  for (int i = 0; i < 2; ++i) sensing_scale_[i] = static_cast<double>(sensing_display_[i]) / sensing_front_[i];
  ++geometry_changes_;
}

int CAvmdView::SetFrameDisplaySize(int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(width, 1, 9999) || !InRange(height, 1, 9999)) return -1;
  frame_display_ = {width, height};
  return 0;
}

int CAvmdView::SetSensingDisplaySize(int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(width, 1, 9999) || !InRange(height, 1, 9999)) return -1;
  if (sensing_display_[0] == width && sensing_display_[1] == height) return 0;
  // Anchors and drag points are in the old pixels.
  CancelInProgress();
  EndDrag();
  sensing_display_ = {width, height};
  UpdateScale();
  RescaleFigureText();
  return 0;
}

int CAvmdView::GetSensingDisplayWidth() const {
  Lock lock(mutex_);
  return sensing_display_[0];
}

int CAvmdView::GetSensingDisplayHeight() const {
  Lock lock(mutex_);
  return sensing_display_[1];
}

int CAvmdView::SetDepthDisplaySize(int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(width, 1, 9999) || !InRange(height, 1, 9999)) return -1;
  depth_display_ = {width, height};
  for (int i = 0; i < 2; ++i) depth_scale_[i] = static_cast<double>(depth_display_[i]) / depth_front_[i];
  return 0;
}

int CAvmdView::SetAvmdSensingAreaFrontSize(int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(width, 1, 9999) || !InRange(height, 1, 9999)) return -1;
  // In type 1 the front size is the raster size, which the view must hold.
  if (config_type_ == 1 && static_cast<std::int64_t>(width) * height > kAvmdRasterPixels) return -1;
  sensing_front_ = {width, height};
  UpdateScale();
  return 0;
}

int CAvmdView::GetAvmdSensingAreaFrontSize(int which) const {
  Lock lock(mutex_);
  if (!ready_ || (which != 0 && which != 1)) return -1;
  return sensing_front_[static_cast<std::size_t>(which)];
}

int CAvmdView::RasterWidth() const {
  Lock lock(mutex_);
  return config_type_ == 0 ? 160 : sensing_front_[0];
}

int CAvmdView::RasterHeight() const {
  Lock lock(mutex_);
  return config_type_ == 0 ? 120 : sensing_front_[1];
}

// ---- area look ----

int CAvmdView::SetAvmdSensingEdgeColor(int area, std::int64_t color, std::int64_t alpha) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(area, 1, kAvmdAreas) || !InRange(color, 0, 0xFFFFFF) || !InRange(alpha, 0, 255))
    return -1;
  SetColor(&edge_colors_[static_cast<std::size_t>(area)], static_cast<COLORREF>(color),
           config_type_ == 0 ? 255 : static_cast<int>(alpha));
  return 0;
}

int CAvmdView::SetAvmdSensingFillColor(int area, std::int64_t color, std::int64_t alpha) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(area, 1, kAvmdAreas) || !InRange(color, 0, 0xFFFFFF) || !InRange(alpha, 0, 255))
    return -1;
  SetColor(&fill_colors_[static_cast<std::size_t>(area)], static_cast<COLORREF>(color), static_cast<int>(alpha));
  return 0;
}

AvmdColor CAvmdView::GetEdgeColor(int area) const {
  Lock lock(mutex_);
  return InRange(area, 1, kAvmdAreas) ? edge_colors_[static_cast<std::size_t>(area)] : AvmdColor{};
}

AvmdColor CAvmdView::GetFillColor(int area) const {
  Lock lock(mutex_);
  return InRange(area, 1, kAvmdAreas) ? fill_colors_[static_cast<std::size_t>(area)] : AvmdColor{};
}

int CAvmdView::SetAvmdSensingValidArea(const std::array<int, kAvmdAreas>& flags) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  for (int v : flags)
    if (v != 0 && v != 1) return -1;
  for (int a = 1; a <= kAvmdAreas; ++a) areas_[a].valid = flags[static_cast<std::size_t>(a - 1)];
  ++geometry_changes_;
  return 0;
}

int CAvmdView::GetAreaValid(int area) const {
  Lock lock(mutex_);
  return InRange(area, 1, kAvmdAreas) ? areas_[area].valid : 0;
}

int CAvmdView::SetAvmdSensingFrameSize(float width) {
  Lock lock(mutex_);
  if (!ready_ || !(width >= 1.0f && width <= 5.0f)) return -1;
  frame_size_ = width;
  return 0;
}

int CAvmdView::GetAvmdSensingFrameSize() const {
  Lock lock(mutex_);
  return static_cast<int>(frame_size_);
}

int CAvmdView::SetAvmdSensingFrameMode(int figure, int area) {
  Lock lock(mutex_);
  if (config_type_ != 1) return -4;
  if (!InRange(figure, 1, kAvmdFigures) || !InRange(area, 0, 15) || (area != 0 && areas_[area].valid != 1))
    return -3;
  styles_[figure].linked_area = area;
  styles_[figure].dash_style = area == 0 ? plat::DashStyleDot : plat::DashStyleSolid;
  ++geometry_changes_;
  return 0;
}

int CAvmdView::GetAvmdSensingFrameMode(int figure) const {
  Lock lock(mutex_);
  if (config_type_ != 1) return -4;
  if (!InRange(figure, 1, kAvmdFigures)) return -3;
  return styles_[figure].linked_area;
}

int CAvmdView::GetFigureStyleValue(int figure, int which, std::int64_t* value) const {
  Lock lock(mutex_);
  if (!ready_) return -1;
  if (config_type_ != 1) return -4;
  if (!InRange(figure, 1, kAvmdFigures) || !value) return -3;
  const AvmdFigureStyle& s = styles_[figure];
  switch (which) {
    case 0: *value = s.edge.colorref; return 0;
    case 1: *value = s.fill.colorref; return 0;
    case 2: *value = static_cast<std::int8_t>(s.fill.alpha); return 0;
    case 3: *value = s.edge.Argb(); return 0;
    case 4: *value = s.fill.Argb(); return 0;
    default: return -3;
  }
}

int CAvmdView::GetFigurePen(int figure, int which, int* value) const {
  Lock lock(mutex_);
  if (!ready_) return -1;
  if (config_type_ != 1) return -4;
  if (!InRange(figure, 1, kAvmdFigures) || !value || (which != 0 && which != 1)) return -3;
  *value = which == 0 ? styles_[figure].pen_width : styles_[figure].dash_style;
  return 0;
}

int CAvmdView::line_cross_info_mode() const { return ReadLocked(line_cross_info_mode_); }

int CAvmdView::line_cross_count_mode() const { return ReadLocked(line_cross_count_mode_); }

void CAvmdView::SetLineCrossModes(int info_mode, int count_mode) {
  Lock lock(mutex_);
  line_cross_info_mode_ = info_mode;
  line_cross_count_mode_ = count_mode;
}

int CAvmdView::SetLineCrossDirection(int area, int figure, int direction) {
  Lock lock(mutex_);
  if (!InRange(area, 1, kAvmdAreas) || !InRange(figure, 1, kAvmdFigures) || !InRange(direction, 0, 3)) return -3;
  Fig(area, figure).direction = direction;
  return 0;
}

}  // namespace overlay
