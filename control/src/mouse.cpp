// The mouse, wheel and context menu of the control window: the mouse events
// for the host, the editing of the motion-detection areas with the left
// button, the zoom with the wheel and the pop-up menus of the right button.
// Everything runs on the window thread. Area edits hold the area edit lock
// and take the frame lock inside it for each change (never the reverse).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;
using overlay::CVMDArea;

namespace {

constexpr int kCustomMenuEntries = 150;
constexpr std::size_t kCustomMenuTextMax = 32;  // characters
constexpr SHORT kLeft = 1, kRight = 2, kMiddle = 4;

SHORT ShiftOf(WPARAM flags) {
  return static_cast<SHORT>(((flags & MK_SHIFT) ? 1 : 0) | ((flags & MK_CONTROL) ? 2 : 0));
}
SHORT ButtonsOf(WPARAM flags) {
  return static_cast<SHORT>(((flags & MK_LBUTTON) ? kLeft : 0) | ((flags & MK_RBUTTON) ? kRight : 0) |
                            ((flags & MK_MBUTTON) ? kMiddle : 0));
}

std::size_t Utf8Characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The built-in context menu (menu resource 201): one pop-up, print and save.
HMENU LoadBuiltInMenu() {
  HMENU bar = CreateMenu(), popup = CreatePopupMenu();
  AppendMenu(popup, MF_STRING, kCommandPrint, "Print(&P)");
  AppendMenu(popup, MF_STRING, kCommandSave, "Save(&S)");
  AppendMenu(bar, MF_POPUP, reinterpret_cast<std::uintptr_t>(popup), "");
  return bar;
}

}  // namespace

// ---- the message entry --------------------------------------------------------------

namespace {

// A w x h rectangle centred at (cx, cy), worked out in 64 bits and kept in
// LONG range: host bounds and areas reach INT_MAX.
LONG ClampToLong(std::int64_t v) {
  return static_cast<LONG>(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

RECT CentredRect(std::int64_t cx, std::int64_t cy, std::int64_t w, std::int64_t h) {
  const std::int64_t left = cx - w / 2, top = cy - h / 2;
  return RECT{ClampToLong(left), ClampToLong(top), ClampToLong(left + w), ClampToLong(top + h)};
}

}  // namespace

void CQuenlarkCtrl::OnMouse(UINT msg, WPARAM flags, LPARAM point) {
  // Signed words: under capture the pointer may be left of or above the window.
  const MousePoint pt{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
  enum class Event { kDown, kUp, kDblClick };
  const auto fire = [&](Event event, SHORT button) {
    const POINT at = EventPoint(pt);
    const SHORT shift = ShiftOf(flags);
    if (event == Event::kDown) Fire_MouseDown(button, shift, at.x, at.y);
    if (event == Event::kUp) Fire_MouseUp(button, shift, at.x, at.y);
    if (event == Event::kDblClick) Fire_DblClick(button, shift, at.x, at.y);
  };
  switch (msg) {
    case WM_LBUTTONDOWN:
      OnLButtonDown(flags, pt);
      break;
    case WM_LBUTTONUP:
      OnLButtonUp(flags, pt);
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(flags, pt);
      break;
    case WM_RBUTTONDOWN:
      OnRButtonDown(flags, pt);
      break;
    case WM_MBUTTONDOWN:
      RaiseViewWindow();
      fire(Event::kDown, kMiddle);
      break;
    case WM_RBUTTONUP:
      fire(Event::kUp, kRight);
      break;
    case WM_MBUTTONUP:
      fire(Event::kUp, kMiddle);
      break;
    // The second press of a double click: the event only, no edit.
    case WM_LBUTTONDBLCLK:
      fire(Event::kDblClick, kLeft);
      break;
    case WM_RBUTTONDBLCLK:
      fire(Event::kDblClick, kRight);
      break;
    case WM_MBUTTONDBLCLK:
      fire(Event::kDblClick, kMiddle);
      break;
    case WM_MOUSEWHEEL:
      OnMouseWheel(flags, point);
      break;
    default:
      break;
  }
}

POINT CQuenlarkCtrl::EventPoint(MousePoint pt) const {
  if (m_nImageFormat == 0) return POINT{pt.x, pt.y};
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(m_hViewWnd && IsWindow(m_hViewWnd) ? m_hViewWnd : m_hWnd, &cursor);
  return cursor;
}

void CQuenlarkCtrl::RaiseViewWindow() {
  if (m_hViewWnd && IsWindow(m_hViewWnd))
    SetWindowPos(m_hViewWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

// ---- left button and moves ------------------------------------------------------------

void CQuenlarkCtrl::OnLButtonDown(WPARAM flags, MousePoint pt) {
  RaiseViewWindow();
  const bool areas = m_nVmdEnable == 1 || m_nVmdEnable == 3;
  // The sensing and depth editors capture the mouse.
  const bool sensing = !areas && AvmdEditing();
  if (sensing) SetCapture(m_hWnd);
  const POINT at = EventPoint(pt);
  Fire_MouseDown(kLeft, ShiftOf(flags), at.x, at.y);
  if (sensing) AvmdMouse(WM_LBUTTONDOWN, ToImageX(pt.x), ToImageY(pt.y));
  if (areas) {
    BeginAreaEdit(ToImageX(pt.x), ToImageY(pt.y));
    return;
  }
  // A click on the picture pans the zoomed picture.
  if (m_nPTEnable == 1 && m_dZoom == 1.0) return;
  if ((m_dZoom > 1.0 && m_dZoom <= 4.0) || m_nViewMode == 4)
    PanEleZoom(pt.x, pt.y);
  else if (m_nPTEnable == 0 && m_nEleZoom == 1)
    OnFishEyeClick(ToImageX(pt.x), ToImageY(pt.y));  // the crop of the view under the click
}

void CQuenlarkCtrl::BeginAreaEdit(LONG x, LONG y) {
  AutoLock edit(m_csAreaEdit);
  m_ptDragOffset = POINT{0, 0};
  if (!(m_hViewWnd && IsWindow(m_hViewWnd))) SetCapture(m_hWnd);
  m_bAreaDrag = true;
  x = SnapToScale(x, 0);
  y = SnapToScale(y, 1);
  AutoLock frame(m_csFrame);
  // Pick the movable area whose centre is nearest to the click. While a
  // single fish-eye crop frame is active only its area is tried.
  const LONG crop_frame = GetActiveFishEyeDragMode();
  const int only = crop_frame >= 1 && crop_frame <= 4 ? static_cast<int>(m_nFishEyeDragMode) - 1 : -1;
  CVMDArea* picked = nullptr;
  std::int64_t best = 0;
  POINT centre{};
  for (int i = only >= 0 ? only : 0; i < (only >= 0 ? only + 1 : GetEditableAreaCount()); ++i) {
    CVMDArea* area = m_vmdAreaList.GetAt(i);
    if (!area || area->IsEmpty() || !area->IsMovable()) continue;
    const RECT n = area->Normalized();
    if (!RectRegionContainsPoint(n, x, y)) continue;
    if (std::int64_t{n.right} - n.left + 1 == m_nViewWidth && std::int64_t{n.bottom} - n.top + 1 == m_nViewHeight)
      continue;  // an area covering the view is not picked
    const POINT c{static_cast<LONG>((std::int64_t{n.left} + n.right) / 2),
                  static_cast<LONG>((std::int64_t{n.top} + n.bottom) / 2)};
    const std::int64_t dx = std::int64_t{x} - c.x, dy = std::int64_t{y} - c.y, d = dx * dx + dy * dy;
    if (!picked || d < best) picked = area, best = d, centre = c;
  }
  if (picked) {
    m_pEditArea = picked;
    m_ptDragOffset = POINT{ClampToLong(std::int64_t{x} - centre.x), ClampToLong(std::int64_t{y} - centre.y)};
    SelectVMDArea(picked);
    LimitToSeparateSubRect(x, y);
    Redraw();
    return;
  }
  if (IsVMDAreaFull(x, y)) {
    m_bAreaDrag = false;
    ReleaseCapture();
    return;
  }
  const LONG mode = m_nVMDAreaSeparateMode;
  const bool separate = mode == 1 || mode == 2;
  const COLORREF colour =
      separate ? SeparateAreaColor(m_rcVMDLimit, mode, overlay::HitSeparateSubRect(m_rcVMDLimit, mode, x, y)) : 0;
  LimitToSeparateSubRect(x, y);
  CVMDArea* area = nullptr;
  if (m_nVmdEnable == 1) {
    area = m_vmdAreaList.AddArea(x, y, x, y);
    m_nAreaBudget = std::int64_t{m_nViewWidth} * m_nViewHeight * m_nVMDAreaRate / 100;
    m_pPairArea = nullptr;
    if (area && m_vmdAreaList.CountOtherUsedOfFirstTwo(area) == 1)
      m_pPairArea = m_vmdAreaList.GetAt(m_vmdAreaList.IsFreeFor(0, area) ? 1 : 0);
  } else {
    const LONG w = m_nVMDCropWidth, h = m_nVMDCropHeight;
    if (w <= 0 || h <= 0 || w > m_nViewWidth || h > m_nViewHeight) return;
    RECT r = CentredRect(x, y, w, h);
    if (!overlay::SnapEdge(0, &r, 0, m_nViewWidth, w, 0) || !overlay::SnapEdge(1, &r, 0, m_nViewHeight, h, 0)) return;
    area = m_vmdAreaList.AddArea(r.left, r.top, r.right, r.bottom);
    if (area) {
      area->SetMovable(1);
      SelectVMDArea(area);
    }
  }
  if (!area) return;
  m_pEditArea = area;
  if (separate) area->SetColor(colour);
  Redraw();
}

void CQuenlarkCtrl::ContinueAreaEdit(LONG x, LONG y) {
  AutoLock edit(m_csAreaEdit);
  if (!m_bAreaDrag || !m_pEditArea) return;
  x = SnapToScale(x, 0);
  y = SnapToScale(y, 1);
  AutoLock frame(m_csFrame);
  CVMDArea* area = m_pEditArea;
  if (area->IsSelected()) {
    // Moved: the same size, centred at the point less the click's offset,
    // kept within the bounds on the drag grid.
    const RECT n = area->Normalized();
    const std::int64_t w = std::int64_t{n.right} - n.left, h = std::int64_t{n.bottom} - n.top;
    RECT r = CentredRect(std::int64_t{x} - m_ptDragOffset.x, std::int64_t{y} - m_ptDragOffset.y, w, h);
    const RECT& b = m_rcVMDLimit;
    if (overlay::SnapEdge(0, &r, b.left, ClampToLong(std::int64_t{b.right} - b.left), ClampToLong(w), m_nVMDGridWidth) &&
        overlay::SnapEdge(1, &r, b.top, ClampToLong(std::int64_t{b.bottom} - b.top), ClampToLong(h), m_nVMDGripHeight))
      area->SetRect(r.left, r.top, r.right, r.bottom);
  } else if (m_nVmdEnable == 1) {
    // Drawn: the dragged corner, within the aspect ratio and the budget.
    LimitDragRect(&x, &y, area);
    const std::int64_t size = std::llabs(std::int64_t{area->left} - x) * std::llabs(std::int64_t{area->top} - y);
    bool accept = size <= m_nAreaBudget;
    if (m_vmdAreaList.CountOtherUsedOfFirstTwo(area) > 1) {
      accept = true;
    } else if (m_pPairArea) {
      const RECT drawn{area->left, area->top, x, y};
      const std::int64_t overlap =
          RectRegionIntersectsRect(drawn, *m_pPairArea) ? overlay::OverlapArea(drawn, *m_pPairArea) : 0;
      accept = size - overlap <= m_nAreaBudget - overlay::OverlapArea(*m_pPairArea, *m_pPairArea);
    }
    if (accept) {
      area->right = x;
      area->bottom = y;
    }
  }
  area->UpdateEmpty();
  Redraw();
}

void CQuenlarkCtrl::EndAreaEdit(LONG x, LONG y) {
  AutoLock edit(m_csAreaEdit);
  if (!m_bAreaDrag) return;
  if (m_pEditArea) {
    ContinueAreaEdit(x, y);
    AutoLock frame(m_csFrame);
    CVMDArea* area = m_pEditArea;
    // A moved crop frame is fitted onto the fish-eye circle.
    const LONG crop_frame = GetActiveFishEyeDragMode();
    if (area->IsSelected() && crop_frame >= 1 && crop_frame <= 7) {
      RECT r = area->Normalized();
      if (FitFishEyeCropFrame(&r)) area->SetRect(r.left, r.top, r.right, r.bottom);
    }
    if (!m_vmdAreaList.SetAreaRect(area->index(), area->left, area->top, area->right, area->bottom) &&
        m_nVMDSelectAreaNo == area->index())
      m_nVMDSelectAreaNo = -1;
  }
  RestoreSeparateLimit();
  m_pEditArea = nullptr;
  m_pPairArea = nullptr;
  Redraw();
  m_bAreaDrag = false;
}

void CQuenlarkCtrl::OnMouseMove(WPARAM flags, MousePoint pt) {
  const POINT at = EventPoint(pt);
  Fire_MouseMove(ButtonsOf(flags), ShiftOf(flags), at.x, at.y);
  if (m_nVmdEnable != 1 && m_nVmdEnable != 3) AvmdMouse(WM_MOUSEMOVE, ToImageX(pt.x), ToImageY(pt.y));
  if (m_nCatchFocus == 1 && m_hWnd && GetFocus() != m_hWnd) SetFocus(m_hWnd);
  if (m_nVmdEnable == 1 || m_nVmdEnable == 3) ContinueAreaEdit(ToImageX(pt.x), ToImageY(pt.y));
}

void CQuenlarkCtrl::OnLButtonUp(WPARAM flags, MousePoint pt) {
  const bool sensing = m_nVmdEnable != 1 && m_nVmdEnable != 3 && AvmdEditing();
  if (m_bAreaDrag || sensing) ReleaseCapture();
  if (SetMicAngleFromPoint(ToImageX(pt.x), ToImageY(pt.y))) Redraw();
  EndAreaEdit(ToImageX(pt.x), ToImageY(pt.y));
  if (sensing) AvmdMouse(WM_LBUTTONUP, ToImageX(pt.x), ToImageY(pt.y));
  const POINT at = EventPoint(pt);
  Fire_MouseUp(kLeft, ShiftOf(flags), at.x, at.y);
}

// ---- wheel ------------------------------------------------------------------------------

void CQuenlarkCtrl::OnMouseWheel(WPARAM wParam, LPARAM screen_point) {
  const WPARAM flags = GET_KEYSTATE_WPARAM(wParam);
  const SHORT delta = GET_WHEEL_DELTA_WPARAM(wParam);
  POINT p{GET_X_LPARAM(screen_point), GET_Y_LPARAM(screen_point)};
  const bool view_window = m_hViewWnd && IsWindow(m_hViewWnd);
  if (!view_window) ScreenToClient(m_hWnd, &p);
  RECT window{};
  GetWindowRect(view_window ? m_hViewWnd : m_hWnd, &window);
  if (p.x >= 0 && p.x <= window.right - window.left && p.y >= 0 && p.y <= window.bottom - window.top)
    Fire_MouseWheelEvent(kMiddle, ShiftOf(flags), p.x, p.y, delta);
  if (m_nWheelZoomMode == 1 && delta != 0) ChangeEleZoom(delta < 0 ? -0.25 : 0.25);
  TellOverlayLayout(false);
  Redraw();
}

// ---- right button and the context menu ------------------------------------------------------

void CQuenlarkCtrl::OnRButtonDown(WPARAM flags, MousePoint pt) {
  RaiseViewWindow();
  POINT at = EventPoint(pt);
  Fire_MouseDown(kRight, ShiftOf(flags), at.x, at.y);
  if (m_nMenuEnable != 1) return;
  if (!(m_hViewWnd && IsWindow(m_hViewWnd))) ClientToScreen(m_hWnd, &at);
  ShowContextMenu(at);
}

void CQuenlarkCtrl::ShowContextMenu(POINT at) {
  // The chosen command comes back as WM_COMMAND (OnCommand).
  if (m_bCustomMenu) {
    HMENU menu = CreatePopupMenu();
    int items = 0;
    for (int id = 1; id <= kCustomMenuEntries; ++id) {
      const std::string& text = m_customMenu[static_cast<std::size_t>(id - 1)];
      if (!text.empty() && AppendMenu(menu, MF_STRING, static_cast<std::uintptr_t>(id), text.c_str())) ++items;
    }
    if (items > 0) TrackPopupMenu(menu, TPM_LEFTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    DestroyMenu(menu);
    if (items > 0) return;
    m_bCustomMenu = false;
  }
  HMENU menu = LoadBuiltInMenu();
  TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
  DestroyMenu(menu);
}

HRESULT CQuenlarkCtrl::SetMenuItem(LONG id, BSTR text, LONG* error) {
  if (!error) return E_POINTER;
  if (id < 0 || id > kCustomMenuEntries) {
    *error = -1;
    return S_OK;
  }
  if (id == 0) {
    m_bCustomMenu = false;
    for (std::string& entry : m_customMenu) entry.clear();
    *error = 0;
    return S_OK;
  }
  std::string utf8 = props::WholeTextFromHost(text);
  if (Utf8Characters(utf8) > kCustomMenuTextMax) {
    *error = -2;
    return S_OK;
  }
  m_bCustomMenu = true;
  m_customMenu[static_cast<std::size_t>(id - 1)] = std::move(utf8);
  *error = 0;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetMenuItem(LONG id, BSTR* text) {
  static const std::string kNone;
  return props::GetText(id >= 1 && id <= kCustomMenuEntries ? m_customMenu[static_cast<std::size_t>(id - 1)] : kNone,
                        text);
}

}  // namespace quenlark
