// What the two playback receivers (the HTTP receiver and the R3I file
// receiver) share: their playback settings, the pacing of the pictures, the
// decoder's kept pictures, the RTP packetizer, the counters and the window
// they post to. Face is the receiver's own interface (IHTTPReceiver or
// IR3IFileReader); the commands, the status and the engine are the
// receiver's.
//
// Pacing: while playing, a picture is due at the anchor (a monotonic time and
// the media time of the picture there) plus its media-time distance from the
// anchor times the sync adjust and the receiver's stretch, over the speed.
// A setting that changes the pacing anchors afresh at the position first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"

namespace quenlark::filters {

template <class Face>
class PlaybackReceiver : public RtpPacketSource,
                         public Face,
                         public IReceiverLog,
                         public IVideoFilterCounters {
 public:
  PlaybackReceiver(const plat::CLSID& clsid, uint32_t ssrc) : RtpPacketSource(clsid), packetizer_(ssrc) {}

  // IPlaybackReceiver settings.
  HRESULT put_MessagehWnd(HWND window) override {
    std::lock_guard<std::mutex> g(lock_);
    window_ = window;
    return plat::S_OK;
  }
  HRESULT put_FastPlay(double speed) override;
  HRESULT put_ShowMode(LONG mode) override;
  HRESULT get_ShowMode(LONG* mode) override { return Locked(mode, show_mode_); }
  HRESULT put_RecordGapTime(LONG gap_ms) override;
  HRESULT get_RecordGapTime(LONG* gap_ms) override { return Locked(gap_ms, gap_ms_); }
  HRESULT put_UseRecordGapEvent(LONG use) override {
    return use != 0 && use != 1 ? plat::E_INVALIDARG : Store(use_gap_event_, use);
  }
  HRESULT get_UseRecordGapEvent(LONG* use) override { return Locked(use, use_gap_event_); }
  HRESULT put_SyncPlayAdjust(double factor) override;
  HRESULT put_DecodeMode(LONG mode) override {
    return mode != 0 && mode != 1 ? plat::E_INVALIDARG : Store(decode_mode_, mode);
  }
  HRESULT get_DecodeMode(LONG* mode) override { return Locked(mode, decode_mode_); }

  HRESULT GetCounters(VideoFilterCounters* counters) override;
  void OnInactive() override;

 protected:
  // Anchors the pacing at the position (AnchorAtLocked with its media time).
  virtual void AnchorLocked() = 0;
  // Called under the lock once show_mode_ or gap_ms_ took a new value.
  virtual void ShowModeChangedLocked() {}
  virtual void RecordGapTimeChangedLocked() {}
  // A further factor on every paced distance (1: none).
  virtual double PaceStretchLocked() const { return 1.0; }

  void AnchorAtLocked(int64_t media_ms) {
    anchor_mono_ms_ = static_cast<int64_t>(MonotonicMs());
    anchor_media_ms_ = media_ms;
  }
  // A media-time distance as the pacing plays it, in ms.
  double PacedMsLocked(double distance_ms) const { return distance_ms * sync_adjust_ * PaceStretchLocked() / speed_; }
  // The monotonic time the picture of media_ms is due at.
  int64_t DueMsLocked(int64_t media_ms) const;

  // A call on the decoder's kept pictures, with the lock let go meanwhile:
  // KeepRun for show_kept < 0, else ShowKept of that picture of the run. The
  // result of a ShowKept; none for KeepRun or without a decoder.
  std::optional<HRESULT> RunKeptCallLocked(std::unique_lock<std::mutex>& lock, uint64_t run, int show_kept);

  void Post(long code, plat::LPARAM value = 0) { PostStreamNotification(window_, code, value); }
  int Direction() const { return show_mode_ == 2 ? -1 : 1; }
  // A setting stored, or read into *out, under the lock.
  HRESULT Store(LONG& field, LONG value) {
    std::lock_guard<std::mutex> g(lock_);
    field = value;
    return plat::S_OK;
  }
  template <class T>
  HRESULT Locked(LONG* out, const T& field) {
    if (!out) return plat::E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *out = static_cast<LONG>(field);
    return plat::S_OK;
  }

  std::mutex lock_;  // guards everything of the receiver's
  std::condition_variable wake_;
  HWND window_ = nullptr;
  double speed_ = 1.0, sync_adjust_ = 1.0;
  LONG show_mode_ = 0, use_gap_event_ = 1, decode_mode_ = 0;
  LONG gap_ms_ = 1000;
  int64_t anchor_mono_ms_ = 0, anchor_media_ms_ = 0;
  KeptPictureRun kept_;
  PlaybackPacketizer packetizer_;
  VideoFilterCounters counters_;
};

extern template class PlaybackReceiver<IHTTPReceiver>;
extern template class PlaybackReceiver<IR3IFileReader>;

}  // namespace quenlark::filters
