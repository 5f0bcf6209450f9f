// The date-time text of playback start times and A-B points:
// "YYYY/MM/DD hh:mm:ss[:mmm]", 1..23 characters, read as UTC. Fields are cut
// at their separators and read as numbers (out-of-range values roll over, as
// the C library's time conversion does); a missing millisecond part is 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace quenlark {

// 0 with the time, or -1 with both 0.
int ParseDateTime(std::string_view text, std::int64_t* seconds, int* milliseconds);

}  // namespace quenlark
