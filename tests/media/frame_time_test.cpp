/*
 * Checks the conversion between CFrameTime and its 23-character text, taking the expected values
 * from GNU date so that they come from a separate calendar implementation. The round-trip,
 * out-of-range and refusal tests repeat their cases under four TZ settings, because text and
 * seconds must both mean UTC whatever the local zone is. ScopedTz changes the environment of the
 * whole process, so these tests depend on no other thread using the zone meanwhile.
 */
#include "media/frame_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "media_test_util.h"

namespace {

using media::CFrameTime;

// Tokyo has a fixed offset, while New York shifts by an hour and Lord Howe by half an hour, so a
// conversion that slips into local time shows up as a mismatch.
const char* const kZones[] = {"UTC", "Asia/Tokyo", "America/New_York", "Australia/Lord_Howe"};

// Sets TZ for the process (and the date children) for the scope.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // The value is copied before setenv runs, since the pointer from getenv may not outlive a
    // change to the variable.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    // An unset TZ and an empty one mean different things to the C library, so had_ decides between
    // restoring and removing.
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// The reference: GNU date in UTC.
std::string DateText(std::int64_t seconds) {
  return media_test::Output("date -u -d @" + std::to_string(seconds) + " '+%Y/%m/%d %H:%M:%S'");
}
// The -u option keeps the result independent of TZ. If date prints no number, stoll throws and the
// test fails.
std::int64_t DateSeconds(const std::string& expression) {
  return std::stoll(media_test::Output("date -u -d '" + expression + "' +%s"));
}

TEST(FrameTime, TextRoundTripsMatchDateInEveryZone) {
  // Instants around leap days, the 32-bit limit, daylight-saving changes of the
  // zones above, and the last second with a four-digit year.
  const std::int64_t instants[] = {0,          1,          951782400,  1582934399, 1583020799, 1583020800, 1710054000,
                                   1712415600, 1730613600, 2147483647, 2147483648, 4102444800, 253402300799};
  // Computed once per instant, ahead of the zone loop, so one date process serves all zones and
  // millisecond values.
  std::map<std::int64_t, std::string> reference;
  for (std::int64_t s : instants) reference[s] = DateText(s);
  for (const char* zone : kZones) {
    ScopedTz tz(zone);
    for (std::int64_t s : instants) {
      for (int ms : {0, 7, 999}) {
        CFrameTime t;
        t.SetTime(s, ms);
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ":%03d", ms);
        const std::string text = t.GetTimeString();
        EXPECT_EQ(text, reference[s] + suffix) << zone << " " << s;
        CFrameTime back;
        ASSERT_TRUE(back.SetTimeString(text)) << zone << " " << text;
        EXPECT_EQ(back.seconds(), s) << zone << " " << text;
        EXPECT_EQ(back.GetMilliSec(), ms) << zone << " " << text;
      }
    }
  }
}

TEST(FrameTime, OutOfRangeFieldsNormaliseAsDateDoes) {
  struct Case {
    const char* text;
    const char* date_expression;  // the same instant for date -u
  };
  // Month and day count from 1, the time fields from 0, hence offsets one less than the month and
  // day fields. 2021/02/29 is January 1 plus 1 month plus 28 days, which is 2021-03-01; month 0
  // and day 0 of 2020 give 2019-11-30.
  const Case cases[] = {
      {"2020/13/01 00:00:00:000", "2020-01-01 00:00:00 UTC +12 months"},
      {"2021/02/29 00:00:00:000", "2021-01-01 00:00:00 UTC +1 months +28 days"},
      {"2020/00/00 00:00:00:000", "2020-01-01 00:00:00 UTC -1 months -1 days"},
      {"2019/12/31 24:60:60:000", "2019-12-31 00:00:00 UTC +24 hours +60 minutes +60 seconds"},
      {"2024/99/99 99:99:99:000", "2024-01-01 00:00:00 UTC +98 months +98 days +99 hours +99 minutes +99 seconds"},
  };
  for (const Case& c : cases) {
    const std::int64_t expected = DateSeconds(c.date_expression);
    for (const char* zone : kZones) {
      ScopedTz tz(zone);
      CFrameTime t;
      ASSERT_TRUE(t.SetTimeString(c.text)) << zone << " " << c.text;
      EXPECT_EQ(t.seconds(), expected) << zone << " " << c.text;
    }
  }
}

TEST(FrameTime, TextsThatAreRefused) {
  const char* const refused[] = {
      "2020/02/29 23:59:59:99",    // 22 characters
      "2020/02/29 23:59:59:9999",  // 24
      "",
      "1969/12/31 23:59:59:999",   // before 1970 UTC
      "1900/01/01 00:00:00:000",
      "abcd/ef/gh ij:kl:mn:opq",   // every field 0: year 0
  };
  for (const char* zone : kZones) {
    ScopedTz tz(zone);
    for (const char* text : refused) {
      CFrameTime t;
      // A recognisable earlier value shows that a refused text leaves both seconds and
      // milliseconds as they were.
      t.SetTime(42, 5);
      EXPECT_FALSE(t.SetTimeString(text)) << zone << " '" << text << "'";
      EXPECT_EQ(t.seconds(), 42) << text;
      EXPECT_EQ(t.GetMilliSec(), 5) << text;
    }
    CFrameTime epoch;  // the first instant is accepted whatever the zone
    EXPECT_TRUE(epoch.SetTimeString("1970/01/01 00:00:00:000")) << zone;
    EXPECT_EQ(epoch.seconds(), 0);
  }
}

TEST(FrameTime, SeparatorsAreNotChecked) {
  CFrameTime a, b;
  ASSERT_TRUE(a.SetTimeString("2020/02/29 23:59:59:999"));
  ASSERT_TRUE(b.SetTimeString("2020-02-29T23:59:59.999"));
  EXPECT_EQ(a.seconds(), 1583020799);
  EXPECT_EQ(b.seconds(), a.seconds());
  EXPECT_EQ(b.GetMilliSec(), 999);
}

TEST(FrameTime, MillisecondsNormaliseTowardZero) {
  struct Case {
    std::int64_t seconds;
    std::int32_t ms;
    std::int64_t want_seconds;
    std::int16_t want_ms;
    const char* want_text;
  };
  // Whole seconds are carried by division that truncates toward zero, so the remainder keeps the
  // sign of the input: -1500 ms gives -1 s and -500 ms, not -2 s and +500 ms. With 0 s and -1 ms
  // the seconds alone do not look negative, yet the text must still be empty.
  const Case cases[] = {
      {10, 2500, 12, 500, "1970/01/01 00:00:12:500"},
      {0, -1500, -1, -500, ""},  // a negative time has no text
      {5, -5000, 0, 0, "1970/01/01 00:00:00:000"},
      {0, -1, 0, -1, ""},
      {-1, 0, -1, 0, ""},
      {253402300800, 0, 253402300800, 0, ""},  // year 10000
  };
  for (const Case& c : cases) {
    CFrameTime t;
    t.SetTime(c.seconds, c.ms);
    EXPECT_EQ(t.seconds(), c.want_seconds) << c.seconds << " " << c.ms;
    EXPECT_EQ(t.GetMilliSec(), c.want_ms) << c.seconds << " " << c.ms;
    EXPECT_EQ(t.GetTimeString(), c.want_text) << c.seconds << " " << c.ms;
  }
  // Both 32-bit halves are 1, and the 1500 ms carry one more second, which gives 2^32 + 2 with 500
  // ms left.
  CFrameTime halves(0x00000001u, 1, 1500);  // seconds 2^32 + 1
  EXPECT_EQ(halves.seconds(), (std::int64_t{1} << 32) + 2);
  EXPECT_EQ(halves.GetMilliSec(), 500);
}

}  // namespace
