// The Motion JPEG parser's CPU time per megabyte on a 1080p stream fed in 4 KB
// and 64 KB reads, against ffmpeg's multipart demuxer (copy to null; its
// start-up taken off by running a short and a long stream) and against memcpy
// of the same bytes; and the JPEG decode to a picture block against the same
// library's TurboJPEG decode to BGRX bottom-up rows (what tjbench times), on a
// noise-rich 1080p picture at ffmpeg's q 3 and on a camsim picture. Every pair
// runs in interleaved rounds, one thread, timed by CPU clocks.
//
// Prints the harness's ratio and table lines. Build without sanitizers.
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/harness.h"
#include "media/jpeg_file.h"
#include "media/jpeg_stream_parser.h"
#include "picture_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using bench::ThreadCpuSeconds;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The player side of the parser, doing nothing beyond keeping the queue.
class BenchPlayer : public media::IJpegPlayerLink {
 public:
  media::CJpegBuffer& FrameQueue() override { return queue; }
  media::CImageManage& ImageStore() override { return store; }
  void SetStorePending(int) override {}
  int GetStorePending() override { return 0; }
  void SetStreamActive(int) override {}
  int GetStreamActive() override { return 1; }
  void SetOneShotResult(int) override {}
  std::uint64_t GetShownRecordNo() override { return 0; }
  int GetRateEstimateMode() override { return 0; }
  int GetMaxViewRate() override { return 0; }
  void UpdateReceiveRate(std::uint32_t) override {}
  // The draw worker's part: the live road keeps a few pictures queued and frees
  // each shown one, so the heap blocks are reused as they are in the product.
  void LiveFrameQueued(const media::JpegFrameRecord&) override {
    ++frames;
    media::JpegFrameRecord shown;
    while (queue.GetCount() > 2 && queue.Pop(&shown) == 0) queue.FreeRecord(shown);
  }
  void ForwardSideData(media::JpegFrameRecord&) override {}
  bool PostNotify(plat::WPARAM, plat::LPARAM) override { return true; }
  media::CJpegBuffer queue;
  media::CImageManage store;
  long frames = 0;
};

// CPU seconds per MB of the parser over the whole stream in reads of `chunk`
// bytes. Copying each read into the receive window stands for the network read
// itself: the same copies are timed alone and taken off.
class ParserRun {
 public:
  explicit ParserRun(const Bytes& stream) : stream_(stream), parser_(player_) {
    parser_.AllocBuffers();
    parser_.set_picture_pause_ms(0);  // the pause per picture is wall time, not CPU
  }
  double SecondsPerMb(std::size_t chunk) {
    parser_.BeginReply(media::CJpegStreamParser::kLiveMode);
    player_.frames = 0;
    double start = ThreadCpuSeconds();
    for (std::size_t at = 0; at < stream_.size();) {
      at += parser_.Append(stream_.data() + at, std::min(chunk, stream_.size() - at));
      parser_.AnalHttpSession();
    }
    const double with_reads = ThreadCpuSeconds() - start;
    player_.queue.Clear();
    start = ThreadCpuSeconds();
    for (std::size_t at = 0; at < stream_.size();) {
      parser_.EmptyWindow();
      at += parser_.Append(stream_.data() + at, std::min(chunk, stream_.size() - at));
    }
    const double reads = ThreadCpuSeconds() - start;
    return (with_reads - reads) / Megabytes(stream_);
  }
  long frames() const { return player_.frames; }
  static double Megabytes(const Bytes& b) { return static_cast<double>(b.size()) / (1024.0 * 1024.0); }

 private:
  const Bytes& stream_;
  BenchPlayer player_;
  media::CJpegStreamParser parser_;
};

double MemcpySecondsPerMb(const Bytes& stream) {
  Bytes target(stream.size(), 1);
  const double start = ThreadCpuSeconds();
  std::memcpy(target.data(), stream.data(), stream.size());
  asm volatile("" : : "r"(target.data()) : "memory");
  return (ThreadCpuSeconds() - start) / ParserRun::Megabytes(stream);
}

// CPU seconds per decode of `decode` over about a quarter of a second.
template <class F>
double PerDecode(F&& decode) {
  int count = 0;
  const double start = ThreadCpuSeconds();
  double elapsed = 0;
  while (elapsed < 0.25) {
    decode();
    ++count;
    elapsed = ThreadCpuSeconds() - start;
  }
  return elapsed / count;
}

// One picture both decoders take: ours to a picture block, the TurboJPEG
// reference to BGRX rows bottom-up into a buffer of the same size.
void CompareDecode(const std::string& job, const Bytes& jpeg, double goal) {
  media::JpegSize size{};
  if (!media::GetJpegSize(jpeg.data(), jpeg.size(), &size)) {
    std::fprintf(stderr, "%s: the picture does not decode\n", job.c_str());
    return;
  }
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> rows(static_cast<std::size_t>(size.width) * size.height * 4);
  std::uint8_t* block = nullptr;
  auto ours = [&] { block = media::JpegStreamToRGB(jpeg.data(), jpeg.size(), block); };
  auto reference = [&] {
    tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rows.data(), size.width, 0,
                  size.height, TJPF_BGRX, TJFLAG_BOTTOMUP);
  };
  ours();
  reference();
  bench::Report({job, "ms", "TurboJPEG BGRX bottom-up", 1e3, goal},
                bench::Interleave(9, [&] { return PerDecode(ours); }, [&] { return PerDecode(reference); }));
  std::printf("  %dx%d, %zu bytes\n", size.width, size.height, jpeg.size());
  media::FreePictureBlock(block);
  tjDestroy(tj);
}

}  // namespace

int main() {
  char templ[] = "/tmp/quenlark-mjpeg-bench-XXXXXX";
  const std::string dir = mkdtemp(templ);
  const std::string stream_file = dir + "/stream.mjpeg", long_file = dir + "/long.mjpeg";
  const std::string q3_file = dir + "/q3.jpg";
  // A 1080p stream of noisy test-card pictures at q 3 (camera-like sizes), and
  // one five times as long, for ffmpeg's start-up to be taken off.
  constexpr int kPictures = 60, kLongTimes = 5;
  auto make_stream = [](int pictures, const std::string& file) {
    return "ffmpeg -loglevel error -f lavfi -i testsrc2=s=1920x1080:r=25 -vf noise=alls=12:allf=t -frames:v " +
           std::to_string(pictures) + " -c:v mjpeg -q:v 3 -f mpjpeg -boundary_tag myboundary " + file;
  };
  if (bench::Shell(make_stream(kPictures, stream_file) + " && " + make_stream(kPictures * kLongTimes, long_file) +
                   " && ffmpeg -loglevel error -f lavfi -i testsrc2=s=1920x1080 -vf noise=alls=12 -frames:v 1"
                   " -c:v mjpeg -q:v 3 " + q3_file) != 0) {
    std::fprintf(stderr, "could not make the fixtures (ffmpeg)\n");
    return 1;
  }
  const Bytes stream = ReadFile(stream_file);
  const double mb = ParserRun::Megabytes(stream), long_mb = static_cast<double>(std::filesystem::file_size(long_file)) / (1024.0 * 1024.0);

  auto ffmpeg_per_mb = [&] {
    auto run = [&](const std::string& file) {
      int status = 0;
      const double s = bench::ChildCpuSeconds("ffmpeg -nostdin -loglevel quiet -f mpjpeg -i " + file +
                                              " -c copy -f null -", &status);
      return status == 0 ? s : -1.0;
    };
    const double a = run(stream_file), b = run(long_file);
    return a < 0 || b < 0 ? -1.0 : (b - a) / (long_mb - mb);
  };
  ParserRun parser(stream);
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}}) {
    const std::string tag = std::to_string(chunk / 1024) + "k";
    bench::Report({"parser_" + tag + "_vs_ffmpeg_mpjpeg", "ms/MB", "ffmpeg mpjpeg demux", 1e3, 0.5},
                  bench::Interleave(7, [&] { return parser.SecondsPerMb(chunk); }, ffmpeg_per_mb));
  }
  bench::Report({"parser_64k_vs_memcpy", "ms/MB", "memcpy", 1e3, 4},
                bench::Interleave(7, [&] { return parser.SecondsPerMb(65536); },
                                  [&] { return MemcpySecondsPerMb(stream); }));
  std::printf("  stream: %ld pictures, %.1f MB\n", parser.frames(), mb);

  CompareDecode("jpeg_decode_1080p_q3", ReadFile(q3_file), 1.05);
  camsim::PictureSource camsim_pictures;
  CompareDecode("jpeg_decode_camsim_1080p", *camsim_pictures.Get(0, 1920, 1080), 1.05);
  std::filesystem::remove_all(dir);
  return 0;
}
