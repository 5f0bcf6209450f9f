// One TCP connection to a camera's RTSP port (optionally TLS), with every
// wait bounded by a deadline and cut short by a wake descriptor.
//
// Connect, Send and Receive block in poll() on the socket and on wake_fd (an
// eventfd); `interrupted` is asked whenever wake_fd becomes readable and
// decides whether the wait ends (kRtspAborted) or goes on. Messages the
// server sends are queued in order; interleaved frames go to the frame
// callback (dropped without one: the library's delivery is over UDP). The RTSP
// receiver filter uses the same connection for its interleaved and tunnelled
// sessions.
//
// Input is bounded: one ReadAvailable takes at most kMaxReadBytes (the rest
// waits for the next poll, so a flood cannot hold the caller's thread), at
// most kMaxQueuedMessages messages wait in messages(), and a connection takes
// at most kMaxMessageBytes of messages (not counting interleaved frames) in
// its life. Beyond either of the last two the connection is overrun: reads
// fail and Receive answers kRtspProtocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "quenlark/formats/rtsp.h"

namespace quenlark::rtsplib {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  using InterruptFn = std::function<bool()>;

  explicit Connection(formats::RtspReader::FrameFn on_frame = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves host (brackets around an IPv6 address allowed) and connects to
  // the first address that answers. 0 or a kRtsp... result.
  int32_t Connect(const std::string& host, uint16_t port, Clock::time_point deadline, int wake_fd,
                  const InterruptFn& interrupted);
  // Turns the connected socket into a TLS client connection to host_name
  // (SNI, and the name or IP address the certificate must match). verify:
  // the certificate must chain to the system's trusted authorities and match;
  // else any certificate is taken. 0, or kRtspConnectFailed when the
  // handshake or the check fails (the connection is then closed).
  int32_t StartTls(const std::string& host_name, bool verify, Clock::time_point deadline, int wake_fd,
                   const InterruptFn& interrupted);
  int32_t Send(const std::string& bytes, Clock::time_point deadline, int wake_fd, const InterruptFn& interrupted);
  // Waits until a message is queued (then 0), or for the deadline (however
  // many interleaved frames keep coming), the wake descriptor, a closed
  // connection or unreadable bytes.
  int32_t Receive(Clock::time_point deadline, int wake_fd, const InterruptFn& interrupted);
  // Reads what the socket holds without waiting; false when the connection
  // closed or its bytes are not RTSP.
  bool ReadAvailable();
  void Close();

  static constexpr size_t kMaxReadBytes = 256 * 1024;
  static constexpr size_t kMaxQueuedMessages = 64;
  static constexpr uint64_t kMaxMessageBytes = 64ull << 20;

  bool open() const { return fd_ >= 0; }
  bool overrun() const { return overrun_; }
  bool tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  std::deque<formats::RtspMessage>& messages() { return messages_; }

 private:
  int fd_ = -1;
  bool closed_by_peer_ = false;
  bool overrun_ = false;
  uint64_t message_bytes_ = 0;  // taken since Connect
  void* ssl_ctx_ = nullptr;  // SSL_CTX, with TLS only
  void* ssl_ = nullptr;      // SSL
  formats::RtspReader reader_;
  std::deque<formats::RtspMessage> messages_;
};

// Milliseconds from now to the deadline, at least 0, for poll().
int PollTimeoutMs(Clock::time_point deadline);

}  // namespace quenlark::rtsplib
