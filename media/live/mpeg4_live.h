// CMpeg4Live: the worker that tells a camera by HTTP to start or stop sending
// its MPEG-4 or H.264 RTP stream to the port the RTP receiver listens on.
//
// Start and Stop set the mode (1 start request, 2 stop request) and wake the
// worker, whose Run sends that request with retries: up to the retry count of
// attempts (-1: without end) the retry interval apart, until one succeeds, a
// new command arrives or the attempts run out. The outcome goes to the owner as
// stream notifications: a successful start posts 30 with the HTTP status; a
// start that gives up posts 10 with 4001..4003 for a certificate error, 10 with
// 4000 when the client recorded 4000, and nothing otherwise; a stop that gives
// up posts 10 with the client's code (2001..2010; 2010 when it recorded none of
// those); a successful stop posts nothing.
//
// Settings are stored under the worker's lock by the setters (on the control's
// window thread) and copied into the client when a Run begins, so they take
// effect at the next Start or Stop. Both requests carry the receiver's port
// under the port parameter name (see RequestUrl).
#pragma once

#include <cstdint>
#include <string>

#include "http/http_client.h"
#include "media/stream_notify.h"
#include "media/thread_base.h"
#include "plat/types.h"

namespace media {

// What the worker needs of the control.
using IMpeg4LiveOwner = IStreamNotifyTarget;

class CMpeg4Live : public CThreadBase {
 public:
  static constexpr int32_t kModeStart = 1;
  static constexpr int32_t kModeStop = 2;

  // The owner outlives the worker.
  explicit CMpeg4Live(IMpeg4LiveOwner& owner);
  // Sends Exit (a Run under way ends after its current request), then frees.
  ~CMpeg4Live() override;

  // mode := 1, then the base Start: Run sends the start request. Returns 1; 0
  // when the thread could not be created.
  int Start() override;
  // mode := 2, then the base Start: Run sends the stop request. S_OK; E_FAIL
  // when the thread could not be created.
  plat::HRESULT Stop() override;
  void Run() override;

  // Setters: stored under the lock, used from the next Run on. Values are taken
  // as given; the properties check their ranges.
  void SetStartUrl(const std::string& url);
  void SetStopUrl(const std::string& url);
  void SetPortParamName(const std::string& name);  // "" leaves the URLs unchanged
  void SetPortValue(int32_t port);                 // the RTP receiver's bound port
  void SetHttpPort(int32_t port);
  void SetAccessType(int32_t type);  // 0 environment proxy, 1 direct, 2 named proxy
  void SetProxyName(const std::string& name);
  void SetProxyPort(int32_t port);
  void SetHttpTimeout(int32_t seconds);    // the client gets seconds x 1000 ms
  void SetRetryCount(int32_t count);       // attempts before giving up; -1 without end
  void SetRetryTime(int32_t seconds);      // wait between attempts
  void SetIgnoreSSLError(int32_t ignore);  // 1: certificate errors are ignored

  std::string GetStartUrl();
  std::string GetStopUrl();
  std::string GetPortParamName();
  int32_t GetPortValue();
  int32_t GetHttpPort();
  int32_t GetAccessType();
  std::string GetProxyName();
  int32_t GetProxyPort();
  int32_t GetHttpTimeout();
  int32_t GetRetryCount();
  int32_t GetRetryTime();
  int32_t GetIgnoreSSLError();
  int32_t GetMode();
  // 1 while a Run still has requests to try.
  int32_t IsRunning();

  // The request URL: url unchanged when name is empty, else url + "&" (when url
  // holds "?") or "?" + name + "=" + value in decimal.
  static std::string RequestUrl(const std::string& url, const std::string& name, int32_t value);

 private:
  // Copies the settings into the client and returns the mode.
  int32_t CopySettings();
  // Sends one request of the mode; true when it succeeded.
  bool SendRequest(int32_t mode);
  // After a failed attempt: true when the attempts have run out.
  bool AttemptsExhausted(int attempts);
  void PostGiveUp(int32_t mode);
  void SetRunning(int32_t value);

  IMpeg4LiveOwner& owner_;
  quenlark::CHttpClient client_;  // used by Run only, outside the lock
  int32_t ignore_cert_errors_ = 0;
  int32_t mode_ = 0;
  int32_t running_ = 0;
  int32_t retry_count_ = 2;
  int32_t retry_time_s_ = 10;
  int32_t http_port_ = 80;
  std::string start_url_;
  std::string stop_url_;
  int32_t access_type_ = 0;
  std::string proxy_name_;
  int32_t proxy_port_ = 80;
  int32_t http_timeout_s_ = 10;
  std::string port_param_name_ = "my_port";
  int32_t port_param_value_ = 5000;
};

}  // namespace media
