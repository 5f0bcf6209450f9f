/*
 * Thins out RGB32 pictures by their arrival time and hands the rest to the output pin as the same
 * samples. The output type is a copy of the input's, so the input pin has to be connected first.
 * Settings sit in atomics, so a change of rate applies to the next picture without a lock.
 */
#include "play_back.h"

#include "plat/sync.h"

namespace quenlark::filters {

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

HRESULT PlayBackFilter::put_AVSyncMode(LONG) { return plat::S_OK; }

HRESULT PlayBackFilter::put_VideoDelay(LONG delay_ms) { return delay_ms < 0 ? plat::E_INVALIDARG : plat::S_OK; }

HRESULT PlayBackFilter::put_TimingMode(LONG mode) {
  if (mode < 0 || mode > 2) return plat::E_INVALIDARG;
  timing_mode_ = mode;
  return plat::S_OK;
}

HRESULT PlayBackFilter::put_TargetLatency(LONGLONG latency_100ns) {
  if (latency_100ns < 0) return plat::E_INVALIDARG;
  target_latency_ = latency_100ns;
  return plat::S_OK;
}

// A NaN fails this comparison too and is refused.
HRESULT PlayBackFilter::put_RateFactor(double factor) { return factor > 0.0 ? plat::S_OK : plat::E_INVALIDARG; }

HRESULT PlayBackFilter::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  *counters = {};
  counters->received = received_;
  counters->delivered = delivered_;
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
  // Forgets the last picture, so the first one after a start passes whatever the clock says.
  have_last_ = false;
  return plat::S_OK;
}

HRESULT PlayBackFilter::OnReceive(plat::BaseInputPin&, plat::IMediaSample* sample) {
  ++received_;
  const LONG rate = frame_rate_;
  const uint32_t now_ms = plat::timeGetTime();
  // At 30 pictures a second the interval is 1000 / 30 = 33 ms: one 20 ms after the last is
  // dropped, one at 33 ms passes. The unsigned difference stays right when the millisecond clock
  // wraps.
  if (rate > 0 && have_last_ && now_ms - last_ms_ < static_cast<uint32_t>(1000 / rate)) return plat::S_OK;
  have_last_ = true;
  // The interval restarts at the real arrival, so pictures 40 ms apart under a limit of 20 (50 ms)
  // pass every 80 ms.
  last_ms_ = now_ms;
  if (!out_.IsConnected()) return plat::S_OK;
  ++delivered_;
  const HRESULT hr = out_.Deliver(sample);
  // A wrong-state answer from downstream counts as success, so the upstream thread sees no error.
  return hr == plat::GRAPH_E_WRONG_STATE ? plat::S_OK : hr;
}

}  // namespace quenlark::filters
