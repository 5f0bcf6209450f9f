#include "plat/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace plat {

Waitable::~Waitable() {
  if (fd_ >= 0) close(fd_);
}

// ---- Event --------------------------------------------------------------

Event::Event(bool manual_reset, bool initially_signalled)
    : Waitable(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), manual_reset_(manual_reset) {
  if (initially_signalled) Set();
}

void Event::Set() {
  // The counter is kept at 0 or 1: a second Set() on a signalled event is a no-op.
  if (IsSignalled()) return;
  std::uint64_t one = 1;
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;
}

void Event::Reset() {
  std::uint64_t v;
  // One read takes the whole counter; the next fails on the empty nonblocking descriptor and ends
  // the loop.
  while (read(fd_, &v, sizeof v) == sizeof v) {
  }
}

bool Event::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::Acquire() {
  if (manual_reset_) return IsSignalled();
  // For an auto-reset event the read tests and clears in one step, so of several waiting threads
  // one gets the signal.
  std::uint64_t v;
  return read(fd_, &v, sizeof v) == sizeof v;
}

// ---- WaitableTimer ------------------------------------------------------

WaitableTimer::WaitableTimer() : Waitable(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

bool WaitableTimer::SetRelative100ns(LONGLONG due_100ns) {
  if (fd_ < 0) return false;
  // A zero time would disarm the timer, so the shortest wait is one unit.
  if (due_100ns < 1) due_100ns = 1;
  itimerspec spec{};
  // 25,000,000 units become 2 s and 500,000,000 ns.
  spec.it_value.tv_sec = static_cast<time_t>(due_100ns / 10'000'000);
  spec.it_value.tv_nsec = static_cast<long>((due_100ns % 10'000'000) * 100);
  // timerfd_settime clears the expiry count, so a re-armed timer is unsignalled.
  return timerfd_settime(fd_, 0, &spec, nullptr) == 0;
}

bool WaitableTimer::SetRelativeMs(LONGLONG ms) {
  // Zero or less means fire almost at once: 1000 units are 0.1 ms.
  if (ms <= 0) return SetRelative100ns(1000);
  // The cap keeps the multiplication by 10,000 within 64 bits.
  if (ms > (INT64_MAX / 10'000)) ms = INT64_MAX / 10'000;
  return SetRelative100ns(ms * 10'000);
}

void WaitableTimer::Cancel() {
  itimerspec spec{};
  timerfd_settime(fd_, 0, &spec, nullptr);
}

bool WaitableTimer::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Manual reset: the expiry count is not read, so the timer stays signalled.
bool WaitableTimer::Acquire() { return IsSignalled(); }

// ---- Waits --------------------------------------------------------------

DWORD WaitForMultiple(std::span<Waitable* const> objects, DWORD timeout_ms) {
  if (objects.empty() || objects.size() > 64) return WAIT_FAILED;
  std::vector<pollfd> fds(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i] || !objects[i]->valid()) return WAIT_FAILED;
    fds[i] = pollfd{objects[i]->fd(), POLLIN, 0};
  }
  const ULONGLONG start = MonotonicMs();
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms != INFINITE) {
      ULONGLONG elapsed = MonotonicMs() - start;
      // The rest is computed anew in each round, so interrupted polls do not lengthen the wait.
      wait_ms = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
    }
    for (auto& p : fds) p.revents = 0;
    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return WAIT_FAILED;
      // Lower indexes win when several are ready. Another thread may have taken the signal since
      // the poll; Acquire then fails and the search goes on.
      if ((fds[i].revents & POLLIN) && objects[i]->Acquire()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    // A poll that ran for the full time is followed by one more with no wait, and that one reports
    // the timeout.
    if (n == 0 && wait_ms == 0) return WAIT_TIMEOUT;
  }
}

DWORD WaitForMultiple(std::initializer_list<Waitable*> objects, DWORD timeout_ms) {
  return WaitForMultiple(std::span<Waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

DWORD WaitForSingle(Waitable& object, DWORD timeout_ms) { return WaitForMultiple({&object}, timeout_ms); }

// ---- CriticalSection --------------------------------------------------

bool CriticalSection::LockUnless(const std::function<bool()>& give_up) {
  if (mutex_.try_lock()) return true;
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  bool locked;
  {
    std::unique_lock<std::mutex> g(wait_lock_);
    // Unlock and Wake notify under wait_lock_, so none is lost between the
    // checks and the wait.
    while (!(locked = mutex_.try_lock()) && !give_up()) wait_cv_.wait(g);
  }
  waiters_.fetch_sub(1);
  return locked;
}

void CriticalSection::Wake() {
  std::lock_guard<std::mutex> g(wait_lock_);
  wait_cv_.notify_all();
}

// ---- Time ---------------------------------------------------------------

namespace {
std::mutex g_time_mutex;
std::function<DWORD()>& TimeSource() {
  static std::function<DWORD()> source;
  return source;
}
// Lets timeGetTime skip the mutex while no test source is set.
std::atomic<bool> g_has_time_source{false};
}  // namespace

ULONGLONG MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1'000'000u;
}

DWORD timeGetTime() {
  if (g_has_time_source.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_time_mutex);
    // Checked again under the lock, because the source may have been cleared since the flag was
    // read. The source runs with the mutex held and must not call timeGetTime.
    if (TimeSource()) return TimeSource()();
  }
  // The cut to 32 bits wraps after about 49.7 days, so compare times by unsigned subtraction.
  return static_cast<DWORD>(MonotonicMs());
}

void SetTimeSourceForTesting(std::function<DWORD()> source) {
  std::lock_guard<std::mutex> lock(g_time_mutex);
  TimeSource() = std::move(source);
  g_has_time_source.store(static_cast<bool>(TimeSource()), std::memory_order_release);
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace plat
