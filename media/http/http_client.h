// CHttpClient: one HTTP GET at a time for its owner, read by pulling.
//
// The owner writes the settings (url, port, access_type, proxy_name, proxy_port,
// timeout_ms, ignore_cert_errors), calls CreateHttpSession, reads the body with
// Read and ends with CloseHttpSession. A failure records its code in `error`
// (never cleared by the client) and leaves the platform's last internet error as
// the failed call set it; ConnectErrCode turns the two into the owners' report.
//
// The client is used by its owner's thread; only CloseRequestHandle may be
// called from another thread, to end a Read blocked there. The stop request of
// CloseHttpSession(1) runs on a closing thread that works on its own copy of the
// settings and its own session; after the time-out its request is aborted and
// the thread joined, so nothing outlives the call.
#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <string>

#include "plat/http.h"
#include "plat/sync.h"

namespace quenlark {

// Error codes recorded in CHttpClient::error.
inline constexpr int32_t kHttpErrNoSession = 2001;
inline constexpr int32_t kHttpErrBadUrl = 2002;
inline constexpr int32_t kHttpErrConnect = 2003;
inline constexpr int32_t kHttpErrOpenRequest = 2004;
inline constexpr int32_t kHttpErrSend = 2005;
inline constexpr int32_t kHttpErrNotFound = 2006;
inline constexpr int32_t kHttpErrUnauthorized = 2007;
inline constexpr int32_t kHttpErrStatus = 2008;
inline constexpr int32_t kHttpErrRead = 2009;
inline constexpr int32_t kHttpErrState = 2010;
inline constexpr int32_t kHttpErrScheme = 4000;

// The user agent of every request.
inline constexpr const char kHttpUserAgent[] = "Zerizerar-Ere";

class CHttpClient {
 public:
  // How the last Read ended.
  enum class ReadOutcome { kNone, kData, kEndOfBody, kFailed };

  // Settings, written by the owner before a request; never clamped.
  std::string url;
  int32_t port = 80;          // low 16 bits used; 0: the scheme's default; a port in url is ignored
  int32_t access_type = 0;    // 0 environment proxy settings, 1 direct, 2 named proxy
  std::string proxy_name;
  int32_t proxy_port = 80;
  int32_t timeout_ms = 10000;  // connect and receive (0: no limit), and the closing thread's wait (0: none)
  int32_t ignore_cert_errors = 0;
  int32_t error = -1;  // last failure code; set on failure only

  CHttpClient();
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // The request state machine: connect, send, status. 1 success (status 200 or
  // 204), 0 failure after a 50 ms pause.
  plat::BOOL CreateHttpSession();
  // Blocks until body bytes arrive; 0 at the end of the body or on failure
  // (2009 recorded); last_read() tells which.
  plat::DWORD Read(void* buffer, plat::DWORD count);
  ReadOutcome last_read() const { return last_read_; }
  // Closes the main request and connection; stop = 1 also sends the stop request
  // to url (the owner has put the stop URL there) and waits for it up to timeout_ms.
  plat::BOOL CloseHttpSession(plat::BOOL stop);
  // Thread-safe: aborts the main request so that a blocked Read returns, and
  // every main request opened after it until ClearAbort, so that an owner
  // between two requests cannot block again before it sees its stop.
  void CloseRequestHandle();
  // Owner thread: requests opened from now on are not aborted.
  void ClearAbort() { main_aborted_ = false; }
  // Whether the failures since CloseRequestHandle are the abort it asked for.
  bool AbortRequested() const { return main_aborted_; }
  // The main request's credentials (at most 255 characters each). 0 without a request.
  plat::BOOL GetUserPassword(std::string& user, std::string& password, int32_t& known);
  // The main request exists and gives its socket information.
  bool RequestUsable();
  // Blocks until body bytes are waiting or the body has ended; *bytes is what Read
  // can return at once (0 at the end). False without a usable request or on failure.
  bool QueryDataAvailable(plat::DWORD* bytes);
  // The main request's HTTP status, 0 without a request.
  plat::DWORD StatusCode();

  // Component of url: 0 scheme, 1 host, 2 empty, 3 user, 4 password, 5 path,
  // 6 extra information (query with its "?"); other indexes empty. IPv6 literal
  // hosts are bracketed before cracking.
  static std::string GetUrlComponent(const std::string& url, int index);

  // Steps of the state machine, public for the owners and for tests.
  plat::BOOL CheckScheme();
  plat::BOOL OpenHttpSession(plat::BOOL main);
  plat::BOOL SendRequest(plat::HttpRequest* request, plat::BOOL record);
  void SetReceiveBuffer();
  plat::BOOL CreateInternetSession();
  plat::BOOL RecreateSession(bool secure);
  plat::BOOL SendModeStop();

  int32_t request_state() const { return request_state_; }
  int32_t secure() const { return secure_; }
  int32_t credentials_known() const { return credentials_known_; }
  bool has_session() const { return session_ != nullptr; }
  bool has_main_request() const { return main_request_ != nullptr; }

 private:
  struct StopCopy {};
  CHttpClient(StopCopy, const CHttpClient& from);
  bool MakeSession(bool secure);
  void AbortStopRequest();

  std::unique_ptr<plat::InternetSession> session_;
  std::unique_ptr<plat::HttpConnection> main_connection_;
  std::unique_ptr<plat::HttpRequest> main_request_;
  std::unique_ptr<plat::HttpConnection> second_connection_;
  std::unique_ptr<plat::HttpRequest> second_request_;
  bool stop_aborted_ = false;
  std::atomic<bool> main_aborted_{false};
  int32_t credentials_known_ = 0;
  int32_t request_state_ = 0;
  int32_t secure_ = 0;
  ReadOutcome last_read_ = ReadOutcome::kNone;
  plat::CriticalSection request_lock_;
};

// The owners' report of a failed connect: 4002, 4003 or 4001 for the last
// internet errors 12037, 12038 and 12045; else 4000 when the client recorded
// 4000 (the field is then cleared); else 0 (nothing to report).
int32_t ConnectErrCode(CHttpClient& client, plat::DWORD last_error);

}  // namespace quenlark
