// CPU time per frame of 1920x1080 Motion JPEG received at full rate from camsim
// through the HTTP client, the parser and the stream worker into the frame queue,
// against `ffmpeg -i URL -c copy -f null -` receiving the same stream. The two run
// one after the other, a few rounds; the best of each counts, and ffmpeg's start-up
// (its run for the first 100 frames) is taken off. A second figure has the
// parser's 1 ms pause after each picture off (its sleep and wake-up cost CPU too).
//
// Prints `ratio stream_live_cpu_per_frame = <ours / ffmpeg>` and the raw figures.
// Build without sanitizers for meaningful figures.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "fake_player_link.h"
#include "media/jpeg_stream_thread.h"

namespace {

constexpr int kFrames = 3000;
constexpr int kShort = 100;  // ffmpeg's start-up and probing run
constexpr int kRounds = 3;

double Seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The draw worker's part: keeps a few pictures queued and frees the rest.
class BenchPlayer : public media_test::FakePlayerLink {
 public:
  void LiveFrameQueued(const media::JpegFrameRecord&) override {
    media::JpegFrameRecord shown;
    while (queue.GetCount() > 2 && queue.Pop(&shown) == 0) queue.FreeRecord(shown);
    std::lock_guard<std::mutex> hold(lock);
    if (++frames == kFrames) reached.notify_all();
  }
  void UpdateReceiveRate(std::uint32_t) override {}
  // Waits (without polling, so the wait costs no CPU) for kFrames frames; the count.
  int WaitFrames() {
    std::unique_lock<std::mutex> hold(lock);
    reached.wait_for(hold, std::chrono::seconds(60), [this] { return frames >= kFrames; });
    return frames;
  }
  std::mutex lock;
  std::condition_variable reached;
  int frames = 0;
};

// camsim on a free port; its pid and port.
bool StartCamsim(pid_t* pid, int* port) {
  const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "camsim";
  int out[2];
  if (pipe(out) != 0) return false;
  *pid = fork();
  if (*pid == 0) {
    dup2(out[1], 1);
    std::freopen("/dev/null", "w", stderr);
    close(out[0]);
    execl(bin.c_str(), bin.c_str(), "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const auto at = line.rfind(':');
  *port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 1);
  return *port != 0;
}

// Our CPU seconds per frame over kFrames frames; 0 when the stream did not come.
double OursSeconds(int port, bool picture_pause, double* wall) {
  BenchPlayer player;
  player.settings.http_port = port;
  player.settings.retry_count = 0;
  player.urls[media::JpegUrl::kPush] = "http://127.0.0.1/live?fps=0&size=1920x1080";
  player.urls[media::JpegUrl::kPushStop] = "http://127.0.0.1/stop";
  media::CJpegStreamThread worker(player);
  if (!picture_pause) worker.parser().set_picture_pause_ms(0);
  rusage before{}, after{};
  const auto start = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &before);
  worker.Command(media::CJpegStreamThread::kLive);
  int got = player.WaitFrames();
  getrusage(RUSAGE_SELF, &after);
  *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  worker.Command(media::CJpegStreamThread::kStopLive);
  worker.Exit();
  player.Reset();
  return got >= kFrames ? (Seconds(after) - Seconds(before)) / got : 0;
}

// ffmpeg's CPU seconds for `count` frames, start-up included.
double FfmpegSeconds(int port, int count) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live?fps=0&size=1920x1080";
  const std::string frames = std::to_string(count);
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-i", url.c_str(), "-frames:v", frames.c_str(),
           "-c", "copy", "-f", "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return Seconds(usage);
}

}  // namespace

int main() {
  pid_t cam = -1;
  int port = 0;
  if (!StartCamsim(&cam, &port)) {
    std::fprintf(stderr, "camsim did not start\n");
    return 1;
  }
  // ffmpeg's start-up and probing (a run of kShort frames) is taken off its figure.
  double ours = 1e9, no_pause = 1e9, theirs = 1e9, startup = 1e9, whole = 1e9, wall = 0;
  for (int r = 0; r < kRounds; ++r) {
    double w = 0;
    const double o = OursSeconds(port, true, &w);
    double unused = 0;
    const double o2 = OursSeconds(port, false, &unused);
    if (o2 > 0) no_pause = std::min(no_pause, o2);
    const double f = FfmpegSeconds(port, kFrames);
    const double one = FfmpegSeconds(port, kShort);
    if (o > 0 && o < ours) {
      ours = o;
      wall = w;
    }
    if (f > 0) whole = std::min(whole, f);
    if (one > 0) startup = std::min(startup, one);
  }
  if (whole < 1e9 && startup < whole) theirs = (whole - startup) / (kFrames - kShort);
  kill(cam, SIGTERM);
  waitpid(cam, nullptr, 0);
  if (ours >= 1e9 || theirs >= 1e9) {
    std::fprintf(stderr, "a run failed: ours %g, ffmpeg %g (short run %g)\n", ours, whole, startup);
    return 1;
  }
  std::printf("ratio stream_live_cpu_per_frame = %.3f\n", ours / theirs);
  std::printf("ratio stream_live_cpu_per_frame_no_pause = %.3f\n", no_pause / theirs);
  std::printf("  ours: %.1f us CPU per frame (%d frames, %.1f frames/s wall); %.1f us without the picture pause\n",
              ours * 1e6, kFrames, kFrames / wall, no_pause * 1e6);
  std::printf("  ffmpeg -c copy -f null: %.1f us CPU per frame (%.1f ms for %d frames, %.1f ms for %d)\n",
              theirs * 1e6, whole * 1e3, kFrames, startup * 1e3, kShort);
  return 0;
}
