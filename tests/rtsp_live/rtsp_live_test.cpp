// The RTSP live worker: its states, blocks, retries and reports against a
// stand-in library, and a session through the real library against the
// GStreamer RTSP server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/rtsp_server.h"
#include "../http/peers.h"
#include "fake_rtsplib.h"
#include "plat/dll.h"
#include "plat/http.h"
#include "plat/settings.h"
#include "plat/trace.h"
#include "rtsp_live/rtsp_live.h"

namespace {

using namespace std::chrono_literals;
using media::CRTSPLive;
namespace fs = std::filesystem;

// Records what the worker posts.
struct FakeLink : media::IRtspLiveLink {
  void PostStreamNotify(plat::WPARAM code, plat::LPARAM value) override {
    std::lock_guard<std::mutex> g(lock);
    posts.emplace_back(code, value);
  }
  std::vector<plat::LPARAM> Errs() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<plat::LPARAM> e;
    for (auto [code, value] : posts)
      if (code == 10) e.push_back(value);
    return e;
  }
  void OnStreamDescribed(int media, const std::string& sdp) override {
    std::lock_guard<std::mutex> g(lock);
    described.emplace_back(media, sdp);
  }
  std::vector<std::pair<int, std::string>> Described() {
    std::lock_guard<std::mutex> g(lock);
    return described;
  }
  std::mutex lock;
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> posts;
  std::vector<std::pair<int, std::string>> described;
};

// Polls every 5 ms. The condition is tested before the clock, so one that came true during the
// last sleep still counts. It runs on the calling thread, so it must not need a lock the caller
// holds.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The stand-in's state, kept loaded for the whole test.
FakeRtspState& Fake(const char* dir) {
  // Loading the same path as the worker yields the same module, so the state found here is the one
  // the worker's calls change. It is not released here, which lets a test read the counters after
  // the worker is destroyed.
  plat::HMODULE m = plat::LoadLibrary(std::string(dir) + "/libRTSPlib.so");
  EXPECT_NE(m, nullptr) << plat::LoadLibraryError();
  auto fn = reinterpret_cast<FakeRtspStateFn>(plat::GetProcAddress(m, "FakeRtsp_State"));
  FakeRtspState& s = *fn();
  // The tests share one loaded library, so counts and scripted results are cleared first. Reset
  // leaves last_handle and the copied blocks as they were, so these mean something only after a
  // new call.
  s.Reset();
  return s;
}

// A worker on the stand-in whose pre-request finds nothing listening.
struct RtspLiveFake : ::testing::Test {
  FakeRtspState& fake = Fake(FAKE_LIB_DIR);
  FakeLink link;
  std::unique_ptr<CRTSPLive> live;
  void SetUp() override {
    live = std::make_unique<CRTSPLive>(link, FAKE_LIB_DIR);
    ASSERT_EQ(live->state(), CRTSPLive::kStateLoaded);
    live->SetDstHost("127.0.0.1");
    live->SetHttpPort(1);  // refused at once
    // A short pause keeps four failing attempts well within the 3000 ms that WaitFor allows by
    // default.
    live->SetRetryIntervalMs(20);
  }
};

TEST(RtspLiveMissing, EveryStartAndStopPostsLibraryMissing) {
  FakeRtspState& partial = Fake(PARTIAL_LIB_DIR);
  // The process id keeps test runs going on at the same time out of each other's directory.
  const fs::path empty = fs::temp_directory_path() / ("quenlark-rtsplive-empty-" + std::to_string(getpid()));
  fs::create_directories(empty);
  // A directory with no library and one whose library lacks an export must look the same from
  // outside.
  for (const std::string& dir : {empty.string(), std::string(PARTIAL_LIB_DIR)}) {
    SCOPED_TRACE(dir);
    FakeLink link;
    {
      // The worker lives in an inner scope so that its destructor has run before the posts are
      // counted. Stop, Start, Start and Stop give four; a post from the destructor would show as a
      // fifth.
      CRTSPLive live(link, dir);
      EXPECT_EQ(live.state(), CRTSPLive::kStateLibraryMissing);
      EXPECT_EQ(live.Stop(), plat::E_FAIL);  // a stop before any start
      EXPECT_EQ(live.Start(), 0);
      EXPECT_EQ(live.Start(), 0);
      EXPECT_EQ(live.Stop(), plat::E_FAIL);
    }
    EXPECT_EQ(link.Errs(), (std::vector<plat::LPARAM>{3001, 3001, 3001, 3001}));
  }
  // A library lacking an export is never called.
  EXPECT_EQ(partial.initialize + partial.abort + partial.stop + partial.finalize, 0);
  fs::remove_all(empty);
}

TEST(RtspLiveSettings, HostAndPathAreCut) {
  FakeLink link;
  CRTSPLive live(link, FAKE_LIB_DIR);
  // A port is cut after a name or after a closing bracket. The bare "fe80::1" keeps all its
  // colons, since none of them can be told from a port separator.
  const std::pair<const char*, const char*> hosts[] = {
      {"camera:8554", "camera"}, {"[fe80::1]:554", "[fe80::1]"}, {"fe80::1", "fe80::1"}, {"[fe80::1]", "[fe80::1]"},
      {"camera", "camera"}};
  for (auto [given, stored] : hosts) {
    live.SetDstHost(given);
    EXPECT_EQ(live.dst_host(), stored) << given;
  }
  EXPECT_EQ(live.path_name(), "/MediaInput/mpeg4");
  // A path is stored with one leading slash and without the trailing one: "/stream/" becomes
  // "/stream", and "live/main" becomes "/live/main".
  EXPECT_EQ(live.SetPathName("/stream/"), 1);
  EXPECT_EQ(live.path_name(), "/stream");
  // A refused path, here an empty one or one of 256 characters, returns 0 and leaves the stored
  // path alone.
  EXPECT_EQ(live.SetPathName(""), 0);
  EXPECT_EQ(live.SetPathName(std::string(256, 'a')), 0);
  EXPECT_EQ(live.path_name(), "/stream");
  EXPECT_EQ(live.SetPathName("live/main"), 1);
  EXPECT_EQ(live.path_name(), "/live/main");
}

TEST(RtspLiveResults, MapToErrCodes) {
  // Several results share one code: -8448 and -20401 both give 3005. Results without a code of
  // their own, such as -2 and -100000, fall back to 3002, and so does 0.
  const std::pair<int32_t, plat::LPARAM> table[] = {{-1, 3003},     {-5, 3008},    {-8448, 3005}, {-20401, 3005},
                                                    {-8512, 3006},  {-20001, 3004}, {-20503, 3007}, {0, 3002},
                                                    {-100000, 3002}, {-2, 3002}};
  for (auto [result, err] : table) EXPECT_EQ(media::RtspResultErr(result), err) << result;
}

TEST_F(RtspLiveFake, BlocksCarryTheSettings) {
  // The sign is dropped on the way to block A, which is expected to hold 8554.
  live->SetRTSPPort(-8554);
  live->SetPathName("/test/");
  live->SetRTSPTimeOut(7);
  live->SetHealthCheckTime(3);
  live->SetUDPPort(65535);
  live->SetAudioUDPPort(6002);
  live->SetMultiCastTTL(300);  // low byte
  live->SetMultiCastMode(-1);
  live->SetHttpTimeout(10);
  struct Case {
    int audio_mode;
    const char* group;
    int16_t audio, video;
    uint8_t family;
  } cases[] = {{0, "239.1.1.1", 0, 1, 2}, {1, "", 1, 1, 0}, {2, "ff15::1", 1, 0, 23}};
  // Audio mode 0 asks for video alone, 1 for both and 2 for audio alone. The groups cover the
  // three address families: 2 for an IPv4 address, 0 for none and 23 for an IPv6 one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio_mode);
    live->SetAudioMode(c.audio_mode);
    live->SetMultiCastAddr(c.group);
    ASSERT_EQ(live->Start(), 1);
    // The blocks are handed over before delivery starts, so once this state is reached the copies
    // belong to this round and not to the one before.
    ASSERT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateDelivering; }));
    {
    std::lock_guard<std::mutex> g(fake.lock);
    EXPECT_EQ(fake.host, "127.0.0.1");
    EXPECT_EQ(fake.path, "/test");
    EXPECT_EQ(fake.a.rtsp_port, 8554);
    // The settings are given in seconds and the block holds milliseconds: 7 becomes 7000, and the
    // 3 of the health check time becomes 3000.
    EXPECT_EQ(fake.a.timeout_ms, 7000);
    EXPECT_EQ(fake.a.keepalive_ms, 3000);
    EXPECT_EQ(fake.a.has_credentials, 0);
    EXPECT_EQ(fake.a.multicast, 1);
    EXPECT_EQ(fake.a.audio_wanted, c.audio);
    EXPECT_EQ(fake.a.video_wanted, c.video);
    EXPECT_EQ(fake.b.rtp_port, 65535);
    // RTCP normally takes the port after RTP, as 6002 and 6003 show. Nothing follows 65535, so the
    // port below it is used.
    EXPECT_EQ(fake.b.rtcp_port, 65534);
    EXPECT_EQ(fake.c.rtp_port, 6002);
    EXPECT_EQ(fake.c.rtcp_port, 6003);
    // 300 is 0x12C, whose low byte 0x2C is 44.
    EXPECT_EQ(fake.b.multicast_ttl, 44);
    EXPECT_EQ(fake.b.multicast_family, c.family);
    EXPECT_EQ(fake.c.multicast_family, c.family);
    if (c.family == 2) {
      EXPECT_EQ(std::vector<int>(fake.b.multicast_address, fake.b.multicast_address + 4),
                (std::vector<int>{239, 1, 1, 1}));
    }
    // The URL shows no port even though SetHttpPort was given 1; the port is not part of this
    // text.
    EXPECT_EQ(live->pre_request_url(), "http://127.0.0.1/test");
    EXPECT_EQ(live->pre_request_timeout_ms(), 10000);
    }
    // Each round must stop before the next begins, because Start returns 0 while a session is
    // running.
    EXPECT_EQ(live->Stop(), plat::S_OK);
  }
}

// The pre-request's login (from the process's store) reaches block A; without
// one the flag stays 0.
TEST_F(RtspLiveFake, PreRequestCredentialsReachTheLibrary) {
  if (!httptest::Shell("command -v nginx >/dev/null")) GTEST_SKIP() << "nginx missing";
  httptest::TempDir dir;
  httptest::Peer nginx;
  const int port = httptest::FreePort();
  ASSERT_TRUE(httptest::StartNginx(nginx, dir, port));
  // The credential store is shared by the whole process, so logins left by earlier tests are
  // removed first.
  plat::ForgetAllCredentialsForTesting();
  // The login is filed under the HTTP port, because it is the pre-request that looks it up.
  plat::RememberCredentials("127.0.0.1", static_cast<plat::WORD>(port), "cam", "s3cret");
  live->SetHttpPort(port);
  for (const char* path : {"/basic/index.txt", "/hello.txt"}) {
    SCOPED_TRACE(path);
    // The character after the slash tells the rounds apart: 'b' for the path with a login, 'h' for
    // the one without. The store is emptied before the second round starts.
    if (path[1] == 'h') plat::ForgetAllCredentialsForTesting();
    live->SetPathName(path);
    ASSERT_EQ(live->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateDelivering; }));
    {
      std::lock_guard<std::mutex> g(fake.lock);
      EXPECT_EQ(fake.a.has_credentials, path[1] == 'b' ? 1 : 0);
      EXPECT_EQ(fake.user, path[1] == 'b' ? "cam" : "");
      EXPECT_EQ(fake.password, path[1] == 'b' ? "s3cret" : "");
    }
    live->Stop();
  }
  EXPECT_TRUE(link.Errs().empty());
}

// A pre-request refused for its certificate is reported; the setup goes on.
TEST_F(RtspLiveFake, PreRequestCertificateErrorIsPostedAndTheSetupGoesOn) {
  if (!httptest::Shell("command -v openssl >/dev/null")) GTEST_SKIP() << "openssl missing";
  httptest::TempDir dir;
  ASSERT_TRUE(httptest::MakeCertificates(dir));
  httptest::Peer tls;
  const int port = httptest::FreePort();
  ASSERT_TRUE(httptest::StartTlsServer(tls, dir, port, dir / "wrongname.pem", dir / "wrongname.key"));
  live->SetRTSPScheme(1);
  live->SetHttpPort(port);
  live->SetPathName("/hello.txt");
  ASSERT_EQ(live->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateDelivering; }, 5000ms));
  EXPECT_EQ(live->pre_request_url(), "https://127.0.0.1/hello.txt");
  // The certificate error is the only post. The setup itself succeeded, so no code from the 3000
  // range joins it.
  EXPECT_EQ(link.Errs(), std::vector<plat::LPARAM>{4001});
  live->Stop();
}

// A stop before any start leaves no handle 0 behind; later starts reuse the
// one handle; the library is finalised once, at destruction.
TEST_F(RtspLiveFake, OneHandleForEverySession) {
  // With the library loaded, a stop that has nothing to stop still succeeds, unlike the E_FAIL
  // given when the library is missing.
  EXPECT_EQ(live->Stop(), plat::S_OK);
  EXPECT_EQ(live->state(), CRTSPLive::kStateStopped);
  EXPECT_EQ(fake.abort, 0);  // no handle to abort yet
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(live->Start(), 1);
    EXPECT_EQ(live->Start(), 0);  // already running
    ASSERT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateDelivering; }));
    EXPECT_EQ(live->Stop(), plat::S_OK);
    EXPECT_EQ(live->state(), CRTSPLive::kStateStopped);
  }
  // Three rounds share one DllRtsp_Initialize: the first Start obtains the handle and the later
  // ones find it already there.
  EXPECT_EQ(fake.initialize, 1);
  EXPECT_NE(live->handle(), 0u);
  EXPECT_EQ(fake.last_handle, live->handle());
  EXPECT_EQ(fake.start, 3);
  EXPECT_GE(fake.stop, 3);
  // One abort for each of the three stops that had a handle; the stop before the first start added
  // none. Stop calls are only bounded from below, so the worker may make more of them.
  EXPECT_EQ(fake.abort, 3);
  // Copied now because the worker is gone after the reset, while the handle it finalised is still
  // to be compared.
  const uint32_t handle = live->handle();
  live.reset();
  EXPECT_EQ(fake.finalize, 1);
  EXPECT_EQ(fake.last_handle, handle);
  EXPECT_TRUE(link.Errs().empty());
}

TEST_F(RtspLiveFake, FailedInitializationIsPostedAndTriedAgain) {
  // -1 maps to 3003. The handle stays 0 after the failure, which is why the next Start calls
  // DllRtsp_Initialize again.
  fake.initialize_result = -1;
  EXPECT_EQ(live->Start(), 0);
  EXPECT_EQ(live->handle(), 0u);
  fake.initialize_result = 0;
  EXPECT_EQ(live->Start(), 1);
  EXPECT_EQ(fake.initialize, 2);
  EXPECT_EQ(link.Errs(), std::vector<plat::LPARAM>{3003});
}

// Health checks every keep-alive interval; an interval of 0 demands none
// (and does not spin).
TEST_F(RtspLiveFake, HealthChecksFollowTheKeepAliveInterval) {
  for (int seconds : {1, 0}) {
    SCOPED_TRACE(seconds);
    fake.health = 0;
    live->SetHealthCheckTime(seconds);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(live->Start(), 1);
    if (seconds == 0) {
      std::this_thread::sleep_for(2500ms);
      EXPECT_EQ(fake.health, 0);
    } else {
      // One a second: two come, and never more than the seconds gone allow.
      EXPECT_TRUE(WaitFor([&] { return fake.health >= 2; }, 15s));
      const auto gone_s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
      EXPECT_LE(fake.health, gone_s.count() + 1);
    }
    live->Stop();
  }
}

// Four setup attempts, each failure posted, then back to stopped; a failed
// health check is posted and followed by a new setup on the same handle.
TEST_F(RtspLiveFake, FailuresArePostedRetriedAndGivenUp) {
  fake.start_result = -8512;
  ASSERT_EQ(live->Start(), 1);
  // Waiting for the stopped state straight after Start relies on Start having left that state by
  // the time it returns.
  ASSERT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateStopped; }));
  EXPECT_EQ(fake.start, 4);
  EXPECT_EQ(link.Errs(), (std::vector<plat::LPARAM>{3006, 3006, 3006, 3006}));
  EXPECT_EQ(live->last_result(), -8512);

  fake.start_result = 0;
  live->SetHealthCheckTime(1);
  ASSERT_EQ(live->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateDelivering; }));
  fake.health_result = -8448;
  // Four failed starts and the one that led to delivery make five; the sixth is the new setup
  // after the failed health check.
  ASSERT_TRUE(WaitFor([&] { return fake.start == 6; }, 3000ms));
  // Set back to 0 so that the health checks of the new session pass.
  fake.health_result = 0;
  EXPECT_EQ(link.Errs().back(), 3005);
  EXPECT_EQ(fake.initialize, 1);
  live->Stop();
}

// Stop cuts a setup under way short without reporting the cut call.
TEST_F(RtspLiveFake, StopAbortsASetupUnderWay) {
  fake.start_stall_ms = 20000;
  ASSERT_EQ(live->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return fake.start == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(live->Stop(), plat::S_OK);
  // The scripted stall is 20 s, so returning within 2 s is possible only if the abort ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(live->state(), CRTSPLive::kStateStopped);
  EXPECT_TRUE(link.Errs().empty());
}

// A stop while the pre-request still waits for its server: the worker checks
// its state after it and starts no delivery.
TEST_F(RtspLiveFake, StopDuringThePreRequestStartsNoDelivery) {
  rtsptest::SilentServer http;
  ASSERT_NE(http.port, 0);
  live->SetHttpPort(http.port);
  live->SetHttpTimeout(1);
  live->SetRTSPTimeOut(5);
  ASSERT_EQ(live->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return http.requests.load() == 1; }));
  live->Stop();
  EXPECT_TRUE(WaitFor([&] { return live->state() == CRTSPLive::kStateStopped && fake.stop >= 1; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.start.load(), 0);
}

// StopLive while the real library waits for the camera's late DESCRIBE
// reply: back within 1 s, stopped, nothing reported.
TEST(RtspLiveServer, StopDuringALateDescribeReturnsWithinASecond) {
  rtsptest::SilentServer camera;
  ASSERT_NE(camera.port, 0);
  FakeLink link;
  CRTSPLive live(link, REAL_LIB_DIR);
  ASSERT_EQ(live.state(), CRTSPLive::kStateLoaded);
  live.SetDstHost("127.0.0.1");
  live.SetRTSPPort(camera.port);
  live.SetRTSPTimeOut(20);
  live.SetHttpPort(1);
  ASSERT_EQ(live.Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return camera.requests.load() == 1; }, 10s));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(live.Stop(), plat::S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(live.state(), CRTSPLive::kStateStopped);
  EXPECT_TRUE(link.Errs().empty());
}

// The real library against the server: RTP reaches the port, the camera's
// credentials come from the process's store, TEARDOWN on stop; a wrong
// password posts 3008 and no credential reaches the trace.
TEST(RtspLiveServer, DeliversWithStoredCredentials) {
  if (!rtsptest::HaveGstServer() || rtsptest::H264File().empty()) GTEST_SKIP() << "GStreamer RTSP server or ffmpeg missing";
  std::mutex trace_lock;
  std::string trace;
  plat::OverrideSetting(plat::Setting::Trace, "1");
  plat::SetTraceSink([&](std::string_view line) {
    std::lock_guard<std::mutex> g(trace_lock);
    trace.append(line).append("\n");
  });
  for (const char* password : {"s3cret", "wrongpass"}) {
    SCOPED_TRACE(password);
    plat::ForgetAllCredentialsForTesting();
    rtsptest::Server server({rtsptest::H264File().string(), "digest", "viewer", "s3cret"});
    ASSERT_NE(server.port, 0);
    // Filed under the RTSP server's port. The pre-request goes to port 1, so this login serves the
    // RTSP dialogue alone.
    plat::RememberCredentials("127.0.0.1", server.port, "viewer", password);
    rtsptest::UdpPair udp;
    FakeLink link;
    CRTSPLive live(link, REAL_LIB_DIR);
    ASSERT_EQ(live.state(), CRTSPLive::kStateLoaded);
    // SetDstHost cuts the port off again, so the RTSP port has to be set separately below.
    live.SetDstHost("127.0.0.1:" + std::to_string(server.port));
    live.SetRTSPPort(server.port);
    live.SetPathName("/test");
    live.SetUDPPort(udp.port);
    live.SetHttpPort(1);
    live.SetRetryIntervalMs(50);
    ASSERT_EQ(live.Start(), 1);
    if (password[0] == 's') {
      ASSERT_TRUE(WaitFor([&] { return live.state() == CRTSPLive::kStateDelivering; }, 10s));
      EXPECT_GT(udp.Count(1000ms), 10u);
      std::vector<std::string> transports;
      ASSERT_EQ(server.Times("SETUP", &transports).size(), 1u);
      EXPECT_NE(transports[0].find("client_port=" + std::to_string(udp.port) + "-" + std::to_string(udp.port + 1)),
                std::string::npos);
      EXPECT_EQ(live.Stop(), plat::S_OK);
      // The server records requests in its own time, so the TEARDOWN is waited for and not
      // expected at once.
      EXPECT_TRUE(WaitFor([&] { return server.Times("TEARDOWN").size() == 1; }));
      EXPECT_TRUE(link.Errs().empty());
    } else {
      ASSERT_TRUE(WaitFor([&] { return live.state() == CRTSPLive::kStateStopped; }, 10s));
      // A wrong password is retried like other failures: four attempts, each posting 3008.
      EXPECT_EQ(link.Errs(), (std::vector<plat::LPARAM>{3008, 3008, 3008, 3008}));
    }
  }
  // The sink refers to the local trace and its lock, so it is removed before they go out of scope
  // and before the text is read without the lock.
  plat::SetTraceSink({});
  plat::ClearSettingOverride(plat::Setting::Trace);
  plat::ForgetAllCredentialsForTesting();
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  EXPECT_EQ(trace.find("wrongpass"), std::string::npos);
}

// Each media set up is described to the owner with its own SDP section:
// the audio's AAC-hbr rtpmap and fmtp only when the audio is wanted.
TEST(RtspLiveServer, DescribesEachMediaItSetsUp) {
  if (!rtsptest::HaveGstServer()) GTEST_SKIP() << "GStreamer RTSP server missing";
  ::setenv("RTSP_SERVER_AUDIO", "aac", 1);
  rtsptest::Server server({"livesrc", "none"});
  ::unsetenv("RTSP_SERVER_AUDIO");
  ASSERT_NE(server.port, 0);
  for (std::int32_t audio_mode : {0, 1, 2}) {
    SCOPED_TRACE(audio_mode);
    rtsptest::UdpPair udp, audio_udp;
    FakeLink link;
    CRTSPLive live(link, REAL_LIB_DIR);
    live.SetDstHost("127.0.0.1");
    live.SetAudioUDPPort(audio_udp.port);
    live.SetRTSPPort(server.port);
    live.SetPathName("/test");
    live.SetUDPPort(udp.port);
    live.SetHttpPort(1);
    live.SetAudioMode(audio_mode);
    ASSERT_EQ(live.Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return live.state() == CRTSPLive::kStateDelivering; }, 10s));
    const auto described = link.Described();
    std::vector<int> media;
    for (const auto& [m, sdp] : described) {
      media.push_back(m);
      if (m == 0) {
        EXPECT_NE(sdp.find("H264/90000"), std::string::npos) << sdp;
      } else {
        EXPECT_NE(sdp.find("a=rtpmap:99 MPEG4-GENERIC/16000"), std::string::npos) << sdp;
        EXPECT_NE(sdp.find("config="), std::string::npos) << sdp;
      }
    }
    const std::vector<int> expected = audio_mode == 0 ? std::vector<int>{0}
                                      : audio_mode == 1 ? std::vector<int>{0, 1}
                                                        : std::vector<int>{1};
    EXPECT_EQ(media, expected);
    EXPECT_EQ(live.Stop(), plat::S_OK);
  }
}

}  // namespace
