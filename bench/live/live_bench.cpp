// Many controls live in one process, each in its cell of a 1920x1080 window
// (headless back end: real drawing into the window surface) on its own camsim
// stream (1920x1080, 30 fps, pre-encoded pictures), against as many
// `ffmpeg -threads 1 -c:v mjpeg -i URL -vf scale=CELL:flags=neighbor,format=bgr0
// -f null -` on the same streams, in interleaved rounds. Each side's CPU is
// that of its whole processes (ours: this process; ffmpeg: /proc of each) over
// a window after start-up, per shown (decoded) frame. Also every control's
// shown rate (the slowest must keep full rate) and the resident memory per
// control: what this process holds in the window above what it held before
// the round, with the memory earlier rounds freed given back first.
//
//   live_bench [--seconds S] [--controls N] [--rounds R]
//
// Needs the camsim and ffmpeg executables (camsim beside this program).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/control_host.h"
#include "../common/harness.h"
#include "camsim_process.h"
#include "plat/com_inplace.h"
#include "plat/com_object.h"
#include "plat/window.h"
#include "ctrl_test_api.h"
#include "quenlark_ctrl.h"

using namespace plat;
using quenlark::CQuenlarkCtrl;

namespace {

constexpr int kFps = 30, kWidth = 1920, kHeight = 1080, kCycle = 30;
constexpr double kFullRate = 0.95 * kFps;  // what counts as keeping full rate
constexpr int kStartupMs = 2000;           // connected and running before the window


struct Round {
  double cpu_per_frame_s = -1, slowest_fps = 0, rss_per_control_bytes = 0;
};

// Cells of a grid of n in the 1920x1080 window.
int Side(int n) { return static_cast<int>(std::ceil(std::sqrt(n))); }

// n controls in a grid, each live on its own connection to camsim, over a
// window of `seconds` after start-up.
Round RunControls(int n, const std::string& base_url, double seconds) {
  Round r;
  // The allocator keeps what the controls of earlier rounds freed; handed
  // back, only this round's controls count.
  malloc_trim(0);
  const std::size_t base_rss = bench::ResidentBytes();
  const int side = Side(n);
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "live_bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kWidth,
                                   kHeight, nullptr);
  struct Cell {
    ComPtr<quenlark::IQuenlarkCtrl> control;
    ComPtr<InPlaceSite> site;
  };
  std::vector<Cell> cells(n);
  bool started = true;
  for (int i = 0; i < n && started; ++i) {
    Cell& c = cells[i];
    const int w = kWidth / side, h = kHeight / side;
    CreateComInstance<CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl, c.control.PutVoid());
    c.site = InPlaceSite::Create(host, RECT{(i % side) * w, (i / side) * h, (i % side + 1) * w, (i / side + 1) * h});
    c.site->Activate(c.control.get());
    bench::PutText(c.control.get(), u"HttpPort", base_url.substr(base_url.rfind(':') + 1));  // requests go to HttpPort
    bench::PutText(c.control.get(), u"JPEGPushUrl", base_url + "/live?fps=30&size=1920x1080");
    bench::PutText(c.control.get(), u"JPEGPushStopUrl", base_url + "/stop");
    started = SUCCEEDED(bench::CallMethod(c.control.get(), u"StartLive"));
  }
  if (started) {
    bench::Pump(kStartupMs);
    const double cpu0 = bench::ProcessCpuSeconds();
    bench::Pump(static_cast<DWORD>(seconds * 1000));
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    r.rss_per_control_bytes = static_cast<double>(bench::ResidentBytes() - std::min(base_rss, bench::ResidentBytes())) / n;
    // Live pictures fire no event: the shown rate is the player's view rate
    // (the average of its last 10 one-second periods).
    double total_fps = 0;
    r.slowest_fps = 1e9;
    for (Cell& c : cells) {
      const double fps = quenlark::CtrlTestApi(c.control.get()).JpegPlayer()->GetViewRate();
      total_fps += fps;
      r.slowest_fps = std::min(r.slowest_fps, fps);
    }
    if (total_fps > 0) r.cpu_per_frame_s = cpu / (total_fps * seconds);
  } else {
    std::fprintf(stderr, "live_bench: StartLive failed\n");
  }
  for (Cell& c : cells) {
    if (c.control) bench::CallMethod(c.control.get(), u"StopLive");
    if (c.site) c.site->Close();
  }
  cells.clear();
  DestroyWindow(host);
  bench::Pump(0);
  return r;
}

// The last "frame=N" of an ffmpeg -progress file, -1 when none yet.
long LastProgressFrame(const std::string& path) {
  std::ifstream in(path);
  long frame = -1;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("frame=", 0) == 0) frame = std::atol(line.c_str() + 6);
  return frame;
}

// n ffmpeg receivers decoding and scaling to the cell size: CPU seconds per
// decoded frame over the same window after start-up.
double RunFfmpeg(int n, const std::string& base_url, double seconds, const std::string& dir) {
  const int side = Side(n);
  const std::string cell = std::to_string(kWidth / side) + ":" + std::to_string(kHeight / side);
  std::vector<pid_t> pids;
  std::vector<std::string> progress;
  for (int i = 0; i < n; ++i) {
    progress.push_back(dir + "/progress" + std::to_string(i));
    pids.push_back(bench::SpawnShell("ffmpeg -nostdin -loglevel error -threads 1 -c:v mjpeg -i '" + base_url +
                                     "/live?fps=30&size=1920x1080' -vf scale=" + cell +
                                     ":flags=neighbor,format=bgr0 -f null -stats_period 0.1 -progress " +
                                     progress.back() + " -"));
  }
  auto sample = [&](double* cpu, long* frames) {
    *cpu = 0;
    *frames = 0;
    for (int i = 0; i < n; ++i) {
      const double c = bench::ProcessCpuSecondsOf(pids[i]);
      const long f = LastProgressFrame(progress[i]);
      if (c < 0 || f < 0) return false;
      *cpu += c;
      *frames += f;
    }
    return true;
  };
  // Start-up: every receiver has decoded pictures (at most 15 s), then as
  // long again as our controls get.
  double cpu0 = 0, cpu1 = 0;
  long frames0 = 0, frames1 = 0;
  for (int i = 0; i < 150 && !sample(&cpu0, &frames0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(kStartupMs));
  const bool ok0 = sample(&cpu0, &frames0);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const bool ok1 = sample(&cpu1, &frames1);
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) bench::WaitChildCpuSeconds(pid);
  return ok0 && ok1 && frames1 > frames0 ? (cpu1 - cpu0) / static_cast<double>(frames1 - frames0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;  // the view rate's 10 s window
  int n = 16, rounds = bench::kMinRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    if (a == "--controls") n = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  SelectWindowBackend("headless");
  std::string exe(argv[0]);
  const std::string camsim_exe = exe.substr(0, exe.rfind('/') + 1) + "camsim";
  camsim::CamsimProcess cam;
  if (!cam.Start(camsim_exe, {"--size", "1920x1080", "--fps", "30", "--cycle", std::to_string(kCycle), "--preload"},
                 120000)) {
    std::fprintf(stderr, "live_bench: camsim did not start\n");
    return 1;
  }
  char tmpl[] = "/tmp/live_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::vector<double> slowest, rss;
  const bench::Comparison c = bench::Interleave(
      rounds,
      [&] {
        const Round r = RunControls(n, cam.base_url(), seconds);
        if (r.cpu_per_frame_s > 0) {
          slowest.push_back(r.slowest_fps);
          rss.push_back(r.rss_per_control_bytes);
        }
        return r.cpu_per_frame_s;
      },
      [&] { return RunFfmpeg(n, cam.base_url(), seconds, dir); });
  const std::string job = "live_" + std::to_string(n) + "_controls_1080p30";
  bench::Report({job + "_cpu_per_frame", "ms", "ffmpeg -threads 1 + scale", 1e3, 0.9}, c);
  const bench::Spread fps = bench::SpreadOf(slowest), mb = bench::SpreadOf(rss);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f fps (%.1f..%.1f)", fps.median, fps.min, fps.max);
  bench::ReportFigure(job + "_slowest_shown_rate", text, ">= " + std::to_string(static_cast<int>(kFullRate)) + " fps",
                      !slowest.empty() && fps.min >= kFullRate);
  std::snprintf(text, sizeof text, "%.1f MB (%.1f..%.1f)", mb.median / 1048576, mb.min / 1048576, mb.max / 1048576);
  bench::ReportFigure(job + "_rss_per_control", text, "<= 20 MB", !rss.empty() && mb.median <= 20.0 * 1048576);
  std::printf("  slowest control %.1f fps (median of rounds), %.1f MB resident per control\n", fps.median,
              mb.median / 1048576);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
