// CHealthCheck: asks a camera at a fixed interval whether it still answers.
//
// While running, each pass of Run sends one GET to the health-check URL
// through the embedded client, closes it, and reports only a failure, as the
// stream notification (10, code) to the owner: 2011 when the reply's status
// was 403 or 500, else 2012; then, for a failed connect, 4001..4003 for a
// certificate error or 4000 for a refused scheme (ConnectErrCode). The pass
// then waits the interval, or ends at the next command, so Stop returns once
// the request under way has ended (within its own time-outs).
//
// The setters run on the control's window thread and store under the base
// lock; each pass copies the settings into the client under the same lock,
// so a change takes effect with the next request. Start, Stop and the
// destructor run on the window thread.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_client.h"
#include "media/stream_notify.h"
#include "media/thread_base.h"
#include "plat/types.h"

namespace media {

class CHealthCheck : public CThreadBase {
 public:
  static constexpr int32_t kErrRefused = 2011;  // status 403 or 500
  static constexpr int32_t kErrFailed = 2012;   // any other failure

  // The owner outlives the health check.
  explicit CHealthCheck(IStreamNotifyTarget& owner);
  // Sends Exit (a pass under way ends after its request), then frees.
  ~CHealthCheck() override;

  // Nothing when running or without a URL; else running := 1 and the base
  // Start (the first request goes out at once). Returns 1; 0 when the thread
  // could not be created.
  int Start() override;
  // running := 0, then the base Stop, which returns once the pass under way
  // has reached its wait. E_FAIL when no thread exists.
  plat::HRESULT Stop() override;
  void Run() override;

  // Setters: stored under the lock; each returns 1.
  int SetUrl(const std::string& url);
  int SetPort(int32_t port);               // the camera's HTTP port (HttpPort)
  int SetInterval(int32_t seconds);        // between requests; 0 or less: 0.1 ms
  int SetHttpTimeout(int32_t seconds);     // the client gets seconds x 1000 ms
  int SetAccessType(int32_t type);         // 0 environment proxy, 1 direct, 2 named proxy
  int SetProxyName(const std::string& name);
  int SetProxyPort(int32_t port);
  int SetIgnoreSSLError(int32_t ignore);   // 1: certificate errors are ignored

  int32_t IsRunning();
  // The report of a failed request with this HTTP status (0: none).
  static int32_t FailureCode(plat::DWORD status);

 private:
  // Copies the settings into the client; returns the interval in ms.
  std::int64_t CopySettings();
  // One request and its report.
  void Probe();

  IStreamNotifyTarget& owner_;
  quenlark::CHttpClient client_;  // used by Run only, outside the lock
  std::string url_;
  int32_t port_ = 80;
  int32_t interval_s_ = 30;
  int32_t timeout_s_ = 10;
  int32_t access_type_ = 0;
  std::string proxy_name_;
  int32_t proxy_port_ = 80;
  int32_t ignore_cert_errors_ = 0;
  int32_t running_ = 0;
};

}  // namespace media
