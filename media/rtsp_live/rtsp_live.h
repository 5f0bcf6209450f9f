// CRTSPLive: the live worker of transport method 2. The RTSP session that has
// the camera send RTP to the control's RTP receivers is run by the delivery
// library RTSPlib (quenlark/rtsplib.h), loaded at construction by full path
// from a directory the owner names; this worker builds the library's three
// configuration blocks, sets the session up, keeps it alive, retries, stops
// it, and posts failures as stream notifications through its link.
//
// States: 0 library missing (every Start and Stop posts Err 3001; a library
// lacking one of its eight exports counts as missing), 1 loaded without a
// session, 2 setting up, 3 delivering, 4 stopped. Start moves 1 or 4 to 2 and
// runs the worker; the worker's Run sets up (a pre-request over HTTP first,
// which may give credentials; the state is checked again before each library
// call, so a Stop meanwhile ends the setup), then in state 3 demands a health check every
// keep-alive interval (none when the interval is 0). A failed setup is retried
// after the retry interval; after the retry count the worker gives up and
// returns to state 4. Stop aborts the call under way, moves to 4 and waits (at
// most the RTSP time-out) for the worker to stop the delivery.
//
// The session handle is created by DllRtsp_Initialize at the first Start that
// finds it 0, reused by later sessions and finalised at destruction. Start,
// Stop and the setters run on the owner's thread; Run on the worker thread.
// The user name and password are never traced and are zeroed when freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/http_client.h"
#include "media/thread_base.h"
#include "plat/dll.h"
#include "plat/sync.h"
#include "plat/types.h"
#include "quenlark/rtsplib.h"

namespace media {

// What the worker needs of its owner (the control).
class IRtspLiveLink {
 public:
  virtual ~IRtspLiveLink() = default;
  // Posts stream notification `code` (wParam of the control window's
  // WM_USER + 1) with `value`; never waits for the window thread. The worker
  // posts code 10 with an Err code.
  virtual void PostStreamNotify(plat::WPARAM code, plat::LPARAM value) = 0;
  // The SDP section of each media set up (0 video, 1 audio) once a delivery
  // started (from the library's optional DllRtsp_GetMediaDescription), on the
  // worker thread; the owner hands it to that media's RTP receiver. A link
  // that has no use for it keeps this default.
  virtual void OnStreamDescribed(int /*media*/, const std::string& /*sdp*/) {}
};

// Err codes the worker posts (with stream notification code 10).
inline constexpr plat::LPARAM kErrRtspLibMissing = 3001;
inline constexpr plat::LPARAM kErrRtspOther = 3002;
inline constexpr plat::LPARAM kErrRtspBadHandle = 3003;
inline constexpr plat::LPARAM kErrRtspAborted = 3004;
inline constexpr plat::LPARAM kErrRtspConnect = 3005;
inline constexpr plat::LPARAM kErrRtspTimeout = 3006;
inline constexpr plat::LPARAM kErrRtspRefused = 3007;
inline constexpr plat::LPARAM kErrRtspLogin = 3008;

// The Err code for a library result.
plat::LPARAM RtspResultErr(std::int32_t result);

class CRTSPLive : public CThreadBase {
 public:
  static constexpr int kStateLibraryMissing = 0;
  static constexpr int kStateLoaded = 1;
  static constexpr int kStateSettingUp = 2;
  static constexpr int kStateDelivering = 3;
  static constexpr int kStateStopped = 4;
  static constexpr int kRetryCount = 2;
  static constexpr std::int32_t kExceptionResult = -100000;

  // Loads <library_dir>/libRTSPlib.so ("RTSPlib.dll") and resolves its eight
  // exports; every setting takes its default.
  CRTSPLive(IRtspLiveLink& link, const std::string& library_dir);
  ~CRTSPLive() override;
  CRTSPLive(const CRTSPLive&) = delete;
  CRTSPLive& operator=(const CRTSPLive&) = delete;

  // Settings, read at the next Start (the pre-request reads its own at each
  // setup). Values are stored as given; the blocks take what they need.
  void SetIgnoreSSLError(std::int32_t ignore);
  void SetRTSPScheme(std::int32_t scheme);  // 1: https for the pre-request
  void SetAccessType(std::int32_t access_type);
  void SetUDPPort(std::int32_t port);
  // Stores the host without a port: "camera:8554" -> "camera",
  // "[fe80::1]:554" -> "[fe80::1]", a bare IPv6 address stays whole.
  void SetDstHost(const std::string& host);
  void SetRTSPPort(std::int32_t port);
  void SetRTSPTimeOut(std::int32_t seconds);
  void SetAudioMode(std::int32_t mode);
  void SetAudioUDPPort(std::int32_t port);
  void SetMultiCastTTL(std::int32_t ttl);
  void SetMultiCastAddr(const std::string& address);
  void SetMultiCastMode(std::int32_t mode);
  void SetHealthCheckTime(std::int32_t seconds);  // 0: no keep-alive
  void SetProxyName(const std::string& name);
  void SetProxyPort(std::int32_t port);
  void SetHttpPort(std::int32_t port);
  void SetHttpTimeout(std::int32_t seconds);
  // 0 (the old path stays) for an empty text or one of more than 255
  // characters; else 1: one trailing "/" removed, a leading "/" added.
  int SetPathName(const std::string& path);
  // The pause between a failure and the next attempt; 10 s unless a test
  // shortens it.
  void SetRetryIntervalMs(std::int32_t ms);

  // 1 when the worker was started for a setup; 0 when the library is missing
  // (3001 posted), its initialisation failed (the Err posted) or a session is
  // already being set up or delivered.
  int Start() override;
  // Posts 3001 when the library is missing (E_FAIL); else aborts, moves to
  // state 4 and waits for the worker to stop the delivery (S_FALSE when the
  // wait timed out).
  plat::HRESULT Stop() override;
  void Run() override;

  // For the owner's diagnostics and the tests.
  int state();
  std::uint32_t handle();
  std::int32_t last_result();
  std::string path_name();
  std::string dst_host();
  // Copies of the blocks as last built (the credential addresses cleared).
  quenlark::rtsplib::SessionConfig block_a();
  quenlark::rtsplib::StreamConfig block_b();
  quenlark::rtsplib::StreamConfig block_c();
  // The pre-request's URL and time-out as last given to the HTTP client.
  std::string pre_request_url();
  std::int32_t pre_request_timeout_ms();

 private:
  struct Exports {
    quenlark::rtsplib::InitializeFn initialize = nullptr;
    quenlark::rtsplib::FinalizeFn finalize = nullptr;
    quenlark::rtsplib::SetConfigFn set_config = nullptr;
    quenlark::rtsplib::SetConfigExtFn set_config_ext = nullptr;
    quenlark::rtsplib::StartDeliveryFn start_delivery = nullptr;
    quenlark::rtsplib::StopDeliveryFn stop_delivery = nullptr;
    quenlark::rtsplib::AbortFn abort = nullptr;
    quenlark::rtsplib::HealthCheckDemandFn health_check = nullptr;
    quenlark::rtsplib::GetMediaDescriptionFn get_description = nullptr;  // optional
  };

  void PostErr(plat::LPARAM err);
  void BuildBlocks();  // under lock_
  void PreRequest();   // worker thread
  void WipeCredentials();  // under lock_
  // Waits ms for the timer or a command; ms 0 waits for a command only.
  bool WaitOrCommand(std::int32_t ms);

  IRtspLiveLink& link_;
  plat::HMODULE module_ = nullptr;
  Exports lib_;
  int state_ = kStateLibraryMissing;
  std::uint32_t handle_ = 0;
  std::int32_t last_result_ = 0;
  int running_ = 0;
  int failures_ = 0;
  plat::Event stop_event_{false};

  quenlark::rtsplib::SessionConfig block_a_{};
  quenlark::rtsplib::StreamConfig block_b_{};
  quenlark::rtsplib::StreamConfig block_c_{};
  quenlark::rtsplib::DeliveryResult result_video_{};
  quenlark::rtsplib::DeliveryResult result_audio_{};
  std::string user_, password_;

  quenlark::CHttpClient http_;
  std::string pre_url_;

  // Settings (under lock_; the audio UDP port and the scheme flag are single
  // word stores).
  std::int32_t ignore_ssl_error_ = 0;
  std::atomic<std::int32_t> rtsp_scheme_{0};
  std::int32_t access_type_ = 0;
  std::int32_t udp_port_ = 5000;
  std::string dst_host_;
  std::int32_t rtsp_port_ = 554;
  std::int32_t rtsp_timeout_s_ = 10;
  std::int32_t audio_mode_ = 0;
  std::atomic<std::int32_t> audio_udp_port_{6000};
  std::int32_t multicast_ttl_ = 16;
  std::string multicast_addr_;
  std::int32_t multicast_mode_ = 0;
  std::int32_t health_check_s_ = 30;
  std::int32_t retry_interval_ms_ = 10000;
  std::string proxy_name_;
  std::int32_t proxy_port_ = 80;
  std::int32_t http_port_ = 80;
  std::int32_t http_timeout_s_ = 10;
  std::string path_name_ = "/MediaInput/mpeg4";
};

}  // namespace media
