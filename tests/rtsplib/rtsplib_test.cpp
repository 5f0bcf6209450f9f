// The RTSP delivery library as the control uses it: loaded by full path, its
// eight exports resolved by name, sessions run against the GStreamer RTSP
// server on loopback delivering RTP to UDP ports the test listens on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/dll.h"
#include "plat/http.h"
#include "plat/settings.h"
#include "plat/trace.h"
#include "quenlark/rtsplib.h"
#include "../common/rtsp_server.h"

extern char** environ;

namespace quenlark::rtsplib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Api {
  // All pointers stay null when the library cannot be loaded; SetUp checks them before a test
  // calls through them.
  InitializeFn initialize = nullptr;
  FinalizeFn finalize = nullptr;
  SetConfigFn set_config = nullptr;
  SetConfigExtFn set_config_ext = nullptr;
  StartDeliveryFn start = nullptr;
  StopDeliveryFn stop = nullptr;
  AbortFn abort = nullptr;
  HealthCheckDemandFn health = nullptr;
};

// The library loaded once for the whole run, as the control does.
const Api& Library() {
  // The lambda runs once, on first use, and C++ makes that safe across threads. The module is
  // never released, so the pointers stay valid for the whole run.
  static Api api = [] {
    Api a;
    // Without the variable the path is relative, so the tests must then be started from the
    // directory that holds "build".
    const char* build = std::getenv("QUENLARK_BUILD_DIR");
    plat::HMODULE m = plat::LoadLibrary(std::string(build ? build : "build") + "/lib/libRTSPlib.so");
    if (!m) return a;
    a.initialize = reinterpret_cast<InitializeFn>(plat::GetProcAddress(m, "DllRtsp_Initialize"));
    a.finalize = reinterpret_cast<FinalizeFn>(plat::GetProcAddress(m, "DllRtsp_Finalize"));
    a.set_config = reinterpret_cast<SetConfigFn>(plat::GetProcAddress(m, "DllRtsp_SetConfig"));
    a.set_config_ext = reinterpret_cast<SetConfigExtFn>(plat::GetProcAddress(m, "DllRtsp_SetConfigExt"));
    a.start = reinterpret_cast<StartDeliveryFn>(plat::GetProcAddress(m, "DllRtsp_StartDelivery"));
    a.stop = reinterpret_cast<StopDeliveryFn>(plat::GetProcAddress(m, "DllRtsp_StopDelivery"));
    a.abort = reinterpret_cast<AbortFn>(plat::GetProcAddress(m, "DllRtsp_Abort"));
    a.health = reinterpret_cast<HealthCheckDemandFn>(plat::GetProcAddress(m, "DllRtsp_HealthCheckDemand"));
    return a;
  }();
  return api;
}

using rtsptest::H264File;
using rtsptest::HaveGstServer;
using rtsptest::Server;

using rtsptest::UdpPair;

// Blocks A, B, C for a camera on 127.0.0.1 with the texts they point to.
struct Config {
  // Block A points into these strings, so a Config must not be copied or moved: the copy's
  // pointers would still lead to the original's texts.
  std::string host = "127.0.0.1", path = "/test", user, password;
  SessionConfig a{};
  StreamConfig b{}, c{};
  Config(uint16_t rtsp_port, uint16_t udp_port, int32_t keepalive_ms = 0, int32_t timeout_ms = 5000) {
    a.host = host.c_str();
    a.rtsp_port = rtsp_port;
    a.path = path.c_str();
    a.timeout_ms = timeout_ms;
    a.keepalive_ms = keepalive_ms;
    a.video_wanted = 1;
    // Video takes the given port and the one after it, and audio the next pair: 5000 gives
    // 5000/5001 for b and 5002/5003 for c.
    b = BuildStreamConfig(udp_port, 16, "");
    c = BuildStreamConfig(udp_port + 2, 16, "");
  }
  void SetPath(std::string p) {
    path = std::move(p);
    // Assigning a string may move its buffer, so the pointer in the block is taken again after
    // each change.
    a.path = path.c_str();
  }
  void SetLogin(std::string u, std::string p) {
    user = std::move(u), password = std::move(p);
    // The flag and both pointers are set together; without this call the flag stays 0 and the
    // pointers null.
    a.has_credentials = 1, a.user = user.c_str(), a.password = password.c_str();
  }
};

// One session handle, finalised at the end.
struct Handle {
  uint32_t h = 0;
  // EXPECT is used because the fatal ASSERT macros cannot appear in a constructor. If h stays 0,
  // the destructor has nothing to finalise.
  Handle() { EXPECT_EQ(Library().initialize(&h), kRtspOk); }
  ~Handle() {
    // Tests declare the Handle after the server and the Config, so the session is finalised while
    // both still exist.
    if (h) Library().finalize(&h);
  }
};

class RtspLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first and on its own, because a null here usually means the load failed and the
    // loader's message explains why. The next check catches a single absent export.
    ASSERT_NE(Library().initialize, nullptr) << plat::LoadLibraryError();
    const Api& a = Library();
    ASSERT_TRUE(a.finalize && a.set_config && a.set_config_ext && a.start && a.stop && a.abort && a.health);
    // The store belongs to the process, so it is emptied before and after each test; a leftover
    // login could otherwise let a refusal case through.
    plat::ForgetAllCredentialsForTesting();
  }
  void TearDown() override { plat::ForgetAllCredentialsForTesting(); }
  void NeedServer() {
    if (!HaveGstServer() || H264File().empty()) GTEST_SKIP() << "GStreamer RTSP server or ffmpeg missing";
  }
};

TEST_F(RtspLibTest, HandlesAreCheckedIndicesAndStaleOnesAreRefused) {
  const Api& api = Library();
  EXPECT_EQ(api.initialize(nullptr), kRtspBadHandle);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(api.initialize(&first), kRtspOk);
  ASSERT_EQ(api.initialize(&second), kRtspOk);
  // 0 is what finalize leaves in the caller's variable, so it must never be issued as a handle.
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  // Nothing set up yet: stop, abort and the no-op configuration succeed; a
  // start without configuration and the health check say so.
  EXPECT_EQ(api.set_config(&first), kRtspOk);
  EXPECT_EQ(api.abort(&first), kRtspOk);
  EXPECT_EQ(api.stop(&first), kRtspOk);
  // A valid handle with nothing started gives the same result as an unknown handle, so this code
  // alone does not tell the two apart.
  EXPECT_EQ(api.health(&first), kRtspBadHandle);
  DeliveryResult v{}, au{};
  EXPECT_EQ(api.start(&first, &v, &au), kRtspBadHandle);

  // finalize sets the caller's variable to 0, so the old number has to be kept separately to try
  // it again later.
  uint32_t stale = first;
  EXPECT_EQ(api.finalize(&first), kRtspOk);
  EXPECT_EQ(first, 0u);
  uint32_t reused = 0;
  ASSERT_EQ(api.initialize(&reused), kRtspOk);  // takes the freed slot
  // The low byte names the slot and stays the same when the slot is reused. The upper bits must
  // change, or the old handle would reach the new session.
  EXPECT_EQ(reused & 0xFF, stale & 0xFF);
  EXPECT_NE(reused, stale);
  Config cfg(554, 5000);
  // This gives 0xFFFFFF7F: slot byte 0x7F under upper bits that are all set, a handle that was
  // never issued.
  uint32_t bogus = 0xFFFFFF00u | 0x7Fu;
  for (uint32_t* h : {&stale, &bogus}) {
    // Each call gets the address of a copy, so anything written through the pointer leaves the
    // number under test intact.
    uint32_t copy = *h;
    EXPECT_EQ(api.set_config(&copy), kRtspBadHandle);
    EXPECT_EQ(api.set_config_ext(&copy, &cfg.a, &cfg.b, &cfg.c), kRtspBadHandle);
    EXPECT_EQ(api.start(&copy, &v, &au), kRtspBadHandle);
    EXPECT_EQ(api.stop(&copy), kRtspBadHandle);
    EXPECT_EQ(api.abort(&copy), kRtspBadHandle);
    EXPECT_EQ(api.health(&copy), kRtspBadHandle);
    EXPECT_EQ(api.finalize(&copy), kRtspBadHandle);
  }
  // A null block is refused although the handle is valid, and the session stays usable: the next
  // call configures it.
  EXPECT_EQ(api.set_config_ext(&reused, nullptr, &cfg.b, &cfg.c), kRtspBadHandle);
  EXPECT_EQ(api.set_config_ext(&reused, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
  EXPECT_EQ(api.finalize(&reused), kRtspOk);
  EXPECT_EQ(api.finalize(&second), kRtspOk);
}

// Threads creating and finalising sessions at once, each handle finalised by
// two threads: exactly one of them succeeds and no other session is touched.
TEST_F(RtspLibTest, ConcurrentFinalizeTakesOutOnlyItsOwnSession) {
  // A bystander session that no thread touches. Its handle must still work once up to 800 others
  // have come and gone.
  uint32_t mine = 0;
  ASSERT_EQ(Library().initialize(&mine), kRtspOk);
  std::atomic<int> succeeded{0}, attempts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        uint32_t h = 0;
        if (Library().initialize(&h) != kRtspOk) continue;
        // Each finalising thread needs its own copy, because finalize writes 0 through the pointer
        // and a shared variable would be a data race.
        uint32_t a = h, b = h;
        // The comparison adds 1 for a success and 0 for a refusal, so each round should add
        // exactly 1 between the two threads.
        std::thread other([&] { succeeded += Library().finalize(&b) == kRtspOk; });
        succeeded += Library().finalize(&a) == kRtspOk;
        other.join();
        ++attempts;
      }
    });
  for (auto& t : threads) t.join();
  // If both calls of a pair could succeed, 800 rounds would count up to 1600 successes here.
  EXPECT_EQ(succeeded.load(), attempts.load());
  EXPECT_EQ(Library().set_config(&mine), kRtspOk);
  EXPECT_EQ(Library().finalize(&mine), kRtspOk);
}

TEST(RtspLibBlocks, StreamBlocksFromPortsTtlAndMulticastAddress) {
  struct Case {
    int32_t port, ttl;
    const char* address;
    uint16_t rtp, rtcp;
    uint8_t family;
    std::vector<uint8_t> bytes;  // leading address bytes expected
  } cases[] = {
      {5000, 16, "", 5000, 5001, kFamilyNone, {}},
      {65535, 16, "", 65535, 65534, kFamilyNone, {}},
      {-6000, -300, "", 6000, 6001, kFamilyNone, {}},
      {5000, 16, "239.1.1.1", 5000, 5001, kFamilyIpv4, {239, 1, 1, 1}},
      {5000, 16, "ff02::1", 5000, 5001, kFamilyIpv6, {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {5000, 16, "no-such-host.invalid", 5000, 5001, kFamilyNone, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    StreamConfig s = BuildStreamConfig(c.port, c.ttl, c.address);
    EXPECT_EQ(s.rtp_port, c.rtp);
    // The RTCP port is the RTP port plus 1, except that 65535 pairs with 65534. A negative port
    // counts by its size: -6000 gives 6000 and 6001.
    EXPECT_EQ(s.rtcp_port, c.rtcp);
    EXPECT_EQ(s.rtp_port_again, c.rtp);
    EXPECT_EQ(s.rtcp_port_again, c.rtcp);
    // The sign is dropped and the low byte kept: -300 becomes 300, which is 44 in eight bits.
    EXPECT_EQ(s.multicast_ttl, static_cast<uint8_t>(std::abs(c.ttl)));
    EXPECT_EQ(s.multicast_family, c.family);
    // Cases without a family list no bytes, so two empty vectors are compared. The unknown host
    // name ends up there too: it yields no address and no error.
    EXPECT_EQ(std::vector<uint8_t>(s.multicast_address, s.multicast_address + c.bytes.size()), c.bytes);
  }
  // A name takes its bytes from the lookup.
  StreamConfig named = BuildStreamConfig(5000, 16, "localhost");
  // Whether localhost resolves to IPv4 or IPv6 depends on the machine. Bytes are checked for IPv4;
  // otherwise only the family is.
  if (named.multicast_family == kFamilyIpv4)
    EXPECT_EQ(std::vector<uint8_t>(named.multicast_address, named.multicast_address + 4),
              (std::vector<uint8_t>{127, 0, 0, 1}));
  else
    EXPECT_EQ(named.multicast_family, kFamilyIpv6);
}

// A whole session per login kind: the file's RTP reaches the ports given in
// block B, SETUP carries them, stop sends TEARDOWN.
TEST_F(RtspLibTest, DeliversRtpToTheGivenPortsWithEachLogin) {
  NeedServer();
  struct Case {
    const char* mode;
    bool remembered;  // credentials from the per-host store instead of block A
    const char* path;
  } cases[] = {{"none", false, "/test"}, {"basic", true, "test"}, {"digest", true, "/test"}, {"digest", false, "/test"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.remembered ? " remembered" : " block"));
    Server server({H264File().string(), c.mode, "viewer", "s3cret"});
    ASSERT_NE(server.port, 0);
    UdpPair udp;
    Config cfg(server.port, udp.port);
    // One case passes "test" without a slash, and the session must still reach the same path on
    // the server.
    cfg.SetPath(c.path);
    // The login goes either into the store or into block A, not both, so each case shows that its
    // one source is enough.
    if (std::string(c.mode) != "none") {
      if (c.remembered)
        plat::RememberCredentials("127.0.0.1", server.port, "viewer", "s3cret");
      else
        cfg.SetLogin("viewer", "s3cret");
    }
    Handle h;
    ASSERT_EQ(Library().set_config_ext(&h.h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
    DeliveryResult video{}, audio{};
    ASSERT_EQ(Library().start(&h.h, &video, &audio), kRtspOk);
    EXPECT_EQ(Library().health(&h.h), kRtspOk);
    std::set<int> types;
    std::set<uint32_t> ssrcs;
    // Count also collects the payload types and stream identifiers seen. A single SSRC means that
    // just one stream arrived at the port.
    EXPECT_GT(udp.Count(1500ms, &types, &ssrcs), 20u);
    EXPECT_EQ(types, std::set<int>{96});
    ASSERT_EQ(ssrcs.size(), 1u);
    EXPECT_EQ(video.set_up, 1);
    EXPECT_EQ(video.payload_type, 96);
    EXPECT_EQ(video.clock_rate, 90000u);
    // A server may leave the SSRC out of its SETUP reply, so it is compared only when one was
    // reported.
    if (video.ssrc) {
      EXPECT_EQ(*ssrcs.begin(), video.ssrc);
    }
    EXPECT_EQ(audio.set_up, 0);
    EXPECT_EQ(Library().stop(&h.h), kRtspOk);
    // stop can return before the server has written the TEARDOWN to its record; the pause gives it
    // time.
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> transports;
    // One SETUP is expected because Config asks for video alone, even though block C also carries
    // ports.
    EXPECT_EQ(server.Times("SETUP", &transports).size(), 1u);
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_NE(transports[0].find("client_port=" + std::to_string(udp.port) + "-" + std::to_string(udp.port + 1)),
              std::string::npos)
        << transports[0];
    EXPECT_EQ(server.Times("PLAY").size(), 1u);
    EXPECT_EQ(server.Times("TEARDOWN").size(), 1u);
  }
}

TEST_F(RtspLibTest, RefusedLoginGivesItsResultAndNoCredentialIsTraced) {
  NeedServer();
  std::mutex lock;
  std::vector<std::string> trace;
  plat::OverrideSetting(plat::Setting::Trace, "1");
  // The sink may be called from the library's own threads, so it locks. It stores a copy, because
  // a string_view does not own its text.
  plat::SetTraceSink([&](std::string_view line) {
    std::lock_guard<std::mutex> g(lock);
    trace.emplace_back(line);
  });
  struct Case {
    const char* mode;
    const char* password;  // nullptr: no credentials at all
    int32_t result;
  } cases[] = {{"basic", "wrong-pw", kRtspLoginRefused},
               {"digest", "wrong-pw", kRtspLoginRefused},
               {"digest", nullptr, kRtspLoginRefused},
               {"digest", "s3cret", kRtspOk}};
  // The last case logs in correctly, so the trace of a full session is searched as well as those
  // of the refusals.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + (c.password ? c.password : "none"));
    Server server({H264File().string(), c.mode, "viewer", "s3cret"});
    ASSERT_NE(server.port, 0);
    UdpPair udp;
    Config cfg(server.port, udp.port);
    cfg.SetPath("/test");
    // Without a password no login is set at all, and the flag in block A stays 0. The result is
    // the same refusal as for a wrong one.
    if (c.password) cfg.SetLogin("viewer", c.password);
    Handle h;
    ASSERT_EQ(Library().set_config_ext(&h.h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
    DeliveryResult v{}, a{};
    EXPECT_EQ(Library().start(&h.h, &v, &a), c.result);
    EXPECT_EQ(Library().stop(&h.h), kRtspOk);
  }
  // The sink is removed before the trace is read without its lock and before the locals it refers
  // to are gone.
  plat::SetTraceSink({});
  plat::ClearSettingOverride(plat::Setting::Trace);
  // With an empty trace the search below would pass without having looked at anything.
  EXPECT_FALSE(trace.empty());
  for (const auto& line : trace) {
    for (const char* secret : {"viewer", "s3cret", "wrong-pw", "127.0.0.1", "/test"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// Keep-alives are spaced by the interval of block A, or by half the server's
// session time-out when that is shorter; 0 sends none. A server that goes away
// shows in the health check.
TEST_F(RtspLibTest, KeepAlivesFollowTheIntervalAndHealthSeesTheServerGo) {
  NeedServer();
  struct Case {
    int32_t interval_ms;
    const char* server_timeout_s;
    long spacing_ms;  // 0: no keep-alive expected
  } cases[] = {{0, "60", 0}, {600, "60", 600}, {20000, "2", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval_ms);
    Server server({H264File().string(), "none", "-", "-", c.server_timeout_s});
    ASSERT_NE(server.port, 0);
    UdpPair udp;
    Config cfg(server.port, udp.port, c.interval_ms);
    Handle h;
    ASSERT_EQ(Library().set_config_ext(&h.h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
    DeliveryResult v{}, a{};
    ASSERT_EQ(Library().start(&h.h, &v, &a), kRtspOk);
    auto keepalives = [&] {
      auto times = server.Times("GET_PARAMETER");
      auto options = server.Times("OPTIONS");
      times.insert(times.end(), options.begin(), options.end());
      std::sort(times.begin(), times.end());
      return times;
    };
    if (c.spacing_ms == 0) {
      std::this_thread::sleep_for(2000ms);
      EXPECT_TRUE(keepalives().empty());
    } else {
      // Bounds a loaded machine (or ThreadSanitizer) keeps: never early, at
      // most a few times late.
      const auto end = Clock::now() + std::chrono::milliseconds(c.spacing_ms * 15) + 5s;
      while (keepalives().size() < 3 && Clock::now() < end) std::this_thread::sleep_for(20ms);
      const auto times = keepalives();
      ASSERT_GE(times.size(), 3u);
      for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], c.spacing_ms - 100);
        EXPECT_LE(times[i] - times[i - 1], c.spacing_ms * 4);
      }
    }
    EXPECT_EQ(Library().health(&h.h), kRtspOk);
    server.Kill();
    auto end = Clock::now() + 3s;
    while (Library().health(&h.h) == kRtspOk && Clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Library().health(&h.h), kRtspConnectFailed);
    EXPECT_EQ(Library().stop(&h.h), kRtspOk);
  }
}

// A TCP listener on 127.0.0.1 or ::1 that never answers (the kernel accepts
// the connections into its backlog).
struct StalledServer {
  int fd = -1;
  uint16_t port = 0;
  explicit StalledServer(bool ipv6 = false) {
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
    // reads it back below.
    sockaddr_storage st{};
    socklen_t len;
    if (ipv6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&st);
      s6->sin6_family = AF_INET6;
      s6->sin6_addr = in6addr_loopback;
      len = sizeof *s6;
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&st);
      s4->sin_family = AF_INET;
      s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *s4;
    }
    fd = socket(st.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On failure port stays 0, and the tests check for that before they use the listener.
    if (bind(fd, reinterpret_cast<sockaddr*>(&st), len) != 0 || listen(fd, 4) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&st), &len);
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&st)->sin6_port : reinterpret_cast<sockaddr_in*>(&st)->sin_port);
  }
  ~StalledServer() { close(fd); }
};

TEST_F(RtspLibTest, FailuresGiveTheirResultsAndAbortCutsAStalledSetupShort) {
  uint16_t closed_port;
  {
    StalledServer s;  // bound then closed: nothing listens there afterwards
    // The number is kept while the listener closes at the end of this block, which makes a later
    // connection to it refused.
    closed_port = s.port;
  }
  StalledServer stalled, stalled6(true);
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    int32_t timeout_ms;
    bool abort;
    int32_t result;
    std::chrono::milliseconds at_most;
  } cases[] = {
      {"abort", "127.0.0.1", stalled.port, 20000, true, kRtspAborted, 2000ms},
      {"time-out", "127.0.0.1", stalled.port, 400, false, kRtspTimeout, 2000ms},
      {"time-out over IPv6", "::1", stalled6.port, 400, false, kRtspTimeout, 2000ms},
      {"abort over IPv6, bracketed", "[::1]", stalled6.port, 20000, true, kRtspAborted, 2000ms},
      {"refused", "127.0.0.1", closed_port, 5000, false, kRtspConnectFailed, 2000ms},
      {"unknown host", "no-such-host.invalid", 554, 5000, false, kRtspHostUnknown, 10000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A port of 0 means the listener could not be set up, for instance on a machine without IPv6.
    // The case is reported and the remaining ones still run.
    if (c.port == 0) {
      ADD_FAILURE() << "no listener";
      continue;
    }
    Config cfg(c.port, 5000, 0, c.timeout_ms);
    cfg.host = c.host;
    // The constructor pointed block A at the default host text, so the pointer is taken again
    // after the change.
    cfg.a.host = cfg.host.c_str();
    Handle h;
    ASSERT_EQ(Library().set_config_ext(&h.h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
    std::thread aborter;
    if (c.abort)
      aborter = std::thread([&] {
        // The delay lets start reach its stalled wait first. With a time-out of 20 s, ending
        // within 2 s can only come from the abort.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Library().abort(&h.h), kRtspOk);
      });
    auto began = Clock::now();
    DeliveryResult v{}, a{};
    EXPECT_EQ(Library().start(&h.h, &v, &a), c.result);
    EXPECT_LT(Clock::now() - began, c.at_most);
    // Joined before the Handle goes out of scope, because the aborting thread reads h.h.
    if (aborter.joinable()) aborter.join();
    // The result of the failed start is remembered and is what the health check returns
    // afterwards.
    EXPECT_EQ(Library().health(&h.h), c.result);
    EXPECT_EQ(Library().stop(&h.h), kRtspOk);
  }
}

// Finalize while another thread is inside a stalled start: the start ends at
// once, the handle is gone for every caller, and the slot serves a new session.
TEST_F(RtspLibTest, FinalizeCutsAStalledStartShortAndTheSlotIsReusedSafely) {
  StalledServer stalled;
  ASSERT_NE(stalled.port, 0);
  Config cfg(stalled.port, 5000, 0, 20000);
  uint32_t h = 0;
  ASSERT_EQ(Library().initialize(&h), kRtspOk);
  ASSERT_EQ(Library().set_config_ext(&h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
  // finalize clears h while the other thread is still in its call, so that thread works from this
  // value instead of sharing the variable.
  uint32_t kept = h;
  std::atomic<int32_t> started{1};
  auto began = Clock::now();
  std::thread starter([&] {
    uint32_t copy = kept;
    DeliveryResult v{}, a{};
    started = Library().start(&copy, &v, &a);
  });
  // Gives the start time to get into its wait, so that finalize meets a call under way.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Library().finalize(&h), kRtspOk);
  starter.join();
  // The configured time-out is 20 s, so the start cannot have ended by itself in this time.
  EXPECT_LT(Clock::now() - began, 2s);
  EXPECT_EQ(started.load(), kRtspAborted);
  uint32_t next = 0;
  ASSERT_EQ(Library().initialize(&next), kRtspOk);
  // The old number must not come back, or the kept handle would address the new session.
  EXPECT_NE(next, kept);
  EXPECT_EQ(Library().health(&kept), kRtspBadHandle);
  EXPECT_EQ(Library().abort(&kept), kRtspBadHandle);
  EXPECT_EQ(Library().health(&next), kRtspBadHandle);  // new session, nothing started
  EXPECT_EQ(Library().finalize(&next), kRtspOk);
}

// A camera answering from a script: one connection, each request answered by
// the reply set for its method (200 OK with no headers otherwise; "STALL":
// none), every
// message the client sent kept. With ask_first it sends a request of its own
// before answering DESCRIBE.
struct ScriptedServer {
  // The destructor joins the thread before the members are destroyed, so this socket is not closed
  // while the thread still uses it.
  StalledServer listener;
  std::map<std::string, std::string> replies;  // method -> status line, headers and body ("\r\n\r\n" between)
  bool ask_first = false;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> received;
  std::thread thread;

  // replies and ask_first must be set before this call, because the thread reads them without a
  // lock.
  void Run() {
    thread = std::thread([this] {
      int c = -1;
      while (!stop && c < 0) {
        pollfd p{listener.fd, POLLIN, 0};
        // accept is called only once poll reports a connection, so the thread looks at stop about
        // every 50 ms and the destructor's join does not hang.
        if (poll(&p, 1, 50) > 0) c = accept(listener.fd, nullptr, nullptr);
      }
      std::string buffer;
      char chunk[4096];
      while (!stop && c >= 0) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        // TCP may split or join messages, so the bytes are gathered and cut at each blank line.
        // This suits messages without a body, since Content-Length is not looked at.
        for (size_t end; (end = buffer.find("\r\n\r\n")) != std::string::npos;) {
          std::string message = buffer.substr(0, end + 4);
          buffer.erase(0, end + 4);
          {
            std::lock_guard<std::mutex> g(lock);
            received.push_back(message);
          }
          if (message.rfind("RTSP/", 0) == 0) continue;  // an answer to our own request
          std::string method = message.substr(0, message.find(' '));
          size_t at = message.find("CSeq: ");
          // Takes the text between "CSeq: ", which is 6 characters long, and the end of that line:
          // "CSeq: 3" gives "3". The reply repeats it so that the client can match it to its
          // request.
          std::string cseq = at == std::string::npos ? "0" : message.substr(at + 6, message.find('\r', at) - at - 6);
          if (ask_first && method == "DESCRIBE") {
            std::string ask = "GET_PARAMETER rtsp://camera/ RTSP/1.0\r\nCSeq: 77\r\n\r\n";
            // Sent ahead of the DESCRIBE answer, so the client reads a request where it expects a
            // reply. MSG_NOSIGNAL turns a connection the client has closed into an error instead
            // of a SIGPIPE.
            send(c, ask.data(), ask.size(), MSG_NOSIGNAL);
          }
          std::string script = replies.count(method) ? replies[method] : "RTSP/1.0 200 OK\r\n\r\n";
          if (script == "STALL") continue;
          // Each script needs a blank line, because the split relies on finding it. "RTSP/1.0 200
          // OK\r\n\r\n" gives a head of one line and an empty body.
          size_t split = script.find("\r\n\r\n");
          std::string head = script.substr(0, split), body = script.substr(split + 4);
          size_t line_end = head.find("\r\n");
          // The CSeq goes in directly after the status line, followed by the script's own headers.
          // Content-Length is worked out from the body, so the scripts leave both out.
          std::string reply = head.substr(0, line_end) + "\r\nCSeq: " + cseq +
                              (line_end == std::string::npos ? "" : head.substr(line_end)) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
          send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
      if (c >= 0) close(c);
    });
  }
  ~ScriptedServer() {
    // stop is set before the join; the thread uses the members of this object, so it must have
    // ended before they are destroyed.
    stop = true;
    if (thread.joinable()) thread.join();
  }
  // Selects the messages that begin with the given text, in order of arrival, and copies them
  // under the lock because the thread may still be adding more.
  std::vector<std::string> Received(const std::string& start) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const auto& m : received)
      if (m.rfind(start, 0) == 0) out.push_back(m);
    return out;
  }
};

// The track controls are relative, so the client has to join them to a base URL before it can send
// a SETUP.
std::string Sdp(bool video, bool audio) {
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\na=control:*\r\n";
  if (video) sdp += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
  if (audio) sdp += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";
  return sdp;
}

std::string Describe(const std::string& sdp) {
  return "RTSP/1.0 200 OK\r\nContent-Base: rtsp://camera/live/\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
}

// The dialogue with a camera that answers as scripted: what the library asks
// for (URLs, transports, session) and how it takes each kind of reply.
TEST_F(RtspLibTest, DialogueWithAScriptedCamera) {
  const std::string kUnicastSetup =
      "RTSP/1.0 200 OK\r\nSession: s1;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;"
      "server_port=7000-7001;ssrc=0000BEEF\r\n\r\n";
  struct Case {
    const char* name;
    std::string describe, setup;
    bool multicast, audio, ask_first;
    int32_t result;
    std::vector<std::string> setup_lines;  // expected in the SETUP requests, in order
  } cases[] = {
      {"video", Describe(Sdp(true, false)), kUnicastSetup, false, false, false, kRtspOk,
       {"SETUP rtsp://camera/live/trackID=1 RTSP/1.0", "Transport: RTP/AVP;unicast;client_port=5000-5001"}},
      {"video and audio", Describe(Sdp(true, true)), kUnicastSetup, false, true, false, kRtspOk,
       {"SETUP rtsp://camera/live/trackID=1 RTSP/1.0", "client_port=5000-5001", "trackID=2", "client_port=5002-5003",
        "Session: s1"}},
      {"multicast", Describe(Sdp(true, false)),
       "RTSP/1.0 200 OK\r\nSession: m1\r\nTransport: RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16"
       "\r\n\r\n",
       true, false, false, kRtspOk, {"Transport: RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16"}},
      {"camera asks first", Describe(Sdp(true, false)), kUnicastSetup, false, false, true, kRtspOk, {}},
      {"error status", "RTSP/1.0 404 Not Found\r\n\r\n", kUnicastSetup, false, false, false, kRtspRefused, {}},
      {"not a description", "RTSP/1.0 200 OK\r\n\r\nhello", kUnicastSetup, false, false, false, kRtspProtocol, {}},
      {"no video", Describe(Sdp(false, true)), kUnicastSetup, false, true, false, kRtspProtocol, {}},
      {"interleaved answer", Describe(Sdp(true, false)),
       "RTSP/1.0 200 OK\r\nSession: s1\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", false, false, false,
       kRtspProtocol, {}},
      {"no session", Describe(Sdp(true, false)),
       "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n", false, false, false,
       kRtspProtocol, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer camera;
    ASSERT_NE(camera.listener.port, 0);
    camera.replies = {{"DESCRIBE", c.describe}, {"SETUP", c.setup}};
    camera.ask_first = c.ask_first;
    camera.Run();
    Config cfg(camera.listener.port, 5000, 0, 3000);
    // Given without a slash; the DESCRIBE check below expects "/live" in the URL.
    cfg.SetPath("live");
    cfg.a.multicast = c.multicast;
    cfg.a.audio_wanted = c.audio;
    // Block B is rebuilt with the group address, as the one made by the constructor has none.
    if (c.multicast) cfg.b = BuildStreamConfig(5000, 16, "239.1.1.1");
    Handle h;
    ASSERT_EQ(Library().set_config_ext(&h.h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
    DeliveryResult video{}, audio{};
    EXPECT_EQ(Library().start(&h.h, &video, &audio), c.result);
    EXPECT_EQ(Library().stop(&h.h), kRtspOk);
    auto describes = camera.Received("DESCRIBE ");
    // Failing cases also show exactly one DESCRIBE: the library does not retry inside a start.
    ASSERT_EQ(describes.size(), 1u);
    EXPECT_EQ(describes[0].rfind("DESCRIBE rtsp://127.0.0.1:" + std::to_string(camera.listener.port) + "/live RTSP/1.0\r\n", 0), 0u)
        << describes[0];
    std::string setups;
    for (const auto& m : camera.Received("SETUP ")) setups += m;
    size_t at = 0;
    for (const auto& line : c.setup_lines) {
      // Each search begins where the previous text was found, which checks the order as well as
      // the presence. After a miss the loop ends, since there is no position to go on from.
      at = setups.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << " in " << setups;
      if (at == std::string::npos) break;
    }
    // A TEARDOWN follows only a start that succeeded. The interleaved case sends none, although
    // its reply did name a session.
    EXPECT_EQ(camera.Received("TEARDOWN ").size(), c.result == kRtspOk ? 1u : 0u);
    if (c.ask_first) {
      auto answers = camera.Received("RTSP/1.0 200 OK\r\nCSeq: 77\r\n");
      EXPECT_EQ(answers.size(), 1u);
    }
    if (c.result == kRtspOk) {
      EXPECT_EQ(video.set_up, 1);
      EXPECT_EQ(audio.set_up, c.audio ? 1 : 0);
      if (!c.multicast) {
        // The reply gives the SSRC as the hexadecimal text 0000BEEF. The multicast reply has
        // neither an SSRC nor server ports, so these checks leave it out.
        EXPECT_EQ(video.ssrc, 0xBEEFu);
        EXPECT_EQ(video.server_rtp_port, 7000);
        EXPECT_EQ(video.server_rtcp_port, 7001);
      }
      if (c.audio) {
        // Payload type 0 is a real value here, PCMU at 8000 Hz, so it cannot be read as "no
        // audio"; set_up tells that.
        EXPECT_EQ(audio.payload_type, 0);
        EXPECT_EQ(audio.clock_rate, 8000u);
      }
    }
  }
}

// Keep-alives left unanswered or refused end the delivery, as the health check
// tells; Abort cuts short a TEARDOWN the camera never answers.
TEST_F(RtspLibTest, KeepAliveFailuresShowInTheHealthAndAbortCutsAStalledTeardown) {
  const std::string kSetup = "RTSP/1.0 200 OK\r\nSession: s1\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n";
  struct Case {
    const char* name;
    std::string options, teardown;
    int32_t health;
  } cases[] = {
      {"unanswered", "STALL", "RTSP/1.0 200 OK\r\n\r\n", kRtspTimeout},
      {"session gone", "RTSP/1.0 454 Session Not Found\r\n\r\n", "RTSP/1.0 200 OK\r\n\r\n", kRtspRefused},
      {"teardown stalls", "RTSP/1.0 200 OK\r\n\r\n", "STALL", kRtspOk},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer camera;
    ASSERT_NE(camera.listener.port, 0);
    camera.replies = {{"DESCRIBE", Describe(Sdp(true, false))}, {"SETUP", kSetup}, {"OPTIONS", c.options},
                      {"TEARDOWN", c.teardown}};
    camera.Run();
    bool stall_teardown = c.teardown == "STALL";
    // A keep-alive goes out every 200 ms. The time-out is 500 ms where a missing answer should be
    // noticed, and 20 s in the teardown case, so that only the abort can end the wait.
    Config cfg(camera.listener.port, 5000, 200, stall_teardown ? 20000 : 500);
    Handle h;
    ASSERT_EQ(Library().set_config_ext(&h.h, &cfg.a, &cfg.b, &cfg.c), kRtspOk);
    DeliveryResult v{}, a{};
    ASSERT_EQ(Library().start(&h.h, &v, &a), kRtspOk);
    // In the teardown case the health stays good for the whole 700 ms, long enough for keep-alives
    // at about 200, 400 and 600 ms. The other cases leave the loop once the health changes.
    auto end = Clock::now() + (stall_teardown ? 700ms : 3s);
    while (Library().health(&h.h) == kRtspOk && Clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Library().health(&h.h), c.health);
    if (!stall_teardown) {
      // Delivery has already ended here, and stop still reports success.
      EXPECT_EQ(Library().stop(&h.h), kRtspOk);
      continue;
    }
    EXPECT_GE(camera.Received("OPTIONS ").size(), 2u);
    std::thread aborter([&] {
      // The delay lets stop send its TEARDOWN and begin waiting, so that the abort meets it there.
      std::this_thread::sleep_for(300ms);
      Library().abort(&h.h);
    });
    auto began = Clock::now();
    EXPECT_EQ(Library().stop(&h.h), kRtspAborted);
    EXPECT_LT(Clock::now() - began, 2s);
    aborter.join();
    // The request did go out once; the abort only ended the wait for its answer.
    EXPECT_EQ(camera.Received("TEARDOWN ").size(), 1u);
  }
}

}  // namespace
}  // namespace quenlark::rtsplib
