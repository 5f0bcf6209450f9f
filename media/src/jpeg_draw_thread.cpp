#include "media/jpeg_draw_thread.h"

#include <cstdlib>
#include <cstring>

#include "plat/sync.h"

namespace media {

using plat::DWORD;

CJpegDrawThread::CJpegDrawThread(IJpegDrawPlayer& player) : player_(player) {}

CJpegDrawThread::~CJpegDrawThread() { EndThread(); }

plat::HRESULT CJpegDrawThread::Stop() { return static_cast<plat::HRESULT>(Command(kCmdStopSlot)); }

plat::HRESULT CJpegDrawThread::Exit() {
  if (!ThreadExists()) return plat::E_FAIL;
  const auto hr = static_cast<plat::HRESULT>(CallWorker(kCmdExit));
  Close();
  return hr;
}

DWORD CJpegDrawThread::Command(DWORD cmd) {
  if (!ThreadExists()) Create();
  if (!ThreadExists()) return static_cast<DWORD>(plat::E_FAIL);
  return CallWorker(cmd);
}

bool CJpegDrawThread::StoreShownJpeg(const std::uint8_t* data, std::size_t size_bytes) {
  plat::AutoLock hold(player_.JpegCopyLock());
  if (!work_buffer_ || !data || size_bytes > kWorkBuffer_bytes) {
    work_bytes_ = 0;
    return false;
  }
  std::memcpy(work_buffer_, data, size_bytes);
  work_bytes_ = size_bytes;
  return true;
}

bool CJpegDrawThread::CopyShownJpeg(std::uint8_t* out, std::size_t* size_bytes) {
  plat::AutoLock hold(player_.JpegCopyLock());
  if (!work_buffer_ || work_bytes_ == 0 || !out || !size_bytes || *size_bytes < work_bytes_) return false;
  std::memcpy(out, work_buffer_, work_bytes_);
  *size_bytes = work_bytes_;
  return true;
}

std::size_t CJpegDrawThread::shown_jpeg_bytes() {
  plat::AutoLock hold(player_.JpegCopyLock());
  return work_bytes_;
}

bool CJpegDrawThread::BeginThread() {
  plat::AutoLock hold(player_.JpegCopyLock());
  if (!work_buffer_) work_buffer_ = static_cast<std::uint8_t*>(std::malloc(kWorkBuffer_bytes));
  work_bytes_ = 0;
  return work_buffer_ != nullptr;
}

void CJpegDrawThread::EndThread() {
  plat::AutoLock hold(player_.JpegCopyLock());
  std::free(work_buffer_);
  work_buffer_ = nullptr;
  work_bytes_ = 0;
}

DWORD CJpegDrawThread::ThreadProc() {
  BeginThread();
  SetWaitTimer(0);
  while (WaitCommand()) {
    Cycle();
    if (reply_pending_) {
      reply_pending_ = 0;
      Reply(0);
    }
    SetWaitTimer(wait_ms_);
  }
  EndThread();
  reply_pending_ = 0;
  Reply(0);
  return 0;
}

int CJpegDrawThread::WaitCommand() {
  const DWORD r = plat::WaitForMultiple({&wait_timer_, &RequestEvent()}, plat::INFINITE);
  if (r != plat::WAIT_OBJECT_0 + 1) return 1;
  const DWORD cmd = GetRequest();
  return TakeCommand(cmd);
}

int CJpegDrawThread::TakeCommand(DWORD cmd) {
  last_command_ = static_cast<int>(cmd);
  reply_pending_ = 1;
  if (cmd == kCmdExit) return 0;
  return 1;
}

void CJpegDrawThread::Cycle() { wait_ms_ = 1000; }

std::int64_t CJpegDrawThread::FrameMs(const JpegFrameHeader& header) {
  return static_cast<std::int64_t>(header.seconds) * 1000 + static_cast<std::int64_t>(header.hundredths) * 10;
}

std::int64_t CJpegDrawThread::FrameDistance(const JpegFrameHeader& frame, const JpegFrameHeader& next) {
  const std::int64_t d = FrameMs(next) - FrameMs(frame);
  return d == 0 || next.seconds == 0 ? 40 : d;
}

std::int64_t CJpegDrawThread::ScaleInterval(std::int64_t f_ms, const JpegPacing& pacing) {
  const double speed = pacing.speed > 0 ? pacing.speed : 1.0;
  const auto inner = static_cast<std::int64_t>(pacing.extend_pull_interval * static_cast<double>(f_ms) / speed);
  const auto u = static_cast<std::int64_t>(pacing.sync_play_adjust * static_cast<double>(inner));
  return u == 0 ? 100 : u;
}

}  // namespace media
