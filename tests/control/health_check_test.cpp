// The control's health check: started by a connected live stream while the
// switch is on, stopped by StopLive, reaching the camera on HttpPort, directly
// or through a proxy. nginx serves /hc500 and /hc200 and proxies camsim's live
// stream, so one port serves both, as a camera's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "camsim_process.h"
#include "control_fixture.h"
#include "dispatch_host.h"
#include "../http/peers.h"

namespace quenlark {
namespace {

using namespace plat;
constexpr DISPID kErr = 3;

class HealthCheckControlTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ASSERT_TRUE(camsim_.Start(CAMSIM_EXE, {"--fps", "10"}, 10000));
    const std::string base = camsim_.base_url();
    const std::string log = dir_.path() + "/hc.log";
    port_ = httptest::FreePort();
    ASSERT_TRUE(httptest::StartNginx(nginx_, dir_, port_,
                                     "    location = /hc500 { access_log " + log + " timed; return 500; }\n"
                                     "    location = /hc200 { access_log " + log + " timed; return 200; }\n"
                                     "    location /live { proxy_pass " + base + "; proxy_buffering off; }\n"))
        << httptest::ReadFile(dir_ / "error.log");
  }
  void TearDown() override {
    Host().Run("StopLive", {});
    ActiveControlTest::TearDown();
  }
  int HealthRequests() {
    std::istringstream in(httptest::ReadFile(dir_ / "hc.log"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  int Errors(LONG code) {
    return static_cast<int>(std::count_if(sink_->calls.begin(), sink_->calls.end(), [&](const EventSink::Call& c) {
      return c.id == kErr && c.shown.size() == 1 && c.shown[0] == std::to_string(code);
    }));
  }
  bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = 20000) {
    const DWORD start = timeGetTime();
    while (!done()) {
      if (timeGetTime() - start > timeout_ms) return false;
      PumpFor(10);
    }
    return true;
  }

  HWND hwnd_ = nullptr;
  httptest::TempDir dir_;
  httptest::Peer nginx_;
  int port_ = 0;
  camsim::CamsimProcess camsim_;
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }
};

// StartLive's stream connects (30), the check starts and reports 500 as Err
// 2011 once per request; StopLive ends the requests.
TEST_F(HealthCheckControlTest, LiveStreamStartsTheCheckAndStopLiveEndsIt) {
  Host().Put("HttpPort", LONG{port_});
  Host().Put("AccessType", LONG{1});
  Host().Put("JPEGPushUrl", std::string("http://127.0.0.1/live"));
  Host().Put("JPEGPushStopUrl", std::string("http://127.0.0.1/stop"));
  Host().Put("HealthCheckUrl", std::string("http://127.0.0.1/hc500"));
  Host().Put("HealthCheckTime", LONG{1});
  ASSERT_EQ(Host().Run("StartLive", {}), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Errors(2011) >= 2; })) << HealthRequests();
  ASSERT_EQ(Host().Run("StopLive", {}), S_OK);
  PumpFor(100);
  const int requests = HealthRequests();
  EXPECT_EQ(Errors(2011), requests);
  PumpFor(1500);
  EXPECT_EQ(HealthRequests(), requests) << "requests after StopLive";
}

// Without the switch (no live start since the last StopLive) a connected
// stream does not start the check.
TEST_F(HealthCheckControlTest, ConnectWithoutTheSwitchStartsNothing) {
  Host().Put("HttpPort", LONG{port_});
  Host().Put("HealthCheckUrl", std::string("http://127.0.0.1/hc500"));
  Host().Put("HealthCheckTime", LONG{1});
  HWND window = nullptr;
  ComPtr<IOleWindow> ole;
  ASSERT_EQ(control_.As(&ole), S_OK);
  ASSERT_EQ(ole->GetWindow(&window), S_OK);
  PostMessage(window, WM_USER + 1, 30, 200);
  PumpFor(1500);
  EXPECT_EQ(HealthRequests(), 0);
}

// HttpPort and ProxyPort in either order: the check asks the camera on
// HttpPort through the named proxy "name:port".
TEST_F(HealthCheckControlTest, ProxyAndCameraPortsStayApart) {
  httptest::TempDir pdir;
  httptest::Peer proxy;
  const int pport = httptest::FreePort();
  ASSERT_TRUE(httptest::StartTinyproxy(proxy, pdir, pport));
  HWND window = nullptr;
  ComPtr<IOleWindow> ole;
  ASSERT_EQ(control_.As(&ole), S_OK);
  ASSERT_EQ(ole->GetWindow(&window), S_OK);
  Host().Put("AccessType", LONG{2});
  Host().Put("ProxyName", std::string("127.0.0.1"));
  Host().Put("HealthCheckUrl", std::string("http://127.0.0.1/hc200"));
  for (bool http_first : {true, false}) {
    SCOPED_TRACE(http_first ? "HttpPort first" : "ProxyPort first");
    if (http_first) {
      Host().Put("HttpPort", LONG{port_});
      Host().Put("ProxyPort", LONG{pport});
    } else {
      Host().Put("ProxyPort", LONG{pport});
      Host().Put("HttpPort", LONG{port_});
    }
    const int before = HealthRequests();
    ASSERT_EQ(Host().Run("StartLiveInit", {}), S_OK);  // the switch, nothing else for JPEG
    PostMessage(window, WM_USER + 1, 30, 200);        // as a connected stream posts it
    ASSERT_TRUE(PumpUntil([&] { return HealthRequests() > before; }));
    ASSERT_EQ(Host().Run("StopLive", {}), S_OK);
    Host().Put("HttpPort", LONG{80});
    Host().Put("ProxyPort", LONG{80});
  }
  const std::string log = httptest::ReadFile(pdir / "tinyproxy.log");
  EXPECT_EQ(httptest::CountOf(log, "127.0.0.1:" + std::to_string(port_) + "/hc200"), 2) << log;
  EXPECT_EQ(Errors(2012) + Errors(2011), 0);
}

}  // namespace
}  // namespace quenlark
