// OLEDrag under X: the host's text, offered under its format, reaches a
// drop target of another X client (tests/control/x11/xdnd_target.py) when
// the pointer, moved by xdotool with the button held, is released over it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../control_fixture.h"
#include "plat/clipboard.h"
#include "plat/dnd.h"

namespace quenlark {
namespace {

using namespace plat;
constexpr DISPID kOLEStartDrag = 4;

class XdndSourceTest : public ActiveControlTest {
 protected:
  const char* Backend() const override { return "x11"; }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (std::system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) GTEST_SKIP() << "no python-xlib";
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    PumpFor(300);
  }
  void TearDown() override {
    if (target_ > 0) {
      kill(target_, SIGTERM);
      waitpid(target_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
    ActiveControlTest::TearDown();
  }
  // Starts the target at x, y; waits for its "ready".
  void StartTarget(int x, int y, const std::string& type) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    target_ = fork();
    if (target_ == 0) {
      dup2(fds[1], 1);
      execl("/usr/bin/python3", "python3", QUENLARK_SOURCE_DIR "/tests/control/x11/xdnd_target.py",
            std::to_string(x).c_str(), std::to_string(y).c_str(), type.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    ASSERT_EQ(Line(), "ready");
  }
  std::string Line() {
    char buffer[4096];
    if (!std::fgets(buffer, sizeof buffer, out_)) return "";
    std::string s(buffer);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  HWND hwnd_ = nullptr;
  pid_t target_ = -1;
  FILE* out_ = nullptr;
};

TEST_F(XdndSourceTest, OLEDragDeliversTheTextToAnotherClient) {
  StartTarget(600, 100, "KQ-TN40 Camera DnD");
  const LONG camera = static_cast<LONG>(RegisterClipboardFormat("KQ-TN40 Camera DnD"));
  LONG format_given = camera;
  sink_->on_invoke = [&](DISPID id, DISPPARAMS* p) {
    if (id != kOLEStartDrag || p->cArgs != 3) return;
    *p->rgvarg[2].plVal = format_given;
    *p->rgvarg[1].pbstrVal = BstrFromUtf8("camera 5");
    *p->rgvarg[0].plVal = DROPEFFECT_MOVE;
  };
  POINT at{50, 50};
  ClientToScreen(hwnd_, &at);
  // The button goes down over the control, which takes the pointer.
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                         " mousedown 1").c_str()), 0);
  PumpFor(200);
  SetCapture(hwnd_);
  std::thread mover([] {
    std::system("sleep 0.5; xdotool mousemove 650 150; sleep 0.3; xdotool mousemove 660 160; sleep 0.5;"
                " xdotool mouseup 1");
  });
  EXPECT_EQ(CallByName(u"OLEDrag"), S_OK);
  mover.join();
  ReleaseCapture();
  std::string line;
  for (int i = 0; i < 5 && line.rfind("dropped", 0) != 0; ++i) line = Line();
  EXPECT_EQ(line, "dropped KQ-TN40 Camera DnD camera 5");
}

}  // namespace
}  // namespace quenlark
