// The MPEG-4 and H.264 branches of the live commands, notification 111 and
// timers 5 and 6.
//
// A live start builds and runs the network-live graph, takes the port its RTP
// receiver bound, sets the decode mode and starts the transport of
// TransMethod: CMpeg4Live (0, 1, 5), CRTSPLive (2) or the RTSP receiver's own
// session (3, 4). A stop ends the transport, kills the live timers and
// dismantles the graph. Everything runs on the window thread.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "ctrl_window.h"
#include "plat/memblock.h"

#include "media_graph_internal.h"
#include "plat/trace.h"
#include "property_access.h"
#include "props_shared.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

using graph::Query;

constexpr LONG kCodecMpeg4 = 1, kCodecH264 = 2;

// Transport groups of TransMethod.
bool ViaMpeg4Live(LONG trans) { return trans == 0 || trans == 1 || trans == 5; }
bool ViaRtspReceiver(LONG trans) { return trans == 3 || trans == 4; }

// Seconds as a window timer period (at least 1 ms, at most INT_MAX ms).
UINT PeriodOfSeconds(LONG seconds) {
  const long long ms = static_cast<long long>(seconds) * 1000;
  if (ms < 1) return 1;
  return static_cast<UINT>(ms > INT_MAX ? INT_MAX : ms);
}

// Decode mode of MPEG4DecMode 0 and 2; -1 for 1 (decided by timer 5) and others.
LONG DecodeModeOf(LONG dec_mode) { return dec_mode == 0 ? 0 : dec_mode == 2 ? 1 : -1; }

}  // namespace

bool CQuenlarkCtrl::VideoLiveLink::PostNotify(plat::WPARAM code, plat::LPARAM value) {
  const HWND hwnd = ctrl_->m_hWnd;
  return hwnd && plat::PostMessage(hwnd, WM_STREAM_NOTIFY, code, value);
}

void CQuenlarkCtrl::VideoLiveLink::OnStreamDescribed(int media, const std::string& sdp) {
  char* block = static_cast<char*>(plat::NotifyBlockAlloc(sdp.size() + 1));
  if (!block) return;
  std::memcpy(block, sdp.c_str(), sdp.size() + 1);
  const plat::WPARAM code = media == 0 ? kNotifyVideoDescribed : kNotifyAudioDescribed;
  if (!PostNotify(code, reinterpret_cast<plat::LPARAM>(block))) plat::NotifyBlockFree(block);
}

void CQuenlarkCtrl::OnStreamDescribed(WPARAM code, const char* sdp) {
  // Only the RTP receivers of TransMethod 2's graph take it: the video's, or
  // the audio's, whose packet handler reads the decoder configuration there.
  const ComPtr<IBaseFilter>& receiver = code == kNotifyVideoDescribed ? m_pRtpReceiver : m_pAudioRtpReceiver;
  ComPtr<filters::IRtpReceiver> rx;
  if (sdp && m_nTransMethod == 2 && receiver && SUCCEEDED(Query(receiver.get(), filters::IID_IRtpReceiver, &rx)))
    rx->put_StreamDescription(sdp);
}

std::string CQuenlarkCtrl::ControlModuleDirectory() {
  Dl_info info{};
  std::string file;
  if (dladdr(reinterpret_cast<void*>(&CQuenlarkCtrl::ControlModuleDirectory), &info) && info.dli_fname)
    file = info.dli_fname;
  // The main program may be reported without a directory: ask the kernel.
  if (file.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    file = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

void CQuenlarkCtrl::HandWorkerSettings(Worker worker) {
  for (int s = static_cast<int>(Setting::TransMethod); s <= static_cast<int>(Setting::RateEstimateMode); ++s)
    HandSetting(worker, static_cast<Setting>(s));
}

void CQuenlarkCtrl::ArmTimerSeconds(plat::UINT_PTR id, LONG seconds) {
  if (m_hWnd) plat::SetTimer(m_hWnd, id, PeriodOfSeconds(seconds), nullptr);
}

void CQuenlarkCtrl::SetLiveUrls() {
  if (!m_pMpeg4Live) return;
  const bool h264 = m_nImageFormat == kCodecH264;
  m_pMpeg4Live->SetStartUrl(h264 ? m_strH264StartUrl : m_strMPEG4Url);
  m_pMpeg4Live->SetStopUrl(h264 ? m_strH264StopUrl : m_strMPEG4StopUrl);
}

bool CQuenlarkCtrl::TakeReceivePort() {
  ComPtr<filters::IRtpReceiver> receiver;
  LONG port = 0;
  if (FAILED(Query(m_pRtpReceiver.get(), filters::IID_IRtpReceiver, &receiver)) ||
      FAILED(receiver->get_ReceivePort(&port)))
    return false;
  m_nUDPPort = port;
  if (m_pMpeg4Live) m_pMpeg4Live->SetPortValue(port);
  if (m_pRTSPLive) m_pRTSPLive->SetUDPPort(port);
  return true;
}

HRESULT CQuenlarkCtrl::StartLiveVideo() {
  // 2. A running live graph of TransMethod 4 resumes its paused session.
  const int running = RunningGraphKind();
  if (running == kGraphLive && m_nTransMethod == 4) return set_RtspLiveRange();
  // 3. Any other running graph: nothing more.
  if (running != 0) return S_OK;
  // 4. and 5.
  SetLiveUrls();
  HRESULT hr = CreateFilterGraph(kGraphLive);
  if (SUCCEEDED(hr)) hr = FilterRun(kGraphLive);
  if (FAILED(hr)) {
    FilterStop(kGraphLive);
    return S_OK;
  }
  return StartLiveTransport();
}

HRESULT CQuenlarkCtrl::StartLiveInitVideo() {
  if (RunningGraphKind() != 0) return S_OK;
  SetLiveUrls();
  HRESULT hr = CreateFilterGraph(kGraphLive);
  if (SUCCEEDED(hr)) hr = FilterRun(kGraphLive);
  if (FAILED(hr)) FilterStop(kGraphLive);
  return S_OK;
}

HRESULT CQuenlarkCtrl::StartLiveExecVideo() {
  return RunningGraphKind() != 0 ? StartLiveTransport() : S_OK;
}

HRESULT CQuenlarkCtrl::StartLiveTransport() {
  const LONG trans = m_nTransMethod;
  // 6. Ports, or the RTSP receiver's own session.
  if (ViaRtspReceiver(trans)) {
    ComPtr<filters::IRtspReceiver> rx;
    if (SUCCEEDED(Query(m_pRTSPReceiver.get(), filters::IID_IRtspReceiver, &rx))) {
      const HRESULT hr = rx->StartSession();
      if (FAILED(hr)) graph::StepFailed(*this, 0, "RTSP Receiver", "StartSession", hr);
    }
    // With audio the volume goes to the renderer (0 while muted).
    m_nAudioOn = m_nAudioMode == 1 && m_pAudioRender ? 1 : 0;
    if (m_nAudioOn) SetAudioVolume(m_nVolume);
    return S_OK;
  }
  TakeReceivePort();
  // The audio receiver's bound port goes to the delivery library.
  if (trans == 2 && m_nAudioMode == 1) {
    ComPtr<filters::IRtpReceiver> audio;
    LONG port = 0;
    if (SUCCEEDED(Query(m_pAudioRtpReceiver.get(), filters::IID_IRtpReceiver, &audio)) &&
        SUCCEEDED(audio->get_ReceivePort(&port))) {
      m_nAudioUDPPort = port;
      if (m_pRTSPLive) m_pRTSPLive->SetAudioUDPPort(port);
    }
  }
  // 7. Decode mode (MPEG-4): now, or decided by timer 5.
  if (m_nImageFormat == kCodecMpeg4) {
    if (m_nMPEG4DecMode == 1) {
      ArmTimerSeconds(kTimerDecodeMode.id, m_nMPEG4RetryTime);
    } else {
      if (!m_pIMP4RTPRPH) return S_OK;
      const LONG mode = DecodeModeOf(m_nMPEG4DecMode);
      if (mode >= 0) m_pIMP4RTPRPH->put_DecodeMode(mode);
    }
  }
  // 8. The transport.
  if (ViaMpeg4Live(trans)) {
    if (!m_pMpeg4Live || !m_pMpeg4Live->Start()) return S_OK;
  } else if (trans == 2) {
    if (!m_pRTSPLive || !m_pRTSPLive->Start()) return S_OK;
  }
  m_nAudioOn = trans == 2 && m_nAudioMode == 1 && m_pAudioRender ? 1 : 0;
  if (m_nAudioOn) SetAudioVolume(m_nVolume);
  // 9. An immediate processor check, then one every 15 s.
  StartLoadCheckTimer();
  // 10. and 11.
  ApplyViewSizes();
  return S_OK;
}

HRESULT CQuenlarkCtrl::StopLiveVideo() {
  if (RunningGraphKind() == 0) return S_OK;
  const LONG trans = m_nTransMethod;
  if (trans == 0 || trans == 5) {
    if (m_pMpeg4Live) m_pMpeg4Live->Stop();
  } else if (trans == 2) {
    if (m_pRTSPLive) m_pRTSPLive->Stop();
  } else if (ViaRtspReceiver(trans)) {
    ComPtr<filters::IRtspReceiver> rx;
    if (SUCCEEDED(Query(m_pRTSPReceiver.get(), filters::IID_IRtspReceiver, &rx))) rx->StopSession();
  }
  if (m_hWnd) {
    if (m_nMPEG4ViewMode == 1) plat::KillTimer(m_hWnd, kTimerLoadCheck.id);
    plat::KillTimer(m_hWnd, kTimerLiveOffRetry.id);
    m_bLiveOffRetryArmed = m_bLiveOffRestarted = false;
    if (m_nMPEG4DecMode == 1) plat::KillTimer(m_hWnd, kTimerDecodeMode.id);
  }
  FilterStop(kGraphLive);
  return S_OK;
}

HRESULT CQuenlarkCtrl::ReStartLiveVideo(LONG video_time, LONG audio_time) {
  if (!m_pMediaControl) return S_OK;
  plat::OAFilterState state = plat::State_Stopped;
  if (SUCCEEDED(m_pMediaControl->GetState(0, &state)) && state == plat::State_Running) m_pMediaControl->Stop();
  if (m_nImageFormat == kCodecH264 && m_pIH264Rph) m_pIH264Rph->put_RestartDelay(video_time);
  ComPtr<plat::IAudioRendererControl> renderer;
  if (SUCCEEDED(Query(m_pAudioRender.get(), plat::IID_IAudioRendererControl, &renderer)))
    renderer->put_StartDelay(audio_time);
  m_nVideoDelay = 100;
  m_nAudioDelay = 0;
  ComPtr<filters::IPlayBack> playback;
  if (SUCCEEDED(Query(m_pPlayBack.get(), filters::IID_IPlayBack, &playback))) {
    playback->put_AVSyncMode(m_nAVSyncMode);
    playback->put_VideoDelay(m_nVideoDelay);
  }
  m_pMediaControl->Run();
  plat::OutputDebugString("Video Restart");
  return S_OK;
}

HRESULT CQuenlarkCtrl::PauseVideo() {
  if (m_nTransMethod != 4) return S_OK;
  ComPtr<filters::IRtspReceiver> rx;
  if (FAILED(Query(m_pRTSPReceiver.get(), filters::IID_IRtspReceiver, &rx))) {
    plat::OutputDebugString("RTSP Pause Error");
    return S_OK;
  }
  rx->PauseSession();
  return S_OK;
}

LONG CQuenlarkCtrl::H264DelayRecoveryState() {
  LONG state = -1;
  if (!m_pIH264Rph || FAILED(m_pIH264Rph->get_DelayRecoveryState(&state))) return -1;
  return state;
}

HRESULT CQuenlarkCtrl::MPEG4OneView(BSTR start_url, BSTR stop_url, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  // A call from a message dispatched while another one waits is refused.
  if (m_bOneViewWaiting) return S_OK;
  // 1.
  if (RunningGraphKind() != 0) return S_OK;
  if (FAILED(CreateFilterGraph(kGraphLive))) {
    FilterStop(kGraphLive);
    return S_OK;
  }
  // 2.
  if (m_pIMP4RTPRPH) m_pIMP4RTPRPH->PrepareOnePicture();
  TakeReceivePort();
  // 3.
  if (!m_pIMP4RTPRPH || !m_pMpeg4Live) return S_OK;
  m_strMPEG4Url = props::TextFromHost(start_url);
  m_strMPEG4StopUrl = props::TextFromHost(stop_url);
  m_pMpeg4Live->SetStartUrl(m_strMPEG4Url);
  m_pMpeg4Live->SetStopUrl(m_strMPEG4StopUrl);
  if (FAILED(FilterRun(kGraphLive))) {
    FilterStop(kGraphLive);
    return S_OK;
  }
  if (!m_pMpeg4Live->Start()) return S_OK;
  // 4. Wait for a picture, pumping the thread's messages.
  const long long limit_ms =
      static_cast<long long>(m_nRetryCount < 1 ? m_nRetryTime : static_cast<long long>(m_nRetryCount) * m_nRetryTime) *
      1000;
  m_evWake.Reset();
  m_bOneViewWaiting = true;
  bool picture = false;
  const DWORD start_ms = m_pOneViewClock_ms();
  while (!picture && static_cast<long long>(m_pOneViewClock_ms() - start_ms) < limit_ms) {
    if (m_hWnd) {
      plat::MSG msg;
      if (plat::PeekMessage(&msg, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
      // What the message did may have taken the graph or the worker away.
      if (!m_pIMP4RTPRPH || !m_pMpeg4Live) break;
      picture = plat::WaitForSingle(m_evWake, 10) == plat::WAIT_OBJECT_0;
    } else {
      LONG arrived = 0;
      picture = SUCCEEDED(m_pIMP4RTPRPH->get_PictureArrived(&arrived)) && arrived != 0;
      if (!picture) plat::Sleep(1);
    }
  }
  m_bOneViewWaiting = false;
  // 5.
  if (picture)
    *result = 0;
  else
    plat::OutputDebugString("MPEG4OneView_ERR_TimeOut_");
  m_evWake.Reset();
  if (m_pMpeg4Live) m_pMpeg4Live->Stop();
  return S_OK;
}

// ---- notification 111, timers 5 and 6 -------------------------------------------

void CQuenlarkCtrl::On111() {
  // The handlers repeat 111 while the stream stays off. One that comes while
  // a restart is pending, or before the restart had LiveOffRetryTime (at
  // least 1 s) to bring pictures, leaves it alone; a later one stops and
  // arms again, so a restart that failed is tried once more.
  if (m_bLiveOffRetryArmed || !m_hWnd) return;
  const DWORD grace_ms = static_cast<DWORD>(std::max<LONG>(m_nLiveOffRetryTime, 1)) * 1000;
  if (m_bLiveOffRestarted && timeGetTime() - m_dwLiveOffRestart_ms < grace_ms) return;
  m_bLiveOffRestarted = false;
  if (m_nImageFormat == kCodecMpeg4 && m_pMpeg4Live) m_pMpeg4Live->Stop();
  m_bLiveOffRetryArmed = true;
  ArmTimerSeconds(kTimerLiveOffRetry.id, m_nLiveOffRetryTime);
}

void CQuenlarkCtrl::OnLiveOffRetryVideo() {
  m_bLiveOffRestarted = true;
  m_dwLiveOffRestart_ms = timeGetTime();
  if (m_nImageFormat == kCodecMpeg4 && m_pMpeg4Live) m_pMpeg4Live->Start();
}

void CQuenlarkCtrl::OnDecodeModeTick() {
  if (m_nImageFormat == 0) plat::KillTimer(m_hWnd, kTimerDecodeMode.id);
  if (!m_pIMP4RTPRPH) return;
  LONG width = 0, height = 0;
  if (FAILED(m_pIMP4RTPRPH->get_PictureSize(&width, &height))) return;
  const long long pixels = static_cast<long long>(width) * height;
  LONG mode;
  if (pixels == 640 * 480)
    mode = 1;
  else if (pixels == 320 * 240)
    mode = 0;
  else
    return;
  HRESULT hr = E_FAIL;
  switch (RunningGraphKind()) {
    case kGraphLive: hr = m_pIMP4RTPRPH->put_DecodeMode(mode); break;
    case kGraphPlayback: hr = m_pIHTTPReceiver ? m_pIHTTPReceiver->put_DecodeMode(mode) : E_FAIL; break;
    case kGraphFile: hr = m_pIR3IFileReader ? m_pIR3IFileReader->put_DecodeMode(mode) : E_FAIL; break;
    default: break;
  }
  if (SUCCEEDED(hr)) plat::KillTimer(m_hWnd, kTimerDecodeMode.id);
}

}  // namespace quenlark
