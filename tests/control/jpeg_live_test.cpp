// The JPEG road end to end: the control with its real JPEG player, live and
// pulled from camsim, driven through IDispatch by name. Skipped while the
// build has no JPEG player or the connection properties are not there yet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "camsim_process.h"
#include "control_fixture.h"
#include "dispatch_host.h"
#include "media/jpeg_file.h"
#include "peers.h"

namespace quenlark {
namespace {

using namespace plat;

constexpr DISPID kErr = 3, kImageReady = 9, kRecordStart = 12, kRecordEnd = 13;

using Lines = std::vector<std::string>;

// A port that was free a moment ago on 127.0.0.1.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

class JpegLiveTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    if (!ctrl()->JpegPort()) GTEST_SKIP() << "the JPEG player is not part of this build yet";
    // Stopped, StopLive does nothing and answers S_OK; the interface-only
    // player answers E_NOTIMPL.
    if (api().JpegPlayer()->StopLive() == E_NOTIMPL) GTEST_SKIP() << "the JPEG player's commands are not built yet";
    dir_ = std::filesystem::temp_directory_path() / ("jpeg_live_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    api().SetPushRestartPause(0);
  }
  void TearDown() override {
    if (control_ && ctrl()->JpegPort()) {
      CallByName(u"StopLive");
      CallByName(u"StopPlay");
    }
    camsim_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ActiveControlTest::TearDown();
  }
  // Starts camsim with args; its request log in log().
  void StartCamsim(std::vector<std::string> args, int port = 0) {
    ASSERT_TRUE(camsim_.Start(CAMSIM_EXE, args, 10000, log(), port));
  }
  std::string log() const { return (dir_ / "camsim.log").string(); }
  // Request lines of camsim's log starting with path.
  int Requests(const std::string& path) {
    std::ifstream in(log());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(path + " ", 0) == 0;
    return n;
  }
  // Sets a property by name. While the connection properties are not in the
  // member table yet, the player's setter is called directly (test-only).
  void Put(const char16_t* name, const Arg& value) {
    const HRESULT hr = PutByName(name, value);
    if (hr == DISP_E_UNKNOWNNAME) {
      media::CJpegView& p = *api().JpegPlayer();
      const std::u16string n(name);
      if (n == u"JPEGPushUrl") return p.SetJPEGPushUrl(value.text);
      if (n == u"JPEGPushStopUrl") return p.SetJPEGPushStopUrl(value.text);
      if (n == u"JPEGPullUrl") return p.SetJPEGPullUrl(value.text);
      if (n == u"RetryCount") return p.SetRetryCount(value.number);
      if (n == u"RetryTime") return p.SetRetryTime(value.number);
      if (n == u"HttpPort") return p.SetHttpPort(value.number);
      GTEST_SKIP() << "property not built yet";
    }
    EXPECT_EQ(hr, S_OK);
  }
  // Pumps until the sink holds count events of id, at most timeout_ms.
  bool WaitEvents(DISPID id, int count, DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    while (timeGetTime() - start < timeout_ms) {
      PumpFor(10);
      if (std::count_if(sink_->calls.begin(), sink_->calls.end(), [&](auto& c) { return c.id == id; }) >= count)
        return true;
    }
    return false;
  }
  // Pumps until the player has shown count more pictures (its shown record
  // number moved count times), at most timeout_ms. Live pictures fire no
  // event; the record number is read from the player (test-only).
  bool WaitPictures(int count, DWORD timeout_ms) {
    std::uint64_t last = api().JpegPlayer()->GetRecordNo();
    const DWORD start = timeGetTime();
    while (count > 0 && timeGetTime() - start < timeout_ms) {
      PumpFor(10);
      const std::uint64_t now = api().JpegPlayer()->GetRecordNo();
      if (now != last) --count, last = now;
    }
    return count <= 0;
  }
  bool WaitRequests(const std::string& path, int count, DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    while (timeGetTime() - start < timeout_ms) {
      PumpFor(10);
      if (Requests(path) >= count) return true;
    }
    return false;
  }
  // The requests go to HttpPort.
  LONG Port() const { return std::atoi(camsim_.base_url().substr(camsim_.base_url().rfind(':') + 1).c_str()); }
  void LiveUrls() {
    Put(u"HttpPort", Port());
    Put(u"JPEGPushUrl", (camsim_.base_url() + "/live").c_str());
    Put(u"JPEGPushStopUrl", (camsim_.base_url() + "/stop").c_str());
  }

  HWND hwnd_ = nullptr;
  std::filesystem::path dir_;
  camsim::CamsimProcess camsim_;
};

TEST_F(JpegLiveTest, LiveShowsPicturesAndStopSendsTheStopRequestOnce) {
  StartCamsim({"--fps", "20"});
  LiveUrls();
  if (IsSkipped()) return;
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  EXPECT_TRUE(WaitPictures(3, 10000));
  Events();
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  PumpFor(200);
  EXPECT_EQ(Requests("/stop"), 1);
  // The abort the stop asked for is no receive failure, now or at the next start.
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  EXPECT_TRUE(WaitPictures(1, 10000));
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  PumpFor(200);
  EXPECT_EQ(Events(), Lines{});
  EXPECT_EQ(Requests("/stop"), 2);
  EXPECT_EQ(CallByName(u"StopLive"), S_OK) << "stopped already: nothing is sent";
  PumpFor(100);
  EXPECT_EQ(Requests("/stop"), 2);
  // Without a stop URL StopLive fails and stops nothing.
  Put(u"JPEGPushStopUrl", "");
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  EXPECT_EQ(CallByName(u"StopLive"), E_FAIL);
  Put(u"JPEGPushStopUrl", (camsim_.base_url() + "/stop").c_str());
}

// A camera that stalls in the middle of a picture, without a stop URL:
// releasing the control ends the blocked read at once, whatever the time-out.
TEST_F(JpegLiveTest, ReleaseNeverWaitsOnACameraStalledMidPicture) {
  httptest::TempDir dir;
  httptest::Peer peer;
  const int port = httptest::StartHelper(peer, dir);
  ASSERT_NE(port, 0);
  for (LONG timeout_s : {0, 30}) {
    if (!control_) {
      ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
      site_ = InPlaceSite::Create(parent_, kPos);
      Activate();
    }
    Put(u"HttpTimeout", timeout_s);
    Put(u"HttpPort", port);
    Put(u"JPEGPushUrl", "http://127.0.0.1/mjpeg-stall");
    Put(u"JPEGPushStopUrl", "");
    if (IsSkipped()) return;
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    PumpFor(500);  // two pictures shown, the third half read
    // An internal stop: StartPlay stops first, then fails for want of a pull URL.
    DWORD start = timeGetTime();
    EXPECT_EQ(CallByName(u"StartPlay", {""}), E_FAIL);
    EXPECT_LT(timeGetTime() - start, 1000u) << "StartPlay, HttpTimeout " << timeout_s;
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    PumpFor(500);
    start = timeGetTime();
    site_->Close();
    site_.Reset();
    control_.Reset();
    EXPECT_LT(timeGetTime() - start, 1000u) << "HttpTimeout " << timeout_s;
  }
}

// Every JPEG row survives a window destruction: the player made at the next
// activation holds what the host set, and live viewing works with it.
TEST_F(JpegLiveTest, ReactivationKeepsEveryJpegSetting) {
  StartCamsim({"--fps", "20"});
  if (IsSkipped()) return;
  const std::string base = camsim_.base_url();
  struct Row {
    const char* name;
    test::Value value;
  } rows[] = {
      {"HttpPort", Port()},
      {"JPEGPushUrl", base + "/live"},
      {"JPEGPushStopUrl", base + "/stop"},
      {"JPEGPullUrl", base + "/pull?session=r"},
      {"GetLiveFrameRateCgi", base + "/rate"},
      {"ThinningOutCgi", base + "/thin"},
      {"AccessType", 1},
      {"ProxyName", "proxy.invalid"},
      {"ProxyPort", 3128},
      {"RetryCount", 5},
      {"RetryTime", 20},
      {"HttpTimeout", 3},
      {"LiveOffRetryTime", 5},
      {"IgnoreSSLError", 1},
      {"TransMethod", 1},
      {"ReceiveWaitTime", 1000},
      {"MaxViewRate", 250},
      {"MaxBitRate", 300},
      {"RateEstimateMode", 1},
      {"RecordGapTime", 5000},
      {"UseRecordGapEvent", 0},
      {"ExtendPullInterval", 3},
      {"FastPlay", 4.0},
      {"ShowMode", 2},
      {"SyncPlayAdjust", 0.5},
      {"EncryptType", 1},
      {"AVSyncMode", 1},
  };
  test::DispatchHost host(control_.get());
  for (const Row& row : rows) ASSERT_EQ(host.Put(row.name, row.value), S_OK) << row.name;
  for (const Row& row : rows) ASSERT_EQ(host.Get(row.name, row.value), row.value) << row.name << " before";
  ASSERT_EQ(site_->Deactivate(), S_OK);
  ASSERT_FALSE(ctrl()->OwnedObjectsExist());
  Activate();
  for (const Row& row : rows)
    EXPECT_EQ(host.Get(row.name, row.value), row.value) << row.name << " after a new activation";
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  EXPECT_TRUE(WaitPictures(3, 10000));
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  PumpFor(200);
  EXPECT_GE(Requests("/stop"), 1) << "the stop URL was kept";
}

// JpegOneView returns once its picture is on the screen: the picture is
// drawn, its header is the shown one and nothing is left in the queue.
TEST_F(JpegLiveTest, JpegOneViewReturnsWithItsPictureShown) {
  StartCamsim({});
  Put(u"HttpPort", Port());
  if (IsSkipped()) return;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(CallByName(u"ClearImage"), S_OK);
    Pump();
    std::vector<std::uint32_t> before;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadWindowImage(hwnd_, &before, &w, &h));
    Variant result;
    const std::string url = camsim_.base_url() + "/still?size=320x240&frame=" + std::to_string(pass * 10);
    ASSERT_EQ(CallByName(u"JpegOneView", {url.c_str()}, &result), S_OK);
    EXPECT_GT(result.lVal, 0) << "the picture's byte count";
    EXPECT_EQ(test::DispatchHost(control_.get()).Get("ImageExist", 0), test::Value(1)) << pass;
    EXPECT_EQ(api().JpegPlayer()->FrameQueue().GetCount(), 0) << pass;
    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(ReadWindowImage(hwnd_, &shown, &w, &h));
    EXPECT_NE(shown, before) << "drawn before JpegOneView returned, pass " << pass;
  }
}

// A plain Motion JPEG source after camsim: its pictures carry no header
// items, so what is shown has no date and channel 0, and the push watchdog
// has nothing stale to restart.
TEST_F(JpegLiveTest, PlainSourceAfterCamsimStartsWithACleanHeader) {
  StartCamsim({"--fps", "20"});
  LiveUrls();
  if (IsSkipped()) return;
  test::DispatchHost host(control_.get());
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_TRUE(WaitPictures(2, 10000));
  ASSERT_NE(host.Get("FrameDate", ""), test::Value(""));
  ASSERT_EQ(host.Get("CameraChannel", 0), test::Value(1));
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  httptest::TempDir dir;
  httptest::Peer peer;
  const int port = httptest::StartHelper(peer, dir);
  ASSERT_NE(port, 0);
  Put(u"HttpPort", port);
  Put(u"JPEGPushUrl", "http://127.0.0.1/mjpeg-stall");
  Put(u"JPEGPushStopUrl", "http://127.0.0.1/stop");
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  const DWORD start = timeGetTime();
  while (api().GetGeometry().decoded_width != 16 && timeGetTime() - start < 5000) PumpFor(10);
  ASSERT_EQ(api().GetGeometry().decoded_width, 16) << "the plain source's picture is shown";
  EXPECT_EQ(host.Get("FrameDate", ""), test::Value(""));
  EXPECT_EQ(host.Get("CameraChannel", 0), test::Value(0));
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
}

// The receive rates of a JPEG stream are the player's: camsim sends one
// noisy 640 x 480 picture ten times a second; the bit rate is what it serves.
TEST_F(JpegLiveTest, ReceiveRatesAreThoseOfTheStream) {
  std::vector<std::uint8_t> rgb(640 * 480 * 3);
  std::mt19937 rng(7);
  for (std::uint8_t& v : rgb) v = static_cast<std::uint8_t>(rng());
  const std::string picture = (dir_ / "noise.jpg").string();
  ASSERT_EQ(media::SaveJpegFile(picture.c_str(), rgb.data(), 640, 480, 1, 90), 0);
  StartCamsim({"--fps", "10", "--jpeg", picture});
  LiveUrls();
  if (IsSkipped()) return;
  const std::string still = (dir_ / "still.jpg").string();
  ASSERT_EQ(std::system(("curl -s -o " + still + " " + camsim_.base_url() + "/still").c_str()), 0);
  const double served_kbps = static_cast<double>(std::filesystem::file_size(still)) * 10 * 8 / 1024;
  test::DispatchHost host(control_.get());
  ASSERT_EQ(host.Put("ShowStreamStatus", 1), S_OK);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  PumpFor(7000);  // the rates average five one-second periods
  const LONG tenths = std::get<LONG>(host.Get("VideoReceiveFrameRate", 0));
  EXPECT_GE(tenths, 95);
  EXPECT_LE(tenths, 105);
  const LONG kbps = std::get<LONG>(host.Get("VideoReceiveBitRate", 0));
  EXPECT_NEAR(kbps, served_kbps, served_kbps * 0.1);
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
}

TEST_F(JpegLiveTest, PushWatchdogRestartsAStalledStreamButNeverChannel0) {
  for (const char* channel : {"1", "0"}) {
    camsim_.Stop();
    std::filesystem::remove(log());
    // One picture a second against a 100 ms watchdog: the date stays the
    // same over two ticks.
    StartCamsim({"--fps", "1", "--channel", channel});
    LiveUrls();
    if (IsSkipped()) return;
    api().SetPushWatchdogTiming(100, 0);
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    const bool restarted = WaitRequests("/live", 2, 3000);
    EXPECT_EQ(restarted, channel[0] == '1') << "channel " << channel;
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  }
}

TEST_F(JpegLiveTest, CameraFailuresFireErrAndReconnectAfterRetryTime) {
  Put(u"RetryCount", 0);
  Put(u"RetryTime", 1);
  if (IsSkipped()) return;
  // A scheme the client does not speak.
  Put(u"JPEGPushUrl", "ftp://127.0.0.1:1/live");
  Put(u"JPEGPushStopUrl", "ftp://127.0.0.1:1/stop");
  sink_->calls.clear();
  CallByName(u"StartLive");
  EXPECT_TRUE(WaitEvents(kErr, 1, 5000));
  EXPECT_EQ(Events().front(), "3 4000");
  CallByName(u"StopLive");
  // A camera whose certificate no authority signed.
  const std::string d = dir_.string();
  const int tls_port = FreePort();
  ASSERT_EQ(std::system(("cd " + d +
                         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout k.pem"
                         " -out c.pem -subj /CN=127.0.0.1 -days 1 2>/dev/null >/dev/null && (openssl s_server -accept " +
                         std::to_string(tls_port) + " -cert c.pem -key k.pem -WWW -quiet >/dev/null 2>&1 & echo $! > tls.pid)")
                            .c_str()),
            0);
  PumpFor(500);
  Put(u"HttpPort", tls_port);
  Put(u"JPEGPushUrl", "https://127.0.0.1/live");
  Put(u"JPEGPushStopUrl", "https://127.0.0.1/stop");
  CallByName(u"StartLive");
  EXPECT_TRUE(WaitEvents(kErr, 1, 5000));
  EXPECT_EQ(Events(), Lines{"3 4001"});
  CallByName(u"StopLive");
  std::system(("kill $(cat " + d + "/tls.pid)").c_str());
  // A camera that dies while streaming, then comes back on its port.
  Put(u"RetryCount", -1);
  StartCamsim({"--fps", "20"});
  LiveUrls();
  const int port = Port();
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_TRUE(WaitPictures(1, 10000));
  // A camera that closes its stream ends the reply's body: the worker
  // reconnects (1012 is for a request that became unusable while reading).
  camsim_.Stop();
  PumpFor(500);
  std::filesystem::remove(log());
  StartCamsim({"--fps", "20"}, port);
  EXPECT_TRUE(WaitPictures(1, 10000)) << "reconnected after RetryTime";
}

TEST_F(JpegLiveTest, PlaybackFromTheRecorder) {
  // 30 pictures, a gap of 2 s in time after the first 10.
  StartCamsim({"--record-frames", "30", "--record-gap-after", "10", "--record-gap-seconds", "2"});
  Put(u"HttpPort", Port());
  Put(u"JPEGPullUrl", (camsim_.base_url() + "/pull?session=t").c_str());
  if (IsSkipped()) return;
  sink_->calls.clear();
  ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
  ASSERT_TRUE(WaitPictures(3, 10000));
  ASSERT_EQ(CallByName(u"Suspend"), S_OK);
  PumpFor(300);
  EXPECT_FALSE(WaitPictures(1, 500)) << "paused: no pictures";
  Events();
  ASSERT_EQ(CallByName(u"NextImage"), S_OK);
  EXPECT_TRUE(WaitEvents(kImageReady, 1, 5000)) << "a step fires ImageReady";
  Variant result;
  ASSERT_EQ(CallByName(u"NextImageSync", {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 0);
  ASSERT_EQ(CallByName(u"PrevImageSync", {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_EQ(CallByName(u"ABRepeat", {"2021/06/01 00:00:00", "2021/06/01 00:00:00:500", 1}), S_OK);
  EXPECT_EQ(CallByName(u"ABRepeat", {"", "", 0}), S_OK);
  ASSERT_EQ(CallByName(u"Suspend"), S_OK);  // resumes
  // Over the gap in time the record ends, then starts again.
  EXPECT_TRUE(WaitEvents(kRecordStart, 1, 15000));
  const auto& calls = sink_->calls;
  const auto end = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.id == kRecordEnd; });
  const auto start = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.id == kRecordStart; });
  EXPECT_LT(end, start) << "RecordEnd before RecordStart";
  EXPECT_EQ(CallByName(u"StopPlay"), S_OK);
}


// camsim's further side data through the real JPEG road: pictures 0..29 of
// each 60 carry an object packet, 30..59 none. The frames show in their
// state colours with the class-1 trace, go when the packets stop, and
// ClearImage empties what is kept.
TEST_F(JpegLiveTest, CameraMetadataDrawsFramesUntilThePacketsStop) {
  const std::string file = (dir_ / "metadata.txt").string();
  {
    std::ofstream out(file);
    char word[16];
    for (int k = 0; k < 60; ++k) {
      if (k < 30) {
        auto hex = [&](std::uint32_t w) {
          std::snprintf(word, sizeof word, "%08x", w);
          out << word;
        };
        hex(14u << 16 | 48);  // kind 14, 24 + 2 x 12 bytes
        hex(static_cast<std::uint32_t>(k + 1));
        hex(static_cast<std::uint32_t>(k + 1));
        hex(0);
        hex(2u << 10);
        hex(320u << 16 | 240);
        hex(1u << 16 | 0), hex(20u << 16 | 20), hex(60u << 16 | 40);                     // id 1, class 0
        hex(2u << 16 | 1), hex(static_cast<std::uint32_t>(100 + 2 * k) << 16 | 150), hex(20u << 16 | 20);  // id 2, class 1
      }
      out << "\n";
    }
  }
  StartCamsim({"--fps", "20", "--size", "320x240", "--metadata", file});
  LiveUrls();
  if (IsSkipped()) return;
  test::DispatchHost host(control_.get());
  ASSERT_EQ(host.Put("ViewWidth", 320), S_OK);
  ASSERT_EQ(host.Put("ViewHeight", 240), S_OK);
  ASSERT_EQ(host.Put("AvmdFrameValid", 1), S_OK);
  ASSERT_EQ(host.Put("TraceLineValid", 10), S_OK);
  ASSERT_EQ(host.Put("TraceLineColor", 0x0A1B2C), S_OK);
  ASSERT_EQ(std::get<LONG>(host.Call("SetAvmdFrameColor", {1, 0x123456}, LONG{0})), 0);
  ASSERT_EQ(std::get<LONG>(host.Call("SetAvmdFrameColor", {2, 0x654321}, LONG{0})), 0);
  constexpr std::uint32_t kClass0 = 0x563412, kClass1 = 0x214365, kTrace = 0x2C1B0A;  // as shown
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  auto shown = [&](std::uint32_t color) {
    if (!ReadWindowImage(hwnd_, &pixels, &w, &h)) return 0;
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return (p & 0xFFFFFF) == color; }));
  };
  // Polls until frames show (want) or are gone, at most 20 s.
  auto until = [&](bool want) {
    const DWORD start = timeGetTime();
    while (timeGetTime() - start < 20000) {
      PumpFor(20);
      const bool all = shown(kClass0) > 0 && shown(kClass1) > 0 && shown(kTrace) > 0;
      if (want ? all : shown(kClass0) == 0 && shown(kClass1) == 0) return true;
    }
    return false;
  };
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_TRUE(until(true)) << "no frames in their colours";
  // Object 1's left edge (x 20, rows 20..60) in state colour 1.
  ASSERT_TRUE(ReadWindowImage(hwnd_, &pixels, &w, &h));
  EXPECT_EQ(pixels[static_cast<std::size_t>(40 * w + 20)] & 0xFFFFFF, kClass0);
  EXPECT_TRUE(until(false)) << "the frames stay after the packets stopped";
  EXPECT_TRUE(until(true)) << "the frames do not come back";
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  PumpFor(200);
  ASSERT_EQ(control_->ClearImage(), S_OK);
  ComPtr<IQuenlarkTestPicture> picture;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
  std::vector<std::uint32_t> flat(320 * 240, 0x406080);
  const BITMAPINFOHEADER header{40, 320, 240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ASSERT_EQ(picture->DrawPicture(&header, flat.data()), S_OK);
  EXPECT_EQ(shown(kClass0), 0);
  EXPECT_EQ(shown(kClass1), 0);
}
}  // namespace
}  // namespace quenlark
