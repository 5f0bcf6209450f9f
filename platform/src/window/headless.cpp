// The headless back end: windows live only in the manager's records; the
// surfaces are the pixels, read back by tests.
#include <atomic>

#include "plat/window_input.h"
#include "window/backend.h"

namespace plat {
namespace window_internal {
namespace {

std::atomic<int> g_screen_width{1280};
std::atomic<int> g_screen_height{1024};

class HeadlessBackend final : public Backend {
 public:
  const char* name() const override { return "headless"; }
  void Create(const NativeWindowInfo&, const std::shared_ptr<Surface>&) override {}
  void Destroy(HWND, const std::shared_ptr<Surface>&) override {}
  void Move(HWND, const RECT&) override {}
  void Show(HWND, bool) override {}
  void SetTitle(HWND, const std::string&) override {}
  void Reparent(HWND, HWND, const RECT&) override {}
  void Raise(HWND) override {}
  void SetFocus(HWND) override {}
  void GrabPointer(HWND) override {}
  void SetCursor(HWND, int) override {}
  SIZE ScreenSize() override { return {g_screen_width.load(), g_screen_height.load()}; }
  bool QueryCursorPos(POINT*) override { return false; }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace window_internal

void SetHeadlessScreenSize(int width, int height) {
  window_internal::g_screen_width = width;
  window_internal::g_screen_height = height;
}

}  // namespace plat
