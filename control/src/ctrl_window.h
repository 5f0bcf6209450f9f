// The control window's messages, timers and menu commands: the numbers that
// the workers post and the armers of the timers use.
#pragma once

#include "plat/types.h"
#include "plat/window.h"

namespace quenlark {

using plat::DWORD;
using plat::UINT;
using plat::WORD;
using plat::WPARAM;

// WS_ styles of the control window.
inline constexpr DWORD kControlWindowStyle = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_CLIPSIBLINGS |
                                             plat::WS_CLIPCHILDREN;

// Messages of the control window.
inline constexpr UINT WM_STREAM_NOTIFY = plat::WM_USER + 1;  // wParam code, lParam value or block
inline constexpr UINT WM_DRAW_PENDING = plat::WM_USER + 2;   // wParam 1: draw lParam's frame
inline constexpr UINT WM_IMAGE_READY = plat::WM_USER + 3;    // fires ImageReady

// Menu commands that do not reach MenuSelect (low word of wParam).
inline constexpr WORD kCommandPrint = 0x8000;
inline constexpr WORD kCommandSave = 0x8001;

// Window timers. A period of 0 here is given by the armer.
struct WindowTimer {
  plat::UINT_PTR id;
  UINT period_ms;
};
inline constexpr WindowTimer kTimerSecond{1, 1000};        // no action
// No timer 2: its tick would set a push-pacing flag nothing reads (codes 28, 29).
inline constexpr WindowTimer kTimerLoadCheck{3, 15000};    // processor-load check, repeats
inline constexpr WindowTimer kTimerDecodeMode{5, 0};       // MPEG4RetryTime seconds
inline constexpr WindowTimer kTimerLiveOffRetry{6, 0};     // LiveOffRetryTime seconds, one-shot
inline constexpr WindowTimer kTimerPushWatchdog{7, 30000}; // JPEG push watchdog, repeats
inline constexpr WindowTimer kTimerFishEyeWatchdog{8, 15000};  // fish-eye information watchdog, one-shot

// The control's own notifications from CRTSPLive's worker: the RTSP session
// described its video or its audio (the block: the SDP section,
// zero-terminated), which the handler hands to that media's RTP receiver.
inline constexpr WPARAM kNotifyVideoDescribed = 119;
inline constexpr WPARAM kNotifyAudioDescribed = 120;

// Stream notification codes whose lParam, when not 0, is a block from
// NotifyBlockAlloc that the receiver frees.
constexpr bool NotifyCodeCarriesBlock(WPARAM code) {
  return (code >= 112 && code <= 116) || code == 118 || code == kNotifyVideoDescribed ||
         code == kNotifyAudioDescribed;
}

}  // namespace quenlark
