#include "connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "quenlark/rtsplib.h"

namespace quenlark::rtsplib {

// Past deadlines give 0, since poll takes a negative time-out as waiting for ever. Long waits are
// cut into slices: with 90 s left this gives 60000, and the next round about 30000.
int PollTimeoutMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

namespace {

// Waits for `events` on fd. 0 when ready, else a kRtsp... result.
int32_t WaitFor(int fd, short events, Clock::time_point deadline, int wake_fd,
                const Connection::InterruptFn& interrupted) {
  for (;;) {
    // Checked before every poll, so an interruption raised before the wait began is noticed too.
    if (interrupted && interrupted()) return kRtspAborted;
    pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(p, wake_fd >= 0 ? 2 : 1, PollTimeoutMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return kRtspConnectFailed;
    }
    // Reading empties the wake descriptor, otherwise it would stay readable and poll would return
    // at once each round. A wake-up without an interruption just continues the wait.
    if (wake_fd >= 0 && (p[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = read(wake_fd, &v, sizeof v);
      if (interrupted && interrupted()) return kRtspAborted;
    }
    // Errors and hang-ups count as ready as well; the caller's next socket call or SO_ERROR query
    // then finds the cause.
    if (p[0].revents) return 0;
    // An expired poll alone is no time-out, because it may have been just one 60-second slice.
    if (n == 0 && Clock::now() >= deadline) return kRtspTimeout;
  }
}

}  // namespace

Connection::Connection(formats::RtspReader::FrameFn on_frame)
    : reader_(
          [this](formats::RtspMessage&& m) {
            uint64_t bytes = m.body.size() + 64;
            for (const auto& [name, value] : m.headers.fields()) bytes += name.size() + value.size() + 4;
            message_bytes_ += bytes;
            if (messages_.size() >= kMaxQueuedMessages || message_bytes_ > kMaxMessageBytes) {
              overrun_ = true;
              return;
            }
            messages_.push_back(std::move(m));
          },
              on_frame ? std::move(on_frame) : formats::RtspReader::FrameFn([](uint8_t, std::span<const uint8_t>) {})) {}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  ssl_ = ssl_ctx_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  closed_by_peer_ = false;
  overrun_ = false;
  message_bytes_ = 0;
  reader_.Reset();
  messages_.clear();
}

int32_t Connection::Connect(const std::string& host_text, uint16_t port, Clock::time_point deadline, int wake_fd,
                            const InterruptFn& interrupted) {
  Close();
  std::string host = host_text;
  // The resolver wants an IPv6 address without brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
    return kRtspHostUnknown;
  int32_t result = kRtspConnectFailed;
  // Tries the addresses in resolver order until one connects. If none does, the result is that of
  // the last one tried.
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      rc = WaitFor(fd, POLLOUT, deadline, wake_fd, interrupted);
      if (rc == 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // A socket also turns writable when its connect fails; only SO_ERROR tells the two apart.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : kRtspConnectFailed;
      }
    } else if (rc != 0) {
      rc = kRtspConnectFailed;
    }
    if (rc == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      result = 0;
      break;
    }
    close(fd);
    result = rc;
    // The deadline covers all addresses together, so after a time-out or an abort there is no
    // point in trying the next.
    if (rc == kRtspAborted || rc == kRtspTimeout) break;
  }
  freeaddrinfo(list);
  return result;
}

int32_t Connection::StartTls(const std::string& host_name, bool verify, Clock::time_point deadline, int wake_fd,
                             const InterruptFn& interrupted) {
  // Needs a connected socket without TLS. Later failures close the whole connection, so the caller
  // must connect again.
  if (fd_ < 0 || ssl_) return kRtspConnectFailed;
  std::string host = host_name;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return kRtspConnectFailed;
  ssl_ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(ctx);
  if (!ssl) {
    Close();
    return kRtspConnectFailed;
  }
  ssl_ = ssl;
  // A write may take part of the data, and a repeated write may pass a different buffer address.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_fd(ssl, fd_);
  in6_addr ip{};
  const bool literal = inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
  // Server name indication carries host names only, not address literals.
  if (!literal) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (literal)
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  for (;;) {
    const int rc = SSL_connect(ssl);
    if (rc == 1) return 0;
    const int err = SSL_get_error(ssl, rc);
    int32_t waited = kRtspConnectFailed;
    // The handshake may need either direction at any step; other errors keep kRtspConnectFailed
    // and end it.
    if (err == SSL_ERROR_WANT_READ) waited = WaitFor(fd_, POLLIN, deadline, wake_fd, interrupted);
    if (err == SSL_ERROR_WANT_WRITE) waited = WaitFor(fd_, POLLOUT, deadline, wake_fd, interrupted);
    if (waited != 0) {
      ERR_clear_error();
      Close();
      return waited;
    }
  }
}

int32_t Connection::Send(const std::string& bytes, Clock::time_point deadline, int wake_fd,
                         const InterruptFn& interrupted) {
  if (fd_ < 0 || bytes.empty()) return kRtspConnectFailed;
  size_t done = 0;
  // Continues after partial writes: if 300 of 500 bytes go out, done is 300 and the next round
  // offers the remaining 200.
  while (done < bytes.size()) {
    if (ssl_) {
      const int n = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      const int err = SSL_get_error(static_cast<SSL*>(ssl_), n);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return kRtspConnectFailed;
      }
      // TLS may have to read before it can write, so the wait follows what the library asks for.
      if (int32_t rc = WaitFor(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, wake_fd, interrupted);
          rc != 0)
        return rc;
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int32_t rc = WaitFor(fd_, POLLOUT, deadline, wake_fd, interrupted); rc != 0) return rc;
      continue;
    }
    return kRtspConnectFailed;
  }
  return 0;
}

bool Connection::ReadAvailable() {
  if (fd_ < 0 || closed_by_peer_ || overrun_) return false;
  uint8_t buffer[16384];
  for (size_t taken = 0; taken < kMaxReadBytes;) {
    if (ssl_) {
      const int n = SSL_read(static_cast<SSL*>(ssl_), buffer, sizeof buffer);
      if (n > 0) {
        taken += static_cast<size_t>(n);
        if (!reader_.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n))) || overrun_) return false;
        continue;
      }
      const int err = SSL_get_error(static_cast<SSL*>(ssl_), n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
      ERR_clear_error();
      closed_by_peer_ = true;
      return false;
    }
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      if (!reader_.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n))) || overrun_) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    closed_by_peer_ = true;
    return false;
  }
  return true;  // more may wait: the next poll says so
}

int32_t Connection::Receive(Clock::time_point deadline, int wake_fd, const InterruptFn& interrupted) {
  while (messages_.empty()) {
    if (fd_ < 0) return kRtspConnectFailed;
    if (int32_t rc = WaitFor(fd_, POLLIN, deadline, wake_fd, interrupted); rc != 0) return rc;
    if (!ReadAvailable() && messages_.empty())
      return reader_.failed() || overrun_ ? kRtspProtocol : kRtspConnectFailed;
    // Interleaved frames without end keep the socket readable: the deadline
    // still holds for the message awaited.
    if (messages_.empty() && Clock::now() >= deadline) return kRtspTimeout;
  }
  return 0;
}

}  // namespace quenlark::rtsplib
