// Shared by the drawing benchmarks: pixman scaling of
// one x8r8g8b8 picture, the reference the stretch modes are measured against.
#pragma once

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "median.h"

namespace bench {

// Median time of pixman scaling src (sw x sh) into dst (dw x dh) with filter,
// or with a separable box convolution (area averaging) when box is true.
inline double PixmanScaleMs(std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh,
                            pixman_filter_t filter, bool box) {
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, src, sw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, dst, dw * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sw) / dw), pixman_double_to_fixed(double(sh) / dh));
  pixman_image_set_transform(s, &t);
  if (box) {
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(double(sw) / dw), pixman_double_to_fixed(double(sh) / dh), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    std::free(params);
  } else {
    pixman_image_set_filter(s, filter, nullptr, 0);
  }
  const double ms =
      MedianMs([&] { pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh); });
  pixman_image_unref(s);
  pixman_image_unref(d);
  return ms;
}

}  // namespace bench
