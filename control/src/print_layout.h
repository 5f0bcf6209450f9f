// The date line and the size of a printed picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/jpeg_buffer.h"

namespace quenlark {

// "Y/M/D h:m:s" (1 to 20 characters; each of the six fields read as a
// decimal number, CJpegView::ParseDateTime) as seconds since 1970 with the
// same wall-clock reading in UTC. nullopt for any other text and for a time
// that gives 0.
std::optional<std::int64_t> ParseFrameDate(std::string_view text);

// "%Y/%m/%d %H:%M:%S" of utc_seconds; with time_mode not 0 one hour later as
// "%Y/%m/%d *%H:%M:%S". Empty when the time cannot be formatted.
std::string FormatPrintDate(std::int64_t utc_seconds, bool time_mode);

// The date line of a JPEG frame header: its seconds corrected by its time
// zone, formatted with its time mode; empty when its seconds are 0.
std::string JpegHeaderPrintDate(const media::JpegFrameHeader& header);

struct PrintSize {
  int width, height;
};
// The largest size within width x height (0.1 mm) at the aspect of
// view_width x view_height, one side kept whole; compared in 64 bits, so the
// result never leaves the area. Sizes that are not positive give the area.
PrintSize FitPrintSize(int width, int height, long view_width, long view_height);

}  // namespace quenlark
