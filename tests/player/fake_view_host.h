// A headless stand-in for the control: a window on the test thread that records
// the stream notifications posted to it, and a drawing entry that counts pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "media/jpeg_view.h"
#include "plat/memblock.h"
#include "plat/window.h"

namespace player_test {

struct Posted {
  plat::WPARAM code;
  plat::LPARAM value;  // for side data: 1 when a copy came, else 0
};

class FakeViewHost : public media::IJpegViewHost {
 public:
  FakeViewHost() {
    plat::SelectWindowBackend("headless");
    hwnd_ = plat::CreateWindowWithProc(
        [this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
          if (m == media::kStreamNotifyMessage) {
            const bool block = w >= 112 && w <= 118;
            if (block) plat::NotifyBlockFree(reinterpret_cast<void*>(l));
            std::lock_guard<std::mutex> g(mu_);
            posts_.push_back({w, block ? (l != 0 ? 1 : 0) : l});
            return 0;
          }
          if (m == plat::WM_PAINT) plat::ValidateRect(h, nullptr);
          return 0;
        },
        0, 0, "host", plat::WS_VISIBLE, 0, 0, 320, 240, nullptr);
  }
  ~FakeViewHost() override { plat::DestroyWindow(hwnd_); }

  plat::HWND GetControlWindow() override { return hwnd_; }
  plat::DWORD GetFileCount() override { return file_count; }
  long DrawImage(const plat::BITMAPINFOHEADER* header, const void*, int new_frame) override {
    if (new_frame == 1 && header) {
      width = header->biWidth;
      height = header->biHeight;
      ++drawn;
      std::lock_guard<std::mutex> g(mu_);
      draw_times_ms.push_back(plat::timeGetTime());
      widths_.push_back(header->biWidth);
    }
    return 1;
  }

  // Pumps the window's queue for ms.
  void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      plat::MSG msg;
      while (plat::PeekMessage(&msg, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
  }
  // Pumps until pred holds (up to ms); pred's last value.
  bool PumpUntil(const std::function<bool()>& pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) Pump(5);
    return pred();
  }
  std::vector<Posted> Posts() {
    std::lock_guard<std::mutex> g(mu_);
    return posts_;
  }
  void ClearPosts() {
    std::lock_guard<std::mutex> g(mu_);
    posts_.clear();
    draw_times_ms.clear();
    widths_.clear();
  }
  // The Err values of code 10, in order.
  std::vector<plat::LPARAM> Errors() {
    std::vector<plat::LPARAM> out;
    for (const Posted& p : Posts())
      if (p.code == media::kNotifyError) out.push_back(p.value);
    return out;
  }
  int Count(plat::WPARAM code) {
    int n = 0;
    for (const Posted& p : Posts()) n += p.code == code;
    return n;
  }
  // Widths of the pictures drawn since the last ClearPosts, in order.
  std::vector<int> Widths() {
    std::lock_guard<std::mutex> g(mu_);
    return widths_;
  }
  std::vector<plat::DWORD> DrawTimes() {
    std::lock_guard<std::mutex> g(mu_);
    return draw_times_ms;
  }

  std::atomic<plat::DWORD> file_count{7};
  std::atomic<int> drawn{0};
  std::atomic<int> width{0}, height{0};

 private:
  plat::HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::vector<Posted> posts_;
  std::vector<plat::DWORD> draw_times_ms;
  std::vector<int> widths_;
};

}  // namespace player_test
