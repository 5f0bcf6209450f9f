// Edge smoothing of the portable variant, and the pixel blend every variant uses.
#include <cstring>

#include "geometry_spans.h"
#include "imagekernels/transform.h"
#include "pixel_traits.h"

namespace imagekernels {
namespace {

template <typename T>
void BlendElement(char* written, const char* other, double ww, double wo) {
  T a, b;
  std::memcpy(&a, written, sizeof(T));
  std::memcpy(&b, other, sizeof(T));
  const double v = a * ww + b * wo;
  const T out = sizeof(T) == 4 ? static_cast<T>(v) : static_cast<T>(static_cast<int>(v + 0.5));
  std::memcpy(written, &out, sizeof(T));
}

}  // namespace

void BlendEdgePixel(void* dst, int step, PixelTypeCode type, int xw, int yw, int xo, int yo, double ww, double wo) {
  const int element = ElementBytes(type);
  const int planes = IsPlanar(type) ? PlaneCount(type) : 1;
  const int channels = IsPlanar(type) ? 1 : PixelChannels(type);
  const int pixel = channels * element;
  for (int p = 0; p < planes; ++p) {
    void* base = IsPlanar(type) ? static_cast<void* const*>(dst)[p] : dst;
    char* w = RowAt(base, yw, step) + static_cast<ptrdiff_t>(xw) * pixel;
    const char* o = RowAt(base, yo, step) + static_cast<ptrdiff_t>(xo) * pixel;
    for (int c = 0; c < channels; ++c) {
      const int at = c * element;
      if (element == 1) BlendElement<uint8_t>(w + at, o + at, ww, wo);
      if (element == 2) BlendElement<uint16_t>(w + at, o + at, ww, wo);
      if (element == 4) BlendElement<float>(w + at, o + at, ww, wo);
    }
  }
}

void SmoothTransformedEdges(void* dst, int step, PixelTypeCode type, const Quad quad, int left, int top, int right,
                            int bottom, int clockwise) {
  SmoothEdgesWith<StdRounding>(dst, step, type, quad, left, top, right, bottom, clockwise);
}

}  // namespace imagekernels
