// The graph the media graph benchmarks measure: a source delivering
// 1920x1080 RGB32 samples from its streaming thread through the Sample
// Grabber, whose callback is the one measured, into the Null Renderer; and the
// memcpy of one sample that is the reference.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "../common/harness.h"
#include "plat/com_create.h"
#include "plat/graph_base.h"

namespace graphbench {

using namespace plat;
using Clock = std::chrono::steady_clock;

constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr CLSID kSourceClass{0x0B7E3C55, 0x2D6A, 0x4E1F, {0x8C, 0x41, 0x6F, 0x90, 0x12, 0xA3, 0x55, 0x01}};

inline ComModule& BenchModule() {
  static ComModule m;
  return m;
}

// Delivers `count` samples as fast as the graph takes them.
class BenchSource : public SourceFilter {
 public:
  BenchSource() : SourceFilter(kSourceClass) {}
  static ComModule& Module() { return BenchModule(); }
  HRESULT GetMediaType(BasePin&, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (index != 0) return GRAPH_E_NO_MORE_ITEMS;
    const MediaType t = MediaType::VideoRgb32(kWidth, kHeight);
    return CopyMediaType(mt, &t.get());
  }
  HRESULT DecideBufferSize(BaseOutputPin& pin, LONG* count, LONG* size) override {
    BaseFilter::DecideBufferSize(pin, count, size);
    *count = 3;
    return S_OK;
  }
  HRESULT FillBuffer(SourceStream&, IMediaSample* s) override {
    if (filled == count) return S_FALSE;
    if (filled++ == 0) start = Clock::now();
    if (picture) {
      BYTE* p;
      s->GetPointer(&p);
      std::memcpy(p, picture, static_cast<std::size_t>(s->GetSize()));
    }
    s->SetActualDataLength(s->GetSize());
    return S_OK;
  }
  int count = 0, filled = 0;
  const BYTE* picture = nullptr;
  Clock::time_point start;
  SourceStream out_{*this, "Video"};
};

// Seconds per sample through the graph. seen() counts the samples the callback handled; the time runs from the
// first fill until it reaches count.
inline double GraphSeconds(int count, const BYTE* picture, ISampleGrabberCB* cb, const std::function<int()>& seen) {
  auto* source = new ComObject<BenchSource>();
  ComPtr<IBaseFilter> src(source), grabber_filter, renderer;
  source->count = count;
  source->picture = picture;
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
  CreateFilter(CLSID_SampleGrabber, grabber_filter.Put());
  CreateFilter(CLSID_NullRenderer, renderer.Put());
  ComPtr<ISampleGrabber> grabber = grabber_filter.As<ISampleGrabber>();
  const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  grabber->SetBufferSamples(FALSE);
  grabber->SetMediaType(&want.get());
  grabber->SetCallback(cb, 0);
  graph->AddFilter(src.get(), nullptr);
  graph->AddFilter(grabber_filter.get(), "Sample Grabber Filter");
  graph->AddFilter(renderer.get(), nullptr);
  ComPtr<IPin> a, b, c, d;
  src->FindPin("Video", a.Put());
  grabber_filter->FindPin("Input", b.Put());
  grabber_filter->FindPin("Output", c.Put());
  renderer->FindPin("In", d.Put());
  if (FAILED(graph->ConnectDirect(a.get(), b.get(), nullptr)) || FAILED(graph->ConnectDirect(c.get(), d.get(), nullptr))) {
    std::fprintf(stderr, "connection failed\n");
    return 0;
  }
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  control->Run();
  while (seen() < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(Clock::now() - source->start).count();
  control->Stop();
  grabber->SetCallback(nullptr, 0);
  return seconds / (count - 1);  // from the first fill to the last arrival
}

inline double MemcpySeconds(int count, std::vector<BYTE>& from, std::vector<BYTE>& to) {
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    from[static_cast<std::size_t>(i) % from.size()] ^= 1;
    std::memcpy(to.data(), from.data(), from.size());
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / count;
}

// Seconds per sample against the memcpy of one sample, in microseconds.
inline void Report(const char* name, const bench::Comparison& c) {
  bench::Report({name, "us", "memcpy of one sample", 1e6, 0}, c);
}

}  // namespace graphbench
