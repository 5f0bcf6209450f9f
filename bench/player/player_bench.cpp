// CPU per frame of live Motion JPEG, 1920x1080 at 30 fps from camsim, from the
// frame queue to the window: the draw worker's thread (decode thinning, decode,
// the player's bookkeeping and the drawing entry, which stretches each picture
// into a 1280x720 view with the platform's StretchDIBits), against the
// TurboJPEG decode of the same frames to BGRX bottom-up rows and the faster of
// pixman and OpenCV scaling them to 1280x720 by nearest sampling; and the
// same without the stretch against the decode alone. Interleaved rounds.
//
// Prints the harness's ratio and table lines. Build without sanitizers.
#include <signal.h>
#include <turbojpeg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/harness.h"
#include "../common/pixman_reference.h"
#include "media/jpeg_file.h"
#include "media/jpeg_view.h"
#include "plat/gdi.h"
#include "plat/window.h"

namespace {

constexpr int kWarmup = 45;    // past the decode thinning's first measuring second
constexpr int kMeasured = 150;  // 5 s at 30 fps
constexpr int kViewW = 1280, kViewH = 720;

using bench::ThreadCpuSeconds;

// The drawing entry: stretches each picture into a 1280x720 view bitmap and
// samples the draw thread's CPU clock; keeps the JPEGs for the reference.
class BenchHost : public media::IJpegViewHost {
 public:
  explicit BenchHost(bool stretch) : stretch_(stretch) {
    dc_ = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO info{};
    info.bmiHeader = {40, kViewW, kViewH, 1, 32, plat::BI_RGB, kViewW * kViewH * 4, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
    plat::SelectObject(dc_, bitmap_);
    plat::SetStretchBltMode(dc_, plat::COLORONCOLOR);
  }
  ~BenchHost() override {
    plat::DeleteDC(dc_);
    plat::DeleteObject(bitmap_);
  }
  plat::HWND GetControlWindow() override { return nullptr; }
  plat::DWORD GetFileCount() override { return 0; }
  long DrawImage(const plat::BITMAPINFOHEADER* header, const void* pixels, int) override {
    if (stretch_) {
      plat::BITMAPINFO info{};
      info.bmiHeader = *header;
      if (plat::StretchDIBits(dc_, 0, 0, kViewW, kViewH, 0, 0, header->biWidth, header->biHeight, pixels, &info,
                              plat::DIB_RGB_COLORS, plat::SRCCOPY) == 0)
        ++stretch_failures;
    }
    const int n = ++frames;
    if (n == kWarmup) cpu_start = ThreadCpuSeconds();
    if (n > kWarmup && n <= kWarmup + kMeasured && view && collect) {
      std::vector<std::uint8_t> jpeg(2 * 1024 * 1024);
      std::size_t size = jpeg.size();
      // The JPEG-copy lock is free here: the player stored the copy before drawing.
      if (view->CopyCurrentJpeg(jpeg.data(), &size) == plat::S_OK) {
        jpeg.resize(size);
        jpegs.push_back(std::move(jpeg));
      }
    }
    if (n == kWarmup + kMeasured) cpu_end = ThreadCpuSeconds();
    return 1;
  }
  media::CJpegView* view = nullptr;
  bool collect = false;  // keep the shown JPEGs (a run of its own: the copies cost)
  int stretch_failures = 0;
  std::atomic<int> frames{0};
  double cpu_start = 0, cpu_end = 0;
  std::vector<std::vector<std::uint8_t>> jpegs;  // written on the draw thread only until the end

 private:
  bool stretch_;
  plat::HDC dc_ = nullptr;
  plat::HBITMAP bitmap_ = nullptr;
};

// One live run: the draw thread's CPU seconds per frame; with collect, the
// shown JPEGs instead. False when the frames did not come.
bool Run(int port, bool stretch, bool collect, double* ours, std::vector<std::vector<std::uint8_t>>* jpegs) {
  BenchHost host(stretch);
  host.collect = collect;
  {
    media::CJpegView view(&host);
    host.view = &view;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    view.SetHttpPort(port);
    view.SetJPEGPushUrl(base + "/live?fps=30&size=1920x1080");
    view.SetJPEGPushStopUrl(base + "/stop");
    view.SetViewWidth(kViewW);
    view.SetViewHeight(kViewH);
    view.StartLive();
    for (int i = 0; i < 600 && host.frames < kWarmup + kMeasured; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    view.StopLive();
    host.view = nullptr;
  }
  if (host.frames < kWarmup + kMeasured || host.stretch_failures) return false;
  *ours = (host.cpu_end - host.cpu_start) / kMeasured;
  if (jpegs) *jpegs = std::move(host.jpegs);
  return true;
}

// The reference over the frames, once each: the TurboJPEG decode into one
// 1920x1080 BGRX buffer, then (with scale) its nearest scaling to the view.
// CPU seconds per frame.
class Reference {
 public:
  Reference() : tj_(tjInitDecompress()), rows_(1920 * 1080), view_(kViewW * kViewH), scale_(rows_.data(), 1920, 1080, view_.data(), kViewW, kViewH, false) {}
  ~Reference() { tjDestroy(tj_); }
  double SecondsPerFrame(const std::vector<std::vector<std::uint8_t>>& jpegs, bool scale) {
    // The faster scaler of this round's first frame does the round.
    bool pixman = true;
    const double start = ThreadCpuSeconds();
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
      const auto& jpeg = jpegs[i];
      if (tjDecompress2(tj_, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                        reinterpret_cast<unsigned char*>(rows_.data()), 1920, 0, 1080, TJPF_BGRX,
                        TJFLAG_BOTTOMUP) != 0)
        return -1;
      if (!scale) continue;
      if (i == 0) {
        const double p0 = ThreadCpuSeconds();
        scale_.Pixman();
        const double p1 = ThreadCpuSeconds();
        scale_.OpenCv();
        pixman = p1 - p0 <= ThreadCpuSeconds() - p1;
      } else if (pixman) {
        scale_.Pixman();
      } else {
        scale_.OpenCv();
      }
    }
    return (ThreadCpuSeconds() - start) / static_cast<double>(jpegs.size());
  }

 private:
  tjhandle tj_;
  std::vector<std::uint32_t> rows_, view_;
  bench::ScaleReference scale_;
};

}  // namespace

int main() {
  plat::SelectWindowBackend("headless");
  pid_t cam = -1;
  int port = 0;
  if (!bench::StartCamsim({"--size", "1920x1080", "--cycle", "30", "--preload"}, &cam, &port)) {
    std::fprintf(stderr, "camsim did not start\n");
    return 1;
  }
  int rc = 0;
  std::vector<std::vector<std::uint8_t>> jpegs;
  double unused = 0;
  if (!Run(port, false, true, &unused, &jpegs) || jpegs.empty()) {
    std::fprintf(stderr, "the live frames did not come\n");
    rc = 1;
  }
  Reference reference;
  for (bool stretch : {true, false}) {
    if (rc) break;
    auto ours = [&] {
      double s = 0;
      return Run(port, stretch, false, &s, nullptr) ? s : -1.0;
    };
    bench::Report({stretch ? "player_live_queue_to_window" : "player_live_queue_to_drawimage", "ms",
                   stretch ? "TurboJPEG + " + bench::ScaleReference::NameOf(false) : "TurboJPEG", 1e3, 1.15},
                  bench::Interleave(5, ours, [&] { return reference.SecondsPerFrame(jpegs, stretch); }));
  }
  std::printf("  %zu frames of camsim's 1080p stream at 30 fps\n", jpegs.size());
  kill(cam, SIGTERM);
  waitpid(cam, nullptr, 0);
  return rc;
}
