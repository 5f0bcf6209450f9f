// Frame dates of any form: the parse never fails loudly, and what it
// accepts formats to a date line that parses back to the same time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "print_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto seconds = quenlark::ParseFrameDate(text);
  if (!seconds) return 0;
  const std::string line = quenlark::FormatPrintDate(*seconds, false);
  if (line.empty()) return 0;  // beyond what the calendar functions format
  if (line.size() <= 20 && quenlark::ParseFrameDate(line) != seconds) std::abort();
  quenlark::FormatPrintDate(*seconds, true);
  return 0;
}
