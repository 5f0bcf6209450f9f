// Sessions, connections and requests on libcurl's multi interface.
//
// Each request owns one multi handle with one easy handle. The transfer only
// advances inside Send, Read and QueryDataAvailable, on the calling thread, so
// the body buffer is filled no faster than it is drained. Abort() sets a flag and
// wakes the poll with curl_multi_wakeup, the one multi call that is safe from
// another thread.
//
// Certificates: libcurl verifies the chain against the CA file with our verify
// callback installed over its own; the callback classifies each failure (unknown
// authority, date, name), clears the ones the request's security flags ignore
// and remembers the first one it refused. The host name is checked by the
// callback too (libcurl's own check is off), so it can be ignored on its own.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "plat/http.h"
#include "plat/sync.h"

namespace plat {

namespace {

// Runs HTTP GET transfers as blocking calls with a pull-style body. A session holds settings, a
// connection adds host and port, and OpenRequest builds the URL and freezes a copy of the settings
// into the request. Send configures libcurl and pumps until the final reply headers are in; Read
// and QueryDataAvailable then pump further only when the body buffer is empty. The libcurl
// callbacks run inside Pump and share their progress with these calls through Impl. A request can
// be sent once, and failures are left in the calling thread's last internet error.
inline constexpr DWORD kInvalidCert = 12169;  // any other certificate failure
inline constexpr int kMaxRedirects = 10;

void GlobalInit() {
  // call_once makes the set-up happen a single time even if sessions are created on several
  // threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reserves one slot for the whole process, in which OnSslContext stores the Impl pointer and
// OnVerify finds it again.
int SslIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string Unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

bool IsIpv6(std::string_view host) {
  in6_addr a;
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  return inet_pton(AF_INET6, std::string(host).c_str(), &a) == 1;
}

// Folds OpenSSL's many verify errors into the few classes that a security flag can name. Whatever
// is not listed becomes kInvalidCert.
DWORD CertErrorClass(int x509_error) {
  switch (x509_error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ERROR_INTERNET_INVALID_CA;
    default:
      return kInvalidCert;
  }
}

DWORD IgnoreFlagFor(DWORD cert_class) {
  switch (cert_class) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case ERROR_INTERNET_INVALID_CA:
      return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    default:
      // No flag covers the remaining classes. A mask of 0 makes the test in OnVerify refuse the
      // certificate whatever flags are set.
      return 0;
  }
}

}  // namespace

struct HttpRequest::Impl {
  // Back pointer to the request that owns this object, used by Pump to read the abort flag.
  HttpRequest* owner = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string url;
  std::string host;  // without brackets: the host of the URL being fetched, for the name check
  InternetSession::Settings settings;
  DWORD flags = 0;
  DWORD receive_timeout_ms = 0;
  DWORD security_flags = 0;  // copied at Send for the verify callback

  bool send_started = false;
  // Set once the headers of the reply meant for the caller are complete. It ends the wait in Send,
  // lets OnBody keep data and opens the body calls.
  bool headers_final = false;
  bool connected = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  DWORD status = 0;
  bool saw_location = false;
  int redirects = 0;
  bool auth_retried = false;
  bool has_credentials = false;
  DWORD cert_error = 0;
  // Restarted by Send, by a finished connect and by each header line or body chunk; Pump measures
  // the receive time-out from it.
  ULONGLONG last_activity_ms = 0;
  std::string body;
  // Bytes of body before this position have been read already. It never passes body.size(), so
  // buffered() cannot wrap.
  size_t body_pos = 0;
  std::vector<curl_socket_t> open_sockets;  // every socket libcurl has open for us
  curl_socket_t socket = CURL_SOCKET_BAD;    // the one the request was sent on

  ~Impl() {
    // The easy handle leaves the multi handle before either is cleaned up. Clean-up may close
    // sockets through OnCloseSocket, which still works here because the members are destroyed only
    // after this body ends.
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  size_t buffered() const { return body.size() - body_pos; }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    self->last_activity_ms = MonotonicMs();
    // Bytes before the final headers belong to a reply that libcurl answers
    // itself (a redirect or an authentication challenge).
    if (self->headers_final) self->body.append(data, n);
    // libcurl treats any other count as a write error and ends the transfer, so dropped bytes are
    // reported as taken too.
    return n;
  }

  // Called by libcurl for each header line. The blank line that ends a block decides whether the
  // block is the final reply or only a step towards it, such as a 100, a redirect or a login
  // challenge.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    self->last_activity_ms = MonotonicMs();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A status line opens a new block, so a Location seen in the previous reply must not count
      // for this one.
      self->saw_location = false;
    } else if (line.size() > 9 && strncasecmp(data, "location:", 9) == 0) {
      self->saw_location = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      bool provisional = code < 200;
      // A 3xx without Location is final, because there is nothing to follow. The bound is the one
      // given to libcurl: ten redirects are passed over, and an eleventh is taken as the final
      // reply.
      if (code >= 300 && code < 400 && self->saw_location && self->redirects < kMaxRedirects) {
        ++self->redirects;
        provisional = true;
      }
      // With credentials at hand the first 401 is expected, since libcurl answers it with a login.
      // A second one means they were refused, and it goes to the caller as the status.
      if (code == 401 && self->has_credentials && !self->auth_retried) {
        self->auth_retried = true;
        provisional = true;
      }
      if (!provisional) {
        self->headers_final = true;
        self->status = static_cast<DWORD>(code);
      }
    }
    return n;
  }

  static int OnConnected(void* user, char*, char*, int, int) {
    auto* self = static_cast<Impl*>(user);
    // From here on Pump applies the receive time-out; until then only libcurl's connect time-out
    // counts.
    self->connected = true;
    self->last_activity_ms = MonotonicMs();
    // Losing attempts of a dual-stack connect are closed by now: the newest open
    // socket carries the request.
    if (!self->open_sockets.empty()) self->socket = self->open_sockets.back();
    return CURL_PREREQFUNC_OK;
  }

  static curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(user);
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs that this process starts.
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) self->open_sockets.push_back(s);
    return s;
  }

  static int OnCloseSocket(void* user, curl_socket_t s) {
    auto* self = static_cast<Impl*>(user);
    std::erase(self->open_sockets, s);
    // Forgotten before the close, because the system may give the same number to an unrelated file
    // straight afterwards and SetSocketOption would then act on that.
    if (self->socket == s) self->socket = CURL_SOCKET_BAD;
    return ::close(s);
  }

  // Called by OpenSSL for certificates of the chain, with ok at 0 when its own check failed.
  // Returning 0 stops the handshake; the reason stays in cert_error, where ErrorOf picks it up.
  static int OnVerify(int ok, X509_STORE_CTX* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl == nullptr ? nullptr : static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SslIndex()));
    if (self == nullptr) return ok;
    if (!ok) {
      const DWORD cls = CertErrorClass(X509_STORE_CTX_get_error(store));
      if ((self->security_flags & IgnoreFlagFor(cls)) == 0) {
        // Only the first refusal is kept, so a later one cannot hide the original cause.
        if (self->cert_error == 0) self->cert_error = cls;
        return 0;
      }
      // Clears an ignored failure and carries on, so the name check below still applies: ignoring
      // an expired date does not excuse a wrong host.
      X509_STORE_CTX_set_error(store, X509_V_OK);
      ok = 1;
    }
    // Depth 0 is the server's own certificate, the only one whose name has to match the host.
    if (X509_STORE_CTX_get_error_depth(store) == 0) {
      X509* cert = X509_STORE_CTX_get_current_cert(store);
      in_addr a4;
      in6_addr a6;
      const bool ip = inet_pton(AF_INET, self->host.c_str(), &a4) == 1 ||
                      inet_pton(AF_INET6, self->host.c_str(), &a6) == 1;
      // An address is compared with the certificate's IP entries and a name with its host names,
      // which is why host must carry no brackets.
      const int match = ip ? X509_check_ip_asc(cert, self->host.c_str(), 0)
                           : X509_check_host(cert, self->host.c_str(), self->host.size(), 0, nullptr);
      if (match != 1 && (self->security_flags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) == 0) {
        if (self->cert_error == 0) self->cert_error = ERROR_INTERNET_SEC_CERT_CN_INVALID;
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
      }
    }
    return ok;
  }

  static CURLcode OnSslContext(CURL* easy, void* ssl_ctx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    // The name to check is that of the URL being fetched now (a redirect may
    // have left the first host).
    auto* self = static_cast<Impl*>(user);
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      if (CURLU* u = curl_url()) {
        char* host = nullptr;
        if (curl_url_set(u, CURLUPART_URL, effective, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr)
          self->host = Unbracket(host);
        curl_free(host);
        curl_url_cleanup(u);
      }
    }
    SSL_CTX_set_ex_data(ctx, SslIndex(), user);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Impl::OnVerify);
    return CURLE_OK;
  }

  DWORD ErrorOf(CURLcode code) const {
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
      case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        // libcurl only knows that the TLS set-up failed. If OnVerify recorded a class, that more
        // exact reason is reported instead.
        return cert_error != 0 ? cert_error : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
      case CURLE_GOT_NOTHING:
      case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
      case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
      case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
      case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
      default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
  }

  // Advances the transfer until ready() holds, the transfer ends, the request
  // is aborted or the receive time-out passes. Returns 0 when ready() holds or
  // the transfer has ended, else the error to report.
  template <typename Ready>
  DWORD Pump(Ready ready) {
    while (true) {
      if (owner->aborted()) return ERROR_INTERNET_OPERATION_CANCELLED;
      int running = 0;
      // Runs before the idle test, so bytes that came in while the caller was away restart the
      // clock before it is judged.
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Tested again because an abort may arrive while libcurl works; cancelling then wins over
      // data that has just become ready.
      if (owner->aborted()) return ERROR_INTERNET_OPERATION_CANCELLED;
      if (ready() || done) return 0;
      int wait_ms = 1000;
      if (connected && receive_timeout_ms != 0) {
        const ULONGLONG idle = MonotonicMs() - last_activity_ms;
        if (idle >= receive_timeout_ms) return ERROR_INTERNET_TIMEOUT;
        // Sleeps no longer than the time-out has left: with a limit of 300 ms and 120 ms idle, the
        // wait is min(1000, 180) = 180 ms.
        wait_ms = static_cast<int>(std::min<ULONGLONG>(wait_ms, receive_timeout_ms - idle));
      }
      // A wakeup sent just before this call is not lost: it makes the poll return at once, and the
      // loop then sees the abort flag.
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

// ---- InternetSession

InternetSession::InternetSession(std::string user_agent, DWORD flags) : flags_(flags) {
  GlobalInit();
  settings_.user_agent = std::move(user_agent);
}

InternetSession::~InternetSession() = default;

// Takes effect for requests opened later, as each request works on its own copy of the settings. A
// named proxy type needs a proxy string, and a refused call changes nothing.
bool InternetSession::SetProxy(DWORD access_type, std::string_view proxy) {
  if ((access_type != INTERNET_OPEN_TYPE_PRECONFIG && access_type != INTERNET_OPEN_TYPE_DIRECT &&
       access_type != INTERNET_OPEN_TYPE_PROXY) ||
      (access_type == INTERNET_OPEN_TYPE_PROXY && proxy.empty())) {
    SetLastInternetError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.access_type = access_type;
  settings_.proxy = std::string(proxy);
  return true;
}

void InternetSession::SetConnectTimeoutMs(DWORD ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.connect_timeout_ms = ms;
}

void InternetSession::SetCaFile(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.ca_file = std::move(path);
}

InternetSession::Settings InternetSession::Snapshot() const {
  // Copied under the lock, so a request never sees settings that another thread has changed
  // halfway.
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::unique_ptr<HttpConnection> InternetSession::Connect(std::string_view host, WORD port, DWORD flags) {
  if (host.empty() || host.size() > 256) {
    SetLastInternetError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  // Flags are only added on the way down, from session to connection to request. A lower level
  // cannot switch off one set above it.
  return std::unique_ptr<HttpConnection>(new HttpConnection(*this, std::string(host), port, flags | flags_));
}

// ---- HttpConnection

HttpConnection::HttpConnection(const InternetSession& session, std::string host, WORD port, DWORD flags)
    : session_(session), host_(std::move(host)), port_(port), flags_(flags) {}

HttpConnection::~HttpConnection() = default;

std::unique_ptr<HttpRequest> HttpConnection::OpenRequest(std::string_view object, DWORD flags) {
  flags |= flags_;
  const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  const std::string bare = Unbracket(host_);
  std::string url = secure ? "https://" : "http://";
  if (IsIpv6(bare)) {
    url += '[';
    url += bare;
    url += ']';
  } else {
    url += bare;
  }
  const WORD port = port_ != 0 ? port_ : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  url += ':';
  url += std::to_string(port);
  if (object.empty() || object.front() != '/') url += "/";
  url += object;
  CURLU* check = curl_url();
  const CURLUcode rc = check == nullptr ? CURLUE_OUT_OF_MEMORY : curl_url_set(check, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(check);
  if (rc != CURLUE_OK) {
    SetLastInternetError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  return std::unique_ptr<HttpRequest>(new HttpRequest(std::move(url), bare, port, session_.Snapshot(), flags));
}

// ---- HttpRequest

HttpRequest::HttpRequest(std::string url, std::string host, WORD port, InternetSession::Settings settings,
                         DWORD flags)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  // Made here, before the object can be shared, so Abort() may read them.
  impl_->multi = curl_multi_init();
  impl_->easy = curl_easy_init();
  impl_->url = std::move(url);
  impl_->host = std::move(host);
  impl_->settings = std::move(settings);
  impl_->flags = flags;
  // Looked up once, when the request is created. Credentials remembered later do not reach it.
  impl_->has_credentials = FindCredentials(impl_->host, port, user_, password_);
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::SetReceiveTimeoutMs(DWORD ms) { impl_->receive_timeout_ms = ms; }

// Blocks until the final headers are in, while the body may still be on its way. An HTTP error
// status such as 404 still counts as success here; StatusCode tells them apart.
bool HttpRequest::Send() {
  Impl& r = *impl_;
  auto fail = [](DWORD error) {
    SetLastInternetError(error);
    return false;
  };
  if (r.send_started) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (aborted()) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
  // Set before anything can fail, so a request whose Send failed cannot be sent again and a new
  // one has to be opened.
  r.send_started = true;
  // Fixed for the whole transfer; changing the request's flags after this point does not affect
  // OnVerify.
  r.security_flags = security_flags_;
  if (r.multi == nullptr || r.easy == nullptr) return fail(ERROR_INTERNET_INTERNAL_ERROR);
  CURL* e = r.easy;
  const auto& s = r.settings;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
  // 0 means no limit; libcurl's 0 would mean its own default.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   s.connect_timeout_ms == 0 ? static_cast<long>(INT_MAX) : static_cast<long>(s.connect_timeout_ms));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::OnConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &r);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &r);
  switch (s.access_type) {
    case INTERNET_OPEN_TYPE_DIRECT:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
    case INTERNET_OPEN_TYPE_PROXY:
      curl_easy_setopt(e, CURLOPT_PROXY, s.proxy.c_str());
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      break;
    default:
      break;  // libcurl reads http_proxy, https_proxy and no_proxy
  }
  if (r.flags & INTERNET_FLAG_SECURE) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    // A resumed TLS session skips the certificate exchange, and OnVerify would then not run.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &r);
    std::string ca = s.ca_file;
    // The session's own file comes first, then the environment variable; with neither, libcurl
    // keeps its built-in choice.
    if (ca.empty()) {
      const char* env = std::getenv("QUENLARK_CA_FILE");
      if (env != nullptr) ca = env;
    }
    // libcurl copies string options, so the local string may go out of scope.
    if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
  }
  if (r.has_credentials) {
    curl_easy_setopt(e, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str());
    // With two schemes allowed, libcurl first asks without a login to learn which one the server
    // wants. That is the 401 that OnHeader passes over.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  HttpTrace("HttpRequest Send GET");  // no URL: it may carry credentials or private paths
  r.last_activity_ms = MonotonicMs();
  // Requests speak HTTP/1.1: the per-server limit is the 1.1 one.
  DWORD max_conns = 0;
  InternetQueryOption(INTERNET_OPTION_MAX_CONNS_PER_SERVER, &max_conns);
  // 0 leaves libcurl's own setting alone. The value is read at each Send, so a later change of the
  // option does not reach a running request.
  if (max_conns) curl_multi_setopt(r.multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(max_conns));
  if (curl_multi_add_handle(r.multi, e) != CURLM_OK) return fail(ERROR_INTERNET_INTERNAL_ERROR);
  DWORD error = r.Pump([&] { return r.headers_final; });
  // The transfer can end before any final headers came. A libcurl error is translated; a clean end
  // without them counts as an invalid reply.
  if (error == 0 && !r.headers_final) error = r.result != CURLE_OK ? r.ErrorOf(r.result) : ERROR_HTTP_INVALID_SERVER_RESPONSE;
  if (error != 0) {
    HttpTrace("HttpRequest Send failed " + std::to_string(error));
    return fail(error);
  }
  return true;
}

DWORD HttpRequest::StatusCode() const { return impl_->headers_final ? impl_->status : 0; }

// Waits until at least one byte is buffered or the transfer ends. True with 0 bytes means the end
// of the body.
bool HttpRequest::QueryDataAvailable(DWORD* bytes) {
  Impl& r = *impl_;
  *bytes = 0;
  if (aborted()) {
    SetLastInternetError(ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  if (!r.headers_final) {
    SetLastInternetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return false;
  }
  DWORD error = r.buffered() > 0 ? 0 : r.Pump([&] { return r.buffered() > 0; });
  // Bytes that arrived before a failure are handed out first. The error shows up only once the
  // buffer is empty.
  if (error == 0 && r.buffered() == 0 && r.result != CURLE_OK) error = r.ErrorOf(r.result);
  if (error != 0) {
    SetLastInternetError(error);
    return false;
  }
  *bytes = static_cast<DWORD>(std::min<size_t>(r.buffered(), 0xFFFFFFFFu));
  return true;
}

bool HttpRequest::Read(void* buffer, DWORD size, DWORD* read) {
  Impl& r = *impl_;
  *read = 0;
  DWORD available = 0;
  if (!QueryDataAvailable(&available)) return false;
  // May give fewer bytes than asked for, so callers loop until a read yields 0. Asking for 0 bytes
  // also yields 0, even before the end.
  const size_t n = std::min<size_t>(available, size);
  if (n > 0) std::memcpy(buffer, r.body.data() + r.body_pos, n);
  r.body_pos += n;
  if (r.body_pos == r.body.size()) {
    // Emptied only when fully read, which avoids moving the remaining bytes after each small read.
    r.body.clear();
    r.body_pos = 0;
  }
  *read = static_cast<DWORD>(n);
  return true;
}

void HttpRequest::Abort() {
  // The flag is set before the wakeup, so that Pump finds it when the poll returns.
  aborted_.store(true);
  if (impl_->multi != nullptr) curl_multi_wakeup(impl_->multi);
}

bool HttpRequest::QuerySocket(int* socket) {
  *socket = -1;
  if (!impl_->connected) {
    SetLastInternetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return false;
  }
  *socket = impl_->socket;
  return true;
}

bool HttpRequest::SetSocketOption(int level, int name, const void* value, unsigned length) {
  int s = -1;
  // Catches that closed case as well. If setsockopt itself fails, the last internet error is not
  // changed.
  if (!QuerySocket(&s) || s < 0) return false;
  return setsockopt(s, level, name, value, length) == 0;
}

}  // namespace plat
