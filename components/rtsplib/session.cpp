#include "session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "plat/http.h"
#include "plat/trace.h"
#include "replies.h"

namespace quenlark::rtsplib {

namespace {

constexpr const char* kUserAgent = "RTSPlib/1.0";

// Reads at most max_bytes, so a text without a terminator within that limit is cut there. Null
// gives an empty string.
std::string CopyText(const char* text, size_t max_bytes = 4096) {
  if (!text) return {};
  return std::string(text, strnlen(text, max_bytes));
}

bool Success(int status) { return status >= 200 && status < 300; }

}  // namespace

// Non-blocking, so that draining the descriptor returns at once when nobody has written to it.
Session::Session() { wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// The order matters: Stop joins the thread that reads the texts and polls wake_fd_, and its
// TEARDOWN still needs the URL and the login.
Session::~Session() {
  Stop();
  WipeTexts();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Session::WipeTexts() {
  formats::WipeSecret(host_);
  formats::WipeSecret(path_);
  formats::WipeSecret(user_);
  formats::WipeSecret(password_);
  formats::WipeSecret(base_url_);
  formats::WipeSecret(play_url_);
}

Clock::time_point Session::Deadline() const { return Clock::now() + std::chrono::milliseconds(timeout_ms_); }

int32_t Session::Configure(const SessionConfig& a, const StreamConfig& b, const StreamConfig& c) {
  // Checked before Stop, so a call without a host leaves a running delivery and the old
  // configuration as they were.
  if (!a.host || !a.host[0]) return kRtspBadHandle;
  Stop();  // the keep-alive thread reads the texts
  WipeTexts();
  host_ = CopyText(a.host, 1024);
  path_ = CopyText(a.path);
  if (path_.empty() || path_.front() != '/') path_.insert(path_.begin(), '/');
  port_ = static_cast<uint16_t>(a.rtsp_port > 0 && a.rtsp_port <= 65535 ? a.rtsp_port : 554);
  timeout_ms_ = a.timeout_ms > 0 ? a.timeout_ms : 10'000;
  keepalive_ms_ = std::max(a.keepalive_ms, 0);
  // Given credentials count only when the flag is exactly 1 and both pointers are set; otherwise
  // they are looked up by host and port. When the lookup finds none both texts are emptied, and
  // Exchange treats an empty user as no login.
  if (a.has_credentials == 1 && a.user && a.password) {
    user_ = CopyText(a.user);
    password_ = CopyText(a.password);
  } else if (!plat::FindCredentials(host_, port_, user_, password_)) {
    formats::WipeSecret(user_);
    formats::WipeSecret(password_);
  }
  multicast_ = a.multicast != 0;
  audio_wanted_ = a.audio_wanted != 0;
  video_wanted_ = a.video_wanted != 0;
  video_ = b;
  audio_ = c;
  bool bracket = host_.find(':') != std::string::npos && host_.front() != '[';
  base_url_ = "rtsp://" + (bracket ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + path_;
  configured_ = true;
  return kRtspOk;
}

int32_t Session::Abort() {
  abort_pending_ = true;
  abort_seq_.fetch_add(1);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(wake_fd_, &one, sizeof one);
  return kRtspOk;
}

int32_t Session::Exchange(formats::RtspRequest request, formats::RtspMessage* reply, uint32_t seq0) {
  auto interrupted = [this, seq0] { return abort_seq_.load() != seq0; };
  // At most two rounds: the second repeats the request with a new CSeq and an Authorization built
  // from the challenge. Each round has its own full deadline, so a call may take up to twice
  // timeout_ms_.
  for (int attempt = 0; attempt < 2; ++attempt) {
    formats::PrepareClientRequest(request, ++cseq_, kUserAgent, session_id_, *auth_);
    std::string bytes = formats::SerializeRtspRequest(request);
    if (bytes.empty()) return kRtspProtocol;
    auto deadline = Deadline();
    int32_t sent = connection_.Send(bytes, deadline, wake_fd_, interrupted);
    formats::WipeSecret(bytes);  // may hold a Basic login
    if (sent != 0) return sent;
    for (;;) {
      if (int32_t rc = connection_.Receive(deadline, wake_fd_, interrupted); rc != 0) return rc;
      formats::RtspMessage m = std::move(connection_.messages().front());
      connection_.messages().pop_front();
      if (!m.is_response) {
        AnswerServerRequest(m, deadline);
        continue;
      }
      // A reply to some other request, such as a keep-alive whose answer was still under way when
      // Stop began, is dropped and the wait goes on.
      if (m.cseq() != request.cseq) continue;
      plat::TraceF("rtsplib: %s answered %d", request.method.c_str(), m.status);
      if (m.status == 401) {
        if (attempt == 0 && !user_.empty()) {
          auth_->SetCredentials(user_, password_);
          if (auth_->OnUnauthorized(m.headers.GetAll("WWW-Authenticate"))) break;
        }
        return kRtspLoginRefused;
      }
      if (!Success(m.status)) return kRtspRefused;
      *reply = std::move(m);
      return kRtspOk;
    }
  }
  return kRtspLoginRefused;
}

void Session::AnswerServerRequest(const formats::RtspMessage& request, Clock::time_point deadline) {
  // No wake descriptor and no interrupt function: poll() ignores a negative descriptor, so only
  // the deadline bounds this send. Its result is not used; a broken connection shows at the next
  // read or send.
  connection_.Send(formats::ReplyToServerRequest(request), deadline, -1, {});
}

int32_t Session::SetUpMedia(const std::string& url, const StreamConfig& stream, DeliveryResult* result, uint32_t seq0) {
  formats::RtspTransport t;
  // A stream without a multicast address falls back to unicast even when multicast is on.
  if (multicast_ && stream.multicast_family != kFamilyNone) {
    t.multicast = true;
    char text[64] = {};
    if (stream.multicast_family == kFamilyIpv4)
      snprintf(text, sizeof text, "%u.%u.%u.%u", stream.multicast_address[0], stream.multicast_address[1],
               stream.multicast_address[2], stream.multicast_address[3]);
    else
      for (int i = 0; i < 16; i += 2)
        snprintf(text + strlen(text), sizeof text - strlen(text), i ? ":%x" : "%x",
                 (stream.multicast_address[i] << 8) | stream.multicast_address[i + 1]);
    // IPv6 is written as eight hex groups without shortening, for example ff0e:0:0:0:0:0:0:1. The
    // longest form takes 39 characters, well within the buffer.
    t.destination = text;
    t.port = std::make_pair(stream.rtp_port, stream.rtcp_port);
    t.ttl = stream.multicast_ttl;
  } else {
    t.client_port = std::make_pair(stream.rtp_port, stream.rtcp_port);
  }
  formats::RtspRequest setup;
  setup.method = "SETUP";
  setup.uri = url;
  setup.headers.Add("Transport", formats::FormatTransport(t));
  formats::RtspMessage reply;
  if (int32_t rc = Exchange(std::move(setup), &reply, seq0); rc != 0) return rc;
  return TakeSetupReply(reply, &session_id_, &session_timeout_s_, result);
}

int32_t Session::Start(DeliveryResult* video, DeliveryResult* audio) {
  if (abort_pending_.exchange(false)) return kRtspAborted;
  // An abort during this call is its own, not the next one's.
  struct DropPending {
    std::atomic<bool>& pending;
    ~DropPending() { pending = false; }
  } drop{abort_pending_};
  uint32_t seq0 = abort_seq_.load();
  uint64_t drained;
  [[maybe_unused]] ssize_t r = read(wake_fd_, &drained, sizeof drained);
  if (!configured_) return kRtspBadHandle;
  Stop();
  auto interrupted = [this, seq0] { return abort_seq_.load() != seq0; };
  if (int32_t rc = connection_.Connect(host_, port_, Deadline(), wake_fd_, interrupted); rc != 0) {
    plat::TraceF("rtsplib: connect failed (%d)", rc);
    health_ = rc;
    return rc;
  }
  auto fail = [this](int32_t rc) {
    plat::TraceF("rtsplib: setup failed (%d)", rc);
    connection_.Close();
    session_id_.clear();
    health_ = rc;
    return rc;
  };
  auth_.reset();  // its destructor zeroes the credentials it held
  auth_.emplace();
  session_id_.clear();
  use_get_parameter_ = false;

  formats::RtspRequest describe;
  describe.method = "DESCRIBE";
  describe.uri = base_url_;
  describe.headers.Add("Accept", "application/sdp");
  formats::RtspMessage reply;
  if (int32_t rc = Exchange(std::move(describe), &reply, seq0); rc != 0) return fail(rc);
  MediaPlan media[2];  // video, audio
  if (int32_t rc = PlanFromDescribe(reply, base_url_, video_wanted_, audio_wanted_, media, &play_url_); rc != 0)
    return fail(rc);
  for (int i = 0; i < 2; ++i) {
    if (!media[i].wanted) continue;
    if (int32_t rc = SetUpMedia(media[i].control_url, i == 0 ? video_ : audio_, &media[i].result, seq0); rc != 0)
      return fail(rc);
  }

  formats::RtspRequest play;
  play.method = "PLAY";
  play.uri = play_url_;
  play.headers.Add("Range", "npt=now-");
  if (int32_t rc = Exchange(std::move(play), &reply, seq0); rc != 0) return fail(rc);
  if (auto pub = reply.headers.Get("Public")) use_get_parameter_ = pub->find("GET_PARAMETER") != std::string::npos;

  if (video) *video = media[0].result;
  if (audio) *audio = media[1].result;
  for (int i = 0; i < 2; ++i) descriptions_[i] = media[i].wanted ? std::move(media[i].description) : std::string();
  health_ = kRtspOk;
  stop_keepalive_ = false;
  keepalive_ = std::thread([this] { KeepAlive(); });
  plat::TraceF("rtsplib: delivering");
  return kRtspOk;
}

int32_t Session::Description(int32_t media, char* buffer, int32_t buffer_bytes) const {
  if (media < 0 || media > 1 || !buffer || buffer_bytes <= 0) return kRtspBadHandle;
  const std::string& d = descriptions_[media];
  if (d.empty() || d.size() >= static_cast<size_t>(buffer_bytes)) return kRtspProtocol;
  std::memcpy(buffer, d.c_str(), d.size() + 1);
  return static_cast<int32_t>(d.size());
}

void Session::KeepAlive() {
  int32_t interval_ms = keepalive_ms_;
  // At most half the session timeout, so that one late request does not lose the session: with 60
  // s the cap is 30000 ms. An interval of 0 sends no requests, but the thread still answers the
  // camera and notices a closed connection.
  if (interval_ms > 0) interval_ms = std::min<int64_t>(interval_ms, session_timeout_s_ * 500LL);
  const auto never = Clock::time_point::max();
  auto next = interval_ms > 0 ? Clock::now() + std::chrono::milliseconds(interval_ms) : never;
  uint32_t pending = 0;
  auto pending_deadline = never;
  auto stopping = [this] { return stop_keepalive_.load(); };
  while (!stopping()) {
    auto wake_at = std::min(next, pending_deadline);
    pollfd p[2] = {{connection_.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(p, 2, wake_at == never ? -1 : PollTimeoutMs(wake_at));
    // Tested before the wake is read. An Abort while delivering also lands here; its wake is read
    // away and the loop goes on, so Abort does not end a running delivery.
    if (stopping()) break;
    if (n > 0 && (p[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = read(wake_fd_, &v, sizeof v);
    }
    if (n > 0 && p[0].revents) {
      bool alive = connection_.ReadAvailable();
      // The queued messages are handled before a closed connection is reported, so a refusal that
      // arrived just before the close sets health_ first.
      for (; !connection_.messages().empty(); connection_.messages().pop_front()) {
        const auto& m = connection_.messages().front();
        if (!m.is_response) {
          AnswerServerRequest(m, Deadline());
        } else if (pending && m.cseq() == pending) {
          pending = 0;
          pending_deadline = never;
          // The camera may ask for a new login during the session, for example with a fresh nonce.
          // An accepted challenge makes the next request due at once instead of after a full
          // interval.
          if (m.status == 401 && auth_->OnUnauthorized(m.headers.GetAll("WWW-Authenticate"))) {
            next = Clock::now();
          } else if (!Success(m.status)) {
            health_ = m.status == 401 ? kRtspLoginRefused : kRtspRefused;
            return;
          }
        }
      }
      if (!alive) {
        health_ = kRtspConnectFailed;
        return;
      }
    }
    auto now = Clock::now();
    if (pending && now >= pending_deadline) {
      health_ = kRtspTimeout;
      return;
    }
    // One request is outstanding at a time, since pending holds a single CSeq; 0 means none.
    if (!pending && now >= next) {
      formats::RtspRequest req;
      req.method = use_get_parameter_ ? "GET_PARAMETER" : "OPTIONS";
      req.uri = use_get_parameter_ ? play_url_ : base_url_;
      req.cseq = pending = ++cseq_;
      req.headers.Set("User-Agent", kUserAgent);
      req.headers.Set("Session", session_id_);
      if (std::string a = auth_->Authorization(req.method, req.uri); !a.empty()) req.headers.Set("Authorization", a);
      if (connection_.Send(formats::SerializeRtspRequest(req), Deadline(), -1, {}) != 0) {
        health_ = kRtspConnectFailed;
        return;
      }
      pending_deadline = Deadline();
      next = now + std::chrono::milliseconds(interval_ms);
    }
  }
}

void Session::StopKeepAlive() {
  // A thread that ended by itself after a failure is still joinable and is joined here too. Start
  // relies on this, as assigning to a joinable std::thread terminates the process.
  if (!keepalive_.joinable()) return;
  stop_keepalive_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(wake_fd_, &one, sizeof one);
  keepalive_.join();
}

int32_t Session::Stop() {
  abort_pending_ = false;
  uint32_t seq0 = abort_seq_.load();
  StopKeepAlive();
  uint64_t drained;
  [[maybe_unused]] ssize_t r = read(wake_fd_, &drained, sizeof drained);
  int32_t result = kRtspOk;
  if (connection_.open() && !session_id_.empty()) {
    formats::RtspRequest teardown;
    teardown.method = "TEARDOWN";
    teardown.uri = play_url_;
    formats::RtspMessage reply;
    result = Exchange(std::move(teardown), &reply, seq0);
    // A camera that drops the connection on TEARDOWN has done what was asked.
    if (result == kRtspConnectFailed) result = kRtspOk;
  }
  connection_.Close();
  session_id_.clear();
  auth_.reset();
  if (health_ == kRtspOk) health_ = kRtspBadHandle;
  return result;
}

}  // namespace quenlark::rtsplib
