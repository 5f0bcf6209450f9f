// Base classes of media filters: a filter with its state and pins, input and
// output pins, sample pools, and a source filter with one streaming thread per
// output pin.
//
// A filter class derives from BaseFilter (or SourceFilter), declares its pins
// as members (their order of construction is their index order) and overrides
// the hooks it needs; the pins call the hooks of their filter. It is created
// as ComObject<T> (plat/com_object.h), so it also provides
//   static ComModule& Module();
// and, for more interfaces, an InternalQueryInterface that falls back on
// BaseFilter::InternalQueryInterface.
//
//   class Doubler : public plat::BaseFilter {
//    public:
//     Doubler() : BaseFilter(CLSID_Doubler) {}
//     HRESULT CheckMediaType(BasePin&, const AM_MEDIA_TYPE& mt) override {...}
//     HRESULT OnReceive(BaseInputPin&, IMediaSample* in) override {
//       ComPtr<IMediaSample> out;
//       HRESULT hr = out_.GetDeliveryBuffer(out.Put());
//       ... fill out from in ...
//       return out_.Deliver(out.get());
//     }
//     BaseInputPin in_{*this, "In"};
//     BaseOutputPin out_{*this, "Out"};
//   };
//
// Locks and threads:
// - The state lock (recursive) guards the state, the graph and every
//   connection; state changes and connections take it. Streaming code never
//   needs it.
// - The stream lock is held by an input pin while its filter handles a sample
//   (OnReceive, OnEndOfStream). Stop first marks the filter stopped (new
//   samples are refused), decommits the output pins' pools (a thread waiting
//   for a buffer gives up), stops the source threads and OnInactive, and then
//   takes the stream lock once: when Stop returns no sample is being handled.
// - Hooks run with the state lock held, except OnReceive and OnEndOfStream
//   (stream lock), FillBuffer (the source's thread, no lock) and OnInactive
//   (no lock, so it may join threads of its own).
// - A filter that streams from threads of its own (not SourceStream) ends
//   them in OnInactive, and delivers only while it is not stopped: the output
//   pins' connections change while filters are stopped, without a lock.
// - Streaming threads call neither the graph manager nor a state change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"

namespace plat {

// Lock count of the platform library's own classes.
ComModule& PlatformModule();

// A pool of equal samples: SetProperties sizes it, Commit allocates and opens
// it, GetBuffer hands out a free sample (waiting for one), and a sample comes
// back when its last reference goes. Decommit makes waiters and later
// GetBuffer calls fail; samples still out come back later as usual. The pool
// may be resized or destroyed while samples are out: those free themselves
// when they come back. Thread-safe.
class SamplePool {
 public:
  SamplePool();
  ~SamplePool();
  SamplePool(const SamplePool&) = delete;
  SamplePool& operator=(const SamplePool&) = delete;

  // E_INVALIDARG for a negative value; GRAPH_E_ALREADY_COMMITTED.
  HRESULT SetProperties(LONG count, LONG size_bytes);
  // GRAPH_E_SIZENOTSET when count or size is 0; E_OUTOFMEMORY.
  HRESULT Commit();
  void Decommit();
  // A sample with its properties cleared and length 0. wait false: S_FALSE
  // and null when none is free. GRAPH_E_NOT_COMMITTED.
  HRESULT GetBuffer(IMediaSample** sample, bool wait = true);
  LONG count() const;
  LONG size_bytes() const;

  struct State;  // shared with the samples it lends

 private:
  std::shared_ptr<State> Current() const;

  mutable std::mutex current_lock_;
  std::shared_ptr<State> state_;  // replaced when resized with samples out
};

class BaseFilter;

// A pin of a BaseFilter: its name, direction and connection. AddRef and
// Release count the filter.
class BasePin : public IPin {
 public:
  BasePin(BaseFilter& filter, const char* name, PIN_DIRECTION dir);
  virtual ~BasePin();
  BasePin(const BasePin&) = delete;
  BasePin& operator=(const BasePin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaType(ULONG index, AM_MEDIA_TYPE* mt) override;
  // Input-side operations; an output pin answers E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  const std::string& name() const { return name_; }
  PIN_DIRECTION direction() const { return dir_; }
  bool IsConnected() const;
  // A copy of the connection's current type (empty when not connected).
  MediaType CurrentMediaType() const;
  BaseFilter& filter() { return filter_; }

 protected:
  friend class BaseFilter;
  // Leaving / entering Stopped, called by the filter with its state lock held
  // (Inactive: without it).
  virtual HRESULT Active() { return S_OK; }
  virtual void Inactive() {}
  // This side of a connection was made / is being broken (state lock held).
  virtual HRESULT CompleteConnect(IPin* peer);
  virtual void BreakConnect() {}
  // Sets the type from a sample's attached type (stream lock held).
  void SetCurrentMediaType(const AM_MEDIA_TYPE& mt);
  ComPtr<IPin> Peer() const;

  BaseFilter& filter_;

 private:
  HRESULT TryConnect(IPin* receive, const AM_MEDIA_TYPE& mt);
  void ClearConnection();

  const std::string name_;
  const PIN_DIRECTION dir_;
  mutable std::mutex lock_;  // peer_ and mt_
  ComPtr<IPin> peer_;
  MediaType mt_;
};

class BaseInputPin : public BasePin, public IMemInputPin {
 public:
  BaseInputPin(BaseFilter& filter, const char* name);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Refusals as IMemInputPin states; else the filter's OnReceive.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 protected:
  void Inactive() override;

 private:
  bool flushing_ = false;       // under the stream lock
  bool end_of_stream_ = false;  // under the stream lock
};

class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(BaseFilter& filter, const char* name);

  // A free sample of the pin's pool, waiting while all are out.
  // GRAPH_E_NOT_CONNECTED, GRAPH_E_NOT_COMMITTED once the filter stops,
  // GRAPH_E_SIZENOTSET when the filter asked for no pool.
  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  // Hands the sample to the connected input pin (on the calling thread);
  // GRAPH_E_NOT_CONNECTED.
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();

 protected:
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT Active() override;
  void Inactive() override;

 private:
  ComPtr<IMemInputPin> input_;  // written only while stopped
  SamplePool pool_;
};

// A filter: its class, state, graph and name, and its pins.
class BaseFilter : public IBaseFilter {
 public:
  using PrimaryInterface = IBaseFilter;
  explicit BaseFilter(REFCLSID clsid);
  virtual ~BaseFilter();
  BaseFilter(const BaseFilter&) = delete;
  BaseFilter& operator=(const BaseFilter&) = delete;

  // IUnknown and IBaseFilter.
  IUnknown* InternalQueryInterface(REFIID riid);

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  HRESULT GetPin(ULONG index, IPin** pin) override;
  HRESULT FindPin(const char* id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) override;

  FILTER_STATE state() const { return state_.load(std::memory_order_acquire); }
  // The start time given to Run.
  REFERENCE_TIME start_time() const { return start_time_.load(std::memory_order_relaxed); }
  std::recursive_mutex& state_lock() { return state_lock_; }
  std::mutex& stream_lock() { return stream_lock_; }

  // Hooks (see the file comment for the locks held).
  // Whether pin accepts mt: S_OK or a failure. Default: S_OK.
  virtual HRESULT CheckMediaType(BasePin& pin, const AM_MEDIA_TYPE& mt);
  // The pin's index-th proposal into mt; GRAPH_E_NO_MORE_ITEMS (the default).
  virtual HRESULT GetMediaType(BasePin& pin, ULONG index, AM_MEDIA_TYPE* mt);
  // A connection of pin was made (the type is in place) / is being broken.
  virtual HRESULT CompleteConnect(BasePin& pin, IPin* peer);
  virtual void BreakConnect(BasePin& pin);
  // Pool of an output pin: default 1 sample of the type's lSampleSize, or of
  // the video header's biSizeImage; count 0: no pool.
  virtual HRESULT DecideBufferSize(BaseOutputPin& pin, LONG* count, LONG* size_bytes);
  // A sample arrived at pin. Default: S_OK (discarded).
  virtual HRESULT OnReceive(BaseInputPin& pin, IMediaSample* sample);
  // End of stream at pin. Default: passed on from every output pin.
  virtual HRESULT OnEndOfStream(BaseInputPin& pin);
  // Flush at pin: default passed on from every output pin.
  virtual HRESULT OnBeginFlush(BaseInputPin& pin);
  virtual HRESULT OnEndFlush(BaseInputPin& pin);
  // Leaving Stopped (pins not yet active) / after Stopped (pins inactive).
  virtual HRESULT OnActive() { return S_OK; }
  virtual void OnInactive() {}
  virtual HRESULT OnRun(REFERENCE_TIME) { return S_OK; }

 protected:
  int pin_count() const { return static_cast<int>(pins_.size()); }
  BasePin* pin_at(int index) const { return pins_[index]; }
  IFilterGraph* graph() const { return graph_; }

 private:
  friend class BasePin;
  void AddPin(BasePin* pin) { pins_.push_back(pin); }

  const CLSID clsid_;
  std::recursive_mutex state_lock_;
  std::mutex stream_lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_time_{0};
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds us
  std::string name_;
  std::vector<BasePin*> pins_;
};

class SourceFilter;

// An output pin with a streaming thread of its own, started when the filter
// leaves Stopped and joined when it stops. The thread takes a buffer, lets the
// filter fill it (FillBuffer) and delivers it: S_OK delivers, S_FALSE ends the
// stream (end of stream downstream, the thread ends), a failure ends the
// thread. A failed Deliver ends the thread too, except while the downstream
// filter refuses because it stops first (GRAPH_E_WRONG_STATE).
class SourceStream : public BaseOutputPin {
 public:
  SourceStream(SourceFilter& filter, const char* name);
  ~SourceStream() override;
  // For FillBuffer: waits up to ms for the stop; true when the stream stops.
  bool WaitForStop(DWORD ms);
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

 protected:
  HRESULT Active() override;
  void Inactive() override;

 private:
  void ThreadMain();

  SourceFilter& source_;
  std::thread thread_;
  std::mutex wait_lock_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
};

class SourceFilter : public BaseFilter {
 public:
  using BaseFilter::BaseFilter;
  // Fills sample (on the stream's thread, no lock held).
  virtual HRESULT FillBuffer(SourceStream& stream, IMediaSample* sample) = 0;
};

}  // namespace plat
