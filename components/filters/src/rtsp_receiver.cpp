#include "rtsp_receiver.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "connection.h"
#include "plat/http.h"
#include "plat/trace.h"
#include "quenlark/formats/rtp.h"
#include "quenlark/formats/rtsp.h"
#include "quenlark/formats/rtsp_auth.h"
#include "quenlark/rtsplib.h"
#include "replies.h"

namespace quenlark::filters {

namespace {

using rtsplib::Clock;
using namespace std::chrono_literals;
namespace rl = rtsplib;

constexpr const char* kUserAgent = "QuenlarkRtspReceiver/1.0";
constexpr int kVideo = 0, kAudio = 1;

bool Success(int status) { return status >= 200 && status < 300; }

// The RTP clock rate of a media section's first rtpmap ("a=rtpmap:96 H264/90000").
uint32_t ClockRateOf(const std::string& section, uint32_t fallback) {
  const size_t map = section.find("a=rtpmap:");
  const size_t slash = map == std::string::npos ? map : section.find('/', map);
  if (slash == std::string::npos) return fallback;
  const unsigned long rate = std::strtoul(section.c_str() + slash + 1, nullptr, 10);
  return rate > 0 && rate <= 1'000'000 ? static_cast<uint32_t>(rate) : fallback;
}

// Maps a library result to the code posted to the window. Results without a case of their own are
// reported as a connection error.
LONG ErrOf(int32_t result) {
  switch (result) {
    case rl::kRtspTimeout: return kErrRtspReceiverTimeout;
    case rl::kRtspRefused: return kErrRtspReceiverRefused;
    case rl::kRtspLoginRefused: return kErrRtspReceiverLogin;
    case rl::kRtspProtocol: return kErrRtspReceiverMedia;
    default: return kErrRtspReceiverConnect;
  }
}

// Null or more than 255 characters is refused before the assignment, so the earlier setting
// survives a bad call.
HRESULT CopyText(const char* text, std::string& out) {
  if (!text) return plat::E_POINTER;
  if (std::strlen(text) > 255) return plat::E_INVALIDARG;
  out = text;
  return plat::S_OK;
}

// An RTP and RTCP socket pair on consecutive ports (RTP even).
struct UdpPair {
  int rtp = -1, rtcp = -1;
  uint16_t port = 0;
  // Binds port 0 so that the system picks one, then tries the port after it. 40000 gives the pair
  // 40000 and 40001; 40001 is odd, so it is closed and another pick is made, up to 64 times.
  bool Open() {
    for (int attempt = 0; attempt < 64; ++attempt) {
      const int a = BindUdpSocket(AF_INET, 0, false);
      if (a < 0) return false;
      sockaddr_in s{};
      socklen_t len = sizeof s;
      ::getsockname(a, reinterpret_cast<sockaddr*>(&s), &len);
      const int p = ntohs(s.sin_port);
      const int b = p % 2 == 0 && p < 65534 ? BindUdpSocket(AF_INET, p + 1, false) : -1;
      if (b >= 0) {
        rtp = a, rtcp = b, port = static_cast<uint16_t>(p);
        return true;
      }
      ::close(a);
    }
    return false;
  }
  // May be called repeatedly: the descriptors are set to -1, so none is closed twice.
  void Close() {
    if (rtp >= 0) ::close(rtp);
    if (rtcp >= 0) ::close(rtcp);
    rtp = rtcp = -1;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers of a PLAY: the extra ones, else "Range: npt=now-".
Headers PlayHeaders(Headers headers) {
  if (headers.empty()) headers.emplace_back("Range", "npt=now-");
  return headers;
}

}  // namespace

// One run of the session thread: its settings copy, the connection (the GET
// side of a tunnel), the POST side of a tunnel, the UDP sockets and the
// commands handed over by the window thread.
class RtspReceiverFilter::Session {
 public:
  Session(RtspReceiverFilter& owner, Settings settings)
      : owner_(owner), s_(std::move(settings)), conn_([this](uint8_t channel, std::span<const uint8_t> data) {
          if (channel == 0 || channel == 2) Take(channel / 2, data);
          if (channel == 1 || channel == 3) TakeRtcp(channel / 2, data);
        }) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Main(); });
  }
  ~Session() {
    stop_ = true;
    Wake();
    thread_.join();
    for (auto& u : udp_) u.Close();
    formats::WipeSecret(user_);
    formats::WipeSecret(password_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // PAUSE, or PLAY with the given headers, sent by the session thread while
  // it plays or is paused; the reply's result.
  HRESULT Command(const std::string& method, std::vector<std::pair<std::string, std::string>> headers) {
    std::unique_lock<std::mutex> g(cmd_lock_);
    // Outside Stream nobody would pick the command up. S_FALSE tells put_PlayExtParam that nothing
    // was sent, which it reports as success because the headers are kept in the settings.
    if (!streaming_) return method == "PLAY" ? plat::S_FALSE : plat::E_FAIL;
    auto cmd = std::make_shared<Pending>();
    cmd->method = method;
    cmd->headers = std::move(headers);
    commands_.push_back(cmd);
    Wake();
    // The wait releases cmd_lock_, which the session thread needs to send the command and to
    // finish it. After a timeout the entry may still be queued; the shared pointer keeps it valid
    // there once this call has returned.
    if (!cmd_done_.wait_for(g, std::chrono::milliseconds(TimeoutMs()), [&] { return cmd->done; }))
      return plat::E_FAIL;
    return cmd->result == 0 ? plat::S_OK : plat::E_FAIL;
  }

 private:
  // A command on its way between the threads, guarded by cmd_lock_. A cseq of 0 means not yet
  // sent; Prepare counts from 1, so no request uses that value.
  struct Pending {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    uint32_t cseq = 0;
    bool done = false;
    int32_t result = 0;
  };

  // In milliseconds and at least one second: a setting of 0 gives 1000.
  int TimeoutMs() const { return std::max<LONG>(s_.timeout_s, 1) * 1000; }
  // Method 4 with any other access type means RTP interleaved on the plain RTSP connection.
  bool tunnel() const { return s_.trans_method == 4 && s_.access_type == 2; }
  bool udp() const { return s_.trans_method == 3; }
  Clock::time_point Deadline() const { return Clock::now() + std::chrono::milliseconds(TimeoutMs()); }
  // The eventfd keeps a count, so a wake written before the poll begins is not lost, and several
  // wakes are cleared by one read.
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_fd_, &one, sizeof one);
  }
  std::function<bool()> Interrupted() {
    return [this] { return stop_.load(); };
  }

  void Take(int media, std::span<const uint8_t> data) {
    formats::RtpPacket packet;
    if (formats::ParseRtp(data, packet) != formats::RtpParse::kOk) return;
    CountForReport(media, packet);
    Pass(media, std::vector<uint8_t>(data.begin(), data.end()));
  }
  // Packets go out in order; those read with a PLAY reply wait until the
  // reply's clock went out before them.
  void Pass(int media, std::vector<uint8_t> packet) {
    if (holding_)
      held_.emplace_back(media, std::move(packet));
    else
      owner_.Deliver(media, std::move(packet));
  }
  // A PLAY reply whose RTP-Info gives the RTP time of every medium set up:
  // each gets a sender report tying that time to the reply's npt start (the
  // same instant for all), ahead of its packets.
  void TakeRtpInfo(const formats::RtspMessage& reply) {
    const auto info = reply.headers.Get("RTP-Info");
    if (!info) return;
    const std::vector<formats::RtpInfoEntry> entries = formats::ParseRtpInfo(*info);
    std::optional<uint32_t> rtptime[2];
    for (int i = 0; i < 2; ++i) {
      if (control_url_[i].empty()) continue;
      for (const auto& e : entries)
        if (e.rtptime && SameControl(e.url, control_url_[i])) rtptime[i] = e.rtptime;
      if (!rtptime[i]) return;
    }
    double npt = 0;
    if (const auto range = reply.headers.Get("Range"); range && range->rfind("npt=", 0) == 0)
      npt = std::max(0.0, std::strtod(std::string(range->substr(4)).c_str(), nullptr));
    rtp_info_clock_ = true;
    for (int i = 0; i < 2; ++i) {
      if (!rtptime[i]) continue;
      formats::RtcpSenderReport report;
      report.ntp = static_cast<uint64_t>(npt * 4294967296.0);
      report.rtp_timestamp = *rtptime[i];
      std::vector<uint8_t> rtcp;
      formats::AppendSenderReport(rtcp, report);
      owner_.Deliver(i, std::move(rtcp));
    }
  }
  // An RTP-Info url names a control URL: the same, or one ends in the other
  // at a path step.
  static bool SameControl(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::string& longer = a.size() > b.size() ? a : b;
    const std::string& shorter = a.size() > b.size() ? b : a;
    return !shorter.empty() && longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0 &&
           (shorter.front() == '/' || longer[longer.size() - shorter.size() - 1] == '/');
  }

  // A UDP datagram of media: in sequence order through the reorder buffer.
  void TakeUdp(int media, std::span<const uint8_t> data) {
    formats::RtpPacket packet;
    if (formats::ParseRtp(data, packet) != formats::RtpParse::kOk) return;
    CountForReport(media, packet);
    reorder_[media].set_window(owner_.reorder_bound_[media].load(std::memory_order_relaxed));
    reorder_[media].Push(packet.sequence, std::vector<uint8_t>(data.begin(), data.end()), MonotonicMs());
    ReleaseOrdered(media);
  }
  // Receiver reports (RFC 3550): each media's source is tracked as its
  // packets arrive; a report goes out 2.5 s after PLAY and then every 5 s
  // (each interval drawn from 0.5 to 1.5 times that), over the media's RTCP
  // port or interleaved channel.
  static uint64_t NowMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
  }
  void CountForReport(int media, const formats::RtpPacket& packet) {
    const uint32_t arrival = static_cast<uint32_t>(NowMicros() * clock_rate_[media] / 1'000'000);
    rtcp_[media].OnPacket(packet.ssrc, packet.sequence, packet.timestamp, arrival);
  }
  // The sender's RTCP also goes in band to the packet handlers (their sender
  // clock), unless the PLAY reply's RTP-Info gave the clock: the two are of
  // different bases, and a session keeps one.
  void TakeRtcp(int media, std::span<const uint8_t> data) {
    for (const auto& sr : formats::ParseSenderReports(data))
      rtcp_[media].OnSenderReport(sr.ssrc, sr.ntp, NowMicros() * 65536 / 1'000'000);
    if (rtp_info_clock_ || !formats::IsRtcp(data)) return;
    Pass(media, std::vector<uint8_t>(data.begin(), data.end()));
  }
  void ScheduleReport(std::chrono::milliseconds base) {
    std::uniform_int_distribution<int> spread(500, 1500);
    next_report_ = Clock::now() + base * spread(random_) / 1000;
  }
  int32_t SendReports() {
    ScheduleReport(5000ms);
    for (int i = 0; i < 2; ++i) {
      if (!rtcp_[i].has_source()) continue;
      std::vector<uint8_t> block;
      rtcp_[i].AppendReportBlock(block, NowMicros() * 65536 / 1'000'000);
      const std::vector<uint8_t> report = formats::BuildReceiverReport(own_ssrc_, block, "quenlark@receiver");
      if (udp()) {
        if (server_rtcp_port_[i] == 0 || udp_[i].rtcp < 0) continue;
        sockaddr_in to = reinterpret_cast<const sockaddr_in&>(server_addr_);
        if (to.sin_family != AF_INET) continue;
        to.sin_port = htons(server_rtcp_port_[i]);
        ::sendto(udp_[i].rtcp, report.data(), report.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
      } else {
        std::string frame = {'$', static_cast<char>(2 * i + 1), static_cast<char>(report.size() >> 8),
                             static_cast<char>(report.size() & 0xff)};
        frame.append(report.begin(), report.end());
        if (int32_t rc = Send(frame); rc != 0) return rc;
      }
    }
    return 0;
  }

  void ReleaseOrdered(int media) {
    while (auto p = reorder_[media].Pop()) owner_.Deliver(media, std::move(p->bytes));
  }
  // The sender is the camera: its address, and the server port of the SETUP when it gave one.
  bool FromServer(const sockaddr_storage& from, uint16_t port) const {
    if (from.ss_family != server_addr_.ss_family) return false;
    if (from.ss_family == AF_INET) {
      const auto& a = reinterpret_cast<const sockaddr_in&>(from);
      const auto& b = reinterpret_cast<const sockaddr_in&>(server_addr_);
      return a.sin_addr.s_addr == b.sin_addr.s_addr && (port == 0 || ntohs(a.sin_port) == port);
    }
    if (from.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
      const auto& b = reinterpret_cast<const sockaddr_in6&>(server_addr_);
      return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
             (port == 0 || ntohs(a.sin6_port) == port);
    }
    return false;
  }

  void Main() {
    // Retry count -1: without end.
    for (LONG retries = 0; !stop_; ++retries) {
      int32_t rc = SetUp();
      if (rc == 0) rc = Stream();
      // Checked before the notification, so a stop that was asked for is not posted to the window
      // as an error.
      if (stop_) break;
      plat::TraceF("RTSP Receiver: session ended (%d)", rc);
      PostStreamNotification(owner_.window_.load(), kNotifyError, ErrOf(rc));
      // Closed before the pause between attempts, so waiting commands fail now and not at their
      // timeout.
      Close();
      if (s_.retry_count != -1 && retries >= s_.retry_count) break;
      WaitMs(std::max<LONG>(s_.retry_time_s, 0) * 1000);
    }
    // After a stop the session is still open and gets its TEARDOWN. When the retries ran out,
    // Close has already emptied session_id_ and nothing is sent.
    Teardown();
    Close();
  }

  void WaitMs(int64_t ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // A wake can also come from a command, so the loop checks the time again and waits for the
    // rest.
    while (!stop_ && Clock::now() < end) {
      pollfd p{wake_fd_, POLLIN, 0};
      ::poll(&p, 1, rl::PollTimeoutMs(end));
      DrainWake();
    }
  }
  void DrainWake() {
    uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(wake_fd_, &v, sizeof v);
  }

  void Close() {
    {
      std::lock_guard<std::mutex> g(cmd_lock_);
      // Cleared in the same locked step that fails the queued commands. Otherwise a command could
      // slip in between and wait out its whole timeout.
      streaming_ = false;
      FinishCommands(rl::kRtspConnectFailed);
    }
    conn_.Close();
    post_.Close();
    session_id_.clear();
    for (auto& u : udp_) u.Close();
  }

  // Under cmd_lock_.
  void FinishCommands(int32_t result) {
    for (auto& c : commands_) {
      c->done = true;
      c->result = result;
    }
    commands_.clear();
    cmd_done_.notify_all();
  }

  int32_t Send(const std::string& bytes) {
    // In a tunnel requests leave encoded on the POST connection, while replies and media arrive on
    // the GET connection, conn_.
    if (tunnel()) return post_.Send(formats::EncodeTunnelData(bytes), Deadline(), wake_fd_, Interrupted());
    return conn_.Send(bytes, Deadline(), wake_fd_, Interrupted());
  }

  // host:port for URLs and Host headers (a bare IPv6 address bracketed).
  std::string Authority(LONG port) const {
    // The colon is looked for first, so front() is never called on an empty host. "::1" with port
    // 554 becomes "[::1]:554"; a name or an IPv4 address stays as it is.
    const bool bare_v6 = s_.host.find(':') != std::string::npos && s_.host.front() != '[';
    return (bare_v6 ? "[" + s_.host + "]" : s_.host) + ":" + std::to_string(port);
  }
  std::string Path() const { return s_.path.empty() || s_.path.front() != '/' ? "/" + s_.path : s_.path; }
  std::string Url() const { return "rtsp://" + Authority(s_.rtsp_port) + Path(); }

  // TLS through the named proxy: a CONNECT tunnel to the camera, TLS inside it.
  bool via_connect() const { return s_.secure == 1 && s_.access_type == 2 && !s_.proxy_name.empty(); }

  // Connects to host:port (through the proxy's CONNECT tunnel when
  // via_connect), then starts TLS when asked, checked against host.
  int32_t Open(rl::Connection& c, const std::string& host, uint16_t port) {
    if (via_connect()) {
      if (int32_t rc = c.Connect(s_.proxy_name, static_cast<uint16_t>(s_.proxy_port), Deadline(), wake_fd_,
                                 Interrupted());
          rc != 0)
        return rc;
      const std::string authority = Authority(port);
      if (int32_t rc = c.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: " +
                                  kUserAgent + "\r\n\r\n",
                              Deadline(), wake_fd_, Interrupted());
          rc != 0)
        return rc;
      if (int32_t rc = c.Receive(Deadline(), wake_fd_, Interrupted()); rc != 0) return rc;
      const int status = c.messages().front().status;
      c.messages().pop_front();
      plat::TraceF("RTSP Receiver: proxy CONNECT answered %d", status);
      if (status == 407) return rl::kRtspLoginRefused;
      if (status < 200 || status >= 300) return rl::kRtspRefused;
    } else if (int32_t rc = c.Connect(host, port, Deadline(), wake_fd_, Interrupted()); rc != 0) {
      return rc;
    }
    if (s_.secure != 1) return 0;
    return c.StartTls(host, s_.ignore_cert_errors == 0, Deadline(), wake_fd_, Interrupted());
  }

  // The GET and POST of an HTTP tunnel, to the camera's HTTP port or through
  // the named proxy (as a plain HTTP proxy, or by CONNECT with TLS); 0 once
  // the GET is answered 200.
  int32_t OpenTunnel() {
    const bool proxy = !s_.proxy_name.empty() && !via_connect();
    const std::string host = Authority(s_.http_port);
    formats::RtspTunnel t;
    t.path = proxy ? "http://" + host + Path() : Path();
    t.host = host;
    char cookie[17];
    std::snprintf(cookie, sizeof cookie, "%016llx", static_cast<unsigned long long>(std::random_device{}()) << 32 |
                                                         std::random_device{}());
    t.cookie = cookie;
    t.user_agent = kUserAgent;
    const std::string& connect_host = proxy ? s_.proxy_name : s_.host;
    const auto connect_port = static_cast<uint16_t>(proxy ? s_.proxy_port : s_.http_port);
    if (int32_t rc = Open(conn_, connect_host, connect_port); rc != 0) return rc;
    if (int32_t rc = conn_.Send(formats::BuildTunnelGet(t), Deadline(), wake_fd_, Interrupted()); rc != 0) return rc;
    if (int32_t rc = conn_.Receive(Deadline(), wake_fd_, Interrupted()); rc != 0) return rc;
    const formats::RtspMessage reply = std::move(conn_.messages().front());
    conn_.messages().pop_front();
    if (reply.status != 200) return reply.status == 401 || reply.status == 407 ? rl::kRtspLoginRefused : rl::kRtspRefused;
    if (int32_t rc = Open(post_, connect_host, connect_port); rc != 0) return rc;
    return post_.Send(formats::BuildTunnelPost(t), Deadline(), wake_fd_, Interrupted());
  }

  // Run again for each sending, also of the same request, so a repeat after a 401 has a new CSeq
  // and the current login. session_id_ is empty until the first SETUP has been answered.
  void Prepare(formats::RtspRequest& request) {
    formats::PrepareClientRequest(request, ++cseq_, kUserAgent, session_id_, *auth_);
  }

  // Sends a request and waits for its reply, answering one 401 with the
  // stored credentials.
  int32_t Exchange(formats::RtspRequest request, formats::RtspMessage* reply) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Prepare(request);
      std::string bytes = formats::SerializeRtspRequest(request);
      if (bytes.empty()) return rl::kRtspProtocol;
      const int32_t sent = Send(bytes);
      formats::WipeSecret(bytes);  // may hold a Basic login
      if (sent != 0) return sent;
      // One deadline covers the whole wait, so server requests and unrelated replies in between do
      // not prolong it.
      const auto deadline = Deadline();
      for (;;) {
        if (int32_t rc = conn_.Receive(deadline, wake_fd_, Interrupted()); rc != 0) return rc;
        formats::RtspMessage m = std::move(conn_.messages().front());
        conn_.messages().pop_front();
        if (!m.is_response) {
          Answer(m);
          continue;
        }
        // A reply to some other request is thrown away and the wait goes on.
        if (m.cseq() != request.cseq) continue;
        plat::TraceF("RTSP Receiver: %s answered %d", request.method.c_str(), m.status);
        if (m.status == 401) {
          if (attempt == 0 && !user_.empty()) {
            auth_->SetCredentials(user_, password_);
            // Leaves the inner loop only: the request is prepared again with the login and sent a
            // second time. Without a stored user, with a challenge that cannot be used, or on a
            // second 401 the login counts as refused.
            if (auth_->OnUnauthorized(m.headers.GetAll("WWW-Authenticate"))) break;
          }
          return rl::kRtspLoginRefused;
        }
        if (!Success(m.status)) return rl::kRtspRefused;
        *reply = std::move(m);
        return 0;
      }
    }
    return rl::kRtspLoginRefused;
  }

  void Answer(const formats::RtspMessage& request) { Send(formats::ReplyToServerRequest(request)); }

  int32_t SetUp() {
    auth_.reset();
    auth_.emplace();
    session_id_.clear();
    const std::string url = Url();
    if (!plat::FindCredentials(s_.host, static_cast<plat::WORD>(s_.rtsp_port), user_, password_)) {
      formats::WipeSecret(user_);
      formats::WipeSecret(password_);
    }
    if (int32_t rc = tunnel() ? OpenTunnel() : Open(conn_, s_.host, static_cast<uint16_t>(s_.rtsp_port)); rc != 0)
      return rc;

    formats::RtspRequest describe;
    describe.method = "DESCRIBE";
    describe.uri = url;
    describe.headers.Add("Accept", "application/sdp");
    formats::RtspMessage reply;
    if (int32_t rc = Exchange(std::move(describe), &reply); rc != 0) return rc;
    rl::MediaPlan media[2];
    const char* encoding = s_.image_format == 1 ? "MP4V-ES" : s_.image_format == 2 ? "H264" : "";
    if (int32_t rc = rl::PlanFromDescribe(reply, url, true, s_.audio_mode == 1, media, &play_url_, encoding); rc != 0)
      return rc;
    for (int i = 0; i < 2; ++i) {
      control_url_[i].clear();
      if (!media[i].wanted) continue;
      control_url_[i] = media[i].control_url;
      clock_rate_[i] = ClockRateOf(media[i].description, i == kVideo ? 90000 : 8000);
      rtcp_[i] = formats::RtcpReceiverStats{};
      owner_.Describe(i, std::move(media[i].description));
      formats::RtspTransport t;
      if (udp()) {
        if (!udp_[i].Open()) return rl::kRtspConnectFailed;
        t.client_port = std::make_pair(udp_[i].port, static_cast<uint16_t>(udp_[i].port + 1));
      } else {
        t.protocol = "RTP/AVP/TCP";
        t.interleaved = std::make_pair(static_cast<uint8_t>(2 * i), static_cast<uint8_t>(2 * i + 1));
      }
      formats::RtspRequest setup;
      setup.method = "SETUP";
      setup.uri = media[i].control_url;
      setup.headers.Add("Transport", formats::FormatTransport(t));
      if (int32_t rc = Exchange(std::move(setup), &reply); rc != 0) return rc;
      auto session = reply.headers.Get("Session");
      auto parsed = session ? formats::ParseSessionHeader(*session) : std::nullopt;
      if (!parsed) return rl::kRtspProtocol;
      if (session_id_.empty()) {
        session_id_ = parsed->id;
        session_timeout_s_ = parsed->timeout_s;
      }
      if (udp()) {
        auto transport = reply.headers.Get("Transport");
        auto got = transport ? formats::ParseTransport(*transport) : std::nullopt;
        server_rtp_port_[i] = got && got->server_port ? got->server_port->first : 0;
        server_rtcp_port_[i] = got && got->server_port ? got->server_port->second : 0;
        reorder_[i].Reset();
      }
    }
    if (udp()) {
      // Datagrams are taken only from the camera's address (that of the RTSP connection).
      socklen_t len = sizeof server_addr_;
      if (::getpeername(conn_.fd(), reinterpret_cast<sockaddr*>(&server_addr_), &len) != 0) return rl::kRtspConnectFailed;
    }
    if (int32_t rc = Play(PlayHeaders(s_.play_headers)); rc != 0) return rc;
    ScheduleReport(2500ms);
    return 0;
  }

  int32_t Play(const std::vector<std::pair<std::string, std::string>>& headers) {
    formats::RtspRequest play;
    play.method = "PLAY";
    play.uri = play_url_;
    for (const auto& [name, value] : headers) play.headers.Set(name, value);
    formats::RtspMessage reply;
    rtp_info_clock_ = false;
    holding_ = true;
    const int32_t rc = Exchange(std::move(play), &reply);
    if (rc == 0) TakeRtpInfo(reply);
    holding_ = false;
    for (auto& [media, packet] : held_) owner_.Deliver(media, std::move(packet));
    held_.clear();
    return rc;
  }

  // Reads the connection and the sockets until the stop or a failure; sends
  // keep-alives and the window thread's commands.
  int32_t Stream() {
    {
      std::lock_guard<std::mutex> g(cmd_lock_);
      streaming_ = true;
    }
    int64_t interval_ms = s_.health_check_s > 0 ? s_.health_check_s * 1000LL : 0;
    if (interval_ms > 0) interval_ms = std::min<int64_t>(interval_ms, session_timeout_s_ * 500LL);
    const auto never = Clock::time_point::max();
    auto next_keepalive = interval_ms > 0 ? Clock::now() + std::chrono::milliseconds(interval_ms) : never;
    std::vector<uint8_t> buffer(kMaxRtpPacketBytes);
    while (!stop_) {
      pollfd p[6];
      int n = 0;
      p[n++] = {wake_fd_, POLLIN, 0};
      p[n++] = {conn_.fd(), POLLIN, 0};
      int udp_index[4];
      for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) {
          const int fd = k == 0 ? udp_[i].rtp : udp_[i].rtcp;
          if (fd < 0) continue;
          udp_index[n - 2] = i * 2 + k;
          p[n++] = {fd, POLLIN, 0};
        }
      }
      int wait_ms = std::min(next_keepalive == never ? 1000 : rl::PollTimeoutMs(next_keepalive),
                             rl::PollTimeoutMs(next_report_));
      if (reorder_[0].held() || reorder_[1].held()) wait_ms = std::min(wait_ms, 10);  // a gap's age runs out
      ::poll(p, static_cast<nfds_t>(n), wait_ms);
      if (stop_) break;
      if (p[0].revents) DrainWake();
      if (p[1].revents && !conn_.ReadAvailable()) return conn_.overrun() ? rl::kRtspProtocol : rl::kRtspConnectFailed;
      if (tunnel() && post_.fd() >= 0) {
        pollfd q{post_.fd(), POLLIN, 0};
        if (::poll(&q, 1, 0) > 0 && !post_.ReadAvailable())
          return post_.overrun() ? rl::kRtspProtocol : rl::kRtspConnectFailed;
      }
      for (int j = 2; j < n; ++j) {
        if (!p[j].revents) continue;
        for (int k = 0; k < 64; ++k) {
          sockaddr_storage from{};
          socklen_t from_len = sizeof from;
          const ssize_t got = ::recvfrom(p[j].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &from_len);
          if (got <= 0) break;
          const int media = udp_index[j - 2] / 2;
          const std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(got));
          if (udp_index[j - 2] % 2 == 0 && FromServer(from, server_rtp_port_[media]))
            TakeUdp(media, datagram);
          else if (udp_index[j - 2] % 2 == 1 && FromServer(from, server_rtcp_port_[media]))
            TakeRtcp(media, datagram);
        }
      }
      for (int i = 0; i < 2; ++i) {
        reorder_[i].Expire(MonotonicMs());
        ReleaseOrdered(i);
      }
      if (int32_t rc = TakeMessages(); rc != 0) return rc;
      if (int32_t rc = SendCommands(); rc != 0) return rc;
      if (Clock::now() >= next_report_) {
        if (int32_t rc = SendReports(); rc != 0) return rc;
      }
      if (Clock::now() >= next_keepalive) {
        formats::RtspRequest req;
        req.method = "OPTIONS";
        req.uri = Url();
        Prepare(req);
        req.headers.Set("Session", session_id_);
        if (int32_t rc = Send(formats::SerializeRtspRequest(req)); rc != 0) return rc;
        next_keepalive = Clock::now() + std::chrono::milliseconds(interval_ms);
      }
    }
    return 0;
  }

  int32_t TakeMessages() {
    for (; !conn_.messages().empty(); conn_.messages().pop_front()) {
      const formats::RtspMessage& m = conn_.messages().front();
      if (!m.is_response) {
        Answer(m);
        continue;
      }
      std::lock_guard<std::mutex> g(cmd_lock_);
      for (auto it = commands_.begin(); it != commands_.end(); ++it) {
        if ((*it)->cseq == 0 || m.cseq() != (*it)->cseq) continue;
        (*it)->done = true;
        (*it)->result = Success(m.status) ? 0 : rl::kRtspRefused;
        if ((*it)->method == "PLAY" && Success(m.status)) TakeRtpInfo(m);
        plat::TraceF("RTSP Receiver: %s answered %d", (*it)->method.c_str(), m.status);
        commands_.erase(it);
        cmd_done_.notify_all();
        break;
      }
    }
    return 0;
  }

  int32_t SendCommands() {
    // Held across Send as well, so nothing called from there may take cmd_lock_, and the window
    // thread can wait here while a send is slow.
    std::lock_guard<std::mutex> g(cmd_lock_);
    for (auto& c : commands_) {
      if (c->cseq != 0) continue;
      formats::RtspRequest req;
      req.method = c->method;
      req.uri = play_url_;
      for (const auto& [name, value] : c->headers) req.headers.Set(name, value);
      Prepare(req);
      c->cseq = req.cseq;
      // On failure the command stays queued; Stream ends, and Close finishes it with an error.
      if (int32_t rc = Send(formats::SerializeRtspRequest(req)); rc != 0) return rc;
    }
    return 0;
  }

  void Teardown() {
    if (!conn_.open() || session_id_.empty()) return;
    formats::RtspRequest teardown;
    teardown.method = "TEARDOWN";
    teardown.uri = play_url_;
    Prepare(teardown);
    if (Send(formats::SerializeRtspRequest(teardown)) != 0) return;
    // A short wait for the reply, so that the camera has taken the request
    // before the connection (a tunnel's POST side too) closes.
    const auto end = Clock::now() + 500ms;
    while (conn_.Receive(end, -1, {}) == 0) {
      const bool answered = conn_.messages().front().is_response && conn_.messages().front().cseq() == teardown.cseq;
      conn_.messages().pop_front();
      if (answered) break;
    }
  }

  RtspReceiverFilter& owner_;
  const Settings s_;
  rl::Connection conn_;
  rl::Connection post_;
  UdpPair udp_[2];
  formats::RtpReorderBuffer reorder_[2]{formats::RtpReorderBuffer(kReorderPackets, kReorderWaitMs),
                                        formats::RtpReorderBuffer(kReorderPackets, kReorderWaitMs)};
  uint16_t server_rtp_port_[2] = {0, 0};
  uint16_t server_rtcp_port_[2] = {0, 0};
  formats::RtcpReceiverStats rtcp_[2];
  uint32_t clock_rate_[2] = {90000, 8000};
  std::mt19937 random_{std::random_device{}()};
  const uint32_t own_ssrc_ = static_cast<uint32_t>(std::random_device{}());
  Clock::time_point next_report_ = Clock::time_point::max();
  sockaddr_storage server_addr_{};
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::optional<formats::RtspAuthenticator> auth_;
  std::string user_, password_;
  uint32_t cseq_ = 0;
  std::string play_url_, session_id_;
  std::string control_url_[2];  // of the media set up
  bool rtp_info_clock_ = false;  // the PLAY reply's RTP-Info gave the sender clock
  bool holding_ = false;         // a PLAY reply is awaited: packets wait in held_
  std::vector<std::pair<int, std::vector<uint8_t>>> held_;
  uint32_t session_timeout_s_ = 60;

  std::mutex cmd_lock_;
  std::condition_variable cmd_done_;
  bool streaming_ = false;
  std::deque<std::shared_ptr<Pending>> commands_;
  std::thread thread_;  // last: starts once the rest is built
};

RtspReceiverFilter::RtspReceiverFilter() : RtpPacketSource(CLSID_RtspReceiver) {}

RtspReceiverFilter::~RtspReceiverFilter() { StopSessionThread(); }

plat::IUnknown* RtspReceiverFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IRtspReceiver) return static_cast<IRtspReceiver*>(this);
  if (riid == IID_IReceiverLog) return static_cast<IReceiverLog*>(this);
  return RtpPacketSource::InternalQueryInterface(riid);
}

#define QL_SETTER(method, field)                    \
  HRESULT RtspReceiverFilter::method(LONG value) {  \
    std::lock_guard<std::mutex> g(lock_);           \
    settings_.field = value;                        \
    return plat::S_OK;                              \
  }
QL_SETTER(put_RtspAudioMode, audio_mode)
QL_SETTER(put_RtspRetryCount, retry_count)
QL_SETTER(put_RtspRetryTime, retry_time_s)
QL_SETTER(put_RtspHealthCheckTime, health_check_s)
QL_SETTER(put_RtspAccessType, access_type)
QL_SETTER(put_RtspSecurityMode, secure)
QL_SETTER(put_RtspImageFormat, image_format)
#undef QL_SETTER

HRESULT RtspReceiverFilter::put_RtspTransMethod(LONG v) {
  // The two values that udp() and tunnel() test for.
  if (v != 3 && v != 4) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  settings_.trans_method = v;
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::put_RtspTimeOut(LONG v) {
  if (v <= 0) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  settings_.timeout_s = v;
  return plat::S_OK;
}

static bool IsPort(LONG v) { return v > 0 && v <= 65535; }

HRESULT RtspReceiverFilter::put_RtspPort(LONG v) {
  if (!IsPort(v)) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  settings_.rtsp_port = v;
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::put_RtspHttpPort(LONG v) {
  if (!IsPort(v)) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  settings_.http_port = v;
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::put_RtspHttpProxyPort(LONG v) {
  if (!IsPort(v)) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  settings_.proxy_port = v;
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::put_RtspDstHost(const char* host) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(host, settings_.host);
}

HRESULT RtspReceiverFilter::put_RtspHttpProxyName(const char* name) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(name, settings_.proxy_name);
}

HRESULT RtspReceiverFilter::put_RtspPathName(const char* path) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(path, settings_.path);
}

HRESULT RtspReceiverFilter::put_RtspMessagehWnd(HWND window) {
  // Atomic and outside settings_, so a running session posts its next error to the new window.
  window_ = window;
  return plat::S_OK;
}

// The payload format follows from the SDP: the image format decides nothing here.
HRESULT RtspReceiverFilter::put_RtspIgnoreSSLError(LONG v) {
  std::lock_guard<std::mutex> g(lock_);
  settings_.ignore_cert_errors = v;
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::put_PlayExtParam(const PlayExtParam* param) {
  if (!param) return plat::E_POINTER;
  auto headers = formats::ReadExtraHeaderRecord(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(param), sizeof(PlayExtParam)));
  if (!headers) return plat::E_INVALIDARG;
  Session* session;
  {
    std::lock_guard<std::mutex> g(lock_);
    settings_.play_headers = *headers;
    session = session_.get();
  }
  // The window thread is the only one that starts and stops sessions.
  if (!session) return plat::S_OK;
  // Called without lock_: the session thread needs it in Deliver, and would otherwise block there
  // and never reach the command.
  const HRESULT hr = session->Command("PLAY", PlayHeaders(*headers));
  return hr == plat::S_FALSE ? plat::S_OK : hr;
}

HRESULT RtspReceiverFilter::OnActive() {
  const QueueBounds video = DownstreamQueueBounds(video_, {kReorderPackets, kQueuePackets});
  const QueueBounds audio = DownstreamQueueBounds(audio_, {kReorderPackets, kQueuePackets});
  std::lock_guard<std::mutex> g(lock_);
  reorder_bound_[kVideo] = video.reorder;
  reorder_bound_[kAudio] = audio.reorder;
  queues_[kVideo].bound = video.queue;
  queues_[kAudio].bound = audio.queue;
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::StartSession() {
  StopSessionThread();
  std::lock_guard<std::mutex> g(lock_);
  if (settings_.host.empty()) return plat::E_UNEXPECTED;
  for (auto& q : queues_) {
    q.packets.clear();
    q.description.clear();
  }
  session_ = std::make_unique<Session>(*this, settings_);
  return plat::S_OK;
}

HRESULT RtspReceiverFilter::PauseSession() {
  Session* session;
  {
    std::lock_guard<std::mutex> g(lock_);
    session = session_.get();
  }
  return session ? session->Command("PAUSE", {}) : plat::E_UNEXPECTED;
}

HRESULT RtspReceiverFilter::StopSession() {
  bool had;
  {
    std::lock_guard<std::mutex> g(lock_);
    had = session_ != nullptr;
  }
  StopSessionThread();
  return had ? plat::S_OK : plat::S_FALSE;
}

void RtspReceiverFilter::StopSessionThread() {
  std::unique_ptr<Session> session;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The pointer is taken out under the lock and destroyed after it, so other callers see no
    // session while the join is still under way.
    session = std::move(session_);
  }
  session.reset();  // joins the thread, which delivers under lock_
}

void RtspReceiverFilter::Deliver(int media, std::vector<uint8_t> packet) {
  if (packet.empty()) return;  // an empty sample downstream is a playback gap's blank picture
  std::lock_guard<std::mutex> g(lock_);
  auto& q = queues_[media].packets;
  if (q.size() >= queues_[media].bound) q.pop_front();
  q.push_back(std::move(packet));
  queued_.notify_all();
}

void RtspReceiverFilter::Describe(int media, std::string description) {
  std::lock_guard<std::mutex> g(lock_);
  queues_[media].packets.clear();  // what is left belongs to the session before
  queues_[media].description = std::move(description);
}

HRESULT RtspReceiverFilter::FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) {
  const int media = &stream == &video_ ? kVideo : kAudio;
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    auto& q = queues_[media].packets;
    if (!q.empty()) {
      std::vector<uint8_t> bytes = std::move(q.front());
      q.pop_front();
      if (static_cast<LONG>(bytes.size()) > sample->GetSize()) continue;
      plat::BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, bytes.data(), bytes.size());
      sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
      AttachDescription(sample, queues_[media].description);
      return plat::S_OK;
    }
    if (stream.stopping()) return plat::E_ABORT;
    queued_.wait_for(g, 50ms);
  }
}

}  // namespace quenlark::filters
