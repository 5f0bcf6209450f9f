// What the property files share: the settings that workers keep a copy of
// and those workers (the keys of ForwardSetting's routes, props_connection.cpp),
// and the accessors that ask the JPEG player.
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

// A stream status number or text: codec 0 asks the player. The other codecs'
// sources (packet handler, recorder receiver, file reader) answer with the
// media graph; until a graph holds one there is no source: 0 and "".
template <class Getter>
HRESULT StatusNumber(CQuenlarkCtrl& c, Getter get, LONG* value) {
  if (!value) return E_POINTER;
  *value = 0;
  if (c.Codec() != 0) return S_OK;
  media::CJpegView* player = PlayerOf(c);
  if (!player) return E_UNEXPECTED;
  *value = static_cast<LONG>((player->*get)());
  return S_OK;
}

template <class Getter>
HRESULT StatusText(CQuenlarkCtrl& c, Getter get, BSTR* value) {
  if (!value) return E_POINTER;
  if (c.Codec() != 0) return GetText(std::string(), value);
  return GetPlayerText(c, get, value);
}

}  // namespace props

}  // namespace quenlark
