// What the Motion JPEG stream parser and its worker read and write of the JPEG
// player. The player implements this interface; the parser and the worker know
// the player only through it, so both can be tested with a fake.
//
// Threads: every member is called on the stream worker's thread. Members marked
// "header lock" take the player's header lock for their own duration; the flags
// are plain integers of the player (their hand-over to a waiting host call is the
// player's result event). Posting never waits for the window thread.
#pragma once

#include <cstdint>

#include "media/jpeg_buffer.h"
#include "plat/types.h"

namespace media {

// Stream notification codes the JPEG road posts (wParam of the control's
// WM_USER+1); lParam as noted.
enum StreamNotify : plat::WPARAM {
  kNotifyError = 10,  // lParam: the Err code
};
// Err codes of the JPEG road.
inline constexpr plat::LPARAM kErrFrameBufferingFailed = 1011;

class IJpegPlayerLink {
 public:
  virtual ~IJpegPlayerLink() = default;

  // The player's frame queue and image store (owned by the player).
  virtual CJpegBuffer& FrameQueue() = 0;
  virtual CImageManage& ImageStore() = 0;

  // Store-pending flag: 1 when a received part went to the image store instead of
  // the frame queue; the worker reads and clears it.
  virtual void SetStorePending(int value) = 0;
  virtual int GetStorePending() = 0;
  // Stream-active flag: 1 from a worker command until the stream stops.
  virtual void SetStreamActive(int value) = 0;
  virtual int GetStreamActive() = 0;
  // One-shot result: the byte count of the fetched picture (the worker then signals
  // the player's result event).
  virtual void SetOneShotResult(int bytes) = 0;
  // The record number of the shown frame's header (header lock).
  virtual std::uint64_t GetShownRecordNo() = 0;

  // Settings the parser reads.
  virtual int GetRateEstimateMode() = 0;
  virtual int GetMaxViewRate() = 0;  // tenths of frames per second

  // Counts one received frame of frame_bytes for the receive statistics.
  virtual void UpdateReceiveRate(std::uint32_t frame_bytes) = 0;
  // The live-frame bookkeeping (rate manager, buffer-level marks, forced clear),
  // run after each live picture that was queued; the record is the queued copy.
  virtual void LiveFrameQueued(const JpegFrameRecord& record) = 0;
  // Posts the record's side-data blocks to the control window and frees them
  // (clearing the record's pointers); used for records taken out of the queue.
  virtual void ForwardSideData(JpegFrameRecord& record) = 0;

  // Posts the stream notification (code, value) to the control window. False when
  // the post failed (no window).
  virtual bool PostNotify(plat::WPARAM code, plat::LPARAM value) = 0;
  bool PostError(plat::LPARAM err) { return PostNotify(kNotifyError, err); }
};

}  // namespace media
