// The live and playback commands of the dual interface.
//
// Each command decides by the codec (ImageFormat: 0 JPEG, 1 MPEG-4, 2 H.264).
// The JPEG branch forwards to the JPEG player and answers the player's result;
// without a player the command does nothing and answers E_UNEXPECTED. The
// MPEG-4 and H.264 branches are in video_commands.cpp (live) and
// playback_commands.cpp (recorder and file playback).
#include <cstring>
#include <memory>
#include <string>

#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

constexpr LONG kCodecJpeg = 0;

// A host text for the player: nullptr for a missing (null or empty) text.
struct HostText {
  explicit HostText(BSTR text) : utf8(props::TextFromHost(text)) {}
  const char* get() const { return utf8.empty() ? nullptr : utf8.c_str(); }
  std::string utf8;
};

// A JPEG player command: the player's result, E_UNEXPECTED without a player.
HRESULT Forward(IJpegPlayerPort* player, HRESULT (IJpegPlayerPort::*command)()) {
  return player ? (player->*command)() : E_UNEXPECTED;
}

}  // namespace

IJpegPlayerPort* CQuenlarkCtrl::JpegPort() {
  if (m_pJpegPortOverride) return m_pJpegPortOverride;
  if (!m_pJpegView) return nullptr;
  // The adapter follows the player: made again when the player was re-created.
  if (!m_pJpegAdapter || m_pJpegAdapterOf != m_pJpegView) {
    m_pJpegAdapter = std::make_unique<JpegPlayerAdapter<media::CJpegView>>(*m_pJpegView);
    m_pJpegAdapterOf = m_pJpegView;
  }
  return m_pJpegAdapter.get();
}

template <class Command>
HRESULT CQuenlarkCtrl::StartJpegStream(Command command) {
  IJpegPlayerPort* player = JpegPort();
  if (!player) return E_UNEXPECTED;
  const HRESULT hr = command(*player);
  ApplyViewSizes();
  return hr;
}

HRESULT CQuenlarkCtrl::StopStream(HRESULT (IJpegPlayerPort::*jpeg)(), HRESULT (CQuenlarkCtrl::*video)()) {
  IJpegPlayerPort* player = JpegPort();
  if (m_nImageFormat == kCodecJpeg && !player) return E_UNEXPECTED;
  if (m_hWnd) plat::KillTimer(m_hWnd, kTimerFishEyeWatchdog.id);
  if (m_nImageFormat != kCodecJpeg) return (this->*video)();
  return (player->*jpeg)();
}

void CQuenlarkCtrl::ApplyViewSizes() {
  // 10. The separate view window gives the view size.
  RECT r{};
  if (m_hViewWnd && plat::IsWindow(m_hViewWnd) && plat::GetWindowRect(m_hViewWnd, &r) &&
      m_nViewWidth != r.right && m_nViewHeight != r.bottom) {
    put_ViewWidth(r.right);
    put_ViewHeight(r.bottom);
  }
  // 11. The overlays get the view size.
  TellAvmdViewSize();
  TellOverlayLayout(false);
}

// ---- live viewing --------------------------------------------------------------

HRESULT CQuenlarkCtrl::StartLive() {
  m_nHealthCheck = 1;
  if (m_nImageFormat != kCodecJpeg) return StartLiveVideo();
  return StartJpegStream([this](IJpegPlayerPort& player) {
    const HRESULT hr = player.StartLive();
    if (m_hWnd) plat::SetTimer(m_hWnd, kTimerPushWatchdog.id, m_nPushWatchdogPeriod_ms, nullptr);
    return hr;
  });
}

HRESULT CQuenlarkCtrl::StartLiveInit() {
  WriteAVSyncLog("V Live Start Init");
  m_nHealthCheck = 1;
  return m_nImageFormat == kCodecJpeg ? S_OK : StartLiveInitVideo();
}

HRESULT CQuenlarkCtrl::StartLiveExec() {
  WriteAVSyncLog("V Live Start Exec");
  // JPEG: nothing.
  return m_nImageFormat == kCodecJpeg ? S_OK : StartLiveExecVideo();
}

HRESULT CQuenlarkCtrl::StopLive() {
  IJpegPlayerPort* player = JpegPort();
  if (m_nImageFormat == kCodecJpeg && !player) return E_UNEXPECTED;
  m_nHealthCheck = 0;
  if (m_hWnd) plat::KillTimer(m_hWnd, kTimerFishEyeWatchdog.id);
  if (m_pHealthCheck) m_pHealthCheck->Stop();
  if (m_nImageFormat != kCodecJpeg) return StopLiveVideo();
  const HRESULT hr = player->StopLive();
  if (m_hWnd) plat::KillTimer(m_hWnd, kTimerPushWatchdog.id);
  return hr;
}

HRESULT CQuenlarkCtrl::StartLive2() {
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  return Forward(JpegPort(), &IJpegPlayerPort::StartLive2);
}

HRESULT CQuenlarkCtrl::StopLive2() {
  if (m_pHealthCheck) m_pHealthCheck->Stop();  // every codec
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  return Forward(JpegPort(), &IJpegPlayerPort::StopLive2);
}

HRESULT CQuenlarkCtrl::ReStartLive(LONG video_time, LONG audio_time) {
  // Works on the media control of a graph; without one, nothing happens for
  // any codec.
  return ReStartLiveVideo(video_time, audio_time);
}

HRESULT CQuenlarkCtrl::Pause() {
  // JPEG: nothing.
  return m_nImageFormat == kCodecJpeg ? S_OK : PauseVideo();
}

HRESULT CQuenlarkCtrl::ThinningOut() {
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  return Forward(JpegPort(), &IJpegPlayerPort::ThinningOut);
}

HRESULT CQuenlarkCtrl::JpegOneView(BSTR url, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  IJpegPlayerPort* player = JpegPort();
  if (!player) return E_UNEXPECTED;
  *result = player->JpegOneView(props::TextFromHost(url));
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetH264DelayRecoveryState(LONG* state) {
  if (!state) return E_POINTER;
  // JPEG: -1; else the H.264 packet handler's state, -1 without one.
  *state = m_nImageFormat == kCodecJpeg ? -1 : H264DelayRecoveryState();
  return S_OK;
}

HRESULT CQuenlarkCtrl::StartDeliver(LONG, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetImageDataPrint(LONG, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return S_OK;
}

// ---- playback ------------------------------------------------------------------

HRESULT CQuenlarkCtrl::StartPlay(BSTR start_time) {
  if (m_nImageFormat != kCodecJpeg) return StartPlayVideo(props::TextFromHost(start_time));
  const HostText text(start_time);
  return StartJpegStream([&text](IJpegPlayerPort& player) { return player.StartPlay(text.get()); });
}

HRESULT CQuenlarkCtrl::StopPlay() { return StopStream(&IJpegPlayerPort::StopPlay, &CQuenlarkCtrl::StopPlayVideo); }

HRESULT CQuenlarkCtrl::StartFile() {
  if (m_nImageFormat != kCodecJpeg) return StartFileVideo();
  return StartJpegStream([](IJpegPlayerPort& player) { return player.StartFile(0); });
}

HRESULT CQuenlarkCtrl::StopFile() { return StopStream(&IJpegPlayerPort::StopFile, &CQuenlarkCtrl::StopFileVideo); }

HRESULT CQuenlarkCtrl::CloseFile() {
  AdvanceFileCount();
  if (m_nImageFormat != kCodecJpeg) return CloseFileVideo();
  return Forward(JpegPort(), &IJpegPlayerPort::CloseFile);
}

HRESULT CQuenlarkCtrl::StartAllPlay() {
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  return Forward(JpegPort(), &IJpegPlayerPort::StartAllPlay);
}

HRESULT CQuenlarkCtrl::StopAllPlay() {
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  return Forward(JpegPort(), &IJpegPlayerPort::StopAllPlay);
}

HRESULT CQuenlarkCtrl::Suspend() { return StopStream(&IJpegPlayerPort::Suspend, &CQuenlarkCtrl::SuspendVideo); }

HRESULT CQuenlarkCtrl::ShowImage() {
  if (m_nImageFormat != kCodecJpeg) return ShowImageVideo();
  return Forward(JpegPort(), &IJpegPlayerPort::ShowImage);
}

HRESULT CQuenlarkCtrl::NextImage() {
  if (m_nImageFormat != kCodecJpeg) return StepVideo(true);
  return Forward(JpegPort(), &IJpegPlayerPort::NextImage);
}

HRESULT CQuenlarkCtrl::PrevImage() {
  if (m_nImageFormat != kCodecJpeg) return StepVideo(false);
  return Forward(JpegPort(), &IJpegPlayerPort::PrevImage);
}

namespace {

// A synchronous step's result for the host: the end of the stream (-2) is 0.
LONG SyncStepResult(int player_result) { return player_result == -2 ? 0 : player_result; }

}  // namespace

HRESULT CQuenlarkCtrl::StepSync(bool next, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (m_nImageFormat != kCodecJpeg) {
    *result = StepSyncVideo(next);
    return S_OK;
  }
  IJpegPlayerPort* player = JpegPort();
  if (!player) return E_UNEXPECTED;
  *result = SyncStepResult(next ? player->NextImageSync() : player->PrevImageSync());
  return S_OK;
}

HRESULT CQuenlarkCtrl::NextImageSync(LONG* result) { return StepSync(true, result); }
HRESULT CQuenlarkCtrl::PrevImageSync(LONG* result) { return StepSync(false, result); }

HRESULT CQuenlarkCtrl::Jump(BSTR time_text) {
  if (m_nImageFormat != kCodecJpeg) return JumpVideo(props::TextFromHost(time_text));
  IJpegPlayerPort* player = JpegPort();
  if (!player) return E_UNEXPECTED;
  const HostText text(time_text);
  return player->Jump(text.get() ? text.get() : "");
}

HRESULT CQuenlarkCtrl::ABRepeat(BSTR time_a, BSTR time_b, LONG mode) {
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  IJpegPlayerPort* player = JpegPort();
  if (!player) return E_UNEXPECTED;
  if (mode != 1) return player->SetABRepeat(nullptr, nullptr, mode);
  const HostText a(time_a), b(time_b);
  if (!a.get() || !b.get()) return S_OK;  // mode 1 needs both times
  return player->SetABRepeat(a.get(), b.get(), mode);
}

HRESULT CQuenlarkCtrl::GetAlarm(LONG alarm_id, LONG file_id) {
  if (m_nImageFormat != kCodecJpeg) return S_OK;
  IJpegPlayerPort* player = JpegPort();
  if (!player) return E_UNEXPECTED;
  player->GetAlarm(alarm_id, file_id);
  return S_OK;
}

// ---- clearing --------------------------------------------------------------------

void CQuenlarkCtrl::ClearAvmdMetadata() {
  if (m_pAvmdView) m_pAvmdView->SetMetadata(nullptr, nullptr, 0, nullptr);
}

HRESULT CQuenlarkCtrl::ClearBuffer() {
  // 1. The advanced motion-detection metadata and the face frames are
  //    emptied; the sound meter empties.
  ClearAvmdMetadata();
  ClearFacesAndSound(true);
  // 2. The player's queue, or the graph's receiver (graph: kind 3 the HTTP
  //    receiver, kind 4 the file receiver).
  if (m_nImageFormat == kCodecJpeg) {
    if (IJpegPlayerPort* player = JpegPort()) player->ClearBuffer();
  } else {
    ClearReceiver(false);
  }
  // 3. Queued notifications go; their control codes still take effect.
  DropQueuedNotifications();
  // 4. The fish-eye state and the stream status.
  ClearFishEye();
  ClearStreamStatus();
  return S_OK;
}

HRESULT CQuenlarkCtrl::ClearImage() {
  // 1. As ClearBuffer, without the sound view; the zoom goes back to 1.
  ClearAvmdMetadata();
  ClearFacesAndSound(false);
  {
    plat::AutoLock lock(m_csFrame);
    m_nEleZoom = 1;
    m_dZoom = 1.0;
    if (m_pJpegView) m_pJpegView->SetEleZoom(1.0);
    SetImageOffset(0, 0);  // after the zoom: it hands the overlays their layout
  }
  // 2. The player's picture and queue (graph: the receivers' clear operations).
  if (m_nImageFormat == kCodecJpeg) {
    if (IJpegPlayerPort* player = JpegPort()) player->ClearImage();
  } else {
    ClearReceiver(true);
  }
  // The back buffer is filled with BackColor over the client size and the
  // window redrawn.
  {
    plat::AutoLock lock(m_csFrame);
    if (m_hBackBuffer) {
      HDC dc = plat::CreateCompatibleDC(nullptr);
      plat::HGDIOBJ old = plat::SelectObject(dc, m_hBackBuffer);
      const RECT all{0, 0, m_nClientWidth, m_nClientHeight};
      plat::HBRUSH brush = plat::CreateSolidBrush(static_cast<plat::COLORREF>(m_nBackColor));
      plat::FillRect(dc, &all, brush);
      plat::DeleteObject(brush);
      plat::SelectObject(dc, old);
      plat::DeleteDC(dc);
    }
  }
  Redraw();
  // 3. and 4. as ClearBuffer.
  DropQueuedNotifications();
  ClearFishEye();
  ClearStreamStatus();
  return S_OK;
}

}  // namespace quenlark
