/*
 * Implements the sample grabber and makes the built-in classes creatable by class ID. Callers
 * store settings under lock_; OnReceive, on the streaming thread, takes a snapshot of them, copies
 * the data if asked, calls the callback and then delivers the same sample downstream. Type
 * negotiation keeps both pins on one type, since the data is never converted. A static initializer
 * registers the class factories that CreateFilter reaches through CoCreateInstance.
 */
#include "builtin_filters.h"

#include <cstring>

#include "plat/com_create.h"

namespace plat {

IUnknown* SampleGrabberFilter::InternalQueryInterface(REFIID riid) {
  if (riid == IID_ISampleGrabber) return static_cast<ISampleGrabber*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

HRESULT SampleGrabberFilter::SetOneShot(BOOL one_shot) {
  std::lock_guard<std::mutex> g(lock_);
  one_shot_ = one_shot != FALSE;
  return S_OK;
}

// The copy is made before the lock is taken, so a failed copy leaves the previous filter type in
// force. A null mt stores an empty type, which lets CheckMediaType accept anything.
HRESULT SampleGrabberFilter::SetMediaType(const AM_MEDIA_TYPE* mt) {
  MediaType wanted;
  if (mt && FAILED(CopyMediaType(wanted.Put(), mt))) return E_OUTOFMEMORY;
  std::lock_guard<std::mutex> g(lock_);
  wanted_ = std::move(wanted);
  return S_OK;
}

HRESULT SampleGrabberFilter::GetConnectedMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return in_.ConnectionMediaType(mt);
}

HRESULT SampleGrabberFilter::SetBufferSamples(BOOL buffer) {
  std::lock_guard<std::mutex> g(lock_);
  buffer_samples_ = buffer != FALSE;
  return S_OK;
}

// Meant to be called twice: with a null buffer it only reports the size, then with a buffer whose
// capacity is in *size_bytes. If 4096 bytes are held and the caller offers 1000, it fails and
// *size_bytes stays 1000.
HRESULT SampleGrabberFilter::GetCurrentBuffer(LONG* size_bytes, LONG* buffer) {
  if (!size_bytes) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  if (!buffer_samples_) return E_INVALIDARG;
  if (!buffered_) return GRAPH_E_WRONG_STATE;
  const LONG held = static_cast<LONG>(buffer_.size());
  if (!buffer) {
    *size_bytes = held;
    return S_OK;
  }
  if (*size_bytes < held) return E_OUTOFMEMORY;
  if (held) std::memcpy(buffer, buffer_.data(), buffer_.size());
  *size_bytes = held;
  return S_OK;
}

HRESULT SampleGrabberFilter::SetCallback(ISampleGrabberCB* callback, LONG which) {
  if (which != 0 && which != 1) return E_INVALIDARG;
  // Releasing a callback can run its destructor, which may call back into this filter; lock_ is
  // not recursive, so that must happen after the inner block ends.
  ComPtr<ISampleGrabberCB> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old = std::exchange(callback_, ComPtr<ISampleGrabberCB>(callback));
    which_ = which;
  }
  return S_OK;  // old is released outside the lock
}

HRESULT SampleGrabberFilter::CheckMediaType(BasePin& pin, const AM_MEDIA_TYPE& mt) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!wanted_.empty() && !MediaTypeMatches(wanted_.get(), mt)) return GRAPH_E_TYPE_NOT_ACCEPTED;
  }
  // With the input connected, the output takes only exactly that type. With no input yet, the
  // wanted type is the only limit.
  if (&pin == &out_) {
    const MediaType input = in_.CurrentMediaType();
    if (!input.empty() && !MediaTypesEqual(input.get(), mt)) return GRAPH_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  // Input: what we take must go on downstream unchanged.
  ComPtr<IPin> downstream;
  // QueryAccept can answer S_FALSE, which is a success code, so the test is against S_OK and not
  // FAILED.
  if (SUCCEEDED(out_.ConnectedTo(downstream.Put())) && downstream->QueryAccept(&mt) != S_OK)
    return GRAPH_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Only the output proposes a type, and just one: the input's current type at index 0.
HRESULT SampleGrabberFilter::GetMediaType(BasePin& pin, ULONG index, AM_MEDIA_TYPE* mt) {
  if (&pin != &out_ || index != 0) return GRAPH_E_NO_MORE_ITEMS;
  const MediaType input = in_.CurrentMediaType();
  if (input.empty()) return GRAPH_E_NO_MORE_ITEMS;
  return CopyMediaType(mt, &input.get());
}

HRESULT SampleGrabberFilter::DecideBufferSize(BaseOutputPin&, LONG* count, LONG* size_bytes) {
  *count = 0;  // samples pass through: no pool of our own
  *size_bytes = 0;
  return S_OK;
}

// Rearms one-shot mode. The buffered copy is left alone, so the last sample stays readable.
HRESULT SampleGrabberFilter::OnActive() {
  shot_done_ = false;
  return S_OK;
}

// Once a one-shot sample has gone through, further samples are refused with S_FALSE until OnActive
// clears shot_done_.
HRESULT SampleGrabberFilter::OnReceive(BaseInputPin&, IMediaSample* sample) {
  if (shot_done_) return S_FALSE;
  ComPtr<ISampleGrabberCB> callback;
  LONG which;
  bool one_shot;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  {
    // Copying the settings lets the callback run without lock_, so it may call SetCallback or
    // GetCurrentBuffer itself. The ComPtr keeps it alive even if it is replaced meanwhile. The
    // buffer is filled first, so the callback already finds this sample there.
    std::lock_guard<std::mutex> g(lock_);
    callback = callback_;
    which = which_;
    one_shot = one_shot_;
    if (buffer_samples_) {
      try {
        buffer_.assign(data, data + (data ? length : 0));
        buffered_ = true;
      } catch (const std::bad_alloc&) {
        // GetCurrentBuffer then reports a wrong state instead of handing out an earlier sample as
        // the current one.
        buffered_ = false;
      }
    }
  }
  if (callback) {
    REFERENCE_TIME start = 0, end = 0;
    // Times are in 100 ns units: a start of 25,000,000 becomes 2.5 seconds. Any result other than
    // S_OK gives 0.0.
    const double seconds = sample->GetTime(&start, &end) == S_OK ? start / 1e7 : 0.0;
    if (which == 0)
      callback->SampleCB(seconds, sample);
    else
      callback->BufferCB(seconds, data, length);
  }
  HRESULT hr = out_.IsConnected() ? out_.Deliver(sample) : S_OK;
  // End of stream follows the delivered sample, so downstream gets the one sample before the end.
  if (one_shot) {
    shot_done_ = true;
    if (out_.IsConnected()) out_.DeliverEndOfStream();
  }
  return hr;
}

namespace {

// The table maps each class to its own entry, so the class asked is ours.
template <class T>
HRESULT GetBuiltin(REFCLSID asked, REFIID riid, void** ppv) {
  return ClassFactory<T>::Get(asked, asked, riid, ppv);
}

class FilterGraphFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr, ppv);
  }
  // The object is a function-local static, so the counts are constants and Release never destroys
  // it.
  ULONG AddRef() override { return 2; }  // static
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return CreateFilterGraphInstance(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

HRESULT GetFilterGraphFactory(REFCLSID, REFIID riid, void** ppv) {
  static FilterGraphFactory factory;
  return factory.QueryInterface(riid, ppv);
}

// Runs during static initialization of this source file, so the entries exist once that is done.
const bool registered = [] {
  RegisterBuiltinClass(CLSID_SampleGrabber, &GetBuiltin<SampleGrabberFilter>);
  RegisterBuiltinClass(CLSID_NullRenderer, &GetBuiltin<NullRendererFilter>);
  RegisterBuiltinClass(CLSID_FilterGraph, &GetFilterGraphFactory);
  return true;
}();

}  // namespace

HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  (void)registered;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace plat
