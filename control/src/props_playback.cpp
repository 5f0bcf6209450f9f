// Playback settings and stream status properties: the recording's speed,
// direction, gap handling and bounds, and what the source that currently
// delivers frames reports about them. A status getter keeps no state: it
// asks that source each time.
#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

// A rate in frames per second as the host reads it: tenths, rounded.
LONG Tenths(float rate_fps) { return static_cast<LONG>((static_cast<double>(rate_fps) + 0.05) * 10.0); }

}  // namespace

// The receive and drawing rates: the stream status of the frame display.
HRESULT CQuenlarkCtrl::get_VideoReceiveBitRate(LONG* value) {
  if (!value) return E_POINTER;
  AutoLock lock(m_csFrame);
  *value = m_status.bit_rate_kbps;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VideoReceiveFrameRate(LONG* value) {
  if (!value) return E_POINTER;
  AutoLock lock(m_csFrame);
  *value = Tenths(m_status.receive_rate_fps);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VideoDrawingFrameRate(LONG* value) {
  if (!value) return E_POINTER;
  AutoLock lock(m_csFrame);
  *value = Tenths(m_status.draw_rate_fps);
  return S_OK;
}

}  // namespace quenlark
