// The library's exports over a fixed table of sessions.
//
// A handle is (generation << 8) | (slot + 1): slot 0..kSlots-1, generation
// counted up each time the slot is taken, so a handle kept after Finalize no
// longer matches. Each slot's session is shared so that Abort and
// HealthCheckDemand work without waiting for the call under way; the other
// calls of one session run one at a time under its call lock.
#include <array>
#include <memory>
#include <mutex>

#include "quenlark/rtsplib.h"
#include "session.h"

#define RTSPLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace quenlark::rtsplib {
namespace {

constexpr uint32_t kSlots = 64;

struct Entry {
  std::shared_ptr<Session> session;
  std::shared_ptr<std::mutex> call_lock;
};

struct Table {
  std::mutex lock;
  std::array<Entry, kSlots> entries;
  std::array<uint32_t, kSlots> generation{};
};

Table& table() {
  static Table t;
  return t;
}

// The entry of a live handle, or nullptr; call with the table locked.
Entry* Slot(Table& t, const uint32_t* handle) {
  if (!handle) return nullptr;
  uint32_t slot = (*handle & 0xFF) - 1;
  if (slot >= kSlots || !t.entries[slot].session || t.generation[slot] != (*handle >> 8)) return nullptr;
  return &t.entries[slot];
}

Entry Find(const uint32_t* handle) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  Entry* e = Slot(t, handle);
  return e ? *e : Entry{};
}

template <typename Fn>
int32_t WithSession(const uint32_t* handle, Fn&& fn) {
  Entry e = Find(handle);
  if (!e.session) return kRtspBadHandle;
  std::lock_guard<std::mutex> g(*e.call_lock);
  return fn(*e.session);
}

}  // namespace
}  // namespace quenlark::rtsplib

using namespace quenlark::rtsplib;

RTSPLIB_EXPORT int32_t DllRtsp_Initialize(uint32_t* handle) {
  if (!handle) return kRtspBadHandle;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    if (t.entries[slot].session) continue;
    t.generation[slot] = (t.generation[slot] + 1) & 0xFFFFFF;
    if (t.generation[slot] == 0) t.generation[slot] = 1;
    t.entries[slot] = {std::make_shared<Session>(), std::make_shared<std::mutex>()};
    *handle = (t.generation[slot] << 8) | (slot + 1);
    return kRtspOk;
  }
  return kRtspTableFull;
}

RTSPLIB_EXPORT int32_t DllRtsp_Finalize(uint32_t* handle) {
  Entry e;
  {
    // Looked up and taken out under one lock, so that two Finalize calls with
    // one handle cannot take out a session that reused the slot meanwhile.
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    Entry* slot = Slot(t, handle);
    if (!slot) return kRtspBadHandle;
    e = std::move(*slot);
    *slot = {};
  }
  e.session->Abort();
  {
    std::lock_guard<std::mutex> g(*e.call_lock);
    e.session->Stop();
  }
  *handle = 0;
  return kRtspOk;
}

RTSPLIB_EXPORT int32_t DllRtsp_SetConfig(uint32_t* handle) {
  return WithSession(handle, [](Session&) { return kRtspOk; });
}

RTSPLIB_EXPORT int32_t DllRtsp_SetConfigExt(uint32_t* handle, const SessionConfig* a, const StreamConfig* b,
                                           const StreamConfig* c) {
  if (!a || !b || !c) return kRtspBadHandle;
  return WithSession(handle, [&](Session& s) { return s.Configure(*a, *b, *c); });
}

RTSPLIB_EXPORT int32_t DllRtsp_StartDelivery(uint32_t* handle, DeliveryResult* video, DeliveryResult* audio) {
  return WithSession(handle, [&](Session& s) { return s.Start(video, audio); });
}

RTSPLIB_EXPORT int32_t DllRtsp_StopDelivery(uint32_t* handle) {
  return WithSession(handle, [](Session& s) { return s.Stop(); });
}

RTSPLIB_EXPORT int32_t DllRtsp_Abort(uint32_t* handle) {
  Entry e = Find(handle);
  return e.session ? e.session->Abort() : kRtspBadHandle;
}

RTSPLIB_EXPORT int32_t DllRtsp_HealthCheckDemand(uint32_t* handle) {
  Entry e = Find(handle);
  return e.session ? e.session->Health() : kRtspBadHandle;
}

RTSPLIB_EXPORT int32_t DllRtsp_GetMediaDescription(uint32_t* handle, int32_t media, char* buffer,
                                                   int32_t buffer_bytes) {
  return WithSession(handle, [&](Session& s) { return s.Description(media, buffer, buffer_bytes); });
}
