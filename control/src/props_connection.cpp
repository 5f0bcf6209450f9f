// Connection, transport and URL properties: the codec's transport, ports,
// proxy, retry and time-out settings, the health check, the RTSP session and
// the URLs of every request.
//
// The values live in the control's members and are read when a session
// starts. Several are also handed at once to the workers that keep their own
// copy; the routes below say which workers get which setting, in order.
#include <array>

#include "property_access.h"
#include "props_routes.h"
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

// The workers that get a setting's member value, in order.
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
    case Setting::HealthCheckTime: return R(Worker::HealthCheck, Worker::RtspLive);
    case Setting::HealthCheckUrl: return R(Worker::HealthCheck);
    case Setting::MyPortString:
    case Setting::MPEG4Url:
    case Setting::MPEG4StopUrl: return R(Worker::Mpeg4Live);
  }
  return {{}, 0};
}

}  // namespace

void CQuenlarkCtrl::ForwardSetting(Setting setting) {
  const Route route = RouteOf(setting);
  for (int i = 0; i < route.count; ++i) HandSetting(route.workers[static_cast<std::size_t>(i)], setting);
}

void CQuenlarkCtrl::HandSetting(Worker worker, Setting setting) {
  (void)setting;
  switch (worker) {
    case Worker::JpegView: break;
    case Worker::Mpeg4Live: break;    // CMpeg4Live's setters, with its class
    case Worker::HealthCheck: break;  // CHealthCheck's setters, with its class
    case Worker::RtspLive: break;     // CRTSPLive's setters, with its class
  }
}

QUENLARK_FORWARDED_LONG_PROPERTY(MultiCastMode, m_nMultiCastMode, 0, 1, true)
QUENLARK_FORWARDED_TEXT_PROPERTY(MultiCastAddr, m_strMultiCastAddr, true, props::TextFromHost)
QUENLARK_FORWARDED_LONG_PROPERTY(MultiCastTTL, m_nMultiCastTTL, 1, 254, false)
QUENLARK_PLAIN_LONG_PROPERTY(FixUDPPort, m_nFixUDPPort, 0, 1, true)
QUENLARK_FORWARDED_LONG_PROPERTY(AudioUDPPort, m_nAudioUDPPort, 1024, 65535, false)
QUENLARK_PLAIN_LONG_PROPERTY(MPEG4RetryTime, m_nMPEG4RetryTime, props::kAnyLow, props::kAnyHigh, false)
QUENLARK_FORWARDED_LONG_PROPERTY(HealthCheckTime, m_nHealthCheckTime, 0, props::kAnyHigh, false)
QUENLARK_FORWARDED_TEXT_PROPERTY(HealthCheckUrl, m_strHealthCheckUrl, false, props::TextFromHost)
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

// UDPPort: the setter is a forwarded row; the getter reports the RTP
// receiver's bound port (kept as the new member) once a graph holds one.
HRESULT CQuenlarkCtrl::get_UDPPort(LONG* value) { return props::Get(m_nUDPPort, value); }
HRESULT CQuenlarkCtrl::put_UDPPort(LONG value) {
  if (!props::InRange(value, 0, 65535) || m_nRunningGraph != 0) return S_OK;
  m_nUDPPort = value;
  ForwardSetting(Setting::UDPPort);
  return S_OK;
}

}  // namespace quenlark
