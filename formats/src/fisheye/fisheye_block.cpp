#include "quenlark/formats/fisheye_block.h"

namespace quenlark::formats {
namespace {

std::int32_t Word(const std::uint8_t* data, int n) { return data[2 * n] << 8 | data[2 * n + 1]; }

}  // namespace

void FishEyeResolution(int code, std::int32_t* width, std::int32_t* height) {
  static constexpr std::int32_t kSizes[6][2] = {{0, 0}, {320, 240}, {640, 480}, {640, 640}, {1280, 960}, {2048, 1536}};
  const int c = code >= 1 && code <= 5 ? code : 0;
  *width = kSizes[c][0];
  *height = kSizes[c][1];
}

FishEyeBlockStatus DecodeFishEyeBlock(const std::uint8_t* data, std::size_t length_bytes, FishEyeBlock* out) {
  if (data == nullptr) return kFishEyeBlockMissing;
  if (length_bytes == 0) return kFishEyeBlockEmpty;
  if (length_bytes < kFishEyeHeaderBytes || Word(data, 0) != kFishEyeBlockType) return kFishEyeBlockBad;
  const std::int32_t w2 = Word(data, 2);
  FishEyeBlock b;
  b.length = Word(data, 1);
  b.value4 = w2 >> 12 & 0xf;
  b.mode = w2 >> 10 & 3;
  if (b.mode == 3) {
    *out = b;
    return kFishEyeBlockBad;
  }
  if (b.mode == 0) {
    if (length_bytes < kFishEyeCircleBlockBytes) return kFishEyeBlockBad;
    b.value2 = w2 >> 8 & 3;
    FishEyeResolution(w2 >> 4 & 0xf, &b.width, &b.height);
    b.value3 = w2 >> 1 & 7;
    const std::int32_t w3 = Word(data, 3);
    b.lens = w3 & 0xfff;
    b.lens_high4 = w3 >> 12 & 0xf;
    for (int i = 0; i < 4; ++i) {
      b.x[i] = Word(data, 4 + 2 * i);
      b.y[i] = Word(data, 5 + 2 * i);
    }
  } else if (b.mode == 1) {
    b.mode1_type = w2 >> 8 & 3;
  } else {
    b.mode2_type = w2 >> 6 & 0xf;
  }
  *out = b;
  return kFishEyeBlockOk;
}

}  // namespace quenlark::formats
