// The R3I file receiver: plays the video pictures of a recorded file (one
// access unit per INDEX entry, docs/r3i-video.md) as RTP of payload type 96
// for the MPEG-4 packet handler behind it.
//
// Model: the window thread's commands (open, start, pause, steps, jumps)
// change the play state and the position of a CR3Cursor; the output pin's
// streaming thread turns them into packets. Every picture shown is decoded
// from the key picture at or before it: the pictures from there up to it go
// out as preroll samples (decoded, not shown), unless the decoder already
// holds the picture just before it (playing on, a step forward), in which
// case the picture goes out alone. Going backward (playing in reverse, a step
// back) the decoder keeps those preroll pictures (KeptPictureRun), and the
// pictures before the one shown come from it until it no longer holds them
// (its limit), when they are decoded from their key picture again. While playing, each picture is due at the
// play anchor plus its distance in file time over the speed (times the sync
// adjust); a run that falls more than half a second behind goes on at the
// last key picture that is due. A gap list between two recorded lists plays
// its entries (once a second) as the blank picture (an empty packet), with
// RecordGap 1 and NextListFrameDate the time after the gap; with the record
// gap event on, the first blank on screen posts RecordEnd (27) and the first
// picture after it RecordStart (26). Steps and jumps pass over gap entries.
// Playing past the last picture posts FileEnd (24), before the first FileTop
// (23), and stops.
//
// Status getters describe the picture last delivered downstream (the chain
// is synchronous: delivered is drawn). One mutex guards everything; the
// streaming thread never holds it while delivering.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "playback_receiver.h"
#include "quenlark/filters.h"
#include "quenlark/formats/r3i/cursor.h"

namespace quenlark::filters {

// The status of one shown picture, as the playback receivers report it.
struct ShownPicture {
  int64_t seconds = 0;  // UTC
  int msec = 0;
  int zone_minutes = 0;  // signed, east positive
  int time_mode = 0;
  bool next_valid = false;
  int64_t next_seconds = 0;
  int next_msec = 0;
  int next_zone_minutes = 0;
  int next_time_mode = 0;
  int record_gap = 0;  // 1: shown in a gap
  LONG data_bytes = 0;
  LONG frame_rate = 0;
  LONG codec = 0;  // 1 MPEG-4, 2 H.264
};

// "YYYY/MM/DD hh:mm:ss" of seconds moved by the zone; "" for 0.
std::string FormatFrameDate(int64_t utc_seconds, int zone_minutes);
// "YYYY/MM/DD hh:mm:ss:mmm" of a UTC time in ms; "" for 0 and below.
std::string UtcTimeText(int64_t ms);
// The UTC time text "YYYY/MM/DD hh:mm:ss:mmm" (ms optional) in ms since 1970.
std::optional<int64_t> ParseUtcTimeText(const char* text);
// Writes text into a caller's buffer, cut to fit; E_POINTER for null.
HRESULT CopyText(const std::string& text, char* buffer, LONG bytes);

class R3iFileReceiverFilter : public PlaybackReceiver<IR3IFileReader> {
 public:
  R3iFileReceiverFilter();
  ~R3iFileReceiverFilter() override;
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  // IFrameStatus. FrameNumber, CameraChannel, Status1, Status2, CameraName
  // and RecordNo read 0 or empty: a file gives no such values.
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

  // IR3IFileReader
  HRESULT OpenFile(const char* file_name, LONG flags) override;
  HRESULT CloseFile() override;
  HRESULT get_FileName(char* buffer, LONG buffer_bytes) override;
  HRESULT StartFile() override;
  HRESULT StopFile() override;
  HRESULT get_PlayState(LONG* state) override;
  HRESULT Jump(const char* time_text) override;
  HRESULT put_VirtualFileTop(const char* bound) override;
  HRESULT get_VirtualFileTop(char* buffer, LONG buffer_bytes) override;
  HRESULT put_VirtualFileEnd(const char* bound) override;
  HRESULT get_VirtualFileEnd(char* buffer, LONG buffer_bytes) override;
  // The forward twin of PrevImageSync (the control's NextImageSync of kind 4).
  HRESULT NextImageSync();

  // Opens bytes held by the caller (fuzzing); as OpenFile after its open step.
  HRESULT OpenMemory(const uint8_t* data, size_t size_bytes);
  // GetCounters: delivered, packets out; malformed, access units skipped as
  // damaged, too large or unreadable.

  // Filter hooks.
  HRESULT FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;

  // One turn of the engine without a stream (fuzzing): the packets the
  // streaming thread would send now, taken as sent.
  std::vector<std::vector<uint8_t>> PumpForTesting();

 private:
  enum PlayState : LONG { kClosed = 0, kStopped = 1, kPlaying = 2, kPaused = 3 };
  using Position = r3i::CR3Cursor::Position;
  struct Packet {
    std::vector<uint8_t> bytes;
    bool preroll = false;
    std::optional<ShownPicture> shown;  // the status once this packet is out
    // Without bytes, a call on the decoder: keep the run's preroll pictures
    // (show_kept < 0), or show its picture show_kept, the one at `at`.
    uint64_t keep_run = 0;
    int show_kept = -1;
    Position at;
    int64_t number = -1;  // a kept run's unit: its number from the key picture (the media time)
  };

  HRESULT OpenLocked(std::unique_ptr<r3i::IR3File> file, const std::string& name);
  // Steps the cursor by n over recorded pictures only (gap entries skipped).
  bool StepPictureLocked(int n);
  // Pauses playing at the picture on screen (the position goes back to it).
  void PauseLocked();
  // Plays from the position, after the picture on screen when it is that one.
  void PlayLocked();
  // Pauses and asks for the position to be shown.
  void PauseAndShowLocked();
  // The engine: queues what is due; false when nothing is (wait_ms set).
  bool PumpLocked(int* wait_ms);
  // Queues the picture at p, from its key picture unless the decoder holds
  // the one before it, or with keep from the decoder's kept pictures when it
  // holds it (else keeping those decoded on the way). False when it cannot be
  // shown.
  bool QueuePictureLocked(Position p, bool preroll_only, bool keep = false);
  // Runs a decoder call of the queue (the lock is let go meanwhile).
  void CallDecoderLocked(std::unique_lock<std::mutex>& lock, Packet& call);
  bool IsKeyLocked(Position p);
  bool QueueUnitLocked(Position p, bool preroll, std::optional<ShownPicture> shown, int64_t number = -1);
  ShownPicture StatusOfLocked(Position p, r3i::CIndexBlock& entry, LONG bytes);
  void AnchorLocked() override;
  // The cursor follows the direction and the gap time.
  void ShowModeChangedLocked() override { cursor_.SetSpeed(Direction()); }
  void RecordGapTimeChangedLocked() override { cursor_.SetRecordGapTime(gap_ms_); }
  // Queues the blank picture of a gap entry (an empty packet); false outside
  // a gap between two recorded lists.
  bool QueueBlankLocked(Position p);
  // The status of the picture now on screen, with the record gap events.
  void ApplyShownLocked(const ShownPicture& shown);

  r3i::CR3Cursor cursor_;
  std::string file_name_;
  PlayState state_ = kClosed;
  bool show_pending_ = false;  // the position is to be shown (paused or stopped)
  Position decoded_;           // the picture the decoder holds last, -1 when unknown
  Position played_;            // the picture last sent to be shown
  long end_pending_ = 0;       // 23 or 24: posted (and stopped) once the last picture is out
  std::deque<Packet> packets_;
  std::optional<ShownPicture> pending_shown_;  // applied once the packets before it are out
  std::optional<ShownPicture> shown_;
  plat::SourceStream out_{*this, "Output"};
};

}  // namespace quenlark::filters
