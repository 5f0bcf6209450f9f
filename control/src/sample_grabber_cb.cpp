#include "sample_grabber_cb.h"

#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;

HRESULT CSampleGrabberCB::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // No AddRef is needed on the returned pointer, since the count is fixed.
  if (riid == IID_ISampleGrabberCB || riid == IID_IUnknown) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CSampleGrabberCB::SampleCB(double, IMediaSample* sample) {
  {
    std::lock_guard<std::mutex> g(busy_lock_);
    ++busy_;
  }
  if (owner_->m_nGrabberStop.load() == 0) Draw(sample);
  {
    std::lock_guard<std::mutex> g(busy_lock_);
    if (--busy_ == 0) idle_.notify_all();
  }
  return S_OK;
}

bool CSampleGrabberCB::Busy() const {
  std::lock_guard<std::mutex> g(busy_lock_);
  return busy_ != 0;
}

bool CSampleGrabberCB::WaitIdle(DWORD timeout_ms) {
  std::unique_lock<std::mutex> g(busy_lock_);
  return idle_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return busy_ == 0; });
}

void CSampleGrabberCB::Draw(IMediaSample* sample) {
  if (!sample) return;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biPlanes = 1;
  header.biBitCount = 32;
  bool typed = false;
  AM_MEDIA_TYPE* mt = nullptr;
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    const VIDEOINFOHEADER* video = VideoInfoOf(*mt);
    const bool expected = video && mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB32 &&
                          video->bmiHeader.biBitCount == 32 && video->bmiHeader.biWidth > 0 &&
                          video->bmiHeader.biHeight > 0;
    if (expected) {
      header.biWidth = video->bmiHeader.biWidth;
      header.biHeight = video->bmiHeader.biHeight;
    }
    DeleteMediaType(mt);
    if (!expected) return;
    typed = true;
  }
  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0 || FAILED(sample->GetPointer(&data)) || !data) return;
  // The frame lock, given up once a stop began: the stop may come from a
  // thread that holds it, and the graph's stop waits for this call (it wakes
  // the wait after setting the flag).
  if (!owner_->m_csFrame.LockUnless([this] { return owner_->m_nGrabberStop.load() != 0; })) return;
  std::lock_guard<CriticalSection> lock(owner_->m_csFrame, std::adopt_lock);
  if (!typed) {
    header.biWidth = owner_->m_nImageWidth;
    header.biHeight = owner_->m_nImageHeight;
  }
  const ULONG picture_bytes = Rgb32ImageBytes(header.biWidth, header.biHeight);
  if (picture_bytes == 0 || static_cast<ULONG>(length) < picture_bytes) return;
  owner_->DrawImage(&header, data, 1);
  drawn_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quenlark
