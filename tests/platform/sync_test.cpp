#include "plat/amthread.h"
#include "plat/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace plat {
namespace {

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  Event e(true);
  EXPECT_EQ(WaitForSingle(e, 0), WAIT_TIMEOUT);
  e.Set();
  EXPECT_EQ(WaitForSingle(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingle(e, 0), WAIT_OBJECT_0);
  e.Reset();
  EXPECT_EQ(WaitForSingle(e, 0), WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetReleasesExactlyOneWaiter) {
  Event e(false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingle(e, 300) == WAIT_OBJECT_0) ++woken;
    });
  Sleep(50);
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(e.IsSignalled());
}

TEST(WaitTest, LowestSignalledIndexWins) {
  Event a(true), b(true), c(true);
  b.Set();
  c.Set();
  EXPECT_EQ(WaitForMultiple({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
  a.Set();
  EXPECT_EQ(WaitForMultiple({&a, &b, &c}, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultiple(std::span<Waitable* const>(), 0), WAIT_FAILED);
}

// Timers of 0 and negative milliseconds arm 0.1 ms; positive ones their own time.
TEST(WaitableTimerTest, DueTimes) {
  struct Case {
    LONGLONG ms;
    ULONGLONG min_ms, max_ms;
  } cases[] = {{0, 0, 200}, {-5, 0, 200}, {1500, 1490, 4000}};
  for (const auto& c : cases) {
    WaitableTimer t;
    ULONGLONG start = MonotonicMs();
    ASSERT_TRUE(t.SetRelativeMs(c.ms));
    ASSERT_EQ(WaitForSingle(t, 10000), WAIT_OBJECT_0) << c.ms;
    ULONGLONG elapsed = MonotonicMs() - start;
    EXPECT_GE(elapsed, c.min_ms) << c.ms;
    EXPECT_LE(elapsed, c.max_ms) << c.ms;
    // Manual reset: stays signalled until re-armed.
    EXPECT_EQ(WaitForSingle(t, 0), WAIT_OBJECT_0);
    t.SetRelativeMs(100000);
    EXPECT_EQ(WaitForSingle(t, 0), WAIT_TIMEOUT);
  }
}

TEST(TimeTest, InjectableClockWraps) {
  DWORD now = 0xFFFFFFF0u;
  SetTimeSourceForTesting([&] { return now; });
  DWORD t0 = timeGetTime();
  now += 0x20;
  EXPECT_EQ(timeGetTime() - t0, 0x20u);
  SetTimeSourceForTesting({});
  DWORD a = timeGetTime();
  Sleep(20);
  EXPECT_GE(timeGetTime() - a, 15u);
}

// A worker answering 0 run, 1 stop, 2 exit, E_NOTIMPL otherwise; its "run"
// waits for its timer or a pending request, like the derived workers do.
class EchoWorker : public CAMThread {
 public:
  std::atomic<int> passes{0};
  WaitableTimer timer;

 protected:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD cmd = GetRequest();
      switch (cmd) {
        case 0:
          Reply(0);
          for (;;) {
            ++passes;
            timer.SetRelativeMs(1);
            if (WaitForMultiple({&timer, &RequestEvent()}, INFINITE) != WAIT_OBJECT_0) break;
          }
          break;
        case 1:
          Reply(0);
          break;
        case 2:
          Reply(0);
          return 0;
        default:
          Reply(static_cast<DWORD>(E_NOTIMPL));
      }
    }
  }
};

TEST(WorkerChannelTest, Commands) {
  EchoWorker w;
  EXPECT_EQ(w.CallWorker(1), static_cast<DWORD>(E_FAIL)) << "no thread yet";
  EXPECT_TRUE(w.Create());
  EXPECT_FALSE(w.Create()) << "created once";
  struct Case {
    DWORD cmd, reply;
  } cases[] = {{7, static_cast<DWORD>(E_NOTIMPL)}, {1, 0}, {0, 0}, {1, 0}, {0, 0}, {2, 0}};
  for (const auto& c : cases) EXPECT_EQ(w.CallWorker(c.cmd), c.reply) << c.cmd;
  EXPECT_GT(w.passes.load(), 0);
  w.Close();
  EXPECT_FALSE(w.ThreadExists());
  EXPECT_EQ(w.CallWorker(0), static_cast<DWORD>(E_FAIL));
  // The object stays usable after exit.
  EXPECT_TRUE(w.Create());
  EXPECT_EQ(w.CallWorker(2), 0u);
}

TEST(WorkerChannelTest, CallersAreServedOneAtATime) {
  EchoWorker w;
  w.Create();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        if (w.CallWorker(j % 2) == 0) ++ok;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 400);
  EXPECT_EQ(w.CallWorker(2), 0u);
}

TEST(WorkerChannelTest, CheckRequestDoesNotConsume) {
  struct Peek : CAMThread {
    std::atomic<bool> seen{false};
    DWORD ThreadProc() override {
      DWORD cmd = 0;
      while (!CheckRequest(&cmd)) Sleep(1);
      seen = (cmd == 5) && CheckRequest(nullptr);
      DWORD again = GetRequest();
      Reply(again);
      return 0;
    }
  } p;
  p.Create();
  EXPECT_EQ(p.CallWorker(5), 5u);
  p.Close();
  EXPECT_TRUE(p.seen.load());
}

TEST(CriticalSectionTest, Recursive) {
  CriticalSection cs;
  cs.Lock();
  EXPECT_TRUE(cs.TryLock());
  cs.Unlock();
  cs.Unlock();
  std::thread t([&] {
    AutoLock l(cs);
  });
  t.join();
}

}  // namespace
}  // namespace plat
