#include "guarded_warp.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imagekernels/rotate.h"
#include "imagekernels/variants.h"

#if defined(__SANITIZE_ADDRESS__)
#define KERNELTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNELTEST_ASAN 1
#endif
#endif
#ifdef KERNELTEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kerneltest {
namespace ik = imagekernels;
namespace {

// One plane or interleaved picture with its step rounded up to 8 bytes, so
// every row starts on a shadow granule and its padding can be poisoned.
// With odd rows every row starts one byte further (a partial last granule of
// padding then stays unpoisoned).
struct GuardedPlane {
  std::vector<uint8_t> bytes;
  int step = 0;
  int row_bytes = 0;
  int rows = 0;
  int offset = 0;

  GuardedPlane(int row_bytes_, int rows_, int pad, int offset_) : row_bytes(row_bytes_), rows(rows_), offset(offset_) {
    step = (row_bytes + pad + 7) & ~7;
    bytes.assign(static_cast<size_t>(step) * rows + offset, kGuardByte);
  }
  uint8_t* Data() { return bytes.data() + offset; }
  void Poison(bool on) {
#ifdef KERNELTEST_ASAN
    for (int r = 0; r < rows; ++r) {
      uint8_t* pad = Data() + static_cast<size_t>(r) * step + row_bytes;
      if (on) {
        ASAN_POISON_MEMORY_REGION(pad, step - row_bytes);
      } else {
        ASAN_UNPOISON_MEMORY_REGION(pad, step - row_bytes);
      }
    }
#else
    (void)on;
#endif
  }
};

}  // namespace

WarpOutcome RunGuardedWarp(WarpCase c) {
  WarpOutcome out;
  const ik::PixelTypeCode t = c.type;
  const bool valid = ik::IsValidPixelType(t);
  const int element = valid ? ik::ElementBytes(t) : 1;
  const bool planar = valid && ik::IsPlanar(t);
  const int planes = planar ? ik::PlaneCount(t) : 1;
  const int pixel = planar ? element : (valid ? ik::PixelChannels(t) : 4) * element;
  const int sw = std::max(c.src_size.width, 1), sh = std::max(c.src_size.height, 1);
  const int dw = std::max(c.dst_size.width, 1), dh = std::max(c.dst_size.height, 1);
  // Keep the destination region inside the destination picture.
  ik::TransformRect& r = c.dst_roi;
  if (r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0) {
    r.x = std::min(r.x, dw - 1), r.y = std::min(r.y, dh - 1);
    r.width = std::min(r.width, dw - r.x), r.height = std::min(r.height, dh - r.y);
  }

  std::mt19937 rng(c.seed);
  std::vector<GuardedPlane> src, dst;
  const int offset = c.odd_rows ? 1 : 0;
  for (int p = 0; p < planes; ++p) {
    src.emplace_back(sw * pixel, sh, c.src_pad, offset);
    dst.emplace_back(dw * pixel, dh, c.dst_pad, offset);
    for (auto& b : src.back().bytes) b = static_cast<uint8_t>(rng());
  }
  if (element == 4) {
    // Finite float samples in 0..1000: the sums stay meaningful.
    std::uniform_real_distribution<float> value(0, 1000);
    for (auto& s : src)
      for (size_t i = offset; i + 4 <= s.bytes.size(); i += 4) {
        const float f = value(rng);
        std::memcpy(&s.bytes[i], &f, 4);
      }
  }
  std::vector<std::vector<uint8_t>> before;
  for (auto& d : dst) before.push_back(d.bytes);

  const void* src_array[4];
  void* dst_array[4];
  for (int p = 0; p < planes; ++p) src_array[p] = src[p].Data(), dst_array[p] = dst[p].Data();
  const void* s = planar ? static_cast<const void*>(src_array) : src[0].Data();
  void* d = planar ? static_cast<void*>(dst_array) : dst[0].Data();
  const ik::KernelVariant& v = ik::KernelVariants[static_cast<unsigned>(c.variant) < 6 ? c.variant : 0];
  for (auto& g : src) g.Poison(true);
  for (auto& g : dst) g.Poison(true);
  out.status = c.rotate ? v.rotate_by_angle(s, c.src_size, src[0].step, c.src_roi, d, dst[0].step, c.dst_roi, t,
                                            c.angle, c.x_shift, c.y_shift, c.interpolation)
                        : v.affine_transform(s, c.src_size, src[0].step, c.src_roi, d, dst[0].step, c.dst_roi, t,
                                             c.coeffs, c.interpolation);
  for (auto& g : src) g.Poison(false);
  for (auto& g : dst) g.Poison(false);

  // Bytes that may change: inside the region, the written elements of each pixel.
  const int written_bytes = planar ? element : (valid && ik::PixelLayout(t) == 2 ? 3 * element : pixel);
  for (int p = 0; p < planes && out.guards_intact; ++p) {
    const GuardedPlane& g = dst[p];
    for (size_t i = 0; i < g.bytes.size(); ++i) {
      if (g.bytes[i] == before[p][i]) continue;
      const int row = static_cast<int>((i - offset) / g.step), col_byte = static_cast<int>((i - offset) % g.step);
      const int col = col_byte / pixel, in_pixel = col_byte % pixel;
      const bool allowed = out.status == 0 && col_byte < g.row_bytes && row >= r.y && row < r.y + r.height &&
                           col >= r.x && col < r.x + r.width && in_pixel < written_bytes;
      if (!allowed) {
        out.guards_intact = false;
        out.fault = "plane " + std::to_string(p) + " row " + std::to_string(row) + " byte " +
                    std::to_string(col_byte) + " changed (status " + std::to_string(out.status) + ")";
        break;
      }
    }
  }
  out.used = c;
  out.src_step = src[0].step, out.dst_step = dst[0].step, out.offset = offset;
  for (auto& g : src) out.src.push_back(std::move(g.bytes));
  for (auto& g : dst) out.dst.push_back(std::move(g.bytes));
  return out;
}

}  // namespace kerneltest
