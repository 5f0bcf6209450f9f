// A stand-in for the delivery library: every export counts its calls and
// returns the scripted result. With FAKE_RTSP_WITHOUT_HEALTH it lacks
// DllRtsp_HealthCheckDemand, as a broken installation would.
#include <chrono>
#include <thread>

#include "fake_rtsplib.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace quenlark::rtsplib;

namespace {
FakeRtspState state;
// Handle numbers start above 0 so that an issued one differs from the 0 DllRtsp_Finalize writes
// back. They keep rising for as long as the library stays loaded.
std::uint32_t next_handle = 7;
}  // namespace

FAKE_EXPORT FakeRtspState* FakeRtsp_State() { return &state; }

FAKE_EXPORT std::int32_t DllRtsp_Initialize(std::uint32_t* handle) {
  ++state.initialize;
  // A scripted failure leaves before *handle is written, so the caller keeps whatever value it
  // passed in.
  if (state.initialize_result != 0) return state.initialize_result;
  *handle = next_handle++;
  return 0;
}

FAKE_EXPORT std::int32_t DllRtsp_Finalize(std::uint32_t* handle) {
  ++state.finalize;
  state.last_handle = *handle;
  *handle = 0;
  return 0;
}

FAKE_EXPORT std::int32_t DllRtsp_SetConfig(std::uint32_t*) {
  ++state.set_config;
  return 0;
}

FAKE_EXPORT std::int32_t DllRtsp_SetConfigExt(std::uint32_t* handle, const SessionConfig* a, const StreamConfig* b,
                                              const StreamConfig* c) {
  ++state.set_config_ext;
  state.last_handle = *handle;
  std::lock_guard<std::mutex> g(state.lock);
  state.a = *a;
  state.b = *b;
  state.c = *c;
  // The texts are copied here because the pointers kept in state.a need not stay valid after this
  // call; tests compare these strings instead.
  state.host = a->host ? a->host : "";
  state.path = a->path ? a->path : "";
  // Only a flag of exactly 1 counts as a login. Otherwise the string is emptied, so a login from
  // an earlier session cannot linger into the next check.
  state.user = a->has_credentials == 1 && a->user ? a->user : "";
  state.password = a->has_credentials == 1 && a->password ? a->password : "";
  return 0;
}

FAKE_EXPORT std::int32_t DllRtsp_StartDelivery(std::uint32_t* handle, DeliveryResult*, DeliveryResult*) {
  ++state.start;
  state.last_handle = *handle;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(state.start_stall_ms.load());
  // The exchange uses up the abort, so one DllRtsp_Abort cuts one stalled start. With a stall of 0
  // the loop is not entered and the scripted result is returned.
  while (std::chrono::steady_clock::now() < end)
    if (state.abort_pending.exchange(false)) return kRtspAborted;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return state.start_result;
}

FAKE_EXPORT std::int32_t DllRtsp_StopDelivery(std::uint32_t*) {
  ++state.stop;
  return 0;
}

FAKE_EXPORT std::int32_t DllRtsp_Abort(std::uint32_t*) {
  ++state.abort;
  state.abort_pending = true;
  return 0;
}

#ifndef FAKE_RTSP_WITHOUT_HEALTH
FAKE_EXPORT std::int32_t DllRtsp_HealthCheckDemand(std::uint32_t*) {
  ++state.health;
  return state.health_result;
}
#endif
