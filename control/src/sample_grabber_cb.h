// CSampleGrabberCB: the Sample Grabber's callback that hands every decoded
// picture of the media graph to the control's DrawImage.
//
// SampleCB runs on the graph's streaming thread. It raises its busy count
// first, then tests the owner's grabber stop flag, so that FilterStop (which
// sets the stop flag and then waits in WaitIdle) knows that once the count is
// 0 no call is drawing or about to draw; the last call out wakes the waiter. The picture size is that of the
// sample's attached media type when it carries one (a format change), else
// the owner's decoded picture size; a sample shorter than that picture, or
// whose attached type is not a positive-size 32-bit RGB32 video header, is
// skipped. Drawing takes only the owner's frame lock, and waits for it (asleep,
// woken by its release or by the stop) only until the stop flag is set, so a
// stop bounds the call even when the thread that stops holds that lock.
//
// Not reference-counted: the control owns it (AddRef 2, Release 1).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "plat/graph.h"

namespace quenlark {

class CQuenlarkCtrl;

class CSampleGrabberCB final : public plat::ISampleGrabberCB {
 public:
  explicit CSampleGrabberCB(CQuenlarkCtrl* owner) : owner_(owner) {}
  virtual ~CSampleGrabberCB() = default;

  plat::HRESULT QueryInterface(plat::REFIID riid, void** ppv) override;
  plat::ULONG AddRef() override { return 2; }
  plat::ULONG Release() override { return 1; }
  // The frame hand-off; S_OK whatever happens.
  plat::HRESULT SampleCB(double sample_time, plat::IMediaSample* sample) override;
  plat::HRESULT BufferCB(double, plat::BYTE*, plat::LONG) override { return plat::S_OK; }

  // 1 while a sample call is inside its drawing code.
  bool Busy() const;
  // Waits until no sample call is inside, at most timeout_ms; false on time-out.
  bool WaitIdle(plat::DWORD timeout_ms);
  // Pictures handed to DrawImage so far.
  long Drawn() const { return drawn_.load(std::memory_order_relaxed); }

 private:
  void Draw(plat::IMediaSample* sample);

  CQuenlarkCtrl* const owner_;
  mutable std::mutex busy_lock_;
  std::condition_variable idle_;
  int busy_ = 0;  // sample calls inside (the graph may run one per stream)
  std::atomic<long> drawn_{0};
};

}  // namespace quenlark
