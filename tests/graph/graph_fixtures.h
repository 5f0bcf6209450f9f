// Test filters and a recording callback for the media graph tests.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph_fixtures_ids.h"
#include "plat/com_create.h"
#include "plat/graph_base.h"

namespace graphtest {

using namespace plat;

inline ComModule& TestModule() {
  static ComModule m;
  return m;
}

// A new object of T, counted once.
template <class T>
ComPtr<ComObject<T>> Make() {
  auto* o = new ComObject<T>();
  o->AddRef();
  return ComPtr<ComObject<T>>::Adopt(o);
}

inline ComPtr<IPin> PinOf(IBaseFilter* f, const char* name) {
  ComPtr<IPin> p;
  f->FindPin(name, p.Put());
  return p;
}

// A log shared by several filters.
struct EventLog {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(std::move(s));
  }
};

// Pins "In" and "Out" with configurable proposals and acceptance (partial
// types; no accepted types: anything). Logs state changes; counts samples and
// ends of stream arriving at "In".
class TypedFilter : public BaseFilter {
 public:
  TypedFilter() : BaseFilter(CLSID_TestFixture) {}
  static ComModule& Module() { return TestModule(); }

  HRESULT CheckMediaType(BasePin& pin, const AM_MEDIA_TYPE& mt) override {
    const auto& accepts = &pin == &in_ ? accepts_in : accepts_out;
    if (accepts.empty()) return S_OK;
    for (const MediaType& a : accepts)
      if (MediaTypeMatches(a.get(), mt)) return S_OK;
    return E_FAIL;
  }
  HRESULT GetMediaType(BasePin& pin, ULONG index, AM_MEDIA_TYPE* mt) override {
    const auto& offers = &pin == &in_ ? offers_in : offers_out;
    if (index >= offers.size()) return GRAPH_E_NO_MORE_ITEMS;
    return CopyMediaType(mt, &offers[index].get());
  }
  HRESULT DecideBufferSize(BaseOutputPin&, LONG* count, LONG* size) override {
    *count = 2;
    *size = 64;
    return S_OK;
  }
  HRESULT OnReceive(BaseInputPin&, IMediaSample* s) override {
    ++received;
    if (hoard) hoarded.emplace_back(s);
    return S_OK;
  }
  HRESULT OnEndOfStream(BaseInputPin&) override {
    ++ends;
    return S_OK;
  }
  HRESULT OnActive() override {
    Log("pause");
    return fail_pause ? E_FAIL : S_OK;
  }
  HRESULT OnRun(REFERENCE_TIME) override {
    Log("run");
    return S_OK;
  }
  void OnInactive() override { Log("stop"); }

  void Log(const char* what) {
    if (log) log->Add(name + ":" + what);
  }

  std::vector<MediaType> offers_in, offers_out, accepts_in, accepts_out;
  EventLog* log = nullptr;
  std::string name;
  bool fail_pause = false;
  bool hoard = false;  // keep every sample received (under the stream lock)
  std::vector<ComPtr<IMediaSample>> hoarded;
  std::atomic<int> received{0}, ends{0};
  BaseInputPin in_{*this, "In"};
  BaseOutputPin out_{*this, "Out"};
};

// An output "Out" offering one type; the test thread delivers through it.
class PushSource : public BaseFilter {
 public:
  PushSource() : BaseFilter(CLSID_TestFixture) {}
  static ComModule& Module() { return TestModule(); }
  HRESULT GetMediaType(BasePin&, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (index != 0 || type.empty()) return GRAPH_E_NO_MORE_ITEMS;
    return CopyMediaType(mt, &type.get());
  }
  // Delivers a sample of length bytes with first word value.
  HRESULT Push(LONG length, std::uint32_t value, const AM_MEDIA_TYPE* attach = nullptr) {
    ComPtr<IMediaSample> s;
    HRESULT hr = out_.GetDeliveryBuffer(s.Put());
    if (FAILED(hr)) return hr;
    BYTE* p;
    s->GetPointer(&p);
    if (length >= 4) std::memcpy(p, &value, 4);
    s->SetActualDataLength(length);
    const REFERENCE_TIME t = value * 50000LL;
    s->SetTime(&t, nullptr);
    if (attach) s->SetMediaType(attach);
    return out_.Deliver(s.get());
  }
  MediaType type;
  BaseOutputPin out_{*this, "Out"};
};

// A source with its own thread: RGB32 pictures of a size, one every
// interval_ms, the sequence number in the first word; sample index
// change_at carries change_type.
class FakeSource : public SourceFilter {
 public:
  FakeSource() : SourceFilter(CLSID_TestFixture) {}
  static ComModule& Module() { return TestModule(); }
  HRESULT GetMediaType(BasePin&, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (index != 0) return GRAPH_E_NO_MORE_ITEMS;
    const MediaType t = MediaType::VideoRgb32(width, height);
    return CopyMediaType(mt, &t.get());
  }
  HRESULT DecideBufferSize(BaseOutputPin& pin, LONG* count, LONG* size) override {
    BaseFilter::DecideBufferSize(pin, count, size);
    *count = 3;
    return S_OK;
  }
  HRESULT FillBuffer(SourceStream& stream, IMediaSample* s) override {
    if (interval_ms && stream.WaitForStop(interval_ms)) return E_ABORT;
    thread = std::this_thread::get_id();
    const std::uint32_t n = sequence++;
    BYTE* p;
    s->GetPointer(&p);
    std::memcpy(p, &n, 4);
    s->SetActualDataLength(s->GetSize());
    s->SetSyncPoint(TRUE);
    if (static_cast<int>(n) == change_at) s->SetMediaType(&change_type.get());
    return S_OK;
  }
  LONG width = 64, height = 48;
  DWORD interval_ms = 5;
  int change_at = -1;
  MediaType change_type;
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::thread::id> thread{};
  SourceStream out_{*this, "Video"};
};

// Records every call; not deleted through Release (lives on the stack).
class RecordingCallback : public ISampleGrabberCB {
 public:
  struct Call {
    std::thread::id thread;
    double time;
    LONG length;
    std::uint32_t first_word;
    HRESULT type_result;  // of GetMediaType
    LONG type_width;      // 0 without an attached type
  };
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_ISampleGrabberCB ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT SampleCB(double time, IMediaSample* s) override {
    in_call = 1;
    Call c{std::this_thread::get_id(), time, s->GetActualDataLength(), 0, S_OK, 0};
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (p && c.length >= 4) std::memcpy(&c.first_word, p, 4);
    AM_MEDIA_TYPE* mt = nullptr;
    c.type_result = s->GetMediaType(&mt);
    if (mt) {
      if (const VIDEOINFOHEADER* v = VideoInfoOf(*mt)) c.type_width = v->bmiHeader.biWidth;
      DeleteMediaType(mt);
    }
    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    Record(c);
    in_call = 0;
    return S_OK;
  }
  HRESULT BufferCB(double time, BYTE* p, LONG length) override {
    Call c{std::this_thread::get_id(), time, length, 0, S_FALSE, -1};
    if (p && length >= 4) std::memcpy(&c.first_word, p, 4);
    Record(c);
    return S_OK;
  }
  void Record(const Call& c) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(c);
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  std::atomic<int> refs{0};
  std::atomic<int> in_call{0};
  int delay_ms = 0;
  std::mutex lock;
  std::vector<Call> calls;
};

}  // namespace graphtest
