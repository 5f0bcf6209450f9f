// Threads and waits: recursive critical sections, events, waitable timers and
// waits on several objects.
//
// Every waitable object is backed by a file descriptor (eventfd or timerfd), so a
// wait on several of them is one poll(). The semantics follow the classic model:
//  - a manual-reset event stays signalled until Reset();
//  - an auto-reset event releases exactly one waiter and resets itself;
//  - a waitable timer is manual-reset: once due it stays signalled until re-armed
//    or cancelled;
//  - WaitForMultiple answers the lowest index among the signalled objects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>

#include "plat/types.h"

namespace plat {

// A recursive lock. Lock()/Unlock() may nest on one thread.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Lock() { mutex_.lock(); }
  void Unlock() {
    mutex_.unlock();
    // A read-modify-write, ordered with the waiter's count: either it comes
    // after the waiter's and wakes it, or the waiter's TryLock sees the lock free.
    if (waiters_.fetch_add(0, std::memory_order_acq_rel) != 0) Wake();
  }
  bool TryLock() { return mutex_.try_lock(); }
  // Takes the lock, unless give_up() answers true first. Blocks until the
  // lock is released or Wake() is called, then asks again; false when it
  // gave up. The caller that makes give_up() true calls Wake() after.
  bool LockUnless(const std::function<bool()>& give_up);
  // Makes the threads in LockUnless ask give_up() again.
  void Wake();
  // Satisfy BasicLockable so std::lock_guard / std::unique_lock work.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<int> waiters_{0};
  std::mutex wait_lock_;
  std::condition_variable wait_cv_;
};

// Scoped holder of a CriticalSection.
class AutoLock {
 public:
  explicit AutoLock(CriticalSection& cs) : cs_(cs) { cs_.Lock(); }
  ~AutoLock() { cs_.Unlock(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CriticalSection& cs_;
};

// Anything a thread can wait on.
class Waitable {
 public:
  virtual ~Waitable();
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  // The descriptor that poll() reports readable while the object is signalled.
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Called after poll() saw the descriptor readable. Returns true when the wait
  // is satisfied by this object (an auto-reset object consumes its signal here;
  // false means another waiter took it first).
  virtual bool Acquire() = 0;

 protected:
  explicit Waitable(int fd) : fd_(fd) {}
  int fd_;
};

class Event : public Waitable {
 public:
  // manual_reset: stays signalled until Reset(). Otherwise one waiter consumes it.
  explicit Event(bool manual_reset, bool initially_signalled = false);
  void Set();
  void Reset();
  bool IsSignalled() const;
  bool manual_reset() const { return manual_reset_; }
  bool Acquire() override;

 private:
  bool manual_reset_;
};

// A manual-reset waitable timer, armed relative to now.
class WaitableTimer : public Waitable {
 public:
  WaitableTimer();
  // Arms the timer once after due_100ns units of 100 ns (at least 1 unit).
  // Re-arming clears a previous signalled state. Returns true on success.
  bool SetRelative100ns(LONGLONG due_100ns);
  // Convenience: milliseconds; zero or less arms 0.1 ms.
  bool SetRelativeMs(LONGLONG ms);
  void Cancel();
  bool IsSignalled() const;
  bool Acquire() override;
};

// Waits until one of the objects is signalled or timeout_ms passes (INFINITE: no
// limit). Returns WAIT_OBJECT_0 + index of the lowest signalled object,
// WAIT_TIMEOUT, or WAIT_FAILED (no objects, an invalid object, a poll failure).
DWORD WaitForMultiple(std::span<Waitable* const> objects, DWORD timeout_ms);
DWORD WaitForMultiple(std::initializer_list<Waitable*> objects, DWORD timeout_ms);
DWORD WaitForSingle(Waitable& object, DWORD timeout_ms);

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD timeGetTime();
// Replaces the clock behind timeGetTime (tests); an empty function restores the real one.
void SetTimeSourceForTesting(std::function<DWORD()> source);
// Monotonic milliseconds, 64 bits, not affected by the test clock.
ULONGLONG MonotonicMs();

void Sleep(DWORD ms);

}  // namespace plat
