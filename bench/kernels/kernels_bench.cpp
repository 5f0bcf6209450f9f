// kernels_bench: a 1920 x 1080 BGRx picture turned by a quarter turn against
// cv::rotate and against memcpy of the same bytes, and turned by 30 degrees with
// bilinear sampling against cv::warpAffine (INTER_LINEAR, one thread).
// Prints "ratio <name> = <ours / reference>" lines, then the raw figures
// (median milliseconds). Build without sanitizers for meaningful figures.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"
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

  // Quarter turn: x' = y, y' = 1919 - x, a 1080 x 1920 picture, as cv::rotate's
  // counter-clockwise turn.
  cv::Mat ours_q(kWidth, kHeight, CV_8UC4, cv::Scalar::all(0)), ref_q;
  auto quarter = [&] {
    ik::RotateByAngle(src.data, {kWidth, kHeight}, src_step, {0, 0, kWidth, kHeight}, ours_q.data,
                      static_cast<int>(ours_q.step), {0, 0, kHeight, kWidth}, 4, 90, 0, kWidth - 1, ik::kWarpLinear);
  };
  auto cv_quarter = [&] { cv::rotate(src, ref_q, cv::ROTATE_90_COUNTERCLOCKWISE); };
  std::vector<uint8_t> copy(src.total() * src.elemSize());
  auto mem = [&] { std::memcpy(copy.data(), src.data, copy.size()); };

  // 30 degrees about the centre, same size, bilinear.
  const double angle = 30;
  cv::Mat ours_b(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0)), ref_b(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kWidth * 0.5f, kHeight * 0.5f), angle, 1.0);
  auto bilinear = [&] {
    ik::RotateAboutCentre32(src.data, {kWidth, kHeight}, src_step, {0, 0, kWidth, kHeight}, ours_b.data,
                            static_cast<int>(ours_b.step), {0, 0, kWidth, kHeight}, angle, kWidth * 0.5,
                            kHeight * 0.5, ik::kWarpLinear);
  };
  auto cv_bilinear = [&] {
    cv::warpAffine(src, ref_b, m, ref_b.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  };

  const double t_quarter = bench::MedianMs(quarter, runs), t_cv_quarter = bench::MedianMs(cv_quarter, runs);
  const double t_mem = bench::MedianMs(mem, runs);
  const double t_bilinear = bench::MedianMs(bilinear, runs), t_cv_bilinear = bench::MedianMs(cv_bilinear, runs);
  if (cv::norm(ours_q, ref_q, cv::NORM_INF) != 0) {
    std::fprintf(stderr, "quarter turn differs from cv::rotate\n");
    return 1;
  }
  std::printf("ratio quarter_turn_vs_cv_rotate = %.3f\n", t_quarter / t_cv_quarter);
  std::printf("ratio quarter_turn_vs_memcpy = %.3f\n", t_quarter / t_mem);
  std::printf("ratio bilinear_rotation_vs_cv_warpaffine = %.3f\n", t_bilinear / t_cv_bilinear);
  std::printf("quarter_turn_ms = %.3f\ncv_rotate_ms = %.3f\nmemcpy_ms = %.3f\n", t_quarter, t_cv_quarter, t_mem);
  std::printf("bilinear_rotation_ms = %.3f\ncv_warpaffine_ms = %.3f\n", t_bilinear, t_cv_bilinear);
  std::printf("runs = %d, picture = %dx%d BGRx\n", runs, kWidth, kHeight);
  return 0;
}
