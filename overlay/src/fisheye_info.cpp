#include "overlay/fisheye_info.h"

#include "quenlark/formats/fisheye_block.h"

namespace overlay {

CFishEyeInfo::CFishEyeInfo() = default;

void CFishEyeInfo::ResetValues() {
  type_ = 24;
  length_ = 0;
  value4_ = 0;
  mode_ = -1;
  mode1_type_ = mode2_type_ = value2_ = width_ = height_ = lens_high4_ = 0;
  value3_ = 1;
  lens_ = -1;
}

void CFishEyeInfo::Clear() { ResetValues(); }

int CFishEyeInfo::Parse(const std::uint8_t* data, std::size_t length_bytes) {
  quenlark::formats::FishEyeBlock b;
  const quenlark::formats::FishEyeBlockStatus s = quenlark::formats::DecodeFishEyeBlock(data, length_bytes, &b);
  if (s == quenlark::formats::kFishEyeBlockMissing) return kMissing;
  if (s == quenlark::formats::kFishEyeBlockEmpty) return kNoBuffer;
  if (s != quenlark::formats::kFishEyeBlockOk) {
    if (b.mode == 3) {  // the header values are taken
      type_ = b.type;
      length_ = b.length;
      value4_ = b.value4;
      mode_ = b.mode;
    }
    return kBad;
  }
  type_ = b.type;
  length_ = b.length;
  value4_ = b.value4;
  mode_ = b.mode;
  mode1_type_ = b.mode1_type;
  mode2_type_ = b.mode2_type;
  value2_ = b.value2;
  width_ = b.width;
  height_ = b.height;
  value3_ = b.value3;
  lens_ = b.lens;
  lens_high4_ = b.lens_high4;
  for (int i = 0; i < kPositions; ++i) {
    x_[i] = i < 4 ? b.x[i] : 0;
    y_[i] = i < 4 ? b.y[i] : 0;
  }
  return kOk;
}

int CFishEyeInfo::GetMode(std::int32_t* mode) const {
  if (mode) *mode = mode_;
  return kOk;
}

int CFishEyeInfo::GetMode1Type(std::int32_t* type) const {
  if (type) *type = mode1_type_;
  return kOk;
}

int CFishEyeInfo::GetMode2Type(std::int32_t* type) const {
  if (type) *type = mode2_type_;
  return kOk;
}

int CFishEyeInfo::GetLensValue(std::int32_t* value) const {
  if (value) *value = lens_;
  return kOk;
}

int CFishEyeInfo::GetResolution(std::int32_t* width, std::int32_t* height) const {
  if (width && height) *width = width_, *height = height_;
  return kOk;
}

int CFishEyeInfo::GetPosition(int index, std::int32_t* x, std::int32_t* y) const {
  if (index < 1 || index > kPositions) return kBad;
  if (!x || !y) return kMissing;
  *x = x_[index - 1];
  *y = y_[index - 1];
  return kOk;
}

int CFishEyeInfo::ViewType() const {
  if (mode_ == 0) return 0;
  if (mode_ == 2) {
    switch (mode2_type_) {
      case 0: return 1;
      case 1: return 2;
      case 2: return 3;
      case 3: return 4;
      case 6: return 7;
      default: return -1;
    }
  }
  if (mode_ == 1 && (mode1_type_ == 0 || mode1_type_ == 1)) return 9 + mode1_type_;
  return -1;
}

}  // namespace overlay
