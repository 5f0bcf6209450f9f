#include <gtest/gtest.h>

#include "plat/clipboard.h"
#include "plat/http.h"
#include "plat/timeperiod.h"

namespace plat {
namespace {

TEST(ClipboardFormatsTest, NamesKeepTheirIdentifiers) {
  const UINT a = RegisterClipboardFormat("Test Format A");
  const UINT b = RegisterClipboardFormat("Test Format B");
  EXPECT_GE(a, kFirstRegisteredClipboardFormat);
  EXPECT_EQ(b, a + 1);
  struct Row {
    const char* name;
    UINT id;
  } rows[] = {{"Test Format A", a}, {"test format a", a}, {"TEST FORMAT B", b}, {"", 0}, {nullptr, 0}};
  for (const auto& row : rows) EXPECT_EQ(RegisterClipboardFormat(row.name), row.id) << (row.name ? row.name : "null");
  EXPECT_EQ(GetClipboardFormatName(a), "Test Format A") << "the first spelling stays";
  EXPECT_EQ(GetClipboardFormatName(b + 1000), "");
  EXPECT_EQ(GetClipboardFormatName(1), "");
}

TEST(TimePeriodsTest, EachBeginNeedsItsEnd) {
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(7), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(7), TIMERR_NOERROR);
  EXPECT_EQ(OutstandingTimePeriods(7), 2);
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOCANDO);
  EXPECT_EQ(OutstandingTimePeriods(7), 0);
}

TEST(InternetOptionsTest, ConnectionLimitsAreProcessSettings) {
  for (DWORD option : {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
    EXPECT_TRUE(InternetSetOption(option, 20));
    DWORD value = 0;
    EXPECT_TRUE(InternetQueryOption(option, &value));
    EXPECT_EQ(value, 20u);
  }
  SetLastInternetError(0);
  EXPECT_FALSE(InternetSetOption(1, 5));
  EXPECT_EQ(GetLastInternetError(), ERROR_INTERNET_INVALID_OPTION);
  DWORD value = 0;
  EXPECT_FALSE(InternetQueryOption(1, &value));
  EXPECT_FALSE(InternetQueryOption(INTERNET_OPTION_MAX_CONNS_PER_SERVER, nullptr));
}

}  // namespace
}  // namespace plat
