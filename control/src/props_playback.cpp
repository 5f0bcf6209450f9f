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
  if (Codec() == 0) return props::PlayerNumber(*this, &CJpegView::GetRecordGapTime, value);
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

// The file reader's texts: file names and virtual bounds.
constexpr LONG kPathBytes = filters::IR3IFileReader::kPathBytes;

// Naming a file advances the file counter, so that notifications of the file
// before are dropped. Codec 0: the player opens the file and shows its first
// picture. Codecs 1 and 2: a running graph is stopped (StopFile), the file
// graph is built when no file reader exists and run, and the reader opens
// the file with the control window as its message window.
HRESULT CQuenlarkCtrl::get_FileName(BSTR* value) {
  if (Codec() == 0) return props::GetPlayerText(*this, &CJpegView::GetFileName, value);
  if (!value) return E_POINTER;
  return props::GetText(props::FilterText(m_pIR3IFileReader, &filters::IR3IFileReader::get_FileName, kPathBytes),
                        value);
}
HRESULT CQuenlarkCtrl::put_FileName(BSTR value) {
  AdvanceFileCount();
  const std::string name = props::TextFromHost(value);
  if (Codec() == 0) {
    CJpegView* player = PlayerOf(*this);
    if (!player) return E_UNEXPECTED;
    player->SetFileName(name, 0);
    return S_OK;
  }
  return OpenFileVideo(name);
}

namespace {

// The virtual file bounds are not stored in the control. Codec 0: the player
// takes the text (converted whole) and jumps to the start of the virtual
// range (show flag 0); codecs 1 and 2: the file reader, when one exists.
template <class Setter, class ReaderSetter>
HRESULT PutVirtualBound(CQuenlarkCtrl& c, filters::IR3IFileReader* reader, BSTR value, Setter set,
                        ReaderSetter reader_set) {
  if (c.Codec() != 0) {
    if (reader) (reader->*reader_set)(props::TextFromHost(value).c_str());
    return S_OK;
  }
  CJpegView* player = PlayerOf(c);
  if (!player) return E_UNEXPECTED;
  (player->*set)(props::WholeTextFromHost(value), 0);
  return S_OK;
}

// Codec 0: the player's bound; codecs 1 and 2: reader's (nullptr: "").
template <class Getter, class ReaderGetter>
HRESULT GetVirtualBound(CQuenlarkCtrl& c, filters::IR3IFileReader* reader, Getter get, ReaderGetter reader_get,
                        BSTR* value) {
  if (c.Codec() == 0) return props::GetPlayerText(c, get, value);
  if (!value) return E_POINTER;
  return props::GetText(props::FilterText(reader, reader_get, kPathBytes), value);
}

}  // namespace

// The start bound is read with the file graph running, the end bound
// whenever a file reader exists.
HRESULT CQuenlarkCtrl::get_VirtualFileTop(BSTR* value) {
  filters::IR3IFileReader* reader = RunningGraphKind() == kGraphFile ? m_pIR3IFileReader : nullptr;
  return GetVirtualBound(*this, reader, &CJpegView::GetVirtualFileTop, &filters::IR3IFileReader::get_VirtualFileTop,
                         value);
}
HRESULT CQuenlarkCtrl::put_VirtualFileTop(BSTR value) {
  return PutVirtualBound(*this, m_pIR3IFileReader, value, &CJpegView::SetVirtualFileTop, &filters::IR3IFileReader::put_VirtualFileTop);
}
HRESULT CQuenlarkCtrl::get_VirtualFileEnd(BSTR* value) {
  return GetVirtualBound(*this, m_pIR3IFileReader, &CJpegView::GetVirtualFileEnd,
                         &filters::IR3IFileReader::get_VirtualFileEnd, value);
}
HRESULT CQuenlarkCtrl::put_VirtualFileEnd(BSTR value) {
  return PutVirtualBound(*this, m_pIR3IFileReader, value, &CJpegView::SetVirtualFileEnd, &filters::IR3IFileReader::put_VirtualFileEnd);
}

// ---- Stream status ----

// Each row with the graphs that answer it for codecs 1 and 2; helper is
// props::StatusNumber (LONG) or props::StatusText (BSTR).
#define QUENLARK_STATUS_ROW(Name, Type, helper, columns)                                                    \
  HRESULT CQuenlarkCtrl::get_##Name(Type* value) {                                                          \
    return props::helper(*this, &CJpegView::Get##Name, columns, &filters::IFrameStatus::get_##Name, value); \
  }
#define QUENLARK_STATUS_NUMBER(Name, columns) QUENLARK_STATUS_ROW(Name, LONG, StatusNumber, columns)
#define QUENLARK_STATUS_TEXT(Name, columns) QUENLARK_STATUS_ROW(Name, BSTR, StatusText, columns)

using props::kFile;
using props::kLive;
using props::kPlayback;

QUENLARK_STATUS_TEXT(FrameDate, kLive | kPlayback | kFile)
QUENLARK_STATUS_NUMBER(FrameMsec, kLive | kPlayback | kFile)
QUENLARK_STATUS_NUMBER(FrameTimeZone, kLive | kPlayback | kFile)
QUENLARK_STATUS_NUMBER(TimeMode, kLive | kPlayback | kFile)
QUENLARK_STATUS_NUMBER(Compression, kLive | kPlayback | kFile)
QUENLARK_STATUS_NUMBER(ImageExist, kLive | kPlayback | kFile)
QUENLARK_STATUS_NUMBER(FrameNumber, kLive | kPlayback)
QUENLARK_STATUS_NUMBER(FrameRate, kLive | kPlayback)
QUENLARK_STATUS_NUMBER(DataSize, kLive | kPlayback)
QUENLARK_STATUS_NUMBER(CameraChannel, kLive | kPlayback)
QUENLARK_STATUS_NUMBER(Status1, kLive | kPlayback)
QUENLARK_STATUS_NUMBER(Status2, kPlayback)
QUENLARK_STATUS_TEXT(CameraName, kPlayback)
QUENLARK_STATUS_TEXT(NextFrameDate, kPlayback | kFile)
QUENLARK_STATUS_NUMBER(NextFrameTimeZone, kPlayback | kFile)
QUENLARK_STATUS_NUMBER(NextFrameTimeMode, kPlayback | kFile)
QUENLARK_STATUS_NUMBER(RecordGap, kPlayback | kFile)
QUENLARK_STATUS_TEXT(NextListFrameDate, kFile)
QUENLARK_STATUS_TEXT(VirtualFrameDate, kFile)
QUENLARK_STATUS_NUMBER(PlayFileStatus, kFile)

#undef QUENLARK_STATUS_NUMBER
#undef QUENLARK_STATUS_TEXT
#undef QUENLARK_STATUS_ROW

// The 64-bit record number in decimal digits: the player's, or the recorder
// receiver's.
HRESULT CQuenlarkCtrl::get_RecordNo(BSTR* value) {
  if (!value) return E_POINTER;
  std::string digits;
  if (Codec() == 0) {
    CJpegView* player = PlayerOf(*this);
    if (!player) return *value = nullptr, E_UNEXPECTED;
    digits = std::to_string(player->GetRecordNo());
  } else if (filters::IFrameStatus* source = props::StatusSource(*this, props::kPlayback)) {
    ULONGLONG number = 0;
    if (SUCCEEDED(source->get_RecordNo(&number))) digits = std::to_string(number);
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
