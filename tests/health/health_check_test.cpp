// The camera health check against nginx, openssl s_server and a listener
// that never answers, all on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "health/health_check.h"
#include "peers.h"

using namespace httptest;
using media::CHealthCheck;

namespace {

class FakeOwner : public media::IStreamNotifyTarget {
 public:
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override {
    std::lock_guard<std::mutex> hold(mutex_);
    EXPECT_EQ(code, media::kNotifyError);
    codes_.push_back(static_cast<int>(value));
    return true;
  }
  std::vector<int> codes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> codes_;
};

struct LogLine {
  double msec;
  std::string uri, agent;
  int status;
};

// The "timed" log lines of file.
std::vector<LogLine> TimedLog(const std::string& file) {
  std::vector<LogLine> out;
  std::istringstream in(ReadFile(file));
  std::string line;
  while (std::getline(in, line)) {
    LogLine l{};
    std::istringstream f(line);
    f >> l.msec >> l.uri;
    const size_t q1 = line.find('"'), q2 = line.rfind('"');
    if (q1 == std::string::npos || q2 <= q1) continue;
    l.agent = line.substr(q1 + 1, q2 - q1 - 1);
    l.status = std::atoi(line.c_str() + q2 + 1);
    out.push_back(l);
  }
  return out;
}

// nginx with /hcNNN answering NNN, each logged with its time to hc.log.
class HealthCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    std::string extra;
    for (int status : {200, 403, 404, 500})
      extra += "    location = /hc" + std::to_string(status) + " { access_log " + dir_.path() +
               "/hc.log timed; return " + std::to_string(status) + "; }\n";
    ASSERT_TRUE(StartNginx(nginx_, dir_, port_, extra)) << ReadFile(dir_ / "error.log");
  }
  void Aim(CHealthCheck& check, const std::string& target, int interval_s) {
    check.SetUrl("http://127.0.0.1" + target);
    check.SetPort(port_);
    check.SetInterval(interval_s);
    check.SetAccessType(1);
  }
  std::vector<LogLine> Log() { return TimedLog(dir_ / "hc.log"); }

  TempDir dir_;
  Peer nginx_;
  int port_ = 0;
  FakeOwner owner_;
};

// One request per interval, each with the user agent, and one report per
// failed request: 500 gives 2011 every interval; Stop ends the requests.
TEST_F(HealthCheckTest, ReportsEveryFailedRequestOncePerInterval) {
  CHealthCheck check(owner_);
  Aim(check, "/hc500", 1);
  ASSERT_EQ(check.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Log().size() >= 3; }));
  ASSERT_EQ(check.Stop(), plat::S_OK);
  const std::vector<LogLine> log = Log();
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].agent, "Zerizerar-Ere");
    EXPECT_EQ(log[i].status, 500);
    if (i > 0) {
      EXPECT_GE(log[i].msec - log[i - 1].msec, 0.95) << i;
    }
  }
  EXPECT_EQ(owner_.codes(), std::vector<int>(log.size(), 2011));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Log().size(), log.size()) << "requests after Stop";
}

// The report of each outcome of one request (Stop right after Start returns
// once the first request has ended).
TEST_F(HealthCheckTest, ReportsByOutcome) {
  const int closed = FreePort();
  struct Row {
    std::string target;
    int port;  // 0: nginx
    std::vector<int> codes;
  } rows[] = {
      {"/hc200", 0, {}},
      {"/hc403", 0, {2011}},
      {"/hc500", 0, {2011}},
      {"/hc404", 0, {2012}},
      {"/hello.txt", closed, {2012}},
      {"ftp://127.0.0.1/hc200", 0, {2012, 4000}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    FakeOwner owner;
    CHealthCheck check(owner);
    Aim(check, r.target, 30);
    if (r.target.rfind("ftp:", 0) == 0) check.SetUrl(r.target);
    if (r.port) check.SetPort(r.port);
    ASSERT_EQ(check.Start(), 1);
    check.Stop();
    EXPECT_EQ(owner.codes(), r.codes);
    if (r.port == 0 && r.target[0] == '/') {
      EXPECT_TRUE(WaitUntil([&] { return !Log().empty() && Log().back().uri == r.target; }, 5000));
    }
  }
}

// A second Start while running adds no second stream of requests; Start
// after Stop resumes with the settings of that moment; an empty URL never
// starts.
TEST_F(HealthCheckTest, StartsOnceAndResumesWithCurrentSettings) {
  CHealthCheck check(owner_);
  Aim(check, "/hc500", 1);
  check.SetUrl("");
  EXPECT_EQ(check.Start(), 1);
  EXPECT_EQ(check.IsRunning(), 0);
  Aim(check, "/hc500", 1);
  ASSERT_EQ(check.Start(), 1);
  ASSERT_EQ(check.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Log().size() >= 3; }));
  check.Stop();
  const std::vector<LogLine> log = Log();
  for (size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].msec - log[i - 1].msec, 0.95) << i;

  check.SetUrl("http://127.0.0.1/hc404");
  const size_t reported = owner_.codes().size();
  ASSERT_EQ(check.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return owner_.codes().size() > reported; }));
  check.Stop();
  EXPECT_EQ(owner_.codes().back(), 2012);
  EXPECT_EQ(Log().back().uri, "/hc404");
}

// An interval of 0 lets the next request follow at once.
TEST_F(HealthCheckTest, ZeroIntervalRepeatsAtOnce) {
  CHealthCheck check(owner_);
  Aim(check, "/hc200", 0);
  ASSERT_EQ(check.Start(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Log().size() >= 10; }, 10000));
  check.Stop();
  EXPECT_TRUE(owner_.codes().empty());
}

// A camera that accepts the connection and never answers: Stop and the
// destructor return within the request's time-out.
TEST(HealthCheckSilent, StopReturnsWithinTheTimeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  FakeOwner owner;
  {
    CHealthCheck check(owner);
    check.SetUrl("http://127.0.0.1/hc");
    check.SetPort(ntohs(a.sin_port));
    check.SetAccessType(1);
    check.SetHttpTimeout(1);
    ASSERT_EQ(check.Start(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    check.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(owner.codes(), std::vector<int>{2012});
    ASSERT_EQ(check.Start(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(fd);
}

// Certificate errors give 2012 and then 4001..4003; ignored, none.
TEST(HealthCheckTls, CertificateErrorsAreReported) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificates(dir));
  setenv("QUENLARK_CA_FILE", (dir / "ca.pem").c_str(), 1);
  struct Row {
    std::string cert;
    int code;
  } rows[] = {{"good", 0}, {"selfsigned", 4001}, {"expired", 4002}, {"wrongname", 4003}};
  for (const Row& r : rows) {
    Peer server;
    const int port = FreePort();
    ASSERT_TRUE(StartTlsServer(server, dir, port, dir / (r.cert + ".pem"), dir / (r.cert + ".key"))) << r.cert;
    for (int32_t ignore : {0, 1}) {
      SCOPED_TRACE(r.cert + (ignore ? " ignored" : ""));
      FakeOwner owner;
      CHealthCheck check(owner);
      check.SetUrl("https://127.0.0.1/hello.txt");
      check.SetPort(port);
      check.SetAccessType(1);
      check.SetIgnoreSSLError(ignore);
      ASSERT_EQ(check.Start(), 1);
      check.Stop();  // after the first request
      const bool fails = r.code != 0 && ignore == 0;
      const std::vector<int> expected = fails ? std::vector<int>{2012, r.code} : std::vector<int>{};
      EXPECT_EQ(owner.codes(), expected);
    }
  }
  unsetenv("QUENLARK_CA_FILE");
}

}  // namespace
