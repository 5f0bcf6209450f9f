// Play Back: passes decoded pictures on, paced by their time stamps.
//
// Frame-rate limit (put_FrameRate, 0: none): a picture whose time stamp is
// less than 7/8 of the interval after the last one passed is dropped (by
// arrival only for pictures without a time stamp), so jitter in arrival does
// not thin a stream that is within the limit.
//
// Timing (ITimingControl, set by the control's set_TimingControl):
// - mode 0 passes pictures as they come;
// - mode 1 holds each picture until its time: the first of a run is shown
//   the target latency after it came, each later one at the first's time
//   plus the distance of the time stamps. With a buffer count set, no
//   picture is shown more than that many picture intervals after the
//   earliest it could have come (the run goes on from there). With the
//   latency control mode not 0, a picture later than the target latency
//   starts a new run (the lag is given up, a skip mode of 1 waits for the
//   next key picture); with the drop mode not 0 a picture more than one
//   interval late is dropped instead of shown late;
// - mode 2 also adapts: while more than the speed-up threshold of pictures
//   are buffered for the speed-up period, the run plays faster by the rate
//   factor (intervals x factor); while fewer than the slow-down threshold
//   are, for the slow-down period, slower (intervals / factor); each only
//   when enabled, back to the stream's pace between the thresholds.
// Holding happens on the streaming thread (the graph's samples are
// synchronous), in a wait that the graph's stop ends within 20 ms: upstream
// (the socket) buffers meanwhile, so a picture's arrival here can be late by
// the hold itself. "Buffered" is therefore measured from the earliest
// arrival (arrival less time stamp, least over the last 2 to 4 s), not from
// this picture's arrival. The start threshold has no effect of its own: the
// first picture's hold is the target latency. The video delay (IPlayBack)
// adds to the target latency and holds pictures in mode 0 too, by the same
// earliest arrival.
//
// Lip sync (AV-sync mode 1): when the graph holds an audio renderer
// (IAudioRendererControl, found when the graph starts) whose playing time is
// known and within 10 s of the picture's time stamp (both on the session's
// common clock, see SenderClock), the picture is held until the sound has
// played up to it, plus the video delay, instead of the timing above; a late
// picture goes at once, and a sound clock that stands still for 250 ms lets
// the picture go. Otherwise the picture keeps the timing above.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common.h"
#include "plat/audio.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"

namespace quenlark::filters {

class PlayBackFilter : public plat::BaseFilter, public IPlayBack, public ITimingControl, public IVideoFilterCounters {
 public:
  PlayBackFilter() : BaseFilter(CLSID_PlayBack) {}
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  HRESULT put_FrameRate(LONG frames_per_s) override;
  HRESULT get_FrameRate(LONG* frames_per_s) override;
  HRESULT put_MessagehWnd(HWND window) override;
  HRESULT put_AVSyncMode(LONG mode) override;
  HRESULT put_VideoDelay(LONG delay_ms) override;

  HRESULT put_TimingMode(LONG mode) override;
  HRESULT put_TargetLatency(LONGLONG latency_100ns) override;
  HRESULT put_LatencyControlMode(LONG mode) override;
  HRESULT put_DropMode(LONG mode) override;
  HRESULT put_SkipMode(LONG mode) override;
  HRESULT put_SpeedUpEnable(LONG on) override;
  HRESULT put_SpeedUpThreshold(LONG pictures) override;
  HRESULT put_SpeedUpPeriod(LONG period_ms) override;
  HRESULT put_SlowDownEnable(LONG on) override;
  HRESULT put_SlowDownThreshold(LONG pictures) override;
  HRESULT put_SlowDownPeriod(LONG period_ms) override;
  HRESULT put_RateFactor(double factor) override;
  HRESULT put_BufferCount(LONG pictures) override;
  HRESULT put_StartThreshold(LONG pictures) override;
  HRESULT GetCounters(VideoFilterCounters* counters) override;

  HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(plat::BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(plat::BaseInputPin& pin, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;

 private:
  // Lip sync: holds the picture until the sound reached it. 1 held (or
  // late), 0 no clock to hold to, -1 the graph stopped.
  int HoldToSound(plat::REFERENCE_TIME start);
  // True when the picture passes the frame-rate limit.
  bool WithinRate(bool timed, plat::REFERENCE_TIME start);
  // Waits until due (100 ns, the monotonic clock); false when the graph stops.
  bool WaitUntil(int64_t due_100ns);
  // The time the picture is due (100 ns), or -1 to drop it.
  int64_t Schedule(plat::REFERENCE_TIME start, bool key, int64_t now_100ns);
  // Notes a picture's arrival; returns the least arrival less time stamp over
  // the last two windows: the picture's arrival had nothing held it up.
  int64_t NoteArrival(plat::REFERENCE_TIME start, int64_t now_100ns);

  struct Timing {
    LONG mode = 0;
    LONGLONG target_latency_100ns = 0;
    LONG latency_control = 0, drop = 0, skip = 0;
    LONG speed_up = 0, speed_up_threshold = 0, speed_up_period_ms = 0;
    LONG slow_down = 0, slow_down_threshold = 0, slow_down_period_ms = 0;
    double rate_factor = 1.0;
    LONG buffer_count = 0, start_threshold = 0;
  };

  std::atomic<LONG> frame_rate_{0};
  std::atomic<plat::HWND> window_{nullptr};
  std::atomic<LONG> av_sync_mode_{0}, video_delay_ms_{0};
  std::mutex timing_lock_;  // timing_ (window thread writes, streaming thread reads)
  Timing timing_;

  // Streaming thread only (and OnActive while stopped).
  bool have_last_ = false;
  plat::REFERENCE_TIME last_ts_ = 0;
  uint32_t last_ms_ = 0;
  bool have_run_ = false;       // a run is under way
  bool waiting_for_key_ = false;
  plat::REFERENCE_TIME run_ts_ = 0;   // first time stamp of the run
  int64_t run_clock_100ns_ = 0;       // when that picture is due
  double run_speed_ = 1.0;            // time-stamp distance / clock distance
  plat::REFERENCE_TIME interval_100ns_ = 0;  // the last distance of time stamps
  int64_t ahead_since_100ns_ = -1, behind_since_100ns_ = -1;
  int64_t window_began_100ns_ = -1;  // -1: no arrival noted in this run
  plat::REFERENCE_TIME noted_ts_ = 0;
  int64_t previous_min_offset_ = 0, current_min_offset_ = 0;

  std::atomic<uint64_t> received_{0}, delivered_{0}, synced_{0};
  // The graph's audio renderer (streaming thread; set when the graph starts,
  // while nothing streams, and kept until the next start: a stop may still
  // have a picture on its way).
  plat::ComPtr<plat::IAudioRendererControl> audio_clock_;

  plat::BaseInputPin in_{*this, "Input"};
  plat::BaseOutputPin out_{*this, "Output"};
};

}  // namespace quenlark::filters
