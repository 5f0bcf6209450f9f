// Measures the Motion JPEG parser's CPU time per megabyte on a 1080p stream fed in
// 4 KB and 64 KB reads, against ffmpeg's multipart demuxer (copy to null) and
// against memcpy of the same bytes; and the JPEG decode to a picture block against
// the JPEG library's own benchmark program decoding the same file.
//
// Prints `ratio <name> = <ours / reference>` lines, each followed by the raw figures.
// Build without sanitizers for meaningful figures.
#include <sys/resource.h>  // RUSAGE_THREAD needs _GNU_SOURCE, which g++ sets
#include <sys/wait.h>
#include <time.h>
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

#include "media/jpeg_file.h"
#include "media/jpeg_stream_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

// CPU seconds (user + system) of a child running the shell command.
double ChildCpuSeconds(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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

// Best CPU seconds of the parser over the whole stream in reads of `chunk` bytes.
// Copying each read into the receive window stands for the network read itself:
// the same copies are timed alone and taken off.
double ParserSeconds(const Bytes& stream, std::size_t chunk, int repeats, long* frames, long* faults) {
  BenchPlayer player;
  media::CJpegStreamParser parser(player);
  parser.AllocBuffers();
  parser.set_picture_pause_ms(0);  // the pause per picture is wall time, not CPU
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    parser.BeginReply(media::CJpegStreamParser::kLiveMode);
    player.frames = 0;
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    double start = ThreadCpuSeconds();
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t n = parser.Append(stream.data() + at, std::min(chunk, stream.size() - at));
      at += n;
      parser.AnalHttpSession();
    }
    const double with_reads = ThreadCpuSeconds() - start;
    getrusage(RUSAGE_THREAD, &after);
    *faults = after.ru_minflt - before.ru_minflt;
    *frames = player.frames;
    player.queue.Clear();
    start = ThreadCpuSeconds();
    for (std::size_t at = 0; at < stream.size();) {
      parser.EmptyWindow();
      at += parser.Append(stream.data() + at, std::min(chunk, stream.size() - at));
    }
    const double reads = ThreadCpuSeconds() - start;
    best = std::min(best, with_reads - reads);
  }
  return best;
}

double MemcpySeconds(const Bytes& stream, int repeats) {
  Bytes target(stream.size(), 1);
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const double start = ThreadCpuSeconds();
    std::memcpy(target.data(), stream.data(), stream.size());
    asm volatile("" : : "r"(target.data()) : "memory");
    best = std::min(best, ThreadCpuSeconds() - start);
  }
  return best;
}

// Best seconds per decode of our decoder over about one second.
double DecodeSeconds(const Bytes& jpeg, long* faults) {
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  double best = 1e9;
  for (int round = 0; round < 1; ++round) {
    int count = 0;
    const double start = ThreadCpuSeconds();
    double elapsed = 0;
    while (elapsed < 0.4) {
      media::FreePictureBlock(media::JpegStreamToRGB(jpeg.data(), jpeg.size()));
      ++count;
      elapsed = ThreadCpuSeconds() - start;
    }
    best = std::min(best, elapsed / count);
  }
  getrusage(RUSAGE_THREAD, &after);
  *faults = after.ru_minflt - before.ru_minflt;
  return best;
}

// Seconds per decode of the library's benchmark program (to 32-bit BGRX rows,
// bottom-up, as our block), the best of three runs.
double ReferenceDecodeSeconds(const std::string& file, double pixels) {
  double best = 1e9;
  for (int round = 0; round < 1; ++round) {
    std::string out;
    if (FILE* pipe = popen(("tjbench " + file + " -bgrx -bottomup -nowrite -benchtime 1 -warmup 0.3 -quiet").c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "BGRX", 4) == 0) out = line;
      }
      pclose(pipe);
    }
    // The last column is the decompression rate in megapixels per second.
    double mpix_per_s = 0;
    for (char* tok = std::strtok(out.data(), " \t\n"); tok; tok = std::strtok(nullptr, " \t\n"))
      mpix_per_s = std::atof(tok);
    if (mpix_per_s > 0) best = std::min(best, pixels / (mpix_per_s * 1e6));
  }
  return best;
}

}  // namespace

int main() {
  char templ[] = "/tmp/quenlark-mjpeg-bench-XXXXXX";
  const std::string dir = mkdtemp(templ);
  const std::string stream_file = dir + "/stream.mjpeg";
  const std::string jpeg_file = dir + "/picture.jpg";
  // A 1080p stream of noisy test-card pictures (photograph-like sizes), and one
  // picture of the same kind for the decoder.
  if (Shell("ffmpeg -loglevel error -f lavfi -i testsrc2=s=1920x1080:r=25 -vf noise=alls=12:allf=t -frames:v 60"
            " -c:v mjpeg -q:v 3 -f mpjpeg -boundary_tag myboundary " + stream_file +
            " && ffmpeg -loglevel error -f lavfi -i testsrc2=s=1920x1080 -vf noise=alls=12 -frames:v 1 " + dir +
            "/picture.ppm && cjpeg -quality 85 " + dir + "/picture.ppm > " + jpeg_file) != 0) {
    std::fprintf(stderr, "could not make the fixtures (ffmpeg, cjpeg)\n");
    return 1;
  }
  const Bytes stream = ReadFile(stream_file);
  const double mb = static_cast<double>(stream.size()) / (1024.0 * 1024.0);

  double ffmpeg_s = 1e9;
  for (int r = 0; r < 3; ++r)
    ffmpeg_s = std::min(ffmpeg_s, ChildCpuSeconds("ffmpeg -loglevel quiet -f mpjpeg -i " + stream_file +
                                                  " -c copy -f null -"));
  const double memcpy_s = MemcpySeconds(stream, 20);
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}}) {
    long frames = 0, faults = 0;
    const double ours = ParserSeconds(stream, chunk, 5, &frames, &faults);
    const std::string tag = std::to_string(chunk / 1024) + "k";
    std::printf("ratio parser_%s_vs_ffmpeg_mpjpeg = %.3f\n", tag.c_str(), ours / ffmpeg_s);
    std::printf("  parser %s reads: %.3f ms/MB (%ld pictures, %.1f MB, %ld page faults); ffmpeg demux to null: %.3f ms/MB\n",
                tag.c_str(), ours * 1e3 / mb, frames, mb, faults, ffmpeg_s * 1e3 / mb);
    std::printf("ratio parser_%s_vs_memcpy = %.3f\n", tag.c_str(), ours / memcpy_s);
    std::printf("  parser %s reads: %.3f ms/MB; memcpy: %.3f ms/MB\n", tag.c_str(), ours * 1e3 / mb,
                memcpy_s * 1e3 / mb);
  }

  const Bytes jpeg = ReadFile(jpeg_file);
  media::JpegSize size{};
  media::GetJpegSize(jpeg.data(), jpeg.size(), &size);
  const double pixels = static_cast<double>(size.width) * size.height;
  // Interleaved rounds, the best of each side: the machine may be shared.
  long faults = 0;
  double ours = 1e9, reference = 1e9;
  for (int round = 0; round < 8; ++round) {
    ours = std::min(ours, DecodeSeconds(jpeg, &faults));
    reference = std::min(reference, ReferenceDecodeSeconds(jpeg_file, pixels));
  }
  std::printf("ratio jpeg_decode_vs_tjbench = %.3f\n", ours / reference);
  std::printf("  decode %dx%d to a picture block: %.3f ms (%ld page faults in all); tjbench BGRX bottom-up: %.3f ms\n",
              size.width, size.height, ours * 1e3, faults, reference * 1e3);
  std::filesystem::remove_all(dir);
  return 0;
}
