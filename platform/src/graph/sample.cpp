// Media samples and the pools they come from.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "plat/graph_base.h"

namespace plat {

namespace {

// Lends out aligned media buffers wrapped as reference-counted samples, and takes each one back
// when its last reference goes. The pool's data sits in a shared State, and a lent sample holds a
// shared_ptr to it, so buffers can outlive the SamplePool object while someone still uses them.
// SetProperties must give a count and size before Commit builds the samples, and GetBuffer lends
// only while the pool is committed. The last Release leads through GiveBack to the free list and
// wakes waiting GetBuffer calls. Samples from CreateMediaSample belong to no pool and delete
// themselves.
constexpr std::size_t kAlignment = 64;

class Sample;

}  // namespace

// Shared by the pool and by each lent sample, so the destructor can run only when no sample is
// out. Outside the destructor, the counts, the flag and both lists are used under lock.
struct SamplePool::State : std::enable_shared_from_this<SamplePool::State> {
  ~State();
  void FreeAll();
  void GiveBack(Sample* s);

  std::mutex lock;
  std::condition_variable freed;
  LONG count = 0;
  LONG size = 0;
  bool committed = false;
  // Owns the samples, lent or idle. The free list repeats the idle pointers, so equal sizes mean
  // that nothing is out.
  std::vector<Sample*> all;
  std::vector<Sample*> free;
};

namespace {

class Sample final : public IMediaSample {
 public:
  Sample(BYTE* buffer, LONG size, SamplePool::State* home) : buffer_(buffer), size_(size), home_(home) {}
  ~Sample() {
    ClearProperties();
    std::free(buffer_);
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IMediaSample ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    // Kept in a local because GiveBack may destroy this object before the return. The
    // acquire-release order lets the thread that drops the last reference see what other holders
    // wrote.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      if (home_) {
        // Must come before GiveBack: once on the free list, the sample can be lent to another
        // thread at once. The buffer's bytes are not reset.
        ClearProperties();
        home_->GiveBack(this);  // may destroy the pool and this sample
      } else {
        delete this;
      }
    }
    return left;
  }

  HRESULT GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
  }
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (!start || !end) return E_POINTER;
    if (!has_time_) return GRAPH_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    *end = end_;
    return S_OK;
  }
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) override {
    has_time_ = start != nullptr;
    start_ = start ? *start : 0;
    end_ = end ? *end : start_;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override {
    sync_ = sync != FALSE;
    return S_OK;
  }
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override {
    preroll_ = preroll != FALSE;
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override {
    if (!start || !end) return E_POINTER;
    if (!has_media_time_) return GRAPH_E_MEDIA_TIME_NOT_SET;
    *start = media_start_;
    *end = media_end_;
    return S_OK;
  }
  HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* end) override {
    has_media_time_ = start != nullptr;
    media_start_ = start ? *start : 0;
    media_end_ = end ? *end : media_start_;
    return S_OK;
  }
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL d) override {
    discontinuity_ = d != FALSE;
    return S_OK;
  }
  LONG GetActualDataLength() override { return length_; }
  HRESULT SetActualDataLength(LONG length) override {
    if (length < 0 || length > size_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    if (!mt_) return S_FALSE;
    *mt = CreateMediaType(mt_);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override {
    AM_MEDIA_TYPE* copy = nullptr;
    if (mt && !(copy = CreateMediaType(mt))) return E_OUTOFMEMORY;
    DeleteMediaType(mt_);
    mt_ = copy;
    return S_OK;
  }

  // Handed out by the pool.
  void Lend(std::shared_ptr<SamplePool::State> keep) {
    keep_ = std::move(keep);
    // An idle sample has a count of 0, so the count is stored, not added to; this one reference
    // belongs to GetBuffer's caller.
    refs_.store(1, std::memory_order_relaxed);
  }
  std::shared_ptr<SamplePool::State> TakeKeep() { return std::move(keep_); }

 private:
  void ClearProperties() {
    has_time_ = has_media_time_ = sync_ = discontinuity_ = preroll_ = false;
    start_ = end_ = media_start_ = media_end_ = 0;
    length_ = 0;
    DeleteMediaType(mt_);
    mt_ = nullptr;
  }

  std::atomic<ULONG> refs_{0};
  BYTE* const buffer_;
  const LONG size_;
  SamplePool::State* const home_;
  std::shared_ptr<SamplePool::State> keep_;  // while lent: the pool lives
  bool has_time_ = false, has_media_time_ = false, sync_ = false, discontinuity_ = false, preroll_ = false;
  REFERENCE_TIME start_ = 0, end_ = 0;
  LONGLONG media_start_ = 0, media_end_ = 0;
  LONG length_ = 0;
  AM_MEDIA_TYPE* mt_ = nullptr;
};

BYTE* AllocBuffer(LONG size) {
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 becomes 163 / 64 * 64
  // = 128. A size of 0 rounds to 0 and is given one full 64-byte block instead.
  const std::size_t rounded = (static_cast<std::size_t>(size) + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, rounded ? rounded : kAlignment);
  if (p) std::memset(p, 0, rounded ? rounded : kAlignment);
  return static_cast<BYTE*>(p);
}

}  // namespace

SamplePool::State::~State() { FreeAll(); }

void SamplePool::State::FreeAll() {
  for (Sample* s : all) delete s;
  all.clear();
  free.clear();
}

void SamplePool::State::GiveBack(Sample* s) {
  // Taken before the sample is listed as free, because a new Lend may then fill keep_ again. It
  // also holds this State alive through the notify.
  std::shared_ptr<State> keep = s->TakeKeep();
  {
    std::lock_guard<std::mutex> g(lock);
    free.push_back(s);
  }
  freed.notify_all();
  // keep goes last: it may end the pool and this sample with it.
}

SamplePool::SamplePool() : state_(std::make_shared<State>()) {}
SamplePool::~SamplePool() { Decommit(); }

std::shared_ptr<SamplePool::State> SamplePool::Current() const {
  std::lock_guard<std::mutex> g(current_lock_);
  return state_;
}

HRESULT SamplePool::SetProperties(LONG count, LONG size_bytes) {
  if (count < 0 || size_bytes < 0) return E_INVALIDARG;
  const std::shared_ptr<State> st = Current();
  std::unique_lock<std::mutex> g(st->lock);
  if (st->committed) return GRAPH_E_ALREADY_COMMITTED;
  // Unchanged properties keep the existing samples, so the next Commit has nothing to allocate.
  if (count == st->count && size_bytes == st->size) return S_OK;
  if (st->free.size() != st->all.size()) {
    // Samples are out: they go back to the old state, which they keep alive.
    g.unlock();
    auto fresh = std::make_shared<State>();
    fresh->count = count;
    fresh->size = size_bytes;
    std::lock_guard<std::mutex> cg(current_lock_);
    state_ = std::move(fresh);
    return S_OK;
  }
  st->FreeAll();
  st->count = count;
  st->size = size_bytes;
  return S_OK;
}

HRESULT SamplePool::Commit() {
  const std::shared_ptr<State> st = Current();
  std::lock_guard<std::mutex> g(st->lock);
  if (st->count == 0 || st->size == 0) return GRAPH_E_SIZENOTSET;
  // Builds only the shortfall. If an allocation fails, the samples already built stay listed and a
  // later Commit carries on from them.
  while (static_cast<LONG>(st->all.size()) < st->count) {
    BYTE* buffer = AllocBuffer(st->size);
    Sample* s = buffer ? new (std::nothrow) Sample(buffer, st->size, st.get()) : nullptr;
    if (!s) {
      std::free(buffer);
      return E_OUTOFMEMORY;
    }
    st->all.push_back(s);
    st->free.push_back(s);
  }
  st->committed = true;
  return S_OK;
}

void SamplePool::Decommit() {
  const std::shared_ptr<State> st = Current();
  {
    std::lock_guard<std::mutex> g(st->lock);
    // Frees no memory: lent samples stay valid and idle ones wait for the next Commit. Waiters
    // wake and get GRAPH_E_NOT_COMMITTED.
    st->committed = false;
  }
  st->freed.notify_all();
}

HRESULT SamplePool::GetBuffer(IMediaSample** sample, bool wait) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  const std::shared_ptr<State> st = Current();
  std::unique_lock<std::mutex> g(st->lock);
  if (wait) st->freed.wait(g, [&] { return !st->committed || !st->free.empty(); });
  // Checked before the free list, so a decommitted pool refuses even when samples are idle.
  if (!st->committed) return GRAPH_E_NOT_COMMITTED;
  if (st->free.empty()) return S_FALSE;
  Sample* s = st->free.back();
  st->free.pop_back();
  s->Lend(st);
  *sample = s;
  return S_OK;
}

LONG SamplePool::count() const {
  const std::shared_ptr<State> st = Current();
  std::lock_guard<std::mutex> g(st->lock);
  return st->count;
}

LONG SamplePool::size_bytes() const {
  const std::shared_ptr<State> st = Current();
  std::lock_guard<std::mutex> g(st->lock);
  return st->size;
}

HRESULT CreateMediaSample(LONG size_bytes, IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (size_bytes < 0) return E_INVALIDARG;
  BYTE* buffer = AllocBuffer(size_bytes);
  Sample* s = buffer ? new (std::nothrow) Sample(buffer, size_bytes, nullptr) : nullptr;
  if (!s) {
    std::free(buffer);
    return E_OUTOFMEMORY;
  }
  // The count starts at 0; this gives the caller the one reference whose Release deletes the
  // sample.
  s->AddRef();
  *sample = s;
  return S_OK;
}

}  // namespace plat
