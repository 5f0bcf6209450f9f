#include "quenlark/formats/date_text.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace quenlark {

int ParseDateTime(std::string_view view, std::int64_t* seconds, int* milliseconds) {
  *seconds = 0;
  *milliseconds = 0;
  if (view.empty() || view.size() > 23) return -1;
  const std::string text(view);
  // year / month / day ' ' hour : minute : second [: milliseconds]
  static constexpr char kSeparators[] = {'/', '/', ' ', ':', ':', ':'};
  long fields[7] = {};
  std::size_t at = 0;
  int count = 0;
  for (; count < 6 && at <= text.size(); ++count) {
    const std::size_t cut = text.find(kSeparators[count], at);
    const std::string part = text.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    if (part.empty()) break;
    fields[count] = std::strtol(part.c_str(), nullptr, 10);
    if (cut == std::string::npos) {
      at = text.size() + 1;
      ++count;
      break;
    }
    at = cut + 1;
  }
  if (count < 6) return -1;
  if (at <= text.size()) fields[6] = std::strtol(text.c_str() + at, nullptr, 10);
  std::tm tm{};
  tm.tm_year = static_cast<int>(fields[0] - 1900);
  tm.tm_mon = static_cast<int>(fields[1] - 1);
  tm.tm_mday = static_cast<int>(fields[2]);
  tm.tm_hour = static_cast<int>(fields[3]);
  tm.tm_min = static_cast<int>(fields[4]);
  tm.tm_sec = static_cast<int>(fields[5]);
  tm.tm_isdst = 0;
  const std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return -1;
  *seconds = t;
  *milliseconds = static_cast<int>(fields[6]);
  return 0;
}

}  // namespace quenlark
