#pragma once
// The simulated recorder: one recording of a fixed number of pictures at
// 10 per second from a fixed instant, optionally split by a gap in time, and
// a playback cursor per session. The first request of a session (or one
// with a start time other than the session's) places the cursor at the start
// time; every further request moves it one picture in the request's direction.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace camsim {

struct RecordingLayout {
  int frames = 300;
  // 2021-06-01 00:00:00 UTC.
  uint32_t start_seconds = 1622505600;
  // Pictures 0..gap_after-1 before the gap, the rest gap_seconds later;
  // 0 means no gap.
  int gap_after = 0;
  int gap_seconds = 60;
};

constexpr int kRecordIntervalMs = 100;

// Milliseconds since 1970 of picture index (0 <= index < frames).
int64_t RecordedTimeMs(const RecordingLayout& layout, int index);

// Parses YYYYMMDDhhmmss as a UTC instant into milliseconds since 1970.
std::optional<int64_t> ParseStartTime(std::string_view text);

struct PullStep {
  int index = 0;       // the picture, or -1 / frames when past an edge
  bool past_end = false;
  uint8_t status1 = 0;
  uint8_t status2 = 0;  // 0 forward, 1 reverse
};

class Recorder {
 public:
  explicit Recorder(RecordingLayout layout) : layout_(layout) {}

  // The picture for one request. session empty: no cursor is kept and the
  // picture at start is served. start_ms nullopt: the recording's first
  // picture (forward) or last (reverse).
  PullStep Next(const std::string& session, std::optional<int64_t> start_ms, bool reverse);

  // The GOP of gop pictures (by index) for one /video request: a session's
  // cursor moves one GOP per request as Next moves one picture; index is the
  // GOP's first picture (-1 or frames past an edge).
  PullStep NextGop(const std::string& session, std::optional<int64_t> start_ms, bool reverse, int gop);
  // Status of picture index for a request in that direction.
  PullStep Describe(int index, bool reverse) const;

  const RecordingLayout& layout() const { return layout_; }

  // Sessions kept before all cursors are forgotten.
  static constexpr size_t kMaxSessions = 1024;

 private:
  struct Cursor {
    std::optional<int64_t> start_ms;
    int index = 0;
  };
  int Locate(std::optional<int64_t> start_ms, bool reverse) const;
  // Moves the session's cursor by step (placing it at the start first);
  // stops one step outside the edges.
  int Advance(const std::string& session, std::optional<int64_t> start_ms, bool reverse, int step, int align);

  RecordingLayout layout_;
  std::mutex mutex_;
  std::map<std::string, Cursor> sessions_, gop_sessions_;
};

}  // namespace camsim
