#include "plat/trace.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/settings.h"

namespace plat {
namespace {

struct MaskCase {
  const char* text;
  const char* masked;
};

TEST(TraceMasking, MasksUserPartsByTable) {
  const MaskCase cases[] = {
      {"http://admin:secret@10.0.0.1/cgi", "http://***:***@10.0.0.1/cgi"},
      {"rtsp://user@cam:554/stream", "rtsp://***@cam:554/stream"},
      {"https://u:p@ss:w@host/", "https://***:***@host/"},  // last '@' of the user part
      {"GET http://a:b@h1/x and rtsp://c:d@h2 done", "GET http://***:***@h1/x and rtsp://***:***@h2 done"},
      {"url=\"http://a:b@h\"", "url=\"http://***:***@h\""},
      {"rtsp:user:pass@cam/x", "rtsp:***:***@cam/x"},  // no "//"
      {"http://host/path?mail=a@b", "http://host/path?mail=a@b"},  // '@' after the path is not a user part
      {"http://host:80/x", "http://host:80/x"},
      {"time 12:30@noon", "time 12:30@noon"},
      {"no url here", "no url here"},
      {"", ""},
      {"http://", "http://"},
      {"http://@host", "http://***@host"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MaskUrlCredentials(c.text), c.masked) << c.text;
}

class TraceCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTraceSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    SetTraceSink({});
    ClearSettingOverride(Setting::Trace);
  }
  std::vector<std::string> lines_;
};

TEST_F(TraceCapture, WritesMaskedLinesOnlyWhileEnabled) {
  OverrideSetting(Setting::Trace, "0");
  OutputDebugString("hidden");
  TraceF("hidden %d", 1);
  EXPECT_TRUE(lines_.empty());

  OverrideSetting(Setting::Trace, "1");
  OutputDebugString("open http://u:pw@cam/video\n");
  TraceF("RTP Receiver open_Socket Err : 0x%X", 0x80004005u);
  TraceF("%s", "rtsp://x:y@h");
  TraceF("%s", "");
  EXPECT_EQ(lines_, (std::vector<std::string>{"open http://***:***@cam/video",
                                              "RTP Receiver open_Socket Err : 0x80004005", "rtsp://***:***@h", ""}));
}

TEST_F(TraceCapture, LinesFromManyThreadsArriveWhole) {
  OverrideSetting(Setting::Trace, "1");
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) TraceF("thread %d line %d http://a:b@h", t, i);
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines_) EXPECT_NE(line.find(" http://***:***@h"), std::string::npos) << line;
}

TEST(TraceStderr, GoesToStandardError) {
  OverrideSetting(Setting::Trace, "1");
  ::testing::internal::CaptureStderr();
  OutputDebugString("to stderr rtsp://u:p@h");
  std::string err = ::testing::internal::GetCapturedStderr();
  ClearSettingOverride(Setting::Trace);
  EXPECT_EQ(err, "to stderr rtsp://***:***@h\n");
}

}  // namespace
}  // namespace plat
