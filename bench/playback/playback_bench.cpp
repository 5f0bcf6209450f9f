// Recorded H.264 playback: a 1920x1080 recording of GOP 30 played from its R3I
// file at FastPlay 200 forward and backward through the filters, as CPU per
// shown picture, against `ffmpeg -threads 1 -i ES -pix_fmt bgra -f null -`
// on the same stream as CPU per decoded picture (start-up off by two lengths;
// our figure counts from StartFile to the file's edge, the graph already
// built). One decoder thread on both sides. Build without sanitizers.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "r3i_writer.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
namespace fs = std::filesystem;

constexpr int kRate = 30;

using bench::CountingSink;
using bench::PinOf;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteRecording(const fs::path& es, const fs::path& file) {
  r3iw::List list;
  list.frame_rate = kRate;
  const auto units = r3iw::SplitH264(ReadAll(es));
  for (size_t k = 0; k < units.size(); ++k) {
    r3iw::Picture p;
    p.jpeg = units[k].bytes;
    p.codec = 2;
    p.key = units[k].key;
    const int64_t cs = 1'700'000'000LL * 100 + static_cast<int64_t>(k) * 100 / kRate;
    p.seconds = cs / 100;
    p.hundredths = static_cast<int>(cs % 100);
    list.pictures.push_back(std::move(p));
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (units.empty() || !r3iw::Write({list}, {}, &bytes, &error)) return false;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return true;
}

// One run over the file at FastPlay 200: CPU seconds per shown picture, -1 on failure.
double Ours(const fs::path& file, bool reverse) {
  ComPtr<IGraphBuilder> graph;
  if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()) != S_OK)
    return -1;
  std::vector<ComPtr<IBaseFilter>> chain(6);
  const CLSID* ids[] = {&CLSID_R3iFileReceiver, &CLSID_Mp4RtpRph, &CLSID_H264Decoder,
                        &CLSID_PlayBack,        &CLSID_SampleGrabber, &CLSID_NullRenderer};
  for (size_t i = 0; i < chain.size(); ++i) {
    if (CreateFilter(*ids[i], chain[i].Put()) != S_OK) return -1;
    graph->AddFilter(chain[i].get(), nullptr);
  }
  CountingSink sink;
  ComPtr<ISampleGrabber> grabber;
  chain[4]->QueryInterface(IID_ISampleGrabber, grabber.PutVoid());
  const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  grabber->SetMediaType(&want.get());
  grabber->SetCallback(&sink, 0);
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    if (FAILED(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                    PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr)))
      return -1;
  ComPtr<IR3IFileReader> reader;
  chain[0]->QueryInterface(IID_IR3IFileReader, reader.PutVoid());
  ComPtr<IMediaControl> control;
  graph->QueryInterface(IID_IMediaControl, control.PutVoid());
  if (reader->OpenFile(file.string().c_str(), 0) != S_OK || control->Run() != S_OK) return -1;
  auto wait = [](const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  if (!wait([&] { return sink.pictures > 0; })) return -1;
  if (reverse) {
    // From the last picture (179: 5.96 s in) backward.
    const long shown = sink.pictures;
    if (reader->Jump("2023/11/14 22:13:25:960") != S_OK || !wait([&] { return sink.pictures > shown; })) return -1;
    reader->put_ShowMode(2);
  }
  reader->put_FastPlay(200.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = sink.pictures;
  const double cpu0 = bench::ProcessCpuSeconds();
  reader->StartFile();
  LONG state = 2;
  wait([&] { return reader->get_PlayState(&state) == S_OK && state == 1; });
  const double cpu = bench::ProcessCpuSeconds() - cpu0;
  const long shown = sink.pictures - before;
  control->Stop();
  grabber->SetCallback(nullptr, 0);
  return state == 1 && shown > 0 ? cpu / static_cast<double>(shown) : -1;
}

// ffmpeg decoding the stream: (CPU seconds, pictures).
std::pair<double, long> Reference(const fs::path& es, long pictures) {
  const double cpu = bench::ChildCpuSeconds("ffmpeg -nostdin -loglevel error -threads 1 -i " + es.string() +
                                            " -pix_fmt bgra -f null - >/dev/null 2>&1");
  return {cpu, pictures};
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quenlark-playback-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  if (!bench::RegisterModule(dir / "registry", FILTERS_MODULE)) return 1;
  const fs::path es = dir / "s.264", short_es = dir / "short.264", file = dir / "rec.r3i";
  const std::string make = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 6 "
                           "-c:v libx264 -preset veryfast -tune zerolatency -g 30 -bf 0 -pix_fmt yuv420p -f h264 ";
  if (std::system((make + es.string()).c_str()) != 0 ||
      std::system(("ffmpeg -nostdin -loglevel error -i " + es.string() + " -c copy -frames:v 60 -f h264 " +
                   short_es.string())
                      .c_str()) != 0 ||
      !WriteRecording(es, file)) {
    std::fprintf(stderr, "could not make the recording (ffmpeg with libx264)\n");
    return 1;
  }
  auto reference = [&] { return bench::PerPicture(Reference(short_es, 60), Reference(es, 180)); };
  const std::vector<bench::Comparison> c =
      bench::InterleaveMany(bench::kMinRounds, {[&] { return Ours(file, false); }, [&] { return Ours(file, true); }},
                            reference);
  bench::Report({"h264_1080p_r3i_fastplay200_forward", "ms", "ffmpeg -threads 1", 1e3, 1.2}, c[0]);
  bench::Report({"h264_1080p_r3i_fastplay200_reverse", "ms", "ffmpeg -threads 1", 1e3, 2.5}, c[1]);
  CoFreeUnusedLibraries();
  ClearSettingOverride(Setting::Registry);
  fs::remove_all(dir);
  return 0;
}
