// Playback settings and stream status properties: the recording's speed,
// direction, gap handling and bounds, and what the source that currently
// delivers frames reports about them. A status getter keeps no state: it
// asks that source each time (props::StatusNumber, props::StatusText).
#include <algorithm>
#include <cmath>

#include "props_shared.h"

namespace quenlark {

namespace {

using media::CJpegView;

// A rate in frames per second as the host reads it: tenths, rounded.
LONG Tenths(float rate_fps) { return static_cast<LONG>((static_cast<double>(rate_fps) + 0.05) * 10.0); }

}  // namespace

// ---- Playback settings: stored, then the player and the running receiver ----

HRESULT CQuenlarkCtrl::get_FastPlay(DOUBLE* value) { return props::Get(m_dFastPlay, value); }
HRESULT CQuenlarkCtrl::put_FastPlay(DOUBLE value) {
  if (!(value > 0.0 && value <= 200.0)) return S_OK;  // NaN fails too
  m_dFastPlay = value;
  ForwardSetting(Setting::FastPlay);
  return S_OK;
}

// Codecs 1 and 2 read the running receiver's answer; the HTTP receiver's is
// also kept.
HRESULT CQuenlarkCtrl::get_ShowMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = m_nShowMode;
  bool http = false;
  filters::IPlaybackReceiver* rx = Codec() == 0 ? nullptr : RunningPlaybackReceiver(*this, &http);
  LONG mode = 0;
  if (rx && SUCCEEDED(rx->get_ShowMode(&mode))) {
    *value = mode;
    if (http) m_nShowMode = mode;
  }
  return S_OK;
}
HRESULT CQuenlarkCtrl::put_ShowMode(LONG value) {
  if (!props::InRange(value, 0, 2)) return S_OK;
  m_nShowMode = value;
  ForwardSetting(Setting::ShowMode);
  return S_OK;
}

// Codec 0: the player's value; codecs 1 and 2: the running receiver's, else 0.
HRESULT CQuenlarkCtrl::get_RecordGapTime(LONG* value) {
  if (Codec() == 0) return props::StatusNumber(*this, &CJpegView::GetRecordGapTime, value);
  if (!value) return E_POINTER;
  *value = 0;
  bool http = false;
  if (filters::IPlaybackReceiver* rx = RunningPlaybackReceiver(*this, &http)) {
    LONG gap = 0;
    if (SUCCEEDED(rx->get_RecordGapTime(&gap))) *value = gap;
  }
  return S_OK;
}
HRESULT CQuenlarkCtrl::put_RecordGapTime(LONG value) {
  m_nRecordGapTime = std::clamp<LONG>(value, 0, 30000);
  ForwardSetting(Setting::RecordGapTime);
  return S_OK;
}

// Codecs 1 and 2 refresh the member from the running receiver first.
HRESULT CQuenlarkCtrl::get_UseRecordGapEvent(LONG* value) {
  bool http = false;
  filters::IPlaybackReceiver* rx = Codec() == 0 ? nullptr : RunningPlaybackReceiver(*this, &http);
  LONG use = 0;
  if (rx && SUCCEEDED(rx->get_UseRecordGapEvent(&use))) m_nUseRecordGapEvent = use;
  return props::Get(m_nUseRecordGapEvent, value);
}
HRESULT CQuenlarkCtrl::put_UseRecordGapEvent(LONG value) {
  m_nUseRecordGapEvent = std::clamp<LONG>(value, 0, 1);
  ForwardSetting(Setting::UseRecordGapEvent);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_ExtendPullInterval(LONG* value) { return props::Get(m_nExtendPullInterval, value); }
HRESULT CQuenlarkCtrl::put_ExtendPullInterval(LONG value) {
  m_nExtendPullInterval = value;
  ForwardSetting(Setting::ExtendPullInterval);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_SyncPlayAdjust(DOUBLE* value) { return props::Get(m_dSyncPlayAdjust, value); }
HRESULT CQuenlarkCtrl::put_SyncPlayAdjust(DOUBLE value) {
  if (!(std::isfinite(value) && value > 0.0)) return S_OK;
  m_dSyncPlayAdjust = value;
  ForwardSetting(Setting::SyncPlayAdjust);
  return S_OK;
}

// ---- The recorded file and its virtual bounds ----

// Naming a file advances the file counter, so that notifications of the file
// before are dropped. Codec 0: the player opens the file and shows its first
// picture; codecs 1 and 2 open it in the media graph's file reader.
HRESULT CQuenlarkCtrl::get_FileName(BSTR* value) { return props::StatusText(*this, &CJpegView::GetFileName, value); }
HRESULT CQuenlarkCtrl::put_FileName(BSTR value) {
  AdvanceFileCount();
  if (Codec() != 0) return S_OK;
  CJpegView* player = PlayerOf(*this);
  if (!player) return E_UNEXPECTED;
  player->SetFileName(props::TextFromHost(value), 0);
  return S_OK;
}

// Nothing is stored in the control. Codec 0: the player takes the text
// (converted whole) and jumps to the start of the virtual range (show flag
// 0); codecs 1 and 2: the media graph's file reader, when one exists.
namespace {

template <class Setter>
HRESULT PutVirtualBound(CQuenlarkCtrl& c, BSTR value, Setter set) {
  if (c.Codec() != 0) return S_OK;
  CJpegView* player = PlayerOf(c);
  if (!player) return E_UNEXPECTED;
  (player->*set)(props::WholeTextFromHost(value), 0);
  return S_OK;
}

}  // namespace

HRESULT CQuenlarkCtrl::get_VirtualFileTop(BSTR* value) {
  return props::StatusText(*this, &CJpegView::GetVirtualFileTop, value);
}
HRESULT CQuenlarkCtrl::put_VirtualFileTop(BSTR value) {
  return PutVirtualBound(*this, value, &CJpegView::SetVirtualFileTop);
}
HRESULT CQuenlarkCtrl::get_VirtualFileEnd(BSTR* value) {
  return props::StatusText(*this, &CJpegView::GetVirtualFileEnd, value);
}
HRESULT CQuenlarkCtrl::put_VirtualFileEnd(BSTR value) {
  return PutVirtualBound(*this, value, &CJpegView::SetVirtualFileEnd);
}

// ---- Stream status ----

#define QUENLARK_STATUS_NUMBER(Name, getter) \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* value) { return props::StatusNumber(*this, &CJpegView::getter, value); }
#define QUENLARK_STATUS_TEXT(Name, getter) \
  HRESULT CQuenlarkCtrl::get_##Name(BSTR* value) { return props::StatusText(*this, &CJpegView::getter, value); }

QUENLARK_STATUS_TEXT(FrameDate, GetFrameDate)
QUENLARK_STATUS_NUMBER(FrameMsec, GetFrameMsec)
QUENLARK_STATUS_NUMBER(FrameTimeZone, GetFrameTimeZone)
QUENLARK_STATUS_NUMBER(TimeMode, GetTimeMode)
QUENLARK_STATUS_NUMBER(Compression, GetCompression)
QUENLARK_STATUS_NUMBER(ImageExist, GetImageExist)
QUENLARK_STATUS_NUMBER(FrameNumber, GetFrameNumber)
QUENLARK_STATUS_NUMBER(FrameRate, GetFrameRate)
QUENLARK_STATUS_NUMBER(DataSize, GetDataSize)
QUENLARK_STATUS_NUMBER(CameraChannel, GetCameraChannel)
QUENLARK_STATUS_NUMBER(Status1, GetStatus1)
QUENLARK_STATUS_NUMBER(Status2, GetStatus2)
QUENLARK_STATUS_TEXT(CameraName, GetCameraName)
QUENLARK_STATUS_TEXT(NextFrameDate, GetNextFrameDate)
QUENLARK_STATUS_NUMBER(NextFrameTimeZone, GetNextFrameTimeZone)
QUENLARK_STATUS_NUMBER(NextFrameTimeMode, GetNextFrameTimeMode)
QUENLARK_STATUS_NUMBER(RecordGap, GetRecordGap)
QUENLARK_STATUS_TEXT(NextListFrameDate, GetNextListFrameDate)
QUENLARK_STATUS_TEXT(VirtualFrameDate, GetVirtualFrameDate)
QUENLARK_STATUS_NUMBER(PlayFileStatus, GetPlayFileStatus)

#undef QUENLARK_STATUS_NUMBER
#undef QUENLARK_STATUS_TEXT

// The 64-bit record number in decimal digits.
HRESULT CQuenlarkCtrl::get_RecordNo(BSTR* value) {
  if (!value) return E_POINTER;
  std::string digits;
  if (Codec() == 0) {
    CJpegView* player = PlayerOf(*this);
    if (!player) return *value = nullptr, E_UNEXPECTED;
    digits = std::to_string(player->GetRecordNo());
  }
  return props::GetText(digits, value);
}

// ---- Receive and drawing rates: the stream status of the frame display ----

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
