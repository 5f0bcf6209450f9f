// HTTP file download against nginx and the Python helper on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/http_file_download.h"
#include "media/stream_notify.h"
#include "peers.h"
#include "plat/window.h"

using namespace httptest;
using media::CHttpFileDownload;

namespace {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(plat::SelectWindowBackend("headless"));
    dir_ = new TempDir;
    fs::create_directories(*dir_ / "www");
    file5m_ = RandomBytes(5 * 1024 * 1024, 5);
    WriteFile(*dir_ / "www/random5m.bin", file5m_);
    WriteFile(*dir_ / "www/exact.bin", std::string(CHttpFileDownload::kMaxFileBytes, 'e'));
    WriteFile(*dir_ / "www/over.bin", std::string(CHttpFileDownload::kMaxFileBytes + 1, 'o'));
    port_ = FreePort();
    nginx_ = new Peer;
    ASSERT_TRUE(StartNginx(*nginx_, *dir_, port_,
                           "    location /slow/ { alias " + dir_->path() + "/www/; limit_rate 1m; }\n"
                           "    location = /loop { return 302 /loop; }\n"))
        << ReadFile(*dir_ / "error.log");
    helper_ = new Peer;
    helper_port_ = StartHelper(*helper_, *dir_);
    ASSERT_NE(helper_port_, 0);
  }
  static void TearDownTestSuite() {
    delete helper_;
    delete nginx_;
    delete dir_;
  }
  void SetUp() override {
    drives_ = std::make_unique<TempDir>();
    setenv("QUENLARK_DRIVE_ROOT", drives_->path().c_str(), 1);
    settings_.port = port_;
    settings_.access_type = 1;
    settings_.timeout_s = 5;
    window_ = plat::CreateWindowWithProc(plat::DefWindowProc, 0, 0, "w", 0, 0, 0, 10, 10, nullptr);
  }
  void TearDown() override {
    plat::DestroyWindow(window_);
    unsetenv("QUENLARK_DRIVE_ROOT");
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1" + path; }
  // The Err codes posted to the window within timeout_ms, once count arrived.
  std::vector<plat::LPARAM> Posts(std::size_t count, int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (posts_.size() < count && std::chrono::steady_clock::now() < end) {
      plat::MSG msg;
      while (plat::PeekMessage(&msg, window_, 0, 0, plat::PM_REMOVE))
        if (msg.message == media::kStreamNotifyMessage && msg.wParam == media::kNotifyError)
          posts_.push_back(msg.lParam);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return posts_;
  }

  static TempDir* dir_;
  static Peer* nginx_;
  static Peer* helper_;
  static int port_, helper_port_;
  static std::string file5m_;
  std::unique_ptr<TempDir> drives_;
  media::DownloadSettings settings_;
  plat::HWND window_ = nullptr;
  std::vector<plat::LPARAM> posts_;
};
TempDir* DownloadTest::dir_ = nullptr;
Peer* DownloadTest::nginx_ = nullptr;
Peer* DownloadTest::helper_ = nullptr;
int DownloadTest::port_ = 0;
int DownloadTest::helper_port_ = 0;
std::string DownloadTest::file5m_;

// A 5 MB file comes whole and SaveFile writes it byte for byte under the
// drive root, making its folders.
TEST_F(DownloadTest, DownloadsAndSavesByteForByte) {
  CHttpFileDownload d;
  ASSERT_EQ(d.Download(Url("/random5m.bin"), &settings_), static_cast<int32_t>(file5m_.size()));
  EXPECT_EQ(std::string(d.data(), d.byte_count()), file5m_);
  EXPECT_EQ(d.data()[d.byte_count()], '\0');
  ASSERT_EQ(d.SaveFile("C:/a/b.bin"), 0);
  EXPECT_EQ(ReadFile(drives_->path() + "/C/a/b.bin"), file5m_);
  const std::string abs = drives_->path() + "/plain/x.bin";
  ASSERT_EQ(d.SaveFile(abs), 0);
  EXPECT_EQ(ReadFile(abs), file5m_);
}

// Paths SaveFile refuses, and a failed download leaving nothing to save.
TEST_F(DownloadTest, SaveFileRefusals) {
  CHttpFileDownload d;
  EXPECT_EQ(d.SaveFile("C:/nothing.bin"), -3) << "nothing downloaded";
  ASSERT_GT(d.Download(Url("/hello.txt"), &settings_), 0);
  fs::create_directories(drives_->path() + "/C/dir");
  WriteFile(drives_->path() + "/C/file", "f");
  struct Row {
    std::string path;
    int32_t result;
  } rows[] = {
      {"relative/b.bin", -3}, {"b.bin", -3},        {"", -3},  {"C:/dir", -3},
      {"C:/../out.bin", -3},  {"C:/" + std::string(254, 'n'), -3},
      {"C:/file/sub.bin", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(d.SaveFile(r.path), r.result) << r.path;
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_EQ(d.Download(Url("/missing"), &settings_), -1);
  EXPECT_EQ(d.byte_count(), 0u);
  EXPECT_EQ(d.SaveFile("C:/after404.bin"), -3);
}

// Every failed fetch gives -1 and a byte count of 0, within the time-outs.
TEST_F(DownloadTest, FailuresGiveMinusOne) {
  struct Row {
    std::string url;
    int port;  // 0: nginx
  } rows[] = {
      {"/missing", 0},   {"/boom", 0},       {"/loop", 0},  {"/empty", 0},
      {"/short", -1},    {"/chunkcut", -1},  {"/stall", -1},
      {"/hello.txt", FreePort()},
  };
  settings_.timeout_s = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    CHttpFileDownload d;
    media::DownloadSettings s = settings_;
    if (r.port) s.port = r.port < 0 ? helper_port_ : r.port;
    ASSERT_GT(d.Download(Url("/hello.txt"), &settings_), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.Download(Url(r.url), &s), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_EQ(d.byte_count(), 0u);
  }
  CHttpFileDownload d;
  EXPECT_EQ(d.Download("", &settings_), -1);
  EXPECT_EQ(d.Download(Url("/hello.txt"), nullptr), -1);
}

// Exactly 30 MB downloads; one byte more fails without a byte past the buffer.
TEST_F(DownloadTest, ThirtyMegabytesIsTheLimit) {
  CHttpFileDownload d;
  EXPECT_EQ(d.Download(Url("/exact.bin"), &settings_), static_cast<int32_t>(CHttpFileDownload::kMaxFileBytes));
  EXPECT_EQ(d.Download(Url("/over.bin"), &settings_), -1);
  EXPECT_EQ(d.byte_count(), 0u);
}

// Async: 2014 on success, 2015 on failure; a second start while one runs is
// -2 and the first goes on; Download and SaveFile wait their turn.
TEST_F(DownloadTest, AsyncReportsAndRefusesASecondStart) {
  CHttpFileDownload d;
  EXPECT_EQ(d.DownloadAsync(Url("/hello.txt"), &settings_, nullptr), -1);
  EXPECT_EQ(d.DownloadAsync("", &settings_, window_), -1);
  ASSERT_EQ(d.DownloadAsync(Url("/slow/random5m.bin"), &settings_, window_), 0);
  EXPECT_EQ(d.DownloadAsync(Url("/hello.txt"), &settings_, window_), -2);
  EXPECT_EQ(d.Download(Url("/hello.txt"), &settings_), -1);
  EXPECT_EQ(d.SaveFile("C:/busy.bin"), -3);
  EXPECT_EQ(Posts(1), std::vector<plat::LPARAM>{2014});
  EXPECT_EQ(std::string(d.data(), d.byte_count()), file5m_);

  media::DownloadSettings helper = settings_;
  helper.port = helper_port_;
  ASSERT_EQ(d.DownloadAsync(Url("/short"), &helper, window_), 0);
  EXPECT_EQ(Posts(2), (std::vector<plat::LPARAM>{2014, 2015}));
  EXPECT_EQ(d.byte_count(), 0u);
  EXPECT_EQ(d.Cancel(), -1) << "finished";
}

// Cancel stops a running download at once (its read aborted, the thread
// joined); with none running it is -1.
TEST_F(DownloadTest, CancelEndsARunningDownloadAtOnce) {
  CHttpFileDownload d;
  EXPECT_EQ(d.Cancel(), -1);
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "stalled server" : "slow transfer");
    media::DownloadSettings s = settings_;
    if (stalled) s.port = helper_port_, s.timeout_s = 30;
    ASSERT_EQ(d.DownloadAsync(Url(stalled ? "/stall" : "/slow/random5m.bin"), &s, window_), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.Cancel(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(d.byte_count(), 0u);
    EXPECT_EQ(d.Cancel(), -1);
  }
}

}  // namespace
