// Play Back: passes decoded pictures on unchanged, at most put_FrameRate
// pictures a second (0: no limit; a picture that comes sooner than the
// interval after the last one passed is dropped). Samples go through without
// a pool of its own. The timing-control settings are kept for diagnostics;
// pictures are not held back, so the live latency stays the decoder's.
#pragma once

#include <atomic>

#include "common.h"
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
  HRESULT put_LatencyControlMode(LONG) override { return plat::S_OK; }
  HRESULT put_DropMode(LONG) override { return plat::S_OK; }
  HRESULT put_SkipMode(LONG) override { return plat::S_OK; }
  HRESULT put_SpeedUpEnable(LONG) override { return plat::S_OK; }
  HRESULT put_SpeedUpThreshold(LONG) override { return plat::S_OK; }
  HRESULT put_SpeedUpPeriod(LONG) override { return plat::S_OK; }
  HRESULT put_SlowDownEnable(LONG) override { return plat::S_OK; }
  HRESULT put_SlowDownThreshold(LONG) override { return plat::S_OK; }
  HRESULT put_SlowDownPeriod(LONG) override { return plat::S_OK; }
  HRESULT put_RateFactor(double factor) override;
  HRESULT put_BufferCount(LONG) override { return plat::S_OK; }
  HRESULT put_StartThreshold(LONG) override { return plat::S_OK; }
  HRESULT GetCounters(VideoFilterCounters* counters) override;

  HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(plat::BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(plat::BaseInputPin& pin, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;

 private:
  std::atomic<LONG> frame_rate_{0};
  std::atomic<LONG> timing_mode_{0};
  std::atomic<LONGLONG> target_latency_{0};
  std::atomic<plat::HWND> window_{nullptr};
  // Streaming thread only (and OnActive while stopped).
  bool have_last_ = false;
  uint32_t last_ms_ = 0;
  std::atomic<uint64_t> received_{0}, delivered_{0};

  plat::BaseInputPin in_{*this, "Input"};
  plat::BaseOutputPin out_{*this, "Output"};
};

}  // namespace quenlark::filters
