#include "media/thread_base.h"

namespace media {

using plat::DWORD;

CThreadBase::CThreadBase() = default;

// The platform base joins the thread after the members here are gone; owners send
// Exit before deleting a worker, so no thread still uses them by then.
CThreadBase::~CThreadBase() = default;

DWORD CThreadBase::ThreadProc() {
  for (;;) {
    DWORD cmd = GetRequest();
    switch (cmd) {
      case kCmdRun:
        // A Run that ended for this command has cleared busy; set it again
        // before the answer, so that the caller of Start sees 1 until Run returns.
        SetBusy(1);
        Reply(0);
        Run();
        SetBusy(0);
        break;
      case kCmdStop:
        Reply(0);
        break;
      case kCmdExit:
        Reply(0);
        return 0;
      default:
        Reply(static_cast<DWORD>(plat::E_NOTIMPL));
        break;
    }
  }
}

int CThreadBase::Start() {
  SetBusy(1);
  Create();
  if (!ThreadExists()) {
    SetBusy(0);
    return 0;
  }
  CallWorker(kCmdRun);
  return 1;
}

plat::HRESULT CThreadBase::Stop() { return static_cast<plat::HRESULT>(CallWorker(kCmdStop)); }

plat::HRESULT CThreadBase::Exit() {
  const auto hr = static_cast<plat::HRESULT>(CallWorker(kCmdExit));
  // The thread returns right after its answer: join it, so that a Start that
  // follows creates a new thread instead of commanding one that is ending.
  if (plat::SUCCEEDED(hr)) Close();
  return hr;
}

int CThreadBase::IsBusy() {
  plat::AutoLock hold(lock_);
  return busy_;
}

void CThreadBase::Run() {}

plat::BOOL CThreadBase::SetWaitTimer(plat::LONGLONG ms) {
  return wait_timer_.SetRelativeMs(ms) ? plat::TRUE : plat::FALSE;
}

bool CThreadBase::WaitTimerOrCommand(plat::LONGLONG ms) {
  SetWaitTimer(ms);
  return plat::WaitForMultiple({&wait_timer_, &RequestEvent()}, plat::INFINITE) == plat::WAIT_OBJECT_0;
}

void CThreadBase::SetBusy(int value) {
  plat::AutoLock hold(lock_);
  busy_ = value;
}

}  // namespace media
