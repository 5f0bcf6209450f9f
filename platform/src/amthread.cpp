#include "plat/amthread.h"

#include <system_error>

#include "plat/com_apartment.h"

namespace plat {

CAMThread::CAMThread() = default;

CAMThread::~CAMThread() { Close(); }

bool CAMThread::Create() {
  AutoLock lock(thread_lock_);
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();  // a thread that already returned
  running_.store(true);
  try {
    thread_ = std::thread([this] { Entry(); });
  } catch (const std::system_error&) {
    running_.store(false);  // no thread: ThreadExists() and CallWorker tell the caller
    return false;
  }
  return true;
}

bool CAMThread::ThreadExists() const { return running_.load(); }

void CAMThread::Close() {
  AutoLock lock(thread_lock_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void CAMThread::Entry() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
  ThreadProc();
  CoUninitialize();
  running_.store(false);
}

DWORD CAMThread::CallWorker(DWORD cmd) {
  AutoLock lock(call_lock_);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  request_param_.store(cmd);
  request_event_.Set();
  // The worker may exit while we wait; a reply is always sent before the thread
  // returns from a command it fetched, but guard against a thread that ends
  // without answering.
  for (;;) {
    if (WaitForSingle(reply_event_, 50) == WAIT_OBJECT_0) break;
    if (!ThreadExists()) {
      request_event_.Reset();
      return static_cast<DWORD>(E_FAIL);
    }
  }
  return return_value_.load();
}

DWORD CAMThread::GetRequest() {
  WaitForSingle(request_event_, INFINITE);
  return request_param_.load();
}

bool CAMThread::CheckRequest(DWORD* cmd) const {
  if (!request_event_.IsSignalled()) return false;
  if (cmd) *cmd = request_param_.load();
  return true;
}

void CAMThread::Reply(DWORD value) {
  return_value_.store(value);
  request_event_.Reset();
  reply_event_.Set();
}

}  // namespace plat
