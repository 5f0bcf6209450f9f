// kernels_bench: a 1920 x 1080 BGRx picture turned by a quarter turn against
// cv::rotate and against memcpy of the same bytes, and turned by 30 degrees
// with bilinear and cubic sampling against cv::warpAffine (INTER_LINEAR,
// INTER_CUBIC, one thread), by the portable variant 0 and by the variant that
// SelectProcessorVariant picks, each timed in turn with its reference. Prints
// "ratio <name> = <ours / reference>" lines, then the raw figures (median
// milliseconds). Build without sanitizers
// for meaningful figures.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imagekernels/processor.h"
#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"
#include "imagekernels/variants.h"
#include "median.h"

namespace ik = imagekernels;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  cv::setNumThreads(1);
  cv::Mat src(kHeight, kWidth, CV_8UC4);
  std::mt19937 rng(1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      src.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(x + y), static_cast<uint8_t>(x * 3),
                                          static_cast<uint8_t>(rng()), 0);
  const int src_step = static_cast<int>(src.step);

  ik::SelectProcessorVariant();
  const int best = ik::ProcessorVariantIndex.load();
  ik::ProcessorVariantIndex = 0;

  // Quarter turn: x' = y, y' = 1919 - x, a 1080 x 1920 picture, as cv::rotate's
  // counter-clockwise turn.
  cv::Mat ours_q(kWidth, kHeight, CV_8UC4, cv::Scalar::all(0)), ref_q;
  auto quarter = [&](int v) {
    return [&, v] {
      ik::KernelVariants[v].rotate_by_angle(src.data, {kWidth, kHeight}, src_step, {0, 0, kWidth, kHeight},
                                            ours_q.data, static_cast<int>(ours_q.step), {0, 0, kHeight, kWidth}, 4, 90,
                                            0, kWidth - 1, ik::kWarpLinear);
    };
  };
  auto cv_quarter = [&] { cv::rotate(src, ref_q, cv::ROTATE_90_COUNTERCLOCKWISE); };
  std::vector<uint8_t> copy(src.total() * src.elemSize());
  auto mem = [&] { std::memcpy(copy.data(), src.data, copy.size()); };

  // 30 degrees about the centre, same size, bilinear and cubic.
  const double angle = 30;
  cv::Mat ours(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0)), ref(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kWidth * 0.5f, kHeight * 0.5f), angle, 1.0);
  auto turn = [&](int v, int interpolation) {
    return [&, v, interpolation] {
      ik::KernelVariants[v].rotate_about_centre32(src.data, {kWidth, kHeight}, src_step, {0, 0, kWidth, kHeight},
                                                  ours.data, static_cast<int>(ours.step), {0, 0, kWidth, kHeight},
                                                  angle, kWidth * 0.5, kHeight * 0.5, interpolation);
    };
  };
  auto cv_turn = [&](int flags) {
    return [&, flags] {
      cv::warpAffine(src, ref, m, ref.size(), flags, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    };
  };

  // Each figure is timed in turn with its reference, so both see the same load.
  double t_quarter, t_cv_quarter, t_quarter_best, t_cv_quarter_best, t_mem, t_mem_best;
  bench::MedianPairMs(quarter(0), cv_quarter, runs, &t_quarter, &t_cv_quarter);
  bench::MedianPairMs(quarter(best), cv_quarter, runs, &t_quarter_best, &t_cv_quarter_best);
  bench::MedianPairMs(quarter(0), mem, runs, &t_quarter, &t_mem);
  bench::MedianPairMs(quarter(best), mem, runs, &t_quarter_best, &t_mem_best);
  double t_bilinear, t_cv_bilinear, t_bilinear_best, t_cv_bilinear_best;
  bench::MedianPairMs(turn(0, ik::kWarpLinear), cv_turn(cv::INTER_LINEAR), runs, &t_bilinear, &t_cv_bilinear);
  bench::MedianPairMs(turn(best, ik::kWarpLinear), cv_turn(cv::INTER_LINEAR), runs, &t_bilinear_best,
                      &t_cv_bilinear_best);
  double t_cubic, t_cv_cubic, t_cubic_best, t_cv_cubic_best;
  bench::MedianPairMs(turn(0, ik::kWarpCubic), cv_turn(cv::INTER_CUBIC), runs, &t_cubic, &t_cv_cubic);
  bench::MedianPairMs(turn(best, ik::kWarpCubic), cv_turn(cv::INTER_CUBIC), runs, &t_cubic_best, &t_cv_cubic_best);
  quarter(best)();
  cv_quarter();
  if (cv::norm(ours_q, ref_q, cv::NORM_INF) != 0) {
    std::fprintf(stderr, "quarter turn differs from cv::rotate\n");
    return 1;
  }
  std::printf("ratio quarter_turn_vs_cv_rotate = %.3f\n", t_quarter / t_cv_quarter);
  std::printf("ratio quarter_turn_vs_memcpy = %.3f\n", t_quarter / t_mem);
  std::printf("ratio quarter_turn_best_variant_vs_cv_rotate = %.3f\n", t_quarter_best / t_cv_quarter_best);
  std::printf("ratio quarter_turn_best_variant_vs_memcpy = %.3f\n", t_quarter_best / t_mem_best);
  std::printf("ratio bilinear_rotation_vs_cv_warpaffine = %.3f\n", t_bilinear / t_cv_bilinear);
  std::printf("ratio bilinear_rotation_best_variant_vs_cv_warpaffine = %.3f\n", t_bilinear_best / t_cv_bilinear_best);
  std::printf("ratio cubic_rotation_vs_cv_warpaffine = %.3f\n", t_cubic / t_cv_cubic);
  std::printf("ratio cubic_rotation_best_variant_vs_cv_warpaffine = %.3f\n", t_cubic_best / t_cv_cubic_best);
  std::printf("best_variant = %d\n", best);
  std::printf("quarter_turn_ms = %.3f\nquarter_turn_best_variant_ms = %.3f\ncv_rotate_ms = %.3f\nmemcpy_ms = %.3f\n",
              t_quarter, t_quarter_best, t_cv_quarter, t_mem);
  std::printf("bilinear_rotation_ms = %.3f\nbilinear_rotation_best_variant_ms = %.3f\ncv_warpaffine_linear_ms = %.3f\n",
              t_bilinear, t_bilinear_best, t_cv_bilinear);
  std::printf("cubic_rotation_ms = %.3f\ncubic_rotation_best_variant_ms = %.3f\ncv_warpaffine_cubic_ms = %.3f\n", t_cubic,
              t_cubic_best, t_cv_cubic);
  std::printf("runs = %d, picture = %dx%d BGRx\n", runs, kWidth, kHeight);
  return 0;
}
