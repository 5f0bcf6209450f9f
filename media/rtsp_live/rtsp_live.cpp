#include "rtsp_live/rtsp_live.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/jpeg_player_link.h"
#include "plat/http.h"
#include "plat/trace.h"
#include "quenlark/formats/rtsp_auth.h"

namespace media {

using plat::AutoLock;
using plat::HRESULT;
namespace rl = quenlark::rtsplib;

namespace {

// Negates in 64 bits because the smallest 32-bit value has no positive counterpart; that one value
// comes back unchanged, still negative.
std::int32_t Abs32(std::int32_t v) { return v < 0 ? static_cast<std::int32_t>(-static_cast<int64_t>(v)) : v; }

template <class Fn>
bool Resolve(plat::HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(plat::GetProcAddress(module, name));
  return fn != nullptr;
}

}  // namespace

plat::LPARAM RtspResultErr(std::int32_t result) {
  switch (result) {
    case -1: return kErrRtspBadHandle;
    case -5: return kErrRtspLogin;
    case -8448:
    case -20401: return kErrRtspConnect;
    case -8512: return kErrRtspTimeout;
    case -20001: return kErrRtspAborted;
    case -20503: return kErrRtspRefused;
    default: return kErrRtspOther;
  }
}

CRTSPLive::CRTSPLive(IRtspLiveLink& link, const std::string& library_dir) : link_(link) {
  AutoLock hold(lock_);
  state_ = kStateLibraryMissing;
  handle_ = 0;
  const std::string file = library_dir + "/" + plat::SharedLibraryFileName("RTSPlib.dll");
  module_ = plat::LoadLibrary(file);
  if (module_) {
    // Every export is looked up, whatever an earlier one gave.
    const int resolved = int{Resolve(module_, "DllRtsp_Initialize", lib_.initialize)} +
                         int{Resolve(module_, "DllRtsp_Finalize", lib_.finalize)} +
                         int{Resolve(module_, "DllRtsp_SetConfig", lib_.set_config)} +
                         int{Resolve(module_, "DllRtsp_SetConfigExt", lib_.set_config_ext)} +
                         int{Resolve(module_, "DllRtsp_StartDelivery", lib_.start_delivery)} +
                         int{Resolve(module_, "DllRtsp_StopDelivery", lib_.stop_delivery)} +
                         int{Resolve(module_, "DllRtsp_Abort", lib_.abort)} +
                         int{Resolve(module_, "DllRtsp_HealthCheckDemand", lib_.health_check)};
    Resolve(module_, "DllRtsp_GetMediaDescription", lib_.get_description);  // may be absent
    const bool all = resolved == 8;
    if (all) {
      state_ = kStateLoaded;
    } else {
      // A library without every export is never called.
      plat::OutputDebugString("CRTSPLive: RTSPlib lacks an export");
      plat::FreeLibrary(module_);
      module_ = nullptr;
      lib_ = Exports{};
    }
  }
}

CRTSPLive::~CRTSPLive() {
  if (state() == kStateSettingUp || state() == kStateDelivering) Stop();
  // The worker ends before the library goes, so no call can still be under way.
  Exit();
  AutoLock hold(lock_);
  if (module_) {
    // finalize is code inside the library, so it has to run before FreeLibrary.
    if (handle_ != 0) lib_.finalize(&handle_);
    handle_ = 0;
    plat::FreeLibrary(module_);
    module_ = nullptr;
  }
  WipeCredentials();
  std::memset(&block_a_, 0, sizeof block_a_);
}

// Several callers hold lock_ here, so PostStreamNotify must not wait for a thread that may want
// the same lock.
void CRTSPLive::PostErr(plat::LPARAM err) { link_.PostStreamNotify(kNotifyError, err); }

// The pointers in block_a_ refer to user_ and password_, so they are cleared along with the text;
// otherwise the block would still announce credentials that are gone.
void CRTSPLive::WipeCredentials() {
  quenlark::formats::WipeSecret(user_);
  quenlark::formats::WipeSecret(password_);
  block_a_.has_credentials = 0;
  block_a_.user = nullptr;
  block_a_.password = nullptr;
}

// ---------------------------------------------------------------------------
// Settings.

void CRTSPLive::SetIgnoreSSLError(std::int32_t v) { AutoLock h(lock_); ignore_ssl_error_ = v; }
void CRTSPLive::SetRTSPScheme(std::int32_t v) { rtsp_scheme_ = v; }
void CRTSPLive::SetAccessType(std::int32_t v) { AutoLock h(lock_); access_type_ = v; }
void CRTSPLive::SetUDPPort(std::int32_t v) { AutoLock h(lock_); udp_port_ = v; }
void CRTSPLive::SetRTSPPort(std::int32_t v) { AutoLock h(lock_); rtsp_port_ = v; }
void CRTSPLive::SetRTSPTimeOut(std::int32_t v) { AutoLock h(lock_); rtsp_timeout_s_ = v; }
void CRTSPLive::SetAudioMode(std::int32_t v) { AutoLock h(lock_); audio_mode_ = v; }
void CRTSPLive::SetAudioUDPPort(std::int32_t v) { audio_udp_port_ = v; }
void CRTSPLive::SetMultiCastTTL(std::int32_t v) { AutoLock h(lock_); multicast_ttl_ = v; }
void CRTSPLive::SetMultiCastAddr(const std::string& v) { AutoLock h(lock_); multicast_addr_ = v; }
void CRTSPLive::SetMultiCastMode(std::int32_t v) { AutoLock h(lock_); multicast_mode_ = v; }
// The worker rereads this on each pass, so its own check interval follows a change during a
// session, while keepalive_ms in block_a_ stays as it is until the next Start.
void CRTSPLive::SetHealthCheckTime(std::int32_t v) { AutoLock h(lock_); health_check_s_ = v; }
void CRTSPLive::SetProxyName(const std::string& v) { AutoLock h(lock_); proxy_name_ = v; }
void CRTSPLive::SetProxyPort(std::int32_t v) { AutoLock h(lock_); proxy_port_ = v; }
void CRTSPLive::SetHttpPort(std::int32_t v) { AutoLock h(lock_); http_port_ = v; }
void CRTSPLive::SetHttpTimeout(std::int32_t v) { AutoLock h(lock_); http_timeout_s_ = v; }
void CRTSPLive::SetRetryIntervalMs(std::int32_t v) { AutoLock h(lock_); retry_interval_ms_ = v; }

void CRTSPLive::SetDstHost(const std::string& host) {
  std::string h = host;
  // Without brackets, a single colon introduces a port, while a second one marks a bare IPv6
  // address that must not be cut. With brackets, only a colon after the closing one counts.
  const size_t bracket = h.find(']');
  if (bracket == std::string::npos) {
    const size_t colon = h.find(':');
    if (colon != std::string::npos && h.find(':', colon + 1) == std::string::npos) h.erase(colon);
  } else if (const size_t colon = h.find(':', bracket); colon != std::string::npos) {
    h.erase(colon);
  }
  AutoLock hold(lock_);
  dst_host_ = std::move(h);
}

int CRTSPLive::SetPathName(const std::string& path) {
  if (path.empty() || path.size() > 255) return 0;
  std::string p = path;
  if (p.back() == '/') p.pop_back();
  // Removing the slash can empty the text, so this test comes after it: "/" becomes empty and then
  // "/" again, and "live/" becomes "/live". A 255-character text without a slash at either end is
  // stored with 256.
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  AutoLock hold(lock_);
  path_name_ = std::move(p);
  return 1;
}

// ---------------------------------------------------------------------------
// Getters.

int CRTSPLive::state() { AutoLock h(lock_); return state_; }
std::uint32_t CRTSPLive::handle() { AutoLock h(lock_); return handle_; }
std::int32_t CRTSPLive::last_result() { AutoLock h(lock_); return last_result_; }
std::string CRTSPLive::path_name() { AutoLock h(lock_); return path_name_; }
std::string CRTSPLive::dst_host() { AutoLock h(lock_); return dst_host_; }
std::string CRTSPLive::pre_request_url() { AutoLock h(lock_); return pre_url_; }
std::int32_t CRTSPLive::pre_request_timeout_ms() { AutoLock h(lock_); return http_.timeout_ms; }

rl::SessionConfig CRTSPLive::block_a() {
  AutoLock h(lock_);
  rl::SessionConfig a = block_a_;
  a.user = a.password = nullptr;
  return a;
}
rl::StreamConfig CRTSPLive::block_b() { AutoLock h(lock_); return block_b_; }
rl::StreamConfig CRTSPLive::block_c() { AutoLock h(lock_); return block_c_; }

// ---------------------------------------------------------------------------
// Commands.

void CRTSPLive::BuildBlocks() {
  // The credentials come from the last PreRequest, not from a setting, so they are saved across
  // the memset.
  const std::int32_t has_credentials = block_a_.has_credentials;
  const char* user = block_a_.user;
  const char* password = block_a_.password;
  std::memset(&block_a_, 0, sizeof block_a_);
  // host and path borrow the strings' own buffers, which hold until dst_host_ or path_name_ is
  // assigned again.
  block_a_.host = dst_host_.c_str();
  block_a_.rtsp_port = Abs32(rtsp_port_);
  block_a_.path = path_name_.c_str();
  block_a_.timeout_ms = static_cast<std::int32_t>(Abs32(rtsp_timeout_s_) * 1000LL);
  block_a_.keepalive_ms = static_cast<std::int32_t>(health_check_s_ * 1000LL);
  block_a_.has_credentials = has_credentials;
  block_a_.user = user;
  block_a_.password = password;
  block_a_.multicast = static_cast<std::int16_t>(Abs32(multicast_mode_));
  // Mode 0 asks for video only, 1 for both, and any other value for audio only.
  block_a_.audio_wanted = audio_mode_ == 0 ? 0 : 1;
  block_a_.video_wanted = audio_mode_ == 0 || audio_mode_ == 1 ? 1 : 0;
  const char* group = multicast_addr_.c_str();
  block_b_ = rl::BuildStreamConfig(udp_port_, multicast_ttl_, group);
  block_c_ = rl::BuildStreamConfig(audio_udp_port_, multicast_ttl_, group);
}

int CRTSPLive::Start() {
  {
    AutoLock hold(lock_);
    if (state_ == kStateLibraryMissing) {
      PostErr(kErrRtspLibMissing);
      return 0;
    }
    if (state_ != kStateLoaded && state_ != kStateStopped) return 0;  // already running
    BuildBlocks();
    // Also after a stop that came before any start: handle 0 is never used.
    if (handle_ == 0) {
      last_result_ = lib_.initialize(&handle_);
      if (last_result_ < 0) {
        handle_ = 0;
        PostErr(RtspResultErr(last_result_));
        return 0;
      }
    }
    // Set before the thread starts, so Run's first pass already finds a setup to do. The lock is
    // released before that start because Run takes it at once.
    state_ = kStateSettingUp;
  }
  return CThreadBase::Start();
}

HRESULT CRTSPLive::Stop() {
  std::int32_t timeout_ms;
  {
    AutoLock hold(lock_);
    if (state_ == kStateLibraryMissing) {
      PostErr(kErrRtspLibMissing);
      return plat::E_FAIL;
    }
    // The worker may be inside a library call without the lock, and abort is what cuts it short.
    // state_ changes under the same lock, so Run then finds kStateStopped and does not report the
    // cut call as a failure.
    if (handle_ != 0) last_result_ = lib_.abort(&handle_);
    state_ = kStateStopped;
    timeout_ms = static_cast<std::int32_t>(Abs32(rtsp_timeout_s_) * 1000LL);
  }
  // Reset before the worker is commanded, so only this stop's signal counts.
  stop_event_.Reset();
  // The base version is needed here: this class's own Start would accept kStateStopped and begin a
  // new session.
  CThreadBase::Start();
  return plat::WaitForMultiple({&stop_event_}, static_cast<plat::DWORD>(timeout_ms)) == plat::WAIT_OBJECT_0
             ? plat::S_OK
             : plat::S_FALSE;
}

// True lets Run make another pass, false ends it. Without a positive time there is no timer, so a
// health check time of 0 leaves a delivering session unchecked.
bool CRTSPLive::WaitOrCommand(std::int32_t ms) {
  if (ms > 0) return WaitTimerOrCommand(ms);
  plat::WaitForMultiple({&RequestEvent()}, plat::INFINITE);
  return false;
}

void CRTSPLive::Run() {
  {
    AutoLock hold(lock_);
    running_ = 1;
    failures_ = 0;
  }
  for (;;) {
    int state;
    std::int32_t retry_ms, keepalive_ms;
    {
      AutoLock hold(lock_);
      if (state_ == kStateLibraryMissing) {
        PostErr(kErrRtspLibMissing);
        return;
      }
      state = state_;
      retry_ms = retry_interval_ms_;
      keepalive_ms = static_cast<std::int32_t>(health_check_s_ * 1000LL);
    }
    // Library calls run without the lock: Stop's abort must reach them.
    std::uint32_t* handle = &handle_;
    try {
      switch (state) {
        case kStateSettingUp: {
          PreRequest();
          // The blocks and their texts are copied under the lock (the
          // setters may run meanwhile); a stop between the steps ends the
          // setup before the next library call.
          rl::SessionConfig a;
          rl::StreamConfig b, c;
          std::string host, path, user, password;
          {
            AutoLock hold(lock_);
            if (state_ != kStateSettingUp) break;
            a = block_a_, b = block_b_, c = block_c_;
            host = dst_host_, path = path_name_;
            if (a.has_credentials == 1) user = user_, password = password_;
          }
          a.host = host.c_str();
          a.path = path.c_str();
          a.user = a.has_credentials == 1 ? user.c_str() : nullptr;
          a.password = a.has_credentials == 1 ? password.c_str() : nullptr;
          std::int32_t r = lib_.set_config_ext(handle, &a, &b, &c);
          quenlark::formats::WipeSecret(user);
          quenlark::formats::WipeSecret(password);
          {
            AutoLock hold(lock_);
            if (r == 0) last_result_ = r;
            if (state_ != kStateSettingUp) break;
          }
          if (r == 0) r = lib_.start_delivery(handle, &result_video_, &result_audio_);
          if (r == 0 && lib_.get_description) {
            // The announced payload type and configuration, for the packet handler.
            std::vector<char> sdp(65536);
            const bool wanted[2] = {a.video_wanted != 0, a.audio_wanted != 0};
            for (std::int32_t media = 0; media < 2; ++media) {
              if (!wanted[media]) continue;
              const std::int32_t n =
                  lib_.get_description(handle, media, sdp.data(), static_cast<std::int32_t>(sdp.size()));
              if (n > 0) link_.OnStreamDescribed(media, std::string(sdp.data(), static_cast<size_t>(n)));
            }
          }
          AutoLock hold(lock_);
          last_result_ = r;
          if (state_ != kStateSettingUp) break;  // stopped meanwhile: no report for the cut call
          if (r == 0) {
            failures_ = 0;
            state_ = kStateDelivering;
            break;
          }
          PostErr(RtspResultErr(r));
          if (failures_ > kRetryCount && kRetryCount != -1) {
            // Given up: back to stopped, so the next Start sets up afresh.
            running_ = 0;
            state_ = kStateStopped;
            lib_.stop_delivery(handle);
          } else {
            ++failures_;
          }
          break;
        }
        case kStateDelivering: {
          const std::int32_t r = lib_.health_check(handle);
          AutoLock hold(lock_);
          last_result_ = r;
          if (r != 0 && state_ == kStateDelivering) {
            state_ = kStateSettingUp;
            PostErr(RtspResultErr(r));
            ++failures_;
          }
          break;
        }
        case kStateStopped: {
          // A stop before any start has no handle to stop.
          const std::int32_t r = *handle != 0 ? lib_.stop_delivery(handle) : 0;
          AutoLock hold(lock_);
          last_result_ = r;
          running_ = 0;
          stop_event_.Set();
          break;
        }
        default: {
          AutoLock hold(lock_);
          running_ = 0;
        }
      }
    } catch (...) {
      AutoLock hold(lock_);
      last_result_ = kExceptionResult;
      PostErr(RtspResultErr(kExceptionResult));
      return;
    }
    int running, failures;
    {
      AutoLock hold(lock_);
      running = running_;
      failures = failures_;
    }
    if (!running) return;
    bool again;
    if (failures != 0) {
      lib_.stop_delivery(handle);
      if (kRetryCount == -1) {
        AutoLock hold(lock_);
        failures_ = 0;
      }
      again = WaitOrCommand(retry_ms);
    } else {
      again = WaitOrCommand(keepalive_ms);
    }
    if (!again) return;
  }
}

// A failure here does not end the setup: a nonzero error is posted and the RTSP session is still
// tried, without credentials.
void CRTSPLive::PreRequest() {
  {
    AutoLock hold(lock_);
    // The path can be appended directly because path_name_ begins with a slash; the port goes
    // separately in http_.port, as dst_host_ is stored without one.
    pre_url_ = std::string(rtsp_scheme_ == 1 ? "https://" : "http://") + dst_host_ + path_name_;
    http_.url = pre_url_;
    http_.access_type = access_type_;
    http_.port = http_port_;
    http_.proxy_name = proxy_name_;
    http_.proxy_port = proxy_port_;
    http_.timeout_ms = static_cast<std::int32_t>(http_timeout_s_ * 1000LL);
    http_.ignore_cert_errors = ignore_ssl_error_;
  }
  std::string user, password;
  bool have = false;
  if (http_.CreateHttpSession()) {
    std::int32_t known = 0;
    have = http_.GetUserPassword(user, password, known) != 0;
  } else if (const std::int32_t err = quenlark::ConnectErrCode(http_, plat::GetLastInternetError()); err != 0) {
    PostErr(err);
  }
  http_.CloseHttpSession(0);
  AutoLock hold(lock_);
  // Old credentials go first, so a pre-request that yields none does not leave stale ones for the
  // setup.
  WipeCredentials();
  if (have && !user.empty() && !password.empty()) {
    user_ = std::move(user);
    password_ = std::move(password);
    block_a_.has_credentials = 1;
    // Taken from the members after the move, since the locals end with this function while the
    // library reads block_a_ later.
    block_a_.user = user_.c_str();
    block_a_.password = password_.c_str();
  }
  // Wiped even after the move, because a moved-from string may keep a short text, and a pair with
  // one empty half was never moved.
  quenlark::formats::WipeSecret(user);
  quenlark::formats::WipeSecret(password);
}

}  // namespace media
