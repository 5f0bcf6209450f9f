#include "media/thread_base.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "../common/under_tsan.h"
#include "plat/sync.h"

namespace {

using media::CThreadBase;
using plat::DWORD;

// A worker whose body runs passes paced by its timer, as the derived workers do.
class PacedWorker : public CThreadBase {
 public:
  explicit PacedWorker(plat::LONGLONG period_ms) : period_ms_(period_ms) {}
  ~PacedWorker() override { Exit(); }
  void Run() override {
    do {
      ++passes;
    } while (WaitTimerOrCommand(period_ms_));
    runs_ended.fetch_add(1);
  }
  std::atomic<int> passes{0};
  std::atomic<int> runs_ended{0};

 private:
  plat::LONGLONG period_ms_;
};

TEST(ThreadBase, CommandsBeforeTheFirstStartFailAndChangeNothing) {
  PacedWorker w(10);
  EXPECT_EQ(w.Stop(), plat::E_FAIL);
  EXPECT_EQ(w.Exit(), plat::E_FAIL);
  EXPECT_EQ(w.IsBusy(), 0);
  EXPECT_FALSE(w.ThreadExists());
}

TEST(ThreadBase, RunIsBusyUntilStopEndsItWithinOneWait) {
  PacedWorker w(3'600'000);  // one pass, then a wait of an hour
  EXPECT_EQ(w.Start(), 1);
  EXPECT_EQ(w.IsBusy(), 1);
  while (w.passes.load() == 0) plat::Sleep(1);
  const plat::ULONGLONG before = plat::MonotonicMs();
  EXPECT_EQ(w.Stop(), plat::S_OK);
  // Stop is answered only after Run returned, so busy is already clear.
  EXPECT_EQ(w.runs_ended.load(), 1);
  EXPECT_EQ(w.IsBusy(), 0);
  EXPECT_LT(plat::MonotonicMs() - before, 5'000u);
}

TEST(ThreadBase, UnknownCommandIsNotImplementedAndTheLoopGoesOn) {
  PacedWorker w(5);
  ASSERT_EQ(w.Start(), 1);
  EXPECT_EQ(w.Stop(), plat::S_OK);
  for (DWORD cmd : {3u, 19u, 0xFFFFFFFFu})
    EXPECT_EQ(static_cast<plat::HRESULT>(w.CallWorker(cmd)), plat::E_NOTIMPL) << cmd;
  EXPECT_EQ(w.Stop(), plat::S_OK);
}

TEST(ThreadBase, StartWhileRunningRestartsTheBodyAndExitLeavesItUsable) {
  PacedWorker w(2);
  ASSERT_EQ(w.Start(), 1);
  ASSERT_EQ(w.Start(), 1);  // the pending command ends the first Run
  while (w.runs_ended.load() < 1) plat::Sleep(1);
  EXPECT_EQ(w.Exit(), plat::S_OK);
  EXPECT_EQ(w.runs_ended.load(), 2);
  EXPECT_FALSE(w.ThreadExists());
  EXPECT_EQ(w.Start(), 1);  // a new thread
  EXPECT_EQ(w.IsBusy(), 1);
  EXPECT_EQ(w.Stop(), plat::S_OK);
  EXPECT_EQ(w.IsBusy(), 0);
}

TEST(ThreadBase, SetWaitTimerFiresAfterItsDelay) {
  struct Case {
    plat::LONGLONG ms;
    plat::ULONGLONG at_least_ms;
    plat::ULONGLONG at_most_ms;  // generous; not checked under TSan
  };
  const Case cases[] = {{0, 0, 500}, {-5, 0, 500}, {1500, 1500, 4000}};
  for (const Case& c : cases) {
    // Exposes the protected timer through the wait pattern's own object.
    struct Probe : CThreadBase {
      plat::WaitableTimer& timer() { return wait_timer_; }
    } probe;
    const plat::ULONGLONG start = plat::MonotonicMs();
    ASSERT_EQ(probe.SetWaitTimer(c.ms), plat::TRUE);
    ASSERT_EQ(plat::WaitForSingle(probe.timer(), 10'000), plat::WAIT_OBJECT_0) << c.ms;
    const plat::ULONGLONG elapsed = plat::MonotonicMs() - start;
    EXPECT_GE(elapsed + 1, c.at_least_ms) << c.ms;  // +1: the clock's ms rounding
#ifndef QUENLARK_UNDER_TSAN
    EXPECT_LE(elapsed, c.at_most_ms) << c.ms;
#endif
  }
}

TEST(ThreadBase, StartReportsAThreadThatCouldNotBeCreated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to a user with a process limit of 0";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No new thread may be created by this process's user.
    rlimit none{0, 0};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) _exit(90);
    CThreadBase w;
    int started = w.Start();
    int code = started == 0 && w.IsBusy() == 0 && !w.ThreadExists() && w.Stop() == plat::E_FAIL ? 0 : 1;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
