// The sensing editor's share of the control window's left button: the mouse
// handlers (mouse.cpp) hand it the press, the moves and the release at image
// coordinates while VmdEnable is neither 1 nor 3. Window thread only.
#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;

bool CQuenlarkCtrl::AvmdSensingEditing() const {
  return m_pAvmdView && m_pAvmdView->GetSensingConfigValid() == 1;
}

void CQuenlarkCtrl::AvmdSensingMouse(UINT msg, LONG x, LONG y) {
  if (!AvmdSensingEditing()) return;
  // Positions left of or above the picture stay negative; the view also
  // takes them in their unsigned 16-bit form.
  if (msg == WM_LBUTTONDOWN) m_pAvmdView->SensingLButtonDown(x, y);
  if (msg == WM_MOUSEMOVE) m_pAvmdView->SensingMouseMove(x, y);
  if (msg == WM_LBUTTONUP) m_pAvmdView->SensingLButtonUp(x, y);
  Redraw();
}

}  // namespace quenlark
