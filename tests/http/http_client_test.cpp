// CHttpClient and the platform's HTTP sessions against real peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "http/http_client.h"
#include "peers.h"
#include "plat/http.h"
#include "plat/settings.h"
#include "plat/trace.h"

using namespace httptest;
using quenlark::CHttpClient;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

// Reads the whole body; returns it, or "<failed>" when a read failed.
std::string ReadBody(CHttpClient& c) {
  std::string body;
  char buf[4096];
  while (true) {
    const plat::DWORD n = c.Read(buf, sizeof buf);
    if (n == 0) break;
    body.append(buf, n);
  }
  return c.last_read() == CHttpClient::ReadOutcome::kEndOfBody ? body : "<failed>";
}

// Collects trace lines while alive.
struct TraceCapture {
  std::mutex mutex;
  std::string text;
  TraceCapture() {
    plat::OverrideSetting(plat::Setting::Trace, "1");
    plat::SetTraceSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex);
      text.append(line).append("\n");
    });
  }
  ~TraceCapture() {
    plat::SetTraceSink(nullptr);
    plat::ClearSettingOverride(plat::Setting::Trace);
  }
};

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(UrlComponents, CrackingRules) {
  const std::string long_host(300, 'a');
  struct Row {
    std::string url;
    int index;
    std::string expected;
  } rows[] = {
      {"", 1, ""},
      {"http://cam.example/live?x=1&y=2", 0, "http"},
      {"http://cam.example/live?x=1&y=2", 1, "cam.example"},
      {"http://cam.example/live?x=1&y=2", 2, ""},
      {"http://cam.example/live?x=1&y=2", 5, "/live"},
      {"http://cam.example/live?x=1&y=2", 6, "?x=1&y=2"},
      {"http://cam.example/live", 7, ""},
      {"http://cam.example/live", -1, ""},
      {"https://cam.example/a", 0, "https"},
      {"http://user:pw@cam:8080/a", 1, "cam"},
      {"http://user:pw@cam:8080/a", 3, "user"},
      {"http://user:pw@cam:8080/a", 4, "pw"},
      {"http://fe80::1/a", 1, "[fe80::1]"},
      {"http://u:p@fe80::1/a", 1, "[fe80::1]"},
      {"http://u:p@fe80::1/a", 4, "p"},
      {"https://fe80::1:2/a", 1, "[fe80::1:2]"},
      {"http://[fe80::1]/a", 1, "[fe80::1]"},
      {"http://[fe80::1/a", 1, "[fe80::1]"},
      {"http://fe80::1]/a", 1, "[fe80::1]"},
      {"http://fe80::1", 1, "fe80::1"},          // no "/": cracked unchanged, not bracketed
      {"http://::ffff:10.0.0.1/a", 1, "::ffff:10.0.0.1"},  // a "." keeps it unbracketed
      {"http://cam", 1, "cam"},
      {"http://cam", 5, ""},
      {"HTTP://cam/a", 0, "HTTP"},
      {"rtsp://cam/a", 0, "rtsp"},
      {"no scheme here", 1, ""},
      {"http://" + long_host + "/a", 1, ""},
      {"http://cam:99999/a", 1, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CHttpClient::GetUrlComponent(r.url, r.index), r.expected) << r.url << " index " << r.index;
}

TEST(UrlComponents, MaskingAndCredentialStore) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"GET http://cam:s3cret@h/a?u=1", "GET http://***@h/a?u=1"},
      {"x https://u@h:1/ y http://a:b@c", "x https://***@h:1/ y http://***@c"},
      {"http://h/a@b", "http://h/a@b"},
      {"plain text", "plain text"},
  };
  for (const Row& r : rows) EXPECT_EQ(plat::MaskCredentials(r.in), r.out);

  plat::ForgetAllCredentialsForTesting();
  std::string u, p;
  EXPECT_FALSE(plat::FindCredentials("Cam", 80, u, p));
  plat::RememberCredentials("cam", 80, "a", "1");
  plat::RememberCredentials("CAM", 8080, "b", "2");
  EXPECT_TRUE(plat::FindCredentials("cam", 80, u, p));
  EXPECT_EQ(u + p, "a1");
  EXPECT_TRUE(plat::FindCredentials("cam", 554, u, p));  // by host alone: the latest
  EXPECT_EQ(u + p, "b2");
  EXPECT_TRUE(plat::FindCredentials("[fe80::1]", 1, u, p) == false);
  plat::ForgetAllCredentialsForTesting();
}

TEST(HttpClientErrors, RequestsThatNeverConnect) {
  struct Row {
    std::string url;
    int32_t error;
  } rows[] = {
      {"", quenlark::kHttpErrBadUrl},
      {"ftp://127.0.0.1/a", quenlark::kHttpErrScheme},
      {"just text", quenlark::kHttpErrScheme},
      {"http://127.0.0.1", quenlark::kHttpErrBadUrl},
      {"http:///a", quenlark::kHttpErrBadUrl},
  };
  for (const Row& r : rows) {
    CHttpClient c;
    c.url = r.url;
    EXPECT_EQ(c.CreateHttpSession(), 0) << r.url;
    EXPECT_EQ(c.error, r.error) << r.url;
    EXPECT_EQ(c.request_state(), 0);
    EXPECT_TRUE(c.has_session());
    EXPECT_FALSE(c.has_main_request());
    EXPECT_EQ(c.Read(nullptr, 0), 0u);
    EXPECT_EQ(c.last_read(), CHttpClient::ReadOutcome::kFailed);
  }
  // Nothing listens: the send fails and the last error says why.
  CHttpClient c;
  c.url = "http://127.0.0.1/a";
  c.port = FreePort();
  EXPECT_EQ(c.CreateHttpSession(), 0);
  EXPECT_EQ(c.error, quenlark::kHttpErrSend);
  EXPECT_EQ(plat::GetLastInternetError(), plat::ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_EQ(c.CloseHttpSession(0), 1);
}

TEST(HttpClientErrors, ConnectErrCodeMapping) {
  struct Row {
    plat::DWORD last_error;
    int32_t client_error;
    int32_t expected;
    int32_t error_after;
  } rows[] = {
      {12037, 2005, 4002, 2005}, {12038, 2005, 4003, 2005}, {12045, 4000, 4001, 4000},
      {12029, 4000, 4000, 0},    {12029, 2005, 0, 2005},    {0, -1, 0, -1},
  };
  for (const Row& r : rows) {
    CHttpClient c;
    c.error = r.client_error;
    EXPECT_EQ(quenlark::ConnectErrCode(c, r.last_error), r.expected) << r.last_error;
    EXPECT_EQ(c.error, r.error_after);
  }
}

class HttpNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    nginx_ = new Peer;
    port_ = FreePort();
    ASSERT_TRUE(StartNginx(*nginx_, *dir_, port_)) << ReadFile(*dir_ / "error.log");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete dir_;
  }
  void SetUp() override { plat::ForgetAllCredentialsForTesting(); }
  std::string AccessLog() const { return ReadFile(*dir_ / "access.log"); }
  // Waits until the access log holds needle count times (nginx logs after replying).
  int LogCount(const std::string& needle, int want) const {
    int n = 0;
    for (int i = 0; i < 100 && (n = CountOf(AccessLog(), needle)) < want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n;
  }
  void Aim(CHttpClient& c, const std::string& path) { httptest::Aim(c, port_, path); }
  static TempDir* dir_;
  static Peer* nginx_;
  static int port_;
};
TempDir* HttpNginx::dir_;
Peer* HttpNginx::nginx_;
int HttpNginx::port_;

TEST_F(HttpNginx, StatusesGiveTheirCodes) {
  struct Row {
    std::string path;
    int result;
    int32_t error;
    plat::DWORD status;
    std::string body;
  } rows[] = {
      {"/hello.txt", 1, -1, 200, "hello"},
      {"/empty", 1, -1, 204, ""},
      {"/moved", 1, -1, 200, "hello"},  // redirects are followed
      {"/denied", 0, quenlark::kHttpErrUnauthorized, 401, ""},
      {"/missing", 0, quenlark::kHttpErrNotFound, 404, ""},
      {"/boom", 0, quenlark::kHttpErrStatus, 500, ""},
  };
  for (const Row& r : rows) {
    CHttpClient c;
    Aim(c, r.path);
    EXPECT_EQ(c.CreateHttpSession(), r.result) << r.path;
    EXPECT_EQ(c.error, r.error) << r.path;
    EXPECT_EQ(c.StatusCode(), r.status) << r.path;
    if (r.result == 1) {
      EXPECT_EQ(ReadBody(c), r.body) << r.path;
    }
    EXPECT_EQ(c.CloseHttpSession(0), 1);
    EXPECT_EQ(c.StatusCode(), 0u);
  }
}

TEST_F(HttpNginx, ObjectAgentPortAndStickyError) {
  CHttpClient c;
  Aim(c, "/missing");
  EXPECT_EQ(c.CreateHttpSession(), 0);
  c.CloseHttpSession(0);
  // The URL's port is not the one connected to; the object is path plus query.
  c.url = "http://127.0.0.1:1/echo/a/b?cam=1&x=%41";
  ASSERT_EQ(c.CreateHttpSession(), 1);
  EXPECT_EQ(ReadBody(c), "/echo/a/b?cam=1&x=%41");
  c.CloseHttpSession(0);
  EXPECT_EQ(c.error, quenlark::kHttpErrNotFound);  // kept through later successes
  Aim(c, "/agent");
  ASSERT_EQ(c.CreateHttpSession(), 1);
  EXPECT_EQ(ReadBody(c), "Zerizerar-Ere");
  c.CloseHttpSession(0);
  EXPECT_EQ(LogCount("/agent \"Zerizerar-Ere\" 200", 1), 1);
}

TEST_F(HttpNginx, Ipv6LiteralHosts) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no ::1 here";
  for (const std::string host : {"::1", "[::1]"}) {
    CHttpClient c;
    c.url = "http://" + host + "/echo/v6?h=" + host;
    c.port = port_;
    ASSERT_EQ(c.CreateHttpSession(), 1) << host;
    EXPECT_EQ(ReadBody(c), "/echo/v6?h=" + host);
    c.CloseHttpSession(0);
  }
}

TEST_F(HttpNginx, BasicCredentialsFromTheUrlAreUsedRememberedAndNeverTraced) {
  TraceCapture trace;
  CHttpClient c;
  c.url = "http://cam:s3cret@127.0.0.1/basic/index.txt";
  c.port = port_;
  ASSERT_EQ(c.CreateHttpSession(), 1) << c.error;
  EXPECT_EQ(ReadBody(c), "basic ok");
  std::string user, password;
  int32_t known = 0;
  EXPECT_EQ(c.GetUserPassword(user, password, known), 1);
  EXPECT_EQ(user, "cam");
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(known, 1);
  c.CloseHttpSession(0);
  EXPECT_EQ(c.GetUserPassword(user, password, known), 0);

  // Remembered by host and port: a URL without a user part now gets in.
  Aim(c, "/basic/index.txt");
  ASSERT_EQ(c.CreateHttpSession(), 1);
  EXPECT_EQ(ReadBody(c), "basic ok");
  c.CloseHttpSession(0);

  c.url = "http://cam:wrong@127.0.0.1/basic/index.txt";
  EXPECT_EQ(c.CreateHttpSession(), 0);
  EXPECT_EQ(c.error, quenlark::kHttpErrUnauthorized);
  c.CloseHttpSession(0);
  EXPECT_NE(trace.text.find("HttpRequest Send GET"), std::string::npos);
  EXPECT_EQ(trace.text.find("s3cret"), std::string::npos) << trace.text;
  EXPECT_EQ(trace.text.find("wrong"), std::string::npos) << trace.text;
}

TEST_F(HttpNginx, StopRequestIsSentOncePerStop) {
  for (int stop = 1; stop <= 2; ++stop) {
    CHttpClient c;
    Aim(c, "/hello.txt");
    ASSERT_EQ(c.CreateHttpSession(), 1);
    Aim(c, "/stop?cam=" + std::to_string(stop));
    EXPECT_EQ(c.CloseHttpSession(1), 1);
    EXPECT_FALSE(c.has_main_request());
    EXPECT_EQ(c.CloseHttpSession(1), 1);  // nothing open: no second stop request
  }
  EXPECT_EQ(LogCount("/stop?cam=1 ", 1), 1);
  EXPECT_EQ(LogCount("/stop?cam=2 ", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CountOf(AccessLog(), "/stop?cam="), 2);
}

TEST_F(HttpNginx, ProxyModes) {
  TempDir pdir;
  Peer proxy;
  const int pport = FreePort();
  ASSERT_TRUE(StartTinyproxy(proxy, pdir, pport)) << ReadFile(pdir / "tinyproxy.err");
  const std::string env_proxy = "http://127.0.0.1:" + std::to_string(pport);
  setenv("http_proxy", env_proxy.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  struct Row {
    int32_t access_type;
    std::string path;
    bool through_proxy;
  } rows[] = {{2, "/echo/named", true}, {1, "/echo/direct", false}, {0, "/echo/environment", true}};
  for (const Row& r : rows) {
    CHttpClient c;
    Aim(c, r.path);
    c.access_type = r.access_type;
    c.proxy_name = "127.0.0.1";
    c.proxy_port = pport;
    ASSERT_EQ(c.CreateHttpSession(), 1) << r.path;
    EXPECT_EQ(ReadBody(c), r.path);
    c.CloseHttpSession(0);
  }
  unsetenv("http_proxy");
  const std::string log = ReadFile(pdir / "tinyproxy.log");
  for (const Row& r : rows) EXPECT_EQ(log.find(r.path) != std::string::npos, r.through_proxy) << r.path << "\n" << log;
}

class HttpHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ForgetAllCredentialsForTesting();
    port_ = StartHelper(peer_, dir_);
    ASSERT_NE(port_, 0) << ReadFile(dir_ / "helper.err");
  }
  void Aim(CHttpClient& c, const std::string& path) { httptest::Aim(c, port_, path); }
  TempDir dir_;
  Peer peer_;
  int port_ = 0;
};

TEST_F(HttpHelper, DigestCredentialsFromTheUrl) {
  TraceCapture trace;
  CHttpClient c;
  c.url = "http://cam:s3cret@127.0.0.1/digest/live?ch=1";
  c.port = port_;
  ASSERT_EQ(c.CreateHttpSession(), 1) << c.error;
  EXPECT_EQ(ReadBody(c), "digest ok");
  c.CloseHttpSession(0);
  c.url = "http://cam:bad@127.0.0.1/digest/live";
  EXPECT_EQ(c.CreateHttpSession(), 0);
  EXPECT_EQ(c.error, quenlark::kHttpErrUnauthorized);
  c.CloseHttpSession(0);
  EXPECT_EQ(trace.text.find("s3cret"), std::string::npos) << trace.text;
}

TEST_F(HttpHelper, AbortFromAnotherThreadEndsABlockedRead) {
  CHttpClient c;
  Aim(c, "/stall");
  c.timeout_ms = 0;  // no receive limit: only the abort can end the read
  ASSERT_EQ(c.CreateHttpSession(), 1);
  char buf[64];
  ASSERT_EQ(c.Read(buf, sizeof buf), 5u);
  EXPECT_EQ(c.last_read(), CHttpClient::ReadOutcome::kData);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.CloseRequestHandle();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Read(buf, sizeof buf), 0u);
  const double waited = SecondsSince(t0);
  aborter.join();
  EXPECT_EQ(c.last_read(), CHttpClient::ReadOutcome::kFailed);
  EXPECT_EQ(c.error, quenlark::kHttpErrRead);
  EXPECT_EQ(plat::GetLastInternetError(), plat::ERROR_INTERNET_OPERATION_CANCELLED);
  if (kTimed) {
    EXPECT_LT(waited, 0.2 + 0.5);
  }
  EXPECT_EQ(c.Read(buf, sizeof buf), 0u);  // stays aborted, still safe to close
  EXPECT_EQ(c.CloseHttpSession(0), 1);
}

TEST_F(HttpHelper, ReceiveTimeoutAndSocket) {
  CHttpClient c;
  Aim(c, "/stall");
  c.timeout_ms = 300;
  ASSERT_EQ(c.CreateHttpSession(), 1);
  char buf[64];
  EXPECT_EQ(c.Read(buf, sizeof buf), 5u);
  EXPECT_EQ(c.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(c.last_read(), CHttpClient::ReadOutcome::kFailed);
  EXPECT_EQ(plat::GetLastInternetError(), plat::ERROR_INTERNET_TIMEOUT);
  c.CloseHttpSession(0);

  // The request's socket, with the receive buffer the client asked for.
  plat::InternetSession session(quenlark::kHttpUserAgent, 0);
  auto connection = session.Connect("127.0.0.1", static_cast<plat::WORD>(port_), 0);
  auto request = connection->OpenRequest("/stall", 0);
  int fd = -2;
  EXPECT_FALSE(request->QuerySocket(&fd));  // not sent yet
  ASSERT_TRUE(request->Send());
  plat::DWORD available = 0;
  ASSERT_TRUE(request->QueryDataAvailable(&available));
  EXPECT_EQ(available, 5u);
  ASSERT_TRUE(request->QuerySocket(&fd));
  ASSERT_GE(fd, 0);
  const int bytes = 65536;
  EXPECT_TRUE(request->SetSocketOption(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes));
  int got = 0;
  socklen_t len = sizeof got;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len);
  EXPECT_GE(got, 65536);  // the kernel doubles it
}

TEST_F(HttpHelper, StopRequestIsAbortedAtTheTimeoutAndItsThreadJoined) {
  struct Row {
    int32_t timeout_ms;
    double limit_s;
  } rows[] = {{300, 1.3}, {0, 0.8}};
  for (const Row& r : rows) {
    CHttpClient c;
    Aim(c, "/stall");
    ASSERT_EQ(c.CreateHttpSession(), 1);
    Aim(c, "/stop?delay=5000");
    c.timeout_ms = r.timeout_ms;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.CloseHttpSession(1), 1);
    if (kTimed) {
      EXPECT_LT(SecondsSince(t0), r.limit_s) << r.timeout_ms;
    }
  }
}

TEST(HttpTls, CertificateErrorsAreClassifiedAndIgnorable) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificates(dir));
  setenv("QUENLARK_CA_FILE", (dir / "ca.pem").c_str(), 1);
  struct Row {
    std::string cert;
    plat::DWORD last_error;
    int32_t err_code;
  } rows[] = {
      {"good", 0, 0},
      {"selfsigned", plat::ERROR_INTERNET_INVALID_CA, 4001},
      {"expired", plat::ERROR_INTERNET_SEC_CERT_DATE_INVALID, 4002},
      {"wrongname", plat::ERROR_INTERNET_SEC_CERT_CN_INVALID, 4003},
  };
  for (const Row& r : rows) {
    Peer server;
    const int port = FreePort();
    ASSERT_TRUE(StartTlsServer(server, dir, port, dir / (r.cert + ".pem"), dir / (r.cert + ".key"))) << r.cert;
    for (int32_t ignore : {0, 1}) {
      CHttpClient c;
      c.url = "https://127.0.0.1/hello.txt";
      c.port = port;
      c.ignore_cert_errors = ignore;
      const bool expect_ok = r.last_error == 0 || ignore == 1;
      plat::SetLastInternetError(0);
      ASSERT_EQ(c.CreateHttpSession(), expect_ok ? 1 : 0) << r.cert << " ignore " << ignore;
      EXPECT_EQ(c.secure(), 1);
      if (expect_ok) {
        EXPECT_EQ(ReadBody(c), "secure hello") << r.cert;
      } else {
        EXPECT_EQ(plat::GetLastInternetError(), r.last_error) << r.cert;
        EXPECT_EQ(quenlark::ConnectErrCode(c, plat::GetLastInternetError()), r.err_code) << r.cert;
      }
      c.CloseHttpSession(0);
    }
  }
  // Back to plain http: the session is re-made without TLS.
  CHttpClient c;
  c.url = "https://127.0.0.1/a";
  c.port = FreePort();
  c.CreateHttpSession();
  EXPECT_EQ(c.secure(), 1);
  c.url = "http://127.0.0.1/a";
  c.CreateHttpSession();
  EXPECT_EQ(c.secure(), 0);
  unsetenv("QUENLARK_CA_FILE");
}
