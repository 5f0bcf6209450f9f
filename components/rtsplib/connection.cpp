#include "connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "quenlark/rtsplib.h"

namespace quenlark::rtsplib {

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
    if (interrupted && interrupted()) return kRtspAborted;
    pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(p, wake_fd >= 0 ? 2 : 1, PollTimeoutMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return kRtspConnectFailed;
    }
    if (wake_fd >= 0 && (p[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = read(wake_fd, &v, sizeof v);
      if (interrupted && interrupted()) return kRtspAborted;
    }
    if (p[0].revents) return 0;
    if (n == 0 && Clock::now() >= deadline) return kRtspTimeout;
  }
}

}  // namespace

Connection::Connection(formats::RtspReader::FrameFn on_frame)
    : reader_([this](formats::RtspMessage&& m) { messages_.push_back(std::move(m)); },
              on_frame ? std::move(on_frame) : formats::RtspReader::FrameFn([](uint8_t, std::span<const uint8_t>) {})) {}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  closed_by_peer_ = false;
  reader_.Reset();
  messages_.clear();
}

int32_t Connection::Connect(const std::string& host_text, uint16_t port, Clock::time_point deadline, int wake_fd,
                            const InterruptFn& interrupted) {
  Close();
  std::string host = host_text;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
    return kRtspHostUnknown;
  int32_t result = kRtspConnectFailed;
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      rc = WaitFor(fd, POLLOUT, deadline, wake_fd, interrupted);
      if (rc == 0) {
        int err = 0;
        socklen_t len = sizeof err;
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
    if (rc == kRtspAborted || rc == kRtspTimeout) break;
  }
  freeaddrinfo(list);
  return result;
}

int32_t Connection::Send(const std::string& bytes, Clock::time_point deadline, int wake_fd,
                         const InterruptFn& interrupted) {
  if (fd_ < 0 || bytes.empty()) return kRtspConnectFailed;
  size_t done = 0;
  while (done < bytes.size()) {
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
  if (fd_ < 0 || closed_by_peer_) return false;
  uint8_t buffer[16384];
  for (;;) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (!reader_.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)))) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    closed_by_peer_ = true;
    return false;
  }
}

int32_t Connection::Receive(Clock::time_point deadline, int wake_fd, const InterruptFn& interrupted) {
  while (messages_.empty()) {
    if (fd_ < 0) return kRtspConnectFailed;
    if (int32_t rc = WaitFor(fd_, POLLIN, deadline, wake_fd, interrupted); rc != 0) return rc;
    if (!ReadAvailable() && messages_.empty()) return reader_.failed() ? kRtspProtocol : kRtspConnectFailed;
  }
  return 0;
}

}  // namespace quenlark::rtsplib
