// What the property files share: the settings that workers keep a copy of
// and those workers (the keys of ForwardSetting's routes, props_connection.cpp),
// the accessors that ask the JPEG player, and the stream status sources of
// the media graph.
//
// Without the player (between a window destruction and the next activation)
// an accessor that needs it answers E_UNEXPECTED, with 0 or an empty text in
// its out-parameter.
#pragma once

#include <string>

#include "media/jpeg_view.h"
#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

enum class CQuenlarkCtrl::Worker : int {
  JpegView,
  Mpeg4Live,
  HealthCheck,
  RtspLive,
  PlaybackReceiver,  // the running recorder (HTTP) receiver or file reader
};

enum class CQuenlarkCtrl::Setting : int {
  // Connection, transport and URLs.
  TransMethod,
  MultiCastMode,
  MultiCastAddr,
  MultiCastTTL,
  UDPPort,
  AudioUDPPort,
  HttpPort,
  HttpTimeout,
  AccessType,
  ProxyName,
  ProxyPort,
  RetryCount,
  RetryTime,
  LiveOffRetryTime,
  HealthCheckTime,
  HealthCheckUrl,
  EncryptType,
  IgnoreSSLError,
  RTSPScheme,
  RTSPDstHost,
  RTSPPort,
  RTSPPathName,
  RTSPTimeOut,
  MyPortString,
  MPEG4Url,
  MPEG4StopUrl,
  ThinningOutCgi,
  GetLiveFrameRateCgi,
  // Playback.
  FastPlay,
  ShowMode,
  RecordGapTime,
  UseRecordGapEvent,
  ExtendPullInterval,
  SyncPlayAdjust,
  // Decoder and rate.
  RateEstimateMode,
};

// The JPEG player, nullptr while the owned objects are deleted.
inline media::CJpegView* PlayerOf(CQuenlarkCtrl& control) { return control.m_pJpegView; }

// The receiver of the running recorder playback (kind 3) or file (kind 4)
// graph, nullptr without one; *http tells which.
inline filters::IPlaybackReceiver* RunningPlaybackReceiver(CQuenlarkCtrl& control, bool* http) {
  const int kind = control.RunningGraphKind();
  *http = kind == CQuenlarkCtrl::kGraphPlayback;
  if (*http) return control.m_pIHTTPReceiver;
  return kind == CQuenlarkCtrl::kGraphFile ? control.m_pIR3IFileReader : nullptr;
}

namespace props {

// Codec 0: the player's copy; other codecs: the member.
template <class T, class Getter>
HRESULT GetJpegFirst(CQuenlarkCtrl& c, const T& member, Getter get, T* value) {
  if (!value) return E_POINTER;
  if (c.Codec() != 0) return Get(member, value);
  media::CJpegView* player = PlayerOf(c);
  if (!player) return *value = T{}, E_UNEXPECTED;
  *value = static_cast<T>((player->*get)());
  return S_OK;
}

// The player's text.
template <class Getter>
HRESULT GetPlayerText(CQuenlarkCtrl& c, Getter get, BSTR* value) {
  if (!value) return E_POINTER;
  media::CJpegView* player = PlayerOf(c);
  if (!player) return *value = nullptr, E_UNEXPECTED;
  return GetText((player->*get)(), value);
}

// Codec 0: the player's copy; other codecs: the member.
template <class Getter>
HRESULT GetJpegFirstText(CQuenlarkCtrl& c, const std::string& member, Getter get, BSTR* value) {
  if (!value) return E_POINTER;
  if (c.Codec() != 0) return GetText(member, value);
  return GetPlayerText(c, get, value);
}

// The player's number (codec 0 rows).
template <class Getter>
HRESULT PlayerNumber(CQuenlarkCtrl& c, Getter get, LONG* value) {
  if (!value) return E_POINTER;
  *value = 0;
  media::CJpegView* player = PlayerOf(c);
  if (!player) return E_UNEXPECTED;
  *value = static_cast<LONG>((player->*get)());
  return S_OK;
}

// The columns of the stream status: the graphs whose filter answers a row
// for codecs 1 and 2 (the live graph's packet handler of the codec, the
// recorder receiver, the file reader).
enum StatusColumns : unsigned { kLive = 1, kPlayback = 2, kFile = 4 };

// The running graph's filter for a row with these columns, else nullptr.
inline filters::IFrameStatus* StatusSource(CQuenlarkCtrl& c, unsigned columns) {
  switch (c.RunningGraphKind()) {
    case CQuenlarkCtrl::kGraphLive:
      if (!(columns & kLive)) return nullptr;
      if (c.Codec() == 1) return c.m_pIMP4RTPRPH;
      return c.Codec() == 2 ? c.m_pIH264Rph : nullptr;
    case CQuenlarkCtrl::kGraphPlayback: return columns & kPlayback ? c.m_pIHTTPReceiver : nullptr;
    case CQuenlarkCtrl::kGraphFile: return columns & kFile ? c.m_pIR3IFileReader : nullptr;
    default: return nullptr;
  }
}

// A filter's text, written into a buffer of buffer_bytes; "" when the query
// fails.
template <class Filter, class FilterGetter>
std::string FilterText(Filter* filter, FilterGetter get, LONG buffer_bytes) {
  std::string buffer(static_cast<std::size_t>(buffer_bytes), '\0');
  if (!filter || FAILED((filter->*get)(buffer.data(), buffer_bytes))) return std::string();
  buffer.back() = '\0';
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// A stream status number or text: codec 0 asks the player; codecs 1 and 2
// the running graph's filter when the row has its column; a missing source
// or a failed query answers 0 or "".
template <class Getter>
HRESULT StatusNumber(CQuenlarkCtrl& c, Getter get, unsigned columns, HRESULT (filters::IFrameStatus::*filter_get)(LONG*),
                     LONG* value) {
  if (c.Codec() == 0) return PlayerNumber(c, get, value);
  if (!value) return E_POINTER;
  *value = 0;
  LONG answer = 0;
  if (filters::IFrameStatus* source = StatusSource(c, columns); source && SUCCEEDED((source->*filter_get)(&answer)))
    *value = answer;
  return S_OK;
}

inline constexpr LONG kStatusTextBytes = 32;  // dates and the camera name

template <class Getter>
HRESULT StatusText(CQuenlarkCtrl& c, Getter get, unsigned columns,
                   HRESULT (filters::IFrameStatus::*filter_get)(char*, LONG), BSTR* value) {
  if (c.Codec() == 0) return GetPlayerText(c, get, value);
  if (!value) return E_POINTER;
  return GetText(FilterText(StatusSource(c, columns), filter_get, kStatusTextBytes), value);
}

}  // namespace props

}  // namespace quenlark
