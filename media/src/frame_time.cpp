/*
 * Keeps a moment as whole seconds since 1970 plus a millisecond part and converts it to and from
 * fixed-length UTC text. The setters pass their milliseconds through AddMilliSec, which carries
 * whole seconds over into seconds_. GetTimeString writes the layout that SetTimeString reads and
 * returns an empty string for a time it cannot print.
 */
#include "media/frame_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace media {

CFrameTime::CFrameTime(std::uint32_t seconds_low, std::int32_t seconds_high, std::int32_t milliseconds) {
  // Going through unsigned types keeps the shift of a negative high half well defined: high -1
  // with low 0xFFFFFFFF gives -1 second.
  auto seconds = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(seconds_high)) << 32) |
                                           seconds_low);
  SetTime(seconds, milliseconds);
}

void CFrameTime::SetTime(std::int64_t seconds, std::int32_t milliseconds) {
  seconds_ = seconds;
  AddMilliSec(milliseconds);
}

std::int64_t CFrameTime::AddMilliSec(std::int32_t milliseconds) {
  // Saturate instead of overflowing for seconds near the 64-bit limits.
  constexpr std::int64_t kMaxSeconds = INT64_MAX / 1000 - 1;
  std::int64_t s = seconds_ > kMaxSeconds ? kMaxSeconds : (seconds_ < -kMaxSeconds ? -kMaxSeconds : seconds_);
  std::int64_t total = s * 1000 + milliseconds;
  // Division truncates toward zero, so both parts take the sign of the total: 5 s plus 1500 ms
  // gives 6 and 500, while 0 s plus -1500 ms gives -1 and -500.
  seconds_ = total / 1000;
  milliseconds_ = static_cast<std::int16_t>(total - seconds_ * 1000);
  return seconds_;
}

static long Field(const std::string& text, std::size_t pos, std::size_t len) {
  return std::atol(text.substr(pos, len).c_str());
}

bool CFrameTime::SetTimeString(const std::string& text) {
  if (text.size() != kTextLength) return false;
  std::tm tm{};
  tm.tm_year = static_cast<int>(Field(text, 0, 4) - 1900);
  tm.tm_mon = static_cast<int>(Field(text, 5, 2) - 1);
  tm.tm_mday = static_cast<int>(Field(text, 8, 2));
  tm.tm_hour = static_cast<int>(Field(text, 11, 2));
  tm.tm_min = static_cast<int>(Field(text, 14, 2));
  tm.tm_sec = static_cast<int>(Field(text, 17, 2));
  tm.tm_isdst = 0;
  std::time_t t = timegm(&tm);
  if (t < 0) return false;  // before 1970, or the conversion failed
  seconds_ = static_cast<std::int64_t>(t);
  milliseconds_ = 0;
  AddMilliSec(static_cast<std::int32_t>(Field(text, 20, 3)));
  return true;
}

std::string CFrameTime::GetTimeString() const {
  if (seconds_ < 0 || milliseconds_ < 0) return "";
  std::time_t t = static_cast<std::time_t>(seconds_);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  if (tm.tm_year + 1900 > 9999) return "";
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(milliseconds_));
  // SetTimeString accepts exactly this length, so other text is not handed out.
  if (n != static_cast<int>(kTextLength)) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace media
