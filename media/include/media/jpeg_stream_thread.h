// CJpegStreamThread: the worker that fetches Motion JPEG pictures over HTTP for
// the JPEG player and puts them into the player's frame queue.
//
// Model: the player commands the worker through the call-and-reply channel; a
// command sets the stream mode of the same number (the worker itself moves
// through modes 11 to 16) and a receive state: 0 idle, 1 connect, 2 receive,
// 3 close, 4 hold. The loop alternates WaitCommand (a command, or the run-out of
// the state's wait) and one step of the receive state. Live viewing reads one
// multipart reply for as long as it lasts; pulled playback makes one request per
// picture and paces the requests by the pictures' time stamps; a live reply that
// ends or fails is closed (with the stop request) and reconnected after the
// retry time. Reading holds while the frame queue holds more than 8 MB. Every
// command but the stops (2, 4, 6) and exit (19) is answered at once; a stop is
// answered after its close step, exit when the loop ends.
//
// The rate estimate mode runs the chain rate query (11) -> size probe (12) ->
// live request asking the camera to skip pictures ("&SKIP=n").
//
// Threads: everything runs on the worker thread; the player may call
// client().CloseRequestHandle() from another thread to end a blocking read.
// The step functions are public so tests and the fuzz target can drive the
// worker without its thread.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_client.h"
#include "media/jpeg_player_link.h"
#include "media/jpeg_stream_parser.h"
#include "media/thread_base.h"

namespace media {

class CJpegStreamThread : public CThreadBase {
 public:
  // Commands, and the stream modes of the same numbers.
  enum Mode : int {
    kIdle = 0,
    kLive = 1,
    kStopLive = 2,
    kPull = 3,
    kStopPull = 4,
    kAllPlay = 5,
    kStopAllPlay = 6,
    kPause = 7,
    kStepForward = 8,
    kStepBack = 9,
    kOneShot = 10,
    kRateQuery = 11,
    kSizeProbe = 12,
    kPullMeasure = 13,
    kAllPlayMeasure = 14,
    kThinLive = 15,
    kThinPull = 16,
    kExit = 19,
    kSyncStepForward = 20,
    kSyncStepBack = 21,
  };
  enum State : int { kStateIdle = 0, kStateConnect = 1, kStateReceive = 2, kStateClose = 3, kStateHold = 4 };

  static constexpr std::int64_t kQueueLimit_bytes = 10 * 1024 * 1024;
  static constexpr std::int64_t kHoldBelowFree_bytes = 2 * 1024 * 1024;  // hold while less is free
  static constexpr std::int64_t kOneShotHold_bytes = 8 * 1024 * 1024;
  static constexpr std::int64_t kHoldWait_ms = 100;
  static constexpr std::uint32_t kStampWrapMs = quenlark::CRateManage::kDefaultWrapMs;  // the stamps' 2^20 s
  static constexpr int kPlainDelta_ms = 40;  // frame gap used without usable stamps

  explicit CJpegStreamThread(IJpegStreamPlayer& player);
  ~CJpegStreamThread() override;

  // Stop sends command 0, Exit command 19 (then joins the thread). Command()
  // sends any code, creating the thread first when there is none.
  plat::HRESULT Stop() override;
  plat::HRESULT Exit() override;
  plat::DWORD Command(plat::DWORD cmd);

  // --- Steps, public for tests and the fuzz target ---
  // Start-of-thread setup: buffers, counters, the rate manager's wrap. False when
  // memory is short.
  bool BeginThread();
  void EndThread();
  // Applies a taken command (the channel's answer is the caller's). Returns 0
  // for exit, else 1; *keep_waiting is set when the wait goes on with the wait
  // computed from the start time.
  int TakeCommand(plat::DWORD cmd, bool* keep_waiting);
  // The run-out of the command wait; same results as TakeCommand.
  int WaitRanOut(bool* keep_waiting);
  // One step of the receive state.
  void Step();
  void ConnectStep();
  void ReceiveStep();
  void CloseStep();
  // One read into the receive window. 1: go on (possibly without bytes), 0: failed.
  int ReadData();
  // Buffer-level marks for `queued` frames against the rate manager's count of
  // the period: 6003 below 20 % (low mark set), 6002 back at 80 % (cleared),
  // 6007 at 180 % (high mark set), 6006 back below 120 % (cleared).
  void CheckBufferLevel(int queued, int current);
  // Above 8 x current queued frames: posts 6008 and drops the oldest frames
  // (their side data forwarded) down to current, taking each from the rate manager.
  void ForceClear(int current);

  int mode() const { return mode_; }
  int state() const { return state_; }
  std::int64_t wait_ms() const { return wait_ms_; }
  int retry_count() const { return retry_count_; }
  int connected() const { return connected_; }
  int retry_pending() const { return retry_pending_; }
  std::int64_t previous_frame_ms() const { return previous_frame_ms_; }
  quenlark::CHttpClient& client() { return client_; }
  CJpegStreamParser& parser() { return parser_; }
  // Pause after each read-check failure (500 and 100 ms by default).
  void set_read_check_pauses_ms(plat::DWORD first, plat::DWORD second) {
    read_check_pause_first_ms_ = first;
    read_check_pause_second_ms_ = second;
  }

  // The all-play interval for a max view rate in tenths of frames per second and
  // the current header's frame rate (see the .cpp).
  static int AllPlayInterval(int max_view_rate, int frame_rate);
  // Picture time in 64-bit ms: seconds x 1000 + hundredths x 10.
  static std::int64_t FrameMs(const JpegFrameHeader& header);
  // Seconds to ms, limited to [0, 2^31 - 1].
  static std::int64_t SecondsToMs(std::int64_t seconds);

 protected:
  plat::DWORD ThreadProc() override;

 private:
  // Waits for a command or the state's wait. 1 go on, 0 end.
  int WaitCommand();
  void FlowControl();
  void PaceFromStartTime(bool from_queue);
  void PacePicture();
  std::int64_t PacedWait(std::int64_t delta_ms, const JpegPacing& pacing) const;
  void RateReply();
  void SizeProbe(bool starts_with_soi, bool size_known, int width, int height);
  void MeasureRate();
  // Mode 1 with the rate estimate mode: the thinned live URL.
  std::string LiveUrl();
  void CopySettings();
  void LiveFrameBookkeeping(const JpegFrameRecord& record);
  void CopyOldestHeader();
  // 1012, unless the failure is the abort the player asked for.
  void PostReceiveFailed();
  void PostConnectError();
  bool IsStopCommand(int cmd) const { return cmd == kStopLive || cmd == kStopPull || cmd == kStopAllPlay; }
  std::int64_t RemainingWait() const;

  IJpegStreamPlayer& player_;
  quenlark::CHttpClient client_;
  CJpegStreamParser parser_;
  int last_command_ = -1;
  int reply_pending_ = 0;
  int mode_ = kIdle;
  int state_ = kStateIdle;
  std::int64_t wait_ms_ = 0;
  int retry_count_ = -1;
  int connected_ = 1;
  int retry_pending_ = 0;
  int read_check_failed_ = 0;
  std::int64_t previous_frame_ms_ = 0;
  bool live_off_wait_ = false;  // the next reconnect waits the live-off retry time
  plat::DWORD wait_end_ = 0;    // timeGetTime when the command wait ended
  int camera_no_ = 0;
  int all_play_interval_ms_ = 1000;  // measured in mode 14
  int low_mark_ = 0;
  int high_mark_ = 0;
  plat::DWORD read_check_pause_first_ms_ = 500;
  plat::DWORD read_check_pause_second_ms_ = 100;
};

}  // namespace media
