#include "print_layout.h"

#include "media/jpeg_view.h"

#include <ctime>

namespace quenlark {

std::optional<std::int64_t> ParseFrameDate(std::string_view text) {
  // The player's reading of the same form, within the frame date's 20 characters.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::int64_t seconds = 0;
  int milliseconds = 0;
  if (media::CJpegView::ParseDateTime(std::string(text), &seconds, &milliseconds) != 0 || seconds == 0)
    return std::nullopt;
  return seconds;
}

std::string FormatPrintDate(std::int64_t utc_seconds, bool time_mode) {
  if (time_mode) utc_seconds += 3600;
  const std::time_t t = static_cast<std::time_t>(utc_seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::string();
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, time_mode ? "%Y/%m/%d *%H:%M:%S" : "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(text, n);
}

std::string JpegHeaderPrintDate(const media::JpegFrameHeader& header) {
  if (header.seconds == 0) return std::string();
  const std::int64_t local =
      media::CJpegView::ApplyTimeZone(header.seconds, header.tz_sign, header.tz_hours, header.tz_minutes);
  return FormatPrintDate(local, header.time_mode != 0);
}

PrintSize FitPrintSize(int width, int height, long view_width, long view_height) {
  PrintSize out{width, height};
  if (width <= 0 || height <= 0 || view_width <= 0 || view_height <= 0) return out;
  const std::int64_t w = width, h = height, vw = view_width, vh = view_height;
  if (h * vw > w * vh)
    out.height = static_cast<int>(w * vh / vw);
  else
    out.width = static_cast<int>(h * vw / vh);
  return out;
}

}  // namespace quenlark
