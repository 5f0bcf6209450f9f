// Shared by the drawing benchmarks: the reference the stretch modes are
// measured against, scaling one x8r8g8b8 picture with pixman and with OpenCV
// (one thread) and counting the faster of the two. Nearest sampling is
// pixman's nearest filter against cv::resize INTER_NEAREST; area averaging is
// pixman's separable box convolution against INTER_AREA.
#pragma once

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.h"

namespace bench {

// CPU seconds of this thread per call of f, over `calls` calls.
inline double SecondsPerCall(const std::function<void()>& f, int calls = 5) {
  const double t0 = ThreadCpuSeconds();
  for (int i = 0; i < calls; ++i) f();
  return (ThreadCpuSeconds() - t0) / calls;
}

class ScaleReference {
 public:
  // src (sw x sh) into dst (dw x dh), 32-bit pixels, rows packed.
  ScaleReference(std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh, bool area)
      : area_(area), cv_src_(sh, sw, CV_8UC4, src), cv_dst_(dh, dw, CV_8UC4, dst) {
    cv::setNumThreads(1);
    src_ = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, src, sw * 4);
    dst_ = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, dst, dw * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sw) / dw), pixman_double_to_fixed(double(sh) / dh));
    pixman_image_set_transform(src_, &t);
    if (area) {
      int n = 0;
      pixman_fixed_t* params = pixman_filter_create_separable_convolution(
          &n, pixman_double_to_fixed(double(sw) / dw), pixman_double_to_fixed(double(sh) / dh), PIXMAN_KERNEL_IMPULSE,
          PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
      pixman_image_set_filter(src_, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
      std::free(params);
    } else {
      pixman_image_set_filter(src_, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    Pixman();
    OpenCv();
  }
  ~ScaleReference() {
    pixman_image_unref(src_);
    pixman_image_unref(dst_);
  }
  ScaleReference(const ScaleReference&) = delete;
  ScaleReference& operator=(const ScaleReference&) = delete;

  void Pixman() {
    pixman_image_composite32(PIXMAN_OP_SRC, src_, nullptr, dst_, 0, 0, 0, 0, 0, 0, pixman_image_get_width(dst_),
                             pixman_image_get_height(dst_));
  }
  void OpenCv() { cv::resize(cv_src_, cv_dst_, cv_dst_.size(), 0, 0, area_ ? cv::INTER_AREA : cv::INTER_NEAREST); }

  // One round's reference figure: the faster of the two, seconds per call.
  double StrongerSecondsPerCall() {
    return std::min(SecondsPerCall([&] { Pixman(); }), SecondsPerCall([&] { OpenCv(); }));
  }
  std::string Name() const { return NameOf(area_); }
  static std::string NameOf(bool area) { return area ? "pixman box / cv INTER_AREA" : "pixman / cv INTER_NEAREST"; }

 private:
  bool area_;
  pixman_image_t* src_ = nullptr;
  pixman_image_t* dst_ = nullptr;
  cv::Mat cv_src_, cv_dst_;
};

}  // namespace bench
