// The base of every long-lived worker: one thread per object, commanded through
// the blocking call-and-reply channel of plat::CAMThread.
//
// Commands of the base loop: 0 run, 1 stop, 2 exit. Command 0 is answered at once
// and then Run() executes on the worker thread; busy is 1 from Start() until Run()
// returns. A derived Run() paces itself with the worker's own waitable timer and
// returns as soon as a command is pending (WaitTimerOrCommand), so Stop and Exit
// end a running body within one wait. Workers with a loop of their own replace
// ThreadProc and define further codes.
#pragma once

#include <cstdint>

#include "plat/amthread.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace media {

// A setting in seconds as a wait in ms, limited to [0, 2^31 - 1].
inline std::int64_t SecondsToMs(std::int64_t seconds) {
  constexpr std::int64_t kMax_ms = 0x7FFFFFFF;
  if (seconds <= 0) return 0;
  return seconds >= kMax_ms / 1000 ? kMax_ms : seconds * 1000;
}

class CThreadBase : public plat::CAMThread {
 public:
  static constexpr plat::DWORD kCmdRun = 0;
  static constexpr plat::DWORD kCmdStop = 1;
  static constexpr plat::DWORD kCmdExit = 2;

  CThreadBase();

  // Virtual operations, declared in their slot order.
 protected:
  // The base command loop (see the class comment); unknown commands are answered
  // with E_NOTIMPL and the loop goes on.
  plat::DWORD ThreadProc() override;

 public:
  ~CThreadBase() override;
  // busy := 1, creates the thread when there is none, sends command 0. Returns 1;
  // 0 (busy cleared) when the thread could not be created.
  virtual int Start();
  // CallWorker(1): E_FAIL when no thread exists.
  virtual plat::HRESULT Stop();
  // CallWorker(2), then waits for the thread to end: E_FAIL when no thread exists.
  // The object stays usable: a later Start creates a new thread.
  virtual plat::HRESULT Exit();
  // The busy flag, read under the lock.
  virtual int IsBusy();
  // The worker's body; empty in the base.
  virtual void Run();
  // Arms the wait timer once, relative: ms > 0 after ms milliseconds, ms <= 0
  // after 0.1 ms. Returns the platform call's success.
  virtual plat::BOOL SetWaitTimer(plat::LONGLONG ms);

 protected:
  // The wait pattern of a derived Run: arms the timer with ms and waits for the
  // timer or a pending command. True when the timer fired (go on with the next
  // pass); false when a command is pending or the wait failed (return from Run).
  bool WaitTimerOrCommand(plat::LONGLONG ms);
  void SetBusy(int value);

  plat::CriticalSection lock_;  // guards busy_; derived workers guard their settings with it
  plat::WaitableTimer wait_timer_;
  int busy_ = 0;
};

}  // namespace media
