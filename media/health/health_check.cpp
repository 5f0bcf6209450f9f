#include "health/health_check.h"

#include "plat/http.h"

namespace media {

using plat::AutoLock;

CHealthCheck::CHealthCheck(IStreamNotifyTarget& owner) : owner_(owner) {}

CHealthCheck::~CHealthCheck() { Exit(); }

int CHealthCheck::Start() {
  {
    AutoLock hold(lock_);
    if (running_ == 1 || url_.empty()) return 1;
    running_ = 1;
  }
  if (CThreadBase::Start()) return 1;
  AutoLock hold(lock_);
  running_ = 0;
  return 0;
}

plat::HRESULT CHealthCheck::Stop() {
  {
    AutoLock hold(lock_);
    running_ = 0;
  }
  return CThreadBase::Stop();
}

int32_t CHealthCheck::FailureCode(plat::DWORD status) {
  return status == 403 || status == 500 ? kErrRefused : kErrFailed;
}

std::int64_t CHealthCheck::CopySettings() {
  AutoLock hold(lock_);
  client_.url = url_;
  client_.port = port_;
  client_.access_type = access_type_;
  client_.proxy_name = proxy_name_;
  client_.proxy_port = proxy_port_;
  client_.timeout_ms = static_cast<int32_t>(SecondsToMs(timeout_s_));
  client_.ignore_cert_errors = ignore_cert_errors_;
  return SecondsToMs(interval_s_);
}

void CHealthCheck::Probe() {
  // A code or an internet error left from an earlier request must not be
  // reported for this one.
  client_.error = -1;
  plat::SetLastInternetError(0);
  if (client_.CreateHttpSession()) return;
  owner_.PostNotify(kNotifyError, FailureCode(client_.StatusCode()));
  const int32_t connect = quenlark::ConnectErrCode(client_, plat::GetLastInternetError());
  if (connect != 0) owner_.PostNotify(kNotifyError, connect);
}

void CHealthCheck::Run() {
  for (;;) {
    const std::int64_t interval_ms = CopySettings();
    Probe();
    client_.CloseHttpSession(0);
    if (!WaitTimerOrCommand(interval_ms)) return;
  }
}

int32_t CHealthCheck::IsRunning() {
  AutoLock hold(lock_);
  return running_;
}

#define QL_HEALTH_SETTER(Name, Type, member) \
  int CHealthCheck::Set##Name(Type value) {  \
    AutoLock hold(lock_);                    \
    member = value;                          \
    return 1;                                \
  }

QL_HEALTH_SETTER(Url, const std::string&, url_)
QL_HEALTH_SETTER(Port, int32_t, port_)
QL_HEALTH_SETTER(Interval, int32_t, interval_s_)
QL_HEALTH_SETTER(HttpTimeout, int32_t, timeout_s_)
QL_HEALTH_SETTER(AccessType, int32_t, access_type_)
QL_HEALTH_SETTER(ProxyName, const std::string&, proxy_name_)
QL_HEALTH_SETTER(ProxyPort, int32_t, proxy_port_)
QL_HEALTH_SETTER(IgnoreSSLError, int32_t, ignore_cert_errors_)
#undef QL_HEALTH_SETTER

}  // namespace media
