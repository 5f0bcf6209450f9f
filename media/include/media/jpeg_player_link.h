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
#include <string>

#include "media/jpeg_buffer.h"
#include "media/stream_notify.h"
#include "plat/types.h"
#include "rate/rate_manage.h"

namespace media {

// Err codes of the JPEG road.
inline constexpr plat::LPARAM kErrNoRateForCamera = 100;
inline constexpr plat::LPARAM kErrFrameBufferingFailed = 1011;
inline constexpr plat::LPARAM kErrReceiveFailed = 1012;
inline constexpr plat::LPARAM kErrBufferRecovered = 6002;  // back at 80 % after 6003
inline constexpr plat::LPARAM kErrBufferLow = 6003;        // below 20 % of the period's count
inline constexpr plat::LPARAM kErrBufferEased = 6006;      // back below 120 % after 6007
inline constexpr plat::LPARAM kErrBufferHigh = 6007;       // at 180 %
inline constexpr plat::LPARAM kErrBufferForceClear = 6008;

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
  // Told after each live picture that was queued (and after the stream worker's
  // live-frame bookkeeping); the record is the queued copy.
  virtual void LiveFrameQueued(const JpegFrameRecord& record) = 0;
  // Posts the record's side-data blocks to the control window and frees them
  // (clearing the record's pointers); used for records taken out of the queue.
  virtual void ForwardSideData(JpegFrameRecord& record) = 0;

  // Posts the stream notification (code, value) to the control window. False when
  // the post failed (no window).
  virtual bool PostNotify(plat::WPARAM code, plat::LPARAM value) = 0;
  bool PostError(plat::LPARAM err) { return PostNotify(kNotifyError, err); }
};

// Which of the player's URLs a request goes to.
enum class JpegUrl { kPush, kPushStop, kPull, kOneShot, kLiveRateCgi };

// Player settings the stream worker reads at every connect. Times in seconds as
// the host gave them; the worker converts them to ms without overflow.
struct JpegStreamSettings {
  std::int32_t http_port = 80;
  std::int32_t access_type = 0;  // 0 environment proxy, 1 direct, 2 named proxy
  std::string proxy_name;
  std::int32_t proxy_port = 80;
  std::int32_t http_timeout_s = 10;
  std::int32_t ignore_cert_errors = 0;
  std::int32_t retry_count = -1;  // -1: without limit
  std::int32_t retry_time_s = 5;
  std::int32_t live_off_retry_time_s = 5;  // after a live picture with status 153
};

// Pacing of pulled playback. A speed that is not above 0 counts as 1.
struct JpegPacing {
  double speed = 1.0;
  double extend_pull_interval = 1.0;
  double sync_play_adjust = 1.0;
  int ab_repeat = 0;  // 1: A-B repeat on
  std::int64_t point_a_ms = 0;
  std::int64_t point_b_ms = 0;
};

// The requested playback start (the start-time-given flag and its time).
struct JpegStartTime {
  int given = 0;
  std::uint32_t seconds = 0;
  std::uint32_t milliseconds = 0;
};

// What the stream worker reads and writes of the player beyond the parser's part.
// Same threading rules as IJpegPlayerLink.
class IJpegStreamPlayer : public IJpegPlayerLink {
 public:
  virtual JpegStreamSettings GetStreamSettings() = 0;
  virtual JpegPacing GetPacing() = 0;
  virtual std::string GetUrl(JpegUrl which) = 0;
  virtual JpegStartTime GetStartTime() = 0;
  virtual void ClearStartTimeGiven() = 0;
  // Copies a queued frame's header into the player's next-frame header (header
  // lock). The block pointers stay the queued record's.
  virtual void SetNextFrameHeader(const JpegFrameHeader& header) = 0;
  virtual void SetCameraNo(int camera) = 0;
  virtual void SetCameraLiveRate(float fps) = 0;
  virtual float GetCameraLiveRate() = 0;
  // Pictures per picture sent (1: every picture); the live URL skips level - 1.
  virtual void SetThinningLevel(int level) = 0;
  virtual int GetThinningLevel() = 0;
  virtual void SetThinningInEffect(int level) = 0;
  virtual void SetLiveDisplayRate(int fps, int interval_ms) = 0;
  virtual void SetAllPlayInterval(int interval_ms) = 0;
  // Result of a synchronous frame step: 0 a frame is ready, -2 it went to the
  // image store. Followed by SignalResult.
  virtual void SetSyncStepResult(int result) = 0;
  // Signals the result event a host call waits on (steps, one-shot picture).
  virtual void SignalResult() = 0;
  virtual plat::LPARAM GetFileCounter() = 0;
  // The draw worker's buffering flags A and B.
  virtual void GetBufferingFlags(int* a, int* b) = 0;
  virtual quenlark::CRateManage& RateManager() = 0;
};

}  // namespace media
