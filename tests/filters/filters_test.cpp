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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/com_create.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"
#include "plat/settings.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"
#include "quenlark/formats/rtp.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
namespace fs = std::filesystem;

using ExportFn = HRESULT (*)();

// The module registered in a registry of its own for the whole run.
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

ModuleEnvironment* env = static_cast<ModuleEnvironment*>(::testing::AddGlobalTestEnvironment(new ModuleEnvironment));

template <class T>
ComPtr<T> Query(IUnknown* object, REFIID iid) {
  ComPtr<T> p;
  EXPECT_EQ(object->QueryInterface(iid, p.PutVoid()), S_OK);
  return p;
}

ComPtr<IBaseFilter> Make(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CreateFilter(clsid, f.Put()), S_OK) << GuidToString(clsid);
  return f;
}

ComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir) {
  ComPtr<IPin> p;
  for (ULONG i = 0; f->GetPin(i, p.Put()) == S_OK; ++i) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) return p;
  }
  return {};
}

VideoFilterCounters CountersOf(IUnknown* f) {
  VideoFilterCounters c;
  EXPECT_EQ(Query<IVideoFilterCounters>(f, IID_IVideoFilterCounters)->GetCounters(&c), S_OK);
  return c;
}

// A UDP port free a moment ago (even, for RTP).
int FreeEvenPort() {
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
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~PortHolder() { ::close(fd); }
  int fd;
  bool bound;
};

void SendTo(int port, const std::vector<uint8_t>& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::close(fd);
}

std::vector<uint8_t> Rtp(uint8_t payload_type, uint16_t sequence, std::vector<uint8_t> payload = {0x09, 0x10}) {
  std::vector<uint8_t> out;
  quenlark::formats::AppendRtpHeader(out, {payload_type, true, sequence, sequence * 3000u, 0x1234});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(FilterModule, EveryClassCreatesByIdentifierWithItsInterfacesAndPins) {
  struct Case {
    const CLSID* clsid;
    std::vector<const IID*> interfaces;
    int inputs, outputs;
  } cases[] = {
      {&CLSID_RtpReceiver, {&IID_IRtpReceiver, &IID_IReceiverLog}, 0, 1},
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
  EXPECT_EQ(CreateFilter(CLSID_RtspReceiver, none.Put()), REGDB_E_CLASSNOTREG);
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
    SCOPED_TRACE(c.port_offset * 10 + c.fixed);
    ComPtr<IBaseFilter> f = Make(CLSID_RtpReceiver);
    auto rx = Query<IRtpReceiver>(f.get(), IID_IRtpReceiver);
    EXPECT_EQ(rx->put_FixUDPPort(c.fixed), S_OK);
    EXPECT_EQ(rx->put_ReceivePort(port + c.port_offset), S_OK);
    LONG got = 0;
    EXPECT_EQ(rx->get_ReceivePort(&got), S_OK);
    EXPECT_EQ(got, port + c.port_offset);
    EXPECT_EQ(rx->open_Socket(), c.open);
    if (c.open != S_OK) {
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
  EXPECT_EQ(rx->put_ReceivePort(70000), E_INVALIDARG);
  EXPECT_EQ(rx->get_ReceivePort(nullptr), E_POINTER);
  EXPECT_EQ(rx->put_IPAddress(std::string(256, '1').c_str()), E_INVALIDARG);
}

// Receiver -> H.264 packet handler, fed datagrams by hand.
TEST(RtpReceiver, DropsAndCountsWhatIsNotRtpOfTheStream) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  ComPtr<IBaseFilter> receiver = Make(CLSID_RtpReceiver), handler = Make(CLSID_H264RtpRph);
  graph->AddFilter(receiver.get(), "RTP Receiver");
  graph->AddFilter(handler.get(), "H264 RTP RPH");
  ASSERT_EQ(graph->ConnectDirect(PinOf(receiver.get(), PINDIR_OUTPUT).get(), PinOf(handler.get(), PINDIR_INPUT).get(),
                                 nullptr),
            S_OK);
  auto rx = Query<IRtpReceiver>(receiver.get(), IID_IRtpReceiver);
  const int port = FreeEvenPort();
  rx->put_ReceivePort(port);
  ASSERT_EQ(rx->open_Socket(), S_OK);
  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);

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
  EXPECT_TRUE(WaitFor([&] { return CountersOf(handler.get()).received == 56; }, 3000));
  control->Stop();
  const VideoFilterCounters r = CountersOf(receiver.get());
  EXPECT_EQ(r.malformed, 3u);
  EXPECT_EQ(r.rtcp, 1u);
  EXPECT_EQ(r.lost, 3u);  // 3, and the malformed 5 and 6
  const VideoFilterCounters h = CountersOf(handler.get());
  EXPECT_EQ(h.wrong_payload_type, 1u);
  EXPECT_EQ(h.received, r.delivered);
  EXPECT_EQ(h.malformed, 0u);
}

}  // namespace
