/*
 * Tests the Sample Grabber inside small filter graphs, and the creation of filters from built-in
 * classes and from a registered module. GrabberGraph places the grabber between a source and a
 * sink; samples enter from the source, pass the grabber's callback and arrive at the sink, so a
 * test can compare all three ends. Sources are either pushed by hand, which makes each result
 * checkable in turn, or run their own thread, which brings Stop into a race with callbacks. The
 * callbacks are locals that the grabber refers to, so they are declared before the graph and
 * outlive it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "graph_fixtures.h"
#include "plat/com_registry.h"
#include "plat/settings.h"

namespace graphtest {
namespace {

// The expectation doesn't abort the test, so after a failed creation the caller gets an empty
// pointer back.
template <class T>
ComPtr<T> Create(REFCLSID clsid) {
  ComPtr<T> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid_of<T>, p.PutVoid()), S_OK);
  return p;
}

// upstream -> Sample Grabber -> downstream (the Null Renderer unless given).
struct GrabberGraph {
  // Adds the filters and looks up their pins but connects nothing, so a test can first choose the
  // type the grabber accepts, or let Build do both.
  explicit GrabberGraph(IBaseFilter* upstream, IBaseFilter* downstream = nullptr) {
    graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    control = graph.As<IMediaControl>();
    EXPECT_EQ(CreateFilter(CLSID_SampleGrabber, grabber_filter.Put()), S_OK);
    grabber = grabber_filter.As<ISampleGrabber>();
    if (downstream)
      sink = downstream;
    else
      EXPECT_EQ(CreateFilter(CLSID_NullRenderer, sink.Put()), S_OK);
    graph->AddFilter(upstream, nullptr);
    graph->AddFilter(grabber_filter.get(), "Sample Grabber Filter");
    graph->AddFilter(sink.get(), nullptr);
    up_out = PinOf(upstream, upstream == nullptr ? "" : FirstOutputName(upstream).c_str());
    grab_in = PinOf(grabber_filter.get(), "Input");
    grab_out = PinOf(grabber_filter.get(), "Output");
    ComPtr<IPin> p;
    sink->GetPin(0, p.Put());
    sink_in = p;
  }
  // Walks the pins by index until GetPin stops returning S_OK. A filter without an output pin
  // gives an empty name.
  static std::string FirstOutputName(IBaseFilter* f) {
    ComPtr<IPin> p;
    for (ULONG i = 0; f->GetPin(i, p.Put()) == S_OK; ++i) {
      PIN_INFO info;
      p->QueryPinInfo(&info);
      if (info.dir == PINDIR_OUTPUT) return info.achName;
    }
    return "";
  }
  // What the control does: RGB32 video wanted, no buffering, SampleCB.
  HRESULT Build(ISampleGrabberCB* cb) {
    const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    HRESULT hr;
    if (FAILED(hr = grabber->SetBufferSamples(FALSE)) || FAILED(hr = grabber->SetMediaType(&want.get())) ||
        FAILED(hr = grabber->SetCallback(cb, 0)))
      return hr;
    // The upstream side goes first, because the grabber's output can only offer the type its input
    // has taken.
    if (FAILED(hr = graph->ConnectDirect(up_out.get(), grab_in.get(), nullptr))) return hr;
    return graph->ConnectDirect(grab_out.get(), sink_in.get(), nullptr);
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> grabber_filter, sink;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IPin> up_out, grab_in, grab_out, sink_in;
};

TEST(SampleGrabber, AcceptsOnlyTheTypeItWasGiven) {
  MediaType audio = MediaType::Partial(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  audio->formattype = FORMAT_WaveFormatEx;
  MediaType yuv = MediaType::VideoRgb32(8, 8);
  // Only the subtype is changed; the format block still describes RGB32, so the refusal must come
  // from comparing subtypes.
  yuv->subtype = MEDIASUBTYPE_H264;
  struct Case {
    const char* name;
    MediaType offered;
    HRESULT input, output;
  } cases[] = {
      {"RGB32 video", MediaType::VideoRgb32(320, 240), S_OK, S_OK},
      {"other video subtype", yuv, GRAPH_E_NO_ACCEPTABLE_TYPES, GRAPH_E_NO_ACCEPTABLE_TYPES},
      {"audio", audio, GRAPH_E_NO_ACCEPTABLE_TYPES, GRAPH_E_NO_ACCEPTABLE_TYPES},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = Make<PushSource>();
    src->type = c.offered;
    GrabberGraph g(src.get());
    const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    g.grabber->SetMediaType(&want.get());
    EXPECT_EQ(g.graph->ConnectDirect(g.up_out.get(), g.grab_in.get(), nullptr), c.input);
    // The output offers what the input took; with nothing taken, nothing.
    EXPECT_EQ(g.graph->ConnectDirect(g.grab_out.get(), g.sink_in.get(), nullptr), c.output);
    // Filled only by a successful call, which is why it is freed in that branch alone.
    AM_MEDIA_TYPE got;
    if (c.input == S_OK) {
      ASSERT_EQ(g.grabber->GetConnectedMediaType(&got), S_OK);
      EXPECT_TRUE(MediaTypesEqual(got, c.offered.get()));
      FreeMediaType(got);
      // The sink must end up with the very type the source offered, passed on through the grabber.
      MediaType at_sink;
      g.sink_in->ConnectionMediaType(at_sink.Put());
      EXPECT_TRUE(MediaTypesEqual(at_sink.get(), c.offered.get()));
    } else {
      EXPECT_EQ(g.grabber->GetConnectedMediaType(&got), GRAPH_E_NOT_CONNECTED);
    }
  }
}

TEST(SampleGrabber, CallbackBufferingAndOneShot) {
  auto src = Make<PushSource>();
  src->type = MediaType::VideoRgb32(4, 2);
  auto sink = Make<TypedFilter>();
  RecordingCallback cb;
  GrabberGraph g(src.get(), sink.get());
  ASSERT_EQ(g.Build(&cb), S_OK);
  EXPECT_EQ(cb.refs, 1);  // the grabber holds the callback
  // 0 selects SampleCB and 1 BufferCB; any other number is refused and the callback set by Build
  // stays in place, as the later pushes show.
  EXPECT_EQ(g.grabber->SetCallback(&cb, 2), E_INVALIDARG);
  LONG size = 0;
  EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);  // not buffering
  g.grabber->SetBufferSamples(TRUE);
  EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), GRAPH_E_WRONG_STATE);  // nothing yet

  EXPECT_EQ(src->Push(32, 1), GRAPH_E_NOT_COMMITTED);  // stopped
  ASSERT_EQ(g.control->Run(), S_OK);
  // The first argument is the length in bytes, the second a sequence number. It comes back as the
  // first data word and, at 5 ms a step, as the start time: 7 gives 0.035 s.
  ASSERT_EQ(src->Push(32, 7), S_OK);
  ASSERT_EQ(src->Push(16, 8), S_OK);
  // The last sample is held.
  ASSERT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), S_OK);
  EXPECT_EQ(size, 16);
  // Four bytes fewer than the 16 held, so the copy must be refused.
  LONG small = 12, words[8] = {};
  EXPECT_EQ(g.grabber->GetCurrentBuffer(&small, words), E_OUTOFMEMORY);
  // The size is the capacity going in and the number of bytes copied coming out: 32 becomes 16.
  size = sizeof words;
  ASSERT_EQ(g.grabber->GetCurrentBuffer(&size, words), S_OK);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(words[0], 8);

  // BufferCB gets the data pointer and length instead.
  ASSERT_EQ(g.grabber->SetCallback(&cb, 1), S_OK);
  ASSERT_EQ(src->Push(24, 9), S_OK);
  auto calls = cb.Calls();
  // Samples 7 and 8 came through SampleCB and 9 through BufferCB. The push refused while stopped
  // left no record.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].length, 32);
  EXPECT_EQ(calls[0].first_word, 7u);
  EXPECT_DOUBLE_EQ(calls[0].time, 7 * 0.005);  // start time in seconds
  // S_FALSE means that the sample carries no type of its own, so the connection's type applies.
  EXPECT_EQ(calls[0].type_result, S_FALSE);
  EXPECT_EQ(calls[2].type_width, -1);  // BufferCB
  EXPECT_EQ(calls[2].first_word, 9u);
  EXPECT_EQ(sink->received, 3);

  // One shot: one sample more, then end of stream and nothing.
  g.control->Stop();
  g.grabber->SetOneShot(TRUE);
  g.grabber->SetCallback(&cb, 0);
  g.control->Run();
  EXPECT_EQ(src->Push(8, 10), S_OK);
  // S_FALSE tells the source to send no more. The counts below stay at 4, three earlier samples
  // plus number 10, so sample 11 reached neither callback nor sink.
  EXPECT_EQ(src->Push(8, 11), S_FALSE);
  EXPECT_EQ(cb.Calls().size(), 4u);
  EXPECT_EQ(sink->received, 4);
  EXPECT_EQ(sink->ends, 1);
  g.control->Stop();
  // Clearing the callback must drop the grabber's reference, which brings the count from 1 back to
  // 0.
  g.grabber->SetCallback(nullptr, 0);
  EXPECT_EQ(cb.refs, 0);
}

TEST(SampleGrabber, FormatChangeOnOneSample) {
  auto src = Make<PushSource>();
  src->type = MediaType::VideoRgb32(8, 8);
  RecordingCallback cb;  // outlives the graph that holds it
  GrabberGraph g(src.get());
  ASSERT_EQ(g.Build(&cb), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // 4 by 4 pixels of 4 bytes are the 64 bytes pushed below, against 256 for the connected 8 by 8
  // type.
  const MediaType smaller = MediaType::VideoRgb32(4, 4);
  MediaType audio = MediaType::Partial(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  audio->formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(src->Push(256, 1), S_OK);
  EXPECT_EQ(src->Push(64, 2, &smaller.get()), S_OK);
  // Carries no type itself, so its callback sees S_FALSE again although the 4 by 4 format from
  // sample 2 remains in force.
  EXPECT_EQ(src->Push(64, 3), S_OK);
  EXPECT_EQ(src->Push(64, 4, &audio.get()), GRAPH_E_INVALIDMEDIATYPE);  // refused, no callback
  const auto calls = cb.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].type_result, S_FALSE);
  EXPECT_EQ(calls[1].type_result, S_OK);
  EXPECT_EQ(calls[1].type_width, 4);
  EXPECT_EQ(calls[2].type_result, S_FALSE);
  AM_MEDIA_TYPE now;
  ASSERT_EQ(g.grabber->GetConnectedMediaType(&now), S_OK);
  // The connected type follows the accepted change, and the refused audio type has not replaced
  // it.
  EXPECT_EQ(VideoInfoOf(now)->bmiHeader.biWidth, 4);
  FreeMediaType(now);
  g.control->Stop();
}

// 200 pictures a second from the source's own thread through the grabber
// into the Null Renderer; stopped at varying moments while a callback may be
// under way.
TEST(SampleGrabber, StreamsOnTheSourceThreadAndNothingArrivesAfterStop) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto src = Make<FakeSource>();
    RecordingCallback cb;
    GrabberGraph g(src.get());
    // The delay cycles through 0, 1 and 2 ms.
    cb.delay_ms = round % 3;  // widen the window in which Stop meets a callback
    ASSERT_EQ(g.Build(&cb), S_OK);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(g.grabber->GetConnectedMediaType(&mt), S_OK);
    const VIDEOINFOHEADER* v = VideoInfoOf(mt);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(v->bmiHeader.biWidth, 64);
    EXPECT_EQ(v->bmiHeader.biHeight, 48);
    FreeMediaType(mt);

    ASSERT_EQ(g.control->Run(), S_OK);
    while (cb.Calls().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Grows from 0 to 7.7 ms over the rounds, more than one 5 ms picture interval, so Stop falls
    // at different points of the cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
    ASSERT_EQ(g.control->Stop(), S_OK);
    // Stop may return only once a callback already under way has finished.
    EXPECT_EQ(cb.in_call, 0);
    const size_t at_stop = cb.Calls().size();
    // Three picture intervals, long enough for a source still running to add calls and break the
    // comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const auto calls = cb.Calls();
    EXPECT_EQ(calls.size(), at_stop);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].thread, src->thread.load());
      EXPECT_NE(calls[i].thread, std::this_thread::get_id());
      EXPECT_EQ(calls[i].length, 64 * 48 * 4);
      // The source numbers its pictures from 0, so a lost, repeated or reordered one breaks the
      // match with the index.
      EXPECT_EQ(calls[i].first_word, i);  // every picture, in order
    }
    g.grabber->SetCallback(nullptr, 0);
  }
}

// A downstream filter that keeps every sample starves the source's pool: the
// source thread waits for a buffer, and Stop still ends it.
TEST(SampleGrabber, StopEndsASourceWaitingForABuffer) {
  auto src = Make<FakeSource>();
  // No pause between pictures, so the source empties its pool at once.
  src->interval_ms = 0;
  auto hoarder = Make<TypedFilter>();
  hoarder->hoard = true;
  RecordingCallback cb;
  GrabberGraph g(src.get(), hoarder.get());
  ASSERT_EQ(g.Build(&cb), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  while (hoarder->received < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives the source time to ask for a fourth buffer and block there before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(hoarder->received, 3);  // the pool's three samples
  ASSERT_EQ(g.control->Stop(), S_OK);
  // Released only after Stop has returned. Giving the samples back earlier would free a buffer and
  // wake the source, and the test would no longer show that Stop itself ends the wait.
  hoarder->hoarded.clear();
  g.grabber->SetCallback(nullptr, 0);
}

TEST(GraphCreation, BuiltInClassesAndARegisteredModule) {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/quenlark-graph-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Redirects the registry into the temporary directory before the first write, so the test's
  // entry stays out of the regular one.
  OverrideSetting(Setting::Registry, dir + "/registry");
  char resolved[PATH_MAX];
  // Registers an absolute path, so loading the module doesn't depend on the working directory.
  ASSERT_NE(::realpath(GRAPH_TEST_MODULE, resolved), nullptr);
  ASSERT_EQ(UpdateRegistry(RegistryPath(),
                           [&](RegistryStore& s) {
                             s.SetValue("HKCR\\CLSID\\" + GuidToString(CLSID_TwoOutputFilter) + "\\InprocServer32", "",
                                        resolved);
                             return S_OK;
                           }),
            S_OK);

  struct Case {
    const CLSID* clsid;
    const IID* also;  // another interface it answers
    std::vector<std::string> pins;
  } cases[] = {
      {&CLSID_SampleGrabber, &IID_ISampleGrabber, {"Input", "Output"}},
      {&CLSID_NullRenderer, &IID_IBaseFilter, {"In"}},
      {&CLSID_TwoOutputFilter, &IID_IBaseFilter, {"In", "Video Out", "Audio Out"}},
  };
  // The same checks run for the two built-in classes and for the one reached through the registry
  // entry written above, so callers can't tell them apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(GuidToString(*c.clsid));
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CreateFilter(*c.clsid, f.Put()), S_OK);
    CLSID got;
    f->GetClassID(&got);
    EXPECT_EQ(got, *c.clsid);
    ComPtr<IUnknown> other;
    EXPECT_EQ(f->QueryInterface(*c.also, other.PutVoid()), S_OK);
    std::vector<std::string> names;
    ComPtr<IPin> p;
    for (ULONG i = 0; f->GetPin(i, p.Put()) == S_OK; ++i) {
      PIN_INFO info;
      p->QueryPinInfo(&info);
      EXPECT_EQ(info.pFilter, f.get());
      names.push_back(info.achName);
    }
    // Comparing whole lists checks the number of pins and their order as well as the names.
    EXPECT_EQ(names, c.pins);
    EXPECT_EQ(f->FindPin("none", p.Put()), GRAPH_E_NOT_FOUND);
  }
  ComPtr<IMediaControl> control;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaControl, control.PutVoid()),
            S_OK);
  ComPtr<IBaseFilter> none;
  // This class was not registered, so creation must report that rather than some other failure.
  EXPECT_EQ(CreateFilter(CLSID_TestFixture, none.Put()), REGDB_E_CLASSNOTREG);
  // The loop's filters and pins were released at the end of each pass, so the module can be
  // unloaded here.
  CoFreeUnusedLibraries();
  // The override goes before the directory, so the setting never points at a deleted path.
  ClearSettingOverride(Setting::Registry);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace graphtest
