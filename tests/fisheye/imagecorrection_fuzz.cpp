// The correction library through its face: blocks, sizes, crops and output
// buffers from the input; a short buffer must never be overrun.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fisheye_correction.h"

namespace ic = quenlark::imagecorrection;

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  int Byte() { return size ? (--size, *data++) : 0; }
  int Word() { return Byte() << 8 | Byte(); }
  int Signed() { return static_cast<std::int16_t>(Word()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  ic::FishEyeCorrection lib;
  std::vector<std::uint8_t> src, out;
  while (in.size > 0) {
    switch (in.Byte() % 7) {
      case 0: {
        const int n = in.Byte() % 32;
        std::vector<std::uint8_t> block(n);
        for (auto& b : block) b = static_cast<std::uint8_t>(in.Byte());
        lib.setFishEyeInfo(block.data(), n - in.Byte() % 3);
        break;
      }
      case 1: {
        const int w = in.Byte() % 70, h = in.Byte() % 70;
        src.assign(static_cast<std::size_t>(w) * h * 4, static_cast<std::uint8_t>(in.Byte()));
        lib.setImageSource(src.data(), static_cast<std::int32_t>(src.size()) - in.Byte() % 5, w, h);
        break;
      }
      case 2: {
        const int style = in.Byte() % 9, w = in.Byte() % 60, h = in.Byte() % 60;
        const int k = style == 7 ? 2 : 1;
        const std::size_t need = static_cast<std::size_t>(w) * h * 4 * k * k;
        const std::size_t give = need - std::min<std::size_t>(need, static_cast<std::size_t>(in.Byte() % 3));
        out.assign(give, 0);
        std::int32_t info;
        lib.getImageResult(out.data(), static_cast<std::int32_t>(give), &info, style, w, h, in.Byte() % 3);
        break;
      }
      case 3: lib.setCropPos(in.Byte() % 8, in.Signed(), in.Signed()); break;
      case 4: lib.setCropPosResult(in.Byte() % 8, in.Signed(), in.Signed()); break;
      case 5: {
        std::int32_t x, y;
        lib.getCropPos(in.Byte() % 8, &x, &y);
        lib.getCropPosResult(in.Byte() % 8, &x, &y);
        break;
      }
      default: lib.reset(); break;
    }
  }
  return 0;
}
