#include "recorder.h"

#include <ctime>

#include "http_request.h"
#include "picture_header.h"

namespace camsim {

int64_t RecordedTimeMs(const RecordingLayout& layout, int index) {
  int64_t ms = int64_t{layout.start_seconds} * 1000 + int64_t{index} * kRecordIntervalMs;
  // With gap_after 100 and gap_seconds 60, picture 99 lies 9.9 s after the start and picture 100
  // lies 70 s after it.
  if (layout.gap_after > 0 && index >= layout.gap_after) ms += int64_t{layout.gap_seconds} * 1000;
  return ms;
}

std::optional<int64_t> ParseStartTime(std::string_view text) {
  if (text.size() != 14) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  auto field = [&](size_t at, size_t n) { return static_cast<int>(*ParseLong(text.substr(at, n))); };
  std::tm tm{};
  tm.tm_year = field(0, 4) - 1900;
  tm.tm_mon = field(4, 2) - 1;
  tm.tm_mday = field(6, 2);
  tm.tm_hour = field(8, 2);
  tm.tm_min = field(10, 2);
  tm.tm_sec = field(12, 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  std::time_t t = timegm(&tm);
  if (t < 0) return std::nullopt;
  return int64_t{t} * 1000;
}

// Forward takes the first picture at or after the start time, reverse the last at or before it.
// When there is none the result is frames or -1, which Describe reports as past the end.
int Recorder::Locate(std::optional<int64_t> start_ms, bool reverse) const {
  const int n = layout_.frames;
  if (!start_ms) return reverse ? n - 1 : 0;
  if (reverse) {
    int i = n - 1;
    while (i >= 0 && RecordedTimeMs(layout_, i) > *start_ms) --i;
    return i;
  }
  int i = 0;
  while (i < n && RecordedTimeMs(layout_, i) < *start_ms) ++i;
  return i;
}

PullStep Recorder::Describe(int index, bool reverse) const {
  PullStep step;
  step.index = index;
  step.status2 = reverse ? 1 : 0;
  const int n = layout_.frames;
  if (index < 0 || index >= n) {
    step.past_end = true;
    step.status1 = kStatusEndOfList;
    return step;
  }
  const bool last_in_direction = reverse ? index == 0 : index == n - 1;
  // The mark goes on the first picture met across the gap: with gap_after 100, picture 100 going
  // forward and 99 in reverse.
  const int first_after_gap = reverse ? layout_.gap_after - 1 : layout_.gap_after;
  if (last_in_direction)
    step.status1 = kStatusEndOfList;
  else if (layout_.gap_after > 0 && layout_.gap_after < n && index == first_after_gap)
    step.status1 = kStatusRecordGap;
  else
    step.status1 = kStatusRecorded;
  return step;
}

int Recorder::Advance(const std::string& session, std::optional<int64_t> start_ms, bool reverse, int step,
                      int align) {
  const int n = layout_.frames;
  auto place = [&] {
    const int i = Locate(start_ms, reverse);
    return i >= 0 && i < n ? i - i % align : i;
  };
  if (session.empty()) return place();
  std::lock_guard<std::mutex> lock(mutex_);
  auto& sessions = align > 1 ? gop_sessions_ : sessions_;
  auto it = sessions.find(session);
  if (it == sessions.end() || it->second.start_ms != start_ms) {
    if (it == sessions.end() && sessions.size() >= kMaxSessions) sessions.clear();
    Cursor& cursor = sessions[session];
    cursor.start_ms = start_ms;
    cursor.index = place();
    return cursor.index;
  }
  Cursor& cursor = it->second;
  // Past an edge the cursor stays one step outside, so reversing comes back
  // to the edge picture.
  int next = cursor.index + (reverse ? -step : step);
  if (next < 0) next = -1;
  if (next >= n) next = n;
  if (next < n && next >= 0) next -= next % align;
  cursor.index = next;
  return next;
}

PullStep Recorder::Next(const std::string& session, std::optional<int64_t> start_ms, bool reverse) {
  return Describe(Advance(session, start_ms, reverse, 1, 1), reverse);
}

PullStep Recorder::NextGop(const std::string& session, std::optional<int64_t> start_ms, bool reverse, int gop) {
  return Describe(Advance(session, start_ms, reverse, gop, gop), reverse);
}

}  // namespace camsim
