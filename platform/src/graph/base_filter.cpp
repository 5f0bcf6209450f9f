// Base classes of filters and pins.
#include <cstdio>
#include <cstring>

#include "plat/graph_base.h"

namespace plat {

namespace {

// snprintf cuts a long name to kMaxNameChars - 1 characters and still terminates it, so dst must
// have room for kMaxNameChars.
void CopyName(char* dst, const std::string& src) {
  std::snprintf(dst, kMaxNameChars, "%s", src.c_str());
}

// A full type names its major type, subtype and format type.
bool IsFullType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}

}  // namespace

// The function-local static is built on the first call, and the language makes that safe when
// several threads call at once.
ComModule& PlatformModule() {
  static ComModule module;
  return module;
}

// ---------------------------------------------------------------------------
// BasePin

BasePin::BasePin(BaseFilter& filter, const char* name, PIN_DIRECTION dir)
    : filter_(filter), name_(name ? name : ""), dir_(dir) {
  // The pin registers itself while its derived part is not yet constructed, so AddPin must not
  // call into overridden methods.
  filter.AddPin(this);
}

BasePin::~BasePin() = default;

HRESULT BasePin::QueryInterface(REFIID riid, void** ppv) {
  // An unsupported riid hands ComAnswer a null pointer, leaving the reply and the clearing of ppv
  // to one place.
  return ComAnswer(riid == IID_IUnknown || riid == IID_IPin ? static_cast<IPin*>(this) : nullptr, ppv);
}
// Pins have no count of their own: a reference to a pin is a reference to its filter, so holding
// either keeps both alive.
ULONG BasePin::AddRef() { return filter_.AddRef(); }
ULONG BasePin::Release() { return filter_.Release(); }

bool BasePin::IsConnected() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<bool>(peer_);
}

MediaType BasePin::CurrentMediaType() const {
  std::lock_guard<std::mutex> g(lock_);
  // An unconnected pin reports an empty type, so peer_ must be set before anyone relies on this
  // result.
  return peer_ ? mt_ : MediaType();
}

ComPtr<IPin> BasePin::Peer() const {
  std::lock_guard<std::mutex> g(lock_);
  return peer_;
}

void BasePin::SetCurrentMediaType(const AM_MEDIA_TYPE& mt) {
  // The copy is made before lock_ is taken, which keeps the duplication of the format block out of
  // the locked section.
  MediaType copy(mt);
  std::lock_guard<std::mutex> g(lock_);
  mt_ = std::move(copy);
}

void BasePin::ClearConnection() {
  // Declared outside the inner scope so that the peer's reference is dropped after lock_ is
  // released; the release may run foreign code that calls back into this pin.
  ComPtr<IPin> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old = std::move(peer_);
    mt_ = MediaType();
  }
}

HRESULT BasePin::CompleteConnect(IPin* peer) { return filter_.CompleteConnect(*this, peer); }

HRESULT BasePin::TryConnect(IPin* receive, const AM_MEDIA_TYPE& mt) {
  if (FAILED(filter_.CheckMediaType(*this, mt))) return GRAPH_E_TYPE_NOT_ACCEPTED;
  {
    // Peer and type are stored before the handshake because CompleteConnect reads them, for
    // example through CurrentMediaType in DecideBufferSize. The scope ends here because lock_ is
    // not recursive and those getters take it again.
    MediaType copy(mt);
    std::lock_guard<std::mutex> g(lock_);
    peer_ = receive;
    mt_ = std::move(copy);
  }
  HRESULT hr = receive->ReceiveConnection(this, &mt);
  if (FAILED(hr)) {
    // CompleteConnect has not run yet, so only the stored peer and type need undoing.
    ClearConnection();
    return hr;
  }
  hr = CompleteConnect(receive);
  if (FAILED(hr)) {
    // The receiver has already accepted at this point, so it must be told to drop the link before
    // this side undoes its own half.
    receive->Disconnect();
    BreakConnect();
    ClearConnection();
  }
  return hr;
}

HRESULT BasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (!receive) return E_POINTER;
  if (dir_ != PINDIR_OUTPUT) return GRAPH_E_INVALID_DIRECTION;
  // Held over the whole negotiation so that the filter can't leave the stopped state halfway. It
  // is recursive, so hooks on this thread may take it again.
  std::lock_guard<std::recursive_mutex> g(filter_.state_lock());
  if (IsConnected()) return GRAPH_E_ALREADY_CONNECTED;
  if (filter_.state() != State_Stopped) return GRAPH_E_NOT_STOPPED;
  PIN_DIRECTION peer_dir;
  if (FAILED(receive->QueryDirection(&peer_dir)) || peer_dir != PINDIR_INPUT) return GRAPH_E_INVALID_DIRECTION;
  ComPtr<IPin> receivers_peer;
  // Success here means that the receiver already has a peer.
  if (SUCCEEDED(receive->ConnectedTo(receivers_peer.Put()))) return GRAPH_E_ALREADY_CONNECTED;
  // A full type leaves nothing to negotiate: it gets one attempt, and any failure is reported as a
  // type that was not accepted. A partial type, or null, goes on to the search below.
  if (mt && IsFullType(*mt)) {
    const HRESULT hr = TryConnect(receive, *mt);
    return FAILED(hr) ? GRAPH_E_TYPE_NOT_ACCEPTED : hr;
  }
  // Our proposals, then the receiver's, each as far as it matches mt.
  for (IPin* proposer : {static_cast<IPin*>(this), receive}) {
    for (ULONG i = 0;; ++i) {
      // A fresh candidate for each round, so a rejected type is freed before the next one is
      // fetched.
      MediaType candidate;
      if (proposer->EnumMediaType(i, candidate.Put()) != S_OK) break;
      if (mt && !MediaTypeMatches(*mt, candidate.get())) continue;
      // A failed attempt has undone its own connection state, so the next candidate starts from an
      // unconnected pin.
      if (SUCCEEDED(TryConnect(receive, candidate.get()))) return S_OK;
    }
  }
  return GRAPH_E_NO_ACCEPTABLE_TYPES;
}

HRESULT BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  if (dir_ != PINDIR_INPUT) return E_UNEXPECTED;
  std::lock_guard<std::recursive_mutex> g(filter_.state_lock());
  if (IsConnected()) return GRAPH_E_ALREADY_CONNECTED;
  if (filter_.state() != State_Stopped) return GRAPH_E_NOT_STOPPED;
  PIN_DIRECTION peer_dir;
  if (FAILED(connector->QueryDirection(&peer_dir)) || peer_dir != PINDIR_OUTPUT) return GRAPH_E_INVALID_DIRECTION;
  // The connector must offer a complete type; partial ones are resolved in Connect before they get
  // here.
  if (!IsFullType(*mt) || FAILED(filter_.CheckMediaType(*this, *mt))) return GRAPH_E_TYPE_NOT_ACCEPTED;
  {
    MediaType copy(*mt);
    std::lock_guard<std::mutex> lg(lock_);
    peer_ = connector;
    mt_ = std::move(copy);
  }
  const HRESULT hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    ClearConnection();
  }
  return hr;
}

HRESULT BasePin::Disconnect() {
  std::lock_guard<std::recursive_mutex> g(filter_.state_lock());
  // Disconnecting an unconnected pin is harmless and yields S_FALSE, which still counts as
  // success.
  if (!IsConnected()) return S_FALSE;
  if (filter_.state() != State_Stopped) return GRAPH_E_NOT_STOPPED;
  // The hooks run while peer and type are still stored, so they can look at the connection being
  // taken down.
  BreakConnect();
  filter_.BreakConnect(*this);
  ClearConnection();
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  // Peer returns a counted copy, and Detach passes that reference on to the caller, who must
  // release it. Without a peer, the result is null.
  ComPtr<IPin> peer = Peer();
  *pin = peer.Detach();
  return *pin ? S_OK : GRAPH_E_NOT_CONNECTED;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Zeroed first so that the caller can free the structure even when the pin is not connected.
  std::memset(mt, 0, sizeof *mt);
  std::lock_guard<std::mutex> g(lock_);
  if (!peer_) return GRAPH_E_NOT_CONNECTED;
  return CopyMediaType(mt, &mt_.get());
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = &filter_;
  info->dir = dir_;
  CopyName(info->achName, name_);
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return SUCCEEDED(filter_.CheckMediaType(*this, *mt)) ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaType(ULONG index, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  std::memset(mt, 0, sizeof *mt);
  const HRESULT hr = filter_.GetMediaType(*this, index, mt);
  // Frees whatever the filter had filled in before declining. Any result other than S_OK, S_FALSE
  // included, ends the enumeration.
  if (hr != S_OK) FreeMediaType(*mt);
  return hr == S_OK ? S_OK : GRAPH_E_NO_MORE_ITEMS;
}

// Stream calls make sense only on inputs; BaseInputPin overrides these three, and other pins
// refuse them.
HRESULT BasePin::EndOfStream() { return E_UNEXPECTED; }
HRESULT BasePin::BeginFlush() { return E_UNEXPECTED; }
HRESULT BasePin::EndFlush() { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// BaseInputPin

BaseInputPin::BaseInputPin(BaseFilter& filter, const char* name) : BasePin(filter, name, PINDIR_INPUT) {}

HRESULT BaseInputPin::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMemInputPin) return ComAnswer(static_cast<IMemInputPin*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}
ULONG BaseInputPin::AddRef() { return BasePin::AddRef(); }
ULONG BaseInputPin::Release() { return BasePin::Release(); }

HRESULT BaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // Held through OnReceive, so samples on all inputs of the filter are handled one at a time, and
  // Stop can wait for the current one by taking the same lock.
  std::lock_guard<std::mutex> g(filter_.stream_lock());
  if (filter_.state() == State_Stopped) return GRAPH_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  if (end_of_stream_) return GRAPH_E_SAMPLE_REJECTED_EOS;
  // A sample may carry a new format. It is checked like a connection type and becomes current
  // before OnReceive sees the data; the copy is freed whether or not it is accepted.
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    const bool accepted = IsFullType(*changed) && SUCCEEDED(filter_.CheckMediaType(*this, *changed));
    if (accepted) SetCurrentMediaType(*changed);
    DeleteMediaType(changed);
    if (!accepted) return GRAPH_E_INVALIDMEDIATYPE;
  }
  return filter_.OnReceive(*this, sample);
}

HRESULT BaseInputPin::EndOfStream() {
  std::lock_guard<std::mutex> g(filter_.stream_lock());
  if (filter_.state() == State_Stopped) return GRAPH_E_WRONG_STATE;
  // A second end of stream is swallowed, so OnEndOfStream runs once until EndFlush or Inactive
  // clears the flag.
  if (flushing_ || end_of_stream_) return S_FALSE;
  end_of_stream_ = true;
  return filter_.OnEndOfStream(*this);
}

HRESULT BaseInputPin::BeginFlush() {
  {
    // The flag changes between samples, never during one. The lock is released before the flush is
    // forwarded.
    std::lock_guard<std::mutex> g(filter_.stream_lock());
    flushing_ = true;
  }
  return filter_.OnBeginFlush(*this);
}

HRESULT BaseInputPin::EndFlush() {
  {
    std::lock_guard<std::mutex> g(filter_.stream_lock());
    flushing_ = false;
    // A flush also cancels the end of stream, so data may follow it again, as after a seek.
    end_of_stream_ = false;
  }
  return filter_.OnEndFlush(*this);
}

void BaseInputPin::Inactive() {
  std::lock_guard<std::mutex> g(filter_.stream_lock());
  flushing_ = false;
  end_of_stream_ = false;
}

// ---------------------------------------------------------------------------
// BaseOutputPin

BaseOutputPin::BaseOutputPin(BaseFilter& filter, const char* name) : BasePin(filter, name, PINDIR_OUTPUT) {}

HRESULT BaseOutputPin::CompleteConnect(IPin* peer) {
  ComPtr<IMemInputPin> input;
  if (FAILED(peer->QueryInterface(IID_IMemInputPin, input.PutVoid()))) return E_NOINTERFACE;
  LONG count = 0, size = 0;
  // Order matters: the pool is sized before the filter's hook runs, and input_ is set last, so a
  // failed attempt leaves no input to deliver to. TryConnect then calls BreakConnect to reset the
  // pool.
  HRESULT hr = filter_.DecideBufferSize(*this, &count, &size);
  if (FAILED(hr)) return hr;
  hr = pool_.SetProperties(count, size);
  if (FAILED(hr)) return hr;
  hr = filter_.CompleteConnect(*this, peer);
  if (FAILED(hr)) return hr;
  input_ = std::move(input);
  return S_OK;
}

void BaseOutputPin::BreakConnect() {
  input_.Reset();
  pool_.SetProperties(0, 0);
}

HRESULT BaseOutputPin::Active() {
  // An unconnected output is no error, so a filter can be paused with some outputs unused.
  if (!input_ || pool_.count() == 0) return S_OK;
  return pool_.Commit();
}

void BaseOutputPin::Inactive() { pool_.Decommit(); }

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!input_) return GRAPH_E_NOT_CONNECTED;
  if (pool_.count() == 0) return GRAPH_E_SIZENOTSET;
  return pool_.GetBuffer(sample, true);
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return GRAPH_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
  // The local reference keeps the peer alive for the call, which is made without lock_ held.
  ComPtr<IPin> peer = Peer();
  return peer ? peer->EndOfStream() : GRAPH_E_NOT_CONNECTED;
}
HRESULT BaseOutputPin::DeliverBeginFlush() {
  ComPtr<IPin> peer = Peer();
  return peer ? peer->BeginFlush() : GRAPH_E_NOT_CONNECTED;
}
HRESULT BaseOutputPin::DeliverEndFlush() {
  ComPtr<IPin> peer = Peer();
  return peer ? peer->EndFlush() : GRAPH_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------------------
// BaseFilter

BaseFilter::BaseFilter(REFCLSID clsid) : clsid_(clsid) {}
BaseFilter::~BaseFilter() = default;

IUnknown* BaseFilter::InternalQueryInterface(REFIID riid) {
  if (riid == IID_IUnknown || riid == IID_IBaseFilter) return static_cast<IBaseFilter*>(this);
  return nullptr;
}

HRESULT BaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  {
    std::lock_guard<std::recursive_mutex> g(state_lock_);
    // An already stopped filter returns here, without touching pins or hooks.
    if (state() == State_Stopped) return S_OK;
    // The state changes first, so Receive refuses new samples while the pins are shut down. The
    // lock is dropped before Inactive, which may join a thread.
    state_.store(State_Stopped, std::memory_order_release);
  }
  for (BasePin* p : pins_) p->Inactive();
  OnInactive();
  // Wait for a sample under way to leave.
  { std::lock_guard<std::mutex> g(stream_lock_); }
  return S_OK;
}

HRESULT BaseFilter::Pause() {
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::recursive_mutex> g(state_lock_);
    // From running or paused, only the state changes; pins stay active and their threads go on.
    if (state() != State_Stopped) {
      state_.store(State_Paused, std::memory_order_release);
      return S_OK;
    }
    if (FAILED(hr = OnActive())) return hr;
    // Set before the pins are activated: if one fails, Stop must find a state other than stopped,
    // or it would return early and leave the earlier pins active.
    state_.store(State_Paused, std::memory_order_release);
    for (BasePin* p : pins_)
      if (FAILED(hr = p->Active())) break;
    if (SUCCEEDED(hr)) return S_OK;
  }
  Stop();  // without the state lock: it joins threads that may want it
  return hr;
}

HRESULT BaseFilter::Run(REFERENCE_TIME start) {
  HRESULT hr;
  // A stopped filter passes through Pause, so pins are active before OnRun is called.
  if (state() == State_Stopped && FAILED(hr = Pause())) return hr;
  std::lock_guard<std::recursive_mutex> g(state_lock_);
  start_time_.store(start, std::memory_order_relaxed);
  // When already running, only the start time is replaced. If OnRun fails, the filter stays
  // paused.
  if (state() != State_Running && FAILED(hr = OnRun(start))) return hr;
  state_.store(State_Running, std::memory_order_release);
  return S_OK;
}

HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = this->state();
  return S_OK;
}

HRESULT BaseFilter::GetPin(ULONG index, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  // An index past the end gives S_FALSE with a null pin, so callers must not test with SUCCEEDED
  // alone.
  if (index >= pins_.size()) return S_FALSE;
  *pin = pins_[index];
  (*pin)->AddRef();
  return S_OK;
}

HRESULT BaseFilter::FindPin(const char* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  for (BasePin* p : pins_) {
    if (p->name() == id) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return GRAPH_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(state_lock_);
  CopyName(info->achName, name_);
  info->pGraph = graph_;
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const char* name) {
  std::lock_guard<std::recursive_mutex> g(state_lock_);
  graph_ = graph;
  // Leaving the graph, with graph null, also clears the name.
  name_ = graph && name ? name : "";
  return S_OK;
}

HRESULT BaseFilter::CheckMediaType(BasePin&, const AM_MEDIA_TYPE&) { return S_OK; }
HRESULT BaseFilter::GetMediaType(BasePin&, ULONG, AM_MEDIA_TYPE*) { return GRAPH_E_NO_MORE_ITEMS; }
HRESULT BaseFilter::CompleteConnect(BasePin&, IPin*) { return S_OK; }
void BaseFilter::BreakConnect(BasePin&) {}

HRESULT BaseFilter::DecideBufferSize(BaseOutputPin& pin, LONG* count, LONG* size_bytes) {
  const MediaType mt = pin.CurrentMediaType();
  ULONG size = mt->lSampleSize;
  // A non-zero image size wins over lSampleSize: with lSampleSize 1 and biSizeImage 921600, one
  // buffer of 921600 bytes is requested. vih points into mt, which must outlive it.
  if (const VIDEOINFOHEADER* vih = VideoInfoOf(mt.get()); vih && vih->bmiHeader.biSizeImage) size = vih->bmiHeader.biSizeImage;
  *count = 1;
  *size_bytes = static_cast<LONG>(size);
  // Sizes above the largest LONG would turn negative in the cast, so they fail and the caller
  // ignores the outputs.
  return size > 0x7FFFFFFFu ? E_INVALIDARG : S_OK;
}

HRESULT BaseFilter::OnReceive(BaseInputPin&, IMediaSample*) { return S_OK; }

namespace {
template <class F>
HRESULT ForEachOutput(const std::vector<BasePin*>& pins, F f) {
  HRESULT first = S_OK;
  for (BasePin* p : pins) {
    if (p->direction() != PINDIR_OUTPUT || !p->IsConnected()) continue;
    const HRESULT hr = f(static_cast<BaseOutputPin&>(*p));
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}
}  // namespace

HRESULT BaseFilter::OnEndOfStream(BaseInputPin&) {
  return ForEachOutput(pins_, [](BaseOutputPin& p) { return p.DeliverEndOfStream(); });
}
HRESULT BaseFilter::OnBeginFlush(BaseInputPin&) {
  return ForEachOutput(pins_, [](BaseOutputPin& p) { return p.DeliverBeginFlush(); });
}
HRESULT BaseFilter::OnEndFlush(BaseInputPin&) {
  return ForEachOutput(pins_, [](BaseOutputPin& p) { return p.DeliverEndFlush(); });
}

// ---------------------------------------------------------------------------
// SourceStream

SourceStream::SourceStream(SourceFilter& filter, const char* name) : BaseOutputPin(filter, name), source_(filter) {}

// Destroying a joinable std::thread ends the process, so the thread is stopped and joined first.
SourceStream::~SourceStream() { Inactive(); }

bool SourceStream::WaitForStop(DWORD ms) {
  std::unique_lock<std::mutex> g(wait_lock_);
  // Returns true as soon as a stop is requested and false when the time runs out; the predicate
  // absorbs spurious wakeups.
  return wake_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stopping(); });
}

HRESULT SourceStream::Active() {
  HRESULT hr = BaseOutputPin::Active();
  if (FAILED(hr) || !IsConnected()) return hr;
  // Cleared before the thread starts, since a flag left from the last Inactive would end
  // ThreadMain at once.
  stop_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void SourceStream::Inactive() {
  {
    // Setting the flag under wait_lock_ prevents a lost wakeup between WaitForStop's check of the
    // predicate and its sleep.
    std::lock_guard<std::mutex> g(wait_lock_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  // Decommit precedes the join because the thread may be waiting for a buffer. Inactive must not
  // be called on the streaming thread, which can't join itself.
  BaseOutputPin::Inactive();
  if (thread_.joinable()) thread_.join();
}

void SourceStream::ThreadMain() {
  while (!stopping()) {
    ComPtr<IMediaSample> sample;
    if (GetDeliveryBuffer(sample.Put()) != S_OK) break;
    const HRESULT hr = source_.FillBuffer(*this, sample.get());
    // S_FALSE means that the source has no more data: the unfilled sample is dropped and end of
    // stream is sent instead. A failure or a stop leaves the loop without that signal.
    if (hr == S_FALSE) {
      DeliverEndOfStream();
      break;
    }
    if (FAILED(hr) || stopping()) break;
    const HRESULT delivered = Deliver(sample.get());
    // A stopped receiver does not end the thread, and S_FALSE from a flushing one counts as
    // success; other failures do end it.
    if (FAILED(delivered) && delivered != GRAPH_E_WRONG_STATE) break;
  }
}

}  // namespace plat
