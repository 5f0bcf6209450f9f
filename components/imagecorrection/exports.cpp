// The two exports of the correction library.
#include <cstring>
#include <new>

#include "fisheye_correction.h"

namespace ic = quenlark::imagecorrection;

extern "C" __attribute__((visibility("default"))) ic::CImageCorrection* GetInstance(const char* identifier) {
  if (identifier == nullptr || std::strcmp(identifier, ic::kInstanceIdentifier) != 0) return nullptr;
  return new (std::nothrow) ic::FishEyeCorrection();
}

extern "C" __attribute__((visibility("default"))) void ReleaseInstance(ic::CImageCorrection* object) {
  delete static_cast<ic::FishEyeCorrection*>(object);
}
