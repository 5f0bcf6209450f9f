// The audio chain against real peers: ffmpeg sends G.711, G.726 or AAC over
// RTP to the audio RTP receiver, the packet handler, decoder (or the format
// converter) and renderer play it into a private PulseAudio null sink, and
// what the sink's monitor recorded is compared with ffmpeg's own decode of
// the same encoded file. A paced tone sender feeds the chain while its sound
// server stalls or goes away.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../common/audio_files.h"
#include "../common/pulse_server.h"
#include "../common/under_tsan.h"
#include "audio_handler.h"
#include "quenlark/formats/rtp.h"
#include "../filters/live_graph.h"
#include "plat/audio.h"
#include "plat/settings.h"
#include "quenlark/filters/counters.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
using namespace filtertest;
namespace fs = std::filesystem;

ModuleEnvironment* env = static_cast<ModuleEnvironment*>(::testing::AddGlobalTestEnvironment(new ModuleEnvironment));

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// One voice kind: how ffmpeg encodes it and what the chain is made of.
struct Kind {
  const char* name;
  const char* encode;  // ffmpeg options for the encoded file
  const char* container;
  const char* read;  // ffmpeg options to read the encoded file
  int payload_type;
  int rate, channels;
  REFCLSID decoder;  // CLSID_AudioFormatConverter for G.711
  LONG min_queue;    // frames the jitter queue holds first: about 250 ms or more
};

const Kind kMuLaw{"g711", "-c:a pcm_mulaw -ar 8000 -ac 1", "wav", "", 0, 8000, 1, CLSID_AudioFormatConverter, 4};
const Kind kG726{"g726", "-c:a g726le -b:a 32k -ar 8000 -ac 1 -f g726le", "g726",
                 "-f g726le -code_size 4 -sample_rate 8000", 97, 8000, 1, CLSID_AudioDecoder, 4};
const Kind kAac{"aac", "-c:a aac -b:a 64k -ar 16000 -ac 1", "mkv", "", 99, 16000, 1, CLSID_AudioDecoder2, 12};

// Source -> handler -> decoder -> renderer, playing.
struct AudioChain {
  AudioChain(const Kind& kind, REFCLSID renderer = CLSID_WaveOutRenderer) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    chain = {Make(CLSID_AudioRtpReceiver), Make(CLSID_AudioRph), Make(kind.decoder), Make(renderer)};
    for (auto& f : chain) {
      if (!f) return;
      graph->AddFilter(f.get(), nullptr);
    }
    receiver = Query<IRtpReceiver>(chain[0].get(), IID_IRtpReceiver);
    handler = Query<IAudioRph>(chain[1].get(), IID_IAudioRph);
    handler->put_PayloadType(kind.payload_type);
    handler->put_BitRate(32);
    handler->put_MinQueuingCount(kind.min_queue);
    handler->put_MaxQueuingCount(50);
    receiver->put_FixUDPPort(0);
    receiver->put_ReceivePort(21000 + (getpid() % 4000));
  }
  HRESULT Connect(const Kind& kind) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      const HRESULT hr = graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                              PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr);
      if (FAILED(hr)) return hr;
    }
    if (kind.decoder == CLSID_AudioFormatConverter) {
      // What the control does: 8 kHz mono 16-bit on the converter's output.
      ComPtr<IAMStreamConfig> config;
      PinOf(chain[2].get(), PINDIR_OUTPUT)->QueryInterface(IID_IAMStreamConfig, config.PutVoid());
      if (!config) return E_NOINTERFACE;
      const MediaType pcm = AudioPcmType(8000, 1);
      return config->SetFormat(&pcm.get());
    }
    return S_OK;
  }
  LONG Port() {
    LONG port = 0;
    receiver->get_ReceivePort(&port);
    return port;
  }
  ComPtr<IGraphBuilder> graph;
  std::vector<ComPtr<IBaseFilter>> chain;
  ComPtr<IRtpReceiver> receiver;
  ComPtr<IAudioRph> handler;
};

// Sends 20 ms G.711 packets of looped µ-law bytes to a loopback port at
// real-time pace from its own thread until destroyed.
class ToneSender {
 public:
  ToneSender(std::vector<uint8_t> mulaw, LONG port) : mulaw_(std::move(mulaw)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    thread_ = std::thread([this] {
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t n = 0; !stop_ && !mulaw_.empty(); ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * n));
        std::vector<uint8_t> p;
        quenlark::formats::AppendRtpHeader(p, {0, false, static_cast<uint16_t>(n), n * 160, 0x5eed});
        for (size_t k = 0; k < 160; ++k) p.push_back(mulaw_[(n * 160 + k) % mulaw_.size()]);
        ::send(fd_, p.data(), p.size(), 0);  // refused once the receiver is gone: no matter
        ++sent_;
      }
    });
  }
  ~ToneSender() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint64_t sent() const { return sent_; }

 private:
  const std::vector<uint8_t> mulaw_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class AudioRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulsetest::HavePulse() || !HaveProgram("ffmpeg")) GTEST_SKIP() << "pulseaudio or ffmpeg missing";
    dir = env->dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The test sound encoded for the kind; the reference is ffmpeg's decode
  // of that file.
  fs::path Encode(const Kind& kind, const std::string& extra = "") {
    const fs::path file = dir / (std::string(kind.name) + "." + kind.container);
    EXPECT_TRUE(audiotest::EncodeTestSound(file, extra.empty() ? kind.encode : extra));
    return file;
  }
  std::vector<double> Reference(const Kind& kind, const fs::path& file, int rate, int channels, int which) {
    std::vector<double> want = audiotest::DecodeWithFfmpeg(file, kind.read, rate, channels, which);
    EXPECT_FALSE(want.empty());
    return want;
  }
  // Sends the file as RTP to port (at its own pace) and waits for the end.
  void Send(const Kind& kind, const fs::path& file, LONG port) {
    EXPECT_EQ(Sh("ffmpeg -nostdin -loglevel error -re " + std::string(kind.read) + " -i " + file.string() +
                 " -c:a copy -payload_type " + std::to_string(kind.payload_type) +
                 " -f rtp rtp://127.0.0.1:" + std::to_string(port) + " > /dev/null"),
              0);
  }
  // One second of a 440 Hz tone as 8 kHz µ-law, which loops without a seam.
  std::vector<uint8_t> MuLawTone() {
    const fs::path file = dir / "tone.ulaw";
    EXPECT_EQ(Sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)':s=8000:d=1\" "
                 "-c:a pcm_mulaw -f mulaw " + file.string()),
              0);
    return ReadAll(file);
  }

  // After the sender is done, the chain still plays what its jitter queue
  // and the renderer's 2 s buffer hold; on an idle machine they run full.
  static void PlayOut() { std::this_thread::sleep_for(std::chrono::milliseconds(3500)); }

  fs::path dir;
};

TEST_F(AudioRoad, EachVoiceKindPlaysWhatFfmpegDecodes) {
  for (const Kind* kind : {&kMuLaw, &kG726, &kAac}) {
    SCOPED_TRACE(kind->name);
    pulsetest::Server server;
    ASSERT_TRUE(server.Start(kind->rate, 1));
    const fs::path file = Encode(*kind);
    AudioChain chain(*kind);
    ASSERT_EQ(chain.Connect(*kind), S_OK);
    ASSERT_EQ(chain.receiver->open_Socket(), S_OK);
    auto control = Query<IMediaControl>(chain.graph.get(), IID_IMediaControl);
    pulsetest::Recorder rec(server, kind->rate, 1);
    ASSERT_EQ(control->Run(), S_OK);
    Send(*kind, file, chain.Port());
    PlayOut();
    control->Stop();
    VideoFilterCounters counters;
    Query<IVideoFilterCounters>(chain.chain[1].get(), IID_IVideoFilterCounters)->GetCounters(&counters);
    EXPECT_EQ(counters.malformed + counters.wrong_payload_type + counters.overflow, 0u);
    const auto got = pulsetest::Channel(rec.Stop(), 1, 0);
    const auto want = Reference(*kind, file, kind->rate, 1, 0);
    ASSERT_GT(got.size(), want.size() / 2);
    // The middle second, found in the recording by cross-correlation.
    EXPECT_GE(audiotest::StretchSnr(want, got, kind->rate, 1, 2), 30.0);
    LONG bit_rate = -1;
    EXPECT_EQ(chain.handler->get_ReceiveBitRate(&bit_rate), S_OK);
  }
}

TEST_F(AudioRoad, StereoAacKeepsLeftAndRight) {
  pulsetest::Server server;
  ASSERT_TRUE(server.Start(48000, 2));
  const fs::path file = Encode(kAac, "-c:a aac -b:a 128k -ar 48000 -ac 2");
  // The session's description, as an RTSP session would hand it over.
  const fs::path sdp = dir / "s.sdp";
  Sh("ffmpeg -nostdin -loglevel error -i " + file.string() + " -t 0.05 -c:a copy -payload_type 99 -sdp_file " +
     sdp.string() + " -f rtp rtp://127.0.0.1:9");
  const auto sdp_bytes = ReadAll(sdp);
  ASSERT_FALSE(sdp_bytes.empty());
  AudioChain chain(kAac);
  ASSERT_EQ(chain.Connect(kAac), S_OK);
  ASSERT_EQ(Query<IAudioDecoder2>(chain.chain[2].get(), IID_IAudioDecoder2)->put_StereoMode(1), S_OK);
  ASSERT_EQ(chain.receiver->put_StreamDescription(std::string(sdp_bytes.begin(), sdp_bytes.end()).c_str()), S_OK);
  ASSERT_EQ(chain.receiver->open_Socket(), S_OK);
  auto control = Query<IMediaControl>(chain.graph.get(), IID_IMediaControl);
  pulsetest::Recorder rec(server, 48000, 2);
  ASSERT_EQ(control->Run(), S_OK);
  Send(kAac, file, chain.Port());
  PlayOut();
  control->Stop();
  const auto got = rec.Stop();
  const auto left = pulsetest::Channel(got, 2, 0), right = pulsetest::Channel(got, 2, 1);
  EXPECT_GT(pulsetest::ToneLevel(left, 440, 48000), pulsetest::ToneLevel(left, 700, 48000) + 20);
  EXPECT_GT(pulsetest::ToneLevel(right, 700, 48000), pulsetest::ToneLevel(right, 440, 48000) + 20);
  const auto want = Reference(kAac, file, 48000, 2, 1);
  EXPECT_GE(audiotest::StretchSnr(want, right, 48000, 1, 2), 30.0);
}

TEST_F(AudioRoad, VolumeThroughTheGraphManagerAndTheRendererNames) {
  pulsetest::Server server;
  ASSERT_TRUE(server.Start(8000, 1));
  const fs::path file = Encode(kMuLaw);
  std::vector<double> levels;
  for (REFCLSID renderer : {CLSID_WaveOutRenderer, CLSID_DirectSoundRenderer}) {
    const bool wave = renderer == CLSID_WaveOutRenderer;
    AudioChain chain(kMuLaw, renderer);
    ASSERT_EQ(chain.Connect(kMuLaw), S_OK);
    ASSERT_EQ(chain.receiver->open_Socket(), S_OK);
    auto audio = Query<IBasicAudio>(chain.graph.get(), IID_IBasicAudio);
    // Volume 10 for the wave-out renderer, volume 5 (-5000) for the other.
    ASSERT_EQ(audio->put_Volume(wave ? 0 : -5000), S_OK);
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
    auto control = Query<IMediaControl>(chain.graph.get(), IID_IMediaControl);
    pulsetest::Recorder rec(server, 8000, 1);
    ASSERT_EQ(control->Run(), S_OK);
    std::thread sender([&] { Send(kMuLaw, file, chain.Port()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string inputs = server.Output("pactl list sink-inputs");
    EXPECT_NE(inputs.find(wave ? kWaveOutStreamName : kDirectSoundStreamName), std::string::npos) << inputs;
    EXPECT_EQ(inputs.find(wave ? kDirectSoundStreamName : kWaveOutStreamName), std::string::npos) << inputs;
    sender.join();
    control->Stop();
    const auto got = pulsetest::Channel(rec.Stop(), 1, 0);
    levels.push_back(pulsetest::SoundingToneLevel(got, 440, 8000));
  }
  EXPECT_NEAR(levels[0] - levels[1], 50.0, 1.0);
  // Without a renderer the graph manager has no volume to set.
  ComPtr<IGraphBuilder> empty;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, empty.PutVoid());
  EXPECT_EQ(Query<IBasicAudio>(empty.get(), IID_IBasicAudio)->put_Volume(0), E_NOTIMPL);
}

// A sound server that stalls (stopped) or goes away mid-stream costs samples
// only: the renderer drops what it cannot hand over, the receiver and the
// handler go on taking packets, a stalled server plays again once it goes
// on, and Stop and the graph's release return promptly either way.
TEST_F(AudioRoad, AServerThatStallsOrGoesAwayCostsSamplesOnly) {
  const auto tone = MuLawTone();
  for (const bool stall : {true, false}) {
    SCOPED_TRACE(stall ? "stalled" : "gone");
    pulsetest::Server server;
    ASSERT_TRUE(server.Start(8000, 1));
    auto chain = std::make_unique<AudioChain>(kMuLaw);
    ASSERT_EQ(chain->Connect(kMuLaw), S_OK);
    ASSERT_EQ(chain->receiver->open_Socket(), S_OK);
    auto control = Query<IMediaControl>(chain->graph.get(), IID_IMediaControl);
    auto renderer = Query<IAudioRendererControl>(chain->chain[3].get(), IID_IAudioRendererControl);
    auto received = [&] { return CountersOf(chain->chain[1].get()).received; };
    auto dropped = [&] {
      LONGLONG samples = 0, underruns = 0;
      EXPECT_EQ(renderer->get_Dropped(&samples, &underruns), S_OK);
      return samples;
    };
    pulsetest::Recorder rec(server, 8000, 1);
    ASSERT_EQ(control->Run(), S_OK);
    auto sender = std::make_unique<ToneSender>(tone, chain->Port());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const uint64_t received_before = received(), sent_before = sender->sent();
    const LONGLONG dropped_before = dropped();
    if (stall) {
      ASSERT_TRUE(server.Signal(SIGSTOP));
    } else {
      server.Kill();
    }
    // Longer than the renderer holds (2 s): it has to drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_GE(received() - received_before, (sender->sent() - sent_before) / 2) << "the streaming went on";
    EXPECT_GT(dropped(), dropped_before);
    if (stall) {
      ASSERT_TRUE(server.Signal(SIGCONT));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      const size_t from = rec.Size();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_GT(pulsetest::Rms(pulsetest::Channel(rec.Since(from), 1, 0)), 3000.0) << "playing again";
      ASSERT_TRUE(server.Signal(SIGSTOP));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_LT(MsSince(start), 3000.0) << "Stop";
    sender.reset();
    start = std::chrono::steady_clock::now();
    control.Reset();
    renderer.Reset();
    chain.reset();
    EXPECT_LT(MsSince(start), 3000.0) << "the release";
    if (stall) server.Signal(SIGCONT);
  }
}

// With no packet coming the receiver's streaming thread waits in its idle
// poll (500 ms): close_Socket and Stop end that wait at once.
TEST(AudioRtpReceiver, CloseSocketAndStopEndTheIdleWaitAtOnce) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            S_OK);
  auto receiver = Make(CLSID_AudioRtpReceiver), handler = Make(CLSID_AudioRph);
  ASSERT_TRUE(receiver && handler);
  graph->AddFilter(receiver.get(), nullptr);
  graph->AddFilter(handler.get(), nullptr);
  ASSERT_EQ(graph->ConnectDirect(PinOf(receiver.get(), PINDIR_OUTPUT).get(), PinOf(handler.get(), PINDIR_INPUT).get(),
                                 nullptr),
            S_OK);
  auto rx = Query<IRtpReceiver>(receiver.get(), IID_IRtpReceiver);
  rx->put_FixUDPPort(0);
  rx->put_ReceivePort(21000 + (getpid() % 4000));
  ASSERT_EQ(rx->open_Socket(), S_OK);
  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside the idle poll
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx->close_Socket(), S_OK);
  const double close_ms = MsSince(start);
  ASSERT_EQ(rx->open_Socket(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(control->Stop(), S_OK);
  const double stop_ms = MsSince(start);
#ifndef QUENLARK_UNDER_TSAN
  EXPECT_LT(close_ms, 400.0);
  EXPECT_LT(stop_ms, 400.0);
#else
  (void)close_ms;
  (void)stop_ms;
#endif
  EXPECT_EQ(rx->close_Socket(), S_OK);
}

uint64_t handler_ms = 0;
uint64_t HandlerClock() { return handler_ms; }

// The handler's sample times: from the first packet in AV-sync mode 0; on
// the common clock of the sender reports in mode 1, untimed before the first.
TEST(AudioPacketHandler, SenderReportsGiveTheTimesInLipSync) {
  for (LONG mode : {0, 1}) {
    SCOPED_TRACE(mode);
    auto* handler = new ComObject<AudioPacketHandler>();
    auto owned = ComPtr<IBaseFilter>::Adopt(static_cast<IBaseFilter*>(handler));
    handler->AddRef();
    handler->set_clock(&HandlerClock);
    ASSERT_EQ(handler->put_PayloadType(0), S_OK);
    ASSERT_EQ(handler->put_MinQueuingCount(0), S_OK);
    ASSERT_EQ(handler->put_AVSyncMode(mode), S_OK);
    ASSERT_EQ(handler->put_AVSyncMode(2), E_INVALIDARG);
    auto packet = [&](uint16_t sequence, uint32_t ts) {
      std::vector<uint8_t> p;
      quenlark::formats::AppendRtpHeader(p, {0, false, sequence, ts, 7});
      p.resize(p.size() + 160, 0xff);  // 20 ms of G.711
      handler->HandlePacket(p.data(), p.size());
      handler_ms += 20;
    };
    packet(1, 8000);
    std::vector<uint8_t> sr;
    quenlark::formats::AppendSenderReport(sr, {7, 500ull << 32, 8160});  // RTP time 8160 is 500 s
    handler->HandlePacket(sr.data(), sr.size());
    packet(2, 8160);
    packet(3, 8320);
    const auto frames = handler->TakeUnsent();
    ASSERT_EQ(frames.size(), 3u);
    if (mode == 0) {
      EXPECT_TRUE(frames[0].timed && frames[2].timed);
      EXPECT_EQ(frames[2].time_100ns, 400'000);
    } else {
      EXPECT_FALSE(frames[0].timed);
      EXPECT_TRUE(frames[1].timed);
      EXPECT_EQ(frames[1].time_100ns, 5'000'000'000LL);
      EXPECT_EQ(frames[2].time_100ns, 5'000'200'000LL);
    }
    VideoFilterCounters counters;
    handler->GetCounters(&counters);
    EXPECT_EQ(counters.received, 3u) << "the report is no packet of the stream";
    EXPECT_EQ(counters.malformed, 0u);
  }
}

TEST(AudioRenderer, NoSoundServerNoRenderer) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/quenlark-no-server", 1);
  ComPtr<IBaseFilter> renderer;
  EXPECT_TRUE(FAILED(CreateFilter(CLSID_WaveOutRenderer, renderer.Put())));
  EXPECT_FALSE(renderer);
  if (old)
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
