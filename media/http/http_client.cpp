#include "http/http_client.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace quenlark {

namespace {

constexpr size_t kComponentChars = 256;
constexpr size_t kCredentialChars = 255;
constexpr int kReceiveBufferBytes = 65536;

plat::DWORD SessionFlags(bool secure) {
  return plat::INTERNET_FLAG_DONT_CACHE | (secure ? plat::INTERNET_FLAG_SECURE : 0);
}

}  // namespace

CHttpClient::CHttpClient() { MakeSession(false); }

// Copies settings only. The requests and connections stay with the original, and the copy opens a
// session of its own in the same secure mode, so the two can work on different threads.
CHttpClient::CHttpClient(StopCopy, const CHttpClient& from)
    : url(from.url),
      port(from.port),
      access_type(from.access_type),
      proxy_name(from.proxy_name),
      proxy_port(from.proxy_port),
      timeout_ms(from.timeout_ms),
      ignore_cert_errors(from.ignore_cert_errors),
      error(from.error),
      secure_(from.secure_) {
  MakeSession(secure_ != 0);
}

CHttpClient::~CHttpClient() {
  // Held so that an abort from another thread can't be using the request while it is destroyed.
  // The order goes from request to connection to session, each released before the object it was
  // opened from.
  plat::AutoLock lock(request_lock_);
  main_request_.reset();
  main_connection_.reset();
  session_.reset();
}

bool CHttpClient::MakeSession(bool secure) {
  // The old session goes first, so a failed creation leaves session_ null. OpenHttpSession tests
  // for that and reports kHttpErrNoSession.
  session_.reset();
  try {
    session_ = std::make_unique<plat::InternetSession>(kHttpUserAgent, SessionFlags(secure));
  } catch (...) {
    return false;
  }
  session_->SetConnectTimeoutMs(static_cast<plat::DWORD>(timeout_ms));
  return true;
}

std::string CHttpClient::GetUrlComponent(const std::string& url, int index) {
  if (url.empty()) return std::string();
  std::string cracked = url;
  std::string scheme;
  std::string rest;
  bool split = false;
  if (url.compare(0, 7, "http://") == 0) {
    scheme = "http://";
    rest = url.substr(7);
    split = true;
  } else if (url.compare(0, 7, "https:/") == 0) {
    scheme = "https://";
    rest = url.size() > 8 ? url.substr(8) : std::string();
    split = true;
  }
  if (split) {
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      // A user part is kept out of the IPv6 test: "user:pw@cam:80" is no literal.
      const std::string part = rest.substr(0, slash);
      const size_t at = part.rfind('@');
      const std::string userinfo = at == std::string::npos ? std::string() : part.substr(0, at + 1);
      std::string host = part.substr(userinfo.size());
      if (host.find('.') == std::string::npos && std::count(host.begin(), host.end(), ':') >= 2) {
        if (host.find('[') == std::string::npos) host = '[' + host;
        if (host.find(']') == std::string::npos) host += "]";
      }
      cracked = scheme + userinfo + host + rest.substr(slash);
    }
  }
  plat::UrlComponents c;
  plat::CrackUrl(cracked, c, kComponentChars);  // a failure leaves every part empty
  switch (index) {
    case 0: return c.scheme;
    case 1: return c.host;
    case 3: return c.user;
    case 4: return c.password;
    case 5: return c.path;
    case 6: return c.extra;
    default: return std::string();
  }
}

plat::BOOL CHttpClient::RecreateSession(bool secure) { return MakeSession(secure) ? 1 : 0; }

// Keeps secure_ in step with the URL's scheme and rebuilds the session only when it changes
// between http and https. Any other scheme, or an empty one from a URL that failed to crack, gives
// 0.
plat::BOOL CHttpClient::CheckScheme() {
  const std::string scheme = GetUrlComponent(url, 0);
  if (strcasecmp(scheme.c_str(), "http") == 0) {
    if (secure_ == 1) {
      secure_ = 0;
      return RecreateSession(false);
    }
    return 1;
  }
  if (strcasecmp(scheme.c_str(), "https") == 0) {
    if (secure_ == 0) {
      secure_ = 1;
      return RecreateSession(true);
    }
    return 1;
  }
  return 0;
}

plat::BOOL CHttpClient::CreateInternetSession() {
  plat::HttpTrace("CreateInternetSession CInternetSession");
  if (!MakeSession(false)) {
    plat::HttpTrace("CreateInternetSession CInternetSession Err");
    return 0;
  }
  return 1;
}

plat::BOOL CHttpClient::OpenHttpSession(plat::BOOL main) {
  if (url.empty()) {
    error = kHttpErrBadUrl;
    return 0;
  }
  if (session_ == nullptr) {
    error = kHttpErrNoSession;
    return 0;
  }
  if (!CheckScheme()) {
    error = kHttpErrScheme;
    return 0;
  }
  bool ok = false;
  switch (access_type) {
    case 0: ok = session_->SetProxy(plat::INTERNET_OPEN_TYPE_PRECONFIG, ""); break;
    case 1: ok = session_->SetProxy(plat::INTERNET_OPEN_TYPE_DIRECT, ""); break;
    case 2:
      ok = session_->SetProxy(plat::INTERNET_OPEN_TYPE_PROXY, proxy_name + ":" + std::to_string(proxy_port));
      break;
    default: plat::SetLastInternetError(plat::ERROR_INTERNET_INVALID_OPTION); break;
  }
  if (!ok) {
    plat::HttpTrace("OpenHttpSession SetOption Err");
    return 0;
  }
  session_->SetConnectTimeoutMs(static_cast<plat::DWORD>(timeout_ms));

  const std::string host = GetUrlComponent(url, 1);
  if (host.empty()) {
    error = kHttpErrBadUrl;
    return 0;
  }
  const plat::WORD connect_port = static_cast<plat::WORD>(port & 0xFFFF);
  plat::UrlComponents login;
  login.scheme = secure_ ? "https" : "http";
  login.host = host;
  login.user = GetUrlComponent(url, 3);
  login.password = GetUrlComponent(url, 4);
  plat::RememberUrlCredentials(login, connect_port);
  const plat::DWORD flags = secure_ ? SessionFlags(true) : 0;
  std::unique_ptr<plat::HttpConnection> connection = session_->Connect(host, connect_port, flags);
  if (connection == nullptr) {
    error = kHttpErrConnect;
    return 0;
  }
  const std::string object = GetUrlComponent(url, 5) + GetUrlComponent(url, 6);
  if (object.empty()) {
    error = kHttpErrBadUrl;
    return 0;
  }
  std::unique_ptr<plat::HttpRequest> request = connection->OpenRequest(object, SessionFlags(secure_ != 0));
  if (request == nullptr) {
    error = kHttpErrOpenRequest;
    return 0;
  }
  plat::AutoLock lock(request_lock_);
  if (main) {
    main_request_ = std::move(request);
    main_connection_ = std::move(connection);
    if (main_aborted_) main_request_->Abort();
  } else {
    second_request_ = std::move(request);
    second_connection_ = std::move(connection);
    if (stop_aborted_) second_request_->Abort();
  }
  return 1;
}

// With record 0 a failed send leaves error as it was, which SendModeStop uses. A failure also
// forgets that credentials were known.
plat::BOOL CHttpClient::SendRequest(plat::HttpRequest* request, plat::BOOL record) {
  request->SetReceiveTimeoutMs(static_cast<plat::DWORD>(timeout_ms));
  // Certificate checks are relaxed only for https with ignore_cert_errors set to 1. The bits are
  // added to the request's present flags so that those are kept.
  if (secure_ == 1 && ignore_cert_errors == 1)
    request->SetSecurityFlags(request->security_flags() | plat::SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                              plat::SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                              plat::SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
  if (!request->Send()) {
    if (record) error = kHttpErrSend;
    credentials_known_ = 0;
    return 0;
  }
  return 1;
}

void CHttpClient::SetReceiveBuffer() {
  if (main_request_ == nullptr) return;
  const int bytes = kReceiveBufferBytes;
  main_request_->SetSocketOption(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

plat::DWORD CHttpClient::StatusCode() { return main_request_ != nullptr ? main_request_->StatusCode() : 0; }

// Steps request_state_ from 1 (open) through 2 (send) and 3 (check status) to 4 on success, then
// sets it back to 0 on every outcome. Only 200 and 204 succeed. An exception counts as failure and
// leaves error as it was.
plat::BOOL CHttpClient::CreateHttpSession() {
  const plat::DWORD t0 = plat::timeGetTime();
  (void)t0;
  request_state_ = 1;
  bool ok = false;
  try {
    while (true) {
      if (request_state_ == 1) {
        if (OpenHttpSession(1)) {
          request_state_ = 2;
          continue;
        }
        // Failure to open replaces the session, so the next attempt starts with a new one.
        CreateInternetSession();
        break;
      }
      if (request_state_ == 2) {
        if (!SendRequest(main_request_.get(), 1)) break;
        request_state_ = 3;
        SetReceiveBuffer();
        continue;
      }
      if (request_state_ == 3) {
        const plat::DWORD status = StatusCode();
        if (status == 200 || status == 204) {
          request_state_ = 4;
          ok = true;
        } else if (status == 401) {
          error = kHttpErrUnauthorized;
        } else if (status == 404) {
          error = kHttpErrNotFound;
        } else {
          error = kHttpErrStatus;
        }
        break;
      }
      error = kHttpErrState;
      break;
    }
  } catch (...) {
    ok = false;
  }
  // The pause limits how fast a caller that retries in a loop can repeat a failing attempt.
  if (!ok) plat::Sleep(50);
  request_state_ = 0;
  return ok ? 1 : 0;
}

// A result of 0 is ambiguous, so last_read_ tells the cases apart: kFailed for no usable request
// or a read error, kEndOfBody when bytes were asked for and none came, kData otherwise. It starts
// as kFailed so that the early returns need not set it.
plat::DWORD CHttpClient::Read(void* buffer, plat::DWORD count) {
  last_read_ = ReadOutcome::kFailed;
  int socket = -1;
  if (main_request_ == nullptr || !main_request_->QuerySocket(&socket)) return 0;
  plat::DWORD read = 0;
  if (!main_request_->Read(buffer, count, &read)) {
    error = kHttpErrRead;
    return 0;
  }
  last_read_ = read == 0 && count != 0 ? ReadOutcome::kEndOfBody : ReadOutcome::kData;
  return read;
}

bool CHttpClient::RequestUsable() {
  int socket = -1;
  return main_request_ != nullptr && main_request_->QuerySocket(&socket);
}

bool CHttpClient::QueryDataAvailable(plat::DWORD* bytes) {
  *bytes = 0;
  return RequestUsable() && main_request_->QueryDataAvailable(bytes);
}

void CHttpClient::CloseRequestHandle() {
  plat::AutoLock lock(request_lock_);
  main_aborted_ = true;
  if (main_request_ != nullptr) main_request_->Abort();
}

// The flag is set under the same lock that stores the second request, so an abort is not lost
// whichever comes first.
void CHttpClient::AbortStopRequest() {
  plat::AutoLock lock(request_lock_);
  stop_aborted_ = true;
  if (second_request_ != nullptr) second_request_->Abort();
}

// Reports what the main request holds, each part cut to 255 characters. known is 1 when the user
// name is not empty; the password doesn't count.
plat::BOOL CHttpClient::GetUserPassword(std::string& user, std::string& password, int32_t& known) {
  if (main_request_ == nullptr) {
    plat::SetLastInternetError(plat::ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return 0;
  }
  user = main_request_->user_name().substr(0, kCredentialChars);
  password = main_request_->password().substr(0, kCredentialChars);
  credentials_known_ = main_request_->user_name().empty() ? 0 : 1;
  known = credentials_known_;
  return 1;
}

plat::BOOL CHttpClient::SendModeStop() {
  if (!OpenHttpSession(0)) {
    CreateInternetSession();
    return 0;
  }
  plat::BOOL result = SendRequest(second_request_.get(), 0);
  // Status 0 means no answer could be read. Any other status, even an error such as 404, counts as
  // a delivered stop.
  if (result && second_request_->StatusCode() == 0) {
    plat::HttpTrace("SendModeStop QueryInfoStatusCode Err");
    result = 0;
  }
  plat::AutoLock lock(request_lock_);
  second_request_.reset();
  second_connection_.reset();
  return result;
}

// Releases the main request and, when stop is 1, sends the stop request through a copy. It returns
// 1 even if the stop fails; that shows only in error.
plat::BOOL CHttpClient::CloseHttpSession(plat::BOOL stop) {
  if (main_request_ == nullptr && main_connection_ == nullptr) return 1;
  {
    plat::AutoLock lock(request_lock_);
    main_request_.reset();
    main_connection_.reset();
  }
  if (stop != 1) return 1;
  std::unique_ptr<CHttpClient> copy;
  try {
    copy.reset(new CHttpClient(StopCopy{}, *this));
  } catch (...) {
    return 1;
  }
  plat::Event finished(true);
  std::thread closing;
  try {
    closing = std::thread([&copy, &finished] {
      copy->SendModeStop();
      finished.Set();
    });
  } catch (const std::system_error&) {
    return 1;
  }
  const plat::DWORD wait_ms = static_cast<plat::DWORD>(std::max(timeout_ms, 0));
  // On timeout the abort makes the pending send return, so that the join below can finish.
  if (plat::WaitForSingle(finished, wait_ms) != plat::WAIT_OBJECT_0) copy->AbortStopRequest();
  // The thread uses copy and finished by reference, so it must end before they go out of scope.
  closing.join();
  // The copy began with this client's error, so a difference means the stop attempt set a new one.
  if (copy->error != error) error = copy->error;
  return 1;
}

// Certificate failures in last_error take precedence over the client's own error. A scheme error
// is cleared once reported, so a second call no longer returns 4000 for it; 0 means neither
// applies.
int32_t ConnectErrCode(CHttpClient& client, plat::DWORD last_error) {
  switch (last_error) {
    case plat::ERROR_INTERNET_SEC_CERT_DATE_INVALID: return 4002;
    case plat::ERROR_INTERNET_SEC_CERT_CN_INVALID: return 4003;
    case plat::ERROR_INTERNET_INVALID_CA: return 4001;
    default: break;
  }
  if (client.error == kHttpErrScheme) {
    client.error = 0;
    return 4000;
  }
  return 0;
}

}  // namespace quenlark
