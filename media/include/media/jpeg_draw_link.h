// What the JPEG draw worker reads, writes and calls of the JPEG player. The
// player implements this interface; the worker knows the player only through
// it, so it can be tested with a fake.
//
// Threads: every member is called on the draw worker's thread. The shown and
// next headers, the record-gap flag and the position fields (JpegViewHeaders)
// are read and written only while HeaderLock() is held; the worker's 2 MB copy
// of the last shown JPEG is guarded by JpegCopyLock(). The other flags are plain
// integers of the player. Posting never waits for the window thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/jpeg_buffer.h"
#include "media/jpeg_player_link.h"
#include "plat/sync.h"
#include "plat/types.h"
#include "rate/rate_manage.h"

namespace media {

// Notification codes the draw worker posts (wParam of the control's WM_USER+1).
// The counter is the player's file counter (GetFileCounter).
enum DrawNotify : plat::WPARAM {
  kNotifyFileTop = 23,        // lParam: counter; file playback reached the first picture
  kNotifyFileEnd = 24,        // lParam: counter; file playback reached the last picture
  kNotifyFileOut = 25,        // lParam: counter; file playback ran out of pictures
  kNotifyRecordStart = 26,    // lParam: counter; the record-gap flag went 1 -> 0
  kNotifyRecordEnd = 27,      // lParam: counter; the record-gap flag went 0 -> 1
  kNotifyRecordFinish = 31,   // lParam: 0; a frame without an image ended pull playback
  kNotifyEndOfData = 100,     // lParam: 0; end of data marked and the queue is empty
  kNotifyAvSync = 200,        // lParam: n (the control fires Err 20000 + n)
};
// Err codes of the paced live buffer (posted with kNotifyError).
inline constexpr plat::LPARAM kErrBufferingStarted = 6001;
inline constexpr plat::LPARAM kErrBufferDry = 6004;      // every cycle while the queue is empty
inline constexpr plat::LPARAM kErrBufferRefilled = 6005;  // frames again after 6004

// The player's header state, guarded by its header lock.
struct JpegViewHeaders {
  JpegFrameHeader shown;  // the shown frame's header (block pointers always null)
  JpegFrameHeader next;   // the next queued frame's header (block pointers always null)
  plat::DWORD shown_draw_time_ms = 0;   // timeGetTime when the shown frame was drawn
  double shown_sync_play_adjust = 1.0;  // the sync play adjust used for the shown frame
  int record_gap = 0;                   // record-gap flag: 1 while between two records
};

class IJpegDrawPlayer {
 public:
  virtual ~IJpegDrawPlayer() = default;

  // Owned by the player.
  virtual CJpegBuffer& FrameQueue() = 0;
  virtual quenlark::CRateManage& RateManager() = 0;
  virtual plat::CriticalSection& HeaderLock() = 0;
  // Only while HeaderLock() is held.
  virtual JpegViewHeaders& Headers() = 0;
  // Guards the draw worker's copy of the last shown JPEG (CJpegDrawThread::
  // StoreShownJpeg / CopyShownJpeg take it themselves).
  virtual plat::CriticalSection& JpegCopyLock() = 0;
  // The program's blank picture: a JPEG that lives as long as the process.
  virtual const std::uint8_t* BlankPicture(std::size_t* size_bytes) = 0;

  // Decodes and shows one frame (the player's image lock is taken inside). 1 shown
  // (or nothing to decode: data null or size 0), 0 skipped or failed. The decode
  // thinning may skip a frame of a stream; a single picture (thinned false: a
  // step, a one-shot) is always decoded and leaves the thinning untouched.
  virtual int OnJpegReceived(const std::uint8_t* data, int size_bytes, bool thinned = true) = 0;
  // Posts the record's side-data blocks and frees them, clearing the pointers.
  virtual void ForwardSideData(JpegFrameRecord& record) = 0;
  // Counts one drawn frame for the view statistics.
  virtual void UpdateViewRate() = 0;
  // Posts (code, value) to the control window; false when the post failed.
  virtual bool PostNotify(plat::WPARAM code, plat::LPARAM value) = 0;
  bool PostError(plat::LPARAM err) { return PostNotify(kNotifyError, err); }
  virtual plat::LPARAM GetFileCounter() = 0;
  // Signals the result event a host call waits on (show one picture).
  virtual void SignalResult() = 0;

  // Settings and state. Speed, sync play adjust, extend pull interval and the
  // A-B repeat points come with GetPacing (speed not above 0 counts as 1).
  virtual JpegPacing GetPacing() = 0;
  virtual void ClearABRepeat() = 0;  // A-B repeat off, both points 0
  virtual int GetShowMode() = 0;     // direction: 2 reverse, else forward
  virtual int GetPlayState() = 0;    // 0..6 (header lock inside)
  virtual int GetAVSyncMode() = 0;
  // A line for the audio-video synchronisation log when the player's switch is on.
  virtual void WriteAVSyncLog(const char* text) = 0;
  virtual int GetRecordGapTime() = 0;  // ms, 0..30000
  virtual int GetUseRecordGapEvent() = 0;
  virtual int GetAllPlayInterval() = 0;  // ms, set by the stream worker
  // 1 while the pictures come from the file reader.
  virtual int IsFilePlayback() = 0;
  // 1 when the file reader's thread is not running.
  virtual int IsFileReaderIdle() = 0;

  // Flags the draw worker reads and clears.
  virtual JpegStartTime GetStartTime() = 0;  // cleared by the stream worker
  virtual int GetShowStartFrame() = 0;
  virtual void ClearShowStartFrame() = 0;
  virtual void ClearNewPlayRequest() = 0;
  virtual int GetEndOfData() = 0;
  virtual void ClearEndOfData() = 0;
  // The paced live buffering flags A (buffering started) and B (queue ran dry).
  virtual void GetBufferingFlags(int* a, int* b) = 0;
  virtual void SetBufferingFlags(int a, int b) = 0;

  // Restarts pull playback: the stream worker gets command 3.
  virtual void RestartStream() = 0;
};

}  // namespace media
