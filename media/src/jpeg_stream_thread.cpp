#include "media/jpeg_stream_thread.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "media/jpeg_file.h"
#include "plat/http.h"
#include "plat/sync.h"
#include "plat/trace.h"

namespace media {

using plat::DWORD;

namespace {

// Keeps a clamped wait below plat::INFINITE, so a very long delay cannot turn into an endless one.
constexpr std::int64_t kMaxWait_ms = 0x7FFFFFFF;

std::int64_t ClampWait(double ms) {
  if (!(ms > 0)) return 0;  // also NaN
  // The range is tested before the cast because converting a double that does not fit the integer
  // type is undefined.
  return ms >= static_cast<double>(kMaxWait_ms) ? kMaxWait_ms : static_cast<std::int64_t>(ms);
}

// With these status1 values a reply without an image is over: ReceiveStep stops receiving and
// CloseStep goes idle instead of connecting again.
bool StatusEnds(int s1) { return s1 == 1 || s1 == 64 || s1 == 153; }

// The display rate a max view rate (tenths of fps) allows for a w x h picture.
double ViewRate(int max_view_rate, int w, int h) {
  // The height picks the pixel count that the allowance is scaled by. With max_view_rate 300, 640
  // x 480 gives 30 fps and 1280 x 960, four times the pixels, gives 7.5. Both callers check that w
  // and h are positive, as they are divisors here.
  const double c = h % 120 == 0 ? 307200.0 : 427136.0;
  const double r = static_cast<double>(max_view_rate) * c / (static_cast<double>(w) * h) / 10.0;
  return r < 30.0 ? r : 30.0;
}

// A rate of 7.5 gives 133 ms; a rate of zero or less gives 0 instead of dividing by it.
int IntervalMs(double rate) {
  if (!(rate > 0)) return 0;
  return static_cast<int>(ClampWait(1000.0 / rate));
}

}  // namespace

CJpegStreamThread::CJpegStreamThread(IJpegStreamPlayer& player) : player_(player), parser_(player) {
  // The bookkeeping runs before the player hears of the frame, so frames dropped by ForceClear are
  // already gone from the queue when LiveFrameQueued is called.
  parser_.set_live_frame_hook([this](const JpegFrameRecord& record) {
    LiveFrameBookkeeping(record);
    player_.LiveFrameQueued(record);
  });
}

// The player has ended the thread; what is left of a request closes without the
// stop request.
CJpegStreamThread::~CJpegStreamThread() { client_.CloseHttpSession(0); }

plat::HRESULT CJpegStreamThread::Stop() { return static_cast<plat::HRESULT>(Command(kIdle)); }

// ThreadProc answers kExit only after EndThread, so the session is closed and the buffers are
// freed before the reply is given.
plat::HRESULT CJpegStreamThread::Exit() {
  if (!ThreadExists()) return plat::E_FAIL;
  const auto hr = static_cast<plat::HRESULT>(CallWorker(kExit));
  Close();
  return hr;
}

// The thread is created on the first command. The second check catches a Create that did not
// produce one.
DWORD CJpegStreamThread::Command(DWORD cmd) {
  if (!ThreadExists()) Create();
  if (!ThreadExists()) return static_cast<DWORD>(plat::E_FAIL);
  return CallWorker(cmd);
}

// The result has a resolution of 10 ms: 12 seconds and 34 hundredths give 12340.
std::int64_t CJpegStreamThread::FrameMs(const JpegFrameHeader& header) {
  return static_cast<std::int64_t>(header.seconds) * 1000 + static_cast<std::int64_t>(header.hundredths) * 10;
}

std::int64_t CJpegStreamThread::SecondsToMs(std::int64_t seconds) { return media::SecondsToMs(seconds); }

// 1000 / whole frames per second as given; below one frame per second the tenths
// are used directly (10000 / tenths), so 0.5 fps gives 2000 ms.
int CJpegStreamThread::AllPlayInterval(int max_view_rate, int frame_rate) {
  // The division drops the tenths first: 75 becomes 7 and gives 142 ms. The picture's own
  // frame_rate, also in tenths, counts only when no max view rate is set, and 1000 ms applies when
  // neither is known.
  if (max_view_rate >= 10) return 1000 / (max_view_rate / 10);
  if (max_view_rate > 0) return 10000 / max_view_rate;
  if (frame_rate > 0) return 10000 / frame_rate;
  return 1000;
}

// --- The thread ---

bool CJpegStreamThread::BeginThread() {
  // ConnectStep increments the count before comparing it, so starting at -1 makes the first
  // failure number 0.
  retry_count_ = -1;
  connected_ = 1;
  low_mark_ = high_mark_ = 0;
  player_.RateManager().SetWrap(kStampWrapMs);
  return parser_.AllocBuffers();
}

void CJpegStreamThread::EndThread() {
  client_.CloseHttpSession(0);
  parser_.FreeBuffers();
}

DWORD CJpegStreamThread::ThreadProc() {
  BeginThread();
  int go_on = 1;
  while (go_on) {
    go_on = WaitCommand();
    // Exit ends the loop without another step (a live read could block).
    if (last_command_ != kExit) Step();
    // A stop command is answered after its step, so the caller gets the reply once CloseStep has
    // dealt with the request.
    if (reply_pending_ && IsStopCommand(last_command_)) {
      reply_pending_ = 0;
      Reply(0);
    }
  }
  EndThread();
  if (last_command_ == kExit) {
    reply_pending_ = 0;
    Reply(0);
  }
  return 0;
}

// Returns 0 to end the thread loop and 1 to run a step. When a handler has just set a pacing delay
// it asks to keep waiting, and the loop waits that long before any step runs.
int CJpegStreamThread::WaitCommand() {
  bool keep_waiting = false;
  for (;;) {
    DWORD timeout = plat::INFINITE;
    // When idle, or while a store is pending, only a command can end the wait. Otherwise wait_ms_
    // limits it.
    if (state_ != kStateIdle && player_.GetStorePending() != 1)
      timeout = static_cast<DWORD>(wait_ms_ < 0 ? 0 : wait_ms_ > kMaxWait_ms ? kMaxWait_ms : wait_ms_);
    const DWORD r = plat::WaitForMultiple({&RequestEvent()}, timeout);
    int result;
    if (r == plat::WAIT_OBJECT_0) {
      const DWORD cmd = GetRequest();
      // Commands that neither stop nor exit are answered before they are carried out, so the
      // caller does not sit through the connection attempt. The others set reply_pending_ and
      // ThreadProc answers them later.
      if (!IsStopCommand(static_cast<int>(cmd)) && cmd != kExit)
        Reply(0);
      else
        reply_pending_ = 1;
      result = TakeCommand(cmd, &keep_waiting);
    } else if (r == plat::WAIT_TIMEOUT || r == plat::WAIT_FAILED) {
      if (state_ == kStateIdle) return 1;
      result = WaitRanOut(&keep_waiting);
    } else {
      return 0;
    }
    if (!keep_waiting) return result;
    keep_waiting = false;
  }
}

int CJpegStreamThread::TakeCommand(DWORD cmd, bool* keep_waiting) {
  *keep_waiting = false;
  wait_end_ = plat::timeGetTime();
  client_.ClearAbort();  // the stop that asked for an abort has arrived
  last_command_ = static_cast<int>(cmd);
  mode_ = static_cast<int>(cmd);
  wait_ms_ = 0;
  previous_frame_ms_ = 0;
  player_.SetStreamActive(1);
  // A start begins with a clean header: a source whose pictures carry no
  // header items must not inherit the previous camera's date and channel.
  if (cmd == kLive || cmd == kPull || cmd == kAllPlay || cmd == kOneShot) parser_.ResetHeader();
  const bool estimate = player_.GetRateEstimateMode() != 0;
  int result = 1;
  switch (cmd) {
    case kLive:
      state_ = kStateConnect;
      if (estimate) mode_ = kRateQuery;
      break;
    case kStopLive:
    case kStopPull:
    case kStopAllPlay:
      state_ = kStateClose;
      retry_pending_ = 0;
      player_.SetStreamActive(0);
      break;
    case kPull:
      state_ = kStateConnect;
      if (estimate) mode_ = kPullMeasure;
      if (player_.GetStartTime().given == 1 && player_.FrameQueue().GetCount() > 0) {
        PaceFromStartTime(true);
        *keep_waiting = true;
      }
      break;
    case kAllPlay:
      state_ = kStateConnect;
      if (estimate) mode_ = kAllPlayMeasure;
      break;
    case kPause: state_ = kStateHold; break;
    case kStepForward:
    case kStepBack:
    case kThinPull:
    case kSyncStepForward:
    case kSyncStepBack: state_ = kStateConnect; break;
    case kOneShot:
      state_ = player_.FrameQueue().GetTotal() > kOneShotHold_bytes ? kStateHold : kStateConnect;
      break;
    case kThinLive:
      state_ = kStateClose;
      connected_ = 1;
      retry_pending_ = 0;
      break;
    case kExit:
      player_.SetStreamActive(0);
      result = 0;
      break;
    default: break;
  }
  if (state_ == kStateConnect) retry_count_ = -1;
  return result;
}

// Chooses what follows a finished wait by moving mode_ or state_ on. Modes that measure or probe
// hand over to their successor here.
int CJpegStreamThread::WaitRanOut(bool* keep_waiting) {
  *keep_waiting = false;
  wait_end_ = plat::timeGetTime();
  // After a failed connection, or a wait paced from the queue, the mode must stay as it is, so the
  // step simply runs in the current state.
  if (connected_ == 0) return 1;
  const int image_exist = parser_.header().image_exist;
  switch (mode_) {
    case kLive:
    case kAllPlay: FlowControl(); break;
    case kPull:
      if (player_.GetStartTime().given == 1) {
        PaceFromStartTime(false);
        *keep_waiting = true;
      } else {
        FlowControl();
      }
      break;
    case kPullMeasure:
      // No picture has come yet, so the measuring mode is kept for another try.
      if (image_exist == 0) return 1;
      if (player_.GetStartTime().given == 1) {
        // This clears the start time's given mark, so the next timeout takes the other branch and
        // switches to kPull.
        PaceFromStartTime(false);
        *keep_waiting = true;
      } else {
        mode_ = kPull;
        state_ = kStateConnect;
      }
      break;
    // A single picture has been dealt with; holding keeps the thread from fetching another until a
    // command arrives.
    case kPause:
    case kStepForward:
    case kStepBack:
    case kOneShot:
    case kSyncStepForward:
    case kSyncStepBack: state_ = kStateHold; break;
    case kRateQuery: mode_ = kSizeProbe; state_ = kStateConnect; break;
    case kSizeProbe: mode_ = kLive; state_ = kStateConnect; break;
    case kAllPlayMeasure: mode_ = kAllPlay; state_ = kStateConnect; break;
    case kThinLive: mode_ = kRateQuery; state_ = kStateConnect; break;
    case kThinPull: mode_ = kPull; state_ = kStateConnect; break;
    default: break;
  }
  return 1;
}

// Stops fetching when the queue has too little room and resumes once there is more than the
// threshold. Exactly at the threshold the state stays as it is.
void CJpegStreamThread::FlowControl() {
  if (parser_.header().image_exist == 0) return;
  const std::int64_t free_bytes = kQueueLimit_bytes - player_.FrameQueue().GetTotal();
  if (free_bytes < kHoldBelowFree_bytes) {
    state_ = kStateHold;
  } else if (state_ == kStateHold && free_bytes > kHoldBelowFree_bytes) {
    // Live holds with its request still open and can go on reading, while pull and all-play fetch
    // with a new request.
    if (mode_ == kLive) state_ = kStateReceive;
    if (mode_ == kPull || mode_ == kAllPlay) state_ = kStateConnect;
  }
}

// A delta of 200 ms at speed 2 with extend_pull_interval 1.5 and sync_play_adjust 1 gives 150 ms.
// A speed of zero or less counts as 1.
std::int64_t CJpegStreamThread::PacedWait(std::int64_t delta_ms, const JpegPacing& pacing) const {
  const double speed = pacing.speed > 0 ? pacing.speed : 1.0;
  const double stretched = std::trunc(pacing.extend_pull_interval * (static_cast<double>(delta_ms) / speed));
  return ClampWait(std::trunc(pacing.sync_play_adjust * stretched));
}

void CJpegStreamThread::PaceFromStartTime(bool from_queue) {
  const JpegStartTime start = player_.GetStartTime();
  // The milliseconds are cut to tens to match FrameMs, so 127 becomes 120 and equal times give a
  // difference of 0.
  const std::int64_t base = static_cast<std::int64_t>(start.seconds) * 1000 + start.milliseconds / 10 * 10;
  bool have = true;
  std::int64_t t = 0;
  if (from_queue) {
    JpegFrameRecord oldest;
    have = player_.FrameQueue().Peek(&oldest) == 0;
    t = FrameMs(oldest);
  } else {
    t = FrameMs(parser_.header());
  }
  // With an empty queue or a zero start time wait_ms_ keeps its value. The absolute difference
  // lets the frame lie on either side of the start time.
  if (have && base != 0) wait_ms_ = PacedWait(std::llabs(t - base), player_.GetPacing());
  player_.ClearStartTimeGiven();
  // Makes WaitRanOut return at once after this wait, so ConnectStep runs without further pacing or
  // flow control.
  if (from_queue) connected_ = 0;
}

// Sets the wait after a complete picture. All-play uses its fixed interval divided by the speed;
// pull uses the time between this picture and the previous one, in either direction.
void CJpegStreamThread::PacePicture() {
  if (mode_ == kAllPlay) {
    const JpegPacing pacing = player_.GetPacing();
    const double speed = pacing.speed > 0 ? pacing.speed : 1.0;
    wait_ms_ = ClampWait(std::trunc(all_play_interval_ms_ / speed));
    return;
  }
  if (mode_ != kPull) return;
  const JpegPacing pacing = player_.GetPacing();
  const JpegFrameHeader& h = parser_.header();
  const std::int64_t t = FrameMs(h);
  const std::int64_t p = previous_frame_ms_;
  previous_frame_ms_ = t;
  // The first picture has no predecessor and is not delayed. Times 12140 and then 12340 give a
  // delta of 200 ms; a picture without a time uses kPlainDelta_ms.
  wait_ms_ = p == 0 ? 0 : PacedWait(t == 0 ? kPlainDelta_ms : std::llabs(t - p), pacing);
  // At these two statuses the repeat point replaces the picture's time, so the next delta is
  // measured from that point. If the previous time was already the point, the plain delta keeps
  // the wait from depending on this reply's time.
  if (pacing.ab_repeat == 1 && (h.status1 == 39 || h.status1 == 40)) {
    const std::int64_t point = h.status1 == 39 ? pacing.point_b_ms : pacing.point_a_ms;
    previous_frame_ms_ = point;
    if (p == point) wait_ms_ = PacedWait(kPlainDelta_ms, pacing);
  }
}

// --- Steps ---

void CJpegStreamThread::Step() {
  switch (state_) {
    case kStateIdle: break;
    case kStateConnect: ConnectStep(); break;
    case kStateReceive:
      ReceiveStep();
      // Closing in the same step ends the request before the next wait begins.
      if (state_ == kStateClose) CloseStep();
      break;
    case kStateClose: CloseStep(); break;
    // Holding wakes up at intervals, which gives FlowControl the chance to see that the queue has
    // drained.
    case kStateHold: wait_ms_ = kHoldWait_ms; break;
    default: player_.PostError(kErrReceiveFailed); break;
  }
}

std::string CJpegStreamThread::LiveUrl() {
  const std::string url = player_.GetUrl(JpegUrl::kPush);
  if (player_.GetRateEstimateMode() == 0) return url;
  char skip[32];
  // The level counts from 1, the parameter from 0: level 1 sends SKIP=0 and level 3 sends SKIP=2.
  std::snprintf(skip, sizeof skip, "&SKIP=%d", player_.GetThinningLevel() - 1);
  return url + skip;
}

// Runs before each session is created, so changed settings take effect with the next connection.
void CJpegStreamThread::CopySettings() {
  const JpegStreamSettings s = player_.GetStreamSettings();
  client_.port = s.http_port;
  client_.access_type = s.access_type;
  client_.proxy_name = s.proxy_name;
  client_.proxy_port = s.proxy_port;
  client_.timeout_ms = static_cast<std::int32_t>(SecondsToMs(s.http_timeout_s));
  client_.ignore_cert_errors = s.ignore_cert_errors;
}

void CJpegStreamThread::CopyOldestHeader() {
  JpegFrameRecord oldest;
  if (player_.FrameQueue().Peek(&oldest) == 0) player_.SetNextFrameHeader(oldest);
}

void CJpegStreamThread::PostReceiveFailed() {
  if (!client_.AbortRequested()) player_.PostError(kErrReceiveFailed);
}

void CJpegStreamThread::PostConnectError() {
  if (client_.AbortRequested()) return;  // the player stopped the request
  const std::int32_t code = quenlark::ConnectErrCode(client_, plat::GetLastInternetError());
  if (code != 0) player_.PostError(code);
}

// Gets data from one of three sources: a queued frame for the step modes, a block in the image
// store, or a new HTTP session. On success it goes straight on to receiving.
void CJpegStreamThread::ConnectStep() {
  parser_.BeginReply(mode_);
  JpegFrameHeader& h = parser_.header();
  // Clears what the previous reply left, since CloseStep decides by these fields even when the
  // connection fails.
  h.image_exist = 1;
  h.status1 = h.status2 = 0;
  const bool step = mode_ == kStepForward || mode_ == kStepBack || mode_ == kSyncStepForward || mode_ == kSyncStepBack;
  if (step && player_.FrameQueue().GetCount() > 0) {
    CopyOldestHeader();
    if (mode_ == kStepForward || mode_ == kStepBack) {
      player_.PostNotify(kNotifyImageReady, player_.GetFileCounter());
    } else {
      player_.SetSyncStepResult(0);
      player_.SignalResult();
    }
    // state_ is still kStateConnect here. Without this flag WaitRanOut would not move to hold, and
    // the same step would run again.
    connected_ = 1;
    return;
  }
  switch (mode_) {
    case kLive: client_.url = LiveUrl(); break;
    case kOneShot: client_.url = player_.GetUrl(JpegUrl::kOneShot); break;
    case kRateQuery: {
      client_.url = player_.GetUrl(JpegUrl::kLiveRateCgi);
      const std::string push = player_.GetUrl(JpegUrl::kPush);
      const std::size_t at = push.find("CAM=");
      camera_no_ = 0;
      // "CAM=12&" gives 12, and a URL without "CAM=" gives 0. The limit on camera_no_ keeps it to
      // eight digits, so the int cannot overflow.
      for (std::size_t k = at == std::string::npos ? push.size() : at + 4;
           k < push.size() && push[k] >= '0' && push[k] <= '9' && camera_no_ < 10000000; ++k)
        camera_no_ = camera_no_ * 10 + (push[k] - '0');
      player_.SetCameraNo(camera_no_);
      break;
    }
    default: client_.url = player_.GetUrl(JpegUrl::kPull); break;
  }
  CopySettings();
  bool ok;
  bool requested = false;
  if (player_.ImageStore().GetCount() > 0) {
    ok = true;
  } else {
    // A request still open (a pause, then a restart) is closed first.
    if (client_.has_main_request()) client_.CloseHttpSession(0);
    requested = true;
    try {
      ok = client_.CreateHttpSession() != 0;
    } catch (...) {
      plat::OutputDebugString("Exception in CreateHttpSession\n");
      ok = false;
    }
  }
  connected_ = ok ? 1 : 0;
  if (ok) {
    // Stored data involves no request, so the notification carries 0 in place of an HTTP status.
    if (mode_ == kLive) player_.PostNotify(kNotifyLiveStarted, requested ? client_.StatusCode() : 0);
    state_ = kStateReceive;
    ReceiveStep();
    if (state_ == kStateClose) CloseStep();
    return;
  }
  ++retry_count_;
  const int retries = player_.GetStreamSettings().retry_count;
  // With a retry count of 3, failures numbered 0, 1 and 2 are retried, and the fourth, number 3,
  // posts the error. -1 retries without end. CloseStep repeats this test and goes idle when the
  // retries are used up.
  if (retries == -1 || retries > retry_count_) {
    retry_pending_ = 1;
  } else {
    PostConnectError();
    if (mode_ == kOneShot || mode_ == kSyncStepForward || mode_ == kSyncStepBack)
      player_.SignalResult();
    else
      retry_pending_ = 1;
  }
  // The close is left to the next pass; the zero wait lets a waiting command in before it.
  state_ = kStateClose;
  wait_ms_ = 0;
}

int CJpegStreamThread::ReadData() {
  plat::InternetAttemptConnect(0);
  if (!client_.RequestUsable()) {
    if (client_.has_main_request()) PostReceiveFailed();
    if (!read_check_failed_) {
      read_check_failed_ = 1;
      plat::Sleep(read_check_pause_first_ms_);
      return 1;
    }
    read_check_failed_ = 0;
    PostReceiveFailed();
    if (retry_pending_) {
      retry_pending_ = 0;
      PostReceiveFailed();
    } else {
      retry_pending_ = 1;
    }
    plat::Sleep(read_check_pause_second_ms_);
    return 0;
  }
  DWORD available = 0;
  if (!client_.QueryDataAvailable(&available)) {
    PostReceiveFailed();
    return 0;
  }
  if (available == 0) {
    player_.PostNotify(kNotifyNoData, 0);
    parser_.EmptyWindow();
    wait_ms_ = 10;
    return 1;
  }
  read_check_failed_ = 0;
  std::size_t total = 0;
  try {
    if (mode_ == kLive || mode_ == kThinLive) {
      std::size_t n = parser_.WindowFree();
      if (n > available) n = available;
      const DWORD got = client_.Read(parser_.WindowFreeStart(), static_cast<DWORD>(n));
      parser_.Received(got);
      total = got;
    } else {
      while (parser_.WindowFree() > 0) {
        const std::size_t free_bytes = parser_.WindowFree();
        const DWORD ask = free_bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(free_bytes);
        const DWORD got = client_.Read(parser_.WindowFreeStart(), ask);
        if (got == 0) break;
        parser_.Received(got);
        total += got;
      }
    }
  } catch (...) {
    PostReceiveFailed();
    return 0;
  }
  retry_pending_ = 0;
  return client_.last_read() == quenlark::CHttpClient::ReadOutcome::kFailed && total == 0 ? 0 : 1;
}

void CJpegStreamThread::ReceiveStep() {
  retry_count_ = -1;
  wait_ms_ = 0;
  int ok;
  std::size_t before = parser_.WindowCount();
  if (player_.ImageStore().GetCount() > 0) {
    std::uint8_t* block = nullptr;
    std::size_t size = 0;
    player_.ImageStore().Pop(&block, &size);
    parser_.EmptyWindow();
    before = 0;
    parser_.Append(block, size);
    CImageManage::FreeStoreBlock(block);
    ok = 1;
  } else {
    ok = ReadData();
  }
  const bool no_bytes = parser_.WindowCount() <= before;
  if (!ok || no_bytes) {
    if (mode_ == kStepForward || mode_ == kStepBack) player_.PostNotify(kNotifyImageReady, player_.GetFileCounter());
    if (mode_ == kOneShot || mode_ == kSyncStepForward || mode_ == kSyncStepBack) player_.SignalResult();
    if (ok && parser_.header().status1 == 153) live_off_wait_ = true;
    if (mode_ == kLive) retry_pending_ = 1;
    state_ = kStateClose;
    return;
  }
  switch (mode_) {
    case kRateQuery:
      RateReply();
      parser_.EmptyWindow();
      state_ = kStateClose;
      return;
    case kSizeProbe: {
      const std::uint8_t* w = parser_.WindowFreeStart() - parser_.WindowCount();
      const bool soi = parser_.WindowCount() >= 2 && w[0] == 0xFF && w[1] == 0xD8;
      JpegSize size{};
      const bool known = soi && GetJpegSize(w, parser_.WindowCount(), &size);
      parser_.AnalHttpSession();
      SizeProbe(soi, known, size.width, size.height);
      state_ = kStateClose;
      return;
    }
    case kPullMeasure:
    case kThinPull:
      MeasureRate();
      parser_.AnalHttpSession();
      parser_.EmptyWindow();
      state_ = kStateClose;
      return;
    case kAllPlayMeasure:
      if (parser_.AnalHttpSession() == 0) {
        all_play_interval_ms_ = AllPlayInterval(player_.GetMaxViewRate(), parser_.header().frame_rate);
        player_.SetAllPlayInterval(all_play_interval_ms_);
      }
      parser_.EmptyWindow();
      state_ = kStateClose;
      return;
    default: break;
  }
  if (mode_ == kLive) player_.SetThinningInEffect(player_.GetThinningLevel());
  const int r = parser_.AnalHttpSession();
  const bool step = mode_ == kStepForward || mode_ == kStepBack;
  const bool sync = mode_ == kSyncStepForward || mode_ == kSyncStepBack;
  if (step || sync) {
    CopyOldestHeader();
    if (player_.GetStorePending() == 1) {
      if (step) player_.PostNotify(kNotifyValue, 0);
      if (sync) {
        player_.SetSyncStepResult(-2);
        player_.SignalResult();
      }
      player_.SetStorePending(0);
    } else {
      if (step) player_.PostNotify(kNotifyImageReady, player_.GetFileCounter());
      if (sync) {
        player_.SetSyncStepResult(0);
        player_.SignalResult();
      }
    }
  }
  if (r == 1) {
    const JpegFrameHeader& h = parser_.header();
    state_ = h.image_exist == 0 && StatusEnds(h.status1) ? kStateClose : kStateReceive;
  } else {
    // A queued one-shot picture is answered by the draw worker once it is
    // shown; a reply that queued nothing is answered here.
    if (mode_ == kOneShot && !parser_.QueuedInReply()) player_.SignalResult();
    PacePicture();
    state_ = kStateClose;
  }
}

// The value after "LIVE_RATE_<camera>CH=" within the received bytes.
void CJpegStreamThread::RateReply() {
  char key[48];
  // Camera 3 gives the key "LIVE_RATE_03CH="; a value of 150 after it is read as 15.0 fps.
  std::snprintf(key, sizeof key, "%s%02d%s%s", "LIVE_RATE_", camera_no_, "CH", "=");
  const std::size_t key_len = std::strlen(key);
  const char* body = reinterpret_cast<const char*>(parser_.WindowFreeStart() - parser_.WindowCount());
  const std::string_view text(body, parser_.WindowCount());
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos || at + key_len >= text.size()) {
    player_.PostError(kErrNoRateForCamera);
    // Without a rate there is nothing to thin by, so the size probe is skipped and live starts
    // directly.
    mode_ = kLive;
    return;
  }
  const std::string_view value = text.substr(at + key_len);
  if (value.substr(0, 3) == "ALL") {
    player_.SetCameraLiveRate(30.0f);
    return;
  }
  std::int64_t tenths = 0;
  for (std::size_t k = 0; k < value.size() && value[k] >= '0' && value[k] <= '9' && tenths < 1000000; ++k)
    tenths = tenths * 10 + (value[k] - '0');
  player_.SetCameraLiveRate(static_cast<float>(tenths) / 10.0f);
}

void CJpegStreamThread::SizeProbe(bool starts_with_soi, bool size_known, int width, int height) {
  const JpegFrameHeader& h = parser_.header();
  if (h.status1 == 153 || !starts_with_soi) {
    parser_.EmptyWindow();
    // Together with retry_pending_ this repeats the probe: WaitRanOut leaves the mode alone, and
    // live_off_wait_ selects the live-off retry time.
    connected_ = 0;
    retry_pending_ = 1;
    live_off_wait_ = true;
    return;
  }
  const int max_view = player_.GetMaxViewRate();
  float camera = player_.GetCameraLiveRate();
  if (max_view == 0 || camera == 0 || !size_known || width <= 0 || height <= 0) {
    player_.SetThinningLevel(1);
    return;
  }
  if (camera == 30.0f && width == 1280 && height == 960) camera = 10.0f;
  if (camera == 30.0f && width == 960 && height == 720) camera = 20.0f;
  const double r = ViewRate(max_view, width, height);
  player_.SetLiveDisplayRate(static_cast<int>(r), IntervalMs(r));
  // A rate too small to show anything thins nothing.
  const double level = r > 0 ? std::ceil(camera / r) : 1.0;
  player_.SetThinningLevel(level < 1 ? 1 : level > 1000000 ? 1000000 : static_cast<int>(level));
}

// Pull playback with the rate measurement: the display rate the max view rate
// allows for this picture, and the pacing timer.
void CJpegStreamThread::MeasureRate() {
  // Stopping comes first, so a picture whose size cannot be read leaves pacing off.
  player_.PostNotify(kNotifyPacingStop, 0);
  const int max_view = player_.GetMaxViewRate();
  JpegSize size{};
  const std::uint8_t* w = parser_.WindowFreeStart() - parser_.WindowCount();
  if (max_view == 0 || !GetJpegSize(w, parser_.WindowCount(), &size) || size.width <= 0 || size.height <= 0) return;
  const double r = ViewRate(max_view, size.width, size.height);
  const int interval = IntervalMs(r);
  player_.SetLiveDisplayRate(static_cast<int>(r), interval);
  player_.PostNotify(kNotifyPacingStart, interval);
}

std::int64_t CJpegStreamThread::RemainingWait() const {
  // The unsigned 32-bit difference stays right when timeGetTime wraps: from 0xFFFFFFF0 to 0x10 is
  // 32 ms. With a wait of 200 ms and 50 ms spent, 150 ms remain.
  const std::int64_t spent = static_cast<DWORD>(plat::timeGetTime() - wait_end_);
  return wait_ms_ > spent ? wait_ms_ - spent : 0;
}

void CJpegStreamThread::CloseStep() {
  const JpegFrameHeader& h = parser_.header();
  const int s1 = h.status1;
  const bool stop_url = mode_ == kStopLive || mode_ == kThinLive || (mode_ == kLive && connected_ == 1);
  try {
    const std::string stop = stop_url ? player_.GetUrl(JpegUrl::kPushStop) : std::string();
    // Without a stop URL (an internal stop) there is no request to send.
    if (!stop.empty() && !(h.image_exist == 0 && s1 == 1 && mode_ != kStopLive)) {
      client_.url = stop;
      client_.CloseHttpSession(1);
    } else {
      client_.CloseHttpSession(0);
      if (mode_ == kStopPull) player_.PostNotify(kNotifyPacingStop, 0);
    }
  } catch (...) {
    plat::OutputDebugString("Exception in CloseHttpSession\n");
  }
  if (retry_pending_) {
    const JpegStreamSettings s = player_.GetStreamSettings();
    state_ = s.retry_count == -1 || s.retry_count > retry_count_ ? kStateConnect : kStateIdle;
    wait_ms_ = SecondsToMs(live_off_wait_ ? s.live_off_retry_time_s : s.retry_time_s);
    live_off_wait_ = false;
  } else if (mode_ == kStopLive || mode_ == kStopPull || mode_ == kStopAllPlay) {
    state_ = kStateIdle;
  } else if (StatusEnds(s1)) {
    state_ = h.image_exist != 0 ? kStateConnect : kStateIdle;
    if (state_ == kStateConnect) wait_ms_ = RemainingWait();
  } else if (h.image_exist == 1 || s1 == 39 || s1 == 40) {
    state_ = kStateConnect;
    wait_ms_ = RemainingWait();
  } else {
    state_ = kStateHold;
  }
}

// --- Live-frame bookkeeping ---

void CJpegStreamThread::LiveFrameBookkeeping(const JpegFrameRecord& record) {
  quenlark::CRateManage& rate = player_.RateManager();
  if (rate.receive_wait_ms() == 0) return;
  // The modulo keeps the stamp within 32 bits. Stamps therefore start again from 0 after 1048576
  // seconds, which is why BeginThread gives the rate manager a wrap.
  const std::uint32_t stamp = ((record.seconds % 1048576u) * 100u + record.hundredths) * 10u;
  rate.AddFrame(0, stamp);
  const int current = rate.GetCurrentCount();
  int a = 0;
  int b = 0;
  player_.GetBufferingFlags(&a, &b);
  if (current == 0 || a != 1 || b != 0) return;
  CheckBufferLevel(player_.FrameQueue().GetCount(), current);
  ForceClear(current);
}

// With current at 30, low is reported below 6 and recovered at 24, high at 54 and eased below 36.
// The gaps and the two marks keep a level that hovers around one limit from posting repeatedly.
void CJpegStreamThread::CheckBufferLevel(int queued, int current) {
  const double c = current;
  if (queued < static_cast<int>(0.2 * c) && !low_mark_) {
    player_.PostError(kErrBufferLow);
    low_mark_ = 1;
  }
  if (queued >= static_cast<int>(0.8 * c) && low_mark_) {
    player_.PostError(kErrBufferRecovered);
    low_mark_ = 0;
  }
  if (queued < static_cast<int>(1.2 * c) && high_mark_) {
    player_.PostError(kErrBufferEased);
    high_mark_ = 0;
  }
  if (queued >= static_cast<int>(1.8 * c) && !high_mark_) {
    player_.PostError(kErrBufferHigh);
    high_mark_ = 1;
  }
}

// Drops the oldest frames once the queue exceeds eight times current: at 30, a queue of 241 is cut
// to 30. The product is 64-bit so it cannot overflow.
void CJpegStreamThread::ForceClear(int current) {
  CJpegBuffer& queue = player_.FrameQueue();
  if (static_cast<std::int64_t>(queue.GetCount()) <= 8LL * current) return;
  player_.PostError(kErrBufferForceClear);
  plat::OutputDebugString("V BUFFER_FORCE_CLEAR\n");
  quenlark::CRateManage& rate = player_.RateManager();
  JpegFrameRecord oldest;
  while (queue.GetCount() > current && queue.Pop(&oldest) == 0) {
    // The side data is forwarded before FreeRecord releases the record it comes from.
    player_.ForwardSideData(oldest);
    queue.FreeRecord(oldest);
    // Takes a frame from the rate manager for each one dropped, so its count follows the queue.
    rate.TakeFrame(0);
    if (rate.GetPending() == 0) rate.Shift();
  }
}

}  // namespace media
