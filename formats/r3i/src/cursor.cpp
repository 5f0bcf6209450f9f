#include "quenlark/formats/r3i/cursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace quenlark::r3i {

// ---- Gap lists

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
// Whole seconds of a time in ms, rounded down or up (exact for negative times too).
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

// ---- The cursor

void CR3Cursor::Reset() {
  file_.reset();
  table_.Clear();
  block_.Clear();
  pos_ = {};
  requested_mark_ = false;
  ClearStretch();
}

bool CR3Cursor::Open(std::unique_ptr<IR3File> file, const std::uint8_t* blank, std::size_t blank_bytes) {
  Reset();
  reason_ = nullptr;
  block_invalid_ = false;
  CR3Tables loader;
  if (!file || !loader.Load(*file, block_, table_,
                            [&] { return std::make_unique<CVirtualListBlock>(blank, blank_bytes); })) {
    block_invalid_ = loader.BlockInvalid();
    reason_ = file ? loader.Reason() : reason::kNoData;
    Reset();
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
  if (!pictures || !Seek(List(0)->FirstTimeMs())) {
    reason_ = reason::kFirstSeek;
    Reset();
    return false;
  }
  return true;
}

CIndexBlock* CR3Cursor::CurrentEntry() {
  CListBlock* list = CurrentList();
  return list && pos_.entry >= 0 ? list->Entry(static_cast<std::size_t>(pos_.entry)) : nullptr;
}

double CR3Cursor::RateLimit() const {
  if (rate_factor_ <= 0) return 0;
  const double budget = pixel_budget_ ? pixel_budget_ : kDefaultPixelBudget;
  return rate_factor_ / 10.0 * double(kDefaultPixelBudget) / budget;
}

bool CR3Cursor::ThinByRate(std::int64_t frame_ms) {
  if (rate_factor_ > 0) {
    if (last_delivered_ms_ == 0) {
      last_delivered_ms_ = frame_ms;
    } else {
      // Pictures of one time count as under the limit.
      const double span_s = std::fabs((frame_ms - last_delivered_ms_) / double(speed_) / 1000.0);
      if (span_s > 0 && delivered_count_ / span_s >= RateLimit()) return true;
    }
  }
  ++delivered_count_;
  return false;
}

CR3Cursor::Position CR3Cursor::FirstDeliverable() {
  for (int l = 0; l < ListCount(); ++l)
    if (List(l)->EntryCount()) return {l, 0};
  return {};
}

CR3Cursor::Position CR3Cursor::LastDeliverable() {
  for (int l = ListCount() - 1; l >= 0; --l)
    if (std::size_t n = List(l)->EntryCount()) return {l, static_cast<int>(n - 1)};
  return {};
}

bool CR3Cursor::Seek(std::int64_t t) {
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

bool CR3Cursor::Step(int n) {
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
  if (to.list != start.list) ClearStretch();
  return !(clamped && to.list == start.list && to.entry == start.entry);
}

bool CR3Cursor::SetSpeed(int speed) {
  if (speed == 0 || speed < -200 || speed > 200) return false;
  speed_ = speed;
  for (std::size_t i = 0; i < table_.Count(); ++i) table_.Get(i)->SetSpeed(speed);
  return true;
}

void CR3Cursor::SetRecordGapTime(int ms) {
  record_gap_ms_ = std::max(ms, 1000);
  for (std::size_t i = 0; i < table_.Count(); ++i) table_.Get(i)->SetRecordGapTime(record_gap_ms_);
}

bool CR3Cursor::SetRateFactor(int factor) {
  if (factor < 0) return false;
  rate_factor_ = factor;
  return true;
}

bool CR3Cursor::Range(std::int64_t* first_ms, std::int64_t* last_ms) {
  if (!file_ || ListCount() < 3) return false;
  *first_ms = List(1)->FirstTimeMs();
  *last_ms = List(ListCount() - 2)->LastTimeMs();
  return true;
}

std::int64_t CR3Cursor::VirtualTop() { return file_ ? List(0)->FirstTimeMs() : 0; }

std::int64_t CR3Cursor::VirtualEnd() { return file_ ? List(ListCount() - 1)->LastTimeMs() : 0; }

bool CR3Cursor::SetVirtualTop(std::int64_t ms) {
  if (!file_ || ms == 0 || ms > List(0)->LastTimeMs()) return false;
  List(0)->SetStartTime(ms);
  return Seek(0);
}

bool CR3Cursor::SetVirtualEnd(std::int64_t ms) {
  if (!file_ || ms < List(ListCount() - 1)->FirstTimeMs()) return false;
  List(ListCount() - 1)->SetEndTime(ms);
  return Seek(0);
}

bool CR3Cursor::IsAtTop() {
  const Position p = FirstDeliverable();
  return file_ && p.list >= 0 && p.list == pos_.list && p.entry == pos_.entry;
}

bool CR3Cursor::IsAtEnd() {
  const Position p = LastDeliverable();
  return file_ && p.list >= 0 && p.list == pos_.list && p.entry == pos_.entry;
}

}  // namespace quenlark::r3i
