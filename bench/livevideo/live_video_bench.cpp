// CPU per received picture of live H.264 1920x1080 at 30 fps over RTP from an
// ffmpeg sender on loopback: our filters (RTP receiver -> H.264 packet handler
// -> H.264 decoder to 32-bit bottom-up RGB -> Play Back -> Sample Grabber)
// against `ffmpeg -i SDP -pix_fmt bgra -f null -` receiving the same stream,
// with the same decoder thread count and kind (frame threads past one), in interleaved
// rounds. The decoder is set as the control sets it by default (no decoder
// size: the large-output bound 2048 x 1536 through IDecoder3, 4 decode
// buffers), and, on a line of its own, with the size set to 1920 x 1080.
//
// Ours: the process's CPU time (every thread of it; the sender is a child and
// not counted) while the stream runs, over the pictures the grabber saw. The
// reference: the receiving ffmpeg's whole CPU time over the pictures it reports.
// Each side's start-up (ffmpeg's probing, our graph's first pictures) is taken
// off by receiving a short and a long stream and taking the difference.
// Prints the harness's ratio and table lines. Build without sanitizers.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../common/harness.h"
#include "../common/rtp_stream.h"
#include "plat/com_create.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"
#include "plat/settings.h"
#include "quenlark/filters.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
namespace fs = std::filesystem;

constexpr int kSeconds = 8;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

pid_t Spawn(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the child; its CPU seconds (user + system).
double WaitCpuSeconds(pid_t pid) {
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

template <class T>
ComPtr<T> Query(IUnknown* object, REFIID iid) {
  ComPtr<T> p;
  object->QueryInterface(iid, p.PutVoid());
  return p;
}

using bench::CountingSink;
using bench::PinOf;

// Our chain receiving one run of the stream: (CPU seconds, pictures).
std::pair<double, long> Ours(const fs::path& stream, int threads, bool defaults) {
  CountingSink sink;
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
  constexpr int kFilters = 6;
  ComPtr<IBaseFilter> chain[kFilters];
  const CLSID* classes[] = {&CLSID_RtpReceiver, &CLSID_H264RtpRph, &CLSID_H264Decoder, &CLSID_PlayBack,
                            &CLSID_SampleGrabber, &CLSID_NullRenderer};
  for (int i = 0; i < kFilters; ++i) {
    if (CreateFilter(*classes[i], chain[i].Put()) != S_OK) {
      std::fprintf(stderr, "no filter %s\n", GuidToString(*classes[i]).c_str());
      std::exit(1);
    }
    graph->AddFilter(chain[i].get(), nullptr);
  }
  auto grabber = Query<ISampleGrabber>(chain[4].get(), IID_ISampleGrabber);
  const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  grabber->SetMediaType(&want.get());
  grabber->SetBufferSamples(FALSE);
  grabber->SetCallback(&sink, 0);
  auto decoder = Query<IH264Decoder>(chain[2].get(), IID_IH264Decoder);
  decoder->set_ThreadNum(threads);
  decoder->put_OutputRectMode(1);
  if (defaults) {
    auto d3 = Query<IDecoder3>(chain[2].get(), IID_IDecoder3);
    d3->put_LargeOutputMode(1);
    d3->put_OutputRect(2048, 1536);
    d3->put_DecodeBufferCount(4);
  } else {
    decoder->put_OutputRect(1920, 1080);
  }
  auto receiver = Query<IRtpReceiver>(chain[0].get(), IID_IRtpReceiver);
  const int port = bench::FreeEvenUdpPort();
  receiver->put_ReceivePort(port);
  receiver->put_FixUDPPort(1);
  if (receiver->open_Socket() != S_OK) std::exit(1);
  for (int i = 0; i + 1 < kFilters; ++i)
    if (FAILED(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(), PinOf(chain[i + 1].get(), PINDIR_INPUT).get(),
                                    nullptr))) {
      std::fprintf(stderr, "connect %d failed\n", i);
      std::exit(1);
    }
  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  control->Run();
  const double cpu0 = SelfCpuSeconds();
  WaitCpuSeconds(Spawn(bench::RtpSendCommand(stream, port)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last pictures drain
  const double cpu = SelfCpuSeconds() - cpu0;
  control->Stop();
  receiver->close_Socket();
  return {cpu, sink.pictures.load()};
}

// ffmpeg receiving one run of the stream: (CPU seconds, pictures).
std::pair<double, long> Reference(const fs::path& dir, const fs::path& stream, int threads) {
  return bench::FfmpegReceive(dir, stream, "-threads " + std::to_string(threads) + " -thread_type frame",
                              "-pix_fmt bgra");
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quenlark-live-video-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  if (!bench::RegisterModule(dir / "registry", FILTERS_MODULE)) return 1;
  const fs::path stream = dir / "s.h264";
  const std::string make = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " +
                           std::to_string(kSeconds) +
                           " -c:v libx264 -preset veryfast -tune zerolatency -g 30 -bf 0 -pix_fmt yuv420p -f h264 " +
                           stream.string();
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the stream (ffmpeg with libx264)\n");
    return 1;
  }
  // The short stream: the long one's first quarter (whole pictures groups).
  const fs::path short_stream = dir / "short.h264";
  if (std::system(("ffmpeg -nostdin -loglevel error -i " + stream.string() + " -c copy -frames:v " +
                   std::to_string(30 * kSeconds / 4) + " -f h264 " + short_stream.string())
                      .c_str()) != 0) {
    std::fprintf(stderr, "could not cut the short stream\n");
    return 1;
  }
  for (int threads : {1, 4}) {
    auto ours = [&](bool defaults) {
      return [&, defaults] {
        return bench::PerPicture(Ours(short_stream, threads, defaults), Ours(stream, threads, defaults));
      };
    };
    const std::vector<bench::Comparison> c = bench::InterleaveMany(
        bench::kMinRounds, {ours(true), ours(false)},
        [&] { return bench::PerPicture(Reference(dir, short_stream, threads), Reference(dir, stream, threads)); });
    for (int i = 0; i < 2; ++i)
      bench::Report({std::string("h264_1080p30_rtp_") + (i == 0 ? "default" : "1920x1080") + "_threads" +
                         std::to_string(threads),
                     "ms", "ffmpeg frame threads", 1e3, i == 0 ? 1.15 : 0},
                    c[i]);
  }
  CoFreeUnusedLibraries();
  ClearSettingOverride(Setting::Registry);
  fs::remove_all(dir);
  return 0;
}
