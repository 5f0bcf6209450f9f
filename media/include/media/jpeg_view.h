// CJpegView: the player of the Motion JPEG road.
//
// Model: the player owns the frame queue, the image store, the three workers
// (stream worker: network; file reader: recorded files; draw worker: pacing and
// showing), the rate manager and the decode thinning. Its play state says what
// runs: 0 stopped, 1 live, 2 pull playback from a recorder, 3 file playback,
// 4 paused (the previous state says what resumes), 5 all play, 6 one-shot
// picture. Host calls (through the control) change the state and command the
// workers; the workers call back through the link interfaces below. Each
// decoded picture goes to the control's drawing entry (IJpegViewHost::DrawImage).
//
// Settings marked "while stopped" are ignored unless the play state is 0.
//
// Locks: the header lock guards the shown and next frame headers, the play
// state and the position fields; the image lock guards the current and pending
// pictures and the decode path; the JPEG-copy lock guards the copy of the last
// shown JPEG. Order: image lock, then the control's frame lock (inside
// DrawImage). Nothing here takes the image lock while the frame lock is held:
// the control fetches GetPrintBitmap before it takes its frame lock.
//
// Threads: every public command runs on the host's window thread. The link
// members run on the workers' threads. Notifications are posted, never sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/frame_time.h"
#include "media/jpeg_buffer.h"
#include "media/jpeg_file.h"
#include "media/jpeg_draw_link.h"
#include "media/jpeg_player_link.h"
#include "media/jpeg_reader_link.h"
#include "media/stream_notify.h"
#include "plat/bitmap.h"
#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/types.h"
#include "rate/rate_manage.h"

namespace media {

class CJpegStreamThread;
class CJpegReadThread;
class CJpegDrawThread;


// Side-data notification codes (lParam: a copy from plat::NotifyBlockAlloc, or 0).
enum SideDataNotify : plat::WPARAM {
  kNotifyBlock14 = 112,
  kNotifyBlock15 = 113,
  kNotifyBlock19 = 114,
  kNotifyFishEye = 115,  // block 24
  kNotifyBlock25 = 116,
  kNotifyBlock33 = 118,
};
inline constexpr plat::WPARAM kNotifyFilePosition = 22;  // image ready after a file step

// What the player needs of the control. The control implements it.
class IJpegViewHost {
 public:
  virtual ~IJpegViewHost() = default;
  // The control window (target of the stream notifications); nullptr while none.
  virtual plat::HWND GetControlWindow() = 0;
  // The control's file counter, read under its lock.
  virtual plat::DWORD GetFileCount() = 0;
  // The drawing entry: a 32-bit bottom-up picture (header, pixels) and new_frame 1
  // for a new picture. Takes the control's frame lock itself. Called on the draw
  // worker's thread with the player's image lock held.
  virtual long DrawImage(const plat::BITMAPINFOHEADER* header, const void* pixels, int new_frame) = 0;
  // The scale a JPEG of width x height (the last picture's size, 0 x 0 before
  // the first) may be decoded at for the view as it is laid out now, in
  // eighths of its size (1..8; 8 full size). Frame lock.
  virtual int JpegDecodeEighths(int /*width*/, int /*height*/) { return 8; }
  // DrawImage of a picture decoded smaller than its JPEG (source_width x
  // source_height, the size the picture stands for). 0 when the view needs
  // a finer picture than this one (nothing drawn), else 1.
  virtual long DrawScaledImage(const plat::BITMAPINFOHEADER* /*header*/, const void* /*pixels*/, int /*new_frame*/,
                               int /*source_width*/, int /*source_height*/) {
    return 0;
  }
};

// Every setting of the player (the table of its setters), as a player made
// again takes them over from the one it replaces.
struct JpegViewSettings {
  std::string push_url, pull_url, push_stop_url, live_rate_cgi, thinning_cgi, proxy_name;
  int http_port = 80, proxy_port = 80, access_type = 0, ignore_ssl_error = 0;
  int retry_count = 2, retry_time_s = 10, http_timeout_s = 10, live_off_retry_time_s = 3;
  int extend_pull_interval = 1, encrypt_type = 0, trans_method = 0, pt_enable = 0, vmd_enable = 0;
  int max_bit_rate = 0, max_view_rate = 0, rate_estimate_mode = 0, receive_wait_ms = 0;
  int record_gap_time_ms = 1000, use_record_gap_event = 1, show_mode = 0;
  double speed = 1.0, sync_play_adjust = 1.0;
  int av_sync_mode = 0, restart_delay = 0, av_sync_period_s = 5;
  void (*av_sync_log)(const char*) = nullptr;
  plat::COLORREF back_colour = 0;
  int view_width = 640, view_height = 480, image_angle = 0;
  double ele_zoom = 1.0;
  int offset_x = 0, offset_y = 0;
};

// Play states.
enum JpegPlayState : int {
  kPlayStopped = 0,
  kPlayLive = 1,
  kPlayPull = 2,
  kPlayFile = 3,
  kPlayPaused = 4,
  kPlayAll = 5,
  kPlayOneShot = 6,
};

class CJpegView : public IJpegStreamPlayer, public IJpegReaderLink, public IJpegDrawPlayer {
 public:
  static constexpr int kDefaultViewWidth = 640;
  static constexpr int kDefaultViewHeight = 480;
  static constexpr int kMaxRecordGapTime_ms = 30000;

  // host may be null (no window: nothing is posted or drawn); it outlives the player.
  explicit CJpegView(IJpegViewHost* host);
  ~CJpegView() override;
  CJpegView(const CJpegView&) = delete;
  CJpegView& operator=(const CJpegView&) = delete;

  // Every setting at once; TakeSettings is for a stopped player (a new one),
  // through the setters, so that what they derive (speed level, the reader's
  // rate factor and speed) follows.
  JpegViewSettings GetSettings();
  void TakeSettings(const JpegViewSettings& s);

  // ---- Settings (see the class comment for "while stopped") ----
  void SetJPEGPushUrl(const std::string& url);      // while stopped
  void SetJPEGPullUrl(const std::string& url);      // while stopped
  void SetJPEGPushStopUrl(const std::string& url);  // while stopped
  void SetGetLiveFrameRateCgi(const std::string& url);  // while stopped
  void SetThinningOutCgi(const std::string& url);
  void SetHttpPort(int port);          // while stopped
  void SetProxyName(const std::string& name);  // while stopped
  void SetProxyPort(int port);         // while stopped
  void SetAccessType(int type);        // while stopped
  void SetIgnoreSSLError(int value);
  void SetRetryCount(int count);       // while stopped
  void SetRetryTime(int seconds);      // while stopped
  void SetHttpTimeout(int seconds);    // also bounds every wait on the result event
  void SetLiveOffRetryTime(int seconds);  // while stopped
  void SetExtendPullInterval(int value);  // while stopped
  void SetEncryptType(int value);
  void SetTransMethod(int value);
  void SetPTEnable(int value);
  void SetVmdEnable(int value);
  void SetMaxBitRate(int value);
  void SetMaxViewRate(int value);  // tenths of frames per second; also the reader's rate factor
  void SetRateEstimateMode(int value);
  // 0 or 500..4000 (1..499 store 500), kept by the rate manager; others refused.
  void SetReceiveWaitTime(int ms);
  // Clamped to 0..30000; 0 also clears the record-gap flag.
  void SetRecordGapTime(int ms);
  void SetUseRecordGapEvent(int value);  // clamped to 0..1
  // Direction: 2 reverse, else forward (see the .cpp for what a change does).
  void SetShowMode(int mode);
  // Speed; the speed table limits it by the thinning level (see the .cpp).
  void SetFastPlay(double speed);
  void SetSyncPlayAdjust(double value);
  void SetAVSyncMode(int mode);
  // The player's switch of the audio-video synchronisation log: its lines
  // (the draw worker's "J Live First Frame") go to writer; null: off.
  using AVSyncLogWriter = void (*)(const char* text);
  void SetAVSyncLog(AVSyncLogWriter writer) { av_sync_log_ = writer; }
  void WriteAVSyncLog(const char* text) override;
  // Seconds; no effect in the player: the JPEG road plays no sound to hold
  // its pictures to (lip sync is the media graph's).
  void SetAVSyncPeriod(int seconds) { av_sync_period_s_ = seconds; }
  int GetAVSyncPeriod() const { return av_sync_period_s_; }
  // The restart delay of the audio-video synchronisation; clears its elapsed count.
  void SetReStartLive(int value);
  void SetBackColor(plat::COLORREF colour);
  void SetViewWidth(int width);
  void SetViewHeight(int height);
  // Degrees; applied to fish-eye circle pictures (fish-eye mode 0) only.
  void SetImageAngle(int degrees);
  // The control's electronic zoom (1.0..4.0) and image offset, mirrored here.
  void SetEleZoom(double factor);
  void SetImageOffset(int x, int y);

  std::string GetJPEGPushUrl();
  std::string GetJPEGPullUrl();
  std::string GetJPEGPushStopUrl();
  std::string GetGetLiveFrameRateCgi();
  std::string GetThinningOutCgi();
  std::string GetOneShotUrl();
  int GetHttpPort() const { return http_port_; }
  std::string GetProxyName();
  int GetProxyPort() const { return proxy_port_; }
  int GetAccessType() const { return access_type_; }
  int GetIgnoreSSLError() const { return ignore_ssl_error_; }
  int GetRetryCount() const { return retry_count_; }
  int GetRetryTime() const { return retry_time_s_; }
  int GetHttpTimeout() const { return http_timeout_s_; }
  int GetLiveOffRetryTime() const { return live_off_retry_time_s_; }
  int GetExtendPullInterval() const { return extend_pull_interval_; }
  int GetEncryptType() const { return encrypt_type_; }
  int GetTransMethod() const { return trans_method_; }
  int GetPTEnable() const { return pt_enable_; }
  int GetVmdEnable() const { return vmd_enable_; }
  int GetMaxBitRate() const { return max_bit_rate_; }
  int GetMaxViewRate() override { return max_view_rate_; }
  int GetRateEstimateMode() override { return rate_estimate_mode_; }
  int GetReceiveWaitTime();
  int GetRecordGapTime() override { return record_gap_time_ms_; }
  int GetUseRecordGapEvent() override { return use_record_gap_event_; }
  int GetShowMode() override { return show_mode_; }
  double GetFastPlay() const { return speed_; }
  int GetSpeedLevel() const { return speed_level_; }
  double GetSyncPlayAdjust() const { return sync_play_adjust_; }
  int GetAVSyncMode() override { return av_sync_mode_; }
  int GetReStartLive() const { return restart_delay_; }
  plat::COLORREF GetBackColor() const { return back_colour_; }
  int GetViewWidth() const { return view_width_; }
  int GetViewHeight() const { return view_height_; }
  int GetImageAngle() const { return image_angle_; }
  double GetEleZoom() const { return ele_zoom_; }
  void GetImageOffset(int* x, int* y) const;
  std::string GetFileName();
  // True while the shown picture is a turned fish-eye circle picture.
  bool IsRotated() const { return fish_eye_mode_ == 0 && image_angle_ != 0; }

  // ---- Play commands (host members of the control call them) ----
  plat::HRESULT StartLive();
  plat::HRESULT StartLive2();
  plat::HRESULT StopLive();
  plat::HRESULT StopLive2();
  // start_time: "YYYY/MM/DD hh:mm:ss[:mmm]" (UTC) or empty for none.
  plat::HRESULT StartPlay(const std::string& start_time);
  plat::HRESULT StopPlay();
  plat::HRESULT StartAllPlay();
  plat::HRESULT StopAllPlay();
  plat::HRESULT StartFile(int keep_position);
  plat::HRESULT StopFile();
  plat::HRESULT CloseFile();
  // The internal stop (the other commands, the destructor): by state, ending
  // live viewing also without a stop URL, so no worker stays in a read.
  plat::HRESULT Stop();
  plat::HRESULT Suspend();
  plat::HRESULT ThinningOut();
  plat::HRESULT ShowImage();
  // E_FAIL for an empty URL; else S_OK and *bytes := the one-shot result (the
  // picture's byte count, -1 when none came within the HTTP timeout).
  plat::HRESULT JpegOneView(const std::string& url, int* bytes);
  // The alarm operation: does nothing, 0.
  int GetAlarm(int alarm_id, int file_id);

  // ---- Stepping and positioning ----
  plat::HRESULT NextImage();
  plat::HRESULT PrevImage();
  // The sync-step result: 0 a picture is shown, -2 the stream delivered no
  // picture, -1 no answer within the HTTP timeout. Only a step of pull
  // playback or all play (or from stopped) is sent and waited for; any other
  // previous state answers -1 at once.
  int NextImageSync();
  int PrevImageSync();
  plat::HRESULT Jump(const std::string& date_time);
  // 1 jumped; 0 when the seek failed, the reader refused, or the state is not 0, 3 or 4.
  int JumpToTime(const CFrameTime& time);
  // Only while stopped; false when the file does not open.
  bool SetFileName(const std::string& name, int pause);
  // Text form of CFrameTime; show 0 jumps to the virtual range start.
  plat::HRESULT SetVirtualFileTop(const std::string& text, int show);
  plat::HRESULT SetVirtualFileEnd(const std::string& text, int show);
  // mode 0 (or a missing text) switches A-B repeat off.
  plat::HRESULT SetABRepeat(const char* time_a, const char* time_b, int mode);

  // ---- Buffer operations ----
  void ClearBuffer();
  void ClearImage();
  // Copies the last shown JPEG into buffer when *length_bytes is large enough:
  // S_OK and *length_bytes set; E_FAIL when none or too small.
  plat::HRESULT CopyCurrentJpeg(std::uint8_t* buffer, std::size_t* length_bytes);
  // 0 written; -2 a write error (disk full); -1 another file error. Written
  // through WriteWholeFile: on failure an earlier file at path stays whole.
  int SaveFile(const std::uint8_t* bytes, std::size_t length_bytes, const std::string& path);
  // A new DIB section owned by the caller: a copy of the current picture, or a
  // 32-bit view-size bitmap filled with the back colour. Takes the image lock:
  // never call it while holding the control's frame lock.
  plat::HBITMAP GetPrintBitmap();
  // The control's second private message: makes a pending picture current and
  // redraws the window (image lock).
  void OnFrameReady();

  // ---- Frame hand-off (draw worker's thread) ----
  // 1 shown or empty, 0 skipped or failed (see the .cpp).
  int OnJpegReceived(const std::uint8_t* data, int size_bytes, bool thinned = true) override;
  // DrawImage of the current picture with new_frame 1 (image lock held).
  void DrawFrame();
  // The painting entry's JPEG branch: DrawImage of the current picture (none
  // when there is none) with new_frame 0, under the image lock.
  void RepaintCurrent();
  // The pending picture becomes the current one; the current one is kept as
  // the spare the next decode writes into (image lock held). A pending
  // picture decoded in place is the current one already.
  void ShowPending();
  // Decodes a frame into a new pending picture at eighths / 8 of its size
  // (image lock held). The current picture's own block is decoded into when
  // it is not turned: a decode that fails half way is then undone by
  // decoding the current picture's JPEG again, so one picture per player
  // suffices.
  void DecodePending(const std::uint8_t* data, std::size_t size_bytes, int eighths = 8);
  // The scale of the current picture in eighths of its JPEG's size (8: full
  // size; smaller while the view shows it smaller).
  int GetDecodeEighths();
  // A turned copy of a picture block (caller owns it), nullptr on failure. Angle
  // 0 is an exact copy; other angles keep width and height, uncovered pixels 0.
  static std::uint8_t* RotateFrame(const std::uint8_t* block, int angle);

  // ---- Frame information ----
  std::uint64_t GetRecordNo();
  std::uint32_t GetDataSize();
  int GetCameraChannel();
  int GetCompression();
  int GetFrameNumber();
  int GetFrameRate();
  int GetImageExist();
  int GetFrameMsec();
  int GetStatus1();
  int GetStatus2();
  int GetFrameTimeZone();
  int GetNextFrameTimeZone();
  int GetTimeMode();
  int GetNextFrameTimeMode();
  std::string GetFrameDate();
  std::string GetNextFrameDate();
  std::string GetNextListFrameDate();
  std::string GetVirtualFrameDate();
  std::string GetVirtualFileTop();
  std::string GetVirtualFileEnd();
  int GetPlayFileStatus();  // the play state, 6 reported as 0
  std::string GetCameraName() { return std::string(); }
  int GetRecordGap();
  int GetPlayState() override;
  int GetPreviousState();
  int IsFilePlayback() override { return file_playback_; }  // 1 while the pictures come from the file reader
  // The playback position of file playback (zero time otherwise).
  CFrameTime GetCurrentFrameTime();
  // Copies of the shown and next frame headers (block pointers null).
  JpegFrameHeader GetShownHeader();
  JpegFrameHeader GetNextHeader();

  // Statistics.
  float GetReceiveFrameRate() const { return receive_frame_rate_; }
  int GetReceiveBitRate() const { return receive_bit_rate_; }
  float GetViewRate() const { return view_rate_; }
  int GetLiveDisplayRate() const { return live_display_rate_; }
  int GetLiveDisplayInterval() const { return live_display_interval_ms_; }
  int GetCameraNo() const { return camera_no_; }
  int GetThinningInEffect() const { return thinning_in_effect_; }
  void ResetStatistics();

  // ---- Text helpers ----
  // "YYYY/MM/DD hh:mm:ss[:mmm]", 1..23 characters, read as UTC. 0 and the time,
  // or -1 with both 0.
  static int ParseDateTime(const std::string& text, std::int64_t* seconds, int* milliseconds);
  // seconds moved by the header's zone (sign 0 adds, 1 subtracts, others none).
  static std::int64_t ApplyTimeZone(std::int64_t seconds, int sign, int hours, int minutes);
  // "%Y/%m/%d %H:%M:%S" of a UTC time.
  static std::string FormatDate(std::int64_t seconds);

  // The owned objects (tests).
  CJpegStreamThread& StreamThread() { return *stream_; }
  CJpegReadThread& ReadThread() { return *reader_; }
  CJpegDrawThread& DrawThread() { return *draw_; }

  // ---- IJpegPlayerLink / IJpegStreamPlayer / IJpegReaderLink ----
  CJpegBuffer& FrameQueue() override { return queue_; }
  CImageManage& ImageStore() override { return *store_; }
  void SetStorePending(int value) override { store_pending_ = value; }
  int GetStorePending() override { return store_pending_; }
  void SetStreamActive(int value) override { stream_active_ = value; }
  int GetStreamActive() override { return stream_active_; }
  void SetOneShotResult(int bytes) override { one_shot_result_ = bytes; }
  std::uint64_t GetShownRecordNo() override { return GetRecordNo(); }
  void UpdateReceiveRate(std::uint32_t frame_bytes) override;
  void LiveFrameQueued(const JpegFrameRecord& record) override;
  void ForwardSideData(JpegFrameRecord& record) override;
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override;
  JpegStreamSettings GetStreamSettings() override;
  JpegPacing GetPacing() override;
  std::string GetUrl(JpegUrl which) override;
  JpegStartTime GetStartTime() override;
  void ClearStartTimeGiven() override { start_time_given_ = 0; }
  void SetNextFrameHeader(const JpegFrameHeader& header) override;
  void SetCameraNo(int camera) override { camera_no_ = camera; }
  void SetCameraLiveRate(float fps) override { camera_live_rate_ = fps; }
  float GetCameraLiveRate() override { return camera_live_rate_; }
  void SetThinningLevel(int level) override { thinning_level_ = level; }
  int GetThinningLevel() override { return thinning_level_; }
  void SetThinningInEffect(int level) override { thinning_in_effect_ = level; }
  void SetLiveDisplayRate(int fps, int interval_ms) override;
  void SetAllPlayInterval(int interval_ms) override { all_play_interval_ms_ = interval_ms; }
  void SetSyncStepResult(int result) override { sync_step_result_ = result; }
  void SignalResult() override { result_event_.Set(); }
  plat::LPARAM GetFileCounter() override;
  void GetBufferingFlags(int* a, int* b) override;
  quenlark::CRateManage& RateManager() override { return rate_; }
  const std::uint8_t* BlankPicture(std::size_t* size_bytes) override;
  void SetListEdge(int mark, int list_index) override;

  // ---- IJpegDrawPlayer ----
  plat::CriticalSection& HeaderLock() override { return header_lock_; }
  JpegViewHeaders& Headers() override { return headers_; }
  plat::CriticalSection& JpegCopyLock() override { return jpeg_copy_lock_; }
  void UpdateViewRate() override;
  void ClearABRepeat() override;
  int GetAllPlayInterval() override { return all_play_interval_ms_; }
  int IsFileReaderIdle() override;
  int GetShowStartFrame() override { return show_start_frame_; }
  void ClearShowStartFrame() override { show_start_frame_ = 0; }
  void ClearNewPlayRequest() override { new_play_request_ = 0; }
  int GetEndOfData() override { return end_of_data_; }
  void ClearEndOfData() override { end_of_data_ = 0; }
  void SetBufferingFlags(int a, int b) override;
  void RestartStream() override;

 private:
  bool Stopped();
  void SetState(int state);
  void SetStates(int state, int previous);
  void StartTimeGapTest();
  using HRESULT = plat::HRESULT;
  void SetString(std::string& field, const std::string& value, bool only_stopped);
  std::string GetString(const std::string& field);
  // Posts a copy of size_bytes of data with code; lParam 0 without data.
  bool PostCopy(plat::WPARAM code, const void* data, std::size_t size_bytes);
  // Waits on the result event, bounded by the HTTP timeout.
  void WaitResult();
  void ResetQueueState();
  // The worker commands: StreamCommand and DrawCommand create the worker's
  // thread when there is none; StreamCommandIfRunning sends only to a thread.
  void StreamCommand(int cmd);
  void StreamCommandIfRunning(int cmd);
  void DrawCommand(int cmd);
  // The stop of live viewing whatever the stop URL: the request aborted, both
  // workers stopped, state 0; clear_picture: the picture and the thinning too
  // (StopLive), else only the queue and headers (StopLive2).
  void EndLive(bool clear_picture);
  // The stop of pulled playback and all play: stream and draw workers stopped
  // with their codes unless already stopped; the record-gap flag cleared.
  void StopPulled(int stream_code, int draw_code);
  // NextImage / PrevImage and their synchronous forms (direction +1 or -1).
  HRESULT Step(int direction);
  int SyncStep(int direction);
  void CopyFirstQueuedToNext();
  // Paused with previous state 3.
  bool ResumingFilePause();
  // The first two frames of a file start or jump, from the reader's position: an
  // unforced read (a stop mark refuses it and is reported with end_code), then a
  // forced one; the reader steps by step past each frame that was delivered.
  void ReadStartFrames(int direction, int end_code, int step);
  // The current picture drawn through the host (image lock held); a picture
  // the view now needs finer is decoded again from its JPEG first.
  void DrawCurrent(int new_frame);
  // The current picture decoded again from its JPEG at eighths; false (the
  // picture unchanged) when that fails.
  bool RedecodeCurrent(int eighths);
  int Direction() const { return show_mode_ == 2 ? -1 : 1; }

  IJpegViewHost* host_;

  // Settings (see the setters).
  plat::CriticalSection settings_lock_;  // guards the strings
  std::string push_url_, pull_url_, push_stop_url_, live_rate_cgi_, thinning_cgi_, one_shot_url_;
  std::string proxy_name_, file_name_;
  std::atomic<int> http_port_{80}, proxy_port_{80}, access_type_{0}, ignore_ssl_error_{0};
  std::atomic<int> retry_count_{2}, retry_time_s_{10}, http_timeout_s_{10}, live_off_retry_time_s_{3};
  std::atomic<int> extend_pull_interval_{1};
  // Stored only: the player has no use for these; the control acts on its own copies.
  std::atomic<int> encrypt_type_{0}, trans_method_{0}, pt_enable_{0}, vmd_enable_{0}, max_bit_rate_{0};
  std::atomic<int> max_view_rate_{0}, rate_estimate_mode_{0};
  std::atomic<int> record_gap_time_ms_{1000}, use_record_gap_event_{1};
  std::atomic<int> show_mode_{0};
  std::atomic<double> speed_{1.0};
  std::atomic<double> sync_play_adjust_{1.0};
  std::atomic<int> av_sync_mode_{0};
  std::atomic<AVSyncLogWriter> av_sync_log_{nullptr};
  std::atomic<int> av_sync_period_s_{5};
  std::atomic<int> restart_delay_{0}, restart_elapsed_{0};  // ReStartLive's: stored only, nothing reads them
  std::atomic<plat::COLORREF> back_colour_{0};
  std::atomic<int> view_width_{kDefaultViewWidth}, view_height_{kDefaultViewHeight};
  std::atomic<int> image_angle_{0};
  std::atomic<double> ele_zoom_{1.0};
  std::atomic<int> offset_x_{0}, offset_y_{0};

  // Playback fields.
  int play_state_ = kPlayStopped;     // header lock
  int previous_state_ = kPlayStopped;  // header lock
  std::atomic<int> speed_level_{1};
  std::atomic<int> thinning_level_{1}, thinning_in_effect_{1};
  std::atomic<int> file_playback_{0};
  std::atomic<int> start_time_given_{0}, show_start_frame_{0}, new_play_request_{0};
  std::atomic<std::uint32_t> start_seconds_{0}, start_milliseconds_{0};
  std::atomic<int> ab_repeat_{0};
  std::atomic<std::int64_t> point_a_ms_{0}, point_b_ms_{0};
  std::atomic<int> live_display_rate_{0}, live_display_interval_ms_{0};
  std::atomic<int> fish_eye_mode_{-1};
  std::atomic<int> sync_step_result_{-1}, one_shot_result_{-1};
  std::atomic<int> store_pending_{0}, stream_active_{0}, camera_no_{0};
  std::atomic<float> camera_live_rate_{0.0f};
  std::atomic<int> all_play_interval_ms_{1000};
  std::atomic<int> end_of_data_{0};
  std::atomic<int> buffering_a_{0}, buffering_b_{0};

  // Statistics.
  std::atomic<float> receive_frame_rate_{0.0f}, view_rate_{0.0f};
  std::atomic<int> receive_bit_rate_{0};
  struct ReceiveStats;
  struct ViewStats;
  std::unique_ptr<ReceiveStats> receive_stats_;
  std::unique_ptr<ViewStats> view_stats_;

  // Headers and pictures.
  plat::CriticalSection header_lock_;
  plat::CriticalSection image_lock_;
  plat::CriticalSection jpeg_copy_lock_;
  JpegViewHeaders headers_;
  std::uint8_t* current_picture_ = nullptr;  // image lock
  std::uint8_t* pending_picture_ = nullptr;  // image lock
  std::uint8_t* spare_picture_ = nullptr;    // image lock: the picture shown before, decoded into next
  bool pending_turned_ = false, current_turned_ = false;  // image lock: made by RotateFrame
  // Image lock: the scale of the pending and current pictures (eighths of
  // their JPEGs' sizes), those sizes, and the current picture's JPEG, from
  // which a finer or full-size picture is made when something needs one.
  int pending_eighths_ = 8, current_eighths_ = 8;
  JpegSize pending_source_{}, current_source_{};
  std::vector<std::uint8_t> current_jpeg_;

  plat::Event result_event_{true, false};

  // Owned objects, in construction order.
  CJpegBuffer queue_;
  std::unique_ptr<CImageManage> store_;
  quenlark::CRateManage rate_;
  quenlark::DecodeThinning thinning_;
  std::unique_ptr<CJpegStreamThread> stream_;
  std::unique_ptr<CJpegReadThread> reader_;
  std::unique_ptr<CJpegDrawThread> draw_;
  plat::CriticalSection stats_lock_;
};

}  // namespace media
