// CPU time per frame of 1920x1080 Motion JPEG from camsim through the HTTP
// client, the parser and the stream worker into the frame queue, against
// `ffmpeg -i URL -c copy -f null -` receiving the same stream, in interleaved
// rounds; ffmpeg's start-up and probing are taken off by running a short and a
// long length. Two jobs: the unpaced stream as fast as it comes (the parser's
// pause after each picture off, as it would only measure the pause), and a
// 30 fps stream with the worker's default settings.
//
// Prints the harness's ratio and table lines. Build without sanitizers.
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

#include "../common/harness.h"
#include "fake_player_link.h"
#include "media/jpeg_stream_thread.h"

namespace {

constexpr int kRounds = 5;

// The draw worker's part: keeps a few pictures queued and frees the rest.
class BenchPlayer : public media_test::FakePlayerLink {
 public:
  void LiveFrameQueued(const media::JpegFrameRecord&) override {
    media::JpegFrameRecord shown;
    while (queue.GetCount() > 2 && queue.Pop(&shown) == 0) queue.FreeRecord(shown);
    std::lock_guard<std::mutex> hold(lock);
    if (++frames == target) reached.notify_all();
  }
  void UpdateReceiveRate(std::uint32_t) override {}
  // Waits (without polling, so the wait costs no CPU) for the target count; the count.
  int WaitFrames() {
    std::unique_lock<std::mutex> hold(lock);
    reached.wait_for(hold, std::chrono::seconds(60), [this] { return frames >= target; });
    return frames;
  }
  std::mutex lock;
  std::condition_variable reached;
  int frames = 0, target = 0;
};

std::string LiveUrl(int fps) { return "/live?fps=" + std::to_string(fps) + "&size=1920x1080"; }

// Our CPU seconds per frame over `frames` frames; -1 when the stream did not come.
double OursSeconds(int port, int fps, int frames, bool picture_pause) {
  BenchPlayer player;
  player.target = frames;
  player.settings.http_port = port;
  player.settings.retry_count = 0;
  player.urls[media::JpegUrl::kPush] = "http://127.0.0.1" + LiveUrl(fps);
  player.urls[media::JpegUrl::kPushStop] = "http://127.0.0.1/stop";
  media::CJpegStreamThread worker(player);
  if (!picture_pause) worker.parser().set_picture_pause_ms(0);
  const double before = bench::ProcessCpuSeconds();
  worker.Command(media::CJpegStreamThread::kLive);
  const int got = player.WaitFrames();
  const double cpu = bench::ProcessCpuSeconds() - before;
  worker.Command(media::CJpegStreamThread::kStopLive);
  worker.Exit();
  player.Reset();
  return got >= frames ? cpu / got : -1;
}

// ffmpeg's CPU seconds per frame, its start-up taken off: runs of `frames`
// and of a fifth of it.
double FfmpegSeconds(int port, int fps, int frames) {
  auto run = [&](int count) {
    int status = 0;
    const double s = bench::ChildCpuSeconds("ffmpeg -nostdin -loglevel error -i 'http://127.0.0.1:" +
                                                std::to_string(port) + LiveUrl(fps) + "' -frames:v " +
                                                std::to_string(count) + " -c copy -f null -",
                                            &status);
    return status == 0 ? s : -1.0;
  };
  const int short_frames = frames / 5;
  const double a = run(short_frames), b = run(frames);
  return a < 0 || b < 0 ? -1 : (b - a) / (frames - short_frames);
}

}  // namespace

int main() {
  pid_t cam = -1;
  int port = 0;
  if (!bench::StartCamsim({}, &cam, &port)) {
    std::fprintf(stderr, "camsim did not start\n");
    return 1;
  }
  struct Job {
    const char* name;
    int fps, frames;
    bool pause;
  } jobs[] = {{"stream_live_cpu_per_frame", 0, 3000, false}, {"stream_live_30fps_cpu_per_frame", 30, 150, true}};
  for (const Job& j : jobs)
    bench::Report({j.name, "us", "ffmpeg -c copy", 1e6, 1.0},
                  bench::Interleave(kRounds, [&] { return OursSeconds(port, j.fps, j.frames, j.pause); },
                                    [&] { return FfmpegSeconds(port, j.fps, j.frames); }));
  kill(cam, SIGTERM);
  waitpid(cam, nullptr, 0);
  return 0;
}
