#include "rtp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quenlark::filters {
namespace {

// Joins the group; the socket then takes that group's datagrams only (by
// default Linux hands a socket bound to the port every group any socket of
// the host joined).
bool JoinGroup(int fd, int family, const std::string& group) {
  const int off = 0;
  if (family == AF_INET6) {
    ipv6_mreq m{};
    if (::inet_pton(AF_INET6, group.c_str(), &m.ipv6mr_multiaddr) != 1) return false;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof(m)) != 0) return false;
    // Linux's IPV6_MULTICAST_ALL (29), which the C library's headers may lack; kernels before 4.20 refuse it.
    ::setsockopt(fd, IPPROTO_IPV6, 29, &off, sizeof(off));
    return true;
  }
  ip_mreq m{};
  if (::inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1) return false;
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0) return false;
  return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off)) == 0;
}

}  // namespace

RtpReceiverFilter::RtpReceiverFilter() : RtpReceiverFilter(CLSID_RtpReceiver) {}

RtpReceiverFilter::RtpReceiverFilter(plat::REFCLSID clsid)
    : RtpPacketSource(clsid), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RtpReceiverFilter::~RtpReceiverFilter() {
  close_Socket();  // no poll after it: wake_fd_ may close
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RtpReceiverFilter::Wake() {
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

HRESULT RtpReceiverFilter::Stop() {
  stop_.store(true, std::memory_order_release);
  Wake();
  return RtpPacketSource::Stop();
}

plat::IUnknown* RtpReceiverFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IRtpReceiver) return static_cast<IRtpReceiver*>(this);
  if (riid == IID_IReceiverLog) return static_cast<IReceiverLog*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return RtpPacketSource::InternalQueryInterface(riid);
}

HRESULT RtpReceiverFilter::put_UseMulticastFlag(LONG multicast) {
  std::lock_guard<std::mutex> g(sock_lock_);
  multicast_ = multicast == 1;
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::put_IPAddress(const char* address) {
  if (!address) return plat::E_POINTER;
  if (std::strlen(address) > 255) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(sock_lock_);
  group_ = address;
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::put_FixUDPPort(LONG fixed) {
  std::lock_guard<std::mutex> g(sock_lock_);
  fixed_port_ = fixed != 0;
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::put_ReceivePort(LONG port) {
  // Port 0 is allowed: the system then picks one, and open_Socket reads it back.
  if (port < 0 || port > 65535) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(sock_lock_);
  port_ = port;
  return plat::S_OK;
}

// With an open socket this is the port really bound, which can differ from the one put; otherwise
// it is the setting.
HRESULT RtpReceiverFilter::get_ReceivePort(LONG* port) {
  if (!port) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(sock_lock_);
  *port = socket_ >= 0 ? bound_port_ : port_;
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::put_SocketOwner(LONG, plat::IUnknown*) { return plat::S_OK; }

HRESULT RtpReceiverFilter::open_Socket() {
  std::lock_guard<std::mutex> g(sock_lock_);
  if (socket_ >= 0) return plat::S_FALSE;
  const bool v6 = multicast_ && group_.find(':') != std::string::npos;
  const int family = v6 ? AF_INET6 : AF_INET;
  if (multicast_) {
    // Several receivers may share a group's port.
    const int fd = BindUdpSocket(family, port_, true);
    if (fd < 0) return plat::E_FAIL;
    if (!JoinGroup(fd, family, group_)) {
      ::close(fd);
      return plat::E_FAIL;
    }
    socket_ = fd;
    bound_port_ = port_;
  } else if (fixed_port_) {
    socket_ = BindUdpSocket(family, port_, false);
    bound_port_ = port_;
  } else {
    // The port set, else the next free even port above it.
    int fd = BindUdpSocket(family, port_, false);
    int port = port_;
    for (int p = (port_ + 2) & ~1; fd < 0 && p <= 65534; p += 2) {
      fd = BindUdpSocket(family, p, false);
      port = p;
    }
    socket_ = fd;
    bound_port_ = port;
  }
  if (socket_ < 0) return plat::E_FAIL;
  if (bound_port_ == 0) {
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
    bound_port_ = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  if (bound_port_ < 65535) {
    rtcp_socket_ = BindUdpSocket(family, bound_port_ + 1, multicast_);
    if (rtcp_socket_ >= 0 && multicast_ && !JoinGroup(rtcp_socket_, family, group_)) {
      ::close(rtcp_socket_);
      rtcp_socket_ = -1;
    }
  }
  reorder_.Reset();
  ready_.clear();
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::open_Socket(const char* identifier) {
  if (identifier && std::strlen(identifier) > 255) return plat::E_INVALIDARG;
  return open_Socket();
}

HRESULT RtpReceiverFilter::close_Socket() {
  std::unique_lock<std::mutex> g(sock_lock_);
  if (socket_ < 0) return plat::S_FALSE;
  const int fd = socket_, rtcp = rtcp_socket_;
  socket_ = rtcp_socket_ = -1;
  // The streaming thread may be waiting on them.
  Wake();
  poll_done_.wait(g, [this] { return !polling_; });
  ::close(fd);
  if (rtcp >= 0) ::close(rtcp);
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::close_Socket(const char* identifier) {
  if (identifier && std::strlen(identifier) > 255) return plat::E_INVALIDARG;
  return close_Socket();
}

HRESULT RtpReceiverFilter::put_StreamDescription(const char* sdp) {
  if (!sdp) return plat::E_POINTER;
  const size_t bytes = std::strlen(sdp);
  if (bytes > 65536) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(sock_lock_);
  description_.assign(sdp, bytes);
  return plat::S_OK;
}

// The loss count is kept by the reorder buffer and filled into the copy here.
HRESULT RtpReceiverFilter::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(sock_lock_);
  *counters = counters_;
  counters->lost = reorder_.stats().lost;
  return plat::S_OK;
}

HRESULT RtpReceiverFilter::OnActive() {
  stop_.store(false, std::memory_order_release);
  const QueueBounds bounds = DownstreamQueueBounds(out_, {kReorderPackets, kQueuePackets});
  std::lock_guard<std::mutex> g(sock_lock_);
  reorder_.set_window(bounds.reorder);
  max_ready_ = bounds.queue;
  ready_.clear();
  reorder_.Flush();
  while (reorder_.Pop()) {
  }
  return plat::S_OK;
}

void RtpReceiverFilter::Take(std::vector<uint8_t> datagram) {
  ++counters_.received;
  formats::RtpPacket packet;
  const formats::RtpParse parsed = formats::ParseRtp(datagram, packet);
  if (parsed == formats::RtpParse::kRtcp) {
    ++counters_.rtcp;
    Ready(std::move(datagram));
    return;
  }
  if (parsed != formats::RtpParse::kOk) {
    ++counters_.malformed;
    return;
  }
  reorder_.Push(packet.sequence, std::move(datagram), MonotonicMs());
  ReleaseOrdered();
}

void RtpReceiverFilter::Ready(std::vector<uint8_t> datagram) {
  if (ready_.size() >= max_ready_) {
    ready_.pop_front();
    ++counters_.overflow;
  }
  ready_.push_back(std::move(datagram));
}

void RtpReceiverFilter::ReleaseOrdered() {
  while (auto p = reorder_.Pop()) Ready(std::move(p->bytes));
}

void RtpReceiverFilter::ReadSocket(int poll_ms) {
  pollfd p[3];
  {
    std::lock_guard<std::mutex> g(sock_lock_);
    if (socket_ < 0) return;
    p[0] = {socket_, POLLIN, 0};
    p[1] = {rtcp_socket_, POLLIN, 0};  // a negative fd is not polled
    p[2] = {wake_fd_, POLLIN, 0};
    polling_ = true;
  }
  // Waits without the lock; close_Socket waits for polling_ to drop.
  std::vector<std::vector<uint8_t>> datagrams;
  if (stop_.load(std::memory_order_acquire)) poll_ms = 0;
  if (::poll(p, 3, poll_ms) > 0) {
    if (p[2].revents) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    std::vector<uint8_t>& buffer = read_buffer_;
    buffer.resize(kMaxRtpPacketBytes);
    for (const pollfd& q : std::span(p, 2)) {
      if (!q.revents) continue;
      // Drain what is queued without waiting again; the port above carries RTCP only.
      for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::recv(q.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) break;
        if (&q == &p[0] || formats::IsRtcp(std::span(buffer.data(), static_cast<size_t>(n))))
          datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
      }
    }
  }
  std::lock_guard<std::mutex> g(sock_lock_);
  polling_ = false;
  poll_done_.notify_all();
  for (auto& d : datagrams) Take(std::move(d));
  reorder_.Expire(MonotonicMs());
  ReleaseOrdered();
}

HRESULT RtpReceiverFilter::FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(sock_lock_);
      if (!ready_.empty()) {
        std::vector<uint8_t> bytes = std::move(ready_.front());
        ready_.pop_front();
        plat::BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (static_cast<LONG>(bytes.size()) > sample->GetSize()) continue;
        std::memcpy(data, bytes.data(), bytes.size());
        sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
        AttachDescription(sample, description_);
        ++counters_.delivered;
        return plat::S_OK;
      }
    }
    if (stream.stopping() || stop_.load(std::memory_order_acquire)) return plat::E_ABORT;
    bool have_socket, held;
    {
      std::lock_guard<std::mutex> g(sock_lock_);
      have_socket = socket_ >= 0;
      held = reorder_.held() > 0;
    }
    if (have_socket)
      ReadSocket(held ? 10 : kIdlePollMs);
    else if (stream.WaitForStop(50))
      return plat::E_ABORT;
  }
}

}  // namespace quenlark::filters
