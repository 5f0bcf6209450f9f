// The filters built into the platform library.
#pragma once

#include <mutex>
#include <vector>

#include "plat/graph_base.h"

namespace plat {

// Passes samples from "Input" to "Output", calling the callback (and keeping
// a copy of the data when buffering) on the streaming thread first.
class SampleGrabberFilter : public BaseFilter, public ISampleGrabber {
 public:
  SampleGrabberFilter() : BaseFilter(CLSID_SampleGrabber) {}
  static ComModule& Module() { return PlatformModule(); }
  IUnknown* InternalQueryInterface(REFIID riid);

  HRESULT SetOneShot(BOOL one_shot) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT SetBufferSamples(BOOL buffer) override;
  HRESULT GetCurrentBuffer(LONG* size_bytes, LONG* buffer) override;
  HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override;

  HRESULT CheckMediaType(BasePin& pin, const AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(BasePin& pin, ULONG index, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(BaseInputPin& pin, IMediaSample* sample) override;
  HRESULT OnActive() override;

 private:
  std::mutex lock_;  // the settings and the buffer below
  MediaType wanted_;
  ComPtr<ISampleGrabberCB> callback_;
  LONG which_ = 0;
  bool one_shot_ = false;
  bool shot_done_ = false;  // under the stream lock
  bool buffer_samples_ = false;
  bool buffered_ = false;
  std::vector<BYTE> buffer_;

  BaseInputPin in_{*this, "Input"};
  BaseOutputPin out_{*this, "Output"};
};

// Accepts any type on "In" and discards every sample.
class NullRendererFilter : public BaseFilter {
 public:
  NullRendererFilter() : BaseFilter(CLSID_NullRenderer) {}
  static ComModule& Module() { return PlatformModule(); }

 private:
  BaseInputPin in_{*this, "In"};
};

// The graph manager.
HRESULT CreateFilterGraphInstance(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace plat
