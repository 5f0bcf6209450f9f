// The call-and-reply worker channel: one thread per object, commanded by small
// integers through a blocking call.
//
// The owner calls CallWorker(cmd), which (serialised by the channel's lock)
// stores the command, signals the request event and blocks until the worker
// thread answers with Reply(). The worker fetches commands with GetRequest()
// and may poll with CheckRequest(). The request event is manual-reset: it stays
// signalled from CallWorker until Reply, so a worker can wait on it together with
// other objects (its own timer, for instance).
#pragma once

#include <thread>

#include "plat/sync.h"

namespace plat {

class CAMThread {
 public:
  CAMThread();
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Creates the worker thread when there is none. Returns true when it did;
  // false also when the system refused a new thread (ThreadExists() is then false).
  bool Create();
  bool ThreadExists() const;
  // Waits for the thread to end and joins it. Idempotent.
  void Close();

  // Caller side: sends cmd and returns the worker's reply; E_FAIL (as a DWORD)
  // without a thread.
  DWORD CallWorker(DWORD cmd);

  // Worker side.
  DWORD GetRequest();                 // waits without limit for a command
  bool CheckRequest(DWORD* cmd) const;  // pending command, not consumed
  void Reply(DWORD value);

  // The manual-reset request event, for waits together with other objects.
  Event& RequestEvent() { return request_event_; }

 protected:
  // The thread's body. Runs with the thread's COM apartment initialised.
  virtual DWORD ThreadProc() = 0;

 private:
  void Entry();

  mutable CriticalSection thread_lock_;  // guards thread_ creation and Close
  CriticalSection call_lock_;            // serialises callers of CallWorker
  Event request_event_{true};
  Event reply_event_{false};
  std::atomic<DWORD> request_param_{0};
  std::atomic<DWORD> return_value_{0};
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace plat
