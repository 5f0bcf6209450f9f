// Stream notification codes the media workers post to the control window
// (wParam of the control's WM_USER+1); lParam as noted.
#pragma once

#include "plat/types.h"

namespace media {

// The window message of stream notifications (code in wParam, value in lParam).
inline constexpr plat::UINT kStreamNotifyMessage = plat::WM_USER + 1;

enum StreamNotify : plat::WPARAM {
  kNotifyError = 10,        // lParam: the Err code
  kNotifyImageReady = 22,   // lParam: the player's file counter
  kNotifyPacingStart = 28,  // lParam: the live display interval in ms
  kNotifyPacingStop = 29,   // lParam: 0
  kNotifyLiveStarted = 30,  // lParam: HTTP status of the live start request (0 without one)
  kNotifyValue = 100,       // lParam: a value for the host (nothing is done with it)
  kNotifyNoData = 201,      // lParam: 0; a read found no data waiting
};

// What a worker needs of the control: posting a stream notification (code,
// value) to the control window without waiting for it. Called on the
// worker's thread; false when the post failed (no window).
class IStreamNotifyTarget {
 public:
  virtual ~IStreamNotifyTarget() = default;
  virtual bool PostNotify(plat::WPARAM code, plat::LPARAM value) = 0;
};

}  // namespace media
