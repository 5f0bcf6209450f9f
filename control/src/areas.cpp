// The motion-detection areas and the mask grid: the host's members, the
// area properties and the editing operations the mouse handlers use. Every
// change to an area or to the mask happens under the frame lock, since
// DrawImage reads them on the decoders' threads.
#include <algorithm>
#include <climits>

#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;
using overlay::CVMDArea;

namespace {

constexpr LONG kSelectAllAreas = 99;
constexpr double kRatios[] = {0.0, 0.75, 0.5625};

}  // namespace

// ---- editing operations --------------------------------------------------------

void CQuenlarkCtrl::SelectVMDArea(CVMDArea* area) {
  if (!area) return;
  AutoLock lock(m_csFrame);
  if (CVMDArea* previous = m_vmdAreaList.GetAt(m_nVMDSelectAreaNo)) previous->SetSelected(0);
  area->SetSelected(1);
  m_nVMDSelectAreaNo = area->index();
}

void CQuenlarkCtrl::DeselectVMDArea() {
  AutoLock lock(m_csFrame);
  CVMDArea* selected = m_vmdAreaList.GetAt(m_nVMDSelectAreaNo);
  if (!selected) return;
  selected->SetSelected(0);
  m_nVMDSelectAreaNo = -1;
}

int CQuenlarkCtrl::GetEditableAreaCount() const {
  return m_nVMDAreaSeparateMode == 1 || m_nVMDAreaSeparateMode == 2 ? 4 : m_nVMDAreaMax;
}

int CQuenlarkCtrl::CountAreasIn(const RECT& rect, const CVMDArea* except) const {
  int count = 0;
  for (int i = 0; i < m_vmdAreaList.GetCount(); ++i) {
    const CVMDArea* area = m_vmdAreaList.GetAt(i);
    if (area != except && !area->IsEmpty() && RectRegionIntersectsRect(*area, rect)) ++count;
  }
  return count;
}

int CQuenlarkCtrl::IsVMDAreaFull(LONG x, LONG y) const {
  const LONG mode = m_nVMDAreaSeparateMode;
  if (mode != 1 && mode != 2) return m_vmdAreaList.CountUsed() >= m_nVMDAreaMax ? 1 : 0;
  const int n = overlay::HitSeparateSubRect(m_rcVMDLimit, mode, x, y);
  if (n < 0) return 1;
  return CountAreasIn(overlay::SeparateSubRect(m_rcVMDLimit, mode, n), nullptr) >= (mode == 1 ? 2 : 1) ? 1 : 0;
}

LONG CQuenlarkCtrl::SnapToScale(LONG value, int axis) const {
  return axis == 0 ? overlay::SnapToScale(value, m_nVMDScaleNumX, m_nViewWidth, m_rcVMDLimit.left, m_rcVMDLimit.right)
                   : overlay::SnapToScale(value, m_nVMDScaleNumY, m_nViewHeight, m_rcVMDLimit.top,
                                          m_rcVMDLimit.bottom);
}

int CQuenlarkCtrl::LimitDragRect(LONG* x, LONG* y, const CVMDArea* area) const {
  const overlay::DragLimits limits{m_dVMDAreaRatio, m_nVMDAreaWidthMin, m_nVMDAreaWidthMax, m_rcVMDLimit.right,
                                   m_rcVMDLimit.bottom};
  return overlay::LimitDragRect(x, y, area, limits);
}

void CQuenlarkCtrl::LimitToSeparateSubRect(LONG x, LONG y) {
  const LONG mode = m_nVMDAreaSeparateMode;
  if (mode != 1 && mode != 2) return;
  if (!m_bVMDLimitNarrowed) m_rcVMDLimitSaved = m_rcVMDLimit;
  m_bVMDLimitNarrowed = true;
  m_rcVMDLimit = overlay::FindSeparateSubRect(m_rcVMDLimitSaved, mode, x, y);
}

void CQuenlarkCtrl::RestoreSeparateLimit() {
  // Only what LimitToSeparateSubRect narrowed is put back.
  if (!m_bVMDLimitNarrowed) return;
  m_rcVMDLimit = m_rcVMDLimitSaved;
  m_bVMDLimitNarrowed = false;
}

COLORREF CQuenlarkCtrl::SeparateAreaColor(const RECT& bounds, int mode, int n) const {
  return overlay::SeparateAreaColor(m_vmdAreaList, bounds, mode, n);
}

bool CQuenlarkCtrl::RectRegionContainsPoint(const RECT& rect, LONG x, LONG y) {
  return overlay::RectContains(rect, x, y);
}

bool CQuenlarkCtrl::RectRegionIntersectsRect(const RECT& a, const RECT& b) { return overlay::RectsIntersect(a, b); }

void CQuenlarkCtrl::DrawMask(HDC back, const RECT& picture) {
  if (m_nMaskAreaEnable != 0) m_alcMask.DrawMask(back, picture);
}

// ---- mask members ---------------------------------------------------------------

HRESULT CQuenlarkCtrl::SetMaskScale(LONG ulx, LONG uly, LONG columns, LONG rows, LONG cell_width, LONG cell_height,
                                    LONG frame_x, LONG frame_y, LONG pattern) {
  if (m_nMaskAreaEnable == 0) return S_OK;
  AutoLock lock(m_csFrame);
  using props::InRange;
  if (!InRange(ulx, -m_nViewWidth, m_nViewWidth) || !InRange(uly, -m_nViewHeight, m_nViewHeight) ||
      !InRange(columns, 1, 16) || !InRange(rows, 1, 16) || !InRange(cell_width, 1, 160) ||
      !InRange(cell_height, 1, 160) || !InRange(frame_x, 1, 10) || !InRange(frame_y, 1, 10) || !InRange(pattern, 0, 1))
    return S_OK;
  HDC reference = m_hWnd ? GetDC(m_hWnd) : nullptr;
  m_alcMask.SetMaskScale(ulx, uly, columns, rows, cell_width, cell_height, frame_x, frame_y, pattern, m_nClientWidth,
                         m_nClientHeight, reference);
  if (reference) ReleaseDC(m_hWnd, reference);
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetMaskArea(LONG column, LONG row, LONG on, LONG* result) {
  if (!result) return E_POINTER;
  AutoLock lock(m_csFrame);
  if (m_nMaskAreaEnable == 0 || !props::InRange(column, 1, m_alcMask.columns()) ||
      !props::InRange(row, 1, m_alcMask.rows())) {
    *result = 1;
    return S_OK;
  }
  m_alcMask.SetMaskArea(column - 1, row - 1, on);
  *result = 0;
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetMaskArea(LONG column, LONG row, LONG* result) {
  if (!result) return E_POINTER;
  AutoLock lock(m_csFrame);
  if (m_nMaskAreaEnable == 0)
    *result = 1;
  else if (props::InRange(column, 1, m_alcMask.columns()) && props::InRange(row, 1, m_alcMask.rows()))
    *result = m_alcMask.GetMaskArea(column - 1, row - 1);
  else
    *result = 0;
  return S_OK;
}

HRESULT CQuenlarkCtrl::DeleteMaskArea() {
  if (m_nMaskAreaEnable == 0) return S_OK;
  AutoLock lock(m_csFrame);
  m_alcMask.DeleteMaskArea();
  Redraw();
  return S_OK;
}

// A LONG row that the drawing threads read: both halves hold the frame lock.
#define QUENLARK_FRAME_LONG_PROPERTY(Name, member, lo, hi)            \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* value) {                    \
    AutoLock lock(m_csFrame);                                         \
    return props::Get(member, value);                                 \
  }                                                                   \
  HRESULT CQuenlarkCtrl::put_##Name(LONG value) {                     \
    if (!props::InRange(value, lo, hi)) return S_OK;                  \
    AutoLock lock(m_csFrame);                                         \
    member = value;                                                   \
    return S_OK;                                                      \
  }

QUENLARK_FRAME_LONG_PROPERTY(MaskAreaEnable, m_nMaskAreaEnable, props::kAnyLow, props::kAnyHigh)

// ---- area members -----------------------------------------------------------------

HRESULT CQuenlarkCtrl::SetVMDArea(LONG n, LONG ulx, LONG uly, LONG drx, LONG dry, LONG pattern, LONG* result) {
  if (!result) return E_POINTER;
  AutoLock lock(m_csFrame);
  const RECT snapped{SnapToScale(ulx, 0), SnapToScale(uly, 1), SnapToScale(drx, 0), SnapToScale(dry, 1)};
  const RECT rect{std::min(snapped.left, snapped.right), std::min(snapped.top, snapped.bottom),
                  std::max(snapped.left, snapped.right), std::max(snapped.top, snapped.bottom)};
  CVMDArea* area = m_vmdAreaList.GetAt(n);
  const LONG mode = m_nVMDAreaSeparateMode;
  if (mode == 1 || mode == 2) {
    // Each half holds two areas at most, each quarter one.
    for (int t = 0; t < (mode == 1 ? 2 : 4); ++t) {
      const RECT sub = overlay::SeparateSubRect(m_rcVMDLimit, mode, t);
      if (RectRegionIntersectsRect(rect, sub) && CountAreasIn(sub, area) >= (mode == 1 ? 2 : 1)) {
        *result = 1;
        return S_OK;
      }
    }
    if (area) {
      const int t = overlay::HitSeparateSubRect(m_rcVMDLimit, mode, snapped.left, snapped.top);
      const RECT own = area->Normalized();
      if (mode == 2)
        area->SetColor(overlay::AreaColorByType(t));
      else if (area->IsEmpty() || overlay::HitSeparateSubRect(m_rcVMDLimit, 1, own.left, own.top) != t)
        area->SetColor(SeparateAreaColor(m_rcVMDLimit, 1, t));
    }
  }
  if (!m_vmdAreaList.SetAreaRect(n, snapped.left, snapped.top, snapped.right, snapped.bottom)) {
    *result = 1;
    return S_OK;
  }
  area->SetPattern(pattern);
  *result = 0;
  if (m_nVmdEnable == 3) area->SetMovable(1);
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetVMDArea(LONG n, LONG point, LONG* result) {
  if (!result) return E_POINTER;
  AutoLock lock(m_csFrame);
  const CVMDArea* area = m_vmdAreaList.GetAt(n);
  const LONG edges[] = {area ? area->left : 0, area ? area->top : 0, area ? area->right : 0, area ? area->bottom : 0};
  // A bad area or point reads -1, never the caller's own input.
  *result = area && props::InRange(point, 0, 3) ? edges[point] : -1;
  return S_OK;
}

HRESULT CQuenlarkCtrl::DeleteVMDArea(LONG n) {
  AutoLock lock(m_csFrame);
  CVMDArea* area = m_vmdAreaList.GetAt(n);
  if (!area) return S_OK;
  const bool was_selected = n == m_nVMDSelectAreaNo;
  area->Clear();
  if (was_selected) {
    m_nVMDSelectAreaNo = -1;
    for (int i = 0; i < GetEditableAreaCount(); ++i) {
      if (!m_vmdAreaList.IsEmptyAt(i)) {
        SelectVMDArea(m_vmdAreaList.GetAt(i));
        break;
      }
    }
  }
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetVMDScaleNum(LONG x_count, LONG y_count) {
  if (x_count < 0 || y_count < 0) return S_OK;
  AutoLock lock(m_csFrame);
  m_nVMDScaleNumX = x_count;
  m_nVMDScaleNumY = y_count;
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetVMDScaleMAX(LONG min_x, LONG min_y, LONG max_x, LONG max_y) {
  if (min_x < 0 || min_y < 0 || min_x > max_x || min_y > max_y) return S_OK;
  AutoLock lock(m_csFrame);
  m_rcVMDLimit = RECT{min_x, min_y, max_x, max_y};
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetVMDAreaPattern(LONG n, LONG pattern, LONG order, LONG) {
  AutoLock lock(m_csFrame);
  CVMDArea* area = m_vmdAreaList.GetAt(n);
  if (!area) return S_OK;
  area->SetPattern(pattern);
  m_vmdAreaList.ChangeOrder(n, order);
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetVMDAreaColor(LONG n, LONG color, LONG* result) {
  if (!result) return E_POINTER;
  AutoLock lock(m_csFrame);
  const COLORREF c = static_cast<COLORREF>(color);
  if (CVMDArea* area = m_vmdAreaList.GetAt(n)) {
    if (m_nVMDAreaSeparateMode == 1 || m_nVMDAreaSeparateMode == 2) {
      // Kept for the return to free mode.
      *result = c > 0xFFFFFF ? -1 : 0;
      if (*result == 0) m_vmdSavedColors[static_cast<std::size_t>(n)] = c;
    } else {
      *result = area->SetColor(c);
    }
  } else if (n == kSelectAllAreas) {
    for (int i = 0; i < m_vmdAreaList.GetCount(); ++i) *result = m_vmdAreaList.GetAt(i)->SetSelectColor(c);
  } else {
    *result = -1;
  }
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetVMDAreaMovable(LONG n, LONG mode, LONG* result) {
  if (!result) return E_POINTER;
  AutoLock lock(m_csFrame);
  CVMDArea* area = n >= 0 && n < GetEditableAreaCount() ? m_vmdAreaList.GetAt(n) : nullptr;
  if (!area || (mode != 0 && mode != 1)) {
    *result = -1;
    return S_OK;
  }
  area->SetMovable(mode);
  *result = 0;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetVMDAreaMovable(LONG n, LONG* value) {
  if (!value) return E_POINTER;
  AutoLock lock(m_csFrame);
  if (n < 0 || n >= GetEditableAreaCount()) return S_OK;  // not written
  const CVMDArea* area = m_vmdAreaList.GetAt(n);
  *value = area ? area->IsMovable() : 0;
  return S_OK;
}

// ---- area properties --------------------------------------------------------------

HRESULT CQuenlarkCtrl::get_VmdEnable(LONG* value) { return props::Get(m_nVmdEnable, value); }
HRESULT CQuenlarkCtrl::put_VmdEnable(LONG value) {
  if (!props::InRange(value, 0, 3)) return S_OK;
  AutoLock lock(m_csFrame);
  m_nVmdEnable = value;
  if (m_pJpegView) m_pJpegView->SetVmdEnable(value);
  if (m_vmdAreaList.CountUsed() > 0 && value != 3) DeselectVMDArea();
  Redraw();
  return S_OK;
}

QUENLARK_FRAME_LONG_PROPERTY(VMDAreaMax, m_nVMDAreaMax, 0, kAreaCount)

HRESULT CQuenlarkCtrl::get_VMDSelectAreaNo(LONG* value) { return props::Get(m_nVMDSelectAreaNo, value); }
HRESULT CQuenlarkCtrl::put_VMDSelectAreaNo(LONG value) {
  if (!props::InRange(value, -1, kAreaCount - 1) || m_nVmdEnable != 3) return S_OK;
  AutoLock lock(m_csFrame);
  if (value == -1)
    DeselectVMDArea();
  else if (value != m_nVMDSelectAreaNo)
    SelectVMDArea(m_vmdAreaList.GetAt(value));
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VMDAreaSeparateMode(LONG* value) { return props::Get(m_nVMDAreaSeparateMode, value); }
HRESULT CQuenlarkCtrl::put_VMDAreaSeparateMode(LONG value) {
  if (!props::InRange(value, 0, 2)) return S_OK;
  AutoLock lock(m_csFrame);
  if (value != m_nVMDAreaSeparateMode) {
    for (int i = 0; i < m_vmdAreaList.GetCount() && i < kAreaCount; ++i) {
      CVMDArea* area = m_vmdAreaList.GetAt(i);
      if (value == 0) area->SetColor(m_vmdSavedColors[static_cast<std::size_t>(i)]);
      if (m_nVMDAreaSeparateMode == 0) m_vmdSavedColors[static_cast<std::size_t>(i)] = area->color();
    }
  }
  m_vmdAreaList.ClearAll();
  m_nVMDSelectAreaNo = -1;
  m_nVMDAreaSeparateMode = value;
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VMDAreaRatioMode(LONG* value) { return props::Get(m_nVMDAreaRatioMode, value); }
HRESULT CQuenlarkCtrl::put_VMDAreaRatioMode(LONG value) {
  if (!props::InRange(value, 0, 2)) return S_OK;
  AutoLock lock(m_csFrame);
  m_nVMDAreaRatioMode = value;
  m_dVMDAreaRatio = kRatios[value];
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VMDAreaWidthMin(LONG* value) { return props::Get(m_nVMDAreaWidthMin, value); }
HRESULT CQuenlarkCtrl::put_VMDAreaWidthMin(LONG value) {
  if (!props::InRange(value, 0, m_nVMDAreaWidthMax - 1)) return S_OK;
  m_nVMDAreaWidthMin = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VMDAreaWidthMax(LONG* value) { return props::Get(m_nVMDAreaWidthMax, value); }
HRESULT CQuenlarkCtrl::put_VMDAreaWidthMax(LONG value) {
  if (!props::InRange(value, m_nVMDAreaWidthMin, 4095)) return S_OK;
  m_nVMDAreaWidthMax = value;
  return S_OK;
}

// The label settings go to every area (the offset is kept only there); each
// setter: accepted values, then the area setter, under the frame lock.
void CQuenlarkCtrl::SetEveryArea(int (CVMDArea::*set)(int), LONG value) {
  AutoLock lock(m_csFrame);
  for (int i = 0; i < m_vmdAreaList.GetCount(); ++i) (m_vmdAreaList.GetAt(i)->*set)(value);
  Redraw();
}

HRESULT CQuenlarkCtrl::get_VMDAreaInfo(LONG* value) { return props::Get(m_nVMDAreaInfo, value); }
HRESULT CQuenlarkCtrl::put_VMDAreaInfo(LONG value) {
  if (!props::InRange(value, 0, 2)) return S_OK;
  m_nVMDAreaInfo = value;
  SetEveryArea(&CVMDArea::SetInfoMode, value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VMDAreaInfoFontSize(LONG* value) { return props::Get(m_nVMDAreaInfoFontSize, value); }
HRESULT CQuenlarkCtrl::put_VMDAreaInfoFontSize(LONG value) {
  if (!props::InRange(value, 8, 96)) return S_OK;
  m_nVMDAreaInfoFontSize = value;
  SetEveryArea(&CVMDArea::SetInfoFontSize, value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VMDAreaInfoOffset(LONG* value) {
  AutoLock lock(m_csFrame);
  const CVMDArea* first = m_vmdAreaList.GetAt(0);
  return props::Get(first ? first->GetInfoOffset() : -1, value);
}
HRESULT CQuenlarkCtrl::put_VMDAreaInfoOffset(LONG value) {
  if (props::InRange(value, 0, 255)) SetEveryArea(&CVMDArea::SetInfoOffset, value);
  return S_OK;
}

QUENLARK_PLAIN_LONG_PROPERTY(VMDCropWidth, m_nVMDCropWidth, 0, props::kAnyHigh, false)
QUENLARK_PLAIN_LONG_PROPERTY(VMDCropHeight, m_nVMDCropHeight, 0, props::kAnyHigh, false)
QUENLARK_PLAIN_LONG_PROPERTY(VMDGridWidth, m_nVMDGridWidth, 0, props::kAnyHigh, false)
QUENLARK_PLAIN_LONG_PROPERTY(VMDGripHeight, m_nVMDGripHeight, 0, props::kAnyHigh, false)
QUENLARK_FRAME_LONG_PROPERTY(VMDAreaRate, m_nVMDAreaRate, 0, 100)

// ---- interaction properties ---------------------------------------------------------

QUENLARK_PLAIN_LONG_PROPERTY(WheelZoomMode, m_nWheelZoomMode, 0, 1, false)
QUENLARK_PLAIN_LONG_PROPERTY(CatchFocus, m_nCatchFocus, 0, 1, false)
QUENLARK_PLAIN_LONG_PROPERTY(MenuEnable, m_nMenuEnable, 0, 1, false)
QUENLARK_PLAIN_LONG_PROPERTY(AlterEnable, m_nAlterEnable, 0, 1, false)

HRESULT CQuenlarkCtrl::get_PTEnable(LONG* value) { return props::Get(m_nPTEnable, value); }
HRESULT CQuenlarkCtrl::put_PTEnable(LONG value) {
  if (!props::InRange(value, 0, 1)) return S_OK;
  m_nPTEnable = value;
  if (m_pJpegView) m_pJpegView->SetPTEnable(value);
  return S_OK;
}

}  // namespace quenlark
