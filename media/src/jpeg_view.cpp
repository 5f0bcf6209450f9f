#include "media/jpeg_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

#include "imagekernels/rotate_image.h"
#include "media/blank_picture.h"
#include "media/jpeg_draw_thread.h"
#include "media/jpeg_file.h"
#include "media/jpeg_read_thread.h"
#include "media/jpeg_stream_thread.h"
#include "media/trace.h"
#include "plat/memblock.h"
#include "plat/paths.h"
#include "plat/window.h"
#include "quenlark/formats/date_text.h"

namespace media {

using plat::E_FAIL;
using plat::HRESULT;
using plat::S_OK;

// Receive statistics: rings of 5 one-second samples.
struct CJpegView::ReceiveStats {
  float rates[5] = {};
  int bit_rates[5] = {};
  // index is the slot written next and count the number of filled slots, so averages taken before
  // the ring is full divide by the real number of samples.
  int index = 0, count = 0;
  // Tick of timeGetTime at which the running sample began; it means nothing until started is true.
  plat::DWORD period_start = 0;
  bool started = false;
  int frames = 0;
  std::int64_t bytes = 0;
};
// View statistics: a ring of 10 one-second samples.
struct CJpegView::ViewStats {
  float rates[10] = {};
  int index = 0, count = 0;
  plat::DWORD period_start = 0;
  bool started = false;
  int frames = 0;
};

// The two statistics objects are created in the initializer list because ResetStatistics in the
// body writes through their pointers.
CJpegView::CJpegView(IJpegViewHost* host)
    : host_(host), receive_stats_(std::make_unique<ReceiveStats>()), view_stats_(std::make_unique<ViewStats>()),
      store_(std::make_unique<CImageManage>()) {
  stream_ = std::make_unique<CJpegStreamThread>(*this);
  reader_ = std::make_unique<CJpegReadThread>(this);
  draw_ = std::make_unique<CJpegDrawThread>(*this);
  ResetStatistics();
}

CJpegView::~CJpegView() {
  // Ends the current mode while the workers still exist, because the stop paths send them
  // commands.
  Stop();
  // The workers end before the picture and the queue are cleared, so nothing
  // of theirs is touched while they run.
  reader_->Exit();
  if (stream_->ThreadExists()) stream_->Exit();
  if (draw_->ThreadExists()) draw_->Exit();
  ClearImage();
  queue_.Clear();
  store_->Clear();
}

// ---- Settings

bool CJpegView::Stopped() { return GetPlayState() == kPlayStopped; }

// With only_stopped set, a change made during playback or pause is dropped without any report to
// the caller. The state is read before settings_lock_ is taken, so header_lock_ is not nested
// inside it.
void CJpegView::SetString(std::string& field, const std::string& value, bool only_stopped) {
  if (only_stopped && !Stopped()) return;
  plat::AutoLock hold(settings_lock_);
  field = value;
}

// Returns a copy made under the lock, so the caller's text stays valid when a setter replaces the
// field from another thread.
std::string CJpegView::GetString(const std::string& field) {
  plat::AutoLock hold(settings_lock_);
  return field;
}

void CJpegView::SetJPEGPushUrl(const std::string& url) { SetString(push_url_, url, true); }
void CJpegView::SetJPEGPullUrl(const std::string& url) { SetString(pull_url_, url, true); }
void CJpegView::SetJPEGPushStopUrl(const std::string& url) { SetString(push_stop_url_, url, true); }
void CJpegView::SetGetLiveFrameRateCgi(const std::string& url) { SetString(live_rate_cgi_, url, true); }
// Unlike the other URLs set here, this one may change during playback.
void CJpegView::SetThinningOutCgi(const std::string& url) { SetString(thinning_cgi_, url, false); }
void CJpegView::SetProxyName(const std::string& name) { SetString(proxy_name_, name, true); }
std::string CJpegView::GetJPEGPushUrl() { return GetString(push_url_); }
std::string CJpegView::GetJPEGPullUrl() { return GetString(pull_url_); }
std::string CJpegView::GetJPEGPushStopUrl() { return GetString(push_stop_url_); }
std::string CJpegView::GetGetLiveFrameRateCgi() { return GetString(live_rate_cgi_); }
std::string CJpegView::GetThinningOutCgi() { return GetString(thinning_cgi_); }
std::string CJpegView::GetOneShotUrl() { return GetString(one_shot_url_); }
std::string CJpegView::GetProxyName() { return GetString(proxy_name_); }
std::string CJpegView::GetFileName() { return GetString(file_name_); }

// Setters that test Stopped() ignore the new value while anything plays or is paused; those
// without the test store it at any time.
void CJpegView::SetHttpPort(int port) {
  if (Stopped()) http_port_ = port;
}
void CJpegView::SetProxyPort(int port) {
  if (Stopped()) proxy_port_ = port;
}
void CJpegView::SetAccessType(int type) {
  if (Stopped()) access_type_ = type;
}
void CJpegView::SetIgnoreSSLError(int value) { ignore_ssl_error_ = value; }
void CJpegView::SetRetryCount(int count) {
  if (Stopped()) retry_count_ = count;
}
void CJpegView::SetRetryTime(int seconds) {
  if (Stopped()) retry_time_s_ = seconds;
}
void CJpegView::SetHttpTimeout(int seconds) { http_timeout_s_ = seconds; }
void CJpegView::SetLiveOffRetryTime(int seconds) {
  if (Stopped()) live_off_retry_time_s_ = seconds;
}
void CJpegView::SetExtendPullInterval(int value) {
  if (Stopped()) extend_pull_interval_ = value;
}
void CJpegView::SetEncryptType(int value) { encrypt_type_ = value; }
void CJpegView::SetTransMethod(int value) { trans_method_ = value; }
void CJpegView::SetPTEnable(int value) { pt_enable_ = value; }
void CJpegView::SetVmdEnable(int value) { vmd_enable_ = value; }
void CJpegView::SetMaxBitRate(int value) { max_bit_rate_ = value; }
// The reader gets the new factor at once, but live_display_rate_ takes its share of this value at
// the next ResetStatistics.
void CJpegView::SetMaxViewRate(int value) {
  max_view_rate_ = value;
  reader_->SetRateFactor(value);
}
void CJpegView::SetRateEstimateMode(int value) { rate_estimate_mode_ = value; }
void CJpegView::SetReceiveWaitTime(int ms) { rate_.SetReceiveWaitTime(ms); }
int CJpegView::GetReceiveWaitTime() { return rate_.receive_wait_ms(); }

void CJpegView::SetRecordGapTime(int ms) {
  ms = std::clamp(ms, 0, kMaxRecordGapTime_ms);
  record_gap_time_ms_ = ms;
  if (ms == 0) {
    plat::AutoLock hold(header_lock_);
    headers_.record_gap = 0;
  }
  reader_->SetRecordGapTime(ms);
}
void CJpegView::SetUseRecordGapEvent(int value) { use_record_gap_event_ = std::clamp(value, 0, 1); }
void CJpegView::SetSyncPlayAdjust(double value) { sync_play_adjust_ = value; }
void CJpegView::SetAVSyncMode(int mode) { av_sync_mode_ = mode; }

void CJpegView::WriteAVSyncLog(const char* text) {
  if (AVSyncLogWriter writer = av_sync_log_) writer(text);
}
void CJpegView::SetReStartLive(int value) {
  restart_delay_ = value;
  restart_elapsed_ = 0;
}
void CJpegView::SetBackColor(plat::COLORREF colour) { back_colour_ = colour; }
void CJpegView::SetViewWidth(int width) { view_width_ = width; }
void CJpegView::SetViewHeight(int height) { view_height_ = height; }
void CJpegView::SetImageAngle(int degrees) { image_angle_ = degrees; }
void CJpegView::SetEleZoom(double factor) { ele_zoom_ = factor; }
void CJpegView::SetImageOffset(int x, int y) {
  offset_x_ = x;
  offset_y_ = y;
}
void CJpegView::GetImageOffset(int* x, int* y) const {
  *x = offset_x_;
  *y = offset_y_;
}

JpegViewSettings CJpegView::GetSettings() {
  JpegViewSettings s;
  {
    plat::AutoLock hold(settings_lock_);
    s.push_url = push_url_, s.pull_url = pull_url_, s.push_stop_url = push_stop_url_;
    s.live_rate_cgi = live_rate_cgi_, s.thinning_cgi = thinning_cgi_, s.proxy_name = proxy_name_;
  }
  s.http_port = http_port_, s.proxy_port = proxy_port_, s.access_type = access_type_;
  s.ignore_ssl_error = ignore_ssl_error_, s.retry_count = retry_count_, s.retry_time_s = retry_time_s_;
  s.http_timeout_s = http_timeout_s_, s.live_off_retry_time_s = live_off_retry_time_s_;
  s.extend_pull_interval = extend_pull_interval_, s.encrypt_type = encrypt_type_, s.trans_method = trans_method_;
  s.pt_enable = pt_enable_, s.vmd_enable = vmd_enable_, s.max_bit_rate = max_bit_rate_;
  s.max_view_rate = max_view_rate_, s.rate_estimate_mode = rate_estimate_mode_;
  s.receive_wait_ms = GetReceiveWaitTime();
  s.record_gap_time_ms = record_gap_time_ms_, s.use_record_gap_event = use_record_gap_event_;
  s.show_mode = show_mode_, s.speed = speed_, s.sync_play_adjust = sync_play_adjust_;
  s.av_sync_mode = av_sync_mode_, s.restart_delay = restart_delay_, s.back_colour = back_colour_;
  s.av_sync_period_s = av_sync_period_s_, s.av_sync_log = av_sync_log_;
  s.view_width = view_width_, s.view_height = view_height_, s.image_angle = image_angle_;
  s.ele_zoom = ele_zoom_, s.offset_x = offset_x_, s.offset_y = offset_y_;
  return s;
}

void CJpegView::TakeSettings(const JpegViewSettings& s) {
  SetJPEGPushUrl(s.push_url);
  SetJPEGPullUrl(s.pull_url);
  SetJPEGPushStopUrl(s.push_stop_url);
  SetGetLiveFrameRateCgi(s.live_rate_cgi);
  SetThinningOutCgi(s.thinning_cgi);
  SetProxyName(s.proxy_name);
  SetHttpPort(s.http_port);
  SetProxyPort(s.proxy_port);
  SetAccessType(s.access_type);
  SetIgnoreSSLError(s.ignore_ssl_error);
  SetRetryCount(s.retry_count);
  SetRetryTime(s.retry_time_s);
  SetHttpTimeout(s.http_timeout_s);
  SetLiveOffRetryTime(s.live_off_retry_time_s);
  SetExtendPullInterval(s.extend_pull_interval);
  SetEncryptType(s.encrypt_type);
  SetTransMethod(s.trans_method);
  SetPTEnable(s.pt_enable);
  SetVmdEnable(s.vmd_enable);
  SetMaxBitRate(s.max_bit_rate);
  SetMaxViewRate(s.max_view_rate);
  SetRateEstimateMode(s.rate_estimate_mode);
  SetReceiveWaitTime(s.receive_wait_ms);
  SetRecordGapTime(s.record_gap_time_ms);
  SetUseRecordGapEvent(s.use_record_gap_event);
  SetShowMode(s.show_mode);
  SetFastPlay(s.speed);
  SetSyncPlayAdjust(s.sync_play_adjust);
  SetAVSyncMode(s.av_sync_mode);
  SetAVSyncPeriod(s.av_sync_period_s);
  SetAVSyncLog(s.av_sync_log);
  SetReStartLive(s.restart_delay);
  SetBackColor(s.back_colour);
  SetViewWidth(s.view_width);
  SetViewHeight(s.view_height);
  SetImageAngle(s.image_angle);
  SetEleZoom(s.ele_zoom);
  SetImageOffset(s.offset_x, s.offset_y);
}

// ---- Speed and direction

namespace {
struct SpeedEntry {
  int speed;
  int level;
};
// Maps a whole speed to its level. The rows ascend and the level equals the row index plus one,
// which the thinning limit in SetFastPlay relies on when it turns a level back into a row.
constexpr SpeedEntry kSpeedTable[] = {{1, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {48, 6}, {96, 7}};
constexpr int kSpeedEntries = static_cast<int>(std::size(kSpeedTable));
}  // namespace

// Stores the speed (limited by the thinning level through the speed table) and
// hands the reader the requested speed with its direction: (-1, 1) becomes +1 or
// -1, else the whole part. File playback pauses around the reader setting.
void CJpegView::SetFastPlay(double x) {
  speed_ = x;
  const double whole = std::trunc(x);
  // An exact match is needed to change the level: a speed of 5 is not in the table and leaves
  // speed_level_ from the previous call.
  for (const SpeedEntry& e : kSpeedTable)
    if (e.speed == whole) speed_level_ = e.level;
  const int thinning = thinning_level_;
  // Speed level and thinning level share one budget of seven steps. Speed 96 has level 7; with
  // thinning level 3, 7 + 3 - 1 = 9 exceeds 7, so row 7 - 3 = 4 is used and speed_ becomes 32,
  // whose level 5 fits exactly.
  if (speed_level_ + thinning - 1 > kSpeedEntries) {
    const int entry = std::clamp(kSpeedEntries - thinning, 0, kSpeedEntries - 1);
    speed_ = kSpeedTable[entry].speed;
  }
  const double v = Direction() < 0 ? -x : x;
  int reader_speed = 0;
  if (v > -1.0 && v < 1.0)
    reader_speed = v > 0 ? 1 : -1;
  else
    reader_speed = static_cast<int>(std::clamp(std::trunc(v), -200.0, 200.0));
  if (GetPlayState() == kPlayFile) {
    // Suspend is a toggle: this call pauses the file, and the one after SetSpeed resumes it
    // through StartFile(0), which seeks the reader to the position reached.
    Suspend();
    reader_->SetSpeed(reader_speed);
    Suspend();
  } else {
    reader_->SetSpeed(reader_speed);
  }
}

// Changes the direction by one of three routes: a playing file is paused around the change, a
// paused file is read again at its position, and in other states the queue is emptied because its
// frames were gathered for the old direction.
void CJpegView::SetShowMode(int mode) {
  if (mode == show_mode_) return;
  const int state = GetPlayState();
  if (state == kPlayFile) {
    Suspend();
    show_mode_ = mode;
    // The file is already paused here, so SetFastPlay takes its plain branch and does not toggle
    // Suspend a second time.
    SetFastPlay(speed_);
    Suspend();
  } else if (state == kPlayPaused && GetPreviousState() == kPlayFile) {
    show_mode_ = mode;
    SetFastPlay(speed_);
    // Reads the pictures around the current position again, so the queue and the next frame header
    // follow the new direction while the view stays paused.
    JumpToTime(GetCurrentFrameTime());
  } else {
    ClearBuffer();
    show_mode_ = mode;
    SetFastPlay(speed_);  // the reader's speed carries the direction
  }
}

// ---- Worker commands

void CJpegView::StreamCommand(int cmd) { stream_->Command(static_cast<plat::DWORD>(cmd)); }
// Used by the stop paths: with no stream thread there is nothing to stop, so the code is dropped.
void CJpegView::StreamCommandIfRunning(int cmd) {
  if (stream_->ThreadExists()) stream_->CallWorker(static_cast<plat::DWORD>(cmd));
}
void CJpegView::DrawCommand(int cmd) { draw_->Command(static_cast<plat::DWORD>(cmd)); }

void CJpegView::WaitResult() {
  // Computed in 64 bits and capped: 3000000 seconds would be 3000000000 ms, more than the limit of
  // 2147483647. A negative timeout becomes 0.
  const std::int64_t ms = std::max<std::int64_t>(0, static_cast<std::int64_t>(http_timeout_s_) * 1000);
  // The outcome of the wait is not reported. Callers preset their result to -1, so that value
  // remains when no answer came in time.
  plat::WaitForSingle(result_event_, static_cast<plat::DWORD>(std::min<std::int64_t>(ms, 0x7fffffff)));
  result_event_.Reset();
}

bool CJpegView::ResumingFilePause() {
  // Both states are read under one lock hold; two separate getter calls could combine values from
  // before and after a change.
  plat::AutoLock hold(header_lock_);
  return play_state_ == kPlayPaused && previous_state_ == kPlayFile;
}

// ---- Play commands

HRESULT CJpegView::StartLive() {
  if (GetPlayState() == kPlayLive) return S_OK;
  // Tested before Stop, so a missing URL leaves the current playback untouched.
  if (GetJPEGPushUrl().empty()) return E_FAIL;
  Stop();
  ClearImage();
  store_->Clear();
  end_of_data_ = 0;
  ResetStatistics();
  {
    // thinning_ is shared with OnJpegReceived, which uses it under image_lock_.
    plat::AutoLock hold(image_lock_);
    thinning_.Reset();
  }
  // The state changes before the commands go out, so GetPlayState already answers live when the
  // workers act on them.
  SetState(kPlayLive);
  StreamCommand(CJpegStreamThread::kLive);
  DrawCommand(CJpegDrawThread::kCmdLive);
  return S_OK;
}

// The variant that Suspend uses to resume paused live playback. It empties the queue with
// ClearBuffer but, unlike StartLive, keeps the picture on screen and the thinning state.
HRESULT CJpegView::StartLive2() {
  if (GetPlayState() == kPlayLive) return S_OK;
  if (GetJPEGPushUrl().empty()) return E_FAIL;
  Stop();
  ClearBuffer();
  end_of_data_ = 0;
  ResetStatistics();
  SetState(kPlayLive);
  StreamCommand(CJpegStreamThread::kLive);
  DrawCommand(CJpegDrawThread::kCmdLive);
  return S_OK;
}

namespace {
// A paused live stream still counts as live, so a direct StopLive call ends it with the same stop
// command.
bool LiveOrPausedLive(int state, int previous) {
  return state == kPlayLive || (state == kPlayPaused && previous == kPlayLive);
}
}  // namespace

HRESULT CJpegView::StopLive() {
  if (!LiveOrPausedLive(GetPlayState(), GetPreviousState())) return S_OK;
  if (GetJPEGPushStopUrl().empty()) return E_FAIL;
  EndLive(true);
  return S_OK;
}

HRESULT CJpegView::StopLive2() {
  if (!LiveOrPausedLive(GetPlayState(), GetPreviousState())) return S_OK;
  if (GetJPEGPushStopUrl().empty()) return E_FAIL;
  EndLive(false);
  return S_OK;
}

void CJpegView::EndLive(bool clear_picture) {
  stream_->client().CloseRequestHandle();
  StreamCommandIfRunning(CJpegStreamThread::kStopLive);
  DrawCommand(CJpegDrawThread::kCmdStopLive);
  if (!clear_picture) {
    ClearBuffer();
    SetStates(kPlayStopped, kPlayStopped);
    return;
  }
  SetStates(kPlayStopped, kPlayStopped);
  ClearImage();
  thinning_level_ = 1;
  thinning_in_effect_ = 1;
  plat::AutoLock hold(image_lock_);
  thinning_.Reset();
}

// The record-gap test against the first queued frame: the distance from the
// requested start, divided by the whole speed (at least 1) and multiplied by the
// extend pull interval, reaching the record gap time sets the flag (27 posted).
void CJpegView::StartTimeGapTest() {
  JpegFrameRecord first;
  // With an empty queue there is no frame to compare with, and the flag keeps its value.
  if (queue_.Peek(&first) != 0) return;
  // The milliseconds are cut to hundredths of a second, the resolution of the frame headers: 456
  // becomes 450.
  const std::int64_t start_ms =
      static_cast<std::int64_t>(start_seconds_) * 1000 + static_cast<std::int64_t>(start_milliseconds_) / 10 * 10;
  const std::int64_t gap = start_ms - CJpegDrawThread::FrameMs(first);
  const int gap_time = record_gap_time_ms_;
  const double whole_speed = std::max(1.0, std::trunc(speed_.load()));
  // With a gap of 12000 ms, speed 4 and interval 1 the result is 3000, which sets the flag at a
  // gap time of 3000 but not at 3001. The absolute value makes the test work in both directions.
  if (gap_time != 0 && static_cast<double>(std::llabs(gap)) / whole_speed * extend_pull_interval_ >= gap_time) {
    {
      plat::AutoLock hold(header_lock_);
      headers_.record_gap = 1;
    }
    if (use_record_gap_event_ == 1) PostNotify(kNotifyRecordEnd, GetFileCounter());
  }
}

HRESULT CJpegView::StartPlay(const std::string& start_time) {
  std::int64_t seconds = 0;
  int ms = 0;
  // A start time counts only against queued frames; with none it is cleared.
  if (start_time.empty() || ParseDateTime(start_time, &seconds, &ms) != 0 || queue_.GetCount() == 0) {
    start_seconds_ = 0;
    start_milliseconds_ = 0;
    start_time_given_ = 0;
    show_start_frame_ = 0;
  } else {
    start_seconds_ = static_cast<std::uint32_t>(seconds);
    start_milliseconds_ = static_cast<std::uint32_t>(ms);
    start_time_given_ = 1;
    show_start_frame_ = 1;
    StartTimeGapTest();
  }
  const int state = GetPlayState();
  if (!(state == kPlayPull || (state == kPlayPaused && GetPreviousState() == kPlayPull))) Stop();
  if (GetJPEGPullUrl().empty()) return E_FAIL;
  ResetStatistics();
  draw_->set_end_of_stream(0);
  new_play_request_ = 1;
  SetState(kPlayPull);
  StreamCommand(CJpegStreamThread::kPull);
  DrawCommand(CJpegDrawThread::kCmdPlay);
  return S_OK;
}

void CJpegView::StopPulled(int stream_code, int draw_code) {
  if (GetPlayState() != kPlayStopped) {
    stream_->client().CloseRequestHandle();
    draw_->set_end_of_stream(1);
    // The draw worker first: once it has taken its stop no restart of the
    // stream (RestartStream) is under way or pending.
    DrawCommand(draw_code);
    SetStates(kPlayStopped, kPlayStopped);
    StreamCommandIfRunning(stream_code);
  }
  plat::AutoLock hold(header_lock_);
  headers_.record_gap = 0;
}

HRESULT CJpegView::StopPlay() {
  StopPulled(CJpegStreamThread::kStopPull, CJpegDrawThread::kCmdStopPlay);
  // GetCurrentFrameTime and the pacing use this as a rate correction, and 1.0 means no correction.
  sync_play_adjust_ = 1.0;
  return S_OK;
}

HRESULT CJpegView::StartAllPlay() {
  new_play_request_ = 1;
  start_time_given_ = 0;
  show_start_frame_ = 0;
  const int state = GetPlayState();
  if (!(state == kPlayAll || (state == kPlayPaused && GetPreviousState() == kPlayAll))) Stop();
  // Has to follow Stop, since the setter acts only in the stopped state. All-play that is running
  // or resumed from pause therefore keeps its interval.
  SetExtendPullInterval(1);
  ResetStatistics();
  draw_->set_end_of_stream(0);
  SetState(kPlayAll);
  StreamCommand(CJpegStreamThread::kAllPlay);
  DrawCommand(CJpegDrawThread::kCmdAllPlay);
  return S_OK;
}

HRESULT CJpegView::StopAllPlay() {
  StopPulled(CJpegStreamThread::kStopAllPlay, CJpegDrawThread::kCmdStopAllPlay);
  return S_OK;
}

// Either resumes a paused file or starts one from the beginning of its range. On a resume, a
// nonzero keep_position leaves the reader where it is instead of seeking it to the displayed
// position. Fails if the reader has no open file or does not start.
HRESULT CJpegView::StartFile(int keep_position) {
  start_time_given_ = 0;
  show_start_frame_ = 0;
  SetExtendPullInterval(1);
  if (GetPlayState() == kPlayFile) return S_OK;
  // Evaluated before Stop, which would overwrite the pair of states this test looks at.
  const bool resuming = ResumingFilePause();
  if (resuming) {
    // Taken before ClearBuffer, because the position is bounded by the next frame header and
    // ClearBuffer wipes that header.
    const CFrameTime position = GetCurrentFrameTime();
    ClearBuffer();
    if (!keep_position) {
      reader_->SeekTime(position);
      // Nothing shown yet: the start of the range, with the first picture's own time.
      if (position.seconds() == 0) reader_->ClearRequestedTime();
    }
  } else {
    Stop();
    ClearImage();
    ResetStatistics();
    reader_->SeekTime(CFrameTime());
    // Time 0 means the start of the range: the first picture keeps its own time.
    reader_->ClearRequestedTime();
    // Queues the first pictures directly, before the reader's own thread is started below.
    ReadStartFrames(Direction(), 0, reader_->GetSpeed());
  }
  ResetStatistics();
  if (!reader_->IsOpen() || !reader_->Start()) return E_FAIL;
  plat::Sleep(100);
  file_playback_ = 1;
  {
    plat::AutoLock hold(header_lock_);
    // Moves the draw time forward by the length of the pause. A frame drawn at 10000 and paused at
    // 10400 gets 4600 added on a resume at 15000, so its elapsed time is again 400 ms and the
    // position does not jump.
    if (resuming) headers_.shown_draw_time_ms += plat::timeGetTime() - draw_->pause_moment_ms();
    play_state_ = kPlayFile;
  }
  // Sent after the header lock is released: the draw worker takes that lock in
  // the cycle it finishes before it answers.
  DrawCommand(CJpegDrawThread::kCmdPlay);
  return S_OK;
}

HRESULT CJpegView::StopFile() {
  const int state = GetPlayState();
  // A paused file is ended in the same way as a playing one; other modes are not touched, apart
  // from the resets below.
  if (state == kPlayFile || (state == kPlayPaused && GetPreviousState() == kPlayFile)) {
    reader_->Stop();
    file_playback_ = 0;
    DrawCommand(CJpegDrawThread::kCmdStopPlay);
    SetStates(kPlayStopped, kPlayStopped);
  }
  {
    plat::AutoLock hold(header_lock_);
    headers_.record_gap = 0;
  }
  sync_play_adjust_ = 1.0;
  return S_OK;
}

HRESULT CJpegView::CloseFile() {
  // Playback ends before the file is closed, so the reader is not left running on it.
  StopFile();
  reader_->Close();
  return S_OK;
}

HRESULT CJpegView::Stop() {
  switch (GetPlayState()) {
    case kPlayLive:
      // Whatever the stop URL: an internal stop always ends the stream.
      EndLive(true);
      return S_OK;
    case kPlayPull: return StopPlay();
    case kPlayFile: return StopFile();
    case kPlayAll: return StopAllPlay();
    case kPlayPaused:
    case kPlayOneShot:
      if (GetPreviousState() == kPlayFile) {
        // Leaving a paused file playback: the reader stops and the pictures no
        // longer come from it.
        reader_->Stop();
        file_playback_ = 0;
      }
      // A held or one-shot request may be blocked in a read.
      stream_->client().CloseRequestHandle();
      stream_->Stop();
      draw_->Stop();
      SetStates(kPlayStopped, kPlayStopped);
      return S_OK;
    default: return S_OK;
  }
}

// Toggles between playing and paused. A resume restarts the mode found in previous_state_, while a
// one-shot fetch cannot be paused. Called when stopped, it enters the paused state with stopped as
// the previous one, which lets Step and SyncStep work without a playback; a further call then
// changes nothing.
HRESULT CJpegView::Suspend() {
  const int state = GetPlayState();
  if (state == kPlayPaused) {
    switch (GetPreviousState()) {
      case kPlayLive: return StartLive2();
      case kPlayPull: return StartPlay(std::string());
      case kPlayFile: return StartFile(0);
      case kPlayAll: return StartAllPlay();
      default: return S_OK;
    }
  }
  if (state == kPlayOneShot) return S_OK;
  if (state == kPlayFile)
    reader_->Stop();
  else
    StreamCommand(CJpegStreamThread::kPause);
  DrawCommand(CJpegDrawThread::kCmdPause);
  // The interrupted mode is kept as the previous state, and the resume branch above, Step,
  // SyncStep and Stop all read it.
  SetStates(kPlayPaused, state);
  return S_OK;
}

HRESULT CJpegView::ThinningOut() {
  // Only live and pull playback have a thinning command; in other states the call succeeds without
  // effect.
  const int state = GetPlayState();
  if (state == kPlayLive) StreamCommand(CJpegStreamThread::kThinLive);
  if (state == kPlayPull) StreamCommand(CJpegStreamThread::kThinPull);
  return S_OK;
}

HRESULT CJpegView::ShowImage() {
  if (GetPlayState() == kPlayPaused) DrawCommand(CJpegDrawThread::kCmdShowAgain);
  return S_OK;
}

HRESULT CJpegView::JpegOneView(const std::string& url, int* bytes) {
  if (url.empty()) return E_FAIL;
  SetString(one_shot_url_, url, false);
  Stop();
  // Frames left from an earlier playback would be shown (and answered) first.
  ClearBuffer();
  one_shot_result_ = -1;
  ResetStatistics();
  {
    // The decode thinning paces a stream; a single picture is always decoded.
    plat::AutoLock hold(image_lock_);
    thinning_.Reset();
  }
  result_event_.Reset();
  StreamCommand(CJpegStreamThread::kOneShot);
  DrawCommand(CJpegDrawThread::kCmdShowOne);
  SetState(kPlayOneShot);
  WaitResult();
  Stop();
  if (bytes) *bytes = one_shot_result_;
  return S_OK;
}

int CJpegView::GetAlarm(int, int) { return 0; }

// ---- Stepping and positioning

void CJpegView::CopyFirstQueuedToNext() {
  JpegFrameRecord first;
  if (queue_.Peek(&first) == 0) SetNextFrameHeader(first);
}

// Moves one picture forward for a positive direction, else back, pausing first if needed. Stream
// modes hand the step to the stream worker, whereas a file is read here on the caller's thread.
// After a paused live stream nothing is stepped and the view stays paused.
HRESULT CJpegView::Step(int direction) {
  if (GetPlayState() != kPlayPaused) {
    Suspend();
    if (GetPlayState() != kPlayPaused) return S_OK;
  }
  switch (GetPreviousState()) {
    case kPlayStopped:
      ResetStatistics();
      [[fallthrough]];
    case kPlayPull:
    case kPlayAll:
      StreamCommand(direction > 0 ? CJpegStreamThread::kStepForward : CJpegStreamThread::kStepBack);
      return S_OK;
    case kPlayFile: {
      // Old entries have to go, because the Peek below takes the first queued frame to be the
      // result of this step.
      queue_.Clear();
      // Playback reads ahead of what is shown, so the reader is first brought back to the
      // displayed position.
      reader_->SeekTime(GetCurrentFrameTime());
      // Mark 1 means a forward step at the end, mark 2 a backward step at the top, and 0 neither.
      // It is worked out before the reader moves, since Step would change the answers.
      int mark = 0;
      if (direction > 0 && reader_->IsAtEnd()) mark = 1;
      if (direction < 0 && reader_->IsAtTop()) mark = 2;
      draw_->set_step_mark(mark);
      // The step drops a requested-time mark itself, a backward one starting one
      // picture later: from between two pictures it lands on the earlier one.
      reader_->Step(direction);
      reader_->Read(1, direction, 0, false);
      JpegFrameRecord first;
      if (queue_.Peek(&first) != 0) return E_FAIL;
      SetNextFrameHeader(first);
      PostNotify(kNotifyImageReady, GetFileCounter());
      return S_OK;
    }
    default: return S_OK;
  }
}

HRESULT CJpegView::NextImage() { return Step(1); }
HRESULT CJpegView::PrevImage() { return Step(-1); }

// Steps through the stream worker and waits for its answer. A paused file or live stream has no
// such command here, so the preset -1 comes back without waiting.
int CJpegView::SyncStep(int direction) {
  sync_step_result_ = -1;
  if (GetPlayState() != kPlayPaused) Suspend();
  if (GetPlayState() == kPlayPaused) {
    const int previous = GetPreviousState();
    if (previous == kPlayStopped) ResetStatistics();
    if (previous == kPlayStopped || previous == kPlayPull || previous == kPlayAll) {
      // Reset with its result right before the command whose answer it carries.
      result_event_.Reset();
      StreamCommand(direction > 0 ? CJpegStreamThread::kSyncStepForward : CJpegStreamThread::kSyncStepBack);
      WaitResult();
    }
  }
  // Still -1 when the worker gave no answer within the timeout.
  return sync_step_result_;
}

int CJpegView::NextImageSync() { return SyncStep(1); }
int CJpegView::PrevImageSync() { return SyncStep(-1); }

HRESULT CJpegView::Jump(const std::string& date_time) {
  CFrameTime t;
  if (!t.SetTimeString(date_time)) return E_FAIL;
  return JumpToTime(t) == 1 ? S_OK : E_FAIL;
}

// Moves file playback to a time and returns 1, or 0 on refusal. It always ends paused: a stopped
// view enters the paused file state directly and a playing file is suspended.
int CJpegView::JumpToTime(const CFrameTime& time) {
  const int state = GetPlayState();
  if (state != kPlayStopped && state != kPlayFile && state != kPlayPaused) return 0;
  queue_.Clear();
  if (!reader_->SeekTime(time)) return 0;
  ResetStatistics();
  if (state == kPlayStopped) {
    // Recorded as paused file playback, so that a following Suspend starts the file and
    // GetCurrentFrameTime yields a position.
    SetStates(kPlayPaused, kPlayFile);
    file_playback_ = 1;
    DrawCommand(CJpegDrawThread::kCmdPause);
  } else if (state == kPlayFile) {
    Suspend();
  }
  // The pictures are read here on the caller's thread, so the reader must be open and not busy
  // with work of its own.
  if (!reader_->IsOpen() || reader_->IsBusy()) return 0;
  ReadStartFrames(Direction(), 1, Direction());
  DrawCommand(CJpegDrawThread::kCmdShowOne);
  CopyFirstQueuedToNext();
  return 1;
}

void CJpegView::ReadStartFrames(int direction, int end_code, int step) {
  // A step after a refused read would skip the picture asked for.
  for (bool force : {false, true}) {
    // The queue length is compared before and after, as Read's own result is not used: growth is
    // the sign that a picture was accepted. Two passes, the second forced, queue up to two
    // pictures.
    const int before = queue_.GetCount();
    reader_->Read(1, direction, end_code, force);
    if (queue_.GetCount() > before) reader_->Step(step);
  }
}

// Opens a file, only while stopped. A nonzero pause leaves it paused without reading a picture;
// otherwise the picture at the top of the range is shown, also paused. The name is stored even
// when the path cannot be mapped or opened.
bool CJpegView::SetFileName(const std::string& name, int pause) {
  if (!Stopped()) return false;
  SetString(file_name_, name, false);
  const std::optional<std::string> path = plat::MapHostPath(name);
  if (!path || !reader_->OpenFile(*path)) return false;
  if (pause) {
    ResetStatistics();
    SetStates(kPlayPaused, kPlayFile);
    file_playback_ = 1;
    DrawCommand(CJpegDrawThread::kCmdPause);
    return true;
  }
  const std::int64_t top = reader_->GetVirtualTop();
  CFrameTime at;
  // Splits milliseconds into whole seconds and a rest: 5250 becomes 5 s and 250 ms.
  at.SetTime(top / 1000, static_cast<std::int32_t>(top % 1000));
  JumpToTime(at);
  return true;
}

namespace {
std::int64_t TimeMs(const CFrameTime& t) { return t.seconds() * 1000 + t.GetMilliSec(); }
}  // namespace

HRESULT CJpegView::SetVirtualFileTop(const std::string& text, int show) {
  CFrameTime t;
  if (!t.SetTimeString(text)) return E_FAIL;
  reader_->SetVirtualTop(TimeMs(t));
  // A show value of 0 jumps to the top of the range; any other value only stores the limit. The
  // top is read back from the reader, so the jump uses the value it actually holds.
  if (show == 0) {
    const std::int64_t top = reader_->GetVirtualTop();
    CFrameTime at;
    at.SetTime(top / 1000, static_cast<std::int32_t>(top % 1000));
    JumpToTime(at);
  }
  return S_OK;
}

HRESULT CJpegView::SetVirtualFileEnd(const std::string& text, int show) {
  CFrameTime t;
  if (!t.SetTimeString(text)) return E_FAIL;
  std::int64_t ms = TimeMs(t);
  // Rounded up to a full hundredth of a second, so the end is never earlier than requested: 12344
  // becomes 12350, while 12340 stays.
  if (ms % 10 != 0) ms += 10 - ms % 10;
  reader_->SetVirtualEnd(ms);
  if (show == 0) {
    const std::int64_t top = reader_->GetVirtualTop();
    CFrameTime at;
    at.SetTime(top / 1000, static_cast<std::int32_t>(top % 1000));
    JumpToTime(at);
  }
  return S_OK;
}

// Mode 0 or a null time switches the repeat off. A text that cannot be parsed gives a point of 0,
// because ParseDateTime zeroes its outputs before it checks anything.
HRESULT CJpegView::SetABRepeat(const char* time_a, const char* time_b, int mode) {
  if (mode == 0 || !time_a || !time_b) {
    ClearABRepeat();
    return S_OK;
  }
  std::int64_t sa = 0, sb = 0;
  int ma = 0, mb = 0;
  ParseDateTime(time_a, &sa, &ma);
  ParseDateTime(time_b, &sb, &mb);
  point_a_ms_ = sa * 1000 + ma;
  point_b_ms_ = sb * 1000 + mb;
  // Set after both points, so the repeat is not switched on before they are in place.
  ab_repeat_ = 1;
  return S_OK;
}

void CJpegView::ClearABRepeat() {
  // The flag goes down before the points are zeroed, the reverse of the order used when switching
  // on.
  ab_repeat_ = 0;
  point_a_ms_ = 0;
  point_b_ms_ = 0;
}

// ---- Buffers

void CJpegView::ResetQueueState() {
  // Both callers hold header_lock_, and ResetStatistics takes stats_lock_ inside it. Taking
  // header_lock_ while holding stats_lock_ elsewhere could deadlock.
  queue_.Clear();
  rate_.Reset();
  buffering_a_ = 0;
  buffering_b_ = 0;
  ResetStatistics();
}

// Drops queued frames but leaves the shown header and the picture blocks, so the last picture
// stays visible.
void CJpegView::ClearBuffer() {
  plat::AutoLock hold(header_lock_);
  headers_.next = JpegFrameHeader{};
  ResetQueueState();
}

void CJpegView::ClearImage() {
  {
    plat::AutoLock hold(header_lock_);
    headers_.shown = JpegFrameHeader{};
    headers_.next = JpegFrameHeader{};
    // The parser's header belongs to the stream worker's thread while it exists
    // (the parser resets it itself at every picture start).
    if (!stream_->ThreadExists()) stream_->parser().ResetHeader();
    queue_.Clear();
  }
  {
    plat::AutoLock hold(image_lock_);
    if (pending_picture_ != current_picture_) FreePictureBlock(pending_picture_);
    FreePictureBlock(current_picture_);
    FreePictureBlock(spare_picture_);
    current_turned_ = pending_turned_ = false;
    current_picture_ = nullptr;
    pending_picture_ = nullptr;
    spare_picture_ = nullptr;
    current_eighths_ = pending_eighths_ = 8;
    current_source_ = pending_source_ = JpegSize{};
    current_jpeg_.clear();
  }
  {
    plat::AutoLock hold(header_lock_);
    ResetQueueState();
  }
  plat::HWND hwnd = host_ ? host_->GetControlWindow() : nullptr;
  if (hwnd) plat::InvalidateRect(hwnd, nullptr, plat::TRUE);
}

HRESULT CJpegView::CopyCurrentJpeg(std::uint8_t* buffer, std::size_t* length_bytes) {
  if (!buffer || !length_bytes) return E_FAIL;
  return draw_->CopyShownJpeg(buffer, length_bytes) ? S_OK : E_FAIL;
}

int CJpegView::SaveFile(const std::uint8_t* bytes, std::size_t length_bytes, const std::string& path) {
  return WriteWholeFile(path, bytes, length_bytes);
}

plat::HBITMAP CJpegView::GetPrintBitmap() {
  plat::AutoLock hold(image_lock_);
  plat::BITMAPINFO info{};
  void* bits = nullptr;
  if (current_picture_) {
    // A picture shown smaller than its JPEG is printed from the JPEG at full size.
    std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> full(nullptr, &FreePictureBlock);
    if (current_eighths_ != 8) {
      full.reset(JpegStreamToRGB(current_jpeg_.data(), current_jpeg_.size(), nullptr));
    }
    const std::uint8_t* picture = full ? full.get() : current_picture_;
    std::memcpy(&info.bmiHeader, picture, sizeof(plat::BITMAPINFOHEADER));
    plat::HBITMAP bitmap = plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) std::memcpy(bits, picture + sizeof(plat::BITMAPINFOHEADER), info.bmiHeader.biSizeImage);
    return bitmap;
  }
  // Without a picture: the view size in the back colour. The platform's DIB
  // sections are 32-bit, so this one is too (B, G, R, 0).
  const int w = std::max(1, view_width_.load());
  const int h = std::max(1, view_height_.load());
  info.bmiHeader.biSize = sizeof(plat::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = plat::BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h));
  plat::HBITMAP bitmap = plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return bitmap;
  const plat::COLORREF c = back_colour_;
  const std::uint32_t pixel = ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff);
  auto* p = static_cast<std::uint32_t*>(bits);
  std::fill(p, p + static_cast<std::size_t>(w) * static_cast<std::size_t>(h), pixel);
  return bitmap;
}

void CJpegView::OnFrameReady() {
  // Held across the repaint request, so OnJpegReceived cannot swap the blocks meanwhile.
  plat::AutoLock hold(image_lock_);
  if (pending_picture_) ShowPending();
  plat::HWND hwnd = host_ ? host_->GetControlWindow() : nullptr;
  if (hwnd) {
    plat::InvalidateRect(hwnd, nullptr, plat::TRUE);
    plat::UpdateWindow(hwnd);
  }
}

// ---- Decode and show

int CJpegView::OnJpegReceived(const std::uint8_t* data, int size_bytes, bool thinned) {
  plat::AutoLock hold(image_lock_);
  auto count = [&] {
    if (thinned) thinning_.CountFrame();
  };
  if (thinned && !thinning_.IsDecodeFrame(0, 0, 0, 0, 0)) {
    count();
    return 0;
  }
  if (!data || size_bytes <= 0) {
    count();
    return 1;
  }
  // A turned picture is turned at full size; else the scale the view needs
  // for a picture of the last one's size (the drawing asks for a finer one
  // when the size or the view changed).
  const int angle = image_angle_;
  const bool turn = fish_eye_mode_ == 0 && angle != 0;
  const int eighths =
      turn || !host_ ? 8 : std::clamp(host_->JpegDecodeEighths(current_source_.width, current_source_.height), 1, 8);
  try {
    DecodePending(data, static_cast<std::size_t>(size_bytes), eighths);
    // The picture's JPEG stays with it: a finer or full-size picture is made from it.
    if (pending_picture_) current_jpeg_.assign(data, data + size_bytes);
  } catch (...) {
    Trace("Exception in JpegStreamToRGB");
    if (pending_picture_ && pending_picture_ == current_picture_) {  // decoded in place, its JPEG not kept
      current_picture_ = nullptr;
      current_jpeg_.clear();
    }
    FreePictureBlock(pending_picture_);
    pending_picture_ = nullptr;
  }
  if (pending_picture_ && turn) {
    if (std::uint8_t* turned = RotateFrame(pending_picture_, angle)) {
      if (pending_picture_ == current_picture_) current_picture_ = nullptr;
      FreePictureBlock(pending_picture_);
      pending_picture_ = turned;
      pending_turned_ = true;
    }
  }
  if (!pending_picture_) {
    count();
    return 0;
  }
  // Bounded by the work buffer: a larger picture is shown but not kept for copying.
  draw_->StoreShownJpeg(data, static_cast<std::size_t>(size_bytes));
  ShowPending();
  DrawFrame();
  count();
  return 1;
}

void CJpegView::DecodePending(const std::uint8_t* data, std::size_t size_bytes, int eighths) {
  if (pending_picture_ != current_picture_) FreePictureBlock(pending_picture_);
  pending_picture_ = nullptr;
  pending_turned_ = false;
  pending_eighths_ = eighths;
  if (!current_picture_ || current_turned_ || current_jpeg_.empty()) {
    pending_picture_ =
        JpegStreamToRGB(data, size_bytes, std::exchange(spare_picture_, nullptr), eighths, &pending_source_);
    return;
  }
  FreePictureBlock(std::exchange(spare_picture_, nullptr));
  bool torn = false;
  pending_picture_ = JpegStreamToRGBInPlace(data, size_bytes, current_picture_, &torn, eighths, &pending_source_);
  if (!torn) return;
  // The shown picture again from its JPEG: the same bytes decode to the same pixels.
  if (JpegStreamToRGBInPlace(current_jpeg_.data(), current_jpeg_.size(), current_picture_, nullptr,
                             current_eighths_) == current_picture_)
    return;
  FreePictureBlock(std::exchange(current_picture_, nullptr));
  current_turned_ = false;
}

int CJpegView::GetDecodeEighths() {
  plat::AutoLock hold(image_lock_);
  return current_eighths_;
}

bool CJpegView::RedecodeCurrent(int eighths) {
  JpegSize source{};
  std::uint8_t* picture = JpegStreamToRGB(current_jpeg_.data(), current_jpeg_.size(), nullptr, eighths, &source);
  if (!picture) return false;
  FreePictureBlock(std::exchange(current_picture_, picture));
  current_eighths_ = eighths;
  current_source_ = source;
  return true;
}

void CJpegView::DrawCurrent(int new_frame) {
  for (int attempt = 0;; ++attempt) {
    const auto* header = reinterpret_cast<const plat::BITMAPINFOHEADER*>(current_picture_);
    const std::uint8_t* bits = current_picture_ + sizeof(plat::BITMAPINFOHEADER);
    if (current_eighths_ == 8) {
      host_->DrawImage(header, bits, new_frame);
      return;
    }
    if (host_->DrawScaledImage(header, bits, new_frame, current_source_.width, current_source_.height) != 0) return;
    // The view needs more of the picture than it has: the scale it asks for
    // now, full size if that is not enough either.
    const int eighths =
        attempt == 0 ? std::clamp(host_->JpegDecodeEighths(current_source_.width, current_source_.height), 1, 8) : 8;
    if (!RedecodeCurrent(eighths > current_eighths_ ? eighths : 8)) return;
  }
}

void CJpegView::ShowPending() {
  current_eighths_ = pending_eighths_;
  current_source_ = pending_source_;
  if (pending_picture_ == current_picture_) {  // decoded in place
    pending_picture_ = nullptr;
    return;
  }
  FreePictureBlock(spare_picture_);
  spare_picture_ = current_picture_;
  current_picture_ = pending_picture_;
  current_turned_ = pending_turned_;
  pending_picture_ = nullptr;
}

void CJpegView::DrawFrame() {
  if (host_ && current_picture_) DrawCurrent(1);
}

void CJpegView::RepaintCurrent() {
  plat::AutoLock hold(image_lock_);
  if (!host_) return;
  if (!current_picture_) {
    host_->DrawImage(nullptr, nullptr, 0);
    return;
  }
  DrawCurrent(0);
}

// Returns a new block of the same width and height, or null on failure; the source stays with the
// caller, who has to free both.
std::uint8_t* CJpegView::RotateFrame(const std::uint8_t* block, int angle) {
  if (!block) return nullptr;
  plat::BITMAPINFOHEADER h;
  std::memcpy(&h, block, sizeof h);
  if (h.biWidth <= 0 || h.biHeight <= 0 || h.biBitCount != 32) return nullptr;
  // Computed in 64 bits: 40000 x 30000 pixels need 4800000000 bytes, which cannot match the 32-bit
  // biSizeImage, so such a header is refused instead of wrapping to a small allocation.
  const std::uint64_t pixels_bytes = static_cast<std::uint64_t>(h.biWidth) * 4u * static_cast<std::uint64_t>(h.biHeight);
  if (pixels_bytes != h.biSizeImage) return nullptr;
  // The trailing parentheses zero the block, so pixels the turned picture does not cover start at
  // 0.
  auto* out = new (std::nothrow) std::uint8_t[sizeof h + pixels_bytes]();
  if (!out) return nullptr;
  if (angle == 0) {
    std::memcpy(out, block, sizeof h + pixels_bytes);
    return out;
  }
  if (!imagekernels::RotateImage(block + sizeof h, h.biWidth, h.biHeight, out + sizeof h, static_cast<double>(angle),
                                 imagekernels::kRotateImage32)) {
    delete[] out;
    return nullptr;
  }
  // Starts from zeros, so header fields not copied below are 0 in the result.
  plat::BITMAPINFOHEADER r{};
  r.biSize = h.biSize;
  r.biWidth = h.biWidth;
  r.biHeight = h.biHeight;
  r.biPlanes = h.biPlanes;
  r.biBitCount = h.biBitCount;
  r.biCompression = h.biCompression;
  r.biSizeImage = h.biSizeImage;
  std::memcpy(out, &r, sizeof r);
  return out;
}

// ---- Frame information

JpegFrameHeader CJpegView::GetShownHeader() {
  plat::AutoLock hold(header_lock_);
  return headers_.shown;
}
JpegFrameHeader CJpegView::GetNextHeader() {
  plat::AutoLock hold(header_lock_);
  return headers_.next;
}
std::uint64_t CJpegView::GetRecordNo() { return GetShownHeader().record_no; }
std::uint32_t CJpegView::GetDataSize() { return GetShownHeader().data_size; }
int CJpegView::GetCameraChannel() { return GetShownHeader().channel; }
int CJpegView::GetCompression() { return GetShownHeader().compression; }
int CJpegView::GetFrameNumber() { return GetShownHeader().frame_no; }
int CJpegView::GetFrameRate() { return GetShownHeader().frame_rate; }
int CJpegView::GetImageExist() { return GetShownHeader().image_exist; }
// The value is in hundredths of a second; the date methods multiply it by 10 to get milliseconds.
int CJpegView::GetFrameMsec() { return GetShownHeader().hundredths; }
int CJpegView::GetStatus1() { return GetShownHeader().status1; }
int CJpegView::GetStatus2() { return GetShownHeader().status2; }

namespace {
// Sign 0 lies ahead of UTC, sign 1 behind, and any other sign gives 0. Sign 0 with 9 hours gives
// 540, sign 1 with 3 hours 30 minutes gives -210.
int ZoneMinutes(const JpegFrameHeader& h) {
  const int m = h.tz_hours * 60 + h.tz_minutes;
  return h.tz_sign == 0 ? m : h.tz_sign == 1 ? -m : 0;
}
}  // namespace

int CJpegView::GetFrameTimeZone() { return ZoneMinutes(GetShownHeader()); }
int CJpegView::GetNextFrameTimeZone() { return ZoneMinutes(GetNextHeader()); }
int CJpegView::GetTimeMode() { return GetShownHeader().time_mode != 0 ? 1 : 0; }
int CJpegView::GetNextFrameTimeMode() { return GetNextHeader().time_mode != 0 ? 1 : 0; }

std::int64_t CJpegView::ApplyTimeZone(std::int64_t seconds, int sign, int hours, int minutes) {
  // For 5 hours 30 minutes the shift is 19800 seconds, added for sign 0 and subtracted for sign 1.
  const std::int64_t shift = static_cast<std::int64_t>(hours) * 3600 + static_cast<std::int64_t>(minutes) * 60;
  return sign == 0 ? seconds + shift : sign == 1 ? seconds - shift : seconds;
}

std::string CJpegView::FormatDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The zone shift is already in the seconds, so the UTC conversion is used; a local one would
  // shift the time again.
  if (!gmtime_r(&t, &tm)) return std::string();
  char text[128];
  const std::size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(text, n);
}

std::string CJpegView::GetFrameDate() {
  const JpegFrameHeader h = GetShownHeader();
  // A time of 0 stands for no frame, and the result is then an empty text.
  if (h.seconds == 0) return std::string();
  return FormatDate(ApplyTimeZone(h.seconds, h.tz_sign, h.tz_hours, h.tz_minutes));
}

std::string CJpegView::GetNextFrameDate() {
  const JpegFrameHeader h = GetNextHeader();
  if (h.seconds == 0) return std::string();
  char ms[16];
  // Hundredths become three digits: 7 gives ":070".
  std::snprintf(ms, sizeof ms, ":%03d", h.hundredths * 10 % 1000);
  return FormatDate(ApplyTimeZone(h.seconds, h.tz_sign, h.tz_hours, h.tz_minutes)) + ms;
}

std::string CJpegView::GetNextListFrameDate() {
  JpegFrameHeader h;
  {
    plat::AutoLock hold(header_lock_);
    // The next recording's time is offered only while the gap flag is up. Flag and header are read
    // under one lock hold, so they belong together.
    if (headers_.record_gap != 1) return std::string();
    h = headers_.shown;
  }
  CFrameTime t;
  t.SetTime(h.next_seconds, h.next_hundredths * 10);
  return t.GetTimeString();
}

std::string CJpegView::GetVirtualFrameDate() {
  const JpegFrameHeader h = GetShownHeader();
  CFrameTime pos = GetCurrentFrameTime();
  std::int64_t seconds = pos.seconds();
  int ms = pos.GetMilliSec();
  // GetCurrentFrameTime gives zero outside file playback, in which case the shown frame's own time
  // is used.
  if (seconds == 0 && ms == 0) {
    seconds = h.seconds;
    ms = h.hundredths * 10;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, ":%03d", ms < 0 ? 0 : ms % 1000);
  return FormatDate(ApplyTimeZone(seconds, h.tz_sign, h.tz_hours, h.tz_minutes)) + tail;
}

std::string CJpegView::GetVirtualFileTop() {
  const std::int64_t ms = reader_->GetVirtualTop();
  CFrameTime t;
  t.SetTime(ms / 1000, static_cast<std::int32_t>(ms % 1000));
  return t.GetTimeString();
}

std::string CJpegView::GetVirtualFileEnd() {
  const std::int64_t ms = reader_->GetVirtualEnd();
  CFrameTime t;
  t.SetTime(ms / 1000, static_cast<std::int32_t>(ms % 1000));
  return t.GetTimeString();
}

int CJpegView::GetPlayState() {
  plat::AutoLock hold(header_lock_);
  return play_state_;
}
int CJpegView::GetPreviousState() {
  plat::AutoLock hold(header_lock_);
  return previous_state_;
}
// Leaves previous_state_ alone; a change that concerns both goes through SetStates, so that no
// reader sees a mixed pair.
void CJpegView::SetState(int state) {
  plat::AutoLock hold(header_lock_);
  play_state_ = state;
}
void CJpegView::SetStates(int state, int previous) {
  plat::AutoLock hold(header_lock_);
  play_state_ = state;
  previous_state_ = previous;
}
int CJpegView::GetPlayFileStatus() {
  const int s = GetPlayState();
  // A one-shot fetch is not reported as a playback state of its own; callers get 0 for it.
  return s == kPlayOneShot ? 0 : s;
}
int CJpegView::GetRecordGap() {
  plat::AutoLock hold(header_lock_);
  return headers_.record_gap;
}

// The playback position of file playback: the shown frame's time moved by the
// time since it was drawn (scaled by speed over the sync play adjust used for it),
// kept inside the playable range or short of the next frame.
CFrameTime CJpegView::GetCurrentFrameTime() {
  JpegViewHeaders h;
  int state = 0, previous = 0;
  {
    // Headers and states are copied in one lock hold, so the calculation below works on values of
    // the same moment.
    plat::AutoLock hold(header_lock_);
    h = headers_;
    state = play_state_;
    previous = previous_state_;
  }
  const bool paused = state == kPlayPaused && previous == kPlayFile;
  if (h.shown.seconds == 0 || !(state == kPlayFile || paused)) return CFrameTime();
  const std::int64_t t_ms = CJpegDrawThread::FrameMs(h.shown);
  // While paused, the time of the pause is used, which makes the position stand still.
  const plat::DWORD end = paused ? draw_->pause_moment_ms() : plat::timeGetTime();
  // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFF00 to 0x100 it is
  // 512 ms. Read as signed, a draw time later than the end gives a negative value, which is raised
  // to 0 below.
  const std::int64_t elapsed = static_cast<std::int32_t>(end - h.shown_draw_time_ms);
  // The speed and direction noted at the pause are used, since both settings may have been changed
  // since then.
  const double speed = std::fabs(paused ? draw_->paused_speed() : speed_.load());
  const bool reverse = (paused ? draw_->paused_direction() : show_mode_.load()) == 2;
  const double adjust = h.shown_sync_play_adjust > 0 ? h.shown_sync_play_adjust : 1.0;
  const double m = static_cast<double>(std::max<std::int64_t>(0, elapsed)) * (speed > 0 ? speed : 1.0) / adjust;
  // Cut to hundredths of a second: 333 ms at speed 4 and adjust 1.0 gives 1332, counted as 1330.
  const std::int64_t amount = static_cast<std::int64_t>(m / 10) * 10;
  std::int64_t pos = reverse ? t_ms - amount : t_ms + amount;
  if (h.next.seconds == 0) {
    std::int64_t first = 0, last = 0;
    if (reader_->GetRange(&first, &last)) {
      const std::int64_t low = std::min(first, reader_->GetVirtualTop());
      const std::int64_t high = std::max(last, reader_->GetVirtualEnd());
      // The upper bound is raised to low if needed, because std::clamp requires its bounds in
      // order.
      pos = std::clamp(pos, low, std::max(low, high));
    }
  } else {
    const std::int64_t n_ms = CJpegDrawThread::FrameMs(h.next);
    // The next frame is a limit only if it lies ahead in the playing direction. With frames at
    // 5000 and 5200 going forward, a computed 5330 is held at 5200 until that frame is shown.
    if (reverse && t_ms >= n_ms) pos = std::max(pos, n_ms);
    if (!reverse && t_ms <= n_ms) pos = std::min(pos, n_ms);
  }
  CFrameTime out;
  out.SetTime(pos / 1000, static_cast<std::int32_t>(pos % 1000));
  return out;
}

int CJpegView::ParseDateTime(const std::string& text, std::int64_t* seconds, int* milliseconds) {
  return quenlark::ParseDateTime(text, seconds, milliseconds);
}

// ---- Statistics

void CJpegView::ResetStatistics() {
  // Resets both rings and the published rates together, so an update cannot mix old samples with
  // new ones.
  plat::AutoLock hold(stats_lock_);
  *receive_stats_ = ReceiveStats{};
  *view_stats_ = ViewStats{};
  receive_frame_rate_ = 0.0f;
  receive_bit_rate_ = 0;
  view_rate_ = 0.0f;
  // Whole division by ten: a maximum view rate of 300 gives 30.
  live_display_rate_ = max_view_rate_ / 10;
}

void CJpegView::UpdateReceiveRate(std::uint32_t frame_bytes) {
  // The reader is asked before stats_lock_ is taken, so the lock is not held across a call into
  // another object.
  if (file_playback_) live_display_rate_ = static_cast<int>(reader_->RateLimit());
  plat::AutoLock hold(stats_lock_);
  ReceiveStats& r = *receive_stats_;
  const plat::DWORD now = plat::timeGetTime();
  // The first frame only starts the clock and is not counted, so a sample counts the frames that
  // arrive after its start.
  if (!r.started) {
    r.started = true;
    r.period_start = now;
    return;
  }
  ++r.frames;
  r.bytes += frame_bytes;
  const plat::DWORD elapsed = now - r.period_start;
  if (elapsed < 1000) return;
  const double s = elapsed / 1000.0;
  r.rates[r.index] = static_cast<float>(r.frames / s);
  // Kilobits of 1024 bits per second, over the real length of the period: 256000 bytes in 2
  // seconds give 1000.
  r.bit_rates[r.index] = static_cast<int>(static_cast<double>(r.bytes) * 8 / 1024 / s);
  r.index = (r.index + 1) % 5;
  r.count = std::min(r.count + 1, 5);
  float rate_sum = 0;
  std::int64_t bit_sum = 0;
  // Until the ring is full, the valid samples are slots 0 to count - 1; afterwards count covers
  // the whole ring, so their order does not matter.
  for (int i = 0; i < r.count; ++i) {
    rate_sum += r.rates[i];
    bit_sum += r.bit_rates[i];
  }
  receive_frame_rate_ = rate_sum / static_cast<float>(r.count);
  receive_bit_rate_ = static_cast<int>(bit_sum / r.count);
  r.period_start = now;
  r.frames = 0;
  r.bytes = 0;
}

void CJpegView::UpdateViewRate() {
  plat::AutoLock hold(stats_lock_);
  ViewStats& v = *view_stats_;
  const plat::DWORD now = plat::timeGetTime();
  // Counted before the start test, so the first picture belongs to the first sample, unlike in
  // UpdateReceiveRate.
  ++v.frames;
  if (!v.started) {
    v.started = true;
    v.period_start = now;
    return;
  }
  const plat::DWORD elapsed = now - v.period_start;
  if (elapsed < 1000) return;
  // Scaled by the real period: 30 pictures in 1200 ms give 25 per second.
  v.rates[v.index] = static_cast<float>(v.frames * 1000.0 / elapsed);
  v.index = (v.index + 1) % 10;
  v.count = std::min(v.count + 1, 10);
  float sum = 0;
  for (int i = 0; i < v.count; ++i) sum += v.rates[i];
  view_rate_ = sum / static_cast<float>(v.count);
  v.period_start = now;
  v.frames = 0;
}

void CJpegView::LiveFrameQueued(const JpegFrameRecord&) {}

// ---- Side data

bool CJpegView::PostCopy(plat::WPARAM code, const void* data, std::size_t size_bytes) {
  plat::HWND hwnd = host_ ? host_->GetControlWindow() : nullptr;
  if (!hwnd) return false;
  // A message without a block tells the window that this kind of data has ended.
  if (!data || size_bytes == 0) return plat::PostMessage(hwnd, kStreamNotifyMessage, code, 0);
  // The message is handled later, when the caller may have freed its data, so the window gets a
  // block of its own.
  void* copy = plat::NotifyBlockAlloc(size_bytes);
  if (!copy) return false;
  std::memcpy(copy, data, size_bytes);
  // The platform frees the copy when the post fails.
  return plat::PostMessageWithBlock(hwnd, kStreamNotifyMessage, code, copy);
}

// Posts copies of the record's side blocks to the window, then frees the originals and clears
// their slots, so the record must not be expected to carry them afterwards.
void CJpegView::ForwardSideData(JpegFrameRecord& record) {
  struct Forwarded {
    SideBlock block;
    CJpegDrawThread::SentMark mark;
    plat::WPARAM code;
  };
  static constexpr Forwarded kOrder[] = {
      {kBlock14, CJpegDrawThread::kMark112, kNotifyBlock14}, {kBlock33, CJpegDrawThread::kMark118, kNotifyBlock33},
      {kBlock15, CJpegDrawThread::kMark113, kNotifyBlock15}, {kBlock19, CJpegDrawThread::kMark114, kNotifyBlock19},
      {kBlock25, CJpegDrawThread::kMark116, kNotifyBlock25},
  };
  for (const Forwarded& f : kOrder) {
    SideData& b = record.blocks[f.block];
    // Remembers that data of this kind was sent, so its end is announced once. Two frames with
    // data followed by two without give two data messages, one empty message, then nothing.
    std::atomic<int>& sent = draw_->sent_mark(f.mark);
    if (b.data && b.size_bytes) {
      PostCopy(f.code, b.data, b.size_bytes);
      sent = 1;
    } else if (sent.exchange(0) == 1) {
      PostCopy(f.code, nullptr, 0);
    }
    FreeSideBlock(b.data);
    b = {};
  }
  // Stays at -1 when this record has no usable fish-eye block, so the mode of an earlier picture
  // does not linger.
  fish_eye_mode_ = -1;
  SideData& fish = record.blocks[kBlock24];
  if (fish.data && fish.size_bytes) {
    PostCopy(kNotifyFishEye, fish.data, fish.size_bytes);
    // Bytes 4 and 5 form a big-endian 16-bit value whose bits 10 and 11 are the mode: 0x08 0x00
    // gives 2. The size test protects these two reads.
    if (fish.size_bytes >= 6) fish_eye_mode_ = (((fish.data[4] << 8) | fish.data[5]) >> 10) & 3;
  }
  FreeSideBlock(fish.data);
  fish = {};
}

// ---- Links

bool CJpegView::PostNotify(plat::WPARAM code, plat::LPARAM value) {
  // Without a host or window the notice is dropped and false returned.
  plat::HWND hwnd = host_ ? host_->GetControlWindow() : nullptr;
  return hwnd && plat::PostMessage(hwnd, kStreamNotifyMessage, code, value);
}

JpegStreamSettings CJpegView::GetStreamSettings() {
  // Collects a copy for the stream side. The timeout and the certificate setting may change during
  // playback, so a later call can return different values.
  JpegStreamSettings s;
  s.http_port = http_port_;
  s.access_type = access_type_;
  s.proxy_name = GetProxyName();
  s.proxy_port = proxy_port_;
  s.http_timeout_s = http_timeout_s_;
  s.ignore_cert_errors = ignore_ssl_error_;
  s.retry_count = retry_count_;
  s.retry_time_s = retry_time_s_;
  s.live_off_retry_time_s = live_off_retry_time_s_;
  return s;
}

JpegPacing CJpegView::GetPacing() {
  JpegPacing p;
  p.speed = speed_;
  p.extend_pull_interval = extend_pull_interval_;
  p.sync_play_adjust = sync_play_adjust_;
  p.ab_repeat = ab_repeat_;
  p.point_a_ms = point_a_ms_;
  p.point_b_ms = point_b_ms_;
  return p;
}

std::string CJpegView::GetUrl(JpegUrl which) {
  switch (which) {
    case JpegUrl::kPush: return GetJPEGPushUrl();
    case JpegUrl::kPushStop: return GetJPEGPushStopUrl();
    case JpegUrl::kPull: return GetJPEGPullUrl();
    case JpegUrl::kOneShot: return GetOneShotUrl();
    case JpegUrl::kLiveRateCgi: return GetGetLiveFrameRateCgi();
  }
  // Reached only for a value outside the enumerators.
  return std::string();
}

JpegStartTime CJpegView::GetStartTime() {
  JpegStartTime t;
  t.given = start_time_given_;
  t.seconds = start_seconds_;
  t.milliseconds = start_milliseconds_;
  return t;
}

void CJpegView::SetNextFrameHeader(const JpegFrameHeader& header) {
  plat::AutoLock hold(header_lock_);
  headers_.next = header;
  // The side blocks stay owned by the queued record. Keeping their pointers here would leave them
  // dangling once that record is freed.
  for (auto& b : headers_.next.blocks) b = {};
}

void CJpegView::SetLiveDisplayRate(int fps, int interval_ms) {
  live_display_rate_ = fps;
  live_display_interval_ms_ = interval_ms;
}

// Yields 0 when there is no host.
plat::LPARAM CJpegView::GetFileCounter() { return host_ ? static_cast<plat::LPARAM>(host_->GetFileCount()) : 0; }

void CJpegView::GetBufferingFlags(int* a, int* b) {
  *a = buffering_a_;
  *b = buffering_b_;
}

// The qualifier selects the free function; the plain name would find this member and call itself.
const std::uint8_t* CJpegView::BlankPicture(std::size_t* size_bytes) { return media::BlankPicture(size_bytes); }

void CJpegView::SetListEdge(int mark, int list_index) { draw_->SetListEdge(mark, list_index); }

void CJpegView::SetBufferingFlags(int a, int b) {
  buffering_a_ = a;
  buffering_b_ = b;
}

int CJpegView::IsFileReaderIdle() { return reader_->IsBusy() ? 0 : 1; }

// The draw worker's stream restart of pull playback.
void CJpegView::RestartStream() {
  // A restart asked for before a stop must not start pulling again.
  if (GetPlayState() == kPlayPull) StreamCommand(CJpegStreamThread::kPull);
}

}  // namespace media
