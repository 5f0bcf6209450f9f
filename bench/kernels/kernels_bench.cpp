// kernels_bench: a 1920 x 1080 BGRx picture turned by a quarter turn against
// cv::rotate and against memcpy of the same bytes, and turned by 30 degrees
// with bilinear and cubic sampling against cv::warpAffine (INTER_LINEAR,
// INTER_CUBIC), all on one thread, by the portable variant 0 and by the
// variant that SelectProcessorVariant picks. Each call takes the next picture
// of a ring larger than the last-level cache, so every side reads and writes
// memory, not cache; the sides run in interleaved rounds. Prints the
// harness's ratio and table lines.
//
//   kernels_bench [rounds]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.h"
#include "imagekernels/processor.h"
#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"
#include "imagekernels/variants.h"

namespace ik = imagekernels;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// CPU seconds per call of f(i) over one walk of the ring of n pictures.
double PerCall(int n, const std::function<void(int)>& f) {
  const double t0 = bench::ThreadCpuSeconds();
  for (int i = 0; i < n; ++i) f(i);
  return (bench::ThreadCpuSeconds() - t0) / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(bench::kMinRounds, std::atoi(argv[1])) : 9;
  cv::setNumThreads(1);
  const int ring = bench::BuffersPastCache(std::size_t{kWidth} * kHeight * 4);
  std::vector<cv::Mat> src(ring);
  std::mt19937 rng(1);
  for (cv::Mat& m : src) {
    m.create(kHeight, kWidth, CV_8UC4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        m.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(x + y), static_cast<uint8_t>(x * 3),
                                          static_cast<uint8_t>(rng()), 0);
  }
  const int src_step = static_cast<int>(src[0].step);

  ik::SelectProcessorVariant();
  const int best = ik::ProcessorVariantIndex.load();
  ik::ProcessorVariantIndex = 0;

  // Quarter turn: x' = y, y' = 1919 - x, a 1080 x 1920 picture, as cv::rotate's
  // counter-clockwise turn. Every side writes its own ring of targets.
  std::vector<cv::Mat> turned(ring), cv_turned(ring), copied(ring);
  for (int i = 0; i < ring; ++i) {
    turned[i] = cv::Mat(kWidth, kHeight, CV_8UC4, cv::Scalar::all(0));
    cv_turned[i] = cv::Mat(kWidth, kHeight, CV_8UC4, cv::Scalar::all(0));
    copied[i] = cv::Mat(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
  }
  auto quarter = [&](int v) {
    return [&, v](int i) {
      ik::KernelVariants[v].rotate_by_angle(src[i].data, {kWidth, kHeight}, src_step, {0, 0, kWidth, kHeight},
                                            turned[i].data, static_cast<int>(turned[i].step),
                                            {0, 0, kHeight, kWidth}, 4, 90, 0, kWidth - 1, ik::kWarpLinear);
    };
  };
  auto cv_quarter = [&](int i) { cv::rotate(src[i], cv_turned[i], cv::ROTATE_90_COUNTERCLOCKWISE); };
  auto mem = [&](int i) { std::memcpy(copied[i].data, src[i].data, src[i].total() * src[i].elemSize()); };

  // 30 degrees about the centre, same size, bilinear and cubic; the quarter
  // turn's targets are the same bytes, reused as same-size pictures.
  const double angle = 30;
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kWidth * 0.5f, kHeight * 0.5f), angle, 1.0);
  std::vector<cv::Mat> warped(ring), cv_warped(ring);
  for (int i = 0; i < ring; ++i) {
    warped[i] = turned[i].reshape(4, kHeight);
    cv_warped[i] = cv_turned[i].reshape(4, kHeight);
  }
  auto turn = [&](int v, int interpolation) {
    return [&, v, interpolation](int i) {
      ik::KernelVariants[v].rotate_about_centre32(src[i].data, {kWidth, kHeight}, src_step, {0, 0, kWidth, kHeight},
                                                  warped[i].data, static_cast<int>(warped[i].step),
                                                  {0, 0, kWidth, kHeight}, angle, kWidth * 0.5, kHeight * 0.5,
                                                  interpolation);
    };
  };
  auto cv_turn = [&](int flags) {
    return [&, flags](int i) {
      cv::warpAffine(src[i], cv_warped[i], m, cv_warped[i].size(), flags, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    };
  };

  // Warm every buffer once (page faults out of the rounds) and check the turn.
  for (int i = 0; i < ring; ++i) {
    quarter(best)(i);
    cv_quarter(i);
    mem(i);
  }
  if (cv::norm(turned[0], cv_turned[0], cv::NORM_INF) != 0) {
    std::fprintf(stderr, "quarter turn differs from cv::rotate\n");
    return 1;
  }
  auto walk = [&](std::function<void(int)> f) { return [&, f] { return PerCall(ring, f); }; };
  for (int v : {0, best}) {
    const std::string tag = v == 0 ? "" : "_best_variant";
    // Goals: the portable variant's quarter turn 0.5 and bilinear turn 1.0;
    // the best variant's quarter turn 0.67, bilinear 0.5, cubic 1.0.
    const bool portable = v == 0;
    bench::Report({"quarter_turn" + tag + "_vs_cv_rotate", "ms", "cv::rotate", 1e3, portable ? 0.5 : 0.67},
                  bench::Interleave(rounds, walk(quarter(v)), walk(cv_quarter)));
    bench::Report({"quarter_turn" + tag + "_vs_memcpy", "ms", "memcpy", 1e3, 0},
                  bench::Interleave(rounds, walk(quarter(v)), walk(mem)));
    bench::Report({"bilinear_rotation" + tag + "_vs_cv_warpaffine", "ms", "cv::warpAffine", 1e3, portable ? 1.0 : 0.5},
                  bench::Interleave(rounds, walk(turn(v, ik::kWarpLinear)), walk(cv_turn(cv::INTER_LINEAR))));
    bench::Report({"cubic_rotation" + tag + "_vs_cv_warpaffine", "ms", "cv::warpAffine", 1e3, portable ? 0 : 1.0},
                  bench::Interleave(rounds, walk(turn(v, ik::kWarpCubic)), walk(cv_turn(cv::INTER_CUBIC))));
    if (best == 0) break;
  }
  std::printf("best variant %d; ring of %d pictures %dx%d BGRx (last-level cache %zu MB), one thread\n", best, ring,
              kWidth, kHeight, bench::LastLevelCacheBytes() >> 20);
  return 0;
}
