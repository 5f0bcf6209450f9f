#include "playback_receiver.h"

#include <algorithm>
#include <cmath>

namespace quenlark::filters {

template <class Face>
HRESULT PlaybackReceiver<Face>::put_FastPlay(double speed) {
  if (!(speed > 0.0 && speed <= 200.0)) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  AnchorLocked();
  speed_ = speed;
  return plat::S_OK;
}

template <class Face>
HRESULT PlaybackReceiver<Face>::put_ShowMode(LONG mode) {
  if (mode < 0 || mode > 2) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  show_mode_ = mode;
  ShowModeChangedLocked();
  AnchorLocked();
  wake_.notify_all();
  return plat::S_OK;
}

template <class Face>
HRESULT PlaybackReceiver<Face>::put_RecordGapTime(LONG gap_ms) {
  if (gap_ms < 0 || gap_ms > 30000) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  gap_ms_ = gap_ms;
  RecordGapTimeChangedLocked();
  return plat::S_OK;
}

template <class Face>
HRESULT PlaybackReceiver<Face>::put_SyncPlayAdjust(double factor) {
  // Any value, as the host may set it; below 0 the pictures are not paced.
  if (!std::isfinite(factor)) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  AnchorLocked();
  sync_adjust_ = std::max(factor, 0.0);
  return plat::S_OK;
}

template <class Face>
HRESULT PlaybackReceiver<Face>::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *counters = counters_;
  return plat::S_OK;
}

template <class Face>
void PlaybackReceiver<Face>::OnInactive() {
  std::lock_guard<std::mutex> g(lock_);
  kept_.Attach(nullptr);
}

template <class Face>
int64_t PlaybackReceiver<Face>::DueMsLocked(int64_t media_ms) const {
  const double distance = std::fabs(static_cast<double>(media_ms - anchor_media_ms_));
  return anchor_mono_ms_ + static_cast<int64_t>(PacedMsLocked(distance));
}

template <class Face>
std::optional<HRESULT> PlaybackReceiver<Face>::RunKeptCallLocked(std::unique_lock<std::mutex>& lock, uint64_t run,
                                                                  int show_kept) {
  plat::ComPtr<IKeptPictures> decoder(kept_.decoder());
  if (!decoder) return std::nullopt;
  lock.unlock();
  const HRESULT hr = show_kept < 0 ? decoder->KeepRun(run) : decoder->ShowKept(run, show_kept);
  lock.lock();
  if (show_kept < 0) return std::nullopt;
  return hr;
}

template class PlaybackReceiver<IHTTPReceiver>;
template class PlaybackReceiver<IR3IFileReader>;

}  // namespace quenlark::filters
