// CPU per second of live audio over RTP from an ffmpeg sender on loopback,
// played into a private PulseAudio null sink: our filters (audio RTP receiver
// -> audio packet handler -> decoder -> wave-out renderer) against
// `ffmpeg -protocol_whitelist file,udp,rtp -i SDP -f pulse` playing the same
// stream into the same sink, in interleaved rounds. Two streams: AAC-LC
// stereo 48 kHz (RFC 3640 AAC-hbr, payload type 99) and G.726-32 (payload
// type 97).
//
// Ours: the process's CPU time (every thread of it, the sound server's
// client thread included; the sender is a child and not counted) while the
// stream runs. The reference: the playing ffmpeg's whole CPU time. Each
// side's start-up (ffmpeg's probing, our graph's build and first buffers) is
// taken off by playing a short and a long stream and taking the difference
// over the difference of their lengths. Build without sanitizers.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../common/harness.h"
#include "../common/rtp_stream.h"
#include "plat/audio.h"
#include "plat/com_create.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"
#include "pulse_server.h"
#include "quenlark/filters.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
namespace fs = std::filesystem;

constexpr int kShortSeconds = 2, kLongSeconds = 10, kRounds = 5;

// One stream: how ffmpeg makes and reads it and what decodes it.
struct Stream {
  const char* job;
  const char* encode;  // ffmpeg output options for the file
  const char* extension;
  const char* read;  // ffmpeg input options to read the file
  int payload_type;
  REFCLSID decoder;
};

const Stream kAac{"audio_aac_stereo_48k_cpu_per_s", "-c:a aac -b:a 128k -ar 48000 -ac 2", "mkv", "", 99,
                  CLSID_AudioDecoder2};
const Stream kG726{"audio_g726_32_cpu_per_s", "-c:a g726le -b:a 32k -ar 8000 -ac 1 -f g726le", "g726",
                   "-f g726le -code_size 4 -sample_rate 8000", 97, CLSID_AudioDecoder};

int Sh(const std::string& command) { return bench::Shell(command); }

fs::path Encode(const fs::path& dir, const Stream& s, int seconds) {
  const fs::path file = dir / (std::to_string(s.payload_type) + "-" + std::to_string(seconds) + "." + s.extension);
  Sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)+0.1*sin(2*PI*1250*t)|"
     "0.3*sin(2*PI*700*t)':s=48000:d=" +
     std::to_string(seconds) + "\" " + s.encode + " " + file.string());
  return file;
}

std::string SendCommand(const Stream& s, const fs::path& file, int port, const std::string& extra = "") {
  return "ffmpeg -nostdin -loglevel error -re " + std::string(s.read) + " -i " + file.string() + extra +
         " -c:a copy -payload_type " + std::to_string(s.payload_type) + " -f rtp rtp://127.0.0.1:" +
         std::to_string(port) + " >/dev/null";
}

// The SDP the sender writes for the stream to port (from a short dry run).
std::string Describe(const fs::path& dir, const Stream& s, const fs::path& file, int port) {
  const fs::path sdp = dir / (std::to_string(s.payload_type) + ".sdp");
  Sh(SendCommand(s, file, port, " -t 0.1 -sdp_file " + sdp.string()));
  std::stringstream text;
  text << std::ifstream(sdp).rdbuf();
  return text.str();
}

using bench::PinOf;

template <class T>
ComPtr<T> Query(IUnknown* object, REFIID iid) {
  ComPtr<T> p;
  object->QueryInterface(iid, p.PutVoid());
  return p;
}

// Our chain playing one run of the file: CPU seconds, -1 when it could not be built.
double Ours(const Stream& s, const fs::path& file, const std::string& sdp, int port) {
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
  const CLSID* classes[] = {&CLSID_AudioRtpReceiver, &CLSID_AudioRph, &s.decoder, &CLSID_WaveOutRenderer};
  ComPtr<IBaseFilter> chain[4];
  for (int i = 0; i < 4; ++i) {
    if (CreateFilter(*classes[i], chain[i].Put()) != S_OK) {
      std::fprintf(stderr, "no filter %s\n", GuidToString(*classes[i]).c_str());
      return -1;
    }
    graph->AddFilter(chain[i].get(), nullptr);
  }
  auto receiver = Query<IRtpReceiver>(chain[0].get(), IID_IRtpReceiver);
  auto handler = Query<IAudioRph>(chain[1].get(), IID_IAudioRph);
  // As the control sets it by default: 40 ms packets, a 120 ms buffer.
  handler->put_PayloadType(s.payload_type);
  handler->put_BitRate(32);
  handler->put_PacketInterval(40);
  handler->put_MinQueuingCount(3);
  handler->put_MaxQueuingCount(6);
  receiver->put_StreamDescription(sdp.c_str());
  receiver->put_ReceivePort(port);
  receiver->put_FixUDPPort(1);
  if (receiver->open_Socket() != S_OK) return -1;
  for (int i = 0; i + 1 < 4; ++i)
    if (FAILED(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                    PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr))) {
      std::fprintf(stderr, "connect %d failed\n", i);
      receiver->close_Socket();
      return -1;
    }
  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  const double cpu0 = bench::ProcessCpuSeconds();
  control->Run();
  bench::WaitChildCpuSeconds(bench::SpawnShell(SendCommand(s, file, port)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last buffers play
  control->Stop();
  const double cpu = bench::ProcessCpuSeconds() - cpu0;
  receiver->close_Socket();
  return cpu;
}

// ffmpeg playing one run of the file from the SDP into the default sink: CPU seconds.
double Reference(const Stream& s, const fs::path& file, const fs::path& sdp, int port) {
  const pid_t player = bench::SpawnShell("ffmpeg -nostdin -loglevel error -protocol_whitelist file,udp,rtp -i " +
                                         sdp.string() + " -f pulse default >/dev/null 2>&1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // listening before the sender starts
  bench::WaitChildCpuSeconds(bench::SpawnShell(SendCommand(s, file, port)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(player, SIGINT);
  return bench::WaitChildCpuSeconds(player);
}

}  // namespace

// With arguments, only the streams whose job names contain one of them (e.g. g726).
int main(int argc, char** argv) {
  if (bench::Shell("command -v ffmpeg >/dev/null && command -v pulseaudio >/dev/null") != 0) {
    std::fprintf(stderr, "ffmpeg or pulseaudio missing\n");
    return 1;
  }
  pulsetest::Server pulse;
  if (!pulse.Start(48000, 2)) {
    std::fprintf(stderr, "the sound server did not start\n");
    return 1;
  }
  char dir_template[] = "/tmp/audio_bench_XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const fs::path dir = dir_template;
  if (!bench::RegisterModule(dir / "registry", FILTERS_MODULE)) return 1;
  const int port = bench::FreeEvenUdpPort();
  for (const Stream* s : {&kAac, &kG726}) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strstr(s->job, argv[i]) != nullptr;
    if (!wanted) continue;
    const fs::path short_file = Encode(dir, *s, kShortSeconds), long_file = Encode(dir, *s, kLongSeconds);
    const std::string sdp = Describe(dir, *s, short_file, port);
    const fs::path sdp_file = dir / "reference.sdp";
    std::ofstream(sdp_file) << sdp;
    auto per_second = [&](const std::function<double(const fs::path&)>& run) {
      const double a = run(short_file), b = run(long_file);
      return a > 0 && b > a ? (b - a) / (kLongSeconds - kShortSeconds) : -1.0;
    };
    const bench::Comparison c = bench::Interleave(
        kRounds, [&] { return per_second([&](const fs::path& f) { return Ours(*s, f, sdp, port); }); },
        [&] { return per_second([&](const fs::path& f) { return Reference(*s, f, sdp_file, port); }); });
    bench::Report({s->job, "ms CPU per s", "ffmpeg -f pulse", 1e3, 1.2}, c);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
