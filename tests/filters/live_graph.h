// Helpers of the filter tests: creating filters and finding their pins, a
// live chain from a source to the Sample Grabber whose pictures are copied,
// temporary directories and waits.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/com_create.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"
#include "plat/settings.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"

namespace filtertest {

using namespace plat;
using namespace quenlark::filters;
namespace fs = std::filesystem;

template <class T>
ComPtr<T> Query(IUnknown* object, REFIID iid) {
  ComPtr<T> p;
  EXPECT_EQ(object->QueryInterface(iid, p.PutVoid()), S_OK);
  return p;
}

inline ComPtr<IBaseFilter> Make(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CreateFilter(clsid, f.Put()), S_OK) << GuidToString(clsid);
  return f;
}

inline ComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir) {
  ComPtr<IPin> p;
  for (ULONG i = 0; f->GetPin(i, p.Put()) == S_OK; ++i) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) return p;
  }
  return {};
}

inline VideoFilterCounters CountersOf(IUnknown* f) {
  VideoFilterCounters c;
  EXPECT_EQ(Query<IVideoFilterCounters>(f, IID_IVideoFilterCounters)->GetCounters(&c), S_OK);
  return c;
}

inline bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes ffmpeg's test pattern as an H.264 elementary stream without B
// pictures: by default 2 s at 320 x 240, 10 pictures a second, a key picture
// every 10.
inline bool WriteTestH264(const fs::path& es, const char* size = "320x240", int rate = 10, int seconds = 2,
                          int key_interval = 10) {
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=";
  cmd.append(size).append(":rate=").append(std::to_string(rate)).append(" -t ").append(std::to_string(seconds));
  cmd.append(" -c:v libx264 -tune zerolatency -g ").append(std::to_string(key_interval));
  cmd.append(" -bf 0 -pix_fmt yuv420p -f h264 ").append(es.string());
  return std::system(cmd.c_str()) == 0;
}

inline std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies every picture that reaches the grabber; keeps the first `hold`
// samples themselves.
class PictureSink final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_ISampleGrabberCB ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = -1, end = -1;
    if (sample->GetTime(&start, &end) != S_OK) start = -1;
    std::lock_guard<std::mutex> g(lock);
    pictures.emplace_back(data, data + sample->GetActualDataLength());
    times.push_back(start);
    prerolls.push_back(sample->IsPreroll() == S_OK);
    arrivals.push_back(std::chrono::steady_clock::now());
    if (held.size() < hold) held.emplace_back(sample);
    return S_OK;
  }
  // Gives the kept samples back to their pool and keeps no more.
  void ReleaseHeld() {
    std::lock_guard<std::mutex> g(lock);
    hold = 0;
    held.clear();
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return pictures.size();
  }
  std::mutex lock;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<REFERENCE_TIME> times;  // each picture's start time, -1 without one
  std::vector<bool> prerolls;         // each sample's preroll flag
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // when each came
  size_t hold = 0;  // samples to keep (out of their pool) until ReleaseHeld
  std::vector<ComPtr<IMediaSample>> held;
};

// Source (the RTP receiver, or another with its output first) -> packet handler -> decoder -> Play Back -> Sample Grabber -> Null Renderer.
struct LiveGraph {
  LiveGraph(REFCLSID handler_clsid, REFCLSID decoder_clsid, REFCLSID source_clsid = CLSID_RtpReceiver) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    chain = {Make(source_clsid), Make(handler_clsid), Make(decoder_clsid), Make(CLSID_PlayBack),
             Make(CLSID_SampleGrabber), Make(CLSID_NullRenderer)};
    for (auto& f : chain) graph->AddFilter(f.get(), nullptr);
    grabber = Query<ISampleGrabber>(chain[4].get(), IID_ISampleGrabber);
    const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    grabber->SetMediaType(&want.get());
    grabber->SetBufferSamples(FALSE);
    grabber->SetCallback(&sink, 0);
    if (source_clsid == CLSID_RtpReceiver) receiver = Query<IRtpReceiver>(chain[0].get(), IID_IRtpReceiver);
  }
  HRESULT Connect() {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      const HRESULT hr = graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                              PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  PictureSink sink;  // outlives the grabber that calls it
  ComPtr<IGraphBuilder> graph;
  std::vector<ComPtr<IBaseFilter>> chain;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IRtpReceiver> receiver;
};

using ExportFn = HRESULT (*)();

// The filters module (FILTERS_MODULE) registered in a registry of its own for
// the whole run.
class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/quenlark-filters-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    OverrideSetting(Setting::Registry, (dir / "registry").string());
    handle_ = ::dlopen(FILTERS_MODULE, RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    ASSERT_EQ(Export("DllRegisterServer")(), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    if (handle_) ::dlclose(handle_);
    ClearSettingOverride(Setting::Registry);
    fs::remove_all(dir);
  }
  ExportFn Export(const char* name) { return reinterpret_cast<ExportFn>(::dlsym(handle_, name)); }
  fs::path dir;

 private:
  void* handle_ = nullptr;
};

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/quenlark-filters-live-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

}  // namespace filtertest
