// What the recorded-file reader reads and writes of the JPEG player. The player
// implements this interface; the reader knows the player only through it, so it
// can be tested with a fake.
//
// Threads: members are called on the reader's thread while it runs and on the
// host's window thread otherwise, with the reader's lock held. Posting never waits
// for the window thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/jpeg_buffer.h"
#include "media/jpeg_player_link.h"
#include "plat/types.h"

namespace media {

// Notification codes of file reading (wParam of the control's WM_USER+1).
enum FileNotify : plat::WPARAM {
  kNotifyListEndForward = 104,   // lParam: the list index
  kNotifyListEndBackward = 105,  // lParam: the list index
  kNotifyStopMark = 106,
};
inline constexpr plat::LPARAM kErrFileOpenFailed = 1013;
inline constexpr plat::LPARAM kErrFileInvalid = 1014;

class IJpegReaderLink {
 public:
  virtual ~IJpegReaderLink() = default;
  // The player's frame queue (owned by the player).
  virtual CJpegBuffer& FrameQueue() = 0;
  // The program's blank picture: a JPEG that lives as long as the player.
  virtual const std::uint8_t* BlankPicture(std::size_t* size_bytes) = 0;
  // The draw worker's list-edge values: mark 1 when a reading pass stopped at the
  // stop mark of the list with that index; (0, 0) clears them.
  virtual void SetListEdge(int mark, int list_index) = 0;
  // Counts one delivered frame of frame_bytes for the receive statistics.
  virtual void UpdateReceiveRate(std::uint32_t frame_bytes) = 0;
  // Posts the notification (code, value) to the control window; false without one.
  virtual bool PostNotify(plat::WPARAM code, plat::LPARAM value) = 0;
  bool PostError(plat::LPARAM err) { return PostNotify(kNotifyError, err); }
};

}  // namespace media
