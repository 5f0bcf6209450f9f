// Many controls live in one process: 1, 4, 9 and 16 controls in a grid of
// windows, each on its own camsim stream (1920x1080, 30 fps, pre-encoded
// pictures). For each count it prints the shown rate of the slowest control
// and the process CPU per shown frame; then the largest count at which every
// control kept full rate, and the CPU per frame as a ratio to ffmpeg decoding
// the same pictures (-c:v mjpeg -threads 1 -f null), run one after the other.
//
//   live_bench [--seconds S] [--counts 1,4,9,16]
//
// Needs the camsim and ffmpeg executables (camsim beside this program).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

HRESULT PutText(IDispatch* control, const char16_t* name, const std::string& text) {
  OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
  DISPID id = 0;
  HRESULT hr = control->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  Variant v(text);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &put, 1, 1};
  return control->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT CallMethod(IDispatch* control, const char16_t* name) {
  OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
  DISPID id = 0;
  HRESULT hr = control->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  return control->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
}

void Pump(DWORD duration_ms) {
  const DWORD start = timeGetTime();
  for (;;) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    const DWORD spent = timeGetTime() - start;
    if (spent >= duration_ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, duration_ms - spent, QS_ALLINPUT);
  }
}

struct Result {
  bool ran = false;
  double slowest_fps = 0, cpu_per_frame_ms = 0;
};

// n controls in a grid, each live on its own connection to camsim.
Result RunControls(int n, const std::string& base_url, double seconds) {
  Result r;
  const int side = static_cast<int>(std::ceil(std::sqrt(n)));
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "live_bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1920,
                                   1080, nullptr);
  struct Cell {
    ComPtr<quenlark::IQuenlarkCtrl> control;
    ComPtr<InPlaceSite> site;
  };
  std::vector<Cell> cells(n);
  for (int i = 0; i < n; ++i) {
    Cell& c = cells[i];
    const int w = 1920 / side, h = 1080 / side;
    CreateComInstance<CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl, c.control.PutVoid());
    c.site = InPlaceSite::Create(host, RECT{(i % side) * w, (i / side) * h, (i % side + 1) * w, (i / side + 1) * h});
    c.site->Activate(c.control.get());
    PutText(c.control.get(), u"HttpPort", base_url.substr(base_url.rfind(':') + 1));  // requests go to HttpPort
    PutText(c.control.get(), u"JPEGPushUrl", base_url + "/live?fps=30&size=1920x1080");
    PutText(c.control.get(), u"JPEGPushStopUrl", base_url + "/stop");
    if (FAILED(CallMethod(c.control.get(), u"StartLive"))) {
      std::fprintf(stderr, "live_bench: StartLive failed (no JPEG player or URL properties in this build)\n");
      for (Cell& d : cells)
        if (d.site) d.site->Close();
      DestroyWindow(host);
      return r;
    }
  }
  Pump(2000);  // connected and running
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  Pump(static_cast<DWORD>(seconds * 1000));
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  // Live pictures fire no event: the shown rate is the player's view rate
  // (the average of its last 10 one-second periods).
  double total_fps = 0;
  r.slowest_fps = 1e9;
  for (int i = 0; i < n; ++i) {
    const double fps = quenlark::CtrlTestApi(cells[i].control.get()).JpegPlayer()->GetViewRate();
    total_fps += fps;
    r.slowest_fps = std::min(r.slowest_fps, fps);
  }
  r.cpu_per_frame_ms = total_fps > 0 ? cpu * 1000 / (total_fps * seconds) : 0;
  r.ran = true;
  for (Cell& c : cells) {
    CallMethod(c.control.get(), u"StopLive");
    c.site->Close();
  }
  DestroyWindow(host);
  Pump(0);
  return r;
}

// ffmpeg decoding the cycle's pictures repeat times, one thread: CPU ms per frame.
double FfmpegCpuPerFrame_ms(const std::string& base_url, int repeat) {
  char dir[] = "/tmp/live_bench_XXXXXX";
  if (!mkdtemp(dir)) return 0;
  const std::string file = std::string(dir) + "/pictures.mjpeg";
  std::string fetch = "set -e; for n in $(seq 0 " + std::to_string(kCycle - 1) + "); do curl -sf '" + base_url +
                      "/still?size=1920x1080&frame='$n -o " + dir + "/$n.jpg; done";
  if (std::system(fetch.c_str()) != 0) return 0;
  {
    std::ofstream out(file, std::ios::binary);
    for (int r = 0; r < repeat; ++r)
      for (int n = 0; n < kCycle; ++n) {
        std::ifstream in(std::string(dir) + "/" + std::to_string(n) + ".jpg", std::ios::binary);
        out << in.rdbuf();
      }
  }
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const std::string run = "ffmpeg -loglevel error -f mjpeg -c:v mjpeg -threads 1 -i " + file + " -f null -";
  const int rc = std::system(run.c_str());
  const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  std::system(("rm -rf " + std::string(dir)).c_str());
  return rc == 0 ? cpu * 1000 / (repeat * kCycle) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;  // at least the view rate's 10 s window
  std::vector<int> counts{1, 4, 9, 16};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    if (a == "--counts") {
      counts.clear();
      for (char* p = argv[i + 1]; *p;) {
        counts.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    }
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
  int best = 0;
  std::vector<std::pair<int, double>> cpu_ms;
  for (int n : counts) {
    const Result r = RunControls(n, cam.base_url(), seconds);
    if (!r.ran) return 0;
    std::printf("controls %d: slowest %.1f fps, %.2f ms CPU per shown frame\n", n, r.slowest_fps,
                r.cpu_per_frame_ms);
    std::fflush(stdout);
    if (r.slowest_fps >= kFullRate) best = n;
    cpu_ms.emplace_back(n, r.cpu_per_frame_ms);
  }
  std::printf("full rate (>= %.1f fps each) up to %d controls\n", kFullRate, best);
  const double ffmpeg_ms = FfmpegCpuPerFrame_ms(cam.base_url(), 10);
  if (ffmpeg_ms > 0)
    for (const auto& [n, ms] : cpu_ms)
      std::printf("ratio live_cpu_per_frame_%d = %.3f\n  ours %.2f ms, ffmpeg %.2f ms per %dx%d picture\n", n,
                  ms / ffmpeg_ms, ms, ffmpeg_ms, kWidth, kHeight);
  std::fflush(stdout);
  return 0;
}
