#include "media/jpeg_draw_thread.h"

#include <cstdlib>
#include <cstring>

#include "media/jpeg_reader_link.h"
#include "plat/sync.h"

namespace media {

using plat::DWORD;

CJpegDrawThread::CJpegDrawThread(IJpegDrawPlayer& player) : player_(player) {}

// An owner that did not send exit gets it here, while the player is still whole.
CJpegDrawThread::~CJpegDrawThread() {
  if (ThreadExists()) Exit();
  std::free(work_buffer_);
}

plat::HRESULT CJpegDrawThread::Stop() { return static_cast<plat::HRESULT>(Command(kCmdStopSlot)); }

plat::HRESULT CJpegDrawThread::Exit() {
  if (!ThreadExists()) return plat::E_FAIL;
  // The worker replies to kCmdExit after EndThread, so the picture copy has been released before
  // Close is called.
  const auto hr = static_cast<plat::HRESULT>(CallWorker(kCmdExit));
  Close();
  return hr;
}

DWORD CJpegDrawThread::Command(DWORD cmd) {
  if (!ThreadExists()) Create();
  if (!ThreadExists()) return static_cast<DWORD>(plat::E_FAIL);
  return CallWorker(cmd);
}

bool CJpegDrawThread::StoreShownJpeg(const std::uint8_t* data, std::size_t size_bytes) {
  plat::AutoLock hold(player_.JpegCopyLock());
  // A refused picture also empties the copy, so CopyShownJpeg then returns false rather than an
  // older picture.
  if (!work_buffer_ || !data || size_bytes > kWorkBuffer_bytes) {
    work_bytes_ = 0;
    return false;
  }
  std::memcpy(work_buffer_, data, size_bytes);
  work_bytes_ = size_bytes;
  return true;
}

// On entry *size_bytes is the room in out, on success the number of bytes copied. Too little room
// returns false and changes neither.
bool CJpegDrawThread::CopyShownJpeg(std::uint8_t* out, std::size_t* size_bytes) {
  plat::AutoLock hold(player_.JpegCopyLock());
  if (!work_buffer_ || work_bytes_ == 0 || !out || !size_bytes || *size_bytes < work_bytes_) return false;
  std::memcpy(out, work_buffer_, work_bytes_);
  *size_bytes = work_bytes_;
  return true;
}

std::size_t CJpegDrawThread::shown_jpeg_bytes() {
  plat::AutoLock hold(player_.JpegCopyLock());
  return work_bytes_;
}

bool CJpegDrawThread::BeginThread() {
  plat::AutoLock hold(player_.JpegCopyLock());
  // If this fails the worker still runs; StoreShownJpeg and CopyShownJpeg then find no buffer and
  // return false.
  if (!work_buffer_) work_buffer_ = static_cast<std::uint8_t*>(std::malloc(kWorkBuffer_bytes));
  work_bytes_ = 0;
  return work_buffer_ != nullptr;
}

void CJpegDrawThread::EndThread() {
  plat::AutoLock hold(player_.JpegCopyLock());
  std::free(work_buffer_);
  work_buffer_ = nullptr;
  work_bytes_ = 0;
}

DWORD CJpegDrawThread::ThreadProc() {
  BeginThread();
  SetWaitTimer(0);
  while (WaitCommand()) {
    Cycle();
    // Stop, pause and single-picture commands are answered here, after one Cycle has run with the
    // new state. SavePauseMoment goes before Reply so that the moment is recorded when the caller
    // continues.
    if (reply_pending_) {
      SavePauseMoment();
      reply_pending_ = 0;
      Reply(0);
    }
    // wait_ms_ can be 0, for instance after a late playback cycle, and is then raised to the
    // minimum.
    SetWaitTimer(wait_ms_ < kMinArmedWait_ms ? kMinArmedWait_ms : wait_ms_);
  }
  EndThread();
  reply_pending_ = 0;
  Reply(0);
  return 0;
}

// A pending command goes before the timer, so a long wait never delays it.
int CJpegDrawThread::WaitCommand() {
  const DWORD r = plat::WaitForMultiple({&RequestEvent(), &wait_timer_}, plat::INFINITE);
  if (r == plat::WAIT_FAILED) {
    // The sleep keeps a wait that fails at once from turning the loop into a busy one.
    plat::Sleep(kMinArmedWait_ms);
    return 1;
  }
  if (r != plat::WAIT_OBJECT_0) return 1;
  const DWORD cmd = GetRequest();
  const int go_on = TakeCommand(cmd);
  // Live, both play commands and unknown ones are answered before the cycle, so their caller does
  // not sit through it. For kCmdExit go_on is 0 and ThreadProc replies at its end.
  if (go_on && !reply_pending_) Reply(reply_value_);
  return go_on;
}

int CJpegDrawThread::TakeCommand(DWORD cmd) {
  // A deferred reply is the default; branches that want an immediate one clear reply_pending_.
  // Every command also re-arms the file-edge notice and drops a restart planned by PlayInterval.
  reply_pending_ = 1;
  reply_value_ = 0;
  edge_posted_ = 0;
  restart_pending_ = 0;
  switch (cmd) {
    case kCmdStopSlot:
    case kCmdStopLive:
    case kCmdStopPlay:
    case kCmdStopAllPlay: draw_state_ = kStateIdle; break;
    case kCmdLive:
      player_.SetBufferingFlags(0, 0);
      first_frame_ = 0;
      av_sync_posted_ = 0;
      [[fallthrough]];
    case kCmdPlay:
    case kCmdAllPlay:
      draw_state_ = kStateRun;
      reply_pending_ = 0;
      break;
    case kCmdShowOne:
    case kCmdShowAgain: draw_state_ = kStateRun; break;
    case kCmdPause: draw_state_ = kStatePause; break;
    case kCmdExit: last_command_ = kCmdExit; return 0;
    default:  // unknown: answered at once, nothing changes
      reply_pending_ = 0;
      reply_value_ = static_cast<DWORD>(plat::E_NOTIMPL);
      return 1;
  }
  last_command_ = static_cast<int>(cmd);
  // PlayCycle can return without setting wait_ms_, so without this reset it could inherit the 1000
  // ms of an idle or paused state.
  wait_ms_ = 0;
  return 1;
}

void CJpegDrawThread::Cycle() {
  // draw_state_ is tested before last_command_, so an idle or paused worker takes no frames,
  // whatever command came last.
  switch (draw_state_) {
    case kStateIdle:
      first_frame_ = 0;
      wait_ms_ = 1000;
      return;
    case kStatePause: wait_ms_ = 1000; return;
    default: break;
  }
  switch (last_command_) {
    case kCmdLive: LiveCycle(); break;
    case kCmdPlay:
    case kCmdAllPlay: PlayCycle(); break;
    case kCmdShowOne:
    case kCmdShowAgain: SingleCycle(); break;
    default: wait_ms_ = 1000; break;
  }
}

// --- Live ---

void CJpegDrawThread::PostAvSyncOnce() {
  if (av_sync_posted_) return;
  av_sync_posted_ = 1;
  player_.WriteAVSyncLog("J Live First Frame");
  if (player_.GetAVSyncMode() == 1) player_.PostNotify(kNotifyAvSync, 1);
}

void CJpegDrawThread::ShowLiveFrame(JpegFrameRecord& record) {
  player_.ForwardSideData(record);
  if (player_.OnJpegReceived(record.jpeg_data, record.jpeg_size_bytes) == 1) player_.UpdateViewRate();
  const int s1 = record.status1;
  // Any other status, or a missing image, stops live drawing until a command sets kStateRun again;
  // the shown header then stays that of an earlier picture.
  if (record.image_exist == 1 && (s1 == 1 || s1 == 64 || s1 == 153))
    CopyToShown(record, plat::timeGetTime(), 1.0);
  else
    draw_state_ = kStateIdle;
  FreeFrame(record);
}

void CJpegDrawThread::LiveCycle() {
  quenlark::CRateManage& rate = player_.RateManager();
  const std::int32_t w = rate.receive_wait_ms();
  JpegFrameRecord record;
  // Without a receive wait there is no buffering: a frame is shown as soon as it is found, with a
  // new look after 1 ms, or 10 ms if the queue was empty.
  if (w == 0) {
    if (player_.FrameQueue().Pop(&record) != 0) {
      wait_ms_ = 10;
      return;
    }
    first_frame_ = 1;
    PostAvSyncOnce();
    ShowLiveFrame(record);
    wait_ms_ = 1;
    return;
  }

  const DWORD cycle_start = plat::timeGetTime();
  const int queued = player_.FrameQueue().GetCount();
  // The player keeps both flags between cycles. After the first wait a becomes 1 and
  // kErrBufferingStarted is posted; an empty queue then sets b, and the next queued frame clears
  // it with kErrBufferRefilled. While the queue stays empty, kErrBufferDry is posted in each
  // cycle.
  int a = 0, b = 0;
  player_.GetBufferingFlags(&a, &b);
  if (queued > 0 && !first_frame_) {
    // The first frames: wait one receive wait time before showing anything.
    PostAvSyncOnce();
    first_frame_ = 1;
    wait_ms_ = w;
    return;
  }
  if (queued == 0 && !a) {
    // Buffering has not begun yet, so the next frame to arrive has to go through the full receive
    // wait again.
    first_frame_ = 0;
    wait_ms_ = 1;
    return;
  }
  if (!a) {
    a = 1;
    player_.PostError(kErrBufferingStarted);
  } else if (b && queued > 0) {
    b = 0;
    player_.PostError(kErrBufferRefilled);
  }
  if (queued == 0) {
    b = 1;
  } else if (rate.HasFrames() > 0 && player_.FrameQueue().Pop(&record) == 0) {
    ShowLiveFrame(record);
    rate.TakeFrame(0);
  }
  player_.SetBufferingFlags(a, b);
  wait_ms_ = rate.GetWaitTime(cycle_start, plat::timeGetTime(), 0);
  if (b) player_.PostError(kErrBufferDry);
  rate.AdvanceAfterTake();
}

// --- Playback ---

bool CJpegDrawThread::BuildStartFrame(JpegFrameRecord* record) {
  JpegFrameRecord first;
  const bool have_first = player_.FrameQueue().Peek(&first) == 0;
  const JpegStartTime start = player_.GetStartTime();
  const JpegPacing pacing = player_.GetPacing();
  *record = JpegFrameRecord{};
  {
    plat::AutoLock hold(player_.HeaderLock());
    static_cast<JpegFrameHeader&>(*record) = player_.Headers().shown;
  }
  if (record->seconds != 0) {
    // Nothing new is decoded: the current picture stays.
    record->jpeg_data = &empty_byte_;
    record->jpeg_size_bytes = 0;
    record->data_size = 0;
  } else {
    std::size_t blank_bytes = 0;
    record->jpeg_data = const_cast<std::uint8_t*>(player_.BlankPicture(&blank_bytes));
    record->jpeg_size_bytes = static_cast<std::int32_t>(blank_bytes);
    record->data_size = static_cast<std::uint32_t>(blank_bytes);
  }
  record->owns_data = 0;  // never freed: a member byte or the static blank picture
  for (SideData& s : record->blocks) s = SideData{};
  record->image_exist = 1;
  record->seconds = start.seconds;
  record->hundredths = static_cast<std::uint16_t>(start.milliseconds / 10);
  if (have_first) {
    record->tz_sign = first.tz_sign;
    record->tz_hours = first.tz_hours;
    record->tz_minutes = first.tz_minutes;
    record->time_mode = first.time_mode;
  }
  // 32 lies in the range 32 to 40 that ShowPlayFrame accepts during A-B repeat; a status outside
  // it would end the repeat.
  if (pacing.ab_repeat) record->status1 = 32;
  return true;
}

void CJpegDrawThread::NotifyFileEdge() {
  if (edge_posted_ || !player_.IsFilePlayback() || !player_.IsFileReaderIdle()) return;
  // One notice per edge: PlayCycle clears this flag when it has a frame again, TakeCommand when a
  // command arrives.
  edge_posted_ = 1;
  const bool reverse = player_.GetShowMode() == 2;
  // A marked list edge replaces the two file notices below and is used up by one post.
  if (list_edge_mark_ == 1) {
    player_.PostNotify(reverse ? kNotifyListEndBackward : kNotifyListEndForward, list_edge_index_);
    list_edge_mark_ = 0;
    return;
  }
  PostCounter(kNotifyFileOut);
  PostCounter(reverse ? kNotifyFileTop : kNotifyFileEnd);
}

std::int64_t CJpegDrawThread::FrameWait_ms(const JpegFrameHeader& frame) {
  if (frame.frame_rate == 0) return 40;
  // A rate of 25 gives 40 ms and 30 gives 33; a rate above 1000 would give 0 and is held at 1.
  const std::int64_t t = 10000 / frame.frame_rate / 10;
  return t > 0 ? t : 1;
}

std::int64_t CJpegDrawThread::PlayInterval(const JpegFrameRecord& frame, bool start_frame, bool* next_other_record) {
  *next_other_record = false;
  const bool file = player_.IsFilePlayback() != 0;
  JpegFrameRecord next;
  bool have_next = player_.FrameQueue().Peek(&next) == 0;
  bool interrupted = false;
  // The interval depends on the following frame, so a stream gets up to kNextFrameTries waits of
  // one frame time for it to arrive. For a file Peek is repeated without waiting.
  if (!have_next && !end_of_stream_) {
    for (int i = 0; i < kNextFrameTries && !have_next; ++i) {
      if (!file && Pause(static_cast<DWORD>(FrameWait_ms(frame)))) {
        interrupted = true;  // a command is pending: it comes first
        break;
      }
      have_next = player_.FrameQueue().Peek(&next) == 0;
    }
  }
  const JpegPacing pacing = player_.GetPacing();
  used_sync_play_adjust_ = pacing.sync_play_adjust;
  if (!have_next) {
    // Playback has run dry on a picture not shown yet. The frame is stored as its own successor,
    // and the next PlayCycle sees restart_pending_ and restarts the stream. The wait until then is
    // the record gap time or 100 ms, not scaled by speed.
    if (!interrupted && !end_of_stream_ && !file && last_command_ == kCmdPlay && frame.jpeg_data &&
        !IsShown(frame)) {
      CopyToNext(frame);
      restart_pending_ = 1;
      const std::int64_t gap = player_.GetRecordGapTime();
      return gap > 0 ? gap : 100;
    }
    // Zero seconds make FrameDistance fall back to 40 ms.
    next = JpegFrameRecord{};
  } else {
    CopyToNext(next);
    *next_other_record = next.record_no != frame.record_no;
  }
  std::int64_t f;
  if (last_command_ == kCmdAllPlay) {
    f = player_.GetAllPlayInterval();
  } else {
    JpegFrameHeader from = frame;
    // At the ends of an A-B range the distance counts from the point itself, not from the frame's
    // own time: with status 39, point_b_ms 20000 and the next frame at 19960, it is 40 ms.
    if (pacing.ab_repeat && !start_frame && have_next && FrameMs(next) != FrameMs(frame)) {
      if (frame.status1 == 39) SetFrameMs(&from, pacing.point_b_ms);
      if (frame.status1 == 40) SetFrameMs(&from, pacing.point_a_ms);
    }
    f = FrameDistance(from, next);
  }
  return ScaleInterval(f, pacing);
}

void CJpegDrawThread::UpdateRecordGap(int gap) {
  int before;
  {
    plat::AutoLock hold(player_.HeaderLock());
    before = player_.Headers().record_gap;
    player_.Headers().record_gap = gap;
  }
  // The event is posted on a change of the flag, not for each frame, and after HeaderLock has been
  // released.
  if (before == gap || player_.GetUseRecordGapEvent() != 1) return;
  PostCounter(gap ? kNotifyRecordEnd : kNotifyRecordStart);
}

int CJpegDrawThread::RecordGap() {
  plat::AutoLock hold(player_.HeaderLock());
  return player_.Headers().record_gap;
}

// Step 8 of a playback cycle: A-B range, show, record gaps. False when the frame
// was left out and the cycle keeps the previous wait.
bool CJpegDrawThread::ShowPlayFrame(JpegFrameRecord& frame, std::int64_t u, bool start_frame, bool next_other_record) {
  const bool file = player_.IsFilePlayback() != 0;
  if (!file && last_command_ == kCmdPlay) {
    const JpegPacing pacing = player_.GetPacing();
    if (pacing.ab_repeat) {
      const std::int64_t t = FrameMs(frame);
      if (t < pacing.point_a_ms || t > pacing.point_b_ms) return false;
      if (frame.status1 < 32 || frame.status1 > 40) {
        player_.ClearABRepeat();
        return true;
      }
    }
  }
  if (player_.OnJpegReceived(frame.jpeg_data, frame.jpeg_size_bytes) == 1) {
    player_.UpdateViewRate();
    if (frame.image_exist) CopyToShown(frame, plat::timeGetTime(), used_sync_play_adjust_);
  }
  if (file) {
    UpdateRecordGap(frame.next_valid ? 1 : 0);
    return true;
  }
  const std::int64_t gap_ms = player_.GetRecordGapTime();
  if (last_command_ != kCmdPlay) return true;
  // A jump to another record that lasts at least gap_ms is covered by the blank picture: with
  // gap_ms 5000, a u of 8000 blanks the view and 3000 does not. The next displayed frame other
  // than a start frame ends the gap.
  if (next_other_record && gap_ms != 0 && u >= gap_ms) {
    std::size_t blank_bytes = 0;
    const std::uint8_t* blank = player_.BlankPicture(&blank_bytes);
    player_.OnJpegReceived(blank, static_cast<int>(blank_bytes));
    UpdateRecordGap(1);
  } else if (!start_frame && RecordGap()) {
    UpdateRecordGap(0);
  }
  return true;
}

void CJpegDrawThread::PlayCycle() {
  const DWORD cycle_start = plat::timeGetTime();
  CJpegBuffer& queue = player_.FrameQueue();
  // The end is reported once the queue has drained, so frames already received are played first.
  if (player_.GetEndOfData() && queue.GetCount() == 0) {
    player_.PostNotify(kNotifyEndOfData, 0);
    player_.ClearEndOfData();
  }
  player_.ClearNewPlayRequest();

  JpegFrameRecord frame;
  bool have = false;
  bool start_frame = false;
  const bool start_given = player_.GetStartTime().given != 0;
  // While a start time is marked as given, nothing is taken from the queue and the cycle returns
  // every 40 ms.
  if (!start_given) {
    if (player_.GetShowStartFrame()) {
      have = start_frame = BuildStartFrame(&frame);
    } else {
      have = queue.Pop(&frame) == 0;
    }
  }
  if (restart_pending_) {
    // Cleared first, so one stall leads to one restart.
    restart_pending_ = 0;
    player_.RestartStream();
    Pause(1000);
  }
  if (!have) {
    NotifyFileEdge();
    if (start_given) wait_ms_ = 40;
    return;
  }
  edge_posted_ = 0;

  bool next_other_record = false;
  // This has to run before the frame is shown: it compares the frame with the shown header, which
  // ShowPlayFrame overwrites.
  const std::int64_t u = PlayInterval(frame, start_frame, &next_other_record);
  interval_ms_ = u;
  player_.ForwardSideData(frame);
  if (frame.jpeg_data) {
    if (!ShowPlayFrame(frame, u, start_frame, next_other_record)) {
      FreeFrame(frame);
      return;  // outside the A-B range: the previous wait
    }
  } else if (frame.image_exist == 0 && frame.status1 != 39 && frame.status1 != 40) {
    // A frame with neither JPEG nor image, and a status other than 39 and 40, finishes the record:
    // the headers are reset, the notice goes out and the worker pauses.
    const JpegStartTime start = player_.GetStartTime();
    {
      plat::AutoLock hold(player_.HeaderLock());
      JpegViewHeaders& h = player_.Headers();
      h.next = JpegFrameHeader{};
      // If the shown time is just the start time, it is zeroed; BuildStartFrame then takes its
      // blank-picture branch next time.
      if (h.shown.seconds == start.seconds && h.shown.hundredths == start.milliseconds / 10) {
        h.shown.seconds = 0;
        h.shown.hundredths = 0;
      }
      h.shown.image_exist = 0;
    }
    player_.PostNotify(kNotifyRecordFinish, 0);
    draw_state_ = kStatePause;
  }
  player_.ClearShowStartFrame();
  FreeFrame(frame);
  // The unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
  // is 32 ms.
  const std::int64_t took = static_cast<std::int64_t>(static_cast<DWORD>(plat::timeGetTime() - cycle_start));
  // Time spent in this cycle counts toward the interval: 40 ms with 15 used leaves 25, and an
  // overrun leaves 0.
  wait_ms_ = u > took ? u - took : 0;
}

// --- Single pictures ---

void CJpegDrawThread::SingleCycle() {
  JpegFrameRecord frame;
  if (player_.FrameQueue().Pop(&frame) != 0) {
    wait_ms_ = 100;
    return;
  }
  player_.ForwardSideData(frame);
  // A picture asked for alone is never thinned out.
  if (player_.OnJpegReceived(frame.jpeg_data, frame.jpeg_size_bytes, false) == 1) player_.UpdateViewRate();
  const bool file = player_.IsFilePlayback() != 0;
  CopyToShown(frame, plat::timeGetTime(), player_.GetPacing().sync_play_adjust);
  if (file) UpdateRecordGap(frame.next_valid ? 1 : 0);
  if (last_command_ == kCmdShowAgain && file && player_.IsFileReaderIdle()) {
    const int mark = step_mark_.exchange(0);
    if (mark == 1) PostCounter(kNotifyFileEnd);
    if (mark == 2) PostCounter(kNotifyFileTop);
  }
  FreeFrame(frame);
  if (last_command_ == kCmdShowOne) player_.SignalResult();
  draw_state_ = kStatePause;
  wait_ms_ = 1000;
}

// --- Helpers ---

void CJpegDrawThread::FreeFrame(JpegFrameRecord& record) { player_.FrameQueue().FreeRecord(record); }

bool CJpegDrawThread::IsShown(const JpegFrameHeader& frame) {
  plat::AutoLock hold(player_.HeaderLock());
  const JpegFrameHeader& s = player_.Headers().shown;
  return s.record_no == frame.record_no && s.seconds == frame.seconds && s.hundredths == frame.hundredths;
}

namespace {
JpegFrameHeader HeaderOnly(const JpegFrameHeader& header) {
  JpegFrameHeader h = header;
  // FreeFrame releases the side blocks with the frame, so a stored header that kept these pointers
  // would point to freed memory.
  for (SideData& s : h.blocks) s = SideData{};
  return h;
}
}  // namespace

void CJpegDrawThread::CopyToShown(const JpegFrameHeader& header, DWORD draw_time_ms, double sync_play_adjust) {
  plat::AutoLock hold(player_.HeaderLock());
  JpegViewHeaders& h = player_.Headers();
  h.shown = HeaderOnly(header);
  h.shown_draw_time_ms = draw_time_ms;
  h.shown_sync_play_adjust = sync_play_adjust;
}

void CJpegDrawThread::CopyToNext(const JpegFrameHeader& header) {
  plat::AutoLock hold(player_.HeaderLock());
  player_.Headers().next = HeaderOnly(header);
}

void CJpegDrawThread::SavePauseMoment() {
  pause_moment_ms_ = plat::timeGetTime();
  paused_direction_ = player_.GetShowMode();
  paused_speed_ = player_.GetPacing().speed;
}

bool CJpegDrawThread::Pause(DWORD ms) {
  if (pause_) return pause_(ms);
  // True means a command is waiting; it is not taken here but left for WaitCommand.
  return plat::WaitForSingle(RequestEvent(), ms) == plat::WAIT_OBJECT_0;
}

bool CJpegDrawThread::PostCounter(plat::WPARAM code) { return player_.PostNotify(code, player_.GetFileCounter()); }

void CJpegDrawThread::SetFrameMs(JpegFrameHeader* header, std::int64_t ms) {
  header->seconds = static_cast<std::uint32_t>(ms / 1000);
  // Times are kept in steps of 10 ms: 12345 becomes 12 s and 34 hundredths, which FrameMs reads
  // back as 12340.
  header->hundredths = static_cast<std::uint16_t>(ms % 1000 / 10);
}

std::int64_t CJpegDrawThread::FrameMs(const JpegFrameHeader& header) {
  return static_cast<std::int64_t>(header.seconds) * 1000 + static_cast<std::int64_t>(header.hundredths) * 10;
}

std::int64_t CJpegDrawThread::FrameDistance(const JpegFrameHeader& frame, const JpegFrameHeader& next) {
  // The absolute value makes reverse playback, where the next frame is older, work the same way.
  const std::int64_t d = std::llabs(FrameMs(next) - FrameMs(frame));
  return d == 0 || next.seconds == 0 ? 40 : d;
}

std::int64_t CJpegDrawThread::ScaleInterval(std::int64_t f_ms, const JpegPacing& pacing) {
  const double speed = pacing.speed > 0 ? pacing.speed : 1.0;
  const auto inner = static_cast<std::int64_t>(pacing.extend_pull_interval * static_cast<double>(f_ms) / speed);
  const auto u = static_cast<std::int64_t>(pacing.sync_play_adjust * static_cast<double>(inner));
  // Both products are cut to whole milliseconds. With the other factors at 1, 40 ms at speed 2
  // gives 20, while at speed 50 it gives 0 and so becomes 100.
  return u == 0 ? 100 : u;
}

}  // namespace media
