// The HTTP receiver: plays recordings from a recorder over HTTP, one GET per
// GOP (docs/camsim.md, "Recorded video"), as RTP of payload type 96 for the
// MPEG-4 packet handler behind it.
//
// Model: StartPlay starts a fetch thread that keeps the GOPs around the
// position: while playing forward it asks for the next GOP once fewer than
// one GOP lies ahead, backward (or stepping back past the first GOP held) for
// the one before. Each direction runs a recorder session of its own, placed
// at the start time (or at the time of the GOP held at that edge); units held
// already are not taken twice (by record number). A failed request is tried
// RetryCount times more (-1: without end), RetryTime apart, then posts its Err code and the
// fetch thread ends. A reply cut short ends its GOP with what it held.
//
// Playing, stepping and the status are as the file receiver's (see
// r3i_receiver.h): a shown picture is decoded from its key picture, those
// before it going as preroll (kept by the decoder going backward); a picture
// is due at the anchor plus its time distance times the sync adjust and the
// extend-pull factor over the speed.
// Record gaps: when the next picture is RecordGapTime or more away (the
// distance scaled as the pacing scales it; 0: no gaps), the blank picture (an
// empty packet) follows the one shown and stays until the next is due;
// RecordGap reads 1 and NextListFrameDate gives the next picture's time
// meanwhile. With the record gap event on, the blank posts RecordEnd and the
// next picture shown RecordStart. The recorder's own marks (status 1 of 33,
// the first picture after a gap) are passed through as Status1. The
// recording's end in the direction of play (status 34) posts RecordFinish and
// the receiver stops.
//
// -2 from the steps: no recorder URL is set, the picture is the JPEG
// player's to give.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "plat/http.h"
#include "quenlark/filters.h"
#include "playback_receiver.h"
#include "r3i_receiver.h"
#include "recorder_reply.h"

namespace quenlark::filters {

class HttpReceiverFilter : public PlaybackReceiver<IHTTPReceiver> {
 public:
  HttpReceiverFilter();
  ~HttpReceiverFilter() override;
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  // IFrameStatus
  HRESULT get_FrameDate(char* buffer, LONG buffer_bytes) override;
  HRESULT get_FrameMsec(LONG* msec) override;
  HRESULT get_FrameTimeZone(LONG* zone) override;
  HRESULT get_TimeMode(LONG* mode) override;
  HRESULT get_Compression(LONG* compression) override;
  HRESULT get_ImageExist(LONG* exist) override;
  HRESULT get_FrameNumber(LONG* number) override;
  HRESULT get_FrameRate(LONG* rate) override;
  HRESULT get_DataSize(LONG* bytes) override;
  HRESULT get_CameraChannel(LONG* channel) override;
  HRESULT get_Status1(LONG* status) override;
  HRESULT get_Status2(LONG* status) override;
  HRESULT get_CameraName(char* buffer, LONG buffer_bytes) override;
  HRESULT get_RecordNo(ULONGLONG* number) override;
  HRESULT get_NextFrameDate(char* buffer, LONG buffer_bytes) override;
  HRESULT get_NextFrameTimeZone(LONG* zone) override;
  HRESULT get_NextFrameTimeMode(LONG* mode) override;
  HRESULT get_RecordGap(LONG* gap) override;
  HRESULT get_NextListFrameDate(char* buffer, LONG buffer_bytes) override;
  HRESULT get_VirtualFrameDate(char* buffer, LONG buffer_bytes) override;
  HRESULT get_PlayFileStatus(LONG* status) override;

  // IPlaybackReceiver commands
  HRESULT Suspend() override;
  HRESULT ShowImage() override;
  HRESULT NextImage() override;
  HRESULT PrevImage() override;
  HRESULT PrevImageSync() override;
  HRESULT ClearBuffer() override;
  HRESULT ClearImage() override;

  // IHTTPReceiver
  HRESULT put_MPEG4Url(const char* url) override;
  HRESULT put_HttpTimuout(LONG seconds) override;
  HRESULT put_RetryCount(LONG count) override;
  HRESULT put_RetryTime(LONG seconds) override;
  HRESULT put_AccessType(LONG access_type) override;
  HRESULT put_HttpPort(LONG port) override;
  HRESULT put_ProxyName(const char* name) override;
  HRESULT put_ProxyPort(LONG port) override;
  HRESULT put_ExtendPullInterval(LONG interval) override;
  HRESULT put_StartTime(const char* time_text) override;
  HRESULT StartPlay(const char* url) override;
  HRESULT StopPlay() override;
  HRESULT NextImageSync() override;

  // GetCounters: delivered, packets out; malformed, parts dropped and units skipped.

  HRESULT FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;

 private:
  enum PlayState : LONG { kStopped = 0, kPlaying = 2, kPaused = 3 };
  struct Position {
    size_t index = 0;  // into units_
    bool valid = false;
  };
  struct Packet {
    std::vector<uint8_t> bytes;  // empty: the blank picture of a gap
    bool preroll = false;
    std::optional<size_t> shown;  // the unit whose status holds once this is out
    int64_t gap_next_ms = 0;      // the blank's: the time of the picture after the gap
    // Without bytes, a call on the decoder: keep the run's preroll pictures
    // (show_kept < 0), or show its picture show_kept (the unit `shown`).
    uint64_t keep_run = 0;
    int show_kept = -1;
    int64_t number = -1;  // a kept run's unit: its number from the key picture (the media time)
  };

  void StopFetch();
  void FetchLoop(uint64_t run);
  // One GOP request in the direction; false when it failed after its retries.
  bool FetchGop(bool reverse, uint64_t run);
  bool StepLocked(int n);
  // Pauses playing at the picture on screen (the position goes back to it).
  void PauseLocked();
  bool PumpLocked(int* wait_ms);
  // keep: backward, with the decoder's kept pictures (r3i_receiver.h).
  bool QueuePictureLocked(size_t index, bool show, bool keep = false);
  // Runs a decoder call of the queue (the lock is let go meanwhile).
  void CallDecoderLocked(std::unique_lock<std::mutex>& lock, Packet& call);
  bool QueueUnitLocked(size_t index, bool preroll, bool show, int64_t number = -1);
  // Queues the blank picture when the unit at index to is a record gap away
  // from the one at from.
  bool QueueGapLocked(size_t from, size_t to);
  // Applies what a delivered packet leaves on screen, with the gap events.
  void ApplyDeliveredLocked();
  void AnchorLocked() override;
  // ExtendPullInterval stretches the pacing.
  double PaceStretchLocked() const override { return static_cast<double>(std::max<LONG>(extend_, 1)); }
  HRESULT Step(int n);
  // The shown unit's value, 0 without one.
  template <class F>
  HRESULT ShownLong(LONG* out, F value) {
    if (!out) return plat::E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *out = shown_ ? static_cast<LONG>(value(*shown_)) : 0;
    return plat::S_OK;
  }

  // wake_: the streaming thread and the fetch thread wait on it.
  // Settings.
  std::string url_, proxy_name_, start_text_;
  LONG timeout_s_ = 10, retry_count_ = 0, retry_time_s_ = 10, access_type_ = 0, http_port_ = 80, proxy_port_ = 0;
  LONG extend_ = 1;
  // Playback.
  PlayState state_ = kStopped;
  std::deque<RecordedUnit> units_;  // in time order, whole GOPs
  Position pos_;
  bool show_pending_ = false;
  std::optional<size_t> decoded_;  // the unit the decoder holds last
  std::optional<size_t> played_;   // the unit last sent to be shown
  bool at_start_ = false, at_end_ = false;  // the recording's edges were reached
  bool waiting_next_ = false;  // playing waits for the next GOP's fetch
  bool finish_pending_ = false;  // RecordFinish (and stopped) once the last picture is out
  int repeats_ = 0;            // replies in a row that brought nothing new
  std::deque<Packet> packets_;
  std::optional<size_t> pending_shown_;
  std::optional<int64_t> pending_gap_;  // a blank went out: the time after its gap
  std::optional<RecordedUnit> shown_;
  bool record_gap_ = false;  // the blank of a gap is on screen
  int64_t gap_next_ms_ = 0;
  // Fetching.
  std::thread fetcher_;
  std::mutex request_lock_;  // request_, aborted by StopFetch from the window thread
  plat::HttpRequest* request_ = nullptr;
  std::atomic<uint64_t> run_{0};  // a new StartPlay or StopPlay ends the run under way
  bool want_forward_ = false, want_backward_ = false;
  uint64_t session_serial_ = 0;
  std::string session_fwd_, session_rev_;
  std::optional<int64_t> start_ms_;
  bool started_ = false;  // the first GOP of the run came
  plat::SourceStream out_{*this, "Output"};
};

}  // namespace quenlark::filters
