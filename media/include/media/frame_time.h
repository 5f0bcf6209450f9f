// The time stamp of a picture: 64-bit seconds since 1970-01-01 00:00:00 UTC and a
// millisecond part (-999..999 after normalisation, with the sign of the total).
//
// Text form: "%04d/%02d/%02d %02d:%02d:%02d:%03d" of the UTC calendar time,
// exactly 23 characters; the separators are not checked when reading. The text is
// always UTC, whatever TZ says.
#pragma once

#include <cstdint>
#include <string>

namespace media {

class CFrameTime {
 public:
  static constexpr std::size_t kTextLength = 23;

  CFrameTime() = default;
  // seconds from two 32-bit halves, then normalised as SetTime does.
  CFrameTime(std::uint32_t seconds_low, std::int32_t seconds_high, std::int32_t milliseconds);
  CFrameTime(const CFrameTime&) = default;
  CFrameTime& operator=(const CFrameTime&) = default;
  virtual ~CFrameTime() = default;

  // seconds := s, then AddMilliSec(ms).
  void SetTime(std::int64_t seconds, std::int32_t milliseconds);
  // total := seconds * 1000 + ms; seconds := total / 1000 (toward zero);
  // milliseconds := the remainder. Returns the new seconds.
  std::int64_t AddMilliSec(std::int32_t milliseconds);
  std::int16_t GetMilliSec() const { return milliseconds_; }
  std::int64_t seconds() const { return seconds_; }

  // Reads the 23-character text form as UTC. False (nothing changed) for another
  // length or a time before 1970; out-of-range fields are normalised (month 13 is
  // January of the next year).
  bool SetTimeString(const std::string& text);
  // The text form; "" for a negative time or one whose year has not 4 digits.
  std::string GetTimeString() const;

 private:
  std::int64_t seconds_ = 0;
  std::int16_t milliseconds_ = 0;
};

}  // namespace media
