// Decoder and rate properties of the JPEG road: the bit-rate and view-rate
// limits and the rate estimate mode, kept by the JPEG player for codec 0 and
// by the control for the media graph's codecs.
#include "props_shared.h"

namespace quenlark {

using media::CJpegView;

namespace {

// Codec 0: the player's copy; other codecs: the frame display's member
// (guarded by the frame lock) times scale.
template <class Getter>
HRESULT GetRateLimit(CQuenlarkCtrl& c, CriticalSection& frame_lock, const LONG& member, LONG scale, Getter get,
                     LONG* value) {
  if (c.Codec() == 0) return props::PlayerNumber(c, get, value);
  if (!value) return E_POINTER;
  AutoLock lock(frame_lock);
  *value = member * scale;
  return S_OK;
}

}  // namespace

// Codec 0: only the player's copy changes.
HRESULT CQuenlarkCtrl::get_MaxBitRate(LONG* value) {
  return GetRateLimit(*this, m_csFrame, m_nMaxBitRate, 1, &CJpegView::GetMaxBitRate, value);
}
HRESULT CQuenlarkCtrl::put_MaxBitRate(LONG value) {
  if (value < 0) return S_OK;
  if (Codec() == 0) {
    CJpegView* player = PlayerOf(*this);
    if (!player) return E_UNEXPECTED;
    player->SetMaxBitRate(value);
    return S_OK;
  }
  if (m_nRunningGraph != 0) return S_OK;
  AutoLock lock(m_csFrame);
  m_nMaxBitRate = value;
  return S_OK;
}

// The member keeps the rate in frames per second (the value / 10), for every
// codec; the player gets the value itself, before the member for codec 0 and
// after it for the others.
HRESULT CQuenlarkCtrl::get_MaxViewRate(LONG* value) {
  return GetRateLimit(*this, m_csFrame, m_nMaxViewRate, 10, &CJpegView::GetMaxViewRate, value);
}
HRESULT CQuenlarkCtrl::put_MaxViewRate(LONG value) {
  if (value < 0) return S_OK;
  CJpegView* player = PlayerOf(*this);
  if (Codec() == 0 && player) player->SetMaxViewRate(value);
  {
    AutoLock lock(m_csFrame);
    m_nMaxViewRate = value / 10;
  }
  if (Codec() != 0 && player) player->SetMaxViewRate(value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_RateEstimateMode(LONG* value) {
  return props::GetJpegFirst(*this, m_nRateEstimateMode, &CJpegView::GetRateEstimateMode, value);
}
HRESULT CQuenlarkCtrl::put_RateEstimateMode(LONG value) {
  if (!props::InRange(value, 0, 1)) return S_OK;
  m_nRateEstimateMode = value;
  ForwardSetting(Setting::RateEstimateMode);
  return S_OK;
}

}  // namespace quenlark
