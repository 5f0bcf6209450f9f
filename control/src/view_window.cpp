// The separate view window: ViewFull moves the picture out of the control
// window into a full-screen pop-up owned by it, laid out by view mode 1 to 4,
// and back (mode 0, Esc, window destruction).
//
// While the view window exists DrawImage draws into it. It forwards its size,
// erase, key and mouse messages to its owner, the control window, so the
// control's handlers see them (Esc released there arrives as a key-down); the
// forwarding state lives with each view window. All on the window thread.
#include <algorithm>
#include <memory>

#include "plat/window.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

constexpr const char kViewWindowClass[] = "NewWindowClass";
constexpr const char kControlWindowTitle[] = "MainDlg";

LONG Trunc(double v) { return static_cast<LONG>(v); }

bool Forwarded(UINT msg) {
  using namespace plat;
  return msg == WM_SIZE || msg == WM_ERASEBKGND || msg == WM_KEYDOWN || (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL);
}

// The view window's procedure: forwards to owner, the rest to the default.
struct ViewForwarding {
  HWND owner;
  UINT last_msg = 0;
  WPARAM last_wparam = 0;
  LPARAM last_lparam = 0;

  LRESULT operator()(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    using namespace plat;
    if (msg == WM_KEYUP && wParam == VK_ESCAPE) msg = WM_KEYDOWN;
    if (!Forwarded(msg)) return DefWindowProc(hwnd, msg, wParam, lParam);
    last_msg = msg, last_wparam = wParam, last_lparam = lParam;
    // Sent, not posted: a size forwarded late would land after the picture
    // went back and overwrite the control window's client size.
    if (IsWindow(owner)) SendMessage(owner, last_msg, last_wparam, last_lparam);
    return 0;
  }
};

}  // namespace

LONG CQuenlarkCtrl::ViewOffset(LONG offset, LONG centre_base, LONG ratio_base, LONG picture, LONG target_mode,
                               LONG target_laid, double zoom) {
  if (centre_base <= 0 || ratio_base <= 0 || picture <= 0 || !(zoom > 0)) return 0;
  const double p = (-offset + centre_base * 0.5) / zoom * (static_cast<double>(picture) / ratio_base);
  const LONG a = Trunc(target_mode * p / picture * zoom - target_laid * 0.5 + 0.5);
  if (a < 0) return 0;
  return std::max(-a, -Trunc(target_mode * zoom - target_laid));
}

LONG CQuenlarkCtrl::CentredOffset(LONG laid, LONG picture) {
  const LONG spare = (laid - picture) / 2;
  return spare < 0 ? spare : 0;
}

HRESULT CQuenlarkCtrl::ViewFull(LONG mode) {
  if (mode < 0 || mode > 4 || IsRotatedJpeg()) return S_OK;
  ChangeViewWindow(static_cast<int>(mode));
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_ViewFullMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = m_hViewWnd && plat::IsWindow(m_hViewWnd) ? 1 : 0;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_hWnd(LONG* value) {
  if (!value) return E_POINTER;
  *value = plat::HandleToLong(m_hViewWnd && plat::IsWindow(m_hViewWnd) ? m_hViewWnd : m_hWnd);
  return S_OK;
}

void CQuenlarkCtrl::ChangeViewWindow(int mode) {
  {
    plat::AutoLock lock(m_csFrame);
    if (mode == 0)
      RestoreViewWindow();
    else
      CreateViewWindow(mode);
    HandOverViewLayout();
  }
  Redraw();
}

void CQuenlarkCtrl::DeleteBackBuffer() {
  if (m_hBackBuffer) plat::DeleteObject(m_hBackBuffer);
  m_hBackBuffer = nullptr;
}

void CQuenlarkCtrl::HandOverViewLayout() { TellOverlayLayout(false); }

void CQuenlarkCtrl::CreateViewWindow(int mode) {
  using namespace plat;
  if (mode == 4) SetEleZoomFactor(1);
  const bool shown = m_hViewWnd && IsWindow(m_hViewWnd);
  if (!shown) {
    // A mode change inside the view window keeps what was saved on entry.
    m_ptSavedViewPos = POINT{m_nViewWidthPos, m_nViewHeightPos};
    m_szSavedClient = SIZE{m_nClientWidth, m_nClientHeight};
    m_nViewWidthPos = m_nViewHeightPos = 0;
    if (m_hWnd) SetWindowText(m_hWnd, kControlWindowTitle);
    WNDCLASS wc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProc;  // each window gets its own forwarding below
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.background = static_cast<COLORREF>(m_nBackColor) & 0xFFFFFF;
    wc.hbrBackground = true;
    wc.lpszClassName = kViewWindowClass;
    RegisterClass(wc);  // 0 when registered already: that registration serves
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0) width = 640, height = 480;
    HWND view = CreateWindowEx(WS_EX_TOOLWINDOW, kViewWindowClass, "", WS_POPUP, 0, 0, width, height, m_hWnd,
                               nullptr, nullptr);
    if (!view) return;
    SetWindowProc(view, ViewForwarding{m_hWnd});
    m_hViewWnd = view;
  }
  const double z = m_dZoom;
  const LONG W = m_nViewWidth, H = m_nViewHeight;
  if (!shown) m_szSavedView = SIZE{W, H};
  SendMessage(m_hViewWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  RECT r{};
  GetWindowRect(m_hViewWnd, &r);
  const bool frames = ObjectFrameLayout();
  RECT laid{};
  SIZE mode_size{};
  LONG c = r.right, d = r.bottom;
  if (ViewModeLayout(r, SIZE{m_nPictureWidth, m_nPictureHeight}, mode, mode == 3 && frames ? 1.0 : z, &laid,
                     &mode_size)) {
    m_nViewWidthPos = laid.left;
    m_nViewHeightPos = laid.top;
    m_szMode = mode_size;
    c = laid.right - laid.left;
    d = laid.bottom - laid.top;
  }
  POINT offset{0, 0};
  if (mode == 4) {
    offset = POINT{CentredOffset(c, m_nPictureWidth), CentredOffset(d, m_nPictureHeight)};
  } else {
    LONG cw = c, dh = d;
    if (mode == 3 && frames) {
      RECT client{};
      GetClientRect(m_hViewWnd, &client);
      const RECT zoomed = ZoomedRect(client, m_szMode.cx, m_szMode.cy, z);
      cw = zoomed.right - zoomed.left;
      dh = zoomed.bottom - zoomed.top;
    }
    offset.x = ViewOffset(m_ptImageOffset.x, W, W, m_nPictureWidth, m_szMode.cx, cw, z);
    offset.y = ViewOffset(m_ptImageOffset.y, H, H, m_nPictureHeight, m_szMode.cy, dh, z);
  }
  ShowWindow(m_hViewWnd, SW_SHOW);
  UpdateWindow(m_hViewWnd);
  SetFocus(m_hViewWnd);
  m_nViewMode = mode;
  DeleteBackBuffer();
  RECT client{};
  GetClientRect(m_hViewWnd, &client);
  if (mode == 4 && frames)
    ResizeBackBuffer(m_nPictureWidth, m_nPictureHeight);
  else
    ResizeBackBuffer(client.right - client.left, client.bottom - client.top);
  ApplyViewWidth(c);
  ApplyViewHeight(d);
  SetImageOffset(offset.x, offset.y);
}

void CQuenlarkCtrl::RestoreViewWindow() {
  using namespace plat;
  if (m_nViewMode == 0) return;
  m_nViewWidthPos = m_ptSavedViewPos.x;
  m_nViewHeightPos = m_ptSavedViewPos.y;
  m_nClientWidth = m_szSavedClient.cx;
  m_nClientHeight = m_szSavedClient.cy;
  DeleteBackBuffer();
  ResizeBackBuffer(m_szSavedClient.cx, m_szSavedClient.cy);
  HWND view = std::exchange(m_hViewWnd, nullptr);
  if (view && IsWindow(view)) {
    LONG dw = 0, dh = 0;
    GetImageSize(&dw, &dh);
    const double z = m_dZoom;
    SetImageOffset(ViewOffset(m_ptImageOffset.x, m_nViewWidth, dw, m_nPictureWidth, m_szSavedView.cx,
                              m_szSavedView.cx, z),
                   ViewOffset(m_ptImageOffset.y, m_nViewHeight, dh, m_nPictureHeight, m_szSavedView.cy,
                              m_szSavedView.cy, z));
    SendMessage(view, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  // Also when the view window went without us (its owner's destruction):
  // the control window's layout is back either way.
  m_nViewMode = 0;
  ApplyViewWidth(m_szSavedView.cx);
  ApplyViewHeight(m_szSavedView.cy);
}

}  // namespace quenlark
