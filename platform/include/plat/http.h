// HTTP sessions: one GET at a time per request object, read by pulling.
//
// Model: an InternetSession holds what every request made from it shares (user
// agent, proxy mode, connect time-out, secure flag, CA file). A connection made
// from it names a host and port; a request opened on the connection names the
// object (path plus query) and runs one GET. Send() blocks until the final
// status line and headers have arrived (redirects are followed, Basic and Digest
// credentials are answered); Read() and QueryDataAvailable() block until body
// bytes are buffered or the body has ended. Abort() may be called from any
// thread: a blocked call returns at once with ERROR_INTERNET_OPERATION_CANCELLED
// and every later call fails the same way; the object stays valid until its
// owner deletes it (Abort() must not race the destructor: owners hold a lock).
//
// Failing calls set the calling thread's last internet error (GetLastInternetError),
// with the classic numbers below, and leave it untouched on success.
//
// Credentials given in a URL's user part are remembered for the process by host
// and port (then by host alone) and answer Basic and Digest challenges. They
// never appear in a trace line: HttpTrace masks user parts of URLs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "plat/types.h"

namespace plat {

// Last-error numbers of internet calls.
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

// Access types of a session.
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the environment's proxy variables
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;  // the named proxy "host:port"

// Session, connection and request flags.
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_DONT_CACHE = 0x04000000;

// Security flags of a request: certificate errors to ignore.
inline constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

inline constexpr WORD INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr WORD INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr DWORD ERROR_SUCCESS = 0;

// The calling thread's last internet error (0 before any failure).
DWORD GetLastInternetError();
void SetLastInternetError(DWORD error);

// Always ERROR_SUCCESS: the network is assumed reachable; the connect of each
// request reports what actually fails.
DWORD InternetAttemptConnect(DWORD reserved);

// Process-wide options. The connection limits per server (HTTP/1.1 and
// HTTP/1.0 servers; 0 or unset: libcurl's default, no limit) apply to every
// request made after they are set.
inline constexpr DWORD INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;
inline constexpr DWORD INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74;
// Fails (ERROR_INTERNET_INVALID_OPTION) for any other option.
bool InternetSetOption(DWORD option, DWORD value);
bool InternetQueryOption(DWORD option, DWORD* value);

// Parts of a URL "scheme://user:password@host:port/path?extra". Nothing is decoded.
struct UrlComponents {
  std::string scheme;
  std::string host;  // as written, an IPv6 literal with its brackets
  WORD port = 0;     // 0 when the URL names none
  std::string user;
  std::string password;
  std::string path;   // from the first "/" after the authority
  std::string extra;  // from the first "?" or "#" on
};

// Cracks url. Fails (false, last error set) when the URL has no "scheme://", a
// bad port, or a component longer than max_component_chars
// (ERROR_INSUFFICIENT_BUFFER); out is then left empty.
bool CrackUrl(std::string_view url, UrlComponents& out, size_t max_component_chars = 256);

// The process's credential store. Lookups try host and port, then host alone.
void RememberCredentials(std::string_view host, WORD port, std::string_view user,
                         std::string_view password);
bool FindCredentials(std::string_view host, WORD port, std::string& user, std::string& password);
// Remembers url's user and password, percent-decoded, for url.host and the
// port a connection will use (0: the scheme's default). No user: nothing.
void RememberUrlCredentials(const UrlComponents& url, WORD port);
void ForgetAllCredentialsForTesting();

// Replaces "user[:password]@" in every URL in text with "***@".
std::string MaskCredentials(std::string_view text);
// Writes a trace line, credentials masked, through the process trace
// (plat/trace.h; its test sink captures it).
void HttpTrace(std::string_view line);

class HttpConnection;
class HttpRequest;

class InternetSession {
 public:
  // flags: INTERNET_FLAG_SECURE makes requests use TLS by default.
  InternetSession(std::string user_agent, DWORD flags);
  ~InternetSession();
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  // access_type: PRECONFIG, DIRECT or PROXY (proxy "host:port"). Fails with
  // ERROR_INTERNET_INVALID_OPTION for another type or PROXY without a name.
  bool SetProxy(DWORD access_type, std::string_view proxy);
  // 0: no limit.
  void SetConnectTimeoutMs(DWORD ms);
  // CA certificates for requests (PEM file); empty: QUENLARK_CA_FILE or the system bundle.
  void SetCaFile(std::string path);

  // Names a host (a name, an IPv4 address, or an IPv6 address with or without
  // brackets) and port (0: the scheme's default). Fails for an empty host.
  std::unique_ptr<HttpConnection> Connect(std::string_view host, WORD port, DWORD flags);

  DWORD flags() const { return flags_; }

 private:
  friend class HttpConnection;
  friend class HttpRequest;
  struct Settings {
    std::string user_agent;
    DWORD access_type = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    DWORD connect_timeout_ms = 0;
    std::string ca_file;
  };
  DWORD flags_;
  mutable std::mutex mutex_;
  Settings settings_;
  Settings Snapshot() const;
};

class HttpConnection {
 public:
  ~HttpConnection();
  // Opens a GET for object (path plus query); flags: INTERNET_FLAG_SECURE for
  // TLS. Fails with ERROR_INTERNET_INVALID_URL for an object that does not form
  // a valid URL. The request copies what it needs: the connection and session
  // may be deleted before it.
  std::unique_ptr<HttpRequest> OpenRequest(std::string_view object, DWORD flags);
  const std::string& host() const { return host_; }
  WORD port() const { return port_; }

 private:
  friend class InternetSession;
  HttpConnection(const InternetSession& session, std::string host, WORD port, DWORD flags);
  const InternetSession& session_;
  std::string host_;
  WORD port_;
  DWORD flags_;
};

class HttpRequest {
 public:
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // 0: no limit. The longest wait for the next bytes once connected.
  void SetReceiveTimeoutMs(DWORD ms);
  DWORD security_flags() const { return security_flags_; }
  void SetSecurityFlags(DWORD flags) { security_flags_ = flags; }

  // Connects and sends the GET; blocks until the final response's headers have
  // arrived. Once only.
  bool Send();
  // The final response's status (0 before Send succeeded).
  DWORD StatusCode() const;
  // Blocks until body bytes are buffered or the body has ended. true with
  // *read = 0 at the end of the body; false on failure (timeout, reset, abort).
  bool Read(void* buffer, DWORD size, DWORD* read);
  // Blocks like Read; *bytes is what Read can return at once (0 at the end).
  bool QueryDataAvailable(DWORD* bytes);
  // Thread-safe abort; see the header comment.
  void Abort();
  bool aborted() const { return aborted_.load(); }

  // Socket information: available once Send() has connected. *socket is the
  // request's socket, or -1 when the connection has already been closed.
  bool QuerySocket(int* socket);
  // setsockopt on the request's live socket; false when there is none.
  bool SetSocketOption(int level, int name, const void* value, unsigned length);
  // The credentials the request answers challenges with (empty when none).
  const std::string& user_name() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  friend class HttpConnection;
  struct Impl;
  HttpRequest(std::string url, std::string host, WORD port, InternetSession::Settings settings,
              DWORD flags);
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> aborted_{false};
  DWORD security_flags_ = 0;
  std::string user_;
  std::string password_;
};

}  // namespace plat
