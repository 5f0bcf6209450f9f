// Shared fixture pieces of the window tests: a window whose procedure records
// every message it gets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "plat/window.h"
#include "plat/window_input.h"

namespace plat::testing {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Records the messages of the windows it creates. Handles nothing (a paint
// only validates) unless asked to pass everything to DefWindowProc.
class Recorder {
 public:
  HWND Create(const char* title, DWORD style, RECT r, HWND parent = nullptr, UINT class_style = 0,
              bool default_proc = false) {
    return CreateWindowWithProc(
        [this, default_proc](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
          {
            std::lock_guard<std::mutex> g(mu_);
            seen_.push_back({h, m, w, l});
          }
          if (default_proc) return DefWindowProc(h, m, w, l);
          if (m == WM_PAINT) ValidateRect(h, nullptr);  // else WM_PAINT comes back at once
          return 0;
        },
        class_style, 0, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent);
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Seen> out;
    out.swap(seen_);
    return out;
  }
  // The messages among `of` that arrived, in order.
  std::vector<UINT> Filtered(std::initializer_list<UINT> of) {
    std::vector<UINT> out;
    for (const Seen& s : Take())
      for (UINT m : of)
        if (s.msg == m) out.push_back(s.msg);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Dispatches everything queued now (a timer or paint left pending stays).
inline int PumpPending(int limit = 1000) {
  MSG m;
  int n = 0;
  while (n < limit && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessage(&m);
    ++n;
  }
  return n;
}

// Pumps until pred() holds or timeout_ms passes.
template <class Pred>
bool PumpUntil(Pred pred, DWORD timeout_ms) {
  ULONGLONG end = MonotonicMs() + timeout_ms;
  while (!pred()) {
    ULONGLONG now = MonotonicMs();
    if (now >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT);
    PumpPending();
  }
  return true;
}

}  // namespace plat::testing
