// CPU time of SaveFile of a 1920x1080 back buffer (codec 1: row flips, the
// RGB conversion, compression at quality 100 and the file write) against
// `cjpeg -quality 100` of the same picture as a binary PPM, interleaved.
// cjpeg's start-up (its run on a 1x1 PPM) is taken off its figure. Prints
// `ratio save_cpu = <ours / cjpeg>`.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/harness.h"
#include "plat/com_inplace.h"
#include "plat/com_variant.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

using namespace plat;

namespace {

void WritePpm(const std::string& path, const std::vector<std::uint32_t>& top_down, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  std::vector<char> row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = top_down[static_cast<std::size_t>(y) * w + x];
      row[3 * x] = static_cast<char>(p >> 16), row[3 * x + 1] = static_cast<char>(p >> 8);
      row[3 * x + 2] = static_cast<char>(p);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace

int main() {
  constexpr int kW = 1920, kH = 1080;
  const std::string dir = std::filesystem::temp_directory_path() / ("save_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  if (!SelectWindowBackend("headless")) return 1;
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kW, kH,
                                   nullptr);
  ComPtr<quenlark::IQuenlarkCtrl> control;
  if (!host || FAILED(CreateComInstance<quenlark::CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl,
                                                                 control.PutVoid())))
    return 1;
  ComPtr<InPlaceSite> site = InPlaceSite::Create(host, RECT{0, 0, kW, kH});
  if (FAILED(site->Activate(control.get()))) return 1;
  auto& ctrl = *static_cast<quenlark::CQuenlarkCtrl*>(control.get());
  ctrl.put_ImageFormat(1);
  ctrl.put_ViewWidth(kW);
  ctrl.put_ViewHeight(kH);

  // A picture with detail everywhere, as a camera's would have.
  std::vector<std::uint32_t> top_down(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      auto r = static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(x * 0.05 + y * 0.013));
      auto g = static_cast<std::uint32_t>((x * y) & 0xFF), b = static_cast<std::uint32_t>((x ^ y) & 0xFF);
      top_down[static_cast<std::size_t>(y) * kW + x] = (r << 16) | (g << 8) | b;
    }
  std::vector<std::uint32_t> bottom_up(top_down.size());
  for (int y = 0; y < kH; ++y)
    std::copy_n(top_down.begin() + static_cast<std::ptrdiff_t>(kH - 1 - y) * kW, kW,
                bottom_up.begin() + static_cast<std::ptrdiff_t>(y) * kW);
  const BITMAPINFOHEADER header{40, kW, kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ctrl.DrawImage(&header, bottom_up.data(), 1);
  const std::string ppm = dir + "/view.ppm", one = dir + "/one.ppm";
  WritePpm(ppm, top_down, kW, kH);
  WritePpm(one, {0}, 1, 1);

  BSTR target = BstrFromUtf8(dir + "/ours.jpg");
  const auto ours = [&] {
    LONG result = -1;
    const double start = bench::ProcessCpuSeconds();
    ctrl.SaveFile(target, &result);
    const double spent = bench::ProcessCpuSeconds() - start;
    return result == 0 ? spent : -1.0;
  };
  const auto cjpeg = [&] {
    int status = 0, status_one = 0;
    const double full = bench::ChildCpuSeconds("cjpeg -quality 100 '" + ppm + "' > '" + dir + "/ref.jpg'", &status);
    const double start_up =
        bench::ChildCpuSeconds("cjpeg -quality 100 '" + one + "' > '" + dir + "/one.jpg'", &status_one);
    return status == 0 && status_one == 0 ? full - start_up : -1.0;
  };
  bench::Report({"save_cpu", "ms", "cjpeg -quality 100", 1e3, 1.3}, bench::Interleave(9, ours, cjpeg));
  SysFreeString(target);
  site->Close();
  control.Reset();
  DestroyWindow(host);
  std::filesystem::remove_all(dir);
  return 0;
}
