#include "r3i_receiver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "plat/sync.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/r3i/video.h"
#include "quenlark/formats/rtp.h"

namespace quenlark::filters {
namespace {

constexpr LONG kErrFileOpen = 1013, kErrFileInvalid = 1014;
constexpr long kNotifyFileTop = 23, kNotifyFileEnd = 24, kNotifyRecordStart = 26, kNotifyRecordEnd = 27;
// A run further behind than this goes on at the last key picture due.
constexpr int64_t kBehindMs = 500;

HRESULT Out(LONG* out, LONG value) {
  if (!out) return plat::E_POINTER;
  *out = value;
  return plat::S_OK;
}

std::string DateWithMs(int64_t seconds, int zone, int ms) {
  std::string text = FormatFrameDate(seconds, zone);
  if (text.empty()) return text;
  char tail[8];
  std::snprintf(tail, sizeof tail, ":%03d", ms % 1000);
  return text.append(tail);
}

}  // namespace

std::string FormatFrameDate(int64_t utc_seconds, int zone_minutes) {
  if (utc_seconds == 0) return std::string();
  const std::time_t t = static_cast<std::time_t>(utc_seconds + int64_t{zone_minutes} * 60);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::string();
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(text, n);
}

std::optional<int64_t> ParseUtcTimeText(const char* text) {
  if (!text) return std::nullopt;
  int y, mo, d, h, mi, s, ms = 0;
  char tail = 0;
  const int n = std::sscanf(text, "%4d/%2d/%2d %2d:%2d:%2d:%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &tail);
  if (n != 6 && n != 7) return std::nullopt;
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || ms < 0 ||
      h < 0 || mi < 0 || s < 0)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t t = timegm(&tm);
  if (t < 0) return std::nullopt;
  return static_cast<int64_t>(t) * 1000 + ms;
}

HRESULT CopyText(const std::string& text, char* buffer, LONG bytes) {
  if (!buffer) return plat::E_POINTER;
  if (bytes <= 0) return plat::S_OK;
  const size_t n = std::min(text.size(), static_cast<size_t>(bytes) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return plat::S_OK;
}

R3iFileReceiverFilter::R3iFileReceiverFilter() : PlaybackReceiver(CLSID_R3iFileReceiver, 0x52334931) {}

R3iFileReceiverFilter::~R3iFileReceiverFilter() = default;

plat::IUnknown* R3iFileReceiverFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IR3IFileReader) return static_cast<IR3IFileReader*>(this);
  if (riid == IID_IFrameStatus) return static_cast<IFrameStatus*>(this);
  if (riid == IID_IReceiverLog) return static_cast<IReceiverLog*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return RtpPacketSource::InternalQueryInterface(riid);
}

// ---- Files

HRESULT R3iFileReceiverFilter::OpenFile(const char* file_name, LONG) {
  if (!file_name || !*file_name) return plat::E_INVALIDARG;
  if (std::strlen(file_name) > 255) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  cursor_.Reset();
  state_ = kClosed;
  auto file = r3i::CPosixR3File::Open(file_name);
  if (!file) {
    Post(kNotifyError, kErrFileOpen);
    return plat::E_FAIL;
  }
  return OpenLocked(std::move(file), file_name);
}

HRESULT R3iFileReceiverFilter::OpenMemory(const uint8_t* data, size_t size_bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return OpenLocked(std::make_unique<r3i::CMemoryR3File>(data, size_bytes), "memory");
}

HRESULT R3iFileReceiverFilter::OpenLocked(std::unique_ptr<r3i::IR3File> file, const std::string& name) {
  packets_.clear();
  kept_.Clear();
  pending_shown_.reset();
  shown_.reset();
  decoded_ = {};
  played_ = {};
  end_pending_ = 0;
  cursor_.SetRecordGapTime(gap_ms_);
  cursor_.SetSpeed(Direction());
  if (!cursor_.Open(std::move(file), nullptr, 0)) {
    if (cursor_.BlockInvalid()) Post(kNotifyError, kErrFileInvalid);
    state_ = kClosed;
    return plat::E_FAIL;
  }
  // The first recorded picture; the gap before the recording plays only as time.
  if (r3i::CR3Cursor::IsGap(cursor_.position().list) && !StepPictureLocked(1)) {
    cursor_.Reset();
    state_ = kClosed;
    return plat::E_FAIL;
  }
  file_name_ = name;
  state_ = kStopped;
  show_pending_ = true;
  wake_.notify_all();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::CloseFile() {
  std::lock_guard<std::mutex> g(lock_);
  cursor_.Reset();
  file_name_.clear();
  state_ = kClosed;
  packets_.clear();
  kept_.Clear();
  show_pending_ = false;
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::get_FileName(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(file_name_, buffer, bytes);
}

HRESULT R3iFileReceiverFilter::get_PlayState(LONG* state) { return Locked(state, state_); }

// ---- Commands

void R3iFileReceiverFilter::AnchorLocked() {
  const r3i::CIndexBlock* e = cursor_.CurrentEntry();
  AnchorAtLocked(cursor_.requested_mark() ? cursor_.requested_ms() : e ? e->TimeMs() : 0);
}

HRESULT R3iFileReceiverFilter::StartFile() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kClosed) return plat::E_FAIL;
  PlayLocked();
  return plat::S_OK;
}

void R3iFileReceiverFilter::PlayLocked() {
  end_pending_ = 0;
  state_ = kPlaying;
  show_pending_ = false;
  AnchorLocked();
  // The picture on screen is not shown again: playing goes on after it.
  const Position p = cursor_.position();
  if (p.list == played_.list && p.entry == played_.entry && !StepPictureLocked(Direction())) {
    state_ = kStopped;
    Post(Direction() > 0 ? kNotifyFileEnd : kNotifyFileTop, 0);
  }
  wake_.notify_all();
}

void R3iFileReceiverFilter::PauseLocked() {
  end_pending_ = 0;
  if (state_ != kPlaying) return;
  state_ = kPaused;
  // The position is the picture on screen, not the next one due.
  if (played_.list >= 0) cursor_.set_position(played_);
}

HRESULT R3iFileReceiverFilter::StopFile() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kClosed) return plat::S_FALSE;
  state_ = kStopped;
  kept_.Clear();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::Suspend() {
  std::lock_guard<std::mutex> g(lock_);
  switch (state_) {
    case kClosed:
      return plat::E_FAIL;
    case kPlaying:
      PauseLocked();
      return plat::S_OK;
    case kPaused:
      PlayLocked();
      return plat::S_OK;
    case kStopped:
      state_ = kPaused;
      return plat::S_OK;
  }
  return plat::E_FAIL;
}

void R3iFileReceiverFilter::PauseAndShowLocked() {
  PauseLocked();
  show_pending_ = true;
  wake_.notify_all();
}

bool R3iFileReceiverFilter::StepPictureLocked(int n) {
  // Over gap lists at once: they hold no picture, and a lying file's may hold
  // an entry a second for years.
  const Position start = cursor_.position();
  const int unit = n > 0 ? 1 : -1;
  for (int moved = 0; moved != n; moved += unit) {
    if (!cursor_.Step(unit)) {
      cursor_.set_position(start);
      return false;
    }
    Position at = cursor_.position();
    while (r3i::CR3Cursor::IsGap(at.list)) {
      // The recorded list beyond, at its edge; an empty one is passed too.
      r3i::CListBlock* beyond = cursor_.List(at.list + unit);
      if (!beyond) {
        cursor_.set_position(start);
        return false;
      }
      at.list += unit;
      const size_t count = beyond->EntryCount();
      if (count == 0) at.list += unit;
      else at.entry = unit > 0 ? 0 : static_cast<int>(count - 1);
    }
    cursor_.set_position(at);
  }
  return true;
}

HRESULT R3iFileReceiverFilter::ShowImage() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kClosed) return plat::E_FAIL;
  show_pending_ = true;
  wake_.notify_all();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::NextImage() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kClosed) return plat::E_FAIL;
  PauseLocked();
  if (!StepPictureLocked(1)) return plat::E_FAIL;
  PauseAndShowLocked();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::PrevImage() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kClosed) return plat::E_FAIL;
  PauseLocked();
  if (!StepPictureLocked(-1)) return plat::E_FAIL;
  PauseAndShowLocked();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::NextImageSync() { return NextImage(); }

HRESULT R3iFileReceiverFilter::PrevImageSync() { return PrevImage(); }

HRESULT R3iFileReceiverFilter::Jump(const char* time_text) {
  const std::optional<int64_t> t = ParseUtcTimeText(time_text);
  if (!t) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kClosed) return plat::E_FAIL;
  PauseLocked();
  const Position before = cursor_.position();
  if (!cursor_.Seek(*t)) return plat::E_FAIL;
  // A time in a gap shows the recorded picture before it (after it at the start).
  if (r3i::CR3Cursor::IsGap(cursor_.position().list) && !StepPictureLocked(-1) && !StepPictureLocked(1)) {
    cursor_.set_position(before);
    return plat::E_FAIL;
  }
  cursor_.ClearRequestedTime();
  kept_.Clear();
  if (state_ == kStopped) state_ = kPaused;
  PauseAndShowLocked();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::ClearBuffer() {
  std::lock_guard<std::mutex> g(lock_);
  packets_.clear();
  pending_shown_.reset();
  decoded_ = {};
  kept_.Clear();
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::ClearImage() {
  std::lock_guard<std::mutex> g(lock_);
  packets_.clear();
  pending_shown_.reset();
  shown_.reset();
  decoded_ = {};
  kept_.Clear();
  return plat::S_OK;
}

// ---- Settings

HRESULT R3iFileReceiverFilter::put_VirtualFileTop(const char* bound) {
  const std::optional<int64_t> t = ParseUtcTimeText(bound);
  if (!t) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  const Position keep = cursor_.position();
  if (!cursor_.SetVirtualTop(*t)) return plat::E_FAIL;
  cursor_.set_position(keep);
  return plat::S_OK;
}

HRESULT R3iFileReceiverFilter::put_VirtualFileEnd(const char* bound) {
  const std::optional<int64_t> t = ParseUtcTimeText(bound);
  if (!t) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  const Position keep = cursor_.position();
  if (!cursor_.SetVirtualEnd(*t)) return plat::E_FAIL;
  cursor_.set_position(keep);
  return plat::S_OK;
}

std::string UtcTimeText(int64_t ms) {
  if (ms <= 0) return std::string();
  return DateWithMs(ms / 1000, 0, static_cast<int>(ms % 1000));
}

HRESULT R3iFileReceiverFilter::get_VirtualFileTop(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(UtcTimeText(cursor_.VirtualTop()), buffer, bytes);
}

HRESULT R3iFileReceiverFilter::get_VirtualFileEnd(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(UtcTimeText(cursor_.VirtualEnd()), buffer, bytes);
}

// ---- Status of the picture shown

HRESULT R3iFileReceiverFilter::get_FrameDate(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(shown_ ? FormatFrameDate(shown_->seconds, shown_->zone_minutes) : "", buffer, bytes);
}
HRESULT R3iFileReceiverFilter::get_FrameMsec(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->msec : 0);
}
HRESULT R3iFileReceiverFilter::get_FrameTimeZone(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->zone_minutes : 0);
}
HRESULT R3iFileReceiverFilter::get_TimeMode(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->time_mode : 0);
}
// The codec of the picture shown (1 MPEG-4, 2 H.264).
HRESULT R3iFileReceiverFilter::get_Compression(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->codec : 0);
}
HRESULT R3iFileReceiverFilter::get_ImageExist(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? 1 : 0);
}
// The file holds no frame number, camera channel, status bytes, camera name or
// record number (its INDEX entries give times only): these read 0 or empty, as
// the JPEG player reads them from files.
HRESULT R3iFileReceiverFilter::get_FrameNumber(LONG* v) { return Out(v, 0); }
HRESULT R3iFileReceiverFilter::get_FrameRate(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->frame_rate : 0);
}
HRESULT R3iFileReceiverFilter::get_DataSize(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->data_bytes : 0);
}
HRESULT R3iFileReceiverFilter::get_CameraChannel(LONG* v) { return Out(v, 0); }
HRESULT R3iFileReceiverFilter::get_Status1(LONG* v) { return Out(v, 0); }
HRESULT R3iFileReceiverFilter::get_Status2(LONG* v) { return Out(v, 0); }
HRESULT R3iFileReceiverFilter::get_CameraName(char* b, LONG n) { return CopyText("", b, n); }
HRESULT R3iFileReceiverFilter::get_RecordNo(ULONGLONG* v) {
  if (!v) return plat::E_POINTER;
  *v = 0;
  return plat::S_OK;
}
HRESULT R3iFileReceiverFilter::get_NextFrameDate(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  const bool valid = shown_ && shown_->next_valid;
  return CopyText(valid ? DateWithMs(shown_->next_seconds, shown_->next_zone_minutes, shown_->next_msec) : "", buffer,
                  bytes);
}
HRESULT R3iFileReceiverFilter::get_NextFrameTimeZone(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ && shown_->next_valid ? shown_->next_zone_minutes : 0);
}
HRESULT R3iFileReceiverFilter::get_NextFrameTimeMode(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ && shown_->next_valid ? shown_->next_time_mode : 0);
}
HRESULT R3iFileReceiverFilter::get_RecordGap(LONG* v) {
  std::lock_guard<std::mutex> g(lock_);
  return Out(v, shown_ ? shown_->record_gap : 0);
}
HRESULT R3iFileReceiverFilter::get_NextListFrameDate(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  const bool gap = shown_ && shown_->record_gap == 1 && shown_->next_valid;
  return CopyText(gap ? UtcTimeText(shown_->next_seconds * 1000 + shown_->next_msec) : "", buffer, bytes);
}
HRESULT R3iFileReceiverFilter::get_VirtualFrameDate(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(shown_ ? DateWithMs(shown_->seconds, shown_->zone_minutes, shown_->msec) : "", buffer, bytes);
}
HRESULT R3iFileReceiverFilter::get_PlayFileStatus(LONG* v) { return Locked(v, state_); }

// ---- The engine (streaming thread)

ShownPicture R3iFileReceiverFilter::StatusOfLocked(Position p, r3i::CIndexBlock& e, LONG bytes) {
  ShownPicture s;
  s.seconds = e.seconds;
  s.msec = e.hundredths * 10;
  s.zone_minutes = e.zone_sign == 1 ? -static_cast<int>(e.zone_minutes) : e.zone_minutes;
  s.time_mode = (e.time_flags >> 7) & 1;
  s.data_bytes = bytes;
  r3i::CListBlock* list = cursor_.List(p.list);
  s.frame_rate = list ? list->FrameRate() : 0;
  // The picture that follows in the direction of play.
  r3i::CIndexBlock* next = nullptr;
  if (list && r3i::CR3Cursor::IsGap(p.list)) {
    // A gap's blank picture: the next is the recorded picture after the gap.
    s.record_gap = 1;
    next = list->NextListEntry();
  } else if (list) {
    const int n = p.entry + Direction();
    if (n >= 0 && static_cast<size_t>(n) < list->EntryCount()) next = list->Entry(static_cast<size_t>(n));
    else if (r3i::CListBlock* neighbour = cursor_.List(p.list + 2 * Direction()))
      next = Direction() > 0 ? neighbour->FirstEntry() : neighbour->LastEntry();
  }
  if (next) {
    s.next_valid = true;
    s.next_seconds = next->seconds;
    s.next_msec = next->hundredths * 10;
    s.next_zone_minutes = next->zone_sign == 1 ? -static_cast<int>(next->zone_minutes) : next->zone_minutes;
    s.next_time_mode = (next->time_flags >> 7) & 1;
  }
  return s;
}

bool R3iFileReceiverFilter::QueueUnitLocked(Position p, bool preroll, std::optional<ShownPicture> shown,
                                            int64_t number) {
  r3i::CListBlock* list = cursor_.List(p.list);
  r3i::CIndexBlock* e = list && p.entry >= 0 ? list->Entry(static_cast<size_t>(p.entry)) : nullptr;
  if (!e || !cursor_.File()) return false;
  std::vector<uint8_t> unit;
  r3i::VideoUnitInfo info;
  if (r3i::ReadVideoUnit(*cursor_.File(), *e, &unit, &info) != r3i::VideoRead::kOk) {
    ++counters_.malformed;
    return false;
  }
  auto packets = packetizer_.Packetize(unit, info.codec);
  if (packets.empty()) {
    ++counters_.malformed;
    return false;
  }
  if (shown) {
    *shown = StatusOfLocked(p, *e, static_cast<LONG>(unit.size()));
    shown->codec = info.codec;
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    Packet packet{std::move(packets[i]), preroll, {}};
    packet.number = number;
    if (i + 1 == packets.size()) packet.shown = shown;
    packets_.push_back(std::move(packet));
  }
  decoded_ = p;
  return true;
}

bool R3iFileReceiverFilter::IsKeyLocked(Position p) {
  r3i::CListBlock* list = cursor_.List(p.list);
  r3i::CIndexBlock* e = list && p.entry >= 0 ? list->Entry(static_cast<size_t>(p.entry)) : nullptr;
  r3i::VideoUnitInfo info;
  return e && cursor_.File() && r3i::ReadVideoInfo(*cursor_.File(), *e, &info) == r3i::VideoRead::kOk && info.key;
}

bool R3iFileReceiverFilter::QueuePictureLocked(Position p, bool preroll_only, bool keep) {
  r3i::CListBlock* list = cursor_.List(p.list);
  if (!list || r3i::CR3Cursor::IsGap(p.list)) return false;
  keep = keep && !preroll_only;
  // The decoder holds the picture before it: it goes alone.
  const bool alone = decoded_.list == p.list && decoded_.entry == p.entry - 1;
  int key = p.entry;
  if (!alone || keep)
    while (key > 0 && !IsKeyLocked({p.list, key})) --key;
  const int64_t key_id = (int64_t{p.list} << 32) | static_cast<uint32_t>(key);
  if (keep && kept_.Holds(key_id, p.entry - key)) {
    r3i::CIndexBlock* e = list->Entry(static_cast<size_t>(p.entry));
    r3i::VideoUnitInfo info;
    if (e && cursor_.File() && r3i::ReadVideoInfo(*cursor_.File(), *e, &info) == r3i::VideoRead::kOk) {
      Packet call;
      call.shown = StatusOfLocked(p, *e, static_cast<LONG>(info.length_bytes));
      call.shown->codec = info.codec;
      call.keep_run = kept_.run();
      call.show_kept = p.entry - key;
      call.at = p;
      packets_.push_back(std::move(call));
      decoded_ = {};
      played_ = p;
      return true;
    }
  }
  const int from = alone && !keep ? p.entry : key;
  bool numbered = false;
  if (keep && from < p.entry) {
    Packet call;
    call.keep_run = kept_.Begin(key_id);
    numbered = call.keep_run != 0;
    if (call.keep_run) packets_.push_back(std::move(call));
  }
  for (int k = from; k < p.entry; ++k)
    if (!QueueUnitLocked({p.list, k}, true, std::nullopt, numbered ? k - key : -1) && keep) kept_.Abandon();
  if (preroll_only) return true;
  if (!QueueUnitLocked(p, false, ShownPicture{})) return false;
  played_ = p;
  return true;
}

bool R3iFileReceiverFilter::QueueBlankLocked(Position p) {
  // Only a gap between two recorded lists shows; the time before the first
  // and after the last passes without pictures.
  r3i::CListBlock* list = cursor_.List(p.list);
  if (!list || !cursor_.List(p.list - 1) || !cursor_.List(p.list + 1) || p.entry < 0) return false;
  r3i::CIndexBlock* e = list->Entry(static_cast<size_t>(p.entry));
  if (!e) return false;
  packets_.push_back(Packet{{}, false, StatusOfLocked(p, *e, 0)});
  played_ = p;
  return true;
}

void R3iFileReceiverFilter::ApplyShownLocked(const ShownPicture& shown) {
  // The record-gap flag follows the picture on screen: RecordEnd as it goes
  // 0 -> 1, RecordStart as it goes 1 -> 0.
  const int before = shown_ ? shown_->record_gap : 0;
  shown_ = shown;
  if (before != shown.record_gap && use_gap_event_ == 1)
    Post(shown.record_gap ? kNotifyRecordEnd : kNotifyRecordStart, 0);
}

bool R3iFileReceiverFilter::PumpLocked(int* wait_ms) {
  *wait_ms = 20;
  if (!cursor_.IsOpen()) return false;
  if (end_pending_) return false;
  if (show_pending_ && state_ != kPlaying) {
    show_pending_ = false;
    // A step back keeps the pictures decoded on the way for the next ones.
    const Position p = cursor_.position();
    return QueuePictureLocked(p, false, p.list == played_.list && p.entry < played_.entry);
  }
  if (state_ != kPlaying) return false;
  const int dir = Direction();
  for (int guard = 0; guard < 64; ++guard) {
    const Position p = cursor_.position();
    r3i::CIndexBlock* e = cursor_.CurrentEntry();
    if (!e) return false;
    const int64_t now = static_cast<int64_t>(MonotonicMs());
    const int64_t due = DueMsLocked(e->TimeMs());
    if (due > now) {
      *wait_ms = static_cast<int>(std::min<int64_t>(due - now, 20));
      return false;
    }
    bool queued = false;
    if (r3i::CR3Cursor::IsGap(p.list)) {
      queued = QueueBlankLocked(p);
    } else {
      r3i::CListBlock* list = cursor_.CurrentList();
      // Far behind going forward: on at the last key picture already due.
      Position target = p;
      if (dir > 0 && now - due > kBehindMs) {
        for (int k = p.entry + 1; static_cast<size_t>(k) < list->EntryCount(); ++k) {
          r3i::CIndexBlock* ek = list->Entry(static_cast<size_t>(k));
          if (!ek || DueMsLocked(ek->TimeMs()) > now) break;
          if (IsKeyLocked({p.list, k})) target.entry = k;
        }
        if (target.entry != p.entry) {
          cursor_.set_position(target);
          decoded_ = {};
        }
      }
      // Decode mode 1: key pictures only.
      if (decode_mode_ != 1 || IsKeyLocked(target)) queued = QueuePictureLocked(target, false, dir < 0);
    }
    if (!cursor_.Step(dir)) {
      // The edge: stopped with FileEnd or FileTop once the last picture is out.
      end_pending_ = dir > 0 ? kNotifyFileEnd : kNotifyFileTop;
      show_pending_ = false;
      return queued;
    }
    if (queued) return true;
  }
  *wait_ms = 0;
  return false;
}

std::vector<std::vector<uint8_t>> R3iFileReceiverFilter::PumpForTesting() {
  std::lock_guard<std::mutex> g(lock_);
  int wait_ms = 0;
  PumpLocked(&wait_ms);
  std::vector<std::vector<uint8_t>> out;
  for (Packet& p : packets_) {
    if (p.shown) ApplyShownLocked(*p.shown);
    out.push_back(std::move(p.bytes));
  }
  packets_.clear();
  return out;
}

HRESULT R3iFileReceiverFilter::OnActive() {
  plat::ComPtr<IKeptPictures> decoder = KeptPictureRun::FindDecoder(&out_);
  std::lock_guard<std::mutex> g(lock_);
  kept_.Attach(std::move(decoder));
  packets_.clear();
  decoded_ = {};  // a new run of the graph: the decoder starts empty
  if (state_ != kClosed && state_ != kPlaying) show_pending_ = true;
  if (state_ == kPlaying) AnchorLocked();
  return plat::S_OK;
}

void R3iFileReceiverFilter::CallDecoderLocked(std::unique_lock<std::mutex>& lock, Packet& call) {
  const std::optional<HRESULT> hr = RunKeptCallLocked(lock, call.keep_run, call.show_kept);
  if (!hr) return;
  if (*hr == plat::S_OK) {
    pending_shown_ = call.shown;  // delivered, and so drawn
    return;
  }
  // Let go meanwhile: decoded again, ahead of what is queued.
  std::deque<Packet> rest;
  rest.swap(packets_);
  decoded_ = {};
  QueuePictureLocked(call.at, false);
  for (Packet& p : rest) packets_.push_back(std::move(p));
}

HRESULT R3iFileReceiverFilter::FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    if (pending_shown_) {
      // Everything before it has been delivered (and so drawn).
      ApplyShownLocked(*pending_shown_);
      pending_shown_.reset();
    }
    if (end_pending_ && packets_.empty()) {
      if (state_ == kPlaying) state_ = kStopped;
      kept_.Clear();
      Post(end_pending_, 0);
      end_pending_ = 0;
    }
    if (!packets_.empty()) {
      Packet packet = std::move(packets_.front());
      packets_.pop_front();
      if (packet.keep_run) {
        CallDecoderLocked(g, packet);
        continue;
      }
      if (!FillPacketSample(sample, packet.bytes, packet.preroll, packet.number)) continue;
      ++counters_.delivered;
      if (packet.shown) pending_shown_ = packet.shown;
      return plat::S_OK;
    }
    if (stream.stopping()) return plat::E_ABORT;
    int wait_ms = 0;
    if (PumpLocked(&wait_ms)) continue;
    if (wait_ms > 0) wake_.wait_for(g, std::chrono::milliseconds(wait_ms));
    if (stream.stopping()) return plat::E_ABORT;
  }
}

}  // namespace quenlark::filters
