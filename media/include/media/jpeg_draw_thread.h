// CJpegDrawThread: the worker that takes JPEG frame records out of the player's
// frame queue, paces them and has the player decode and show them.
//
// Model: the player commands the worker through the call-and-reply channel. A
// command sets the draw state (idle, run, pause) and, for run, what runs: live
// (1), play (3, pull and file playback), all play (5) or a single picture (7, 9).
// The loop alternates WaitCommand (the worker's waitable timer or a command) and
// one cycle of the draw state; a cycle handles at most one frame and arms the
// timer with the wait before the next, shortened by the time the cycle took.
// Live viewing paces by the rate manager when the receive wait time is set, with
// the buffering notifications 6001 (started), 6004 (dry, every cycle) and 6005
// (filled again after 6004). Playback paces by the distance between frame times,
// scaled by speed, extend pull interval and sync play adjust, and handles record
// gaps and A-B repeat. Commands 1, 3 and 5 are answered as soon as they are taken,
// exit when the thread ends, the others at the end of the cycle that handles them.
// The short waits for a next frame during playback end when a command is pending.
//
// Threads: the loop runs on the worker thread; the flag setters and getters are
// called from the player's threads (atomics). The work buffer (the JPEG bytes of
// the last shown frame) is guarded by the player's JPEG-copy lock. TakeCommand and
// Cycle are public so tests can drive the worker without its thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "media/jpeg_draw_link.h"
#include "media/thread_base.h"

namespace media {

class CJpegDrawThread : public CThreadBase {
 public:
  enum Command : int {
    kCmdStopSlot = 0,
    kCmdLive = 1,
    kCmdStopLive = 2,
    kCmdPlay = 3,
    kCmdStopPlay = 4,
    kCmdAllPlay = 5,
    kCmdStopAllPlay = 6,
    kCmdShowOne = 7,
    kCmdPause = 8,
    kCmdShowAgain = 9,
    kCmdExit = 10,
  };
  enum DrawState : int { kStateIdle = 0, kStateRun = 1, kStatePause = 2 };
  // Side-data codes whose sent marks the worker keeps for ForwardSideData.
  enum SentMark : int { kMark112, kMark113, kMark114, kMark116, kMark118, kSentMarkCount };
  static constexpr plat::WPARAM kSentMarkCode[kSentMarkCount] = {112, 113, 114, 116, 118};

  static constexpr std::size_t kWorkBuffer_bytes = 0x200000;
  static constexpr int kNextFrameTries = 100;
  static constexpr int kMinArmedWait_ms = 10;

  explicit CJpegDrawThread(IJpegDrawPlayer& player);
  ~CJpegDrawThread() override;

  // Stop sends command 0, Exit command 10 (then joins the thread). Command()
  // sends any code, creating the thread first when there is none.
  plat::HRESULT Stop() override;
  plat::HRESULT Exit() override;
  plat::DWORD Command(plat::DWORD cmd);

  // --- The last shown JPEG (under the player's JPEG-copy lock) ---
  // Keeps a copy of size_bytes from data; false (and no copy kept) when there is
  // no work buffer or the bytes do not fit in it.
  bool StoreShownJpeg(const std::uint8_t* data, std::size_t size_bytes);
  // Copies the kept bytes into out when *size_bytes is large enough and sets
  // *size_bytes; false when none are kept or out is too small.
  bool CopyShownJpeg(std::uint8_t* out, std::size_t* size_bytes);
  std::size_t shown_jpeg_bytes();

  // --- Flags the player sets ---
  // End of stream: while set, playback does not wait for a next frame.
  void set_end_of_stream(int v) { end_of_stream_ = v; }
  int end_of_stream() const { return end_of_stream_; }
  // The file reader's list edge (through IJpegReaderLink::SetListEdge): mark 1
  // when a reading pass stopped at the stop mark of list list_index.
  void SetListEdge(int mark, int list_index) {
    list_edge_index_ = list_index;
    list_edge_mark_ = mark;
  }
  int list_edge_mark() const { return list_edge_mark_; }
  int list_edge_index() const { return list_edge_index_; }
  // Step mark of the player's file steps: 1 the step reached the last picture,
  // 2 the first; reported (24, 23) and cleared by command 9.
  void set_step_mark(int v) { step_mark_ = v; }
  int step_mark() const { return step_mark_; }
  // The moment (timeGetTime) the worker last took a pause, and the direction
  // (show mode) and speed it saved then.
  plat::DWORD pause_moment_ms() const { return pause_moment_ms_; }
  int paused_direction() const { return paused_direction_; }
  double paused_speed() const { return paused_speed_; }
  // The sent marks of the side-data codes (ForwardSideData of the player).
  std::atomic<int>& sent_mark(SentMark m) { return sent_marks_[m]; }

  // --- Steps, public for tests ---
  // Allocates the work buffer. False when memory is short (frames are shown
  // without a kept copy).
  bool BeginThread();
  void EndThread();
  // Applies a taken command (the channel's answer is the caller's). 0 for exit.
  int TakeCommand(plat::DWORD cmd);
  // One cycle of the draw state; sets wait_ms().
  void Cycle();
  // Whether the taken command is answered only after its cycle.
  bool ReplyAfterCycle() const { return reply_pending_ != 0; }

  int draw_state() const { return draw_state_; }
  int last_command() const { return last_command_; }
  std::int64_t wait_ms() const { return wait_ms_; }
  int first_frame() const { return first_frame_; }
  int restart_pending() const { return restart_pending_; }
  // The last playback interval u in ms.
  std::int64_t interval_ms() const { return interval_ms_; }
  // Replaces the wait for a next frame and the pause after a stream restart
  // (tests). The function waits up to ms and returns true when a command is
  // pending; the default waits on the worker's request event.
  void set_pause_function(std::function<bool(plat::DWORD ms)> f) { pause_ = std::move(f); }

  // Pull playback interval before scaling: the distance in ms between two frame
  // times (either order), 40 when it or the next frame's seconds are 0.
  static std::int64_t FrameDistance(const JpegFrameHeader& frame, const JpegFrameHeader& next);
  // (int)(sync x (int)(extend x f / speed)), 0 becoming 100.
  static std::int64_t ScaleInterval(std::int64_t f_ms, const JpegPacing& pacing);
  // A frame time in ms: seconds x 1000 + hundredths x 10.
  static std::int64_t FrameMs(const JpegFrameHeader& header);

 protected:
  plat::DWORD ThreadProc() override;

 private:
  int WaitCommand();
  void LiveCycle();
  void ShowLiveFrame(JpegFrameRecord& record);
  void PostAvSyncOnce();
  void PlayCycle();
  void SingleCycle();
  bool BuildStartFrame(JpegFrameRecord* record);
  // No frame in file playback with the reader idle: the list edge (104/105) or
  // 25 followed by 23/24, once until a frame or a command comes.
  void NotifyFileEdge();
  // Looks for the next frame (waiting for it during playback) and returns the
  // scaled interval u; *next_other_record when the next frame has another record
  // number.
  std::int64_t PlayInterval(const JpegFrameRecord& frame, bool start_frame, bool* next_other_record);
  bool ShowPlayFrame(JpegFrameRecord& frame, std::int64_t u, bool start_frame, bool next_other_record);
  // Sets the record-gap flag and posts 27 (0 -> 1) or 26 (1 -> 0) on a change
  // when the player uses record gap events.
  void UpdateRecordGap(int gap);
  int RecordGap();
  bool IsShown(const JpegFrameHeader& frame);
  void FreeFrame(JpegFrameRecord& record);
  void CopyToShown(const JpegFrameHeader& header, plat::DWORD draw_time_ms, double sync_play_adjust);
  void CopyToNext(const JpegFrameHeader& header);
  void SavePauseMoment();
  // Waits up to ms; true when a command is pending.
  bool Pause(plat::DWORD ms);
  bool PostCounter(plat::WPARAM code);
  static std::int64_t FrameWait_ms(const JpegFrameHeader& frame);
  static void SetFrameMs(JpegFrameHeader* header, std::int64_t ms);

  IJpegDrawPlayer& player_;
  std::uint8_t* work_buffer_ = nullptr;  // kWorkBuffer_bytes, under the JPEG-copy lock
  std::size_t work_bytes_ = 0;
  int draw_state_ = kStateIdle;
  int last_command_ = -1;
  std::int64_t wait_ms_ = 0;
  int reply_pending_ = 0;
  plat::DWORD reply_value_ = 0;
  std::atomic<int> end_of_stream_{0};
  std::atomic<int> list_edge_mark_{0};
  std::atomic<int> list_edge_index_{0};
  std::atomic<int> step_mark_{0};
  std::atomic<plat::DWORD> pause_moment_ms_{0};
  std::atomic<int> paused_direction_{0};
  std::atomic<double> paused_speed_{1.0};
  std::atomic<int> sent_marks_[kSentMarkCount] = {};
  int first_frame_ = 0;    // live: the first frame has been seen
  int av_sync_posted_ = 0;  // code 200 posted in this start
  int restart_pending_ = 0;
  int edge_posted_ = 0;
  double used_sync_play_adjust_ = 1.0;  // of the last computed interval
  std::int64_t interval_ms_ = 0;  // the last playback interval u
  std::uint8_t empty_byte_ = 0;   // data of a start frame that keeps the current picture
  std::function<bool(plat::DWORD ms)> pause_;
};

}  // namespace media
