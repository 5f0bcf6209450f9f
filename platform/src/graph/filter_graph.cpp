// The graph manager: filters by name, direct connections, and state changes
// of all filters at once, downstream filters first.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "builtin_filters.h"
#include "plat/audio.h"

namespace plat {

namespace {

class FilterGraph : public IGraphBuilder, public IMediaControl, public IBasicAudio {
 public:
  using PrimaryInterface = IGraphBuilder;
  static ComModule& Module() { return PlatformModule(); }
  ~FilterGraph();

  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
      return static_cast<IGraphBuilder*>(this);
    if (riid == IID_IMediaControl) return static_cast<IMediaControl*>(this);
    if (riid == IID_IBasicAudio) return static_cast<IBasicAudio*>(this);
    return nullptr;
  }

  HRESULT AddFilter(IBaseFilter* filter, const char* name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT FindFilterByName(const char* name, IBaseFilter** filter) override;
  HRESULT GetFilter(ULONG index, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeout_ms, OAFilterState* state) override;

  // IBasicAudio: passed to every renderer of the graph; getters answer the
  // first one's. E_NOTIMPL without a renderer.
  HRESULT put_Volume(LONG volume) override {
    return EachRenderer([&](IBasicAudio* a) { return a->put_Volume(volume); });
  }
  HRESULT get_Volume(LONG* volume) override {
    return FirstRenderer([&](IBasicAudio* a) { return a->get_Volume(volume); });
  }
  HRESULT put_Balance(LONG balance) override {
    return EachRenderer([&](IBasicAudio* a) { return a->put_Balance(balance); });
  }
  HRESULT get_Balance(LONG* balance) override {
    return FirstRenderer([&](IBasicAudio* a) { return a->get_Balance(balance); });
  }

 private:
  std::vector<ComPtr<IBasicAudio>> Renderers() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<ComPtr<IBasicAudio>> out;
    for (const Entry& e : filters_) {
      ComPtr<IBasicAudio> audio;
      if (SUCCEEDED(e.filter->QueryInterface(IID_IBasicAudio, audio.PutVoid())) && audio) out.push_back(audio);
    }
    return out;
  }
  template <class F>
  HRESULT EachRenderer(F call) const {
    const auto renderers = Renderers();
    if (renderers.empty()) return E_NOTIMPL;
    HRESULT first = S_OK;
    for (const auto& a : renderers) {
      const HRESULT hr = call(a.get());
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }
  template <class F>
  HRESULT FirstRenderer(F call) const {
    const auto renderers = Renderers();
    return renderers.empty() ? E_NOTIMPL : call(renderers.front().get());
  }

  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::string name;
  };

  bool Contains(IBaseFilter* filter) const;
  bool HasName(const std::string& name) const;
  // Whether the pin's filter is one of ours.
  bool InGraph(IPin* pin) const;
  // The filters, each before the filters upstream of it.
  std::vector<IBaseFilter*> DownstreamFirst() const;
  static void DisconnectAll(IBaseFilter* filter);
  HRESULT StopAll();
  HRESULT PauseAll();

  // Recursive, so a filter that calls back into the graph on the same thread during a state change
  // or a join does not deadlock.
  mutable std::recursive_mutex lock_;
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  // Counts upward and is not reset, so the number of a removed filter is not handed out again.
  int generated_names_ = 0;
};

// Filters may outlive the graph through references held elsewhere, so each is stopped, unlinked
// from its peers and told to forget the graph pointer it got in AddFilter.
FilterGraph::~FilterGraph() {
  StopAll();
  for (Entry& e : filters_) {
    DisconnectAll(e.filter.get());
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
}

bool FilterGraph::Contains(IBaseFilter* filter) const {
  return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.get() == filter; });
}

bool FilterGraph::HasName(const std::string& name) const {
  return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == name; });
}

// Decides by the filter the pin itself reports; a pin that reports none counts as outside the
// graph.
bool FilterGraph::InGraph(IPin* pin) const {
  PIN_INFO info{};
  return SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter && Contains(info.pFilter);
}

// A null or empty name gets a generated one such as "Filter 0001". A name already in use gets a
// numbered suffix and a success code that tells the caller so: a second "Grabber" becomes "Grabber
// 0001".
HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char* name) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (Contains(filter)) return E_INVALIDARG;
  if (state_ != State_Stopped) return GRAPH_E_NOT_STOPPED;
  HRESULT result = S_OK;
  std::string unique;
  if (!name || !*name) {
    // The loop is needed because a caller may have chosen a name of this form explicitly.
    do {
      char buf[32];
      std::snprintf(buf, sizeof buf, "Filter %04d", ++generated_names_);
      unique = buf;
    } while (HasName(unique));
  } else {
    // Leaves room for a suffix such as " 0001", five characters, and the terminating null.
    unique = std::string(name).substr(0, kMaxNameChars - 6);
    if (HasName(unique)) {
      const std::string base = unique;
      for (int i = 1; HasName(unique); ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %04d", i);
        unique = base + buf;
      }
      result = GRAPH_S_DUPLICATE_NAME;
    }
  }
  // The filter joins before it is listed, so one that refuses leaves the list unchanged.
  const HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(hr)) return hr;
  filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
  return result;
}

// Breaks each connection from both ends. The peer must be fetched and disconnected first, because
// once this pin lets go it can no longer name its peer.
void FilterGraph::DisconnectAll(IBaseFilter* filter) {
  ComPtr<IPin> pin;
  for (ULONG i = 0; filter->GetPin(i, pin.Put()) == S_OK; ++i) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Put()))) peer->Disconnect();
    pin->Disconnect();
  }
}

// Unlike AddFilter, this does not require a stopped graph; the filter is stopped on its own before
// its pins are disconnected.
HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.get() == filter; });
  if (it == filters_.end()) return GRAPH_E_NOT_FOUND;
  // The list may hold the last reference, so this one keeps the filter alive through the calls
  // after erase.
  ComPtr<IBaseFilter> keep = it->filter;
  filters_.erase(it);
  filter->Stop();
  DisconnectAll(filter);
  filter->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

// Names compare exactly, including case. On success the caller owns a reference, passed on by
// Detach.
HRESULT FilterGraph::FindFilterByName(const char* name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (const Entry& e : filters_) {
    if (e.name == name) {
      *filter = ComPtr<IBaseFilter>(e.filter).Detach();
      return S_OK;
    }
  }
  return GRAPH_E_NOT_FOUND;
}

// Indexes follow the order of addition and move down when an earlier filter is removed. Past the
// end the result is S_FALSE, a success code, with a null filter, so callers can count up from 0
// until they see it.
HRESULT FilterGraph::GetFilter(ULONG index, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (index >= filters_.size()) return S_FALSE;
  *filter = ComPtr<IBaseFilter>(filters_[index].filter).Detach();
  return S_OK;
}

// Joins exactly these two pins and inserts no filters between them. Both must belong to this
// graph, and mt may be null, as it is when called from Connect.
HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!InGraph(out) || !InGraph(in)) return GRAPH_E_NOT_IN_GRAPH;
  PIN_DIRECTION out_dir, in_dir;
  if (FAILED(out->QueryDirection(&out_dir)) || FAILED(in->QueryDirection(&in_dir)) || out_dir != PINDIR_OUTPUT ||
      in_dir != PINDIR_INPUT)
    return GRAPH_E_INVALID_DIRECTION;
  if (state_ != State_Stopped) return GRAPH_E_NOT_STOPPED;
  return out->Connect(in, mt);
}

// Releases only the pin given; its peer needs a call of its own.
HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (state_ != State_Stopped) return GRAPH_E_NOT_STOPPED;
  return pin->Disconnect();
}

// The returned pointers carry no reference; they rely on filters_ to keep the filters alive.
std::vector<IBaseFilter*> FilterGraph::DownstreamFirst() const {
  // Repeatedly take, in order of addition, a filter none of whose output pins
  // leads to a filter not yet taken.
  std::vector<IBaseFilter*> left, order;
  for (const Entry& e : filters_) left.push_back(e.filter.get());
  // Looks only at connected output pins, so a filter without any, such as a renderer, is ready at
  // once. Peers outside the graph are not in left and do not hold a filter back.
  auto downstream_taken = [&](IBaseFilter* f) {
    ComPtr<IPin> pin;
    for (ULONG i = 0; f->GetPin(i, pin.Put()) == S_OK; ++i) {
      PIN_DIRECTION dir;
      ComPtr<IPin> peer;
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(peer.Put()))) continue;
      PIN_INFO info{};
      if (FAILED(peer->QueryPinInfo(&info))) continue;
      if (std::find(left.begin(), left.end(), info.pFilter) != left.end()) return false;
    }
    return true;
  };
  // With source, grabber and renderer added and connected in that order, the first pass skips
  // source and grabber and takes the renderer; the next takes the grabber, then the source. Each
  // round removes one filter, so the loop ends.
  while (!left.empty()) {
    auto it = std::find_if(left.begin(), left.end(), downstream_taken);
    if (it == left.end()) it = left.begin();  // a loop: break it anywhere
    order.push_back(*it);
    left.erase(it);
  }
  return order;
}

// Goes on after a failure so that the remaining filters are still stopped, and returns the first
// error. The graph counts as stopped either way.
HRESULT FilterGraph::StopAll() {
  HRESULT first = S_OK;
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  state_ = State_Stopped;
  return first;
}

// Downstream filters are paused first so that they are ready before the filters feeding them
// become active. On a failure all filters are stopped, and the caller gets the error from Pause,
// not one from the cleanup.
HRESULT FilterGraph::PauseAll() {
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      StopAll();
      return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

// A stopped graph passes through the paused state first. If any filter fails to run, the whole
// graph ends up stopped, not partly running.
HRESULT FilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    const HRESULT hr = PauseAll();
    if (FAILED(hr)) return hr;
  }
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Run(0);
    if (FAILED(hr)) {
      StopAll();
      return hr;
    }
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT FilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return PauseAll();
}

HRESULT FilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return StopAll();
}

// The timeout is not used: state changes finish inside the calls that make them, and waiting for
// lock_ waits for one in progress.
HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
  if (!state) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(lock_);
  *state = state_;
  return S_OK;
}

}  // namespace

HRESULT CreateFilterGraphInstance(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComInstance<FilterGraph>(outer, riid, ppv);
}

}  // namespace plat
