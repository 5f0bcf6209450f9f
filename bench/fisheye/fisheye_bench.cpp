// fisheye_bench: a 2048 x 2048 fish-eye circle corrected into a 1920 x 1080
// view (style 1) and into the quad view of four 960 x 540 views (style 7),
// with the table warm, against cv::remap (INTER_LINEAR, BORDER_CONSTANT, one
// thread) with maps converted to CV_16SC2 + CV_16UC1 for the same geometry;
// and one table rebuild against one remap, in interleaved rounds of one call
// each (argv[1] rounds, 21 by default). Build without sanitizers for
// meaningful figures.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fisheye_correction.h"
#include "harness.h"

namespace ic = quenlark::imagecorrection;

namespace {

constexpr int kSide = 2048;

// Maps of one view (the model of the library's class comment) into map_x,
// map_y at (x0, y0) of a top-down picture, for a top-down source.
void ViewMaps(double f, double px, double py, int w, int h, int x0, int y0, cv::Mat& mx, cv::Mat& my) {
  const double cx = kSide / 2.0, cy = kSide / 2.0, r0 = std::hypot(px - cx, py - cy);
  const double t0 = 2 * std::atan(r0 / (2 * f)), p0 = r0 > 0 ? std::atan2(py - cy, px - cx) : -std::numbers::pi / 2;
  const double ct = std::cos(t0), st = std::sin(t0), cp = std::cos(p0), sp = std::sin(p0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const double a = i + 0.5 - w / 2.0, b = j + 0.5 - h / 2.0, c = w / 2.0;
      const double vx = -ct * b + st * c, vy = a, vz = st * b + ct * c;
      const double dx = cp * vx - sp * vy, dy = sp * vx + cp * vy;
      const double theta = std::atan2(std::hypot(dx, dy), vz), phi = std::atan2(dy, dx);
      float u = -1000, v = -1000;
      if (theta <= std::numbers::pi / 2) {
        const double r = 2 * f * std::tan(theta / 2);
        u = static_cast<float>(cx + r * std::cos(phi) - 0.5);
        v = static_cast<float>(cy + r * std::sin(phi) - 0.5);
      }
      mx.at<float>(y0 + j, x0 + i) = u;
      my.at<float>(y0 + j, x0 + i) = v;
    }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  cv::setNumThreads(1);
  // A smooth circle filling the square (f = side / 4), top-down for OpenCV and
  // bottom-up for the library.
  cv::Mat src(kSide, kSide, CV_8UC4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      src.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(128 + 100 * std::sin(x / 37.0)),
                                          static_cast<uint8_t>(128 + 100 * std::cos(y / 41.0)),
                                          static_cast<uint8_t>((x + y) / 16), 0);
  cv::Mat bottom_up;
  cv::flip(src, bottom_up, 0);
  const double f = kSide / 4.0;
  const double mid_x = kSide / 2.0 + f * std::cos(0.6), mid_y = kSide / 2.0 + f * std::sin(0.6);

  ic::FishEyeCorrection lib;
  lib.setCropPos(1, static_cast<int>(mid_x), static_cast<int>(mid_y));
  std::vector<std::uint8_t> out(1920 * 1080 * 4);
  std::int32_t info = 0;
  auto ours = [&](int style, int w, int h) {
    lib.setImageSource(bottom_up.data, kSide * kSide * 4, kSide, kSide);
    if (lib.getImageResult(out.data(), static_cast<std::int32_t>(out.size()), &info, style, w, h, 1) != 0) std::abort();
  };

  // The reference maps, with the crops the library uses.
  cv::Mat fx(1080, 1920, CV_32FC1), fy(1080, 1920, CV_32FC1), single1, single2, quad1, quad2;
  ViewMaps(f, std::trunc(mid_x), std::trunc(mid_y), 1920, 1080, 0, 0, fx, fy);
  cv::convertMaps(fx, fy, single1, single2, CV_16SC2);
  ours(7, 960, 540);  // the library knows the geometry: it answers the unset crops
  std::int32_t px[4], py[4];
  for (int n = 1; n <= 4; ++n) lib.getCropPos(n, &px[n - 1], &py[n - 1]);
  for (int n = 0; n < 4; ++n) ViewMaps(f, px[n], py[n], 960, 540, (n % 2) * 960, (n / 2) * 540, fx, fy);
  cv::convertMaps(fx, fy, quad1, quad2, CV_16SC2);
  cv::Mat ref;
  auto remap = [&](const cv::Mat& m1, const cv::Mat& m2) {
    cv::remap(src, ref, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  };

  // Interleaved rounds of one call each, after a warm-up call of each.
  auto timed = [](const std::function<void()>& f) {
    return [f] {
      const double t0 = bench::WallSeconds();
      f();
      return bench::WallSeconds() - t0;
    };
  };
  const auto single = timed([&] { ours(1, 1920, 1080); }), cv_single = timed([&] { remap(single1, single2); });
  single();
  cv_single();
  bench::Report({"fisheye_view_1920x1080", "ms", "cv::remap", 1e3, 1.0}, bench::Interleave(runs, single, cv_single));
  // Agreement: the library's bottom-up output against the remap.
  cv::Mat ours_img(1080, 1920, CV_8UC4, out.data()), ours_top;
  cv::flip(ours_img, ours_top, 0);
  const double psnr_single = cv::PSNR(ours_top, ref);
  const auto quad = timed([&] { ours(7, 960, 540); }), cv_quad = timed([&] { remap(quad1, quad2); });
  quad();
  cv_quad();
  bench::Report({"fisheye_quad_4x960x540", "ms", "cv::remap", 1e3, 1.0}, bench::Interleave(runs, quad, cv_quad));
  cv::flip(ours_img, ours_top, 0);
  const double psnr_quad = cv::PSNR(ours_top, ref);
  // A rebuild: the crop moves each time.
  int step = 0;
  const auto rebuild = timed([&] {
    lib.setCropPos(1, static_cast<int>(mid_x) + (++step % 2), static_cast<int>(mid_y));
    ours(1, 1920, 1080);
  });
  bench::Report({"fisheye_table_rebuild_vs_remap", "ms", "cv::remap", 1e3, 0},
                bench::Interleave(runs, rebuild, cv_single));
  std::printf("  PSNR against the remap: view %.1f dB, quad %.1f dB\n", psnr_single, psnr_quad);
  return psnr_single >= 40 && psnr_quad >= 40 ? 0 : 1;
}
