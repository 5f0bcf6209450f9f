// CPU per shown picture of live H.264 1920x1080 at 30 fps over RTP from an
// ffmpeg sender on loopback, through the control (its graph, decoder threads
// and stretch mode at their defaults) into its 1280x720 window on the
// headless back end, against `ffmpeg -threads N -thread_type frame -i SDP
// -vf scale=1280:720:flags=neighbor,format=bgr0 -f null -` on the same
// stream, and against the same ffmpeg decoding to BGRA at the stream's size
// (`-pix_fmt bgra`, as live_video_bench's reference), N being the control's
// decoder thread count. Each side's start-up is
// taken off by a short and a long stream; the rounds are interleaved.
//
// Prints the harness's ratio and table lines. Build without sanitizers.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "../common/control_host.h"
#include "../common/harness.h"
#include "../common/rtp_stream.h"
#include "camsim_process.h"
#include "ctrl_test_api.h"
#include "plat/com_create.h"
#include "plat/com_inplace.h"
#include "plat/com_object.h"
#include "plat/settings.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 8, kShortSeconds = 2;
constexpr int kViewW = 1280, kViewH = 720;
constexpr LONG kH264 = 2;

// The control live on one run of the stream: (process CPU seconds, pictures drawn).
std::pair<double, long> Ours(const fs::path& stream, const std::string& camsim_url, LONG* threads) {
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "video_window_bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   kViewW, kViewH, nullptr);
  ComPtr<quenlark::IQuenlarkCtrl> control;
  CreateComInstance<quenlark::CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl, control.PutVoid());
  ComPtr<InPlaceSite> site = InPlaceSite::Create(host, RECT{0, 0, kViewW, kViewH});
  std::pair<double, long> result{0, 0};
  LONG port = 0;
  if (site->Activate(control.get()) == S_OK) {
    control->put_ImageFormat(kH264);
    control->put_ViewWidth(kViewW);
    control->put_ViewHeight(kViewH);
    control->put_FixUDPPort(1);
    bench::PutText(control.get(), u"H264StartUrl", camsim_url + "/stop");  // answered; the stream comes from ffmpeg
    if (SUCCEEDED(bench::CallMethod(control.get(), u"StartLive")) && control->get_UDPPort(&port) == S_OK && port > 0) {
      quenlark::CtrlTestApi api(control.get());
      const long drawn0 = api.SampleGrabberCB()->Drawn();
      const double cpu0 = bench::ProcessCpuSeconds();
      const pid_t sender = bench::SpawnShell(bench::RtpSendCommand(stream, port));
      int status = 0;
      while (waitpid(sender, &status, WNOHANG) == 0) bench::Pump(20);
      bench::Pump(300);  // the last pictures drain
      result = {bench::ProcessCpuSeconds() - cpu0, api.SampleGrabberCB()->Drawn() - drawn0};
      *threads = api.H264DecoderThreads();
      bench::CallMethod(control.get(), u"StopLive");
    }
  }
  site->Close();
  control.Reset();
  DestroyWindow(host);
  bench::Pump(0);
  return result;
}

}  // namespace

namespace {

// ffmpeg receiving and decoding one run of the stream to BGRA at its size, or
// with `scale` to BGR0 at the view's size: (CPU seconds, pictures).
std::pair<double, long> Reference(const fs::path& dir, const fs::path& stream, LONG threads, bool scale) {
  std::string output = "-pix_fmt bgra";
  if (scale) {
    output.clear();
    output.append("-vf scale=").append(std::to_string(kViewW)).append(":").append(std::to_string(kViewH));
    output.append(":flags=neighbor,format=bgr0");
  }
  return bench::FfmpegReceive(dir, stream, "-threads " + std::to_string(threads) + " -thread_type frame", output);
}

}  // namespace

int main(int argc, char** argv) {
  SelectWindowBackend("headless");
  char tmpl[] = "/tmp/quenlark-video-window-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  if (!bench::RegisterModule(dir / "registry", FILTERS_MODULE)) return 1;
  const std::string exe(argc > 0 ? argv[0] : "");
  camsim::CamsimProcess cam;
  if (!cam.Start(exe.substr(0, exe.rfind('/') + 1) + "camsim", {}, 60000)) {
    std::fprintf(stderr, "camsim did not start\n");
    return 1;
  }
  const fs::path stream = dir / "long.h264", short_stream = dir / "short.h264";
  auto make = [](int seconds, const fs::path& file) {
    return "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " +
           std::to_string(seconds) +
           " -c:v libx264 -preset veryfast -tune zerolatency -g 30 -bf 0 -pix_fmt yuv420p -f h264 " + file.string();
  };
  if (bench::Shell(make(kSeconds, stream) + " && " + make(kShortSeconds, short_stream)) != 0) {
    std::fprintf(stderr, "could not make the streams (ffmpeg with libx264)\n");
    return 1;
  }
  LONG threads = 1;
  const std::string url = cam.base_url();
  Ours(short_stream, url, &threads);  // the decoder's thread count for the reference
  auto ours = [&] { return bench::PerPicture(Ours(short_stream, url, &threads), Ours(stream, url, &threads)); };
  auto reference = [&](bool scale) {
    return [&, scale] {
      return bench::PerPicture(Reference(dir, short_stream, threads, scale), Reference(dir, stream, threads, scale));
    };
  };
  const std::string kind = "ffmpeg " + std::to_string(threads) + " frame threads";
  bench::Report({"h264_1080p30_rtp_to_window_1280x720", "ms", kind + " + scale", 1e3, 1.1},
                bench::Interleave(bench::kMinRounds, ours, reference(true)));
  bench::Report({"h264_1080p30_rtp_to_window_vs_decode_to_bgra", "ms", kind + " to bgra", 1e3, 1.15},
                bench::Interleave(bench::kMinRounds, ours, reference(false)));
  std::printf("  control decoder threads %ld\n", static_cast<long>(threads));
  cam.Stop();
  CoFreeUnusedLibraries();
  ClearSettingOverride(Setting::Registry);
  fs::remove_all(dir);
  return 0;
}
