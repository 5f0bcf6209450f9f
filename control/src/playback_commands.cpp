// The MPEG-4 and H.264 branches of the playback commands: recorder playback
// (graph kind 3, the HTTP receiver) and R3I files (graph kind 4, the file
// receiver). jpeg_commands.cpp calls them for codecs 1 and 2. Receiver
// failures are traced ("HTTPReceiver <command> Err : 0x%X") and otherwise
// ignored; only Suspend answers E_FAIL. Everything runs on the window thread.
#include <cstdio>
#include <string>

#include "ctrl_window.h"
#include "props_shared.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

// The trace of a failed receiver command.
void TraceReceiver(const char* command, HRESULT hr) {
  char line[96];
  std::snprintf(line, sizeof line, "HTTPReceiver %s Err : 0x%X", command, static_cast<unsigned>(hr));
  CQuenlarkCtrl::TraceLog(line);
}

// Traces a failure; the result goes on.
HRESULT Traced(const char* command, HRESULT hr) {
  if (FAILED(hr)) TraceReceiver(command, hr);
  return hr;
}

constexpr HRESULT kNotTheReceivers = -2;  // the step is the JPEG player's

}  // namespace

void CQuenlarkCtrl::StartLoadCheckTimer() {
  // An immediate processor check, then one every 15 s.
  if (m_nMPEG4ViewMode != 1 || !m_hWnd) return;
  plat::PostMessage(m_hWnd, plat::WM_TIMER, kTimerLoadCheck.id, 0);
  plat::SetTimer(m_hWnd, kTimerLoadCheck.id, kTimerLoadCheck.period_ms, nullptr);
}

void CQuenlarkCtrl::KillPlaybackTimers() {
  if (!m_hWnd) return;
  if (m_nMPEG4ViewMode == 1) plat::KillTimer(m_hWnd, kTimerLoadCheck.id);
  if (m_nMPEG4DecMode == 1) plat::KillTimer(m_hWnd, kTimerDecodeMode.id);
}

bool CQuenlarkCtrl::ApplyPlaybackDecodeMode(filters::IPlaybackReceiver* receiver) {
  if (m_nMPEG4DecMode == 1) {
    ArmTimerSeconds(kTimerDecodeMode.id, m_nMPEG4RetryTime);
    return true;
  }
  if (!receiver) return false;
  if (m_nMPEG4DecMode == 0 || m_nMPEG4DecMode == 2) return SUCCEEDED(receiver->put_DecodeMode(m_nMPEG4DecMode == 0 ? 0 : 1));
  return true;
}

// ---- recorder playback (kind 3) --------------------------------------------------

HRESULT CQuenlarkCtrl::StartPlayVideo(const std::string& text) {
  if (RunningGraphKind() == 0) {
    if (FAILED(CreateFilterGraph(kGraphPlayback)) || FAILED(FilterRun(kGraphPlayback))) return S_OK;
  }
  if (RunningGraphKind() != kGraphPlayback || !m_pIHTTPReceiver) return S_OK;
  if (!ApplyPlaybackDecodeMode(m_pIHTTPReceiver)) return S_OK;
  // A text with "://" is the URL, played without a start time (one given
  // before does not carry over); any other is a start time.
  const bool url = text.find("://") != std::string::npos;
  const HRESULT hr = Traced("put_StartTime", m_pIHTTPReceiver->put_StartTime(url ? "" : text.c_str()));
  if (SUCCEEDED(hr)) Traced("StartPlay", m_pIHTTPReceiver->StartPlay(url ? text.c_str() : nullptr));
  StartLoadCheckTimer();
  ApplyViewSizes();
  return S_OK;
}

HRESULT CQuenlarkCtrl::StopPlayVideo() {
  if (RunningGraphKind() == 0) return S_OK;
  if (m_pIHTTPReceiver) Traced("StopPlay", m_pIHTTPReceiver->StopPlay());
  KillPlaybackTimers();
  FilterStop(kGraphPlayback);
  return S_OK;
}

// ---- R3I files (kind 4) ------------------------------------------------------------

HRESULT CQuenlarkCtrl::StartFileVideo() {
  if (!m_pIR3IFileReader) {
    if (RunningGraphKind() != 0) return S_OK;
    if (FAILED(CreateFilterGraph(kGraphFile)) || FAILED(FilterRun(kGraphFile))) return S_OK;
  }
  if (!m_pIR3IFileReader || !ApplyPlaybackDecodeMode(m_pIR3IFileReader)) return S_OK;
  if (FAILED(Traced("StartFile", m_pIR3IFileReader->StartFile()))) return S_OK;
  StartLoadCheckTimer();
  ApplyViewSizes();
  return S_OK;
}

HRESULT CQuenlarkCtrl::StopFileVideo() {
  if (RunningGraphKind() == 0) return S_OK;
  if (m_pIR3IFileReader) Traced("StopFile", m_pIR3IFileReader->StopFile());
  KillPlaybackTimers();
  return S_OK;
}

HRESULT CQuenlarkCtrl::CloseFileVideo() {
  if (RunningGraphKind() != kGraphFile || !m_pIR3IFileReader) return S_OK;
  Traced("CloseFile", m_pIR3IFileReader->CloseFile());
  FilterStop(kGraphFile);
  return S_OK;
}

HRESULT CQuenlarkCtrl::OpenFileVideo(const std::string& name) {
  // A graph of another kind ends as its own stop command ends it (live: with
  // the camera's stop request); a running file graph stops its file.
  switch (RunningGraphKind()) {
    case kGraphLive: StopLive(); break;
    case kGraphPlayback: StopPlay(); break;
    case kGraphFile: StopFile(); break;
    default: break;
  }
  if (RunningGraphKind() != kGraphFile) {
    if (FAILED(CreateFilterGraph(kGraphFile)) || !m_pIR3IFileReader) return S_OK;
    if (FAILED(FilterRun(kGraphFile))) return S_OK;
  }
  if (!m_pIR3IFileReader) return S_OK;
  m_pIR3IFileReader->put_MessagehWnd(m_hWnd);
  Traced("OpenFile", m_pIR3IFileReader->OpenFile(name.c_str(), 0));
  return S_OK;
}

// ---- both kinds ----------------------------------------------------------------------

HRESULT CQuenlarkCtrl::SuspendVideo() {
  const int kind = RunningGraphKind();
  if (kind == kGraphPlayback && m_pIHTTPReceiver) {
    Traced("Suspend", m_pIHTTPReceiver->Suspend());
    return S_OK;
  }
  if (kind != kGraphFile || !m_pIR3IFileReader) return S_OK;
  LONG state = 0;
  if (FAILED(m_pIR3IFileReader->get_PlayState(&state))) return E_FAIL;
  if (state == 3) {
    if (m_nMPEG4DecMode == 1 && m_hWnd) plat::KillTimer(m_hWnd, kTimerDecodeMode.id);
  } else if (!ApplyPlaybackDecodeMode(m_pIR3IFileReader)) {
    return E_FAIL;
  }
  return FAILED(Traced("Suspend", m_pIR3IFileReader->Suspend())) ? E_FAIL : S_OK;
}

HRESULT CQuenlarkCtrl::ShowImageVideo() {
  bool http = false;
  if (filters::IPlaybackReceiver* receiver = RunningPlaybackReceiver(*this, &http)) Traced("ShowImage", receiver->ShowImage());
  return S_OK;
}

HRESULT CQuenlarkCtrl::StepVideo(bool next) {
  const char* name = next ? "NextImage" : "PrevImage";
  const int kind = RunningGraphKind();
  if (kind == kGraphFile && m_pIR3IFileReader) {
    Traced(name, next ? m_pIR3IFileReader->NextImage() : m_pIR3IFileReader->PrevImage());
    return S_OK;
  }
  if (kind != kGraphPlayback || !m_pIHTTPReceiver) return S_OK;
  const HRESULT hr = next ? m_pIHTTPReceiver->NextImage() : m_pIHTTPReceiver->PrevImage();
  if (hr == kNotTheReceivers) {
    if (IJpegPlayerPort* player = JpegPort()) return next ? player->NextImage() : player->PrevImage();
    return S_OK;
  }
  Traced(name, hr);
  if (m_hWnd) plat::PostMessage(m_hWnd, WM_STREAM_NOTIFY, 22, 0);
  return S_OK;
}

LONG CQuenlarkCtrl::StepSyncVideo(bool next) {
  const char* name = next ? "NextImageSync" : "PrevImageSync";
  if (m_hWnd) plat::KillTimer(m_hWnd, kTimerFishEyeWatchdog.id);
  if (RunningGraphKind() == 0) {
    if (FAILED(CreateFilterGraph(kGraphPlayback)) || FAILED(FilterRun(kGraphPlayback))) return -1;
  }
  const int kind = RunningGraphKind();
  if (kind == kGraphFile && m_pIR3IFileReader) {
    // Both directions step the file receiver.
    const HRESULT hr = next ? m_pIR3IFileReader->NextImage() : m_pIR3IFileReader->PrevImageSync();
    return FAILED(Traced(name, hr)) ? -1 : 0;
  }
  if (kind != kGraphPlayback || !m_pIHTTPReceiver) return -1;
  const HRESULT hr = next ? m_pIHTTPReceiver->NextImageSync() : m_pIHTTPReceiver->PrevImageSync();
  if (hr == kNotTheReceivers) {
    IJpegPlayerPort* player = JpegPort();
    if (!player) return -1;
    const int r = next ? player->NextImageSync() : player->PrevImageSync();
    return r == -2 ? 0 : r;
  }
  return FAILED(Traced(name, hr)) ? -1 : 0;
}

HRESULT CQuenlarkCtrl::JumpVideo(const std::string& time_text) {
  if (RunningGraphKind() == kGraphFile && m_pIR3IFileReader) Traced("Jump", m_pIR3IFileReader->Jump(time_text.c_str()));
  return S_OK;
}

void CQuenlarkCtrl::ClearReceiver(bool image) {
  const char* name = image ? "ClearImage" : "ClearBuffer";
  bool http = false;
  if (filters::IPlaybackReceiver* receiver = RunningPlaybackReceiver(*this, &http))
    Traced(name, image ? receiver->ClearImage() : receiver->ClearBuffer());
}

}  // namespace quenlark
