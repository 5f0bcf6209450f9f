// The video filters through the COM runtime and a real media graph: the
// module registered in a temporary registry, filters created by class
// identifier, RTP from ffmpeg on loopback decoded and compared with ffmpeg's
// own decode of the same stream.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "plat/audio.h"
#include "plat/com_create.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"
#include "plat/graph_base.h"
#include "plat/settings.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/rtp.h"
#include "live_graph.h"
#include "packet_handler.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
using namespace filtertest;
namespace fs = std::filesystem;

// Runs during static initialisation, so SetUp is in place before the first test starts. GoogleTest
// takes ownership of the object and deletes it; the pointer is kept only so that tests can reach
// Export.
ModuleEnvironment* env = static_cast<ModuleEnvironment*>(::testing::AddGlobalTestEnvironment(new ModuleEnvironment));

// A UDP port free a moment ago (even, for RTP).
int FreeEvenPort() {
  // Binding to port 0 lets the kernel pick a port, and getsockname tells which one it was. An odd
  // pick is closed and tried again: 40001 is refused, 40002 is returned. The limit of 65000 leaves
  // room for tests that expect a port slightly above the one returned.
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int port = ntohs(a.sin_port);
    if (port % 2 == 0 && port < 65000) return port;
  }
}

// Holds a UDP port (any address) for the test's lifetime.
struct PortHolder {
  explicit PortHolder(int port) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Binds without any address reuse option, so a second plain bind to the same port fails while
    // this object lives. The result is kept in a flag because a constructor cannot use ASSERT; the
    // tests check it before they rely on the port.
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~PortHolder() { ::close(fd); }
  int fd;
  bool bound;
};

// Opens a new socket for each datagram, so consecutive packets of one stream may come from
// different source ports. Over loopback this keeps the order of the calls, which the sequence
// number tests count on.
void SendTo(int port, const std::vector<uint8_t>& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::close(fd);
}

// Builds one complete packet. The time value follows from the sequence number, so sequence 5 gives
// 15000, and packets with different numbers also differ in time. The product is computed in 32
// bits and does not wrap at 65535 as the sequence does.
std::vector<uint8_t> Rtp(uint8_t payload_type, uint16_t sequence, std::vector<uint8_t> payload = {0x09, 0x10}) {
  std::vector<uint8_t> out;
  quenlark::formats::AppendRtpHeader(out, {payload_type, true, sequence, sequence * 3000u, 0x1234});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A relay on a port of its own to a receiver's port: drops the datagrams
// `drop` picks by their index and holds each other one a random 0 to
// jitter_ms after it came (in order) before it goes on. It ends 500 ms after
// the last datagram, or 20 s after it started when none came (ffmpeg may take
// seconds to send its first one on a loaded machine).
struct UdpRelay {
  UdpRelay(int to_port, std::function<bool(int)> drop, int jitter_ms) : port(FreeEvenPort()), holder(port) {
    thread = std::thread([=, this] {
      using Clock = std::chrono::steady_clock;
      timeval first_wait{20, 0}, wait{0, 500000};
      ::setsockopt(holder.fd, SOL_SOCKET, SO_RCVTIMEO, &first_wait, sizeof(first_wait));
      std::mt19937 random(7);
      std::uniform_int_distribution<int> hold_us(0, jitter_ms * 1000);
      Clock::time_point last_out{};
      std::vector<uint8_t> buffer(65536);
      for (int n = 0;; ++n) {
        const ssize_t got = ::recv(holder.fd, buffer.data(), buffer.size(), 0);
        if (got < 0) return;
        const Clock::time_point came = Clock::now();
        if (n == 0) ::setsockopt(holder.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        if (drop(n)) {
          ++dropped;
          continue;
        }
        if (jitter_ms > 0) {
          last_out = std::max(last_out, came + std::chrono::microseconds(hold_us(random)));
          std::this_thread::sleep_until(last_out);
        }
        SendTo(to_port, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got));
        ++forwarded;
      }
    });
  }
  ~UdpRelay() { Join(); }
  void Join() {
    if (thread.joinable()) thread.join();
  }
  const int port;
  PortHolder holder;
  std::atomic<int> forwarded{0}, dropped{0};
  std::thread thread;
};

// Sends an H.264 elementary stream as RTP at its own pace to a loopback port;
// true when ffmpeg succeeded.
bool SendRtp(const fs::path& es, int port) {
  return std::system(("ffmpeg -nostdin -loglevel error -re -i " + es.string() +
                      " -c copy -f rtp rtp://127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

TEST(FilterModule, EveryClassCreatesByIdentifierWithItsInterfacesAndPins) {
  struct Case {
    const CLSID* clsid;
    std::vector<const IID*> interfaces;
    int inputs, outputs;
  } cases[] = {
      {&CLSID_RtpReceiver, {&IID_IRtpReceiver, &IID_IReceiverLog}, 0, 1},
      {&CLSID_RtspReceiver, {&IID_IRtspReceiver, &IID_IReceiverLog}, 0, 2},
      {&CLSID_HttpReceiver, {&IID_IHTTPReceiver, &IID_IFrameStatus, &IID_IReceiverLog}, 0, 1},
      {&CLSID_R3iFileReceiver, {&IID_IR3IFileReader, &IID_IFrameStatus, &IID_IReceiverLog}, 0, 1},
      {&CLSID_Mp4RtpRph, {&IID_IMP4RTPRPH, &IID_IFrameStatus}, 1, 1},
      {&CLSID_H264RtpRph, {&IID_IH264Rph, &IID_IFrameStatus}, 1, 1},
      {&CLSID_Mpeg4Decoder, {&IID_IMpeg4Decoder, &IID_IDecoderLog}, 1, 1},
      {&CLSID_Mpeg4DecoderAlt, {&IID_IMpeg4Decoder, &IID_IDecoderLog}, 1, 1},
      {&CLSID_H264Decoder, {&IID_IH264Decoder, &IID_IZRTK264DecodeFilter3A, &IID_IDecoder3, &IID_IDecoderLog}, 1, 1},
      {&CLSID_PlayBack, {&IID_IPlayBack, &IID_ITimingControl}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GuidToString(*c.clsid));
    ComPtr<IBaseFilter> f = Make(*c.clsid);
    ASSERT_TRUE(f);
    CLSID got;
    f->GetClassID(&got);
    EXPECT_EQ(got, *c.clsid);
    for (const IID* iid : c.interfaces) Query<IUnknown>(f.get(), *iid);
    int inputs = 0, outputs = 0;
    ComPtr<IPin> p;
    for (ULONG i = 0; f->GetPin(i, p.Put()) == S_OK; ++i) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      ++(d == PINDIR_INPUT ? inputs : outputs);
    }
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(outputs, c.outputs);
  }
  ComPtr<IBaseFilter> none;
  constexpr CLSID kNotAFilter{0x0BADF11E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(CreateFilter(kNotAFilter, none.Put()), REGDB_E_CLASSNOTREG);
  // Unregistering takes every class away; registering again brings them back.
  ASSERT_EQ(env->Export("DllUnregisterServer")(), S_OK);
  for (const Case& c : cases) EXPECT_EQ(CreateFilter(*c.clsid, none.Put()), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(env->Export("DllRegisterServer")(), S_OK);
  EXPECT_EQ(CreateFilter(CLSID_PlayBack, none.Put()), S_OK);
  EXPECT_EQ(env->Export("DllCanUnloadNow")(), S_FALSE);  // none is alive
}

TEST(RtpReceiver, BindsTheReceivePortByTheFixFlag) {
  const int port = FreeEvenPort();
  PortHolder taken(port);
  ASSERT_TRUE(taken.bound);
  struct Case {
    int port_offset;  // from the taken port
    LONG fixed;
    HRESULT open;
    int bound_offset;  // expected port once open
  } cases[] = {
      {0, 1, E_FAIL, 0},  // fixed and taken
      {0, 0, S_OK, 2},    // taken: the next even port above
      {-1, 0, S_OK, -1},  // free: exactly the port, odd or not
      {-1, 1, S_OK, -1},
  };
  for (const Case& c : cases) {
    // Folds both inputs into one number that differs for each row: 1, 0, -10 and -9.
    SCOPED_TRACE(c.port_offset * 10 + c.fixed);
    ComPtr<IBaseFilter> f = Make(CLSID_RtpReceiver);
    auto rx = Query<IRtpReceiver>(f.get(), IID_IRtpReceiver);
    EXPECT_EQ(rx->put_FixUDPPort(c.fixed), S_OK);
    EXPECT_EQ(rx->put_ReceivePort(port + c.port_offset), S_OK);
    // The getter has two meanings, and both are checked. Before the socket opens it returns the
    // port that was asked for; afterwards it returns the port really bound. With 40000 taken and
    // the flag at 0, it gives 40000 first and 40002 after opening.
    LONG got = 0;
    EXPECT_EQ(rx->get_ReceivePort(&got), S_OK);
    EXPECT_EQ(got, port + c.port_offset);
    EXPECT_EQ(rx->open_Socket(), c.open);
    if (c.open != S_OK) {
      // A failed open must leave no socket behind, so closing reports S_FALSE, the same answer as
      // a second close after a successful open.
      EXPECT_EQ(rx->close_Socket(), S_FALSE);
      continue;
    }
    EXPECT_EQ(rx->get_ReceivePort(&got), S_OK);
    EXPECT_EQ(got, port + c.bound_offset);
    EXPECT_EQ(rx->close_Socket(), S_OK);
    EXPECT_EQ(rx->close_Socket(), S_FALSE);
  }
  ComPtr<IBaseFilter> f = Make(CLSID_RtpReceiver);
  auto rx = Query<IRtpReceiver>(f.get(), IID_IRtpReceiver);
  // 70000 does not fit the 16 bits of a UDP port and is refused by the setter, before any socket
  // exists.
  EXPECT_EQ(rx->put_ReceivePort(70000), E_INVALIDARG);
  EXPECT_EQ(rx->get_ReceivePort(nullptr), E_POINTER);
  EXPECT_EQ(rx->put_IPAddress(std::string(256, '1').c_str()), E_INVALIDARG);
  // A group that is no address: nothing to join.
  EXPECT_EQ(rx->put_UseMulticastFlag(1), S_OK);
  // The setter accepts the text because it is short enough; whether it is a usable group address
  // only matters when the socket opens, so the failure shows up there.
  EXPECT_EQ(rx->put_IPAddress("camera.invalid"), S_OK);
  EXPECT_EQ(rx->open_Socket(), E_FAIL);
}

TEST(VideoDecoder, OutputRectangleSetsTheOutputSize) {
  struct Case {
    LONG mode, width, height;
    HRESULT result;
    LONG out_width, out_height;  // before any picture: the rectangle, else 0
  } cases[] = {
      {1, 640, 480, S_OK, 640, 480},
      {1, 2048, 1536, S_OK, 2048, 1536},  // as the control sets it through IDecoder3
      {1, 0, 480, E_INVALIDARG, 0, 0},
      {1, 640, -2, E_INVALIDARG, 0, 0},
      {1, 9000, 480, E_INVALIDARG, 0, 0},
  };
  for (const CLSID* clsid : {&CLSID_H264Decoder, &CLSID_Mpeg4Decoder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.width);
      ComPtr<IBaseFilter> f = Make(*clsid);
      // One base pointer serves both decoders. QueryInterface writes the address of the derived
      // interface straight into it, which works only while IVideoDecoderOutput is the leading base
      // of IH264Decoder and IMpeg4Decoder. The interface asked for must therefore match the class
      // in the loop.
      ComPtr<IVideoDecoderOutput> out;
      ASSERT_EQ(f->QueryInterface(*clsid == CLSID_H264Decoder ? IID_IH264Decoder : IID_IMpeg4Decoder, out.PutVoid()),
                S_OK);
      EXPECT_EQ(out->put_OutputRectMode(c.mode), S_OK);
      EXPECT_EQ(out->put_OutputRect(c.width, c.height), c.result);
      // Starting at -1 tells a getter that wrote 0 from one that wrote nothing. For a refused
      // rectangle, such as 9000 x 480, the expected answer is S_OK with 0 x 0: the bad values must
      // not be stored, even in part.
      LONG w = -1, h = -1;
      EXPECT_EQ(out->get_OutputSize(&w, &h), S_OK);
      EXPECT_EQ(w, c.out_width);
      EXPECT_EQ(h, c.out_height);
      EXPECT_EQ(out->get_OutputSize(nullptr, &h), E_POINTER);
    }
  }
  ComPtr<IBaseFilter> f = Make(CLSID_H264Decoder);
  // The rectangle is set through one interface and read back through another on the same filter,
  // which shows that both work on the same output size.
  auto d3 = Query<IDecoder3>(f.get(), IID_IDecoder3);
  EXPECT_EQ(d3->put_LargeOutputMode(1), S_OK);
  EXPECT_EQ(d3->put_OutputRect(2048, 1536), S_OK);
  LONG w = 0, h = 0;
  Query<IH264Decoder>(f.get(), IID_IH264Decoder)->get_OutputSize(&w, &h);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 1536);
}

// The module of the test's own filters.
ComModule& TestFilterModule() {
  static ComModule module;
  return module;
}

// A source whose pictures the test pushes on its own thread, each with a time stamp.
class TimedSource : public BaseFilter {
 public:
  TimedSource() : BaseFilter(kClsid) {}
  static constexpr CLSID kClsid{0x1E5C0B71, 0x2F4A, 0x4C55, {0x9A, 0x11, 0x70, 0x3D, 0x21, 0x5B, 0x0E, 0x42}};
  static ComModule& Module() { return TestFilterModule(); }
  HRESULT GetMediaType(BasePin&, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (index != 0) return GRAPH_E_NO_MORE_ITEMS;
    const MediaType t = MediaType::VideoRgb32(16, 16);
    return CopyMediaType(mt, &t.get());
  }
  HRESULT DecideBufferSize(BaseOutputPin&, LONG* count, LONG* size_bytes) override {
    *count = 2;
    *size_bytes = 16 * 16 * 4;
    return S_OK;
  }
  HRESULT Push(REFERENCE_TIME start, bool key = true) {
    ComPtr<IMediaSample> s;
    if (HRESULT hr = out_.GetDeliveryBuffer(s.Put()); FAILED(hr)) return hr;
    s->SetActualDataLength(16 * 16 * 4);
    REFERENCE_TIME end = start + 1;
    s->SetTime(&start, &end);
    s->SetSyncPoint(key);
    return out_.Deliver(s.get());
  }
  BaseOutputPin out_{*this, "Output"};
};

// TimedSource -> Play Back -> Sample Grabber -> Null Renderer, running.
struct PlayBackGraph {
  PlayBackGraph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    auto* src = new ComObject<TimedSource>();
    src->AddRef();
    source = ComPtr<ComObject<TimedSource>>::Adopt(src);
    ComPtr<IBaseFilter> chain[] = {ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(src)), play_back, Make(CLSID_SampleGrabber),
                                   Make(CLSID_NullRenderer)};
    for (auto& f : chain) graph->AddFilter(f.get(), nullptr);
    Query<ISampleGrabber>(chain[2].get(), IID_ISampleGrabber)->SetCallback(&sink, 0);
    for (int i = 0; i + 1 < 4; ++i)
      EXPECT_EQ(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(), PinOf(chain[i + 1].get(), PINDIR_INPUT).get(),
                                     nullptr),
                S_OK);
    timing = Query<ITimingControl>(play_back.get(), IID_ITimingControl);
    pb = Query<IPlayBack>(play_back.get(), IID_IPlayBack);
    control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  }
  ~PlayBackGraph() { control->Stop(); }
  PictureSink sink;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ComObject<TimedSource>> source;
  ComPtr<IBaseFilter> play_back = Make(CLSID_PlayBack);
  ComPtr<ITimingControl> timing;
  ComPtr<IPlayBack> pb;
  ComPtr<IMediaControl> control;
};

constexpr REFERENCE_TIME k30fps = 10'000'000 / 30;

// The frame-rate limit counts the pictures' time stamps: a 30 fps stream
// pushed with arrival jitter (here: all at once) keeps all its pictures under
// a limit of 30, half under 15.
TEST(PlayBack, FrameRateLimitCountsTimeStamps) {
  for (LONG limit : {30, 15}) {
    SCOPED_TRACE(limit);
    PlayBackGraph g;
    ASSERT_EQ(g.pb->put_FrameRate(limit), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(g.source->Push(i * k30fps), S_OK);
    EXPECT_EQ(g.sink.count(), limit == 30 ? 30u : 15u);
  }
}

// Mode 1 holds the first picture the target latency and the rest by their
// time stamps; mode 0 passes them at once; the graph's stop ends a hold.
TEST(PlayBack, TimingModePacesByTheTimeStamps) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    LONG mode;
    LONGLONG latency_100ns;
    std::chrono::milliseconds at_least, below;
  } cases[] = {{0, 0, std::chrono::milliseconds(0), std::chrono::milliseconds(300)},
               {1, 2'000'000, std::chrono::milliseconds(500), std::chrono::milliseconds(5000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PlayBackGraph g;
    ASSERT_EQ(g.timing->put_TimingMode(c.mode), S_OK);
    ASSERT_EQ(g.timing->put_TargetLatency(c.latency_100ns), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    const auto began = Clock::now();
    // 10 pictures 33 ms apart: 300 ms of stream after a 200 ms latency.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(g.source->Push(i * k30fps), S_OK);
    const auto took = Clock::now() - began;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(g.sink.count(), 10u);
  }
  PlayBackGraph g;
  ASSERT_EQ(g.timing->put_TimingMode(1), S_OK);
  ASSERT_EQ(g.timing->put_TargetLatency(50'000'000), S_OK);  // 5 s
  ASSERT_EQ(g.control->Run(), S_OK);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g.control->Stop();
  });
  const auto began = Clock::now();
  g.source->Push(0);
  stopper.join();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(3));
  EXPECT_EQ(g.sink.count(), 0u);
}

// An audio renderer's clock as Play Back sees it: the playing time runs
// with the steady clock from `base` while `running`, else stands still.
class FakeAudioClock : public BaseFilter, public IAudioRendererControl {
 public:
  FakeAudioClock() : BaseFilter(kClsid) {}
  static constexpr CLSID kClsid{0x6C1E0A52, 0x3B7D, 0x4E19, {0x8A, 0x20, 0x5D, 0x41, 0x9C, 0x07, 0x3E, 0x6B}};
  static ComModule& Module() { return TestFilterModule(); }
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IAudioRendererControl) return static_cast<IAudioRendererControl*>(this);
    return BaseFilter::InternalQueryInterface(riid);
  }
  HRESULT put_StartDelay(LONG) override { return S_OK; }
  HRESULT get_PlayingTime(REFERENCE_TIME* t) override {
    std::lock_guard<std::mutex> g(lock);
    *t = running ? base + (std::chrono::steady_clock::now() - since).count() / 100 : base;
    return known ? S_OK : S_FALSE;
  }
  HRESULT get_Dropped(LONGLONG* a, LONGLONG* b) override {
    *a = *b = 0;
    return S_OK;
  }
  void Set(REFERENCE_TIME at, bool run) {
    std::lock_guard<std::mutex> g(lock);
    known = true, base = at, running = run, since = std::chrono::steady_clock::now();
  }
  std::mutex lock;
  bool known = false, running = false;
  REFERENCE_TIME base = 0;
  std::chrono::steady_clock::time_point since;
  // One in g's graph, held by the graph.
  static FakeAudioClock* AddTo(PlayBackGraph& g) {
    auto* clock = new ComObject<FakeAudioClock>();
    clock->AddRef();
    EXPECT_EQ(g.graph->AddFilter(static_cast<IBaseFilter*>(clock), "clock"), S_OK);
    clock->Release();
    return clock;
  }
};

// Lip sync: with AV-sync mode 1 a picture waits until the graph's audio
// clock reaches its time (plus the video delay); a late one, one of another
// clock base, or one while the sound stands still goes without that wait.
TEST(PlayBack, LipSyncHoldsPicturesToTheAudioClock) {
  using Clock = std::chrono::steady_clock;
  using ms = std::chrono::milliseconds;
  constexpr REFERENCE_TIME kMs = 10'000, kAt = 1000 * 10'000'000LL;  // the common clock at 1000 s
  struct Case {
    const char* what;
    REFERENCE_TIME picture, clock;
    bool running;
    LONG delay_ms;
    ms at_least, below;
  } cases[] = {
      {"300 ms ahead of the sound", kAt + 300 * kMs, kAt, true, 0, ms(250), ms(1500)},
      {"with 200 ms of video delay", kAt + 100 * kMs, kAt, true, 200, ms(250), ms(1500)},
      {"late", kAt - 500 * kMs, kAt, true, 0, ms(0), ms(400)},
      {"another base", 5 * 10'000'000LL, kAt, true, 0, ms(0), ms(400)},
      {"the sound stands still", kAt + 5000 * kMs, kAt, false, 0, ms(200), ms(1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayBackGraph g;
    FakeAudioClock* clock = FakeAudioClock::AddTo(g);
    ASSERT_EQ(g.pb->put_AVSyncMode(1), S_OK);
    ASSERT_EQ(g.pb->put_VideoDelay(c.delay_ms), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    clock->Set(c.clock, c.running);
    const auto began = Clock::now();
    ASSERT_EQ(g.source->Push(c.picture), S_OK);
    const auto took = Clock::now() - began;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(g.sink.count(), 1u);
  }
  // Mode 0 does not look at the clock.
  PlayBackGraph g;
  FakeAudioClock* clock = FakeAudioClock::AddTo(g);
  ASSERT_EQ(g.control->Run(), S_OK);
  clock->Set(kAt, true);
  const auto began = Clock::now();
  ASSERT_EQ(g.source->Push(kAt + 2000 * kMs), S_OK);
  EXPECT_LT(Clock::now() - began, ms(400));
}

// Feeds a PlayBackGraph as a camera and a socket do: picture k (time stamp k
// intervals of 30 fps, a key picture every 10) is sent at sent_ms(k) on a
// thread of its own into a queue, and pushed from there one at a time, so
// while Play Back holds a picture the next ones wait as they would in the
// socket. Returns when each was sent.
std::vector<std::chrono::steady_clock::time_point> Feed(PlayBackGraph& g, int pictures,
                                                        const std::function<double(int)>& sent_ms) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> sent(static_cast<size_t>(pictures));
  std::mutex lock;
  std::condition_variable wake;
  int queued = 0;
  const Clock::time_point began = Clock::now();
  std::thread sender([&] {
    for (int k = 0; k < pictures; ++k) {
      std::this_thread::sleep_until(began + std::chrono::microseconds(static_cast<int64_t>(sent_ms(k) * 1000)));
      std::lock_guard<std::mutex> l(lock);
      sent[static_cast<size_t>(k)] = Clock::now();
      ++queued;
      wake.notify_one();
    }
  });
  for (int k = 0; k < pictures; ++k) {
    {
      std::unique_lock<std::mutex> l(lock);
      wake.wait(l, [&] { return queued > k; });
    }
    EXPECT_EQ(g.source->Push(k * k30fps, k % 10 == 0), S_OK);
  }
  sender.join();
  return sent;
}

// The timing settings of Play Back, all off unless a case sets them.
struct TimingSettings {
  LONG mode = 0;
  LONGLONG latency_ms = 0;
  LONG latency_control = 0, drop = 0, skip = 0;
  LONG speed_up = 0, up_threshold = 0, up_period_ms = 0;
  LONG slow_down = 0, down_threshold = 0, down_period_ms = 0;
  double factor = 1.0;
  LONG buffer_count = 0, video_delay_ms = 0;
  void Apply(PlayBackGraph& g) const {
    ITimingControl* t = g.timing.get();
    ASSERT_EQ(t->put_TimingMode(mode), S_OK);
    ASSERT_EQ(t->put_TargetLatency(latency_ms * 10'000), S_OK);
    ASSERT_EQ(t->put_LatencyControlMode(latency_control), S_OK);
    ASSERT_EQ(t->put_DropMode(drop), S_OK);
    ASSERT_EQ(t->put_SkipMode(skip), S_OK);
    ASSERT_EQ(t->put_SpeedUpEnable(speed_up), S_OK);
    ASSERT_EQ(t->put_SpeedUpThreshold(up_threshold), S_OK);
    ASSERT_EQ(t->put_SpeedUpPeriod(up_period_ms), S_OK);
    ASSERT_EQ(t->put_SlowDownEnable(slow_down), S_OK);
    ASSERT_EQ(t->put_SlowDownThreshold(down_threshold), S_OK);
    ASSERT_EQ(t->put_SlowDownPeriod(down_period_ms), S_OK);
    ASSERT_EQ(t->put_RateFactor(factor), S_OK);
    ASSERT_EQ(t->put_BufferCount(buffer_count), S_OK);
    ASSERT_EQ(g.pb->put_VideoDelay(video_delay_ms), S_OK);
  }
};

// Milliseconds from sending to showing of each picture shown, by its index.
std::map<int, double> ShownAfter(PlayBackGraph& g, const std::vector<std::chrono::steady_clock::time_point>& sent) {
  std::map<int, double> after;
  std::lock_guard<std::mutex> l(g.sink.lock);
  for (size_t i = 0; i < g.sink.times.size(); ++i) {
    const int k = static_cast<int>((g.sink.times[i] + k30fps / 2) / k30fps);
    after[k] = std::chrono::duration<double, std::milli>(g.sink.arrivals[i] - sent[static_cast<size_t>(k)]).count();
  }
  return after;
}

// A steady 30 fps stream: the settings decide how long after sending the
// last pictures are shown (all of them are). A hold that upstream has to wait
// out counts as buffered, so the delays neither grow nor drain by themselves.
TEST(PlayBack, TimingSettingsDecideTheDelayOfASteadyStream) {
  struct Case {
    const char* what;
    TimingSettings s;
    double at_least_ms, below_ms;  // the mean of the last 5
  } cases[] = {
      {"mode 0 with a video delay", {.video_delay_ms = 100}, 70, 180},
      {"mode 1: the target latency", {.mode = 1, .latency_ms = 300}, 270, 400},
      {"mode 1: capped by the buffer count", {.mode = 1, .latency_ms = 1000, .buffer_count = 3}, 60, 180},
      {"mode 2: speed-up drains to its threshold",
       {.mode = 2, .latency_ms = 500, .speed_up = 1, .up_threshold = 2, .up_period_ms = 100, .factor = 0.5}, 20, 150},
      {"mode 2: a higher speed-up threshold",
       {.mode = 2, .latency_ms = 500, .speed_up = 1, .up_threshold = 12, .up_period_ms = 100, .factor = 0.5}, 320,
       480},
      {"mode 2: a rate factor near 1 drains slowly",
       {.mode = 2, .latency_ms = 500, .speed_up = 1, .up_threshold = 2, .up_period_ms = 100, .factor = 0.95}, 300,
       490},
      {"mode 2: speed-up after a period longer than the stream",
       {.mode = 2, .latency_ms = 500, .speed_up = 1, .up_threshold = 2, .up_period_ms = 5000, .factor = 0.5}, 460,
       620},
      {"mode 2: speed-up off",
       {.mode = 2, .latency_ms = 500, .up_threshold = 2, .up_period_ms = 100, .factor = 0.5}, 460, 620},
      {"mode 2: slow-down fills to its threshold",
       {.mode = 2, .slow_down = 1, .down_threshold = 3, .down_period_ms = 100, .factor = 0.5}, 70, 200},
      {"mode 2: slow-down off", {.mode = 2, .down_threshold = 3, .down_period_ms = 100, .factor = 0.5}, 0, 50},
  };
  constexpr int kPictures = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayBackGraph g;
    c.s.Apply(g);
    ASSERT_EQ(g.control->Run(), S_OK);
    const auto sent = Feed(g, kPictures, [](int k) { return k * 1000.0 / 30; });
    const std::map<int, double> after = ShownAfter(g, sent);
    EXPECT_EQ(after.size(), static_cast<size_t>(kPictures));
    double sum = 0;
    for (int k = kPictures - 5; k < kPictures; ++k) sum += after.count(k) ? after.at(k) : 1e9;
    EXPECT_GE(sum / 5, c.at_least_ms);
    EXPECT_LT(sum / 5, c.below_ms);
  }
}

// Mode 1, 100 ms of target latency: pictures 21 to 38 are held up on the way
// and come all at once with picture 39. Shown late at once, dropped, shown at
// their pace from a new run, or skipped up to the next key picture (30).
TEST(PlayBack, LatePicturesAreShownDroppedRestartedOrSkipped) {
  enum Pace { kAtOnce, kAtTheirPace, kAny };
  struct Case {
    const char* what;
    LONG latency_control, drop, skip;
    size_t shown_at_least, shown_at_most;
    Pace held_up;  // how the first 9 held-up pictures shown are spread
  } cases[] = {
      {"shown late", 0, 0, 0, 60, 60, kAtOnce},
      {"dropped", 0, 1, 0, 40, 50, kAny},
      {"a new run", 1, 0, 0, 60, 60, kAtTheirPace},
      {"skipped to the key picture", 1, 0, 1, 51, 51, kAtTheirPace},
  };
  constexpr double kInterval = 1000.0 / 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayBackGraph g;
    TimingSettings s{.mode = 1, .latency_ms = 100, .latency_control = c.latency_control, .drop = c.drop, .skip = c.skip};
    s.Apply(g);
    ASSERT_EQ(g.control->Run(), S_OK);
    const auto sent = Feed(g, 60, [&](int k) { return (k >= 21 && k < 39 ? 39 : k) * kInterval; });
    const std::map<int, double> after = ShownAfter(g, sent);
    EXPECT_GE(after.size(), c.shown_at_least);
    EXPECT_LE(after.size(), c.shown_at_most);
    if (c.skip) {
      for (int k = 21; k < 30; ++k) EXPECT_EQ(after.count(k), 0u) << k;
    }
    if (c.held_up == kAny) continue;
    // All were sent at once: the spread of their showing is the spread of
    // their delays.
    const int first = after.lower_bound(21)->first;
    ASSERT_TRUE(after.count(first + 8));
    const double spread = after.at(first + 8) - after.at(first);
    if (c.held_up == kAtTheirPace)
      EXPECT_GT(spread, 8 * kInterval * 0.7);
    else
      EXPECT_LT(spread, 8 * kInterval * 0.3);
  }
}

// Receiver -> H.264 packet handler, running, fed datagrams by hand;
// before_run runs once the socket is open.
struct ReceiverToHandler {
  explicit ReceiverToHandler(const std::function<void(ReceiverToHandler&)>& before_run = {}) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    graph->AddFilter(receiver.get(), "RTP Receiver");
    graph->AddFilter(handler.get(), "H264 RTP RPH");
    EXPECT_EQ(graph->ConnectDirect(PinOf(receiver.get(), PINDIR_OUTPUT).get(), PinOf(handler.get(), PINDIR_INPUT).get(),
                                   nullptr),
              S_OK);
    auto rx = Query<IRtpReceiver>(receiver.get(), IID_IRtpReceiver);
    rx->put_ReceivePort(port);
    EXPECT_EQ(rx->open_Socket(), S_OK);
    if (before_run) before_run(*this);
    control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
    EXPECT_EQ(control->Run(), S_OK);
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> receiver = Make(CLSID_RtpReceiver), handler = Make(CLSID_H264RtpRph);
  ComPtr<IMediaControl> control;
  const int port = FreeEvenPort();
};

TEST(RtpReceiver, DropsAndCountsWhatIsNotRtpOfTheStream) {
  ReceiverToHandler g;
  const int port = g.port;
  std::vector<uint8_t> wrong_version = Rtp(98, 5);
  wrong_version[0] = 0x40;
  std::vector<uint8_t> padding_too_long = Rtp(98, 6);
  padding_too_long[0] |= 0x20;
  padding_too_long.back() = 200;
  const std::vector<uint8_t> rtcp = {0x80, 200, 0, 6, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::vector<uint8_t> datagram;
  } cases[] = {
      {Rtp(98, 1)},        // delivered
      {{0x80, 98, 0, 1}},  // shorter than the header
      {wrong_version},
      {padding_too_long},
      {rtcp},
      {Rtp(97, 2)},  // RTP, but not the handler's payload type
      {Rtp(98, 4)},  // 3 is lost...
  };
  for (const Case& c : cases) SendTo(port, c.datagram);
  // ...given up once the reorder window fills.
  for (uint16_t s = 7; s < 60; ++s) SendTo(port, Rtp(98, s));
  // 1, 2, 4 and 7 to 59 reach the handler.
  EXPECT_TRUE(WaitFor([&] { return CountersOf(g.handler.get()).received == 56; }, 3000));
  g.control->Stop();
  const VideoFilterCounters r = CountersOf(g.receiver.get());
  EXPECT_EQ(r.malformed, 3u);
  EXPECT_EQ(r.rtcp, 1u);
  EXPECT_EQ(r.lost, 3u);  // 3, and the malformed 5 and 6
  const VideoFilterCounters h = CountersOf(g.handler.get());
  EXPECT_EQ(h.wrong_payload_type, 1u);
  EXPECT_EQ(h.received + r.rtcp, r.delivered);  // RTCP goes on in band, for the sender clock
  EXPECT_EQ(h.malformed, 0u);
}

// A slow stream that loses one packet: the packet after the gap reaches the
// handler once it has waited the reorder bound, on the receiver's idle poll,
// not after 32 more packets.
TEST(RtpReceiver, GivesUpALossByAgeInASlowStream) {
  ReceiverToHandler g;
  for (uint16_t s : {1, 2, 4}) SendTo(g.port, Rtp(98, s));
  EXPECT_TRUE(WaitFor([&] { return CountersOf(g.handler.get()).received == 3; }, 3000));
  g.control->Stop();
  EXPECT_EQ(CountersOf(g.receiver.get()).lost, 1u);
}

// The handler's queuing counts bound the receiver's queues: the minimum is
// the reorder window (a gap is given up once that many later packets wait),
// the maximum the packets waiting for delivery (the oldest dropped). Each
// burst is in the socket before the graph runs, so one read takes it whole.
TEST(RtpReceiver, TheHandlersQueuingCountsBoundItsQueues) {
  const std::vector<uint16_t> late_two = {1, 3, 4, 5, 6, 7, 2};
  std::vector<uint16_t> ten;
  for (uint16_t s = 1; s <= 10; ++s) ten.push_back(s);
  struct Case {
    const char* name;
    LONG min, max;  // 0: not set
    std::vector<uint16_t> sequence;
    uint64_t received, lost, overflow;
  } cases[] = {
      {"defaults: 2 waited for", 0, 0, late_two, 7, 0, 0},
      {"window 6: 2 waited for", 6, 0, late_two, 7, 0, 0},
      {"window 5: 2 given up", 5, 0, late_two, 6, 1, 0},
      {"window 4: 2 given up", 4, 0, late_two, 6, 1, 0},
      {"queue 3", 0, 3, ten, 3, 0, 7},
      {"queue 10", 0, 10, ten, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverToHandler g([&](ReceiverToHandler& r) {
      auto h = Query<IH264Rph>(r.handler.get(), IID_IH264Rph);
      if (c.min) {
        ASSERT_EQ(h->put_MinQueuingCount(c.min), S_OK);
      }
      if (c.max) {
        ASSERT_EQ(h->put_MaxQueuingCount(c.max), S_OK);
      }
      for (uint16_t s : c.sequence) SendTo(r.port, Rtp(98, s));
    });
    EXPECT_TRUE(WaitFor([&] { return CountersOf(g.handler.get()).received == c.received; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the reorder wait
    g.control->Stop();
    const VideoFilterCounters r = CountersOf(g.receiver.get());
    EXPECT_EQ(CountersOf(g.handler.get()).received, c.received);
    EXPECT_EQ(r.lost, c.lost);
    EXPECT_EQ(r.overflow, c.overflow);
  }
  auto h = Query<IH264Rph>(Make(CLSID_H264RtpRph).get(), IID_IH264Rph);
  EXPECT_EQ(h->put_MaxQueuingCount(0), E_INVALIDARG);
  EXPECT_EQ(h->put_MinQueuingCount(-1), E_INVALIDARG);
}

TEST(LiveGraph, DecodesRtpFromFfmpegAsFfmpegDoes) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  constexpr const char* kH264 = "-c:v libx264 -tune zerolatency -g 10 -bf 0 -pix_fmt yuv420p -f h264";
  constexpr const char* kMpeg4 = "-c:v mpeg4 -g 10 -bf 0 -q:v 4 -f m4v";
  struct Case {
    const char* name;
    const char* encode;  // ffmpeg output options of the elementary stream
    const char* file;
    const CLSID* handler;
    const CLSID* decoder;
    int rect_width, rect_height;  // 0: no output rectangle, the stream's 320 x 240
    bool gstreamer;               // sent by GStreamer with aggregation (STAP-A), else ffmpeg
    bool large = false;           // the rectangle set through IDecoder3's large-output mode: a bound
    int out_width = 0, out_height = 0;  // 0: the rectangle's (or the stream's) size
  } cases[] = {
      {"h264", kH264, "s.h264", &CLSID_H264RtpRph, &CLSID_H264Decoder, 0, 0, false},
      {"h264 scaled", kH264, "s.h264", &CLSID_H264RtpRph, &CLSID_H264Decoder, 176, 144, false},
      {"h264 aggregated", kH264, "s.h264", &CLSID_H264RtpRph, &CLSID_H264Decoder, 0, 0, true},
      // The control's default: the stream's own size inside the 2048 x 1536 bound.
      {"h264 large output", kH264, "s.h264", &CLSID_H264RtpRph, &CLSID_H264Decoder, 2048, 1536, false, true, 320,
       240},
      {"h264 large output over the bound", kH264, "s.h264", &CLSID_H264RtpRph, &CLSID_H264Decoder, 160, 160, false,
       true, 160, 120},
      {"mpeg4", kMpeg4, "s.m4v", &CLSID_Mp4RtpRph, &CLSID_Mpeg4Decoder, 0, 0, false},
      {"mpeg4 second class scaled", kMpeg4, "s.m4v", &CLSID_Mp4RtpRph, &CLSID_Mpeg4DecoderAlt, 640, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gstreamer && !HaveProgram("gst-launch-1.0")) continue;
    const int kWidth = c.out_width ? c.out_width : c.rect_width ? c.rect_width : 320;
    const int kHeight = c.out_width ? c.out_height : c.rect_width ? c.rect_height : 240;
    // Scaled: the decoder's exact rounding; at the stream's size: ffmpeg's own default conversion.
    const bool scaled = kWidth != 320 || kHeight != 240;
    const std::string scale = scaled ? "-vf scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) +
                                                 " -sws_flags bilinear+accurate_rnd+bitexact "
                                           : std::string();
    TempDir tmp;
    const fs::path es = tmp.path / c.file, ref = tmp.path / "ref.bgra", log = tmp.path / "ffmpeg.log";
    const std::string quiet = "ffmpeg -nostdin -loglevel error -y ";
    ASSERT_EQ(std::system((quiet + "-f lavfi -i testsrc2=size=320x240:rate=10 -t 2 " + c.encode + " " + es.string() +
                           " 2>" + log.string())
                              .c_str()),
              0)
        << ReadAll(log).data();
    ASSERT_EQ(std::system((quiet + "-i " + es.string() + " " + scale + "-f rawvideo -pix_fmt bgra " + ref.string() + " 2>" +
                           log.string())
                              .c_str()),
              0);
    const std::vector<uint8_t> reference = ReadAll(ref);
    const size_t picture_bytes = kWidth * kHeight * 4;
    ASSERT_EQ(reference.size() % picture_bytes, 0u);
    const size_t pictures = reference.size() / picture_bytes;
    ASSERT_EQ(pictures, 20u);

    LiveGraph g(*c.handler, *c.decoder);
    const int port = FreeEvenPort();
    g.receiver->put_ReceivePort(port);
    ASSERT_EQ(g.receiver->open_Socket(), S_OK);
    ComPtr<IVideoDecoderOutput> out;
    ASSERT_EQ(g.chain[2]->QueryInterface(*c.handler == CLSID_H264RtpRph ? IID_IH264Decoder : IID_IMpeg4Decoder,
                                         out.PutVoid()),
              S_OK);
    if (c.rect_width) {
      EXPECT_EQ(out->put_OutputRectMode(1), S_OK);
      if (c.large) {
        auto d3 = Query<IDecoder3>(g.chain[2].get(), IID_IDecoder3);
        EXPECT_EQ(d3->put_LargeOutputMode(1), S_OK);
        EXPECT_EQ(d3->put_OutputRect(c.rect_width, c.rect_height), S_OK);
      } else {
        EXPECT_EQ(out->put_OutputRect(c.rect_width, c.rect_height), S_OK);
      }
    }
    ASSERT_EQ(g.Connect(), S_OK);
    auto control = Query<IMediaControl>(g.graph.get(), IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    const std::string send =
        c.gstreamer ? "gst-launch-1.0 -q filesrc location=" + es.string() +
                          " ! h264parse ! rtph264pay aggregate-mode=zero-latency config-interval=-1"
                          " ! udpsink host=127.0.0.1 port=" + std::to_string(port) +
                          " >/dev/null 2>" + log.string()
                    : quiet + "-re -i " + es.string() + " -c copy -f rtp rtp://127.0.0.1:" + std::to_string(port) +
                          " >/dev/null 2>" + log.string();
    ASSERT_EQ(std::system(send.c_str()), 0);
    WaitFor([&] { return g.sink.count() >= pictures; }, 3000);
    control->Stop();
    g.receiver->close_Socket();

    LONG width = 0, height = 0;
    EXPECT_EQ(out->get_OutputSize(&width, &height), S_OK);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    ASSERT_EQ(g.sink.pictures.size(), pictures);
    // Ours are bottom-up B, G, R, 0; the reference is top-down B, G, R, A.
    int worst = 0;
    for (size_t i = 0; i < pictures; ++i) {
      const std::vector<uint8_t>& mine = g.sink.pictures[i];
      ASSERT_EQ(mine.size(), picture_bytes);
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* a = mine.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4;
        const uint8_t* b = reference.data() + i * picture_bytes + static_cast<size_t>(y) * kWidth * 4;
        for (int x = 0; x < kWidth * 4; x += 4) {
          for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(a[x + ch] - b[x + ch]));
          ASSERT_EQ(a[x + 3], 0) << "picture " << i;
        }
      }
    }
    EXPECT_LE(worst, 1);
  }
}


// The H.264 decoder's settings each change what comes out of the same
// stream: the in-loop filter off changes the pixels, the full-range reading
// stretches them, a frame interval replaces the stream's times; values it
// cannot honour are refused.
TEST(VideoDecoder, SettingsChangeTheOutput) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  const fs::path es = tmp.path / "s.h264";
  ASSERT_TRUE(WriteTestH264(es));
  struct Run {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<REFERENCE_TIME> times;
  };
  // One pass of the stream through the chain with the decoder set by `set`.
  auto decode = [&](const std::function<void(IH264Decoder*, IZRTK264DecodeFilter3A*)>& set) {
    LiveGraph g(CLSID_H264RtpRph, CLSID_H264Decoder);
    const int port = FreeEvenPort();
    g.receiver->put_ReceivePort(port);
    EXPECT_EQ(g.receiver->open_Socket(), S_OK);
    set(Query<IH264Decoder>(g.chain[2].get(), IID_IH264Decoder).get(),
        Query<IZRTK264DecodeFilter3A>(g.chain[2].get(), IID_IZRTK264DecodeFilter3A).get());
    EXPECT_EQ(g.Connect(), S_OK);
    auto control = Query<IMediaControl>(g.graph.get(), IID_IMediaControl);
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(std::system(("ffmpeg -nostdin -loglevel error -re -i " + es.string() +
                           " -c copy -f rtp rtp://127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    WaitFor([&] { return g.sink.count() >= 20; }, 3000);
    control->Stop();
    Run r;
    std::lock_guard<std::mutex> lock(g.sink.lock);
    r.pictures = g.sink.pictures;
    r.times = g.sink.times;
    return r;
  };
  const Run plain = decode([](IH264Decoder*, IZRTK264DecodeFilter3A*) {});
  ASSERT_EQ(plain.pictures.size(), 20u);
  auto differs = [&](const Run& r) {
    if (r.pictures.size() != plain.pictures.size()) return true;
    for (size_t i = 0; i < r.pictures.size(); ++i)
      if (r.pictures[i] != plain.pictures[i]) return true;
    return false;
  };
  EXPECT_TRUE(differs(decode([](IH264Decoder* d, IZRTK264DecodeFilter3A*) { EXPECT_EQ(d->set_FilterMode(0), S_OK); })))
      << "in-loop filter off";
  EXPECT_TRUE(differs(decode([](IH264Decoder*, IZRTK264DecodeFilter3A* r) { EXPECT_EQ(r->put_ColorRangeMode(2), S_OK); })))
      << "read as full range";
  EXPECT_FALSE(differs(decode([](IH264Decoder*, IZRTK264DecodeFilter3A* r) { EXPECT_EQ(r->put_ColorRangeMode(1), S_OK); })))
      << "read as limited: the stream's own range";
  const Run spaced = decode([](IH264Decoder* d, IZRTK264DecodeFilter3A*) { EXPECT_EQ(d->set_FrameIntervalTime(40), S_OK); });
  ASSERT_EQ(spaced.times.size(), 20u);
  for (size_t i = 0; i < spaced.times.size(); ++i) EXPECT_EQ(spaced.times[i], static_cast<REFERENCE_TIME>(i) * 400'000);

  ComPtr<IBaseFilter> f = Make(CLSID_H264Decoder);
  auto d = Query<IH264Decoder>(f.get(), IID_IH264Decoder);
  EXPECT_EQ(d->set_SupportOutputFormat_RGB32(0), E_INVALIDARG);
  EXPECT_EQ(d->set_SupportOutputFormat_YV12(1), E_INVALIDARG);
  EXPECT_EQ(d->set_DPBSize(4), E_INVALIDARG);
  EXPECT_EQ(d->put_FlipFlapMode(0), E_INVALIDARG);
  EXPECT_EQ(Query<IZRTK264DecodeFilter3A>(f.get(), IID_IZRTK264DecodeFilter3A)->put_ColorRangeMode(3), E_INVALIDARG);
}

// H.264 access units pushed by the test, one a sample, into the decoder.
class AccessUnitSource : public BaseFilter {
 public:
  AccessUnitSource() : BaseFilter(IID_IUnknown) {}
  static ComModule& Module() {
    static ComModule m;
    return m;
  }
  HRESULT GetMediaType(BasePin&, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (index != 0) return GRAPH_E_NO_MORE_ITEMS;
    MediaType t = MediaType::VideoRgb32(320, 240);
    t->subtype = MEDIASUBTYPE_H264;
    return CopyMediaType(mt, &t.get());
  }
  HRESULT DecideBufferSize(BaseOutputPin&, LONG* count, LONG* size) override {
    *count = 2;
    *size = 1 << 20;
    return S_OK;
  }
  HRESULT Push(const std::vector<uint8_t>& unit, REFERENCE_TIME time) {
    ComPtr<IMediaSample> s;
    if (HRESULT hr = out_.GetDeliveryBuffer(s.Put()); FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, unit.data(), unit.size());
    s->SetActualDataLength(static_cast<LONG>(unit.size()));
    const REFERENCE_TIME end = time + 1;
    s->SetTime(&time, &end);
    return out_.Deliver(s.get());
  }
  BaseOutputPin out_{*this, "Out"};
};

// The access units of an Annex-B stream: a picture's first slice (its first
// macroblock 0) or a header after a slice starts the next.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& annexb) {
  std::vector<std::vector<uint8_t>> units;
  bool have_slice = false;
  for (std::span<const uint8_t> nal : quenlark::formats::SplitAnnexB(annexb)) {
    const int type = nal[0] & 0x1f;
    const bool first_slice = (type == 1 || type == 5) && nal.size() > 1 && (nal[1] & 0x80) != 0;
    if (units.empty() || (have_slice && (first_slice || (type >= 6 && type <= 9)))) {
      units.emplace_back();
      have_slice = false;
    }
    units.back().insert(units.back().end(), {0, 0, 0, 1});
    units.back().insert(units.back().end(), nal.begin(), nal.end());
    have_slice = have_slice || type == 1 || type == 5;
  }
  return units;
}

// The units through source -> H.264 decoder -> grabber -> null renderer with
// the decoder set by `set`, ending with an end of stream; the pictures out.
// With hold, the sink keeps that many samples and the count is taken while
// the decoder waits for its pool.
std::vector<std::vector<uint8_t>> DecodeUnits(const std::vector<std::vector<uint8_t>>& units,
                                              const std::function<void(IBaseFilter*)>& set, size_t hold = 0) {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            S_OK);
  auto* raw = new ComObject<AccessUnitSource>();
  raw->AddRef();
  auto source = ComPtr<ComObject<AccessUnitSource>>::Adopt(raw);
  std::vector<ComPtr<IBaseFilter>> chain = {source.get(), Make(CLSID_H264Decoder), Make(CLSID_SampleGrabber),
                                            Make(CLSID_NullRenderer)};
  for (auto& f : chain) graph->AddFilter(f.get(), nullptr);
  PictureSink sink;
  sink.hold = hold;
  auto grabber = Query<ISampleGrabber>(chain[2].get(), IID_ISampleGrabber);
  const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  grabber->SetMediaType(&want.get());
  grabber->SetBufferSamples(FALSE);
  grabber->SetCallback(&sink, 0);
  set(chain[1].get());
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    EXPECT_EQ(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                   PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  EXPECT_EQ(control->Run(), S_OK);
  std::atomic<bool> pushed{false};
  std::thread pusher([&] {
    for (size_t i = 0; i < units.size(); ++i) source->Push(units[i], static_cast<REFERENCE_TIME>(i) * 1'000'000);
    source->out_.DeliverEndOfStream();
    pushed = true;
  });
  std::vector<std::vector<uint8_t>> out;
  if (hold > 0) {
    // The decoder stops once the pool is out: the count stays for 300 ms.
    for (size_t last = SIZE_MAX; sink.count() != last;) {
      last = sink.count();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::lock_guard<std::mutex> g(sink.lock);
    out = sink.pictures;
  }
  sink.ReleaseHeld();
  pusher.join();
  control->Stop();
  grabber->SetCallback(nullptr, 0);
  if (hold == 0) out = sink.pictures;
  return out;
}

// Each decoding setting changes what comes out of the same stream.
TEST(H264Decoder, DecodingSettingsActOnThePictures) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  const fs::path es = tmp.path / "s.h264";
  ASSERT_TRUE(WriteTestH264(es));
  const std::vector<std::vector<uint8_t>> units = AccessUnits(ReadAll(es));
  ASSERT_EQ(units.size(), 20u);
  // Picture 3 (a P picture) loses the second half of its slice.
  std::vector<std::vector<uint8_t>> damaged = units;
  damaged[3].resize(damaged[3].size() / 2);
  auto h264 = [](IBaseFilter* f) { return Query<IH264Decoder>(f, IID_IH264Decoder); };
  auto scaled = [&](IBaseFilter* f, LONG interpolation) {
    EXPECT_EQ(h264(f)->put_OutputRectMode(1), S_OK);
    EXPECT_EQ(h264(f)->put_OutputRect(200, 150), S_OK);
    EXPECT_EQ(h264(f)->set_InterpolationMode(interpolation), S_OK);
  };
  auto none = [](IBaseFilter*) {};
  EXPECT_EQ(DecodeUnits(units, none).size(), 20u);
  // Four threads hold three pictures until the end of the stream, which
  // gives them out only in the end-of-input mode.
  auto threads = [&](LONG n, LONG end_mode) {
    return [&, n, end_mode](IBaseFilter* f) {
      EXPECT_EQ(h264(f)->set_ThreadNum(n), S_OK);
      EXPECT_EQ(h264(f)->set_EndOfInputDecodeMode(end_mode), S_OK);
    };
  };
  EXPECT_EQ(DecodeUnits(units, threads(1, 0)).size(), 20u);
  EXPECT_EQ(DecodeUnits(units, threads(4, 1)).size(), 20u);
  EXPECT_EQ(DecodeUnits(units, threads(4, 0)).size(), 17u);
  // Damage: shown concealed by default, dropped by the first check, and up
  // to the next key picture (10) by the second.
  const size_t shown = DecodeUnits(damaged, none).size();
  EXPECT_EQ(shown, 20u);
  const size_t checked1 = DecodeUnits(damaged, [&](IBaseFilter* f) { EXPECT_EQ(h264(f)->set_DecErrorCheck1(1), S_OK); }).size();
  EXPECT_EQ(checked1, 19u);
  const size_t checked2 = DecodeUnits(damaged, [&](IBaseFilter* f) { EXPECT_EQ(h264(f)->set_DecErrorCheck2(1), S_OK); }).size();
  EXPECT_EQ(checked2, 13u);
  // Scaling: nearest and bilinear give other pixels.
  const auto nearest = DecodeUnits(units, [&](IBaseFilter* f) { scaled(f, 0); });
  const auto bilinear = DecodeUnits(units, [&](IBaseFilter* f) { scaled(f, 1); });
  ASSERT_EQ(nearest.size(), 20u);
  ASSERT_EQ(bilinear.size(), 20u);
  EXPECT_EQ(nearest[0].size(), 200u * 150 * 4);
  EXPECT_NE(nearest[5], bilinear[5]);
  // The pool: the decoder waits once its buffer count is out downstream
  // (at least 2).
  for (const auto& [count, out] : std::vector<std::pair<LONG, size_t>>{{1, 2}, {3, 3}, {6, 6}}) {
    SCOPED_TRACE(count);
    auto d3 = [&, count](IBaseFilter* f) {
      EXPECT_EQ(Query<IDecoder3>(f, IID_IDecoder3)->put_DecodeBufferCount(count), S_OK);
    };
    EXPECT_EQ(DecodeUnits(units, d3, 20).size(), out);
  }
  auto d = h264(Make(CLSID_H264Decoder).get());
  EXPECT_EQ(d->set_ThreadNum(65), E_INVALIDARG);
  EXPECT_EQ(d->set_DecErrorCheck1(2), E_INVALIDARG);
  EXPECT_EQ(d->set_InterpolationMode(2), E_INVALIDARG);
}

// A live chain of the H.264 filters on a receive port of its own, running.
struct RunningH264Graph {
  RunningH264Graph() {
    g.receiver->put_ReceivePort(port);
    EXPECT_EQ(g.receiver->open_Socket(), S_OK);
    EXPECT_EQ(g.Connect(), S_OK);
    control = Query<IMediaControl>(g.graph.get(), IID_IMediaControl);
    EXPECT_EQ(control->Run(), S_OK);
  }
  ~RunningH264Graph() { control->Stop(); }
  LiveGraph g{CLSID_H264RtpRph, CLSID_H264Decoder};
  const int port = FreeEvenPort();
  ComPtr<IMediaControl> control;
};

// A lost packet inside a picture: the receiver counts it, the chain goes on
// decoding and delivers every picture but the damaged one's followers up to
// the next key picture at worst.
TEST(LiveGraph, GoesOnAfterALostPacket) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  const fs::path es = tmp.path / "s.h264";
  ASSERT_TRUE(WriteTestH264(es));
  RunningH264Graph run;
  UdpRelay relay(run.port, [](int n) { return n == 20; }, 0);
  ASSERT_TRUE(relay.holder.bound);
  const bool sent = SendRtp(es, relay.port);
  relay.Join();
  ASSERT_TRUE(sent);
  WaitFor([&] { return CountersOf(run.g.chain[0].get()).lost == 1; }, 2000);
  run.control->Stop();
  const VideoFilterCounters r = CountersOf(run.g.chain[0].get());
  EXPECT_EQ(r.lost, 1u);
  EXPECT_EQ(r.malformed, 0u);
  EXPECT_GE(run.g.sink.pictures.size(), 10u);
  EXPECT_LE(run.g.sink.pictures.size(), 20u);
}

// A slow stream (10 pictures a second, about a packet each) through a relay
// that drops one packet in 50: each loss is given up by age, so the pictures
// keep coming (no pause near the 3 s a 32-packet window would hold).
TEST(LiveGraph, ALossRelayOfOneIn50KeepsASlowStreamMoving) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  const fs::path es = tmp.path / "slow.h264";
  ASSERT_TRUE(WriteTestH264(es, "160x120", 10, 12, 5));
  RunningH264Graph run;
  UdpRelay relay(run.port, [](int n) { return n % 50 == 49; }, 0);
  ASSERT_TRUE(relay.holder.bound);
  ASSERT_TRUE(SendRtp(es, relay.port));
  relay.Join();
  WaitFor([&] { return CountersOf(run.g.chain[0].get()).lost >= 2; }, 2000);
  run.control->Stop();
  EXPECT_GE(relay.dropped.load(), 2);
  EXPECT_EQ(CountersOf(run.g.chain[0].get()).lost, static_cast<uint64_t>(relay.dropped.load()));
  std::lock_guard<std::mutex> lock(run.g.sink.lock);
  const auto& at = run.g.sink.arrivals;
  ASSERT_GE(at.size(), 60u);
  auto longest = std::chrono::steady_clock::duration::zero();
  for (size_t i = 1; i < at.size(); ++i) longest = std::max(longest, at[i] - at[i - 1]);
  EXPECT_LT(longest, std::chrono::milliseconds(1500));
}

// 30 pictures a second through a relay that holds each packet 0 to 15 ms:
// under Play Back's limit of 30 every picture passes, as the limit counts the
// pictures' time stamps (by arrival about a quarter would be dropped).
TEST(LiveGraph, AJitterRelayKeepsEveryPictureUnderTheRateLimit) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  const fs::path es = tmp.path / "30.h264";
  ASSERT_TRUE(WriteTestH264(es, "160x120", 30, 3, 30));
  RunningH264Graph run;
  ASSERT_EQ(Query<IPlayBack>(run.g.chain[3].get(), IID_IPlayBack)->put_FrameRate(30), S_OK);
  UdpRelay relay(run.port, [](int) { return false; }, 15);
  ASSERT_TRUE(relay.holder.bound);
  ASSERT_TRUE(SendRtp(es, relay.port));
  relay.Join();
  WaitFor([&] { return run.g.sink.count() >= 90; }, 3000);
  run.control->Stop();
  EXPECT_EQ(CountersOf(run.g.chain[0].get()).lost, 0u);
  EXPECT_GE(run.g.sink.count(), 88u);
}

// Receiver -> MPEG-4 packet handler -> Null Renderer, with a window for the
// handler's notifications; frames sent by hand (VOP headers only: nothing here decodes).
struct HandlerGraph {
  // Uses EXPECT throughout, because ASSERT returns from the function and cannot be used in a
  // constructor. The socket is already open at the end, but the graph is not running: tests set
  // their modes first and then call Run.
  explicit HandlerGraph(REFCLSID handler_clsid = CLSID_Mp4RtpRph) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    chain = {Make(CLSID_RtpReceiver), Make(handler_clsid), Make(CLSID_NullRenderer)};
    for (auto& f : chain) graph->AddFilter(f.get(), nullptr);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
      EXPECT_EQ(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                     PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr),
                S_OK);
    // Exactly one of handler and h264 is set, by the class asked for, and the other stays null. A
    // test must use the one that fits its graph; rph is set in both cases.
    if (handler_clsid == CLSID_Mp4RtpRph) {
      handler = Query<IMP4RTPRPH>(chain[1].get(), IID_IMP4RTPRPH);
      rph = handler.get();
    } else {
      h264 = Query<IH264Rph>(chain[1].get(), IID_IH264Rph);
      rph = h264.get();
    }
    auto rx = Query<IRtpReceiver>(chain[0].get(), IID_IRtpReceiver);
    port = FreeEvenPort();
    rx->put_ReceivePort(port);
    EXPECT_EQ(rx->open_Socket(), S_OK);
    window = CreateWindowWithProc(DefWindowProc, 0, 0, "notifications", 0, 0, 0, 10, 10, nullptr);
    EXPECT_NE(window, nullptr);
    rph->SetWindowHandle(window);
    control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  }
  // The graph stops before the window goes, since a running handler may still post to it.
  ~HandlerGraph() {
    control->Stop();
    DestroyWindow(window);
  }
  // One frame of the given VOP coding type (0 I, 1 P) in one packet.
  void SendVop(int coding_type) {
    // The coding type sits in the top two bits of the byte after the start code: 0 gives 0x00 for
    // I, 1 gives 0x40 for P. The three bytes behind it are filler, which makes 8 bytes in all.
    std::vector<uint8_t> es = {0, 0, 1, 0xB6, static_cast<uint8_t>(coding_type << 6), 0x11, 0x22, 0x33};
    SendTo(port, Rtp(96, sequence, es));
    ++sequence;
  }
  // Stream notification codes posted so far.
  std::vector<WPARAM> Notifications() {
    // Empties the window's queue, so each call returns only what was posted since the last one. A
    // test that polls must gather the results itself. Other messages are taken out and dropped.
    std::vector<WPARAM> codes;
    MSG msg;
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_USER + 1) codes.push_back(msg.wParam);
    }
    return codes;
  }
  ComPtr<IGraphBuilder> graph;
  std::vector<ComPtr<IBaseFilter>> chain;
  ComPtr<IMP4RTPRPH> handler;
  ComPtr<IH264Rph> h264;
  ComPtr<IVideoRph> rph;  // the one of the two
  ComPtr<IMediaControl> control;
  HWND window = nullptr;
  int port = 0;
  uint16_t sequence = 1;
};

TEST(Mpeg4PacketHandler, PassesFramesByDecodeAndOnePictureModes) {
  struct Case {
    LONG decode_mode;
    bool one_picture;
    const char* vops;  // I and P in sending order
    uint64_t delivered;
    std::vector<WPARAM> notifications;
  } cases[] = {
      {0, false, "PIPPI", 4, {}},  // P before the first I is dropped
      {1, false, "IPPIP", 2, {}},
      {0, true, "IPPI", 1, {110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vops);
    HandlerGraph g;
    ASSERT_EQ(g.handler->put_DecodeMode(c.decode_mode), S_OK);
    LONG mode = -1;
    EXPECT_EQ(g.handler->get_DecodeMode(&mode), S_OK);
    EXPECT_EQ(mode, c.decode_mode);
    if (c.one_picture) {
      ASSERT_EQ(g.handler->PrepareOnePicture(), S_OK);
    }
    ASSERT_EQ(g.control->Run(), S_OK);
    for (const char* v = c.vops; *v; ++v) g.SendVop(*v == 'I' ? 0 : 1);
    const size_t sent = std::strlen(c.vops);
    // Dropped frames count as received too, so this number reaches the full length of the string
    // in every row and marks the point where the handler has seen all of them.
    EXPECT_TRUE(WaitFor([&] { return CountersOf(g.chain[1].get()).received == sent; }, 3000));
    EXPECT_EQ(CountersOf(g.chain[1].get()).delivered, c.delivered);
    LONG arrived = -1;
    EXPECT_EQ(g.handler->get_PictureArrived(&arrived), S_OK);
    EXPECT_EQ(arrived, c.one_picture ? 1 : 0);
    EXPECT_EQ(g.Notifications(), c.notifications);
  }
}

// The sender stops twice and comes back: each silence gives 111 at the limit
// and again while it lasts (so a restart that failed is asked for once more);
// none while packets come, none once the graph is stopped.
TEST(Mpeg4PacketHandler, RepostsStreamOffUntilTheStreamIsBack) {
  HandlerGraph g;
  // The silence limit is well above the checks' own delays, which a loaded
  // machine (or a sanitizer) stretches.
  ASSERT_EQ(g.handler->put_ReceiveWaitTime(800), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      g.SendVop(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(g.Notifications(), std::vector<WPARAM>{}) << "round " << round;
    std::vector<WPARAM> got;
    WaitFor(
        [&] {
          for (WPARAM w : g.Notifications()) got.push_back(w);
          return got.size() >= 2;
        },
        8000);
    EXPECT_EQ(got, (std::vector<WPARAM>{111, 111})) << "round " << round;
  }
  g.control->Stop();
  g.Notifications();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(g.Notifications(), std::vector<WPARAM>{});  // none once stopped
}


// A low-rate sender (10 packets/s) pauses, once right after a lost packet
// (the next one waits in the reorder queue): a pause shorter than the
// stream-off time posts nothing, a longer one posts 111.
TEST(Mpeg4PacketHandler, APauseInSendingIsAStreamOffOnlyPastTheWaitTime) {
  struct Case {
    int pause_ms;
    bool lost_before_pause;
    bool stream_off;
  } cases[] = {{300, false, false}, {300, true, false}, {1500, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_ms);
    SCOPED_TRACE(c.lost_before_pause);
    HandlerGraph g;
    // 800 ms leaves the short pause a margin for a loaded machine.
    ASSERT_EQ(g.handler->put_ReceiveWaitTime(800), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    auto send = [&](int packets) {
      for (int i = 0; i < packets; ++i) {
        g.SendVop(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    };
    send(5);
    if (c.lost_before_pause) ++g.sequence;
    g.SendVop(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    send(5);
    std::vector<WPARAM> got = g.Notifications();
    EXPECT_EQ(!got.empty(), c.stream_off);
    for (WPARAM w : got) EXPECT_EQ(w, 111u);
  }
}

TEST(H264PacketHandler, PostsStreamOffAfterItsTimeout) {
  HandlerGraph g(CLSID_H264RtpRph);
  ASSERT_EQ(g.h264->put_Timeout(-1), E_INVALIDARG);
  // This timeout is on a scale of seconds, unlike the 800 given to the MPEG-4 handler: with 1,
  // nothing may be posted at 600 ms, and the notice must come within the 2 seconds that follow.
  ASSERT_EQ(g.h264->put_Timeout(1), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  SendTo(g.port, Rtp(98, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(g.Notifications(), std::vector<WPARAM>{});
  std::vector<WPARAM> got;
  WaitFor(
      [&] {
        for (WPARAM w : g.Notifications()) got.push_back(w);
        return !got.empty();
      },
      2000);
  EXPECT_EQ(got, std::vector<WPARAM>{111});
}

// Receiver -> H.264 handler -> Sample Grabber (the handler's own samples) ->
// Null Renderer, fed single-NAL packets by hand.
struct H264HandlerOutput {
  H264HandlerOutput() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    chain = {Make(CLSID_RtpReceiver), Make(CLSID_H264RtpRph), Make(CLSID_SampleGrabber), Make(CLSID_NullRenderer)};
    for (auto& f : chain) graph->AddFilter(f.get(), nullptr);
    auto grabber = Query<ISampleGrabber>(chain[2].get(), IID_ISampleGrabber);
    const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_H264);
    grabber->SetMediaType(&want.get());
    grabber->SetCallback(&sink, 0);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
      EXPECT_EQ(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                     PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr),
                S_OK);
    auto rx = Query<IRtpReceiver>(chain[0].get(), IID_IRtpReceiver);
    rx->put_ReceivePort(port);
    EXPECT_EQ(rx->open_Socket(), S_OK);
    rph = Query<IH264Rph>(chain[1].get(), IID_IH264Rph);
    control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  }
  ~H264HandlerOutput() { control->Stop(); }
  // One picture (IDR or not) in one packet, its RTP time sequence x 3000.
  void Send(bool idr) {
    SendTo(port, Rtp(98, sequence, idr ? std::vector<uint8_t>{0x65, 0x88, 0x84, 0x21} : std::vector<uint8_t>{0x41, 0x9a}));
    ++sequence;
  }
  PictureSink sink;
  ComPtr<IGraphBuilder> graph;
  std::vector<ComPtr<IBaseFilter>> chain;
  ComPtr<IH264Rph> rph;
  ComPtr<IMediaControl> control;
  const int port = FreeEvenPort();
  uint16_t sequence = 1;
};

// The report interval is the period the receive status is measured over: a
// 15 fps stream reads 15000 pictures per 1000 s once a 1 s period ended, and
// nothing yet within a 4 s one.
TEST(H264PacketHandler, ReportIntervalIsTheStatusPeriod) {
  for (const LONG interval : {1, 4}) {
    SCOPED_TRACE(interval);
    ReceiverToHandler g([&](ReceiverToHandler& r) {
      ASSERT_EQ(Query<IH264Rph>(r.handler.get(), IID_IH264Rph)->put_StatusReportInterval(interval), S_OK);
    });
    const auto start = std::chrono::steady_clock::now();
    for (uint16_t n = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2200); ++n) {
      std::vector<uint8_t> packet;
      quenlark::formats::AppendRtpHeader(packet, {98, true, n, n * 6000u, 0x1234});
      packet.insert(packet.end(), {0x65, 0x88, 0x84, 0x00});
      SendTo(g.port, packet);
      std::this_thread::sleep_until(start + std::chrono::microseconds(66'667) * (n + 1));
    }
    LONG kbit = -1, frames = -1;
    ASSERT_EQ(Query<IH264Rph>(g.handler.get(), IID_IH264Rph)->get_ReceiveStatus(&kbit, &frames), S_OK);
    const bool within_first_period = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3900);
    if (interval == 1) {
      EXPECT_EQ(frames, 15000);
      EXPECT_GT(kbit, 0);
    } else if (within_first_period) {
      EXPECT_EQ(frames, 0);
      EXPECT_EQ(kbit, 0);
    }
    g.control->Stop();
  }
}

// Each sample-shaping and stream setting of the H.264 handler changes what it
// hands on: start codes stripped to lengths, time stamps scaled, the pictures
// of the restart delay dropped, and, behind by more than a second, pictures
// skipped up to the next key picture.
TEST(H264PacketHandler, SettingsShapeTheSamples) {
  {
    H264HandlerOutput g;
    ASSERT_EQ(g.rph->put_StripStartCodeFlag(1), S_OK);
    ASSERT_EQ(g.rph->set_TSCorrection(2.0), S_OK);
    ASSERT_EQ(g.rph->set_OutputTSMode(1), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    g.Send(true);
    g.Send(false);
    ASSERT_TRUE(WaitFor([&] { return g.sink.count() == 2; }, 3000));
    std::lock_guard<std::mutex> lock(g.sink.lock);
    EXPECT_EQ(g.sink.pictures[0], (std::vector<uint8_t>{0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21}));
    EXPECT_EQ(g.sink.times[1] - g.sink.times[0], 2 * 333'333);
  }
  {
    H264HandlerOutput g;
    ASSERT_EQ(g.rph->put_RestartDelay(700), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    g.Send(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g.sink.count(), 0u) << "within the restart delay";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    g.Send(true);
    EXPECT_TRUE(WaitFor([&] { return g.sink.count() == 1; }, 3000));
  }
  {
    H264HandlerOutput g;
    ASSERT_EQ(g.rph->put_DelayRecoveryMode(1), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    g.Send(true);
    ASSERT_TRUE(WaitFor([&] { return g.sink.count() == 1; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the next pictures come 1.5 s late
    g.Send(false);
    LONG state = -1;
    EXPECT_TRUE(WaitFor([&] { return g.rph->get_DelayRecoveryState(&state) == S_OK && state == 1; }, 3000));
    g.Send(false);
    g.Send(true);
    EXPECT_TRUE(WaitFor([&] { return g.sink.count() == 2; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g.sink.count(), 2u) << "the two late non-key pictures skipped";
    EXPECT_EQ(g.rph->get_DelayRecoveryState(&state), S_OK);
    EXPECT_EQ(state, 0);
  }
}

// Sender reports, on the RTP port or the one above it, reach the handler
// through the receiver and put its output times on the common clock: the
// first at once, a later one only after the re-take interval; with AV-sync
// mode 1 the arrival correction of output mode 2 leaves them alone.
TEST(H264PacketHandler, SenderReportsTieTheTimesToTheCommonClock) {
  using Clock = std::chrono::steady_clock;
  H264HandlerOutput g;
  ASSERT_EQ(g.rph->set_OutputTSMode(2), S_OK);
  ASSERT_EQ(g.rph->put_AVSyncMode(1), S_OK);
  ASSERT_EQ(g.rph->put_SyncReportInterval(2), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  auto report = [](int port, uint32_t ntp_s, uint32_t rtp) {
    std::vector<uint8_t> sr;
    quenlark::formats::AppendSenderReport(sr, {0x1234, static_cast<uint64_t>(ntp_s) << 32, rtp});
    SendTo(port, sr);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // taken before the next picture
  };
  auto picture = [&](bool idr) {
    const size_t before = g.sink.count();
    g.Send(idr);
    EXPECT_TRUE(WaitFor([&] { return g.sink.count() == before + 1; }, 3000));
  };
  picture(true);  // RTP time 3000, before any report: from the first picture
  const auto first = Clock::now();
  report(g.port + 1, 1000, 3000);
  picture(false);  // 6000: 1000 s and 3000 ticks
  report(g.port, 2000, 0);  // within the interval: not taken
  const bool soon = Clock::now() - first < std::chrono::milliseconds(1500);
  picture(false);  // 9000
  std::this_thread::sleep_until(first + std::chrono::milliseconds(2200));
  report(g.port, 2000, 0);
  picture(false);  // 12000: 2000 s and 12000 ticks
  std::lock_guard<std::mutex> lock(g.sink.lock);
  ASSERT_EQ(g.sink.times.size(), 4u);
  EXPECT_EQ(g.sink.times[0], 0);
  EXPECT_EQ(g.sink.times[1], 10'000'000'000LL + 333'333);
  if (soon) {
    EXPECT_EQ(g.sink.times[2], 10'000'000'000LL + 666'666);
  }
  EXPECT_EQ(g.sink.times[3], 20'000'000'000LL + 1'333'333);
}

// Without a description the handler takes its configured payload type, or
// else the first dynamic type of a packet of its format, and then that one
// alone; the configured type ends the lock. Static types, packets that are not
// of the format and, once described, any type but the description's are
// dropped as of another type.
TEST(PacketHandlers, TakeAnUndescribedStreamsDynamicPayloadType) {
  const std::vector<uint8_t> slice = {0x41, 0x9a, 0x22}, vop = {0, 0, 1, 0xB6, 0x40, 0x11};
  const std::vector<uint8_t> aac = {0x00, 0x10, 0x0c, 0x80};  // AU headers: no NAL unit, no start code
  constexpr const char* kSdp = "v=0\r\nm=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n";
  struct Arrival {
    uint8_t type;
    const std::vector<uint8_t>* payload = nullptr;  // null: the handler's format
  };
  struct Case {
    const char* name;
    bool mpeg4;
    LONG configured;  // 0: the handler's default (H.264 98, MPEG-4 96)
    bool described;   // kSdp taken first
    std::vector<Arrival> arrivals;
    uint64_t taken, dropped;
  } cases[] = {
      {"the configured type", false, 0, false, {{98}, {98}}, 2, 0},
      {"a sender's default 96", false, 0, false, {{96}, {96}, {96}}, 3, 0},
      {"locked to the first dynamic type", false, 0, false, {{96}, {97}, {96}, {127}}, 2, 2},
      {"the configured type comes after all", false, 0, false, {{96}, {98}, {96}, {98}}, 3, 1},
      {"static types", false, 0, false, {{0}, {26}, {33}, {34}}, 0, 4},
      {"not the format: no lock", false, 0, false, {{97, &aac}, {97}, {97, &aac}}, 2, 1},
      {"another configured type first", false, 100, false, {{100}, {98}, {100}}, 2, 1},
      {"described: its type only", false, 0, true, {{96}, {98}, {97}}, 1, 2},
      {"mpeg4 at 97", true, 0, false, {{97}, {97}, {96}}, 3, 0},
      {"mpeg4 waits for a start code", true, 0, false, {{100, &aac}, {100}, {101}}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketHandlerBase* handler = c.mpeg4 ? static_cast<PacketHandlerBase*>(new ComObject<Mpeg4PacketHandler>())
                                         : static_cast<PacketHandlerBase*>(new ComObject<H264PacketHandler>());
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(handler));
    if (c.configured) {
      ASSERT_EQ(Query<IVideoRph>(filter.get(), c.mpeg4 ? IID_IMP4RTPRPH : IID_IH264Rph)->put_PayloadType(c.configured),
                S_OK);
    }
    if (c.described) {
      ASSERT_TRUE(handler->Describe(kSdp));
    }
    uint16_t sequence = 1;
    for (const Arrival& a : c.arrivals) {
      const std::vector<uint8_t> packet = Rtp(a.type, sequence++, a.payload ? *a.payload : c.mpeg4 ? vop : slice);
      ASSERT_EQ(handler->HandlePacket(packet.data(), packet.size()), S_OK);
    }
    const VideoFilterCounters counters = CountersOf(filter.get());
    EXPECT_EQ(counters.received - counters.wrong_payload_type, c.taken);
    EXPECT_EQ(counters.wrong_payload_type, c.dropped);
  }
}

// A description that comes after the first packets, as the delivery library
// hands it: the packets already taken under the stream's own type 96 go again
// with the description's parameter sets, shown once if they had none in
// band, else as preroll (decoded, not shown twice); then the stream goes on.
TEST(H264PacketHandler, ADescriptionAfterTheFirstPacketsReplaysThem) {
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xb2, 0x08, 0xf6, 0x02, 0x20, 0x00, 0x00,
                                    0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x02, 0x81, 0xe2, 0x44, 0xc9};
  const std::string sdp =
      "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z2QACqyyCPYCIAAAAwAgAAADAoHiRMk=,aOvDyyLA\r\n";
  for (const bool in_band : {false, true}) {
    SCOPED_TRACE(in_band ? "sets in band" : "sets in the description only");
    H264HandlerOutput g;
    ASSERT_EQ(g.control->Run(), S_OK);
    auto send = [&](const std::vector<uint8_t>& nal, bool marker, uint32_t timestamp) {
      std::vector<uint8_t> packet;
      quenlark::formats::AppendRtpHeader(packet, {96, marker, g.sequence++, timestamp, 0x1234});
      packet.insert(packet.end(), nal.begin(), nal.end());
      SendTo(g.port, packet);
    };
    if (in_band) send(sps, false, 3000);
    send({0x65, 0x88, 0x84, 0x21}, true, 3000);
    send({0x41, 0x9a}, true, 6000);
    ASSERT_TRUE(WaitFor([&] { return g.sink.count() == 2; }, 3000));
    ASSERT_EQ(Query<IRtpReceiver>(g.chain[0].get(), IID_IRtpReceiver)->put_StreamDescription(sdp.c_str()), S_OK);
    send({0x41, 0x9a}, true, 9000);
    ASSERT_TRUE(WaitFor([&] { return g.sink.count() == 5; }, 3000));
    std::lock_guard<std::mutex> lock(g.sink.lock);
    EXPECT_EQ(g.sink.prerolls, (std::vector<bool>{false, false, in_band, in_band, false}));
    const std::vector<uint8_t>& replayed = g.sink.pictures[2];
    ASSERT_GE(replayed.size(), 4 + sps.size());
    EXPECT_TRUE(std::equal(sps.begin(), sps.end(), replayed.begin() + 4)) << "the SPS first";
    EXPECT_EQ(replayed.back(), 0x21) << "then the IDR";
  }
}

TEST(Mpeg4PacketHandler, PutsHeadersSentAloneBeforeTheirPicture) {
  // A sender's configuration (VOS, VO, VOL, user data) in a packet of its own.
  const std::vector<uint8_t> headers = {
      0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0x55, 0x0A, 0x04, 0x1E, 0x14, 0x43, 0x00, 0x00, 0x01, 0xB2,
      0x4C, 0x61, 0x76, 0x63};
  HandlerGraph g;
  auto status = Query<IFrameStatus>(g.chain[1].get(), IID_IFrameStatus);
  LONG value = -1;
  EXPECT_EQ(status->get_ImageExist(&value), S_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Takes sequence number 1 and moves the counter on, so the frame sent next is number 2 and
  // follows without a gap. The headers alone must not be delivered: the count is 1 only after the
  // picture, whose data size is then 38 + 8 = 46 bytes.
  SendTo(g.port, Rtp(96, g.sequence++, headers));
  g.SendVop(0);
  EXPECT_TRUE(WaitFor([&] { return CountersOf(g.chain[1].get()).delivered == 1; }, 3000));
  struct Getter {
    HRESULT (IFrameStatus::*get)(LONG*);
    LONG want;
  } getters[] = {
      {&IFrameStatus::get_DataSize, static_cast<LONG>(headers.size() + 8)},  // headers + the 8-byte VOP
      {&IFrameStatus::get_FrameNumber, 1},
      {&IFrameStatus::get_ImageExist, 1},
      {&IFrameStatus::get_Status1, 0},
  };
  for (const Getter& q : getters) {
    // Reset for each getter, so one that leaves its argument alone cannot pass on the value of the
    // getter before it.
    value = -1;
    EXPECT_EQ((status.get()->*q.get)(&value), S_OK);
    EXPECT_EQ(value, q.want);
  }
  EXPECT_EQ(status->get_FrameNumber(nullptr), E_POINTER);
  char date[IFrameStatus::kDateBytes] = "x";
  EXPECT_EQ(status->get_FrameDate(date, sizeof(date)), S_OK);
  EXPECT_STREQ(date, "");
}

}  // namespace
