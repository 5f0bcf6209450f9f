#include "media/jpeg_read_thread.h"

#include <cstring>
#include <vector>

#include "media/jpeg_end.h"
#include "media/jpeg_file.h"
#include "plat/trace.h"

namespace media {

using quenlark::r3i::CIndexBlock;
using quenlark::r3i::CListBlock;
using quenlark::r3i::IR3File;

CJpegReadThread::CJpegReadThread(IJpegReaderLink* link) : link_(link) {}

CJpegReadThread::~CJpegReadThread() {
  Exit();
  plat::AutoLock hold(reader_lock_);
  cursor_.Reset();
}

// Returns false so that callers can end with it directly. Only the pointer is kept, so the text
// must outlive the caller, including the loader in OpenLocked.
bool CJpegReadThread::Fail(const char* reason) {
  reason_ = reason;
  plat::TraceF("r3i reader: %s", reason);
  return false;
}

const char* CJpegReadThread::LastReason() {
  plat::AutoLock hold(reader_lock_);
  return reason_;
}

bool CJpegReadThread::OpenFile(const std::string& path) {
  Stop();  // before the lock: a running pass holds it
  plat::AutoLock hold(reader_lock_);
  cursor_.Reset();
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
  cursor_.Reset();
  reason_ = nullptr;
  return OpenLocked(std::move(file));
}

bool CJpegReadThread::OpenLocked(std::unique_ptr<IR3File> file) {
  std::size_t blank_bytes = 0;
  const std::uint8_t* blank = link_->BlankPicture(&blank_bytes);
  if (!cursor_.Open(std::move(file), blank, blank_bytes)) {
    if (cursor_.BlockInvalid()) link_->PostError(kErrFileInvalid);
    return Fail(cursor_.Reason());
  }
  cursor_.set_pixel_budget(kDefaultPixelBudget);
  CListBlock* first = cursor_.List(1);
  CIndexBlock* e = first ? first->FirstEntry() : nullptr;
  if (e && e->GetDataSize() <= kMaxFilePictureBytes) {
    std::vector<std::uint8_t> data(e->GetDataSize());
    JpegSize size{};
    if (e->ReadData(*cursor_.File(), data.data()) && GetJpegSize(data.data(), data.size(), &size) && size.width > 0 &&
        size.height > 0)
      cursor_.set_pixel_budget(static_cast<std::uint32_t>(size.width) * static_cast<std::uint32_t>(size.height));
  }
  return true;
}

void CJpegReadThread::Close() {
  Stop();
  plat::AutoLock hold(reader_lock_);
  cursor_.Reset();
}

bool CJpegReadThread::IsOpen() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.IsOpen();
}

int CJpegReadThread::Start() {
  {
    plat::AutoLock hold(reader_lock_);
    if (!cursor_.IsOpen()) return 0;
    cursor_.ClearStretch();
  }
  return CThreadBase::Start();
}

void CJpegReadThread::Run() {
  link_->SetListEdge(0, 0);
  for (;;) {
    if (link_->FrameQueue().GetTotal() < kReadAheadLimitBytes) {
      plat::AutoLock hold(reader_lock_);
      if (!ReadGopLocked(5, cursor_.speed() > 0 ? 1 : -1, 0, false, true)) return;
    }
    if (!WaitTimerOrCommand(1)) return;
  }
}

bool CJpegReadThread::Read(int count, int direction, int end_code, bool force) {
  if (IsBusy()) return false;
  plat::AutoLock hold(reader_lock_);
  if (!cursor_.IsOpen()) return false;
  link_->SetListEdge(0, 0);
  ReadGopLocked(count, direction, end_code, force, false);
  return true;
}

// Unlike Read, this does not check for a busy thread, leaves the list edge alone and passes on the
// result of the read.
bool CJpegReadThread::ReadGop(int count, int direction, int end_code, bool force) {
  plat::AutoLock hold(reader_lock_);
  return ReadGopLocked(count, direction, end_code, force, false);
}

bool CJpegReadThread::ReadGopLocked(int count, int direction, int end_code, bool force, bool running) {
  if (!cursor_.IsOpen()) return false;
  CJpegBuffer& queue = link_->FrameQueue();
  for (int i = 0; i < count; ++i) {
    const int list_index = cursor_.position().list;
    CListBlock* list = cursor_.CurrentList();
    if (!list) return Fail(read_reason::kNoList);
    if (list->StopMark() && !force) {
      if (running) link_->SetListEdge(1, list_index);
      else if (end_code == 1) link_->PostNotify(kNotifyStopMark, 0);
      else link_->PostNotify(direction == 1 ? kNotifyListEndForward : kNotifyListEndBackward, list_index);
      return false;
    }
    CIndexBlock* entry = cursor_.CurrentEntry();
    if (!entry) return Fail(read_reason::kNoEntry);
    const std::uint32_t payload = entry->GetDataSize();
    if (payload == 0) return Fail(read_reason::kAlloc);
    if (payload > kMaxFilePictureBytes) {
      // Larger than the player's work buffer: skipped, and the pass goes on
      // with the next picture in the direction of play (not counted).
      if (!cursor_.Step(running ? cursor_.speed() : direction)) return running ? Fail(read_reason::kEnd) : false;
      --i;
      continue;
    }
    std::uint8_t* data = queue.Alloc(payload);
    if (!data) return Fail(read_reason::kAlloc);
    if (!entry->ReadData(*cursor_.File(), data)) {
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
    if (cursor_.requested_mark()) {
      r.seconds = static_cast<std::uint32_t>(cursor_.requested_ms() / 1000);
      r.hundredths = static_cast<std::uint16_t>(cursor_.requested_ms() % 1000 / 10);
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
      last = !cursor_.Step(cursor_.speed());
      if (!last && cursor_.ThinByRate(frame_ms)) {
        queue.FreeRecord(r);
        continue;
      }
    }
    if (queue.Push(r) != 0) {
      queue.FreeRecord(r);
      return Fail(read_reason::kDeliver);
    }
    last_frame_bytes_ = size;
    link_->UpdateReceiveRate(size);
    if (last) return Fail(read_reason::kEnd);
  }
  return true;
}

double CJpegReadThread::RateLimit() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.RateLimit();
}

// ---- Positioning

bool CJpegReadThread::SeekTime(const CFrameTime& time) { return SeekTimeMs(time.seconds() * 1000 + time.GetMilliSec()); }

bool CJpegReadThread::SeekTimeMs(std::int64_t time_ms) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.Seek(time_ms);
}

bool CJpegReadThread::Step(int n) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.Step(n);
}

bool CJpegReadThread::SetSpeed(int speed) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.SetSpeed(speed);
}

int CJpegReadThread::GetSpeed() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.speed();
}

void CJpegReadThread::SetRecordGapTime(int ms) {
  plat::AutoLock hold(reader_lock_);
  cursor_.SetRecordGapTime(ms);
}

bool CJpegReadThread::SetRateFactor(int factor) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.SetRateFactor(factor);
}

int CJpegReadThread::GetRateFactor() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.rate_factor();
}

std::uint32_t CJpegReadThread::GetPixelBudget() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.pixel_budget();
}

bool CJpegReadThread::GetRange(std::int64_t* first_ms, std::int64_t* last_ms) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.Range(first_ms, last_ms);
}

std::int64_t CJpegReadThread::GetVirtualTop() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.VirtualTop();
}

std::int64_t CJpegReadThread::GetVirtualEnd() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.VirtualEnd();
}

bool CJpegReadThread::SetVirtualTop(std::int64_t ms) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.SetVirtualTop(ms);
}

bool CJpegReadThread::SetVirtualEnd(std::int64_t ms) {
  plat::AutoLock hold(reader_lock_);
  return cursor_.SetVirtualEnd(ms);
}

bool CJpegReadThread::IsAtTop() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.IsAtTop();
}

bool CJpegReadThread::IsAtEnd() {
  plat::AutoLock hold(reader_lock_);
  return cursor_.IsAtEnd();
}

// The size of the last queued picture, not a running total.
std::uint32_t CJpegReadThread::GetBytesRead() {
  plat::AutoLock hold(reader_lock_);
  return last_frame_bytes_;
}

void CJpegReadThread::ClearRequestedTime() {
  plat::AutoLock hold(reader_lock_);
  cursor_.ClearRequestedTime();
}

void CJpegReadThread::GetPosition(int* list, int* entry) {
  plat::AutoLock hold(reader_lock_);
  *list = cursor_.position().list;
  *entry = cursor_.position().entry;
}

}  // namespace media
