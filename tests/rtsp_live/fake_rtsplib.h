// The state of the stand-in delivery library the live worker's tests load
// (fake_rtsplib.cpp, built as libRTSPlib.so): call counts, scripted results
// and copies of what it was given. Reached through its extra export
// FakeRtsp_State.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "quenlark/rtsplib.h"

struct FakeRtspState {
  std::atomic<int> initialize{0}, finalize{0}, set_config{0}, set_config_ext{0}, start{0}, stop{0}, abort{0},
      health{0};
  std::atomic<std::int32_t> initialize_result{0}, start_result{0}, health_result{0};
  // StartDelivery waits this long (ms) unless Abort comes first.
  std::atomic<int> start_stall_ms{0};
  std::atomic<bool> abort_pending{false};
  std::atomic<std::uint32_t> last_handle{0};
  std::mutex lock;  // the copies
  quenlark::rtsplib::SessionConfig a{};
  quenlark::rtsplib::StreamConfig b{}, c{};
  std::string host, path, user, password;

  void Reset() {
    for (auto* n : {&initialize, &finalize, &set_config, &set_config_ext, &start, &stop, &abort, &health}) *n = 0;
    initialize_result = start_result = health_result = 0;
    start_stall_ms = 0;
    abort_pending = false;
  }
};

using FakeRtspStateFn = FakeRtspState* (*)();
