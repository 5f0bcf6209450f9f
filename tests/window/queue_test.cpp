// The message queue: retrieval order, posting from other threads, filters,
// timers, destroyed handles and blocks posted with notifications.
#include <atomic>
#include <map>
#include <thread>

#include "plat/memblock.h"
#include "window_test_util.h"

namespace plat {
namespace {

using testing::PumpPending;
using testing::PumpUntil;
using testing::Recorder;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SelectWindowBackend("headless"));
    hwnd_ = rec_.Create("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 100, 80});
    ASSERT_TRUE(hwnd_);
    PumpPending();
    rec_.Take();
  }
  void TearDown() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    PumpPending();
  }
  Recorder rec_;
  HWND hwnd_ = nullptr;
};

// Each source is started from the last kind in the order to the first, so the
// order of retrieval cannot come from the order of arrival.
TEST_F(QueueTest, RetrievalOrderIsSentPostedInputPaintTimer) {
  enum Source { kSent, kPosted, kInput, kPaint, kTimer };
  const UINT kSentMsg = WM_USER + 7;
  struct Case {
    std::vector<Source> sources;
    std::vector<UINT> expected;
  } cases[] = {
      {{kTimer, kPaint, kInput, kPosted, kSent}, {kSentMsg, WM_USER, WM_LBUTTONDOWN, WM_PAINT, WM_TIMER}},
      {{kTimer, kPaint}, {WM_PAINT, WM_TIMER}},
      {{kPaint, kInput}, {WM_LBUTTONDOWN, WM_PAINT}},
      {{kInput, kPosted}, {WM_USER, WM_LBUTTONDOWN}},
      {{kTimer, kSent}, {kSentMsg, WM_TIMER}},
  };
  for (const Case& c : cases) {
    std::thread sender;
    for (Source s : c.sources) {
      switch (s) {
        case kTimer:
          SetTimer(hwnd_, 9, 10, nullptr);
          Sleep(30);
          break;
        case kPaint:
          InvalidateRect(hwnd_, nullptr, FALSE);
          break;
        case kInput:
          InjectMouseButton(hwnd_, MouseButton::kLeft, true, {5, 5}, 0);
          InjectMouseButton(hwnd_, MouseButton::kLeft, false, {5, 5}, 0);
          break;
        case kPosted:
          PostMessage(hwnd_, WM_USER, 0, 0);
          break;
        case kSent:
          sender = std::thread([this, kSentMsg] { SendMessage(hwnd_, kSentMsg, 0, 0); });
          while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) Sleep(1);
          break;
      }
    }
    std::vector<UINT> got;
    MSG m;
    while (got.size() < c.expected.size() + 1 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessage(&m);
      for (const auto& s : rec_.Take())
        if (s.msg == kSentMsg || s.msg == WM_USER || s.msg == WM_LBUTTONDOWN || s.msg == WM_PAINT || s.msg == WM_TIMER)
          got.push_back(s.msg);
      if (m.message == WM_TIMER) KillTimer(hwnd_, 9);
    }
    if (sender.joinable()) sender.join();
    EXPECT_EQ(got, c.expected) << "case with " << c.sources.size() << " sources starting " << c.sources[0];
    KillTimer(hwnd_, 9);
    PumpPending();
    rec_.Take();
  }
}

TEST_F(QueueTest, PostsFromOtherThreadsArriveInEachThreadsOrder) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, t, i));
    });
  std::map<WPARAM, LPARAM> next;
  int received = 0;
  MSG m;
  while (received < kThreads * kEach && GetMessage(&m, nullptr, 0, 0) > 0) {
    if (m.message != WM_USER + 1) continue;
    EXPECT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
    next[m.wParam] = m.lParam + 1;
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kThreads * kEach);
}

TEST_F(QueueTest, PostThreadMessageReachesTheThreadWithoutWindow) {
  DWORD main_id = GetCurrentThreadId();
  std::thread([main_id] { EXPECT_TRUE(PostThreadMessage(main_id, WM_USER + 2, 1, 2)); }).join();
  EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, WM_USER, 0, 0));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, HWND_THREAD_ONLY, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.message, WM_USER + 2u);
}

TEST_F(QueueTest, CrossThreadSendWaitsForTheResultAndServesNestedSends) {
  // The other thread owns a window; its procedure sends back to ours while
  // ours is waiting inside SendMessage.
  std::atomic<HWND> theirs{nullptr};  // atomic: events do not order memory for TSan
  Event quit(true);
  std::thread t([&] {
    theirs = CreateWindowWithProc(
        [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
          if (m == WM_USER + 3) return SendMessage(hwnd_, WM_USER + 4, w, 0) + 1;
          return 0;
        },
        0, 0, "theirs", WS_POPUP, 0, 0, 10, 10, nullptr);
    while (WaitForSingle(quit, 0) == WAIT_TIMEOUT) {
      MsgWaitForMultipleObjects(1, std::array<Waitable*, 1>{&quit}.data(), FALSE, 1000, QS_ALLINPUT);
      PumpPending();
    }
  });
  while (!theirs) Sleep(1);
  SetWindowProc(hwnd_, [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_USER + 4 ? w * 10 : 0; });
  EXPECT_EQ(SendMessage(theirs, WM_USER + 3, 4, 0), 41);
  quit.Set();
  t.join();
  EXPECT_FALSE(IsWindow(theirs)) << "a thread's windows die with it";
  EXPECT_EQ(SendMessage(theirs, WM_USER + 3, 4, 0), 0);
}

TEST_F(QueueTest, PeekFiltersByWindowRangeAndRemoval) {
  HWND other = rec_.Create("other", WS_POPUP, {0, 0, 10, 10});
  PumpPending();
  PostMessage(hwnd_, WM_USER + 10, 0, 0);
  PostMessage(other, WM_USER + 11, 0, 0);
  PostMessage(nullptr, WM_USER + 12, 0, 0);
  struct Case {
    HWND filter;
    UINT min, max;
    UINT expected;  // 0: nothing
  } cases[] = {
      {hwnd_, 0, 0, WM_USER + 10},
      {other, 0, 0, WM_USER + 11},
      {HWND_THREAD_ONLY, 0, 0, WM_USER + 12},
      {nullptr, WM_USER + 11, WM_USER + 12, WM_USER + 11},
      {nullptr, WM_USER + 12, WM_USER + 20, WM_USER + 12},
      {hwnd_, WM_USER + 11, WM_USER + 12, 0},
      {nullptr, WM_USER + 13, WM_USER + 20, 0},
  };
  for (const Case& c : cases) {
    MSG m{};
    BOOL got = PeekMessage(&m, c.filter, c.min, c.max, PM_NOREMOVE);
    EXPECT_EQ(got ? m.message : 0u, c.expected) << c.min << ".." << c.max;
  }
  // PM_NOREMOVE left everything; PM_REMOVE takes them in posting order.
  MSG m;
  for (UINT want : {WM_USER + 10, WM_USER + 11, WM_USER + 12}) {
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER, WM_USER + 20, PM_REMOVE));
    EXPECT_EQ(m.message, want);
  }
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER, WM_USER + 20, PM_REMOVE));
  // A filter window that is not this thread's (or not alive) finds nothing.
  DestroyWindow(other);
  EXPECT_FALSE(PeekMessage(&m, other, 0, 0, PM_NOREMOVE));
}

TEST_F(QueueTest, QuitComesAfterPostedMessages) {
  PostQuitMessage(3);
  PostMessage(hwnd_, WM_USER, 0, 0);
  MSG m;
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(QueueTest, MsgWaitReportsObjectsBeforeTheQueue) {
  Event e(true);
  Waitable* objs[] = {&e};
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objs, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  PostMessage(hwnd_, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objs, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  e.Set();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objs, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  PumpPending();
  e.Reset();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objs, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  // A post from another thread wakes a waiting thread.
  std::thread t([this] {
    Sleep(30);
    PostMessage(hwnd_, WM_USER, 0, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objs, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  t.join();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objs, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
}

TEST_F(QueueTest, TimersFireRearmAndDie) {
  auto count_timers = [&](UINT_PTR id, DWORD ms) {
    int n = 0;
    ULONGLONG end = MonotonicMs() + ms;
    while (MonotonicMs() < end) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
        if (m.message == WM_TIMER && m.wParam == id) ++n;
    }
    return n;
  };
  EXPECT_EQ(SetTimer(hwnd_, 5, 20, nullptr), 5u);
  EXPECT_GE(count_timers(5, 400), 2) << "a timer repeats";
  // Re-arming replaces the period: nothing within the old one.
  SetTimer(hwnd_, 5, 60000, nullptr);
  EXPECT_EQ(count_timers(5, 150), 0);
  EXPECT_TRUE(KillTimer(hwnd_, 5));
  EXPECT_FALSE(KillTimer(hwnd_, 5));
  // Elapsed periods do not pile up: one WM_TIMER is pending however long ago it was due.
  SetTimer(hwnd_, 6, 10, nullptr);
  Sleep(80);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // A window's timers die with it.
  DestroyWindow(hwnd_);
  Sleep(20);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(KillTimer(hwnd_, 6));
  EXPECT_EQ(SetTimer(hwnd_, 6, 10, nullptr), 0u);
}

TEST_F(QueueTest, DestroyedHandlesStayDead) {
  HWND child = rec_.Create("child", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, hwnd_);
  HWND owned = rec_.Create("owned", WS_POPUP, {0, 0, 10, 10}, hwnd_);
  PumpPending();
  rec_.Take();
  PostMessage(hwnd_, WM_USER + 20, 0, 0);
  // Queued messages are still there while WM_DESTROY runs.
  bool peeked_in_destroy = false;
  WndProc old = SetWindowProc(hwnd_, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    MSG q;
    if (m == WM_DESTROY) peeked_in_destroy = PeekMessage(&q, h, WM_USER + 20, WM_USER + 20, PM_NOREMOVE);
    return old(h, m, w, l);
  });
  ASSERT_TRUE(DestroyWindow(hwnd_));
  EXPECT_TRUE(peeked_in_destroy);
  std::vector<std::pair<HWND, UINT>> order;
  for (const auto& s : rec_.Take())
    if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) order.emplace_back(s.hwnd, s.msg);
  std::vector<std::pair<HWND, UINT>> want = {{owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {hwnd_, WM_DESTROY},
                                             {child, WM_DESTROY}, {child, WM_NCDESTROY}, {hwnd_, WM_NCDESTROY}};
  EXPECT_EQ(order, want);
  for (HWND h : {hwnd_, child, owned}) {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetWindowSurface(h), nullptr);
    EXPECT_FALSE(DestroyWindow(h));
  }
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER + 20, WM_USER + 20, PM_REMOVE)) << "left-over messages dropped";
  // A new window may reuse the slot, never the handle.
  HWND again = rec_.Create("again", WS_POPUP, {0, 0, 5, 5});
  EXPECT_NE(again, hwnd_);
  EXPECT_FALSE(IsWindow(hwnd_));
  DestroyWindow(again);
  // Another thread cannot destroy a window it does not own.
  HWND mine = rec_.Create("mine", WS_POPUP, {0, 0, 5, 5});
  std::thread([mine] { EXPECT_FALSE(DestroyWindow(mine)); }).join();
  EXPECT_TRUE(IsWindow(mine));
  DestroyWindow(mine);
}

// LeakSanitizer fails the run when a block is lost on any of these paths.
TEST_F(QueueTest, BlocksPostedWithNotificationsAreNeverLost) {
  // A failed post frees the block.
  HWND dead = rec_.Create("dead", WS_POPUP, {0, 0, 5, 5});
  DestroyWindow(dead);
  EXPECT_FALSE(PostMessageWithBlock(dead, WM_USER + 1, 112, NotifyBlockAlloc(64)));
  // A retrieved block belongs to the receiver.
  void* block = NotifyBlockAlloc(32);
  ASSERT_TRUE(PostMessageWithBlock(hwnd_, WM_USER + 1, 113, block));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, hwnd_, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(reinterpret_cast<void*>(m.lParam), block);
  NotifyBlockFree(block);
  // Blocks still queued when the window dies are freed with it, also those
  // posted by other threads while it is being destroyed.
  for (int i = 0; i < 3; ++i) PostMessageWithBlock(hwnd_, WM_USER + 1, 114, NotifyBlockAlloc(16));
  SetWindowProc(hwnd_, [](HWND h, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_DESTROY) std::thread([h] { PostMessageWithBlock(h, WM_USER + 1, 115, NotifyBlockAlloc(8)); }).join();
    return 0;
  });
  DestroyWindow(hwnd_);
  // Thread messages with blocks die with their thread.
  std::thread([] { PostMessageWithBlock(nullptr, WM_USER + 1, 116, NotifyBlockAlloc(8)); }).join();
}

}  // namespace
}  // namespace plat
