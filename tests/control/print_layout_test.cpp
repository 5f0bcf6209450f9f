// The print line's date and the picture's size on the page.
#include <gtest/gtest.h>

#include <climits>

#include "print_layout.h"

namespace quenlark {
namespace {

TEST(PrintDate, FrameDatesAndTheirLines) {
  const struct {
    const char* text;
    bool time_mode;
    const char* line;  // "" when the text does not parse
  } rows[] = {
      {"2012/03/04 05:06:07", false, "2012/03/04 05:06:07"},
      {"2012/03/04 05:06:07", true, "2012/03/04 *06:06:07"},
      {"2012/12/31 23:30:00", true, "2013/01/01 *00:30:00"},  // the extra hour crosses the year
      {"2012/3/4 5:6:7", false, "2012/03/04 05:06:07"},
      {"2012/02/30 00:00:00", false, "2012/03/01 00:00:00"},  // the calendar normalises
      {"2012/03/04 05:06", false, ""},                       // a field missing
      {"2012-03-04 05:06:07", false, ""},
      {"2012/03/04 05:06:07.123", false, ""},  // 23 characters
      {"", false, ""},
      {"1970/01/01 00:00:00", false, ""},  // the epoch is the failure value
      {"2012/03/04 05:06:07x", false, "2012/03/04 05:06:07"},  // a number's tail is not read
      {"12/3/4 5:6:7:890", false, "12/03/04 05:06:07"},  // milliseconds are no part of it
  };
  for (const auto& r : rows) {
    const auto seconds = ParseFrameDate(r.text);
    EXPECT_EQ(seconds ? FormatPrintDate(*seconds, r.time_mode) : std::string(), r.line) << r.text;
  }
}

TEST(PrintDate, JpegHeaderCorrectedByItsZone) {
  media::JpegFrameHeader h;
  EXPECT_EQ(JpegHeaderPrintDate(h), "") << "no seconds, no date";
  h.seconds = 1330837567;  // 2012/03/04 05:06:07 UTC
  h.tz_hours = 9;
  EXPECT_EQ(JpegHeaderPrintDate(h), "2012/03/04 14:06:07");
  h.tz_sign = 1, h.tz_hours = 5, h.tz_minutes = 30;
  EXPECT_EQ(JpegHeaderPrintDate(h), "2012/03/03 23:36:07");
  h.time_mode = 1;
  EXPECT_EQ(JpegHeaderPrintDate(h), "2012/03/04 *00:36:07");
}

TEST(PrintFit, KeepsTheViewAspectWithinThePage) {
  const struct {
    int w, h;
    long vw, vh;
    int out_w, out_h;
  } rows[] = {
      {2000, 2800, 640, 480, 2000, 1500},  // wide view: the width is kept
      {2000, 1000, 640, 480, 1333, 1000},  // short page: the height is kept
      {1900, 2770, 1, 1, 1900, 1900},
      {1900, 2770, 330, 481, 1900, 2769},
      // The quotients 290 / 100 and 100 / 50 are both 2: comparing them kept
      // the height and widened the picture to 145, past the page.
      {100, 290, 50, 100, 100, 200},
      {INT_MAX, INT_MAX, 9999, 1, INT_MAX, 214769},
      {2000, 2800, 0, 480, 2000, 2800},
  };
  for (const auto& r : rows) {
    const PrintSize s = FitPrintSize(r.w, r.h, r.vw, r.vh);
    EXPECT_EQ(s.width, r.out_w) << r.vw << "x" << r.vh;
    EXPECT_EQ(s.height, r.out_h) << r.vw << "x" << r.vh;
    EXPECT_LE(s.width, r.w);
    EXPECT_LE(s.height, r.h);
  }
}

}  // namespace
}  // namespace quenlark
