#include <gtest/gtest.h>

#include "graph_fixtures.h"

namespace graphtest {
namespace {

// EXPECT is used because ASSERT expands to a plain return, which does not compile in a function
// that returns a value. A failed creation is therefore recorded, and the function still returns g.
ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> g;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
  return g;
}

TEST(GraphMediaType, Rgb32VideoTypeCarriesItsPictureSizeOrIsRefused) {
  // The unsigned factor keeps the product in unsigned arithmetic: 1920 x 1080 x 4 = 8,294,400. For
  // 40000 x 40000 the product would be 6,400,000,000, more than a 32-bit size field can hold, so
  // that size must be refused like the zero and negative ones.
  struct Case {
    LONG w, h;
    ULONG bytes;  // 0: refused
  } cases[] = {{1920, 1080, 1920u * 1080 * 4}, {1, 1, 4}, {0, 10, 0}, {10, -1, 0}, {40000, 40000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const MediaType t = MediaType::VideoRgb32(c.w, c.h);
    ASSERT_EQ(t.empty(), c.bytes == 0);
    if (!c.bytes) continue;
    const VIDEOINFOHEADER* v = VideoInfoOf(t.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(t->subtype, MEDIASUBTYPE_RGB32);
    // 88 bytes are the whole VIDEOINFOHEADER: 48 bytes of rectangles, rates and frame time, then
    // the 40-byte bitmap header checked next.
    EXPECT_EQ(t->cbFormat, 88u);
    EXPECT_EQ(v->bmiHeader.biSize, 40u);
    EXPECT_EQ(v->bmiHeader.biWidth, c.w);
    EXPECT_EQ(v->bmiHeader.biHeight, c.h);
    EXPECT_EQ(v->bmiHeader.biBitCount, 32);
    EXPECT_EQ(v->bmiHeader.biSizeImage, c.bytes);
    EXPECT_EQ(t->lSampleSize, c.bytes);
    // Copies are deep and equal; a short or foreign block has no header.
    MediaType copy = t;
    // The blocks have different addresses and still compare equal, so the comparison has to look
    // at the format bytes and not at the pointer.
    EXPECT_NE(copy->pbFormat, t->pbFormat);
    EXPECT_TRUE(MediaTypesEqual(copy.get(), t.get()));
    // 87 is one byte short of the header, so the length alone must rule it out. The full 88 bytes
    // are then put back, which leaves the changed format type as the only reason for the second
    // null result.
    copy.SetFormat(t->pbFormat, 87);
    EXPECT_EQ(VideoInfoOf(copy.get()), nullptr);
    copy.SetFormat(t->pbFormat, 88);
    copy->formattype = FORMAT_WaveFormatEx;
    EXPECT_EQ(VideoInfoOf(copy.get()), nullptr);
  }
}

// out proposes, in accepts; the type given to ConnectDirect; the outcome.
TEST(GraphConnect, MediaTypeAgreement) {
  // The cases below point at these locals through given and connected, so they must stay alive and
  // unchanged while the table is in use.
  const MediaType video = MediaType::VideoRgb32(8, 8), video2 = MediaType::VideoRgb32(16, 16);
  MediaType audio = MediaType::Partial(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  // With a format type set, audio serves as the full type of the last case, where it is refused
  // outright instead of filtering the proposals.
  audio->formattype = FORMAT_WaveFormatEx;
  const MediaType any_video = MediaType::Partial(MEDIATYPE_Video, GUID_NULL);
  struct Case {
    const char* name;
    std::vector<MediaType> out_offers, in_offers, in_accepts;
    const MediaType* given;
    HRESULT result;
    // Null means that the connection must fail and both pins must stay unconnected.
    const MediaType* connected;
  } cases[] = {
      {"own proposal", {video}, {}, {any_video}, nullptr, S_OK, &video},
      {"first accepted proposal", {audio, video2}, {}, {any_video}, nullptr, S_OK, &video2},
      {"receiver's proposal", {}, {video}, {}, nullptr, S_OK, &video},
      {"partial type filters proposals", {video, video2}, {}, {}, &video2, S_OK, &video2},
      {"partial type picks among proposals", {audio, video}, {}, {}, &any_video, S_OK, &video},
      {"nothing acceptable", {audio}, {}, {any_video}, nullptr, GRAPH_E_NO_ACCEPTABLE_TYPES, nullptr},
      {"no proposals", {}, {}, {}, nullptr, GRAPH_E_NO_ACCEPTABLE_TYPES, nullptr},
      {"full type accepted", {}, {}, {any_video}, &video, S_OK, &video},
      {"full type refused", {video}, {}, {any_video}, &audio, GRAPH_E_TYPE_NOT_ACCEPTED, nullptr},
  };
  // In "first accepted proposal" up offers audio, down's CheckMediaType finds no match in
  // any_video and fails it, and video2 at index 1 passes. In "receiver's proposal" up has nothing
  // at index 0, so the type comes from down, and up takes it because its accepts_out is empty.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new graph and new filters, because a connection left by one row would make
    // the next fail as already connected.
    auto graph = NewGraph();
    auto up = Make<TypedFilter>(), down = Make<TypedFilter>();
    up->offers_out = c.out_offers;
    down->offers_in = c.in_offers;
    down->accepts_in = c.in_accepts;
    ASSERT_EQ(graph->AddFilter(up.get(), "up"), S_OK);
    ASSERT_EQ(graph->AddFilter(down.get(), "down"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(&up->out_, &down->in_, c.given ? &c.given->get() : nullptr), c.result);
    EXPECT_EQ(up->out_.IsConnected(), c.connected != nullptr);
    EXPECT_EQ(down->in_.IsConnected(), c.connected != nullptr);
    if (!c.connected) continue;
    EXPECT_TRUE(MediaTypesEqual(up->out_.CurrentMediaType().get(), c.connected->get()));
    EXPECT_TRUE(MediaTypesEqual(down->in_.CurrentMediaType().get(), c.connected->get()));
    ComPtr<IPin> peer;
    ASSERT_EQ(down->in_.ConnectedTo(peer.Put()), S_OK);
    EXPECT_EQ(peer.get(), static_cast<IPin*>(&up->out_));
  }
}

TEST(GraphConnect, RefusalsOfTheGraphAndThePins) {
  auto graph = NewGraph();
  auto a = Make<TypedFilter>(), b = Make<TypedFilter>(), outsider = Make<TypedFilter>();
  a->offers_out = {MediaType::VideoRgb32(8, 8)};
  graph->AddFilter(a.get(), "a");
  graph->AddFilter(b.get(), "b");
  EXPECT_EQ(graph->ConnectDirect(nullptr, &b->in_, nullptr), E_POINTER);
  // The pin itself is fine; only its filter was never added.
  EXPECT_EQ(graph->ConnectDirect(&outsider->out_, &b->in_, nullptr), GRAPH_E_NOT_IN_GRAPH);
  // The output pin has to come first, so swapped arguments are refused rather than put in order.
  EXPECT_EQ(graph->ConnectDirect(&b->in_, &a->out_, nullptr), GRAPH_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->ConnectDirect(&a->out_, &b->out_, nullptr), GRAPH_E_INVALID_DIRECTION);
  ASSERT_EQ(graph->ConnectDirect(&a->out_, &b->in_, nullptr), S_OK);
  EXPECT_EQ(graph->ConnectDirect(&a->out_, &b->in_, nullptr), GRAPH_E_ALREADY_CONNECTED);
  // In the call before, both pins were taken. Here c's output is free and offers a suitable type,
  // so only b's occupied input can cause the refusal.
  auto c = Make<TypedFilter>();
  c->offers_out = a->offers_out;
  graph->AddFilter(c.get(), "c");
  EXPECT_EQ(graph->ConnectDirect(&c->out_, &b->in_, nullptr), GRAPH_E_ALREADY_CONNECTED);  // the input's side

  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ASSERT_EQ(control->Run(), S_OK);
  // A running graph refuses to disconnect on both routes, through the graph and directly on the
  // pin. Both must fail without effect, since the S_OK after Stop relies on the connection still
  // being there.
  EXPECT_EQ(graph->Disconnect(&a->out_), GRAPH_E_NOT_STOPPED);
  EXPECT_EQ(a->out_.Disconnect(), GRAPH_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);

  // Disconnect breaks one side at a time.
  EXPECT_EQ(graph->Disconnect(&a->out_), S_OK);
  // S_FALSE reports that this side was already free, which is not an error. The input still counts
  // as connected until it is disconnected itself.
  EXPECT_EQ(graph->Disconnect(&a->out_), S_FALSE);
  EXPECT_TRUE(b->in_.IsConnected());
  EXPECT_EQ(graph->Disconnect(&b->in_), S_OK);
  ComPtr<IPin> peer;
  EXPECT_EQ(b->in_.ConnectedTo(peer.Put()), GRAPH_E_NOT_CONNECTED);
  AM_MEDIA_TYPE mt;
  EXPECT_EQ(b->in_.ConnectionMediaType(&mt), GRAPH_E_NOT_CONNECTED);
  // And they connect again.
  EXPECT_EQ(graph->ConnectDirect(&a->out_, &b->in_, nullptr), S_OK);
}

TEST(Graph, FilterNames) {
  auto graph = NewGraph();
  auto a = Make<TypedFilter>(), b = Make<TypedFilter>(), c = Make<TypedFilter>(), d = Make<TypedFilter>();
  EXPECT_EQ(graph->AddFilter(a.get(), "Sample Grabber Filter"), S_OK);
  EXPECT_EQ(graph->AddFilter(b.get(), "Sample Grabber Filter"), GRAPH_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c.get(), nullptr), S_OK);
  EXPECT_EQ(graph->AddFilter(d.get(), ""), S_OK);
  // The filter is already in the graph, so a new name does not help; the four names counted below
  // show that nothing was added.
  EXPECT_EQ(graph->AddFilter(a.get(), "again"), E_INVALIDARG);

  std::vector<std::string> names;
  ComPtr<IBaseFilter> f;
  // Any result but S_OK ends the walk, which happens at index 4. The checks after the loop rely on
  // filters being listed in the order they were added.
  for (ULONG i = 0; graph->GetFilter(i, f.Put()) == S_OK; ++i) {
    FILTER_INFO info;
    ASSERT_EQ(f->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.get()));
    names.push_back(info.achName);
    // Looking each filter up by its reported name also proves the names unique: with a repeated
    // name, one of the two lookups would return the wrong filter.
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(info.achName, found.Put()), S_OK);
    EXPECT_EQ(found.get(), f.get());
  }
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "Sample Grabber Filter");
  EXPECT_NE(names[1], names[0]);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // altered name keeps the requested one as its prefix.
  EXPECT_EQ(names[1].rfind("Sample Grabber Filter", 0), 0u);
  EXPECT_FALSE(names[2].empty());
  // These two were added with a null and an empty name, and the graph must give them different
  // ones.
  EXPECT_NE(names[2], names[3]);
  EXPECT_EQ(graph->FindFilterByName("none", f.Put()), GRAPH_E_NOT_FOUND);
}

TEST(Graph, RemovingAFilterBreaksBothSidesOfItsConnections) {
  auto graph = NewGraph();
  auto a = Make<TypedFilter>(), b = Make<TypedFilter>(), c = Make<TypedFilter>();
  for (auto* f : {a.get(), b.get(), c.get()}) {
    f->offers_out = {MediaType::VideoRgb32(8, 8)};
    graph->AddFilter(f, nullptr);
  }
  ASSERT_EQ(graph->ConnectDirect(&a->out_, &b->in_, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(&b->out_, &c->in_, nullptr), S_OK);
  // b sits in the middle of the chain, so its removal has to clear the far pins on a and c as well
  // as its own two.
  ASSERT_EQ(graph->RemoveFilter(b.get()), S_OK);
  EXPECT_FALSE(a->out_.IsConnected());
  EXPECT_FALSE(c->in_.IsConnected());
  EXPECT_FALSE(b->in_.IsConnected() || b->out_.IsConnected());
  // The test's own reference keeps b alive after the removal, so it can be asked whether it still
  // points to the graph.
  FILTER_INFO info;
  b->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(b.get()), GRAPH_E_NOT_FOUND);
}

TEST(Graph, ReleasingAConnectedGraphFreesEveryFilter) {
  // The count is compared with its earlier value, not with zero, so objects that already exist do
  // not matter.
  const long before = TestModule().LockCount();
  {
    // The inner scope drops every reference of the test before the count is read. Locals go in
    // reverse order, the filters' pointers first and the graph last, while the graph is still
    // running and connected. References held in a circle between graph, filters and pins would
    // leave the count too high.
    auto graph = NewGraph();
    auto a = Make<TypedFilter>(), b = Make<TypedFilter>();
    a->offers_out = {MediaType::VideoRgb32(8, 8)};
    graph->AddFilter(a.get(), nullptr);
    graph->AddFilter(b.get(), nullptr);
    ASSERT_EQ(graph->ConnectDirect(&a->out_, &b->in_, nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
  }
  EXPECT_EQ(TestModule().LockCount(), before);
}

// Filters added out of chain order: a -> b -> c added as b, c, a.
TEST(Graph, StateChangesReachDownstreamFiltersFirst) {
  // Declared before the filters so that it outlives them, as they keep a plain pointer to it.
  EventLog log;
  auto graph = NewGraph();
  auto a = Make<TypedFilter>(), b = Make<TypedFilter>(), c = Make<TypedFilter>();
  int i = 0;
  for (auto* f : {a.get(), b.get(), c.get()}) {
    f->offers_out = {MediaType::VideoRgb32(8, 8)};
    f->log = &log;
    f->name = std::string(1, static_cast<char>('a' + i++));
  }
  for (auto* f : {b.get(), c.get(), a.get()}) graph->AddFilter(f, nullptr);
  ASSERT_EQ(graph->ConnectDirect(&a->out_, &b->in_, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(&b->out_, &c->in_, nullptr), S_OK);
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ASSERT_EQ(control->Run(), S_OK);
  OAFilterState state;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(control->Run(), S_OK);  // already running: nothing again
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
  // Each phase goes through the whole chain before the next begins, so a filter is ready to
  // receive before the one upstream of it starts. The repeated Run and Stop add no lines, which
  // leaves nine.
  const std::vector<std::string> want = {"c:pause", "b:pause", "a:pause", "c:run", "b:run",
                                         "a:run",   "c:stop",  "b:stop",  "a:stop"};
  EXPECT_EQ(log.lines, want);

  // A filter that cannot start: the graph stops again and reports it.
  log.lines.clear();
  // c pauses, then b logs its pause and fails, so a is never reached. Only c had paused
  // successfully, so only c is told to stop.
  b->fail_pause = true;
  EXPECT_EQ(control->Run(), E_FAIL);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"c:pause", "b:pause", "c:stop"}));
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  for (auto* f : {a.get(), b.get(), c.get()}) EXPECT_EQ(f->state(), State_Stopped);
}

TEST(GraphSamplePool, LendsWaitsAndGivesUpWhenDecommitted) {
  SamplePool pool;
  EXPECT_EQ(pool.Commit(), GRAPH_E_SIZENOTSET);
  ASSERT_EQ(pool.SetProperties(1, 100), S_OK);
  ComPtr<IMediaSample> s;
  EXPECT_EQ(pool.GetBuffer(s.Put()), GRAPH_E_NOT_COMMITTED);
  ASSERT_EQ(pool.Commit(), S_OK);
  ASSERT_EQ(pool.GetBuffer(s.Put()), S_OK);
  EXPECT_EQ(s->GetSize(), 100);
  EXPECT_EQ(s->SetActualDataLength(101), E_INVALIDARG);
  REFERENCE_TIME t = 5, t0, t1;
  s->SetTime(&t, nullptr);
  LONGLONG m = 7, m0 = 0, m1 = 0;
  EXPECT_EQ(s->GetMediaTime(&m0, &m1), GRAPH_E_MEDIA_TIME_NOT_SET);
  s->SetMediaTime(&m, nullptr);
  EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
  EXPECT_EQ(m0, 7);
  EXPECT_EQ(m1, 7);
  s->SetSyncPoint(TRUE);
  s->SetActualDataLength(100);
  const MediaType mt = MediaType::VideoRgb32(2, 2);
  s->SetMediaType(&mt.get());
  ComPtr<IMediaSample> none;
  EXPECT_EQ(pool.GetBuffer(none.Put(), false), S_FALSE);
  EXPECT_EQ(pool.SetProperties(2, 100), GRAPH_E_ALREADY_COMMITTED);

  // A waiter gets the sample back with its properties cleared.
  IMediaSample* raw = s.get();
  std::thread waiter([&] {
    ComPtr<IMediaSample> again;
    ASSERT_EQ(pool.GetBuffer(again.Put()), S_OK);
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->GetActualDataLength(), 0);
    EXPECT_EQ(again->GetTime(&t0, &t1), GRAPH_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(again->GetMediaTime(&m0, &m1), GRAPH_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(again->IsSyncPoint(), S_FALSE);
    AM_MEDIA_TYPE* attached;
    EXPECT_EQ(again->GetMediaType(&attached), S_FALSE);
    s = again;  // out again
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.Reset();
  waiter.join();

  // A waiter gives up on Decommit; the pool may go while a sample is out.
  std::thread blocked([&] {
    ComPtr<IMediaSample> more;
    EXPECT_EQ(pool.GetBuffer(more.Put()), GRAPH_E_NOT_COMMITTED);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pool.Decommit();
  blocked.join();
}

// Samples out while their pool is resized or destroyed stay usable and free
// themselves when released (ASan).
TEST(GraphSamplePool, SamplesOutliveResizingAndThePool) {
  ComPtr<IMediaSample> old_size, new_size;
  {
    SamplePool pool;
    pool.SetProperties(2, 16);
    pool.Commit();
    pool.GetBuffer(old_size.Put());
    // The size can be changed only while the pool is decommitted, although one 16-byte sample is
    // still out.
    pool.Decommit();
    ASSERT_EQ(pool.SetProperties(1, 32), S_OK);
    ASSERT_EQ(pool.Commit(), S_OK);
    ASSERT_EQ(pool.GetBuffer(new_size.Put()), S_OK);
    EXPECT_EQ(new_size->GetSize(), 32);
    // The old sample no longer counts towards the pool after the resize.
    EXPECT_EQ(pool.count(), 1);
  }
  for (IMediaSample* s : {old_size.get(), new_size.get()}) {
    BYTE* p;
    s->GetPointer(&p);
    // Writing the full 16 and 32 bytes makes ASan report a buffer that was freed together with the
    // pool.
    std::memset(p, 1, static_cast<size_t>(s->GetSize()));
  }
  old_size.Reset();
  new_size.Reset();
}

}  // namespace
}  // namespace graphtest
