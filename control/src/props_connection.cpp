// Connection, transport and URL properties: the codec's transport, ports,
// proxy, retry and time-out settings, the health check, the RTSP session and
// the URLs of every request.
//
// The values live in the control's members and are read when a session
// starts. Several are also handed at once to the workers that keep their own
// copy: RouteOf says which workers get which setting, in order, and
// HandSetting is the one place that calls their setters. Six rows go to the
// JPEG player first (PutJpegFirst); the player's URLs live only there.
#include <algorithm>
#include <array>

#include "media_graph_internal.h"
#include "property_access.h"
#include "props_shared.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

using Worker = CQuenlarkCtrl::Worker;
using Setting = CQuenlarkCtrl::Setting;

struct Route {
  std::array<Worker, 4> workers;
  int count;
};

constexpr Route R(Worker a) { return {{a}, 1}; }
constexpr Route R(Worker a, Worker b) { return {{a, b}, 2}; }
constexpr Route R(Worker a, Worker b, Worker c) { return {{a, b, c}, 3}; }
constexpr Route R(Worker a, Worker b, Worker c, Worker d) { return {{a, b, c, d}, 4}; }

// The workers that get a setting's member value, in order. For the JPEG-first
// rows the player is not listed: PutJpegFirst hands it the value itself.
constexpr Route RouteOf(Setting setting) {
  switch (setting) {
    case Setting::MultiCastMode:
    case Setting::MultiCastAddr:
    case Setting::MultiCastTTL:
    case Setting::UDPPort:
    case Setting::AudioUDPPort:
    case Setting::RTSPScheme:
    case Setting::RTSPDstHost:
    case Setting::RTSPPort:
    case Setting::RTSPPathName:
    case Setting::RTSPTimeOut: return R(Worker::RtspLive);
    case Setting::HttpPort: return R(Worker::HealthCheck, Worker::Mpeg4Live, Worker::RtspLive);
    case Setting::HttpTimeout:
    case Setting::AccessType:
    case Setting::ProxyName:
    case Setting::ProxyPort: return R(Worker::Mpeg4Live, Worker::HealthCheck, Worker::RtspLive);
    case Setting::RetryCount:
    case Setting::RetryTime:
    case Setting::MyPortString:
    case Setting::MPEG4Url:
    case Setting::MPEG4StopUrl: return R(Worker::Mpeg4Live);
    case Setting::HealthCheckTime: return R(Worker::HealthCheck, Worker::RtspLive);
    case Setting::HealthCheckUrl: return R(Worker::HealthCheck);
    case Setting::IgnoreSSLError:
      return R(Worker::RtspLive, Worker::JpegView, Worker::Mpeg4Live, Worker::HealthCheck);
    case Setting::TransMethod:
    case Setting::LiveOffRetryTime:
    case Setting::EncryptType:
    case Setting::ThinningOutCgi:
    case Setting::GetLiveFrameRateCgi:
    case Setting::RateEstimateMode: return R(Worker::JpegView);
    case Setting::FastPlay:
    case Setting::ShowMode:
    case Setting::RecordGapTime:
    case Setting::UseRecordGapEvent:
    case Setting::ExtendPullInterval:
    case Setting::SyncPlayAdjust: return R(Worker::JpegView, Worker::PlaybackReceiver);
  }
  return {{}, 0};
}

// The six JPEG-first rows. Codec 0: the player takes the value first (it
// accepts only while stopped) and the member takes what the player then
// reports, so a refused value stays refused everywhere. Other codecs: nothing
// while a graph runs; else the member takes the value and the player gets it
// too. The row's other workers then get the member's value.
template <class T, class Setter, class Getter>
HRESULT PutJpegFirst(CQuenlarkCtrl& c, Setting setting, T& member, const T& value, Setter set, Getter get) {
  media::CJpegView* player = PlayerOf(c);
  if (c.Codec() == 0) {
    if (!player) return E_UNEXPECTED;
    (player->*set)(value);
    member = static_cast<T>((player->*get)());
  } else {
    if (c.RunningGraphKind() != 0) return S_OK;
    member = value;
    if (player) (player->*set)(member);
  }
  c.ForwardSetting(setting);
  return S_OK;
}

// A URL that only the player keeps.
template <class Setter>
HRESULT PutPlayerText(CQuenlarkCtrl& c, BSTR text, Setter set) {
  media::CJpegView* player = PlayerOf(c);
  if (!player) return E_UNEXPECTED;
  (player->*set)(props::TextFromHost(text));
  return S_OK;
}

}  // namespace

// The player's copy of a setting that it keeps as the control does.
void CQuenlarkCtrl::HandToPlayer(media::CJpegView& player, Setting setting) {
  switch (setting) {
    case Setting::TransMethod: player.SetTransMethod(m_nTransMethod <= 1 ? m_nTransMethod : 0); break;
    case Setting::LiveOffRetryTime: player.SetLiveOffRetryTime(m_nLiveOffRetryTime); break;
    case Setting::EncryptType: player.SetEncryptType(m_nEncryptType); break;
    case Setting::IgnoreSSLError: player.SetIgnoreSSLError(m_nIgnoreSSLError); break;
    case Setting::ThinningOutCgi: player.SetThinningOutCgi(m_strThinningOutCgi); break;
    case Setting::GetLiveFrameRateCgi: player.SetGetLiveFrameRateCgi(m_strGetLiveFrameRateCgi); break;
    case Setting::RateEstimateMode: player.SetRateEstimateMode(m_nRateEstimateMode); break;
    case Setting::FastPlay: player.SetFastPlay(m_dFastPlay); break;
    case Setting::ShowMode: player.SetShowMode(m_nShowMode); break;
    case Setting::RecordGapTime: player.SetRecordGapTime(m_nRecordGapTime); break;
    case Setting::UseRecordGapEvent: player.SetUseRecordGapEvent(m_nUseRecordGapEvent); break;
    case Setting::SyncPlayAdjust: player.SetSyncPlayAdjust(m_dSyncPlayAdjust); break;
    case Setting::ExtendPullInterval:
      // For codec 0 only (the recorder receiver takes it for the others); a
      // negative interval acts as 0.
      if (Codec() == 0) player.SetExtendPullInterval(std::max<LONG>(m_nExtendPullInterval, 0));
      break;
    default: break;
  }
}

// CMpeg4Live's copy of a setting.
void CQuenlarkCtrl::HandToMpeg4Live(media::CMpeg4Live& live, Setting setting) {
  switch (setting) {
    case Setting::HttpPort: live.SetHttpPort(m_nHttpPort); break;
    case Setting::HttpTimeout: live.SetHttpTimeout(m_nHttpTimeout); break;
    case Setting::AccessType: live.SetAccessType(m_nAccessType); break;
    case Setting::ProxyName: live.SetProxyName(m_strProxyName); break;
    case Setting::ProxyPort: live.SetProxyPort(m_nProxyPort); break;
    case Setting::RetryCount: live.SetRetryCount(m_nRetryCount); break;
    case Setting::RetryTime: live.SetRetryTime(m_nRetryTime); break;
    case Setting::MyPortString: live.SetPortParamName(m_strMyPortString); break;
    case Setting::MPEG4Url: live.SetStartUrl(m_strMPEG4Url); break;
    case Setting::MPEG4StopUrl: live.SetStopUrl(m_strMPEG4StopUrl); break;
    case Setting::IgnoreSSLError: live.SetIgnoreSSLError(m_nIgnoreSSLError); break;
    default: break;
  }
}

// CRTSPLive's copy of a setting.
void CQuenlarkCtrl::HandToRtspLive(media::CRTSPLive& live, Setting setting) {
  switch (setting) {
    case Setting::MultiCastMode: live.SetMultiCastMode(m_nMultiCastMode); break;
    case Setting::MultiCastAddr: live.SetMultiCastAddr(m_strMultiCastAddr); break;
    case Setting::MultiCastTTL: live.SetMultiCastTTL(m_nMultiCastTTL); break;
    case Setting::UDPPort: live.SetUDPPort(m_nUDPPort); break;
    case Setting::AudioUDPPort: live.SetAudioUDPPort(m_nAudioUDPPort); break;
    case Setting::HttpPort: live.SetHttpPort(m_nHttpPort); break;
    case Setting::HttpTimeout: live.SetHttpTimeout(m_nHttpTimeout); break;
    case Setting::AccessType: live.SetAccessType(m_nAccessType); break;
    case Setting::ProxyName: live.SetProxyName(m_strProxyName); break;
    case Setting::ProxyPort: live.SetProxyPort(m_nProxyPort); break;
    case Setting::HealthCheckTime: live.SetHealthCheckTime(m_nHealthCheckTime); break;
    case Setting::IgnoreSSLError: live.SetIgnoreSSLError(m_nIgnoreSSLError); break;
    case Setting::RTSPScheme: live.SetRTSPScheme(m_nRTSPScheme); break;
    case Setting::RTSPDstHost: live.SetDstHost(m_strRTSPDstHost); break;
    case Setting::RTSPPort: live.SetRTSPPort(m_nRTSPPort); break;
    case Setting::RTSPPathName: live.SetPathName(m_strRTSPPathName); break;
    case Setting::RTSPTimeOut: live.SetRTSPTimeOut(m_nRTSPTimeOut); break;
    default: break;
  }
}

// The running recorder or file receiver's copy of a playback setting. The
// control keeps its value whatever the receiver answers; refusals by the
// HTTP receiver are traced, and the file reader's refusal of the speed.
void CQuenlarkCtrl::HandToReceiver(Setting setting) {
  bool http = false;
  filters::IPlaybackReceiver* rx = RunningPlaybackReceiver(*this, &http);
  if (!rx) return;
  HRESULT hr = S_OK;
  const char* method = nullptr;
  switch (setting) {
    case Setting::FastPlay: hr = rx->put_FastPlay(m_dFastPlay), method = "put_FastPlay"; break;
    case Setting::ShowMode: hr = rx->put_ShowMode(m_nShowMode), method = "put_ShowMode"; break;
    case Setting::RecordGapTime: hr = rx->put_RecordGapTime(m_nRecordGapTime), method = "put_RecordGapTime"; break;
    case Setting::UseRecordGapEvent:
      hr = rx->put_UseRecordGapEvent(m_nUseRecordGapEvent), method = "put_UseRecordGapEvent";
      break;
    case Setting::ExtendPullInterval:
      if (!http) return;  // the recorder's pull pacing only
      hr = m_pIHTTPReceiver->put_ExtendPullInterval(std::max<LONG>(m_nExtendPullInterval, 0));
      method = "put_ExtendPullInterval";
      break;
    case Setting::SyncPlayAdjust: rx->put_SyncPlayAdjust(m_dSyncPlayAdjust); return;
    default: return;
  }
  if (FAILED(hr) && (http || setting == Setting::FastPlay))
    Trace("HTTPReceiver %s Err : 0x%X", method, static_cast<unsigned>(hr));
}

void CQuenlarkCtrl::ForwardSetting(Setting setting) {
  const Route route = RouteOf(setting);
  for (int i = 0; i < route.count; ++i) HandSetting(route.workers[static_cast<std::size_t>(i)], setting);
}

void CQuenlarkCtrl::HandSetting(Worker worker, Setting setting) {
  switch (worker) {
    case Worker::JpegView:
      if (media::CJpegView* player = PlayerOf(*this)) HandToPlayer(*player, setting);
      break;
    case Worker::Mpeg4Live:
      if (m_pMpeg4Live) HandToMpeg4Live(*m_pMpeg4Live, setting);
      break;
    case Worker::HealthCheck: break;  // CHealthCheck's setters, once the control owns one
    case Worker::RtspLive:
      if (m_pRTSPLive) HandToRtspLive(*m_pRTSPLive, setting);
      break;
    case Worker::PlaybackReceiver: HandToReceiver(setting); break;
  }
}

QUENLARK_FORWARDED_LONG_PROPERTY(TransMethod, m_nTransMethod, 0, 5, false)
QUENLARK_FORWARDED_LONG_PROPERTY(MultiCastMode, m_nMultiCastMode, 0, 1, true)
QUENLARK_FORWARDED_TEXT_PROPERTY(MultiCastAddr, m_strMultiCastAddr, true, props::TextFromHost)
QUENLARK_FORWARDED_LONG_PROPERTY(MultiCastTTL, m_nMultiCastTTL, 1, 254, false)
QUENLARK_PLAIN_LONG_PROPERTY(FixUDPPort, m_nFixUDPPort, 0, 1, true)
QUENLARK_FORWARDED_LONG_PROPERTY(AudioUDPPort, m_nAudioUDPPort, 1024, 65535, false)
QUENLARK_FORWARDED_LONG_PROPERTY(LiveOffRetryTime, m_nLiveOffRetryTime, 0, 600, false)
QUENLARK_PLAIN_LONG_PROPERTY(MPEG4RetryTime, m_nMPEG4RetryTime, props::kAnyLow, props::kAnyHigh, false)
QUENLARK_FORWARDED_LONG_PROPERTY(HealthCheckTime, m_nHealthCheckTime, 0, props::kAnyHigh, false)
QUENLARK_FORWARDED_TEXT_PROPERTY(HealthCheckUrl, m_strHealthCheckUrl, false, props::TextFromHost)
QUENLARK_FORWARDED_LONG_PROPERTY(EncryptType, m_nEncryptType, props::kAnyLow, props::kAnyHigh, false)
QUENLARK_FORWARDED_LONG_PROPERTY(IgnoreSSLError, m_nIgnoreSSLError, 0, 1, false)
QUENLARK_FORWARDED_LONG_PROPERTY(RTSPScheme, m_nRTSPScheme, 0, 1, false)
QUENLARK_FORWARDED_TEXT_PROPERTY(RTSPDstHost, m_strRTSPDstHost, false, props::WholeTextFromHost)
QUENLARK_FORWARDED_LONG_PROPERTY(RTSPPort, m_nRTSPPort, 0, 65535, false)
QUENLARK_FORWARDED_TEXT_PROPERTY(RTSPPathName, m_strRTSPPathName, false, props::WholeTextFromHost)
QUENLARK_FORWARDED_LONG_PROPERTY(RTSPTimeOut, m_nRTSPTimeOut, 1, 90, false)
QUENLARK_FORWARDED_TEXT_PROPERTY(MyPortString, m_strMyPortString, false, props::WholeTextFromHost)
QUENLARK_FORWARDED_TEXT_PROPERTY(MPEG4Url, m_strMPEG4Url, true, props::TextFromHost)
QUENLARK_FORWARDED_TEXT_PROPERTY(MPEG4StopUrl, m_strMPEG4StopUrl, true, props::TextFromHost)
QUENLARK_PLAIN_TEXT_PROPERTY(MPEG4PullUrl, m_strMPEG4PullUrl, true)
QUENLARK_PLAIN_TEXT_PROPERTY(H264StartUrl, m_strH264StartUrl, true)
QUENLARK_PLAIN_TEXT_PROPERTY(H264StopUrl, m_strH264StopUrl, true)
QUENLARK_FORWARDED_TEXT_PROPERTY(ThinningOutCgi, m_strThinningOutCgi, false, props::TextFromHost)
QUENLARK_FORWARDED_TEXT_PROPERTY(GetLiveFrameRateCgi, m_strGetLiveFrameRateCgi, false, props::TextFromHost)

// UDPPort: with an RTP receiver in the graph, the port it bound becomes the
// member (E_FAIL, nothing written, when the receiver does not answer).
HRESULT CQuenlarkCtrl::get_UDPPort(LONG* value) {
  if (!value) return E_POINTER;
  if (m_pRtpReceiver) {
    ComPtr<filters::IRtpReceiver> receiver;
    if (FAILED(graph::Query(m_pRtpReceiver.get(), filters::IID_IRtpReceiver, &receiver))) return E_FAIL;
    LONG port = 0;
    if (FAILED(receiver->get_ReceivePort(&port))) {
      SetGraphStep(34);
      return E_FAIL;
    }
    m_nUDPPort = port;
  }
  return props::Get(m_nUDPPort, value);
}
HRESULT CQuenlarkCtrl::put_UDPPort(LONG value) {
  if (!props::InRange(value, 0, 65535) || m_nRunningGraph != 0) return S_OK;
  m_nUDPPort = value;
  ForwardSetting(Setting::UDPPort);
  return S_OK;
}

// JPEG first.
#define QUENLARK_JPEG_FIRST_LONG_PROPERTY(Name, member, lo, hi)                                    \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* value) {                                                 \
    return props::GetJpegFirst(*this, member, &media::CJpegView::Get##Name, value);                \
  }                                                                                                \
  HRESULT CQuenlarkCtrl::put_##Name(LONG value) {                                                  \
    if (!props::InRange(value, lo, hi)) return S_OK;                                               \
    return PutJpegFirst(*this, Setting::Name, member, value, &media::CJpegView::Set##Name,         \
                        &media::CJpegView::Get##Name);                                             \
  }

QUENLARK_JPEG_FIRST_LONG_PROPERTY(HttpPort, m_nHttpPort, 0, 65535)
QUENLARK_JPEG_FIRST_LONG_PROPERTY(AccessType, m_nAccessType, 0, 2)
QUENLARK_JPEG_FIRST_LONG_PROPERTY(ProxyPort, m_nProxyPort, 0, 65535)
QUENLARK_JPEG_FIRST_LONG_PROPERTY(RetryCount, m_nRetryCount, -1, props::kAnyHigh)
QUENLARK_JPEG_FIRST_LONG_PROPERTY(RetryTime, m_nRetryTime, 0, 600)

#undef QUENLARK_JPEG_FIRST_LONG_PROPERTY

HRESULT CQuenlarkCtrl::get_ProxyName(BSTR* value) {
  return props::GetJpegFirstText(*this, m_strProxyName, &media::CJpegView::GetProxyName, value);
}
HRESULT CQuenlarkCtrl::put_ProxyName(BSTR value) {
  return PutJpegFirst(*this, Setting::ProxyName, m_strProxyName, props::TextFromHost(value),
                      &media::CJpegView::SetProxyName, &media::CJpegView::GetProxyName);
}

// HttpTimeout: with codec 0 only the player's copy changes (the member keeps
// its value for the other codecs).
HRESULT CQuenlarkCtrl::get_HttpTimeout(LONG* value) {
  return props::GetJpegFirst(*this, m_nHttpTimeout, &media::CJpegView::GetHttpTimeout, value);
}
HRESULT CQuenlarkCtrl::put_HttpTimeout(LONG value) {
  if (value < 0) return S_OK;
  if (Codec() == 0) {
    media::CJpegView* player = PlayerOf(*this);
    if (!player) return E_UNEXPECTED;
    player->SetHttpTimeout(value);
    return S_OK;
  }
  if (m_nRunningGraph != 0) return S_OK;
  m_nHttpTimeout = value;
  ForwardSetting(Setting::HttpTimeout);
  return S_OK;
}

// ReceiveWaitTime: the member takes what the player's rate manager kept.
HRESULT CQuenlarkCtrl::get_ReceiveWaitTime(LONG* value) { return props::Get(m_nReceiveWaitTime, value); }
HRESULT CQuenlarkCtrl::put_ReceiveWaitTime(LONG value) {
  if (!props::InRange(value, 0, 4000)) return S_OK;
  media::CJpegView* player = PlayerOf(*this);
  if (!player) return E_UNEXPECTED;
  player->SetReceiveWaitTime(value);
  m_nReceiveWaitTime = player->GetReceiveWaitTime();
  return S_OK;
}

// The player's URLs.
HRESULT CQuenlarkCtrl::get_JPEGPushUrl(BSTR* value) {
  return props::GetPlayerText(*this, &media::CJpegView::GetJPEGPushUrl, value);
}
HRESULT CQuenlarkCtrl::put_JPEGPushUrl(BSTR value) {
  return PutPlayerText(*this, value, &media::CJpegView::SetJPEGPushUrl);
}
HRESULT CQuenlarkCtrl::get_JPEGPullUrl(BSTR* value) {
  return props::GetPlayerText(*this, &media::CJpegView::GetJPEGPullUrl, value);
}
HRESULT CQuenlarkCtrl::put_JPEGPullUrl(BSTR value) {
  return PutPlayerText(*this, value, &media::CJpegView::SetJPEGPullUrl);
}
HRESULT CQuenlarkCtrl::get_JPEGPushStopUrl(BSTR* value) {
  return props::GetPlayerText(*this, &media::CJpegView::GetJPEGPushStopUrl, value);
}
HRESULT CQuenlarkCtrl::put_JPEGPushStopUrl(BSTR value) {
  return PutPlayerText(*this, value, &media::CJpegView::SetJPEGPushStopUrl);
}

}  // namespace quenlark
