/*
 * Sends a camera's start or stop request over HTTP on a worker thread and repeats it after
 * failures. Start and Stop only record the mode and launch the base loop's run command; Run then
 * takes that mode, sends, reports the outcome to the owner and waits between attempts. The setters
 * and the worker share the settings through lock_, which is released before each network call, so
 * a slow camera doesn't block a setter.
 */
#include "live/mpeg4_live.h"

#include <type_traits>

#include "plat/http.h"

namespace media {

using plat::AutoLock;

CMpeg4Live::CMpeg4Live(IMpeg4LiveOwner& owner) : owner_(owner) {}

// The thread has to end here, while client_ and the strings that Run uses still exist; the base
// destructor runs after they are gone.
CMpeg4Live::~CMpeg4Live() { Exit(); }

int CMpeg4Live::Start() {
  {
    // The lock is dropped before the base Start, which blocks until the worker answers: a Run
    // under way needs this lock to reach its next command check.
    AutoLock hold(lock_);
    mode_ = kModeStart;
  }
  return CThreadBase::Start();
}

plat::HRESULT CMpeg4Live::Stop() {
  {
    AutoLock hold(lock_);
    mode_ = kModeStop;
  }
  return CThreadBase::Start() ? plat::S_OK : plat::E_FAIL;
}

// With name my_port and value 5000, "start?id=1" becomes "start?id=1&my_port=5000", and "start"
// becomes "start?my_port=5000".
std::string CMpeg4Live::RequestUrl(const std::string& url, const std::string& name, int32_t value) {
  if (name.empty()) return url;
  return url + (url.find('?') != std::string::npos ? "&" : "?") + name + "=" + std::to_string(value);
}

int32_t CMpeg4Live::CopySettings() {
  AutoLock hold(lock_);
  client_.port = http_port_;
  client_.access_type = access_type_;
  client_.proxy_name = proxy_name_;
  client_.proxy_port = proxy_port_;
  client_.timeout_ms = static_cast<int32_t>(SecondsToMs(http_timeout_s_));
  client_.ignore_cert_errors = ignore_cert_errors_;
  return mode_;
}

bool CMpeg4Live::SendRequest(int32_t mode) {
  {
    AutoLock hold(lock_);
    // Built anew for each attempt, so a URL or port set between two attempts is used by the next
    // one.
    client_.url = RequestUrl(mode == kModeStart ? start_url_ : stop_url_, port_param_name_, port_param_value_);
  }
  // A code left from an earlier request must not be reported for this one.
  client_.error = -1;
  plat::SetLastInternetError(0);
  if (!client_.CreateHttpSession()) return false;
  if (mode == kModeStart) owner_.PostNotify(kNotifyLiveStarted, static_cast<plat::LPARAM>(client_.StatusCode()));
  return true;
}

bool CMpeg4Live::AttemptsExhausted(int attempts) {
  AutoLock hold(lock_);
  // With a count of 2, the first failure leads to a retry and the second gives up; a count of 0
  // gives up after the first failure.
  return retry_count_ != -1 && attempts >= retry_count_;
}

void CMpeg4Live::PostGiveUp(int32_t mode) {
  if (mode == kModeStart) {
    const int32_t code = quenlark::ConnectErrCode(client_, plat::GetLastInternetError());
    if (code != 0) owner_.PostNotify(kNotifyError, code);
    return;
  }
  const int32_t recorded = client_.error;
  const bool known = recorded >= quenlark::kHttpErrNoSession && recorded <= quenlark::kHttpErrState;
  owner_.PostNotify(kNotifyError, known ? recorded : quenlark::kHttpErrState);
}

void CMpeg4Live::Run() {
  SetRunning(1);
  // A later Start or Stop doesn't alter this copy; its pending command ends the retry wait
  // instead, and the next Run picks up the new mode.
  const int32_t mode = CopySettings();
  int attempts = 0;
  for (;;) {
    if (mode != kModeStart && mode != kModeStop) {
      SetRunning(0);  // nothing to send
    } else if (SendRequest(mode)) {
      SetRunning(0);
    } else if (AttemptsExhausted(++attempts)) {
      PostGiveUp(mode);
      SetRunning(0);
    }
    client_.CloseHttpSession(0);
    if (IsRunning() == 0) return;
    if (!WaitTimerOrCommand(SecondsToMs(GetRetryTime()))) return;
  }
}

void CMpeg4Live::SetRunning(int32_t value) {
  AutoLock hold(lock_);
  running_ = value;
}

int32_t CMpeg4Live::IsRunning() {
  AutoLock hold(lock_);
  return running_;
}

// Setters and getters: one member each, under the lock.
#define QL_MPEG4LIVE_MEMBER(Name, Type, member) \
  void CMpeg4Live::Set##Name(Type value) {      \
    AutoLock hold(lock_);                       \
    member = value;                             \
  }                                             \
  auto CMpeg4Live::Get##Name()->std::remove_cvref_t<Type> { \
    AutoLock hold(lock_);                       \
    return member;                              \
  }

QL_MPEG4LIVE_MEMBER(StartUrl, const std::string&, start_url_)
QL_MPEG4LIVE_MEMBER(StopUrl, const std::string&, stop_url_)
QL_MPEG4LIVE_MEMBER(PortParamName, const std::string&, port_param_name_)
QL_MPEG4LIVE_MEMBER(PortValue, int32_t, port_param_value_)
QL_MPEG4LIVE_MEMBER(HttpPort, int32_t, http_port_)
QL_MPEG4LIVE_MEMBER(AccessType, int32_t, access_type_)
QL_MPEG4LIVE_MEMBER(ProxyName, const std::string&, proxy_name_)
QL_MPEG4LIVE_MEMBER(ProxyPort, int32_t, proxy_port_)
QL_MPEG4LIVE_MEMBER(HttpTimeout, int32_t, http_timeout_s_)
QL_MPEG4LIVE_MEMBER(RetryCount, int32_t, retry_count_)
QL_MPEG4LIVE_MEMBER(RetryTime, int32_t, retry_time_s_)
QL_MPEG4LIVE_MEMBER(IgnoreSSLError, int32_t, ignore_cert_errors_)
#undef QL_MPEG4LIVE_MEMBER

int32_t CMpeg4Live::GetMode() {
  AutoLock hold(lock_);
  return mode_;
}

}  // namespace media
