#include "play_back.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "plat/audio.h"
#include "plat/sync.h"

namespace quenlark::filters {
namespace {

constexpr int64_t kUnitsPerMs = 10'000;  // 100 ns units
constexpr int64_t kSecond = 1000 * kUnitsPerMs;
// Lip sync: a picture further than this from the sound playing is of another
// clock base; a sound clock standing still this long lets the picture go.
constexpr int64_t kSyncWindow_100ns = 10 * kSecond;
constexpr int64_t kSyncStall_100ns = 250 * kUnitsPerMs;
// Each of the two windows over which the earliest arrival is kept.
constexpr int64_t kArrivalWindow = 2 * kSecond;

int64_t Now100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace

plat::IUnknown* PlayBackFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IPlayBack) return static_cast<IPlayBack*>(this);
  if (riid == IID_ITimingControl) return static_cast<ITimingControl*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

HRESULT PlayBackFilter::put_FrameRate(LONG frames_per_s) {
  if (frames_per_s < 0 || frames_per_s > 1000) return plat::E_INVALIDARG;
  frame_rate_ = frames_per_s;
  return plat::S_OK;
}

HRESULT PlayBackFilter::get_FrameRate(LONG* frames_per_s) {
  if (!frames_per_s) return plat::E_POINTER;
  *frames_per_s = frame_rate_;
  return plat::S_OK;
}

HRESULT PlayBackFilter::put_MessagehWnd(HWND window) {
  window_ = window;
  return plat::S_OK;
}

HRESULT PlayBackFilter::put_AVSyncMode(LONG mode) { return StoreInRange(av_sync_mode_, mode, 0, 1); }

HRESULT PlayBackFilter::put_VideoDelay(LONG delay_ms) { return StoreInRange(video_delay_ms_, delay_ms, 0, 10'000); }

#define QL_TIMING(method, field, check)             \
  HRESULT PlayBackFilter::method(LONG value) {      \
    if (!(check)) return plat::E_INVALIDARG;        \
    std::lock_guard<std::mutex> g(timing_lock_);    \
    timing_.field = value;                          \
    return plat::S_OK;                              \
  }
QL_TIMING(put_TimingMode, mode, value >= 0 && value <= 2)
QL_TIMING(put_LatencyControlMode, latency_control, value >= 0)
QL_TIMING(put_DropMode, drop, value >= 0)
QL_TIMING(put_SkipMode, skip, value >= 0)
QL_TIMING(put_SpeedUpEnable, speed_up, value >= 0)
QL_TIMING(put_SpeedUpThreshold, speed_up_threshold, value >= 0)
QL_TIMING(put_SpeedUpPeriod, speed_up_period_ms, value >= 0)
QL_TIMING(put_SlowDownEnable, slow_down, value >= 0)
QL_TIMING(put_SlowDownThreshold, slow_down_threshold, value >= 0)
QL_TIMING(put_SlowDownPeriod, slow_down_period_ms, value >= 0)
QL_TIMING(put_BufferCount, buffer_count, value >= 0)
QL_TIMING(put_StartThreshold, start_threshold, true)
#undef QL_TIMING

HRESULT PlayBackFilter::put_TargetLatency(LONGLONG latency_100ns) {
  if (latency_100ns < 0 || latency_100ns > 60 * kSecond) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(timing_lock_);
  timing_.target_latency_100ns = latency_100ns;
  return plat::S_OK;
}

HRESULT PlayBackFilter::put_RateFactor(double factor) {
  if (!(factor > 0.0 && factor <= 1.0)) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(timing_lock_);
  timing_.rate_factor = factor;
  return plat::S_OK;
}

HRESULT PlayBackFilter::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  *counters = {};
  counters->received = received_;
  counters->delivered = delivered_;
  counters->synced = synced_;
  return plat::S_OK;
}

HRESULT PlayBackFilter::CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) {
  if (mt.majortype != plat::MEDIATYPE_Video || mt.subtype != plat::MEDIASUBTYPE_RGB32)
    return plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  if (&pin == &out_) {
    const plat::MediaType input = in_.CurrentMediaType();
    if (input.empty()) return plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  }
  return plat::S_OK;
}

HRESULT PlayBackFilter::GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) {
  if (&pin != &out_ || index != 0) return plat::GRAPH_E_NO_MORE_ITEMS;
  const plat::MediaType input = in_.CurrentMediaType();
  if (input.empty()) return plat::GRAPH_E_NO_MORE_ITEMS;
  return plat::CopyMediaType(mt, &input.get());
}

HRESULT PlayBackFilter::DecideBufferSize(plat::BaseOutputPin&, LONG* count, LONG* size_bytes) {
  *count = 0;  // samples pass through
  *size_bytes = 0;
  return plat::S_OK;
}

HRESULT PlayBackFilter::OnActive() {
  // The graph's audio renderer, whose clock lip sync follows.
  audio_clock_.Reset();
  if (plat::IFilterGraph* graph = this->graph()) {
    plat::ComPtr<plat::IBaseFilter> f;
    for (plat::ULONG i = 0; !audio_clock_ && graph->GetFilter(i, f.Put()) == plat::S_OK; ++i)
      f->QueryInterface(plat::IID_IAudioRendererControl, audio_clock_.PutVoid());
  }
  have_last_ = false;
  have_run_ = false;
  waiting_for_key_ = false;
  run_speed_ = 1.0;
  interval_100ns_ = 0;
  ahead_since_100ns_ = behind_since_100ns_ = -1;
  window_began_100ns_ = -1;
  return plat::S_OK;
}

bool PlayBackFilter::WithinRate(bool timed, plat::REFERENCE_TIME start) {
  const LONG rate = frame_rate_;
  const uint32_t now_ms = plat::timeGetTime();
  if (rate > 0 && have_last_) {
    if (timed) {
      const int64_t interval = kSecond / rate;
      const int64_t step = start - last_ts_;
      // A step back (a new run of time stamps) passes.
      if (step >= 0 && step < interval * 7 / 8) return false;
    } else if (now_ms - last_ms_ < static_cast<uint32_t>(1000 / rate)) {
      return false;
    }
  }
  have_last_ = true;
  last_ts_ = start;
  last_ms_ = now_ms;
  return true;
}

int64_t PlayBackFilter::NoteArrival(plat::REFERENCE_TIME start, int64_t now) {
  const int64_t offset = now - start;
  if (window_began_100ns_ >= 0 && (start < noted_ts_ || start - noted_ts_ > 10 * 60 * kSecond))
    window_began_100ns_ = -1;  // a new run of time stamps
  noted_ts_ = start;
  if (window_began_100ns_ < 0 || now - window_began_100ns_ >= kArrivalWindow) {
    previous_min_offset_ = window_began_100ns_ < 0 ? offset : current_min_offset_;
    current_min_offset_ = offset;
    window_began_100ns_ = now;
  } else {
    current_min_offset_ = std::min(current_min_offset_, offset);
  }
  return std::min(previous_min_offset_, current_min_offset_);
}

int64_t PlayBackFilter::Schedule(plat::REFERENCE_TIME start, bool key, int64_t now) {
  Timing t;
  {
    std::lock_guard<std::mutex> g(timing_lock_);
    t = timing_;
  }
  const int64_t latency = t.target_latency_100ns + video_delay_ms_.load() * kUnitsPerMs;
  if (t.mode == 0 && latency == 0) return now;
  if (waiting_for_key_) {
    if (!key) return -1;
    waiting_for_key_ = false;
  }
  if (have_run_) {
    const int64_t step = start - run_ts_;
    if (step < 0 || step > 10 * 60 * kSecond) have_run_ = false;  // a new run of time stamps
  }
  const int64_t base = NoteArrival(start, now);
  // Mode 0 with a video delay: each picture is shown the delay after the
  // time it came (or could have come, had this thread not held it).
  if (t.mode == 0) return start + base + latency;
  if (!have_run_) {
    have_run_ = true;
    run_ts_ = start;
    run_clock_100ns_ = now + latency;
    run_speed_ = 1.0;
    ahead_since_100ns_ = behind_since_100ns_ = -1;
    return run_clock_100ns_;
  }
  int64_t due = run_clock_100ns_ + static_cast<int64_t>(static_cast<double>(start - run_ts_) / run_speed_);
  const int64_t interval = interval_100ns_ > 0 ? interval_100ns_ : 100 * kUnitsPerMs;
  if (now - due > latency && t.latency_control != 0) {
    // Behind by more than the latency: a new run from here.
    have_run_ = false;
    window_began_100ns_ = -1;
    if (t.skip == 1 && !key) {
      waiting_for_key_ = true;
      return -1;
    }
    return Schedule(start, key, now);
  }
  if (t.drop != 0 && now - due > interval) return -1;
  auto rebase = [&](double speed) {
    run_ts_ = start;
    run_clock_100ns_ = due;
    run_speed_ = speed;
    ahead_since_100ns_ = behind_since_100ns_ = -1;
  };
  if (t.mode == 2) {
    // The pictures buffered: how many intervals this one is shown after the
    // earliest it could have come.
    const double ahead = static_cast<double>(due - start - base) / static_cast<double>(interval);
    const double factor = t.rate_factor;
    if (t.speed_up && ahead > t.speed_up_threshold) {
      if (ahead_since_100ns_ < 0) ahead_since_100ns_ = now;
      if (now - ahead_since_100ns_ >= t.speed_up_period_ms * kUnitsPerMs && run_speed_ <= 1.0) rebase(1.0 / factor);
    } else {
      ahead_since_100ns_ = -1;
    }
    if (t.slow_down && ahead < t.slow_down_threshold) {
      if (behind_since_100ns_ < 0) behind_since_100ns_ = now;
      if (now - behind_since_100ns_ >= t.slow_down_period_ms * kUnitsPerMs && run_speed_ >= 1.0) rebase(factor);
    } else {
      behind_since_100ns_ = -1;
    }
    // Back to the stream's pace once the threshold that started the change is reached.
    if ((run_speed_ > 1.0 && ahead <= t.speed_up_threshold) || (run_speed_ < 1.0 && ahead >= t.slow_down_threshold))
      rebase(1.0);
  }
  // At most the buffer count of pictures held: the run goes on from the cap.
  if (t.buffer_count > 0 && due > start + base + t.buffer_count * interval) {
    due = start + base + t.buffer_count * interval;
    const double speed = run_speed_;
    rebase(speed);
  }
  return due;
}

int PlayBackFilter::HoldToSound(plat::REFERENCE_TIME start) {
  plat::REFERENCE_TIME playing = 0;
  if (!audio_clock_ || audio_clock_->get_PlayingTime(&playing) != plat::S_OK) return 0;
  // A time of another base (a stream not yet tied to the common clock).
  if (std::llabs(start - playing) > kSyncWindow_100ns) return 0;
  const plat::REFERENCE_TIME due = start + video_delay_ms_.load() * kUnitsPerMs;
  // Waits while the sound is behind the picture; a clock that stands still
  // (the sound stopped) lets the picture go after kSyncStall.
  plat::REFERENCE_TIME last = playing;
  int64_t moved_at = Now100ns();
  for (;;) {
    if (state() == plat::State_Stopped) return -1;
    const int64_t left = due - playing;
    if (left <= 0) return 1;
    const int64_t now = Now100ns();
    if (playing != last) {
      last = playing;
      moved_at = now;
    } else if (now - moved_at > kSyncStall_100ns) {
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(left / 10, 10'000)));
    if (audio_clock_->get_PlayingTime(&playing) != plat::S_OK) return 1;
  }
}

bool PlayBackFilter::WaitUntil(int64_t due) {
  // The stop marks the filter stopped and then waits for this sample (its
  // input pin takes the stream lock before OnInactive runs): the state is
  // looked at every 20 ms.
  for (;;) {
    if (state() == plat::State_Stopped) return false;
    const int64_t left = due - Now100ns();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(left / 10, 20'000)));
  }
}

HRESULT PlayBackFilter::OnReceive(plat::BaseInputPin&, plat::IMediaSample* sample) {
  ++received_;
  plat::REFERENCE_TIME start = 0, end = 0;
  const bool timed = sample->GetTime(&start, &end) == plat::S_OK;
  const bool had_last = have_last_;
  const plat::REFERENCE_TIME previous = last_ts_;
  if (!WithinRate(timed, start)) return plat::S_OK;
  if (timed) {
    if (had_last && start > previous) interval_100ns_ = std::min<int64_t>(start - previous, kSecond);
    // Lip sync holds the picture to the sound; without a clock of the same
    // base the picture keeps its own timing.
    const int synced = av_sync_mode_ == 1 ? HoldToSound(start) : 0;
    if (synced < 0) return plat::S_OK;
    if (synced == 0) {
      const int64_t now = Now100ns();
      const int64_t due = Schedule(start, sample->IsSyncPoint() == plat::S_OK, now);
      if (due < 0) return plat::S_OK;
      if (due > now && !WaitUntil(due)) return plat::S_OK;
    } else {
      ++synced_;
    }
  }
  if (!out_.IsConnected()) return plat::S_OK;
  ++delivered_;
  const HRESULT hr = out_.Deliver(sample);
  return hr == plat::GRAPH_E_WRONG_STATE ? plat::S_OK : hr;
}

}  // namespace quenlark::filters
