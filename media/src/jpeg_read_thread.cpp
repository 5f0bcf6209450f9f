#include "media/jpeg_read_thread.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "media/jpeg_end.h"
#include "media/jpeg_file.h"
#include "plat/trace.h"

namespace media {

using quenlark::r3i::CIndexBlock;
using quenlark::r3i::CListBlock;
using quenlark::r3i::IR3File;

// ---- Virtual lists

bool CVirtualIndexBlock::ReadData(IR3File&, std::uint8_t* buffer) {
  if (!blank_ || !blank_bytes_) return false;
  std::memcpy(buffer, blank_, blank_bytes_);
  return true;
}

void CVirtualListBlock::Link(CListBlock* previous, CListBlock* next) {
  previous_ = previous;
  next_ = next;
  start_ms_ = previous ? previous->LastTimeMs() + 1 : next ? next->FirstTimeMs() : 0;
  end_ms_ = next ? next->FirstTimeMs() - 1 : previous ? previous->LastTimeMs() : 0;
}

CIndexBlock* CVirtualListBlock::NextListEntry() {
  if (speed_ <= 0) return previous_ ? previous_->LastEntry() : FirstEntry();
  return next_ ? next_->FirstEntry() : LastEntry();
}

namespace {
// Whole seconds of a time in ms, rounded down or up (times are never negative here,
// but the rounding is exact for negative ones too).
std::int64_t FloorSec(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }
std::int64_t CeilSec(std::int64_t ms) { return -FloorSec(-ms); }
}  // namespace

std::size_t CVirtualListBlock::EntryCount() const {
  if (end_ms_ < start_ms_) return 0;
  if (previous_ && next_ && end_ms_ - start_ms_ + 1 < gap_ms_) return 0;
  const std::int64_t whole = std::max<std::int64_t>(0, FloorSec(end_ms_) - CeilSec(start_ms_) + 1);
  const bool front = !previous_ && start_ms_ % 1000 != 0;
  const bool back = !next_ && end_ms_ % 1000 != 0;
  return static_cast<std::size_t>(whole + front + back);
}

std::int64_t CVirtualListBlock::EntryTimeMs(std::size_t i) {
  const bool front = !previous_ && start_ms_ % 1000 != 0;
  if (front && i == 0) return start_ms_;
  const std::int64_t k = static_cast<std::int64_t>(i) - (front ? 1 : 0);
  const std::int64_t whole = std::max<std::int64_t>(0, FloorSec(end_ms_) - CeilSec(start_ms_) + 1);
  if (k >= whole) return end_ms_;  // the end itself, after the last whole second
  return (CeilSec(start_ms_) + k) * 1000;
}

CIndexBlock* CVirtualListBlock::Entry(std::size_t i) {
  if (i >= EntryCount()) return nullptr;
  auto e = std::make_unique<CVirtualIndexBlock>(blank_, blank_bytes_);
  // Zone, flags and offset come from the neighbouring recorded picture on the side
  // the playing comes from.
  CListBlock* first = speed_ > 0 ? previous_ : next_;
  CListBlock* second = speed_ > 0 ? next_ : previous_;
  const CIndexBlock* edge = first ? (first == previous_ ? first->LastEntry() : first->FirstEntry()) : nullptr;
  if (!edge && second) edge = second == previous_ ? second->LastEntry() : second->FirstEntry();
  if (edge) {
    e->zone_sign = edge->zone_sign;
    e->zone_minutes = edge->zone_minutes;
    e->time_flags = edge->time_flags;
    e->data_offset = edge->data_offset;
  }
  const std::int64_t t = EntryTimeMs(i);
  e->seconds = t / 1000;
  e->hundredths = static_cast<std::uint8_t>(t % 1000 / 10);
  std::unique_ptr<CVirtualIndexBlock>& slot = built_[next_slot_++ % std::size(built_)];
  slot = std::move(e);
  return slot.get();
}

// ---- The reader

CJpegReadThread::CJpegReadThread(IJpegReaderLink* link) : link_(link) {}

CJpegReadThread::~CJpegReadThread() {
  Exit();
  plat::AutoLock hold(reader_lock_);
  ResetLocked();
}

bool CJpegReadThread::Fail(const char* reason) {
  reason_ = reason;
  plat::TraceF("r3i reader: %s", reason);
  return false;
}

const char* CJpegReadThread::LastReason() {
  plat::AutoLock hold(reader_lock_);
  return reason_;
}

void CJpegReadThread::ResetLocked() {
  file_.reset();
  table_.Clear();
  block_.Clear();
  pos_ = {};
  requested_mark_ = false;
  last_delivered_ms_ = 0;
  delivered_count_ = 0;
}

bool CJpegReadThread::OpenFile(const std::string& path) {
  Stop();  // before the lock: a running pass holds it
  plat::AutoLock hold(reader_lock_);
  ResetLocked();
  reason_ = nullptr;
  auto file = quenlark::r3i::CPosixR3File::Open(path);
  if (!file) {
    link_->PostError(kErrFileOpenFailed);
    return Fail(read_reason::kOpen);
  }
  return OpenLocked(std::move(file));
}

bool CJpegReadThread::OpenFile(std::unique_ptr<IR3File> file) {
  Stop();
  plat::AutoLock hold(reader_lock_);
  ResetLocked();
  reason_ = nullptr;
  return OpenLocked(std::move(file));
}

bool CJpegReadThread::OpenLocked(std::unique_ptr<IR3File> file) {
  std::size_t blank_bytes = 0;
  const std::uint8_t* blank = link_->BlankPicture(&blank_bytes);
  quenlark::r3i::CR3Tables loader;
  if (!loader.Load(*file, block_, table_,
                   [&] { return std::make_unique<CVirtualListBlock>(blank, blank_bytes); })) {
    if (loader.BlockInvalid()) link_->PostError(kErrFileInvalid);
    Fail(loader.Reason());
    ResetLocked();
    return false;
  }
  file_ = std::move(file);
  for (std::size_t i = 0; i < table_.Count(); ++i) {
    table_.Get(i)->SetRecordGapTime(record_gap_ms_);
    table_.Get(i)->SetSpeed(speed_);
  }
  // Something to play: a recorded list with pictures (odd table indexes).
  bool pictures = false;
  for (int l = 1; l < ListCount(); l += 2) pictures = pictures || List(l)->EntryCount() > 0;
  if (!pictures || !SeekLocked(List(0)->FirstTimeMs())) {
    Fail(read_reason::kFirstSeek);
    ResetLocked();
    return false;
  }
  pixel_budget_ = kDefaultPixelBudget;
  CListBlock* first = List(1);
  CIndexBlock* e = first ? first->FirstEntry() : nullptr;
  if (e && e->GetDataSize() <= kMaxFilePictureBytes) {
    std::vector<std::uint8_t> data(e->GetDataSize());
    JpegSize size{};
    if (e->ReadData(*file_, data.data()) && GetJpegSize(data.data(), data.size(), &size) && size.width > 0 &&
        size.height > 0)
      pixel_budget_ = static_cast<std::uint32_t>(size.width) * static_cast<std::uint32_t>(size.height);
  }
  return true;
}

void CJpegReadThread::Close() {
  Stop();
  plat::AutoLock hold(reader_lock_);
  ResetLocked();
}

bool CJpegReadThread::IsOpen() {
  plat::AutoLock hold(reader_lock_);
  return file_ != nullptr;
}

int CJpegReadThread::Start() {
  {
    plat::AutoLock hold(reader_lock_);
    if (!file_) return 0;
    last_delivered_ms_ = 0;
    delivered_count_ = 0;
  }
  return CThreadBase::Start();
}

void CJpegReadThread::Run() {
  link_->SetListEdge(0, 0);
  for (;;) {
    if (link_->FrameQueue().GetTotal() < kReadAheadLimitBytes) {
      plat::AutoLock hold(reader_lock_);
      if (!ReadGopLocked(5, speed_ > 0 ? 1 : -1, 0, false, true)) return;
    }
    if (!WaitTimerOrCommand(1)) return;
  }
}

bool CJpegReadThread::Read(int count, int direction, int end_code, bool force) {
  if (IsBusy()) return false;
  plat::AutoLock hold(reader_lock_);
  if (!file_) return false;
  link_->SetListEdge(0, 0);
  ReadGopLocked(count, direction, end_code, force, false);
  return true;
}

bool CJpegReadThread::ReadGop(int count, int direction, int end_code, bool force) {
  plat::AutoLock hold(reader_lock_);
  return ReadGopLocked(count, direction, end_code, force, false);
}

bool CJpegReadThread::ReadGopLocked(int count, int direction, int end_code, bool force, bool running) {
  if (!file_) return false;
  CJpegBuffer& queue = link_->FrameQueue();
  for (int i = 0; i < count; ++i) {
    CListBlock* list = List(pos_.list);
    if (!list) return Fail(read_reason::kNoList);
    if (list->StopMark() && !force) {
      if (running) link_->SetListEdge(1, pos_.list);
      else if (end_code == 1) link_->PostNotify(kNotifyStopMark, 0);
      else link_->PostNotify(direction == 1 ? kNotifyListEndForward : kNotifyListEndBackward, pos_.list);
      return false;
    }
    CIndexBlock* entry = pos_.entry >= 0 ? list->Entry(static_cast<std::size_t>(pos_.entry)) : nullptr;
    if (!entry) return Fail(read_reason::kNoEntry);
    const std::uint32_t payload = entry->GetDataSize();
    if (payload == 0) return Fail(read_reason::kAlloc);
    if (payload > kMaxFilePictureBytes) {
      // Larger than the player's work buffer: skipped, and the pass goes on
      // with the next picture in the direction of play (not counted).
      if (!StepLocked(running ? speed_ : direction)) return running ? Fail(read_reason::kEnd) : false;
      --i;
      continue;
    }
    std::uint8_t* data = queue.Alloc(payload);
    if (!data) return Fail(read_reason::kAlloc);
    if (!entry->ReadData(*file_, data)) {
      queue.Free(data, payload);
      return Fail(read_reason::kRead);
    }
    // The sectors hold the JPEG and then padding: deliver the JPEG's own bytes.
    std::uint32_t size = payload;
    if (const std::size_t end = JpegEndBytes(data, payload); end < payload) {
      if (std::uint8_t* shorter = queue.Shrink(data, payload, end)) {
        data = shorter;
        size = static_cast<std::uint32_t>(end);
      }
    }
    JpegFrameRecord r{};
    if (requested_mark_) {
      r.seconds = static_cast<std::uint32_t>(requested_ms_ / 1000);
      r.hundredths = static_cast<std::uint16_t>(requested_ms_ % 1000 / 10);
    } else {
      r.seconds = static_cast<std::uint32_t>(entry->seconds);
      r.hundredths = entry->hundredths;
    }
    r.frame_rate = list->FrameRate();
    r.image_exist = 1;
    r.tz_sign = entry->zone_sign;
    r.tz_hours = static_cast<std::uint8_t>(entry->zone_minutes / 60);
    r.tz_minutes = static_cast<std::uint8_t>(entry->zone_minutes % 60);
    r.time_mode = (entry->time_flags >> 7) & 1;
    if (const CIndexBlock* next = list->NextListEntry()) {
      r.next_seconds = static_cast<std::uint32_t>(next->seconds);
      r.next_hundredths = next->hundredths;
      r.next_tz_sign = next->zone_sign;
      r.next_tz_hours = static_cast<std::uint8_t>(next->zone_minutes / 60);
      r.next_tz_minutes = static_cast<std::uint8_t>(next->zone_minutes % 60);
      r.next_time_mode = (next->time_flags >> 7) & 1;
      r.next_valid = 1;
    }
    r.owns_data = 1;
    r.data_size = size;
    r.jpeg_size_bytes = static_cast<std::int32_t>(size);
    r.jpeg_data = data;

    bool last = false;
    if (running) {
      const std::int64_t frame_ms = std::int64_t{r.seconds} * 1000 + r.hundredths * 10;
      last = !StepLocked(speed_);
      if (!last && rate_factor_ > 0) {
        if (last_delivered_ms_ == 0) {
          last_delivered_ms_ = frame_ms;
        } else {
          // Frames of one time count as under the limit.
          const double span_s = std::fabs((frame_ms - last_delivered_ms_) / double(speed_) / 1000.0);
          if (span_s > 0 && delivered_count_ / span_s >= RateLimit()) {
            queue.FreeRecord(r);
            continue;
          }
        }
      }
    }
    if (queue.Push(r) != 0) {
      queue.FreeRecord(r);
      return Fail(read_reason::kDeliver);
    }
    last_frame_bytes_ = size;
    link_->UpdateReceiveRate(size);
    if (running) ++delivered_count_;
    if (last) return Fail(read_reason::kEnd);
  }
  return true;
}

double CJpegReadThread::RateLimit() {
  plat::AutoLock hold(reader_lock_);
  if (rate_factor_ <= 0) return 0;
  const double budget = pixel_budget_ ? pixel_budget_ : kDefaultPixelBudget;
  return rate_factor_ / 10.0 * double(kDefaultPixelBudget) / budget;
}

// ---- Positioning

CJpegReadThread::Position CJpegReadThread::FirstDeliverable() {
  for (int l = 0; l < ListCount(); ++l)
    if (List(l)->EntryCount()) return {l, 0};
  return {};
}

CJpegReadThread::Position CJpegReadThread::LastDeliverable() {
  for (int l = ListCount() - 1; l >= 0; --l)
    if (std::size_t n = List(l)->EntryCount()) return {l, static_cast<int>(n - 1)};
  return {};
}

bool CJpegReadThread::SeekTime(const CFrameTime& time) { return SeekTimeMs(time.seconds() * 1000 + time.GetMilliSec()); }

bool CJpegReadThread::SeekTimeMs(std::int64_t time_ms) {
  plat::AutoLock hold(reader_lock_);
  return SeekLocked(time_ms);
}

bool CJpegReadThread::SeekLocked(std::int64_t t) {
  if (!file_ || table_.Count() == 0) return false;
  if (t == 0) t = List(0)->FirstTimeMs();
  if (t < List(0)->FirstTimeMs() || t > List(ListCount() - 1)->LastTimeMs()) return false;
  requested_mark_ = false;
  for (int l = ListCount() - 1; l >= 0; --l) {
    CListBlock* list = List(l);
    const std::size_t n = list->EntryCount();
    if (n == 0 || list->FirstTimeMs() > t) continue;
    // The last entry at or before t.
    std::size_t low = 0, high = n;  // entries before low are at or before t; from high on, after
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (list->EntryTimeMs(mid) <= t) low = mid + 1;
      else high = mid;
    }
    if (low == 0) continue;  // every entry lies after t
    const std::size_t e = low - 1;
    const bool exact = list->EntryTimeMs(e) == t;
    if (e == n - 1 && !exact && l + 1 == ListCount() - 1 && List(l + 1)->EntryCount() == 0) continue;
    pos_ = {l, static_cast<int>(e)};
    if (!exact) {
      requested_mark_ = true;
      requested_ms_ = t;
    }
    return true;
  }
  // Outside the recorded pictures: their first or last one.
  CListBlock* first = List(1);
  const Position p = first && t < first->FirstTimeMs() ? FirstDeliverable() : LastDeliverable();
  if (p.list < 0) return false;
  pos_ = p;
  return true;
}

bool CJpegReadThread::Step(int n) {
  plat::AutoLock hold(reader_lock_);
  return StepLocked(n);
}

bool CJpegReadThread::StepLocked(int n) {
  if (!file_ || pos_.list < 0) return false;
  const Position start = pos_;
  std::int64_t e = pos_.entry;
  if (requested_mark_) {
    requested_mark_ = false;
    if (n < 0) ++e;  // the requested time lay after the marked entry
  }
  e += n;
  int l = pos_.list;
  Position to{};
  bool clamped = false;
  for (;;) {
    const auto count = static_cast<std::int64_t>(List(l)->EntryCount());
    if (e >= count) {
      e -= count;
      if (++l >= ListCount()) {
        to = LastDeliverable();
        clamped = true;
        break;
      }
    } else if (e < 0) {
      if (--l < 0) {
        to = FirstDeliverable();
        clamped = true;
        break;
      }
      e += static_cast<std::int64_t>(List(l)->EntryCount());
    } else {
      to = {l, static_cast<int>(e)};
      break;
    }
  }
  if (to.list < 0) return false;
  pos_ = to;
  if (to.list != start.list) {
    last_delivered_ms_ = 0;
    delivered_count_ = 0;
  }
  return !(clamped && to.list == start.list && to.entry == start.entry);
}

bool CJpegReadThread::SetSpeed(int speed) {
  if (speed == 0 || speed < -200 || speed > 200) return false;
  plat::AutoLock hold(reader_lock_);
  speed_ = speed;
  for (std::size_t i = 0; i < table_.Count(); ++i) table_.Get(i)->SetSpeed(speed);
  return true;
}

int CJpegReadThread::GetSpeed() {
  plat::AutoLock hold(reader_lock_);
  return speed_;
}

void CJpegReadThread::SetRecordGapTime(int ms) {
  plat::AutoLock hold(reader_lock_);
  record_gap_ms_ = std::max(ms, 1000);
  for (std::size_t i = 0; i < table_.Count(); ++i) table_.Get(i)->SetRecordGapTime(record_gap_ms_);
}

bool CJpegReadThread::SetRateFactor(int factor) {
  if (factor < 0) return false;
  plat::AutoLock hold(reader_lock_);
  rate_factor_ = factor;
  return true;
}

int CJpegReadThread::GetRateFactor() {
  plat::AutoLock hold(reader_lock_);
  return rate_factor_;
}

std::uint32_t CJpegReadThread::GetPixelBudget() {
  plat::AutoLock hold(reader_lock_);
  return pixel_budget_;
}

bool CJpegReadThread::GetRange(std::int64_t* first_ms, std::int64_t* last_ms) {
  plat::AutoLock hold(reader_lock_);
  if (!file_ || ListCount() < 3) return false;
  *first_ms = List(1)->FirstTimeMs();
  *last_ms = List(ListCount() - 2)->LastTimeMs();
  return true;
}

std::int64_t CJpegReadThread::GetVirtualTop() {
  plat::AutoLock hold(reader_lock_);
  return file_ ? List(0)->FirstTimeMs() : 0;
}

std::int64_t CJpegReadThread::GetVirtualEnd() {
  plat::AutoLock hold(reader_lock_);
  return file_ ? List(ListCount() - 1)->LastTimeMs() : 0;
}

bool CJpegReadThread::SetVirtualTop(std::int64_t ms) {
  plat::AutoLock hold(reader_lock_);
  if (!file_ || ms == 0 || ms > List(0)->LastTimeMs()) return false;
  List(0)->SetStartTime(ms);
  return SeekLocked(0);
}

bool CJpegReadThread::SetVirtualEnd(std::int64_t ms) {
  plat::AutoLock hold(reader_lock_);
  if (!file_ || ms < List(ListCount() - 1)->FirstTimeMs()) return false;
  List(ListCount() - 1)->SetEndTime(ms);
  return SeekLocked(0);
}

bool CJpegReadThread::IsAtTop() {
  plat::AutoLock hold(reader_lock_);
  const Position p = FirstDeliverable();
  return file_ && p.list >= 0 && p.list == pos_.list && p.entry == pos_.entry;
}

bool CJpegReadThread::IsAtEnd() {
  plat::AutoLock hold(reader_lock_);
  const Position p = LastDeliverable();
  return file_ && p.list >= 0 && p.list == pos_.list && p.entry == pos_.entry;
}

std::uint32_t CJpegReadThread::GetBytesRead() {
  plat::AutoLock hold(reader_lock_);
  return last_frame_bytes_;
}

void CJpegReadThread::ClearRequestedTime() {
  plat::AutoLock hold(reader_lock_);
  requested_mark_ = false;
}

void CJpegReadThread::GetPosition(int* list, int* entry) {
  plat::AutoLock hold(reader_lock_);
  *list = pos_.list;
  *entry = pos_.entry;
}

}  // namespace media
