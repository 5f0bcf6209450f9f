// The sensing and depth editors' share of the control window's left button:
// the mouse handlers (mouse.cpp) hand the editor that is on the press, the
// moves and the release at image coordinates while VmdEnable is neither 1
// nor 3. Window thread only.
#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;

bool CQuenlarkCtrl::AvmdEditing() const {
  return m_pAvmdView && (m_pAvmdView->GetSensingConfigValid() == 1 || m_pAvmdView->GetDepthConfigValid() == 1);
}

void CQuenlarkCtrl::AvmdMouse(UINT msg, LONG x, LONG y) {
  if (!m_pAvmdView) return;
  overlay::CAvmdView& v = *m_pAvmdView;
  // Positions left of or above the picture stay negative; the view also
  // takes them in their unsigned 16-bit form.
  if (v.GetSensingConfigValid() == 1) {
    if (msg == WM_LBUTTONDOWN) v.SensingLButtonDown(x, y);
    if (msg == WM_MOUSEMOVE) v.SensingMouseMove(x, y);
    if (msg == WM_LBUTTONUP) v.SensingLButtonUp(x, y);
  } else if (v.GetDepthConfigValid() == 1) {
    if (msg == WM_LBUTTONDOWN) v.DepthLButtonDown(x, y);
    if (msg == WM_MOUSEMOVE) v.DepthMouseMove(x, y);
    if (msg == WM_LBUTTONUP) v.DepthLButtonUp(x, y);
  } else {
    return;
  }
  Redraw();
}

}  // namespace quenlark
