// MPEG-4 and H.264 live video end to end: the control with the real filters
// registered, driven through IDispatch by name, against camsim's RTP start
// request, an ffmpeg RTP sender and the GStreamer RTSP server; and recorded
// video from R3I files made from ffmpeg's streams.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/pulse_server.h"
#include "../common/rtsp_server.h"
#include "../common/under_tsan.h"
#include "../common/video_recording.h"
#include "../http/peers.h"
#include "camsim_process.h"
#include "pattern.h"
#include "control_fixture.h"
#include "plat/com_create.h"
#include "plat/http.h"
#include "plat/settings.h"
#include "plat/sysinfo.h"
#include "plat/trace.h"
#include "quenlark/filters.h"
#include "r3i_test_util.h"  // after the platform headers
#include "sample_grabber_cb.h"

namespace quenlark {
namespace {

using namespace plat;

// Values for the ImageFormat property. The helpers test for kH264 and treat every other value as
// MPEG-4.
constexpr LONG kMpeg4 = 1, kH264 = 2;

class VideoLiveTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/video_live_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    {
      std::ofstream out(dir_ / "registry");
      for (const NamedGuid& n : filters::kFilterClasses)
        out << "[HKCR\\CLSID\\" << GuidToString(*n.id) << "\\InprocServer32]\n@=\"" << QUENLARK_FILTERS_MODULE
            << "\"\n";
    }
    OverrideSetting(Setting::Registry, (dir_ / "registry").string());
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    Put(u"ImageFormat", kH264);
    Put(u"ViewWidth", 320);
    Put(u"ViewHeight", 240);
    Put(u"H264DecoderType", 0);  // one decoder thread
    Put(u"MPEG4DecWidth", 320);  // the streams' own size
    Put(u"MPEG4DecHeight", 240);
    Put(u"UDPPort", 30000 + static_cast<LONG>(getpid() % 1000) * 2);
    Put(u"RetryTime", 1);
  }
  void TearDown() override {
    if (control_) CallByName(u"StopLive");
    StopSender();
    camsim_.Stop();
    ActiveControlTest::TearDown();
    ClearSettingOverride(Setting::Registry);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CQuenlarkCtrl& c() { return *ctrl(); }
  // Sets a property by name as a host does.
  void Put(const char16_t* name, const Arg& value) { EXPECT_EQ(PutByName(name, value), S_OK); }
  // Gets a property by name as a host does.
  void Get(const char16_t* name, Variant* v) {
    OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
    DISPID id = 0;
    EXPECT_EQ(control_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(control_->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, v, nullptr, nullptr), S_OK);
  }
  // The last picture drawn as packed RGB, rows top-down: the view is the
  // picture's size, so the back buffer holds it 1:1 at (0, 0).
  std::vector<uint8_t> LastPicture(LONG* width, LONG* height) {
    AutoLock lock(api().FrameLock());
    const CtrlTestApi::Geometry g = api().GetGeometry();
    *width = g.picture_width;
    *height = g.picture_height;
    std::vector<uint8_t> rgb;
    BITMAP back{};
    if (!api().BackBuffer() || GetObject(api().BackBuffer(), sizeof back, &back) != sizeof back ||
        back.bmWidth < *width || back.bmHeight < *height)
      return rgb;
    std::vector<uint8_t> bgra(static_cast<size_t>(back.bmWidth) * back.bmHeight * 4);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = back.bmWidth;
    info.bmiHeader.biHeight = -back.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HDC dc = GetDC(hwnd_);
    const int rows = GetDIBits(dc, api().BackBuffer(), 0, static_cast<UINT>(*height), bgra.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(hwnd_, dc);
    if (rows != *height) return rgb;
    for (LONG y = 0; y < *height; ++y)
      for (LONG x = 0; x < *width; ++x) {
        const uint8_t* p = &bgra[(static_cast<size_t>(y) * back.bmWidth + x) * 4];
        rgb.insert(rgb.end(), {p[2], p[1], p[0]});
      }
    return rgb;
  }
  // The mean absolute difference of the last picture from the nearest of
  // camsim's pattern pictures at 320 x 240.
  double DistanceFromPattern() {
    LONG w = 0, h = 0;
    const std::vector<uint8_t> shown = LastPicture(&w, &h);
    if (w != 320 || h != 240 || shown.empty()) {
      ADD_FAILURE() << "picture " << w << " x " << h << ", " << shown.size() << " bytes read";
      return 1e9;
    }
    double best = 1e9;
    for (uint32_t n = 0; n < 100; ++n) {
      const std::vector<uint8_t> p = camsim::RenderPattern(n, 320, 240);
      uint64_t sum = 0;
      for (size_t i = 0; i < p.size(); ++i) sum += static_cast<uint64_t>(std::abs(p[i] - shown[i]));
      best = std::min(best, static_cast<double>(sum) / static_cast<double>(p.size()));
    }
    return best;
  }
  void StartCamsim() {
    ASSERT_TRUE(camsim_.Start(CAMSIM_EXE, {"--size", "320x240", "--fps", "15"}, 10000, (dir_ / "camsim.log").string()));
    // The start and stop requests go to HttpPort.
    Put(u"HttpPort", std::atoi(camsim_.base_url().substr(camsim_.base_url().rfind(':') + 1).c_str()));
  }
  int Requests(const std::string& path) {
    std::ifstream in(dir_ / "camsim.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(path + " ", 0) == 0 || line.rfind(path + "?", 0) == 0;
    return n;
  }
  bool WaitRequests(const std::string& path, int count, DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    while (Requests(path) < count && timeGetTime() - start < timeout_ms) PumpFor(10);
    return Requests(path) >= count;
  }
  // The camera URLs of the codec on camsim.
  void CamsimUrls(LONG codec) {
    const std::string base = camsim_.base_url();
    const std::string start = base + "/cgi/start?codec=" + (codec == kH264 ? "h264" : "mpeg4");
    const std::string stop = base + "/cgi/stop";
    Put(codec == kH264 ? u"H264StartUrl" : u"MPEG4Url", start.c_str());
    Put(codec == kH264 ? u"H264StopUrl" : u"MPEG4StopUrl", stop.c_str());
  }
  void StartSender(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&sender_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  void StopSender() {
    if (sender_ <= 0) return;
    kill(sender_, SIGTERM);
    waitpid(sender_, nullptr, 0);
    sender_ = -1;
  }
  void ConfigureRtsp(const rtsptest::Server& server, LONG trans_method) {
    Put(u"ImageFormat", kH264);
    Put(u"TransMethod", trans_method);
    Put(u"RTSPDstHost", "127.0.0.1");
    Put(u"RTSPPort", server.port);
    Put(u"RTSPPathName", "/test");
    Put(u"HealthCheckTime", 0);
  }

  HWND hwnd_ = nullptr;
  std::filesystem::path dir_;
  camsim::CamsimProcess camsim_;
  // -1 while no sender runs.
  pid_t sender_ = -1;
};

TEST_F(VideoLiveTest, CamsimStartRequestShowsPicturesAndStopLiveSendsOneStop) {
  StartCamsim();
  for (LONG codec : {kH264, kMpeg4}) {
    SCOPED_TRACE(codec);
    Put(u"ImageFormat", codec);
    CamsimUrls(codec);
    // The log goes on over both codecs, so the expected number is counted from here: 0 before the
    // first pass and 1 before the second.
    const int stops = Requests("/cgi/stop");
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphLive);
    EXPECT_TRUE(WaitPictures(5, 10000));
    // The codecs are lossy, so the picture has to be near a pattern, not equal to one.
    EXPECT_LT(DistanceFromPattern(), 6.0) << "the picture shown is camsim's pattern";
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
    EXPECT_TRUE(WaitRequests("/cgi/stop", stops + 1, 3000));
    EXPECT_EQ(c().RunningGraphKind(), 0);
    EXPECT_EQ(CallByName(u"StopLive"), S_OK) << "no graph: nothing is sent";
    // Gives an unwanted request time to reach the log before its absence is checked.
    PumpFor(300);
    EXPECT_EQ(Requests("/cgi/stop"), stops + 1);
  }
}

// Busy share of all processors between two readings of /proc/stat's "cpu" line.
struct CpuLine {
  unsigned long long busy = 0, total = 0;
};
CpuLine ReadCpuLine() {
  std::ifstream in("/proc/stat");
  std::string name;
  unsigned long long f[8] = {};
  in >> name;
  for (auto& v : f) in >> v;
  CpuLine c;
  c.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
  c.total = c.busy + f[3] + f[4];
  return c;
}

// MPEG-4 live with MPEG4ViewMode 1 while every processor is held busy: the
// start's immediate load check reads a saturated processor and steps the Play
// Back filter's rate down from "no limit" to 15.
TEST_F(VideoLiveTest, SaturatedProcessorStepsTheDisplayRateDown) {
  std::mutex lock;
  std::vector<std::string> traces;
  OverrideSetting(Setting::Trace, "1");
  SetTraceSink([&](std::string_view line) {
    std::lock_guard<std::mutex> g(lock);
    traces.emplace_back(line);
  });
  auto traced = [&](const std::string& text) -> std::string {
    std::lock_guard<std::mutex> g(lock);
    for (const std::string& t : traces)
      if (t.find(text) != std::string::npos) return t;
    return {};
  };
  StartCamsim();
  Put(u"ImageFormat", kMpeg4);
  CamsimUrls(kMpeg4);
  Put(u"MPEG4ViewMode", 1);
  // Busy loops on every processor, ended by the test (and by a deadline).
  std::atomic<bool> spin{true};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::thread> loops;
  for (int i = 0; i < 2 * GetNumberOfProcessors(); ++i)
    loops.emplace_back([&] {
      while (spin.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline) {
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const CpuLine before = ReadCpuLine();
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  const DWORD start = timeGetTime();
  while (traced("CPU Load Avarage").empty() && timeGetTime() - start < 20000) PumpFor(10);
  const CpuLine after = ReadCpuLine();
  spin = false;
  for (std::thread& t : loops) t.join();
  SetTraceSink({});
  ClearSettingOverride(Setting::Trace);

  const std::string load_line = traced("CPU Load Avarage : ");
  ASSERT_FALSE(load_line.empty());
  const int load = std::atoi(load_line.c_str() + load_line.find(": ") + 2);
  ASSERT_GT(after.total, before.total);
  const int own = static_cast<int>((after.busy - before.busy) * 100 / (after.total - before.total));
  EXPECT_NEAR(load, own, 10);
  EXPECT_FALSE(traced("CPU Desc : ").empty());
  EXPECT_FALSE(traced("RATE DOWN").empty()) << load_line;
  EXPECT_FALSE(traced("Before MaxViewRate : 0").empty());
  EXPECT_FALSE(traced("After  MaxViewRate : 15").empty());
}

// The stream status of codecs 1 and 2 comes from the packet handler: camsim's
// 15 pictures a second read as 14.5 to 15.5 (tenths), with a bit rate.
TEST_F(VideoLiveTest, StreamStatusReadsThePacketHandlersRates) {
  StartCamsim();
  auto get = [&](const char16_t* name) {
    Variant v;
    Get(name, &v);
    return v.vt == VT_I4 ? v.lVal : -1;
  };
  Put(u"ShowStreamStatus", 1);
  for (LONG codec : {kH264, kMpeg4}) {
    SCOPED_TRACE(codec);
    Put(u"ImageFormat", codec);
    CamsimUrls(codec);
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    // The handler measures over 5 s periods (the report interval of ShowStreamStatus).
    const DWORD start = timeGetTime();
    while (get(u"VideoReceiveFrameRate") == 0 && timeGetTime() - start < 20000) PumpFor(50);
    const LONG tenths = get(u"VideoReceiveFrameRate");
    EXPECT_GE(tenths, 145);
    EXPECT_LE(tenths, 155);
    EXPECT_GT(get(u"VideoReceiveBitRate"), 0);
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  }
}

TEST_F(VideoLiveTest, StartLiveInitRunsTheGraphExecStartsTheCameraReStartLiveGoesOn) {
  StartCamsim();
  CamsimUrls(kH264);
  ASSERT_EQ(CallByName(u"StartLiveInit"), S_OK);
  EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphLive);
  PumpFor(300);
  EXPECT_EQ(Requests("/cgi/start"), 0) << "the camera is not asked yet";
  ASSERT_EQ(CallByName(u"StartLiveExec"), S_OK);
  EXPECT_TRUE(WaitRequests("/cgi/start", 1, 3000));
  EXPECT_TRUE(WaitPictures(3, 10000));
  ASSERT_EQ(CallByName(u"ReStartLive", {0, 0}), S_OK);
  EXPECT_EQ(api().VideoDelay(), 100);
  EXPECT_TRUE(WaitPictures(3, 10000)) << "the graph runs again";
  EXPECT_EQ(Requests("/cgi/start"), 1);
}

TEST_F(VideoLiveTest, FfmpegSenderOnTheFixedPortShowsPictures) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  StartCamsim();  // answers the start request only
  struct Case {
    LONG codec;
    const char* encoder;
  } cases[] = {{kH264, "libx264"}, {kMpeg4, "mpeg4"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.encoder);
    Put(u"ImageFormat", k.codec);
    Put(u"FixUDPPort", 1);
    const std::string answered = camsim_.base_url() + "/stop";
    Put(k.codec == kH264 ? u"H264StartUrl" : u"MPEG4Url", answered.c_str());
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    LONG udp_port = 0;
    ASSERT_EQ(c().get_UDPPort(&udp_port), S_OK);
    const std::string port = std::to_string(udp_port);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                     "testsrc2=size=320x240:rate=15", "-c:v", k.encoder};
    if (k.codec == kH264) args.insert(args.end(), {"-tune", "zerolatency"});
    args.insert(args.end(), {"-g", "15", "-sdp_file", (dir_ / "sdp").string(), "-f",
                             "rtp", "rtp://127.0.0.1:" + port});
    StartSender(args);
    EXPECT_TRUE(WaitPictures(5, 15000));
    StopSender();
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  }
}

TEST_F(VideoLiveTest, StoppedMpeg4StreamIsRestartedThrough111AndTimer6) {
  StartCamsim();
  Put(u"ImageFormat", kMpeg4);
  Put(u"ReceiveWaitTime", 500);  // silence after which the stream counts as off
  Put(u"LiveOffRetryTime", 1);
  CamsimUrls(kMpeg4);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_TRUE(WaitPictures(3, 10000));
  // The camera stops sending behind the control's back.
  ASSERT_EQ(std::system(("curl -s -o /dev/null " + camsim_.base_url() + "/cgi/stop").c_str()), 0);
  // 111: CMpeg4Live sends its stop request; timer 6: the start request again.
  EXPECT_TRUE(WaitRequests("/cgi/stop", 2, 5000));
  // These are totals: the first start request came from StartLive and the first stop request from
  // curl, so the second of each is the control's own reaction.
  EXPECT_TRUE(WaitRequests("/cgi/start", 2, 5000));
  EXPECT_TRUE(WaitPictures(3, 10000));
}

// The camera goes away twice and comes back on its port: the restart that
// timer 6 tries while it is away fails (no retries of the start request), the
// handler's repeated 111 has it tried again, and the pictures return. The
// restart's period is LiveOffRetryTime's default (3 s); ReceiveWaitTime's
// default (0) has no stream-off at all, 500 is its least other value.
TEST_F(VideoLiveTest, ARestartThatFailedIsTriedAgainUntilTheStreamIsBack) {
  StartCamsim();
  const int port = std::atoi(camsim_.base_url().substr(camsim_.base_url().rfind(':') + 1).c_str());
  std::mutex lock;
  std::vector<DWORD> failed_at;  // requests that found no camera
  OverrideSetting(Setting::Trace, "1");
  SetTraceSink([&](std::string_view line) {
    std::lock_guard<std::mutex> g(lock);
    if (line.find("HttpRequest Send failed") != std::string_view::npos) failed_at.push_back(timeGetTime());
  });
  auto failed = [&] {
    std::lock_guard<std::mutex> g(lock);
    return failed_at;
  };
  Put(u"ImageFormat", kMpeg4);
  Put(u"ReceiveWaitTime", 500);
  Put(u"RetryCount", 0);
  CamsimUrls(kMpeg4);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_TRUE(WaitPictures(3, 10000));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t before = failed().size();
    camsim_.Stop();
    // 111 after 0.5 s: the stop request fails; the restart LiveOffRetryTime
    // later fails too.
    const DWORD down = timeGetTime();
    while (failed().size() < before + 2 && timeGetTime() - down < 8000) PumpFor(20);
    const std::vector<DWORD> f = failed();
    ASSERT_GE(f.size(), before + 2) << "the stop and the restart while the camera is away";
    EXPECT_GE(f[before + 1] - f[before], 2500u) << "the restart comes with timer 6";
    ASSERT_TRUE(camsim_.Start(CAMSIM_EXE, {"--size", "320x240", "--fps", "15"}, 10000,
                              (dir_ / "camsim.log").string(), port));
    EXPECT_TRUE(WaitPictures(3, 15000));
  }
  SetTraceSink({});
  ClearSettingOverride(Setting::Trace);
}

// A clock that moves 50 ms at each reading.
DWORD g_fake_ms = 0;
// Time passes only when the clock is read: a limit of 6000 ms is reached after 120 readings,
// however long that really takes. A call that does not wait leaves g_fake_ms unchanged.
DWORD FakeClock() { return g_fake_ms += 50; }

TEST_F(VideoLiveTest, Mpeg4OneViewAnswersAPictureOrTimesOut) {
  StartCamsim();
  Put(u"ImageFormat", kMpeg4);
  const std::string start = camsim_.base_url() + "/cgi/start?codec=mpeg4", stop = camsim_.base_url() + "/cgi/stop";
  Variant result;
  ASSERT_EQ(CallByName(u"MPEG4OneView", {start.c_str(), stop.c_str()}, &result), S_OK);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_TRUE(WaitRequests("/cgi/stop", 1, 3000));
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  // A camera that sends nothing: the limit is RetryCount x RetryTime, or
  // RetryTime when RetryCount is below 1.
  api().SetOneViewClock(&FakeClock);
  const std::string silent = camsim_.base_url() + "/stop";
  struct Case {
    LONG count, time_s;
    DWORD limit_ms;
  } cases[] = {{2, 3, 6000}, {0, 3, 3000}, {-1, 2, 2000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    Put(u"RetryCount", k.count);
    Put(u"RetryTime", k.time_s);
    g_fake_ms = 0;
    ASSERT_EQ(CallByName(u"MPEG4OneView", {silent.c_str(), silent.c_str()}, &result), S_OK);
    EXPECT_EQ(result.lVal, -1);
    EXPECT_GE(g_fake_ms, k.limit_ms);
    EXPECT_LE(g_fake_ms, k.limit_ms + 200);
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  }
  // While a graph runs: refused at once.
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  const DWORD before = g_fake_ms;
  ASSERT_EQ(CallByName(u"MPEG4OneView", {silent.c_str(), silent.c_str()}, &result), S_OK);
  EXPECT_EQ(result.lVal, -1);
  EXPECT_EQ(g_fake_ms, before) << "no wait";
}

TEST_F(VideoLiveTest, RtspTransportsShowTheServersPictures) {
  if (!rtsptest::HaveGstServer() || rtsptest::H264File().empty()) GTEST_SKIP() << "GStreamer RTSP server missing";
  struct Case {
    LONG trans_method;
    const char* setup_transport;  // in the SETUP request
    bool proxy;                   // 4 tunnelled over HTTP through tinyproxy
  } cases[] = {{2, "client_port=", false}, {3, "client_port=", false}, {4, "interleaved=", false},
               {4, "interleaved=", true}};
  // The server at its default payload type, 96: the control's handler is set
  // to 98 and takes the type the session announces.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.trans_method) + (k.proxy ? " tunnelled" : ""));
    rtsptest::Server server({rtsptest::H264File().string(), "none"});
    ASSERT_NE(server.port, 0);
    ConfigureRtsp(server, k.trans_method);
    httptest::TempDir proxy_dir;
    httptest::Peer proxy;
    if (k.proxy) {
      const int proxy_port = httptest::FreePort();
      ASSERT_TRUE(httptest::StartTinyproxy(proxy, proxy_dir, proxy_port));
      Put(u"AccessType", 2);
      Put(u"HttpPort", server.port);  // the server answers tunnels on its RTSP port
      Put(u"ProxyName", "127.0.0.1");
      Put(u"ProxyPort", proxy_port);
    }
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    EXPECT_TRUE(WaitPictures(5, 15000));
    std::vector<std::string> transports;
    server.Times("SETUP", &transports);
    ASSERT_FALSE(transports.empty());
    EXPECT_NE(transports[0].find(k.setup_transport), std::string::npos) << transports[0];
    if (k.proxy) {
      EXPECT_NE(httptest::ReadFile(proxy_dir / "tinyproxy.log").find(std::to_string(server.port)),
                std::string::npos)
          << "the session went through the proxy";
    } else if (k.trans_method == 4) {
      // Pause sends PAUSE; StartLive resumes with PLAY.
      ASSERT_EQ(CallByName(u"Pause"), S_OK);
      const DWORD t0 = timeGetTime();
      while (server.Times("PAUSE").empty() && timeGetTime() - t0 < 3000) PumpFor(10);
      EXPECT_EQ(server.Times("PAUSE").size(), 1u);
      const std::size_t plays = server.Times("PLAY").size();
      ASSERT_EQ(CallByName(u"StartLive"), S_OK);
      while (server.Times("PLAY").size() == plays && timeGetTime() - t0 < 6000) PumpFor(10);
      EXPECT_EQ(server.Times("PLAY").size(), plays + 1);
      EXPECT_TRUE(WaitPictures(3, 10000));
    }
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
    const DWORD t0 = timeGetTime();
    while (server.Times("TEARDOWN").empty() && timeGetTime() - t0 < 3000) PumpFor(10);
    EXPECT_EQ(server.Times("TEARDOWN").size(), 1u);
  }
}

// Servers whose decoder configuration is only in the SDP (payload type 96):
// H.264 sprop-parameter-sets from an MP4 file, MPEG-4 config; each payloader
// at its defaults sends none in band (the server logs any). The delivery
// library's road and the receiver filter's own session both show pictures.
TEST_F(VideoLiveTest, RtspSessionsTakeTheDecoderConfigurationFromTheSdp) {
  if (!rtsptest::HaveGstServer()) GTEST_SKIP() << "GStreamer RTSP server missing";
  if (rtsptest::Mpeg4File().empty() || rtsptest::H264Mp4File().empty()) GTEST_SKIP() << "ffmpeg cannot encode";
  const std::string h264 = rtsptest::H264Mp4File().string(), mpeg4 = rtsptest::Mpeg4File().string();
  struct Case {
    LONG codec;
    std::string source;
    LONG trans_method;
  } cases[] = {{kH264, h264, 2}, {kH264, h264, 4}, {kMpeg4, mpeg4, 2}, {kMpeg4, mpeg4, 3}, {kMpeg4, mpeg4, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.source + " " + std::to_string(k.trans_method));
    rtsptest::Server server({k.source, "none"});
    ASSERT_NE(server.port, 0);
    ConfigureRtsp(server, k.trans_method);
    Put(u"ImageFormat", k.codec);
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    EXPECT_TRUE(WaitPictures(5, 15000));
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
    EXPECT_EQ(server.InBandConfigurations(), 0u);
  }
}

// Play Back's timing through the control: MPEG4FluctionCtrl 2 with 20
// decode buffers gives mode 2 with a target latency (T2) of (20 / 2 + 1) x
// 35 ms, so the pictures still come that long after the camera stopped; mode
// 0 shows them as they come.
TEST_F(VideoLiveTest, TimingMode2HoldsThePicturesItsTargetLatency) {
  StartCamsim();
  CamsimUrls(kH264);
  Put(u"DecodeBufferCount", 20);
  Put(u"ReceiveWaitTime", 4000);  // no stream-off and restart while measuring
  auto drain_ms = [&](LONG fluction) -> long {
    Put(u"MPEG4FluctionCtrl", fluction);
    EXPECT_EQ(CallByName(u"StartLive"), S_OK);
    EXPECT_TRUE(WaitPictures(10, 10000));
    EXPECT_EQ(std::system(("curl -s -o /dev/null " + camsim_.base_url() + "/cgi/stop").c_str()), 0);
    const DWORD stopped = timeGetTime();
    DWORD last = stopped;
    for (long seen = Drawn(); timeGetTime() - stopped < 2000;) {
      PumpFor(5);
      if (Drawn() != seen) seen = Drawn(), last = timeGetTime();
    }
    EXPECT_EQ(CallByName(u"StopLive"), S_OK);
    return static_cast<long>(last - stopped);
  };
  const long as_they_come = drain_ms(0);
  const long held = drain_ms(2);
  EXPECT_GE(held, as_they_come + 250) << as_they_come << " ms in mode 0";
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;  // the sound server's client library is not instrumented
#else
constexpr bool kThreadSanitizer = false;
#endif

// Lip sync over RTSP interleaved: a stream with a white picture and a beep
// at the same instants each second, both telling which second they are (the
// width of the white, the length of the beep). With AVSyncMode 1 every white
// picture reaches DrawImage within 150 ms of its own beep reaching the null
// sink's monitor (its latency counted), although the sound waits in the
// jitter queue and the sink's buffer far longer than the pictures would.
TEST_F(VideoLiveTest, LipSyncShowsTheFlashWithTheBeep) {
  if (kThreadSanitizer || !pulsetest::HavePulse()) GTEST_SKIP() << "no sound server for this build";
  if (!rtsptest::HaveGstServer() || rtsptest::FlashBeepFile().empty()) GTEST_SKIP() << "GStreamer RTSP server missing";
  pulsetest::Server pulse;
  ASSERT_TRUE(pulse.Start(8000, 1));
  rtsptest::Server server({rtsptest::FlashBeepFile().string(), "none"});
  ASSERT_NE(server.port, 0);
  ConfigureRtsp(server, 4);
  Put(u"AudioMode", 1);
  Put(u"VoiceFormat", 1);  // G.711
  Put(u"Volume", 10);
  Put(u"AVSyncMode", 1);
  Put(u"ReceiveWaitTime", 4000);
  pulsetest::TimedRecorder recorder(pulse, 8000);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  // The white pictures' arrival at DrawImage, on the steady clock, and the
  // second each shows.
  struct Flash {
    double at;
    int second;
  };
  std::vector<Flash> flashes;
  bool white = false;
  const double started = pulsetest::TimedRecorder::NowMs();
  for (long seen = Drawn(); flashes.size() < 9 && pulsetest::TimedRecorder::NowMs() < started + 14000;) {
    PumpFor(1);
    if (Drawn() == seen) continue;
    seen = Drawn();
    const double at = pulsetest::TimedRecorder::NowMs();
    LONG w = 0, h = 0;
    const std::vector<uint8_t> rgb = LastPicture(&w, &h);
    if (rgb.empty() || w < 10) continue;
    LONG lit = 0;  // white pixels along the middle row
    for (LONG x = 0; x < w; ++x) lit += rgb[(static_cast<size_t>(h / 2) * w + x) * 3] > 200;
    if (lit * 20 >= w && !white) flashes.push_back({at, static_cast<int>(std::lround(10.0 * lit / w)) - 1});
    white = lit * 20 >= w;
  }
  PumpFor(600);  // the last beep reaches the sink
  EXPECT_EQ(CallByName(u"StopLive"), S_OK);
  recorder.Stop();
  const std::vector<pulsetest::TimedRecorder::Tone> beeps = recorder.Tones(3000);
  ASSERT_GE(beeps.size(), 4u);
  // Pictures before the sound plays have no clock to follow: they keep their
  // own timing and do not count. Nor does the first flash after: Play Back
  // holds to the renderer's clock only once its playing time is known, which
  // may come after the first beep was heard.
  flashes.erase(flashes.begin(), std::find_if(flashes.begin(), flashes.end(),
                                              [&](const Flash& f) { return f.at > beeps.front().at_ms - 500; }));
  ASSERT_GE(flashes.size(), 5u);
  flashes.erase(flashes.begin());
  std::string shown;
  for (const auto& b : beeps)
    shown.append(std::to_string(static_cast<int>(std::lround(b.length_ms / 40.0)) - 1)).append("@")
        .append(std::to_string(static_cast<int>(b.at_ms - started))).append(" ");
  for (const Flash& f : flashes) {
    SCOPED_TRACE("flash of second " + std::to_string(f.second) + " at " + std::to_string(static_cast<int>(f.at - started)) +
                 " ms; beeps (second@ms): " + shown);
    // Its own beep: the one of the same second, nearest (the file repeats every 10 s).
    const pulsetest::TimedRecorder::Tone* own = nullptr;
    for (const auto& b : beeps)
      if (std::lround(b.length_ms / 40.0) - 1 == f.second && (!own || std::abs(b.at_ms - f.at) < std::abs(own->at_ms - f.at)))
        own = &b;
    ASSERT_NE(own, nullptr) << "no beep of that second";
    EXPECT_LT(std::abs(f.at - own->at_ms), 150.0);
  }
}

// StopLive while the camera has the DESCRIBE and does not answer: the
// delivery library's road (2) and the receiver's own session (3, 4) are back
// within 1 s, the graph is gone and nothing is reported afterwards.
TEST_F(VideoLiveTest, StopLiveDuringALateDescribeReturnsWithinASecond) {
  for (LONG trans_method : {2, 3, 4}) {
    SCOPED_TRACE(trans_method);
    rtsptest::SilentServer camera;
    ASSERT_NE(camera.port, 0);
    Put(u"TransMethod", trans_method);
    Put(u"RTSPDstHost", "127.0.0.1");
    Put(u"RTSPPort", camera.port);
    Put(u"RTSPPathName", "/test");
    Put(u"RTSPTimeOut", 20);
    Put(u"HealthCheckTime", 0);
    Put(u"HttpPort", httptest::FreePort());  // the delivery road's pre-request is refused at once
    Events();
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    const DWORD start = timeGetTime();
    while (camera.requests.load() == 0 && timeGetTime() - start < 10000) PumpFor(10);
    ASSERT_EQ(camera.requests.load(), 1);
    PumpFor(100);  // the request is read; the reply is awaited
    const DWORD t0 = timeGetTime();
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
    EXPECT_LT(timeGetTime() - t0, 1000u);
    EXPECT_EQ(c().RunningGraphKind(), 0);
    PumpFor(300);
    EXPECT_TRUE(Events().empty());
  }
}

// A stop from the thread that holds the frame lock while a picture waits for
// it (a host's nested call, say): the waiting callback gives up its picture,
// so the graph's stop, which waits for it, is back within 1 s, and nothing is
// drawn afterwards.
TEST_F(VideoLiveTest, StopLiveWhileAPictureWaitsForTheFrameLock) {
  StartCamsim();
  for (LONG codec : {kH264, kMpeg4}) {
    SCOPED_TRACE(codec);
    Put(u"ImageFormat", codec);
    CamsimUrls(codec);
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    ASSERT_TRUE(WaitPictures(3, 10000));
    DWORD elapsed = 0;
    long drawn = 0;
    {
      AutoLock lock(api().FrameLock());
      const DWORD start = timeGetTime();
      while (!api().SampleGrabberCB()->Busy() && timeGetTime() - start < 5000) Sleep(5);
      ASSERT_TRUE(api().SampleGrabberCB()->Busy()) << "a picture waits for the lock";
      drawn = Drawn();
      const DWORD t0 = timeGetTime();
      EXPECT_EQ(CallByName(u"StopLive"), S_OK);
      elapsed = timeGetTime() - t0;
    }
    EXPECT_LT(elapsed, 1000u);
    EXPECT_EQ(c().RunningGraphKind(), 0);
    PumpFor(200);
    EXPECT_EQ(Drawn(), drawn);
  }
}

TEST_F(VideoLiveTest, LiveWorkerMadeAgainAfterWindowDestructionKeepsTheSettings) {
  Put(u"HttpPort", 8080);
  Put(u"MyPortString", "rtp_port");
  site_->Close();
  EXPECT_EQ(api().Mpeg4Live(), nullptr);
  site_ = InPlaceSite::Create(parent_, kPos);
  ASSERT_EQ(site_->Activate(control_.get()), S_OK);
  ASSERT_NE(api().Mpeg4Live(), nullptr);
  EXPECT_EQ(api().Mpeg4Live()->GetHttpPort(), 8080);
  EXPECT_EQ(api().Mpeg4Live()->GetPortParamName(), "rtp_port");
  EXPECT_EQ(api().Mpeg4Live()->GetRetryTime(), 1);
}

// What a host does from a message dispatched while MPEG4OneView waits.
std::function<void()> g_during_wait;
// Runs the hook for the one private message and passes everything on to the default handling. An
// empty hook is skipped.
LRESULT DuringWaitProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 50 && g_during_wait) g_during_wait();
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(VideoLiveTest, Mpeg4OneViewRefusesReentryAndSurvivesAStopWhileWaiting) {
  StartCamsim();
  Put(u"ImageFormat", kMpeg4);
  Put(u"RetryCount", 1);
  Put(u"RetryTime", 10);
  HWND helper = CreateWindowWithProc(DuringWaitProc, 0, 0, "helper", 0, 0, 0, 10, 10, nullptr);
  ASSERT_NE(helper, nullptr);
  // The start request succeeds but no stream follows, so only the StopLive
  // dispatched during the wait can end it early: a picture cannot win the race.
  const std::string start = camsim_.base_url() + "/still", stop = camsim_.base_url() + "/cgi/stop";
  struct Case {
    const char* name;
    bool nested;       // StopLive is followed by a second MPEG4OneView
    LONG outer, inner;  // results of the waiting call and of the nested one
  } cases[] = {{"StopLive", false, -1, 99}, {"StopLive and MPEG4OneView", true, -1, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Variant inner;
    inner.vt = VT_I4, inner.lVal = 99;
    g_during_wait = [&] {
      CallByName(u"StopLive");
      if (k.nested) CallByName(u"MPEG4OneView", {start.c_str(), stop.c_str()}, &inner);
    };
    ASSERT_TRUE(PostMessage(helper, WM_USER + 50, 0, 0));
    Variant outer;
    const DWORD t0 = timeGetTime();
    ASSERT_EQ(CallByName(u"MPEG4OneView", {start.c_str(), stop.c_str()}, &outer), S_OK);
    EXPECT_EQ(outer.lVal, k.outer);
    EXPECT_EQ(inner.lVal, k.inner);
    EXPECT_LT(timeGetTime() - t0, 8000u) << "no wait for the time-out";
    CallByName(u"StopLive");
  }
  g_during_wait = nullptr;
  DestroyWindow(helper);
}

// Timer 5 hands decode mode 1 over for 640 x 480 and keeps asking for 352 x 288.
TEST_F(VideoLiveTest, DecodeModeCheckDecidesBySize) {
  StartCamsim();
  Put(u"ImageFormat", kMpeg4);
  Put(u"MPEG4DecMode", 1);
  Put(u"MPEG4RetryTime", 1);
  for (const char* size : {"640x480", "352x288"}) {
    SCOPED_TRACE(size);
    const bool vga = size[0] == '6';
    Put(u"MPEG4Url", (camsim_.base_url() + "/cgi/start?codec=mpeg4&size=" + size).c_str());
    ASSERT_EQ(CallByName(u"StartLive"), S_OK);
    ASSERT_TRUE(WaitPictures(3, 10000));
    PumpFor(1500);
    LONG mode = -1;
    ASSERT_NE(api().Mpeg4Handler(), nullptr);
    ASSERT_EQ(api().Mpeg4Handler()->get_DecodeMode(&mode), S_OK);
    EXPECT_EQ(mode, vga ? 1 : 0);
    EXPECT_EQ(KillTimer(hwnd_, 5) != 0, !vga) << "armed until a mode was handed over";
    ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  }
}

// The control module copied into a directory without the delivery library:
// TransMethod 2 fires Err 3001 at each start and stop, nothing else breaks.
TEST_F(VideoLiveTest, WithoutTheDeliveryLibraryStartAndStopFire3001) {
  const std::filesystem::path module = dir_ / "libquenlark_ctrl.so";
  std::filesystem::copy_file(QUENLARK_CTRL_MODULE, module);
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto get_class = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(handle, "DllGetClassObject"));
  ASSERT_NE(get_class, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class(CLSID_QuenlarkCtrl, IID_IClassFactory, factory.PutVoid()), S_OK);
  // The copy replaces the fixture's control.
  site_->Close();
  control_.Reset();
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
  ASSERT_NO_FATAL_FAILURE(AdviseSink());
  site_ = InPlaceSite::Create(parent_, kPos);
  ASSERT_EQ(site_->Activate(control_.get()), S_OK);
  Put(u"ImageFormat", kH264);
  Put(u"TransMethod", 2);
  Put(u"RTSPDstHost", "127.0.0.1");
  Events();
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  PumpFor(200);
  EXPECT_EQ(Events(), (std::vector<std::string>{"3 3001"}));
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  PumpFor(200);
  EXPECT_EQ(Events(), (std::vector<std::string>{"3 3001"}));
  // The other transports still run.
  Put(u"TransMethod", 0);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_EQ(CallByName(u"StopLive"), S_OK);
  PumpFor(100);
  EXPECT_TRUE(Events().empty());
  site_->Close();
  control_.Reset();
  factory.Reset();
  // The module stays loaded: objects of its code may still be released late.
}

// H.264 from ffmpeg with key pictures at 0 s and 16 s only. The streaming
// thread is held up 1.5 s (the frame lock): the handler is behind, reports 1
// and drops the pictures up to the next key picture, then reports 0 again.
TEST_F(VideoLiveTest, GetH264DelayRecoveryStateShowsTheHandlerCatchingUp) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  Variant state;
  ASSERT_EQ(CallByName(u"GetH264DelayRecoveryState", {}, &state), S_OK);
  EXPECT_EQ(state.lVal, -1) << "no graph";
  StartCamsim();  // answers the start request only
  Put(u"FixUDPPort", 1);
  Put(u"H264DelayRecoveryMode", 1);
  const std::string answered = camsim_.base_url() + "/stop";
  Put(u"H264StartUrl", answered.c_str());
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  auto recovery_state = [&] {
    Variant v;
    EXPECT_EQ(CallByName(u"GetH264DelayRecoveryState", {}, &v), S_OK);
    return v.lVal;
  };
  LONG udp_port = 0;
  ASSERT_EQ(c().get_UDPPort(&udp_port), S_OK);
  const DWORD sending = timeGetTime();
  StartSender({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15",
               "-c:v", "libx264", "-tune", "zerolatency", "-g", "1000", "-sc_threshold", "0", "-force_key_frames",
               "0,16", "-payload_type", "98", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(udp_port)});
  ASSERT_TRUE(WaitPictures(5, 8000));
  EXPECT_EQ(recovery_state(), 0);
  {
    AutoLock lock(api().FrameLock());
    Sleep(1500);
  }
  // The pictures held up meanwhile come more than 1 s late.
  const DWORD released = timeGetTime();
  LONG seen = 0;
  while (seen != 1 && timeGetTime() - released < 3000) {
    PumpFor(10);
    seen = recovery_state();
  }
  ASSERT_LT(timeGetTime() - sending, 15000u) << "the key picture at 16 s came before the check";
  EXPECT_EQ(seen, 1);
  PumpFor(200);
  const long drawn = Drawn();
  while (recovery_state() == 1 && timeGetTime() - sending < 25000) PumpFor(20);
  EXPECT_EQ(recovery_state(), 0) << "back at the key picture";
  EXPECT_GE(timeGetTime() - sending, 15000u);
  EXPECT_LE(Drawn(), drawn + 2) << "no pictures while skipping";  // the key picture and one late draw at most
  EXPECT_TRUE(WaitPictures(3, 5000));
}

// ---- recorded video from R3I files ------------------------------------------------

class VideoFileTest : public VideoLiveTest {
 protected:
  // The frame of the picture on screen (ffmpeg's decode, >= 35 dB), -1 none.
  int Shown() {
    LONG w = 0, h = 0;
    const std::vector<uint8_t> rgb = LastPicture(&w, &h);
    return w == videorec::kWidth && h == videorec::kHeight ? videorec::FrameOf(rec_, rgb) : -1;
  }
  // Pumps until the frame is on screen.
  bool WaitShown(int frame, DWORD timeout_ms = 8000) {
    const DWORD start = timeGetTime();
    while (Shown() != frame && timeGetTime() - start < timeout_ms) PumpFor(10);
    return Shown() == frame;
  }
  // Pumps until an event of the dispatch identifier came; the events seen go to seen_.
  bool WaitEvent(int dispid, DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    const std::string want = std::to_string(dispid);
    for (;;) {
      for (const std::string& e : Events()) {
        seen_.push_back(e);
        if (e == want || e.rfind(want + " ", 0) == 0) return true;
      }
      if (timeGetTime() - start >= timeout_ms) return false;
      PumpFor(10);
    }
  }
  std::string Text(const char16_t* name) {
    Variant v;
    Get(name, &v);
    return v.vt == VT_BSTR ? Utf8FromBstr(v.bstrVal) : std::string();
  }
  LONG Number(const char16_t* name) {
    Variant v;
    Get(name, &v);
    return v.vt == VT_I4 ? v.lVal : -1;
  }
  // What a run showed until an event came: the frames in the order first seen,
  // when each was first seen, and the status read while a frame stayed on
  // screen, against that frame's time in the file.
  struct Watched {
    bool event = false;
    DWORD took_ms = 0;
    std::vector<int> frames;
    std::vector<DWORD> first_seen_ms;
    int status_reads = 0;
    std::vector<std::string> wrong_status;
  };
  Watched WatchUntil(int dispid, DWORD start, DWORD timeout_ms) {
    Watched w;
    const std::string want = std::to_string(dispid);
    while (!w.event && timeGetTime() - start < timeout_ms) {
      const int before = Shown();
      const std::string date = Text(u"FrameDate");
      const LONG msec = Number(u"FrameMsec");
      const int after = Shown();
      const DWORD now = timeGetTime() - start;
      if (after >= 0 && (w.frames.empty() || w.frames.back() != after)) {
        w.frames.push_back(after);
        w.first_seen_ms.push_back(now);
      }
      if (before >= 0 && before == after) {
        const std::int64_t ms = videorec::FrameMs(before);
        ++w.status_reads;
        if (date != videorec::TimeText(ms).substr(0, 19) || msec != ms % 1000)
          w.wrong_status.push_back(std::to_string(before).append(": ").append(date).append(" ").append(std::to_string(msec)));
      }
      for (const std::string& e : Events()) {
        seen_.push_back(e);
        if (e == want || e.rfind(want + " ", 0) == 0) w.event = true, w.took_ms = timeGetTime() - start;
      }
      if (!w.event) PumpFor(5);
    }
    return w;
  }
  // The first Err event (3) with its code, "" when none came within the time.
  std::string ErrWithin(DWORD timeout_ms) {
    seen_.clear();
    WaitEvent(3, timeout_ms);
    for (const std::string& e : seen_)
      if (e.rfind("3 ", 0) == 0) return e;
    return "";
  }
  videorec::Recording rec_;
  std::vector<std::string> seen_;
};

constexpr int kEventFileTop = 10, kEventFileEnd = 11, kEventRecordStart = 12, kEventRecordEnd = 13;

TEST_F(VideoFileTest, FilesPlayAtTheirSpeedStepJumpAndReverseToTheTop) {
  for (LONG codec : {kH264, kMpeg4}) {
    SCOPED_TRACE(codec);
    ASSERT_TRUE(videorec::MakeRecording(dir_, codec == kH264, &rec_));
    Put(u"ImageFormat", codec);
    Put(u"FileName", rec_.file.string().c_str());
    EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphFile);
    EXPECT_TRUE(WaitShown(0)) << "the first picture at once";
    EXPECT_EQ(Text(u"FrameDate"), videorec::TimeText(videorec::FrameMs(0)).substr(0, 19));
    DWORD slower_took_ms = 0;  // the run before, at half this speed
    for (LONG speed : {1, 2, 4}) {
      SCOPED_TRACE(speed);
      ASSERT_EQ(CallByName(u"Jump", {videorec::TimeText(videorec::FrameMs(0)).c_str()}), S_OK);
      EXPECT_TRUE(WaitShown(0));
      Put(u"ShowMode", 0);
      Put(u"FastPlay", speed);
      Events();
      const DWORD start = timeGetTime();
      ASSERT_EQ(CallByName(u"StartFile"), S_OK);
      const Watched w = WatchUntil(kEventFileEnd, start, 20000);
      ASSERT_TRUE(w.event);
      // 19 picture intervals at 10 a second over the speed; the upper bound
      // leaves room for a loaded (sanitized) run.
      const DWORD nominal = static_cast<DWORD>(1900 / speed);
      EXPECT_GE(w.took_ms, nominal * 9 / 10);
      EXPECT_LE(w.took_ms, nominal * 2 + 3000);
      // Speed 2 is clearly quicker than speed 1, whatever the machine's fixed
      // overhead per run (a speed that is ignored fails here). Not at 4, nor
      // under the thread checker: there the decode rate bounds the run.
#ifndef QUENLARK_UNDER_TSAN
      if (speed == 2) {
        EXPECT_LT(w.took_ms, slower_took_ms * 85 / 100) << "against " << slower_took_ms << " ms at speed 1";
      }
#else
      (void)slower_took_ms;
#endif
      slower_took_ms = w.took_ms;
      EXPECT_TRUE(WaitShown(videorec::kFrames - 1));
      // Each picture in order and never before its time (frame 0 was on screen at the start).
      ASSERT_FALSE(w.frames.empty());
      for (size_t i = 0; i < w.frames.size(); ++i) {
        if (i > 0) {
          EXPECT_GT(w.frames[i], w.frames[i - 1]) << i;
        }
        EXPECT_GE(w.first_seen_ms[i] + 5, static_cast<DWORD>(w.frames[i] * 100 / speed)) << "frame " << w.frames[i];
      }
      // The status describes the picture on screen: its own date and milliseconds
      // (a read between its drawing and the status taking it over may lag once).
      // How many reads fit in the run depends on the machine (a sanitized one
      // may manage one), so only one is required.
      EXPECT_GE(w.status_reads, 1);
      EXPECT_LE(w.wrong_status.size(), 1u) << testing::PrintToString(w.wrong_status);
    }
    // Jump and steps show the frames asked for.
    ASSERT_EQ(CallByName(u"Jump", {videorec::TimeText(videorec::FrameMs(13)).c_str()}), S_OK);
    EXPECT_TRUE(WaitShown(13));
    ASSERT_EQ(CallByName(u"PrevImage"), S_OK);
    EXPECT_TRUE(WaitShown(12));
    ASSERT_EQ(CallByName(u"NextImage"), S_OK);
    EXPECT_TRUE(WaitShown(13));
    Variant result;
    ASSERT_EQ(CallByName(u"NextImageSync", {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 0) << "kind 4 steps forward";
    EXPECT_TRUE(WaitShown(14));
    // Reverse from there to the top, through decreasing frames.
    Put(u"ShowMode", 2);
    Events();
    const DWORD start = timeGetTime();
    ASSERT_EQ(CallByName(u"StartFile"), S_OK);
    const Watched w = WatchUntil(kEventFileTop, start, 20000);
    ASSERT_TRUE(w.event);
    EXPECT_TRUE(WaitShown(0));
    for (size_t i = 1; i < w.frames.size(); ++i) EXPECT_LT(w.frames[i], w.frames[i - 1]) << i;
    ASSERT_EQ(CallByName(u"CloseFile"), S_OK);
    EXPECT_EQ(c().RunningGraphKind(), 0);
    Put(u"ShowMode", 0);
  }
}

TEST_F(VideoFileTest, TwoListsWithAGapGiveTheRecordEvents) {
  ASSERT_TRUE(videorec::MakeRecording(dir_, true, &rec_, 2, 3));
  Put(u"ImageFormat", kH264);
  Put(u"FileName", rec_.file.string().c_str());
  EXPECT_TRUE(WaitShown(0));
  // 3 s between the lists: blank pictures at seconds 2, 3 and 4 (1.5 s at speed 2).
  Put(u"FastPlay", 2);
  Events();
  ASSERT_EQ(CallByName(u"StartFile"), S_OK);
  ASSERT_TRUE(WaitEvent(kEventRecordEnd, 20000));
  const DWORD gap_start = timeGetTime();
  EXPECT_EQ(Number(u"RecordGap"), 1);
  EXPECT_EQ(Text(u"NextListFrameDate"), videorec::TimeText(videorec::FrameMs(0, 1, 3)));
  LONG w = 0, h = 0;
  const std::vector<uint8_t> blank = LastPicture(&w, &h);
  EXPECT_TRUE(!blank.empty() && std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0; }))
      << "black on screen";
  ASSERT_TRUE(WaitEvent(kEventRecordStart, 5000));
  EXPECT_GE(timeGetTime() - gap_start, 900u) << "the gap plays as time";
  EXPECT_EQ(Number(u"RecordGap"), 0);
  EXPECT_EQ(Text(u"NextListFrameDate"), "");
  ASSERT_TRUE(WaitEvent(kEventFileEnd, 20000));
  auto at = [&](int dispid) {
    return std::find(seen_.begin(), seen_.end(), std::to_string(dispid)) - seen_.begin();
  };
  ASSERT_LT(at(kEventRecordEnd), static_cast<long>(seen_.size()));
  ASSERT_LT(at(kEventRecordStart), static_cast<long>(seen_.size()));
  EXPECT_LT(at(kEventRecordEnd), at(kEventRecordStart));
  EXPECT_LT(at(kEventRecordStart), at(kEventFileEnd));
  EXPECT_EQ(Text(u"FrameDate"), videorec::TimeText(videorec::FrameMs(videorec::kFrames - 1, 1, 3)).substr(0, 19));
}

// The same two lists 3 s apart from an H.264 file and from a JPEG file of
// the same times: the FrameDate and RecordGap sequence and the record events
// of the JPEG road, at speed 1 (above it the JPEG road's display thinning
// drops pictures, blanks among them, the more the more loaded the machine).
TEST_F(VideoFileTest, AGapPlaysAsOnTheJpegRoad) {
  ASSERT_TRUE(videorec::MakeRecording(dir_, true, &rec_, 2, 3));
  std::vector<r3iw::List> lists(2);
  for (int l = 0; l < 2; ++l) {
    lists[static_cast<size_t>(l)].frame_rate = videorec::kRate;
    for (int k = 0; k < videorec::kFrames; ++k) {
      const std::int64_t ms = videorec::FrameMs(k, l, 3);
      r3iw::Picture p = r3i_test::Pic(ms / 1000, static_cast<int>(ms % 1000 / 10));
      p.zone_minutes = 0;
      lists[static_cast<size_t>(l)].pictures.push_back(std::move(p));
    }
  }
  const std::filesystem::path jpeg_file = dir_ / "jpeg.r3i";
  {
    const r3i_test::Bytes bytes = r3i_test::Make(lists);
    std::ofstream(jpeg_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  struct Run {
    std::vector<std::string> status;  // "FrameDate RecordGap" as it changed
    std::vector<std::string> events;  // FileTop, FileEnd, RecordStart, RecordEnd
    bool ended = false;
  };
  auto play = [&](LONG codec, const std::filesystem::path& file) {
    Run r;
    Put(u"ImageFormat", codec);
    Put(u"FastPlay", 1);
    Put(u"FileName", file.string().c_str());
    PumpFor(300);
    Events();
    EXPECT_EQ(CallByName(u"StartFile"), S_OK);
    const DWORD start = timeGetTime();
    while (!r.ended && timeGetTime() - start < 20000) {
      // The two rows are read one after the other: a pair whose date changed
      // in between (a picture drawn between the reads) is read again next time.
      const std::string date = Text(u"FrameDate");
      const std::string now = std::string(date).append(" ").append(std::to_string(Number(u"RecordGap")));
      if (Text(u"FrameDate") == date && (r.status.empty() || r.status.back() != now)) r.status.push_back(now);
      for (const std::string& e : Events()) {
        const int id = std::atoi(e.c_str());
        if (id < kEventFileTop || id > kEventRecordEnd) continue;
        r.events.push_back(std::to_string(id));
        r.ended = r.ended || id == kEventFileEnd;
      }
      PumpFor(5);
    }
    EXPECT_EQ(CallByName(u"CloseFile"), S_OK);
    return r;
  };
  const Run jpeg = play(0, jpeg_file);
  const Run video = play(kH264, rec_.file);
  ASSERT_TRUE(jpeg.ended);
  ASSERT_TRUE(video.ended);
  ASSERT_FALSE(jpeg.status.empty());
  std::vector<std::string> expected;
  for (int s = 0; s <= 6; ++s)
    expected.push_back(videorec::TimeText((videorec::kStartSeconds + s) * 1000)
                           .substr(0, 19)
                           .append(s >= 2 && s <= 4 ? " 1" : " 0"));  // seconds 2 to 4: the gap's blanks
  EXPECT_EQ(video.status, expected);
  // The JPEG road gives the same, less what its display thinning drops on a loaded machine.
  auto it = expected.begin();
  for (const std::string& shown : jpeg.status) it = std::find(it, expected.end(), shown);
  EXPECT_TRUE(it != expected.end() && jpeg.status.front() == expected.front() && jpeg.status.back() == expected.back())
      << testing::PrintToString(jpeg.status);
  EXPECT_EQ(video.events, (std::vector<std::string>{"13", "12", "11"}));
  EXPECT_EQ(jpeg.events, video.events);
}

// The host's virtual bounds reach the file receiver: read back, a jump before
// the first picture shows it, and playing passes the time out to the end bound.
TEST_F(VideoFileTest, VirtualBoundsWidenTheFilesRange) {
  ASSERT_TRUE(videorec::MakeRecording(dir_, true, &rec_));
  Put(u"FileName", rec_.file.string().c_str());
  ASSERT_TRUE(WaitShown(0));
  const std::string top = videorec::TimeText(videorec::FrameMs(0) - 2000),
                    end = videorec::TimeText(videorec::FrameMs(videorec::kFrames - 1) + 1500);
  Put(u"VirtualFileTop", top.c_str());
  Put(u"VirtualFileEnd", end.c_str());
  EXPECT_EQ(Text(u"VirtualFileTop"), top);
  EXPECT_EQ(Text(u"VirtualFileEnd"), end);
  ASSERT_EQ(CallByName(u"Jump", {videorec::TimeText(videorec::FrameMs(13)).c_str()}), S_OK);
  ASSERT_TRUE(WaitShown(13));
  ASSERT_EQ(CallByName(u"Jump", {videorec::TimeText(videorec::FrameMs(0) - 1000).c_str()}), S_OK);
  EXPECT_TRUE(WaitShown(0));
  Put(u"FastPlay", 4);
  Events();
  const DWORD start = timeGetTime();
  ASSERT_EQ(CallByName(u"StartFile"), S_OK);
  ASSERT_TRUE(WaitEvent(kEventFileEnd, 20000));
  EXPECT_GE(timeGetTime() - start, static_cast<DWORD>((1900 + 1500) / 4 * 9 / 10)) << "475 ms without the bound";
  EXPECT_EQ(Shown(), videorec::kFrames - 1);
}

TEST_F(VideoFileTest, FileNameDuringLiveSendsOneStopThenPlaysTheFile) {
  StartCamsim();
  CamsimUrls(kH264);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  ASSERT_TRUE(WaitPictures(3, 10000));
  const int stops = Requests("/cgi/stop");
  ASSERT_TRUE(videorec::MakeRecording(dir_, true, &rec_));
  Put(u"FileName", rec_.file.string().c_str());
  EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphFile);
  EXPECT_TRUE(WaitShown(0));
  PumpFor(300);
  EXPECT_EQ(Requests("/cgi/stop"), stops + 1);
}

// ---- recorded video from the recorder (camsim's /video) ---------------------------

class VideoRecorderTest : public VideoFileTest {
 protected:
  // camsim with a recording of 40 pictures, a 5 s gap after the first 20.
  void StartRecorder(LONG codec) {
    ASSERT_TRUE(camsim_.Start(CAMSIM_EXE,
                              {"--size", "320x240", "--record-frames", "40", "--record-gap-after", "20",
                               "--record-gap-seconds", "5"},
                              10000, (dir_ / "camsim.log").string()));
    Put(u"HttpPort", std::atoi(camsim_.base_url().substr(camsim_.base_url().rfind(':') + 1).c_str()));
    Put(u"ImageFormat", codec);
    const std::string url = camsim_.base_url() + "/video?codec=" + (codec == kH264 ? "h264" : "mpeg4") +
                            "&size=320x240";
    Put(u"MPEG4PullUrl", url.c_str());
  }
  // The picture on screen is camsim's pattern of the FrameNumber the control reports.
  bool PictureIsFrameNumber() {
    LONG w = 0, h = 0;
    const std::vector<uint8_t> shown = LastPicture(&w, &h);
    const std::vector<uint8_t> p = camsim::RenderPattern(static_cast<uint32_t>(Number(u"FrameNumber")), 320, 240);
    if (shown.size() != p.size()) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < p.size(); ++i) sum += static_cast<uint64_t>(std::abs(p[i] - shown[i]));
    return static_cast<double>(sum) / static_cast<double>(p.size()) < 6.0;
  }
};

constexpr int kEventImageReady = 9, kEventRecordFinish = 16;

TEST_F(VideoRecorderTest, PlaysTheRecordingThroughTheGapToItsEnd) {
  for (LONG codec : {kH264, kMpeg4}) {
    SCOPED_TRACE(codec);
    StartRecorder(codec);
    Put(u"FastPlay", 4);
    Events();
    seen_.clear();
    ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
    EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphPlayback);
    // The 5 s gap after picture 19 (1.25 s at speed 4): the blank until picture 20.
    ASSERT_TRUE(WaitEvent(kEventRecordEnd, 30000));
    EXPECT_EQ(Number(u"RecordGap"), 1);
    EXPECT_EQ(Number(u"FrameNumber"), 19) << "the status stays the picture before the gap";
    LONG w = 0, h = 0;
    const std::vector<uint8_t> blank = LastPicture(&w, &h);
    EXPECT_TRUE(!blank.empty() && std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0; }))
        << "black on screen";
    // Paused in the gap, a step shows the recorder's first picture after it.
    ASSERT_EQ(CallByName(u"Suspend"), S_OK);
    ASSERT_EQ(CallByName(u"NextImage"), S_OK);
    ASSERT_TRUE(WaitEvent(kEventRecordStart, 5000));
    const DWORD t0 = timeGetTime();
    while (Number(u"FrameNumber") != 20 && timeGetTime() - t0 < 5000) PumpFor(10);
    EXPECT_EQ(Number(u"FrameNumber"), 20);
    EXPECT_EQ(Number(u"Status1"), 33);
    EXPECT_EQ(Number(u"RecordGap"), 0);
    ASSERT_EQ(CallByName(u"Suspend"), S_OK);
    ASSERT_TRUE(WaitEvent(kEventRecordFinish, 30000));
    PumpFor(200);
    EXPECT_EQ(Number(u"FrameNumber"), 39);
    EXPECT_EQ(Text(u"RecordNo"), "40");
    EXPECT_EQ(Text(u"CameraName"), "camsim");
    EXPECT_TRUE(PictureIsFrameNumber());
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
    EXPECT_EQ(c().RunningGraphKind(), 0);
    camsim_.Stop();
  }
}

TEST_F(VideoRecorderTest, SuspendStepsAndReverseFromAStartTime) {
  for (LONG codec : {kH264, kMpeg4}) {
    SCOPED_TRACE(codec);
    Put(u"ShowMode", 0);
    Put(u"FastPlay", 1);
    StartRecorder(codec);
    // Read as the JPEG player reads start times: hour 24 rolls over to 2021/06/01 00:00:01.
    ASSERT_EQ(CallByName(u"StartPlay", {"2021/05/31 24:00:01"}), S_OK);
    const DWORD start = timeGetTime();
    while (Number(u"FrameNumber") < 10 && timeGetTime() - start < 10000) PumpFor(10);
    ASSERT_GE(Number(u"FrameNumber"), 10) << "played from the start time";
    ASSERT_EQ(CallByName(u"Suspend"), S_OK);
    PumpFor(300);
    for (int step = 0; step < 3; ++step) {
      const LONG before = Number(u"FrameNumber");
      Events();
      ASSERT_EQ(CallByName(u"NextImage"), S_OK);
      EXPECT_TRUE(WaitEvent(kEventImageReady, 5000));
      const DWORD t0 = timeGetTime();
      while (Number(u"FrameNumber") != before + 1 && timeGetTime() - t0 < 5000) PumpFor(10);
      EXPECT_EQ(Number(u"FrameNumber"), before + 1);
      EXPECT_TRUE(PictureIsFrameNumber());
    }
    // Steps back: the first decodes from its key picture, the next come from the
    // pictures the decoder kept on the way.
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(step);
      const LONG before = Number(u"FrameNumber");
      Events();
      ASSERT_EQ(CallByName(u"PrevImage"), S_OK);
      EXPECT_TRUE(WaitEvent(kEventImageReady, 5000));
      const DWORD t0 = timeGetTime();
      while (Number(u"FrameNumber") != before - 1 && timeGetTime() - t0 < 5000) PumpFor(10);
      EXPECT_EQ(Number(u"FrameNumber"), before - 1);
      EXPECT_TRUE(PictureIsFrameNumber());
    }
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
    // Reverse from a start time down to the recording's first picture.
    Put(u"ShowMode", 2);
    Put(u"FastPlay", 4);
    Events();
    seen_.clear();
    ASSERT_EQ(CallByName(u"StartPlay", {"2021/06/01 00:00:01"}), S_OK);
    ASSERT_TRUE(WaitEvent(kEventRecordFinish, 20000));
    PumpFor(200);
    EXPECT_EQ(Number(u"FrameNumber"), 0);
    EXPECT_TRUE(PictureIsFrameNumber());
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
    camsim_.Stop();
  }
}

// RetryCount -1 (retry without end) is a valid row value: playback runs.
TEST_F(VideoRecorderTest, RetryingWithoutEndStillPlays) {
  Put(u"RetryCount", -1);
  StartRecorder(kH264);
  ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
  const DWORD start = timeGetTime();
  while (Number(u"FrameNumber") < 5 && timeGetTime() - start < 15000) PumpFor(10);
  EXPECT_GE(Number(u"FrameNumber"), 5);
  ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
}

TEST_F(VideoRecorderTest, ADeadRecorderIsRetriedThenReported) {
  Put(u"ImageFormat", kH264);
  Put(u"RetryCount", 1);
  Put(u"RetryTime", 2);
  Put(u"MPEG4PullUrl", "http://127.0.0.1:9/video?codec=h264");
  Put(u"HttpPort", 9);
  Events();
  seen_.clear();
  const DWORD start = timeGetTime();
  ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
  ASSERT_TRUE(WaitEvent(3, 15000));
  EXPECT_GE(timeGetTime() - start, 2000u) << "the retry waits RetryTime";
  EXPECT_NE(std::find(seen_.begin(), seen_.end(), "3 3201"), seen_.end());
}

// Each failure of a recorder request posts its own code once the retries are
// spent; requests go to HttpPort whatever port the URL names.
TEST_F(VideoRecorderTest, RequestsGoToHttpPortAndFailuresPostTheirCodes) {
  StartRecorder(kH264);
  const int recorder = std::atoi(camsim_.base_url().substr(camsim_.base_url().rfind(':') + 1).c_str());
  const int closed = httptest::FreePort();
  const std::string video = "/video?codec=h264&size=320x240";
  struct Row {
    const char* name;
    std::string url;
    int port;
    std::string err;  // "" plays
  } rows[] = {
      {"the URL's port is not used", "http://127.0.0.1:" + std::to_string(closed) + video, recorder, ""},
      {"nor is it when HttpPort is closed", camsim_.base_url() + video, closed, "3 3201"},
      {"a scheme other than http and https", "ftp://127.0.0.1" + video, recorder, "3 4000"},
      {"an error status", "http://127.0.0.1/nothing-here", recorder, "3 3202"},
      {"a reply that is no recording", "http://127.0.0.1/still?size=320x240", recorder, "3 3203"},
  };
  Put(u"RetryCount", 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Put(u"MPEG4PullUrl", r.url.c_str());
    Put(u"HttpPort", r.port);
    Events();
    ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
    if (r.err.empty()) {
      const DWORD start = timeGetTime();
      while (Number(u"FrameNumber") < 3 && timeGetTime() - start < 10000) PumpFor(10);
      EXPECT_GE(Number(u"FrameNumber"), 3);
      EXPECT_EQ(ErrWithin(0), "");
    } else {
      EXPECT_EQ(ErrWithin(10000), r.err);
    }
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
  }
}

// Certificate failures of an https recorder: 4001 to 4003 by the platform's error.
TEST_F(VideoRecorderTest, CertificateFailuresPostTheirCodes) {
  if (!httptest::Shell("command -v openssl >/dev/null")) GTEST_SKIP() << "openssl missing";
  httptest::TempDir certs;
  ASSERT_TRUE(httptest::MakeCertificates(certs));
  const char* before = std::getenv("QUENLARK_CA_FILE");
  const std::string kept = before ? before : "";
  setenv("QUENLARK_CA_FILE", (certs / "ca.pem").c_str(), 1);
  Put(u"ImageFormat", kH264);
  Put(u"RetryCount", 0);
  Put(u"MPEG4PullUrl", "https://127.0.0.1/video?codec=h264");
  const struct {
    const char* cert;
    const char* err;
  } rows[] = {{"selfsigned", "3 4001"}, {"expired", "3 4002"}, {"wrongname", "3 4003"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cert);
    httptest::Peer tls;
    const int port = httptest::FreePort();
    ASSERT_TRUE(httptest::StartTlsServer(tls, certs, port, certs / (std::string(r.cert) + ".pem"),
                                         certs / (std::string(r.cert) + ".key")));
    Put(u"HttpPort", port);
    Events();
    ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
    EXPECT_EQ(ErrWithin(10000), r.err);
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
  }
  if (before) setenv("QUENLARK_CA_FILE", kept.c_str(), 1);
  else unsetenv("QUENLARK_CA_FILE");
}

// Without MPEG4PullUrl and ProxyName the receiver takes the JPEG player's
// pull URL and proxy name.
TEST_F(VideoRecorderTest, EmptyPullUrlAndProxyNameTakeTheJpegPlayers) {
  if (!httptest::Shell("command -v tinyproxy >/dev/null")) GTEST_SKIP() << "tinyproxy missing";
  StartRecorder(kMpeg4);
  httptest::TempDir proxy_dir;
  httptest::Peer proxy;
  const int proxy_port = httptest::FreePort();
  ASSERT_TRUE(httptest::StartTinyproxy(proxy, proxy_dir, proxy_port));
  Put(u"JPEGPullUrl", (camsim_.base_url() + "/video?codec=mpeg4&size=320x240").c_str());
  Put(u"MPEG4PullUrl", "");
  api().JpegPlayer()->SetProxyName("127.0.0.1");
  Put(u"AccessType", 2);
  Put(u"ProxyPort", proxy_port);
  Put(u"RetryCount", 0);
  Events();
  ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
  const DWORD start = timeGetTime();
  while (Number(u"FrameNumber") < 3 && timeGetTime() - start < 10000) PumpFor(10);
  EXPECT_GE(Number(u"FrameNumber"), 3);
  EXPECT_TRUE(PictureIsFrameNumber());
  EXPECT_EQ(ErrWithin(0), "");
  ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
  EXPECT_GE(httptest::CountOf(httptest::ReadFile(proxy_dir / "tinyproxy.log"), "/video?codec=mpeg4"), 1)
      << "the requests went through the player's proxy";
}

// MPEG4DecMode 2 gives the receiver decode mode 1: key pictures only (every
// tenth of camsim's recording).
TEST_F(VideoRecorderTest, DecodeModeOneShowsKeyPicturesOnly) {
  StartRecorder(kH264);
  Put(u"MPEG4DecMode", 2);
  Put(u"FastPlay", 4);
  Events();
  seen_.clear();
  ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
  std::vector<LONG> shown;
  const DWORD start = timeGetTime();
  while (!WaitEvent(kEventRecordFinish, 10) && timeGetTime() - start < 30000) {
    const LONG n = Number(u"FrameNumber");
    if (Number(u"ImageExist") == 1 && (shown.empty() || shown.back() != n)) {
      shown.push_back(n);
      EXPECT_TRUE(PictureIsFrameNumber()) << n;
    }
  }
  EXPECT_GE(shown.size(), 3u);
  for (LONG n : shown) EXPECT_EQ(n % 10, 0) << n;
  ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
}

// ExtendPullInterval and SyncPlayAdjust each stretch the receiver's pacing:
// pictures 1 to 9 (0.8 s of the recording) take 0.8 s at speed 4 with either at 4.
TEST_F(VideoRecorderTest, ExtendPullIntervalAndSyncPlayAdjustStretchThePacing) {
  const struct {
    const char* name;
    LONG extend;
    double sync;
  } rows[] = {{"ExtendPullInterval", 4, 1.0}, {"SyncPlayAdjust", 1, 4.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    StartRecorder(kH264);
    Put(u"FastPlay", 4);
    Put(u"ExtendPullInterval", r.extend);
    {
      OLECHAR* names[] = {const_cast<OLECHAR*>(u"SyncPlayAdjust")};
      DISPID id = 0;
      ASSERT_EQ(control_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_R8, v.dblVal = r.sync;
      DISPID put = DISPID_PROPERTYPUT;
      DISPPARAMS params{&v, &put, 1, 1};
      ASSERT_EQ(control_->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
    }
    ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
    DWORD start = timeGetTime();
    while (Number(u"FrameNumber") < 1 && timeGetTime() - start < 10000) PumpFor(5);
    ASSERT_GE(Number(u"FrameNumber"), 1);
    const DWORD first = timeGetTime();
    while (Number(u"FrameNumber") < 9 && timeGetTime() - first < 10000) PumpFor(5);
    EXPECT_GE(Number(u"FrameNumber"), 9);
    EXPECT_GE(timeGetTime() - first, 600u) << "0.2 s unstretched";
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
    camsim_.Stop();
  }
}

// A relay on loopback in front of camsim, one request a connection. Cutting,
// it cuts its first recorder reply short: the head as camsim sent it, the body
// up to halfway into its last part, then the connection closes. With a login
// it answers 401 to a request without that Basic authorization.
class CuttingRelay {
 public:
  explicit CuttingRelay(int target_port, bool cutting = true, std::string basic = "")
      : target_(target_port), cutting_(cutting), basic_(std::move(basic)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  int cut() const { return cut_; }
  int refused() const { return refused_; }

 private:
  static bool ReadHead(int fd, std::string* text) {
    char b[4096];
    while (text->find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) return false;
      text->append(b, static_cast<size_t>(n));
    }
    return true;
  }
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request, reply;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (!ReadHead(client, &request)) {
        close(server);
        close(client);
        continue;
      }
      if (!basic_.empty() && request.find("\r\nAuthorization: Basic " + basic_ + "\r\n") == std::string::npos) {
        static const std::string kRefusal =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
        ++refused_;
        send(client, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
        close(server);
        close(client);
        continue;
      }
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          send(server, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
          ReadHead(server, &reply)) {
        const size_t head = reply.find("\r\n\r\n") + 4;
        std::string lower = reply.substr(0, head);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const size_t at = lower.find("content-length:");
        const size_t body = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 15, nullptr, 10);
        char b[65536];
        while (reply.size() < head + body) {
          const ssize_t n = recv(server, b, sizeof b, 0);
          if (n <= 0) break;
          reply.append(b, static_cast<size_t>(n));
        }
        size_t out = reply.size();
        if (cutting_ && cut_ == 0 && reply.size() == head + body) {
          // Halfway into the last part (docs/camsim.md: QVAU, item bytes, unit bytes).
          auto be32 = [&](size_t at) {
            const auto* u = reinterpret_cast<const uint8_t*>(reply.data() + at);
            return size_t{u[0]} << 24 | size_t{u[1]} << 16 | size_t{u[2]} << 8 | u[3];
          };
          size_t at = head, last = 0, last_bytes = 0;
          while (at + 12 <= reply.size()) {
            last = at, last_bytes = 12 + be32(at + 4) + be32(at + 8);
            at += last_bytes;
          }
          if (last > head) {
            out = last + last_bytes / 2;
            ++cut_;
          }
        }
        send(client, reply.data(), out, MSG_NOSIGNAL);
      }
      close(server);
      close(client);
    }
  }
  int target_, listener_ = -1, port_ = 0;
  const bool cutting_;
  const std::string basic_;
  std::atomic<int> cut_{0}, refused_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A reply cut short ends its GOP with the pictures it held; playing goes on
// with the next GOP and no Err.
TEST_F(VideoRecorderTest, AReplyCutShortEndsItsGopNotThePlayback) {
  StartRecorder(kH264);
  CuttingRelay relay(std::atoi(camsim_.base_url().substr(camsim_.base_url().rfind(':') + 1).c_str()));
  ASSERT_NE(relay.port(), 0);
  Put(u"HttpPort", relay.port());
  Put(u"RetryCount", 0);
  Events();
  ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
  std::vector<LONG> shown;
  const DWORD start = timeGetTime();
  while ((shown.empty() || shown.back() < 13) && timeGetTime() - start < 15000) {
    PumpFor(5);
    const LONG n = Number(u"FrameNumber");
    if (Number(u"ImageExist") == 1 && (shown.empty() || shown.back() != n)) shown.push_back(n);
  }
  EXPECT_EQ(relay.cut(), 1);
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.back(), 13) << "played on past the cut GOP";
  EXPECT_NE(std::find(shown.begin(), shown.end(), 8), shown.end()) << "the units before the cut played";
  EXPECT_EQ(std::find(shown.begin(), shown.end(), 9), shown.end()) << "the cut unit is not shown";
  // One request a GOP: the cut one, the next, and perhaps the one after it.
  EXPECT_LE(Requests("/video"), 3);
  EXPECT_EQ(ErrWithin(0), "");
  ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
}

// A login in the URL answers the recorder's Basic challenge on HttpPort; a
// wrong one is refused and posts the error status code.
TEST_F(VideoRecorderTest, TheUrlsLoginAnswersTheRecordersChallenge) {
  StartRecorder(kH264);
  const std::string base = camsim_.base_url();
  CuttingRelay relay(std::atoi(base.substr(base.rfind(':') + 1).c_str()), false, "dmlld2VyOnNlOmNyQHQ=");
  ASSERT_NE(relay.port(), 0);
  Put(u"HttpPort", relay.port());
  Put(u"RetryCount", 0);
  const std::string video = base.substr(std::strlen("http://")) + "/video?codec=h264&size=320x240";
  const struct {
    const char* login;
    const char* err;  // "" plays
  } rows[] = {{"viewer:wrong@", "3 3202"}, {"viewer:se%3Acr%40t@", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.login);
    const std::string url = std::string("http://") + r.login + video;
    Put(u"MPEG4PullUrl", url.c_str());
    Events();
    const int refused = relay.refused();
    ASSERT_EQ(CallByName(u"StartPlay", {""}), S_OK);
    if (*r.err) {
      EXPECT_EQ(ErrWithin(10000), r.err);
    } else {
      const DWORD start = timeGetTime();
      while (Number(u"FrameNumber") < 3 && timeGetTime() - start < 10000) PumpFor(10);
      EXPECT_GE(Number(u"FrameNumber"), 3);
      EXPECT_TRUE(PictureIsFrameNumber());
      EXPECT_EQ(ErrWithin(0), "");
    }
    EXPECT_GT(relay.refused(), refused) << "the first request goes without the login";
    ASSERT_EQ(CallByName(u"StopPlay"), S_OK);
  }
  plat::ForgetAllCredentialsForTesting();
}

// Recorded files that do not open post 1013 (no file) or 1014 (a bad trailer).
TEST_F(VideoFileTest, FilesThatDoNotOpenPostTheirCodes) {
  ASSERT_TRUE(videorec::MakeRecording(dir_, true, &rec_));
  std::vector<uint8_t> bytes = videorec::ReadBytes(rec_.file);
  ASSERT_GT(bytes.size(), 2048u);
  bytes[bytes.size() - 2048 + 8] ^= 0xFF;  // the trailer's checksum
  const std::filesystem::path bad = dir_ / "bad.r3i";
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const struct {
    std::filesystem::path file;
    const char* err;
  } rows[] = {{dir_ / "missing.r3i", "3 1013"}, {bad, "3 1014"}, {rec_.file, ""}};
  Put(u"ImageFormat", kH264);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file.string());
    Events();
    Put(u"FileName", r.file.string().c_str());
    EXPECT_EQ(ErrWithin(*r.err ? 5000 : 300), r.err);
  }
  EXPECT_TRUE(WaitShown(0)) << "the good file still opens";
}


}  // namespace
}  // namespace quenlark
