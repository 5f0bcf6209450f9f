// The control window: in-place activation, the message map, the timers, the
// stream notification entry and the tear-down on window destruction.
#include "ctrl_window.h"

#include "plat/memblock.h"
#include "quenlark_ctrl.h"

namespace quenlark {

// ---- in-place activation -----------------------------------------------------

HRESULT CQuenlarkCtrl::SetClientSite(IOleClientSite* site) {
  m_spClientSite = ComPtr<IOleClientSite>(site);
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = m_spClientSite.get();
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT CQuenlarkCtrl::DoVerb(LONG verb, IOleClientSite* site, HWND parent, const RECT* pos) {
  if (verb == OLEIVERB_HIDE) {
    if (m_hWnd) plat::ShowWindow(m_hWnd, plat::SW_HIDE);
    return S_OK;
  }
  if (verb != OLEIVERB_PRIMARY && verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE &&
      verb != OLEIVERB_UIACTIVATE)
    return OLEOBJ_E_INVALIDVERB;
  if (!m_bInPlaceActive) {
    IOleClientSite* client = site ? site : m_spClientSite.get();
    if (!client) return E_UNEXPECTED;
    ComPtr<IOleInPlaceSite> in_place;
    HRESULT hr = client->QueryInterface(IID_IOleInPlaceSite, in_place.PutVoid());
    if (FAILED(hr)) return hr;
    if (in_place->CanInPlaceActivate() != S_OK) return E_FAIL;
    if (FAILED(hr = in_place->OnInPlaceActivate())) return hr;
    RECT site_pos{}, clip{};
    if (!parent) in_place->GetWindow(&parent);
    in_place->GetWindowContext(&site_pos, &clip);
    if (!m_bOwnedObjects) CreateOwnedObjects();  // after a window destruction
    if (!CreateControlWindow(parent, pos ? *pos : site_pos)) {
      in_place->OnInPlaceDeactivate();
      return E_FAIL;
    }
    m_spInPlaceSite = std::move(in_place);
    m_bInPlaceActive = true;
  }
  if (verb == OLEIVERB_SHOW) plat::ShowWindow(m_hWnd, plat::SW_SHOW);
  if (verb == OLEIVERB_UIACTIVATE && !m_bUIActive) {
    m_bUIActive = true;
    m_spInPlaceSite->OnUIActivate();
    plat::SetFocus(m_hWnd);
  }
  return S_OK;
}

HRESULT CQuenlarkCtrl::Close(DWORD) { return InPlaceDeactivate(); }

HRESULT CQuenlarkCtrl::SetExtent(DWORD aspect, const SIZE* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  SetExtent(*size);
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetExtent(DWORD aspect, SIZE* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  *size = m_sizeExtent;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetWindow(HWND* hwnd) {
  if (!hwnd) return E_POINTER;
  *hwnd = m_hWnd;
  return m_hWnd ? S_OK : E_FAIL;
}

HRESULT CQuenlarkCtrl::InPlaceDeactivate() {
  if (!m_bInPlaceActive) return S_OK;
  UIDeactivate();
  m_bInPlaceActive = false;
  if (m_hWnd && plat::IsWindow(m_hWnd)) plat::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  ComPtr<IOleInPlaceSite> site = std::move(m_spInPlaceSite);
  if (site) site->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT CQuenlarkCtrl::UIDeactivate() {
  if (!m_bUIActive) return S_OK;
  m_bUIActive = false;
  if (m_spInPlaceSite) m_spInPlaceSite->OnUIDeactivate();
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetObjectRects(const RECT* pos, const RECT*) {
  if (!pos) return E_POINTER;
  if (!m_hWnd) return OLE_E_NOT_INPLACEACTIVE;
  plat::MoveWindow(m_hWnd, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
  return S_OK;
}

HWND CQuenlarkCtrl::CreateControlWindow(HWND parent, const RECT& pos) {
  HWND hwnd = plat::CreateWindowWithProc(
      [this](HWND h, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(h, msg, wp, lp); }, plat::CS_DBLCLKS, 0, "",
      kControlWindowStyle, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top, parent);
  if (!hwnd) return nullptr;
  m_hWnd = hwnd;
  RegisterDropTarget();
  plat::SetTimer(hwnd, kTimerSecond.id, kTimerSecond.period_ms, nullptr);
  return hwnd;
}

// ---- the message map -----------------------------------------------------------

LRESULT CQuenlarkCtrl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  using namespace plat;
  switch (msg) {
    // The framework's part: creation, painting, focus, mouse activation.
    case WM_CREATE:
      m_hWnd = hwnd;
      return 0;
    case WM_NCDESTROY:
      if (m_hWnd == hwnd) m_hWnd = nullptr;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      OnDraw();
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      if (!m_bUIActive) DoVerb(OLEIVERB_UIACTIVATE, nullptr, nullptr, nullptr);
      return 0;
    // The control's own map, in its order.
    case WM_CLOSE:
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_ERASEBKGND:
      return 0;
    case WM_KEYDOWN:
      OnKeyDown(wParam);
      return 0;
    case WM_STREAM_NOTIFY:
      OnNotify(wParam, lParam);
      return 0;
    case WM_DRAW_PENDING:
      OnDrawPending(wParam, lParam);
      return 0;
    case WM_IMAGE_READY:
      Fire_ImageReady();
      return 0;
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      OnMouse(msg, wParam, lParam);
      return 0;
    case WM_COMMAND:
      OnCommand(wParam);
      return 0;
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
      OnMouse(msg, wParam, lParam);
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_MOUSEWHEEL:
      OnMouse(msg, wParam, lParam);
      return 0;
    case WM_SIZE:
      OnSize(wParam, LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam)));
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

HRESULT CQuenlarkCtrl::OnDraw() {
  // JPEG: the player's current picture is laid out again (zoom, pan and view
  // size may have changed since it was shown), under its image lock, which
  // comes before DrawImage's frame lock. Other codecs re-blit the back buffer.
  if (Codec() == 0 && m_pJpegView)
    m_pJpegView->RepaintCurrent();
  else
    DrawImage(nullptr, nullptr, 0);
  return S_OK;
}

void CQuenlarkCtrl::OnKeyDown(WPARAM vk) {
  // Only Esc while the separate view window is shown does something.
  if (vk != plat::VK_ESCAPE || !m_hViewWnd || !plat::IsWindowVisible(m_hViewWnd)) return;
  ChangeViewWindow(0);
}

void CQuenlarkCtrl::OnDrawPending(WPARAM wParam, LPARAM) {
  // wParam 1: the JPEG player makes its pending frame current and the window
  // repaints it through the painting entry, so the frame gets the display
  // rectangle DrawImage lays out. Other values: nothing.
  if (wParam != 1 || Codec() != 0 || !m_pJpegView) return;
  m_pJpegView->OnFrameReady();
}

void CQuenlarkCtrl::OnCommand(WPARAM wParam) {
  switch (LOWORD(static_cast<DWORD>(wParam))) {
    case kCommandPrint:
      Print();
      break;
    case kCommandSave:
      Save();
      break;
    default:
      Fire_MenuSelect(static_cast<LONG>(wParam));
  }
}


void CQuenlarkCtrl::OnTimer(WPARAM id) {
  // What a tick of each timer does; nullptr: the tick arrives with the
  // module that arms the timer (the table in ctrl_window.h gives periods).
  using Tick = void (CQuenlarkCtrl::*)();
  static constexpr struct {
    plat::UINT_PTR id;
    Tick tick;
  } kTicks[] = {
      {kTimerSecond.id, nullptr},           // no action
      {kTimerLoadCheck.id, &CQuenlarkCtrl::OnLoadCheckTick},
      {kTimerDecodeMode.id, &CQuenlarkCtrl::OnDecodeModeTick},
      {kTimerLiveOffRetry.id, &CQuenlarkCtrl::OnLiveOffRetryTick},
      {kTimerPushWatchdog.id, &CQuenlarkCtrl::OnPushWatchdogTick},
      {kTimerFishEyeWatchdog.id, &CQuenlarkCtrl::OnFishEyeWatchdogTick},
  };
  for (const auto& row : kTicks)
    if (row.id == id && row.tick) (this->*row.tick)();
}

void CQuenlarkCtrl::OnSize(WPARAM type, int width, int height) {
  {
    plat::AutoLock lock(m_csFrame);
    m_nClientWidth = width;
    m_nClientHeight = height;
  }
  Trace("CQuenlarkCtrl WM_SIZE %d x %d\n", width, height);
  // The JPEG player receives the size with the JPEG player.
  if (type == plat::SIZE_RESTORED && m_hViewWnd && plat::IsWindow(m_hViewWnd))
    plat::SendMessage(m_hViewWnd, plat::WM_SYSCOMMAND, plat::SC_MAXIMIZE, 0);
  if (width == 0 || height == 0) return;
  // In object-frame layout, view mode 4 keeps the picture 1:1 in the back
  // buffer: the mode-4 image size.
  if (ObjectFrameLayout() && m_nViewMode == 4) {
    plat::AutoLock lock(m_csFrame);
    ResizeBackBuffer(m_szMode.cx, m_szMode.cy);
    return;
  }
  ResizeBackBuffer(width, height);
}

// ---- window destruction -------------------------------------------------------------

void CQuenlarkCtrl::OnDestroy() {
  HWND hwnd = m_hWnd;
  // 1. The picture returns from the separate view window (which, owned by
  //    this window, may have gone just before it).
  if (m_nViewMode != 0) ChangeViewWindow(0);
  // 2. Timers 1 and 8; the drop target is revoked; timer 3.
  plat::KillTimer(hwnd, kTimerSecond.id);
  plat::KillTimer(hwnd, kTimerFishEyeWatchdog.id);
  RevokeDropTarget();
  plat::KillTimer(hwnd, kTimerLoadCheck.id);
  // 3. By codec: JPEG timer 7; MPEG-4 timers 3 and 5 and the media graph
  //    stopped; H.264 the media graph stopped. The codec and the graph come
  //    with their modules; until then the timers of every branch go.
  plat::KillTimer(hwnd, kTimerPushWatchdog.id);
  plat::KillTimer(hwnd, kTimerDecodeMode.id);
  plat::KillTimer(hwnd, kTimerLiveOffRetry.id);
  m_bLiveOffRetryArmed = m_bLiveOffRestarted = false;
  // Any media graph goes, whatever the codec is now (harmless without one).
  FilterStop(kGraphAll);
  // 4. The owned objects but CRTSPLive, CMicAbjustAngle and the fish-eye state.
  DeleteWindowObjects();
  // 5. Every queued message goes; the blocks of block codes are freed.
  plat::ValidateRect(hwnd, nullptr);
  plat::MSG msg;
  while (plat::PeekMessage(&msg, hwnd, 0, 0, plat::PM_REMOVE))
    if (msg.message == WM_STREAM_NOTIFY && NotifyCodeCarriesBlock(msg.wParam) && msg.lParam)
      plat::NotifyBlockFree(reinterpret_cast<void*>(msg.lParam));
  // 6. The back buffer.
  {
    plat::AutoLock lock(m_csFrame);
    DeleteBackBuffer();
  }
}

}  // namespace quenlark
