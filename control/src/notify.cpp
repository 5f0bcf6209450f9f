// The stream notification handler, the dropping of queued notifications and
// the ticks of the JPEG timers (2, 6, 7).
//
// Workers post WM_STREAM_NOTIFY with a code in wParam and a value or a block
// in lParam; the handler runs on the window thread. Codes the JPEG player
// posts for a recorded file carry the file counter it read; one that no
// longer equals the counter belongs to a file since replaced or closed and
// is dropped.
#include <algorithm>
#include <cstdint>

#include "overlay/side_item.h"
#include "plat/memblock.h"
#include "plat/sync.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

}  // namespace

void CQuenlarkCtrl::OnNotify(WPARAM code, LPARAM value) { HandleNotify(code, value); }

void CQuenlarkCtrl::FreeNotifyBlock(WPARAM code, LPARAM value) {
  if (NotifyCodeCarriesBlock(code) && value) plat::NotifyBlockFree(reinterpret_cast<void*>(value));
}

void CQuenlarkCtrl::OnAvmdMetadataBlock(LPARAM value) {
  if (!m_pAvmdView) return;
  // A kind that stopped (no block) empties every table.
  const auto* block = reinterpret_cast<const std::uint8_t*>(value);
  const std::size_t length = block ? overlay::SideItemBytes(block, plat::NotifyBlockSize(block)) : 0;
  m_pAvmdView->SetMetadata(nullptr, block, length, nullptr);
}

void CQuenlarkCtrl::HandleNotify(WPARAM code, LPARAM value) {
  const bool jpeg = m_nImageFormat == 0;
  // Codes 22, 23, 24 and 26: with the JPEG codec only for the current file.
  const bool reported = !jpeg || IsCurrentFile(value);
  switch (code) {
    case 10:
      Fire_Err(static_cast<LONG>(value));
      break;
    case 22:
      if (reported) Fire_ImageReady();
      break;
    case 23:
      if (reported) Fire_FileTop();
      break;
    case 24:
      if (reported) Fire_FileEnd();
      break;
    case 25:  // the file ran out of pictures: for the current file, any codec
      if (IsCurrentFile(value)) StopFile();
      break;
    case 26:
      if (reported) Fire_RecordStart();
      break;
    case 27:
      Fire_RecordEnd();
      break;
    // 28 and 29 (the pacing period of a rate-measured pull, and its end)
    // would arm and kill timer 2, whose tick only sets a push-pacing flag
    // that nothing reads: the player paces pulls by its own waitable timer
    // and stores the display interval itself. No timer 2 is kept.
    case 30:  // a live stream connected
      if (m_nHealthCheck == 1 && m_pHealthCheck) m_pHealthCheck->Start();
      break;
    case 31:
      Fire_RecordFinish();
      break;
    case 110:
      m_evWake.Set();
      break;
    case 111:
      // MPEG-4: CMpeg4Live stops; any codec: timer 6 restarts the live
      // start later.
      On111();
      break;
    case 112:
    case 114:
    case 118:
      OnAvmdMetadataBlock(value);
      break;
    case 113:
      OnFaceBlock(value);
      break;
    case 115:
      OnFishEyeBlock(value);
      break;
    case 116:
      OnSoundBlock(value);
      break;
    case kNotifyVideoDescribed:
    case kNotifyAudioDescribed:
      OnStreamDescribed(code, reinterpret_cast<const char*>(value));
      break;
    // Every block is freed below.
    case 200:
      Fire_Err(static_cast<LONG>(value) + 20000);
      break;
    case 201:  // a live read found no data
      if (m_pHealthCheck) m_pHealthCheck->Stop();
      break;
    default:  // 100, 101, 104 to 109, 117 and unknown codes: nothing
      break;
  }
  FreeNotifyBlock(code, value);
}

bool CQuenlarkCtrl::IsControlCode(WPARAM code) {
  switch (code) {
    case 25:
    case 30:
    case 110:
    case 111:
    case 201:
      return true;
    default:
      return false;
  }
}

void CQuenlarkCtrl::DropQueuedNotifications() {
  if (!m_hWnd) return;
  plat::MSG msg;
  for (int i = 0; i < kMaxDroppedNotifications; ++i) {
    if (!plat::PeekMessage(&msg, m_hWnd, WM_STREAM_NOTIFY, WM_STREAM_NOTIFY, plat::PM_REMOVE)) break;
    if (IsControlCode(msg.wParam))
      HandleNotify(msg.wParam, msg.lParam);
    else
      FreeNotifyBlock(msg.wParam, msg.lParam);
  }
}

// ---- timers ------------------------------------------------------------------

void CQuenlarkCtrl::OnLiveOffRetryTick() {
  plat::KillTimer(m_hWnd, kTimerLiveOffRetry.id);  // one-shot
  m_bLiveOffRetryArmed = false;
  OnLiveOffRetryVideo();
}

void CQuenlarkCtrl::OnPushWatchdogTick() {
  IJpegPlayerPort* player = JpegPort();
  // Only a JPEG live stream is watched; a timer left from one is killed
  // once the host switched to another codec.
  if (m_nImageFormat != 0 || !player) {
    plat::KillTimer(m_hWnd, kTimerPushWatchdog.id);
    return;
  }
  const int channel = player->GetCameraChannel();
  std::string date = player->GetFrameDate();
  // Without a stop URL StopLive refuses and nothing was stopped: there is
  // nothing to restart, and the window thread does not wait.
  if (channel != 0 && date == m_strPushWatchDate && SUCCEEDED(StopLive())) {
    TraceLog("JpegPush ReStart");
    plat::Sleep(m_nPushRestartPause_ms);
    StartLive();
  }
  m_strPushWatchDate = std::move(date);
}

}  // namespace quenlark
