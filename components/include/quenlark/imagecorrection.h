// The face of the fish-eye correction library.
//
// The library ("ImageCorrection.dll", that is libImageCorrection.so, loaded
// with plat::LoadLibrary) exports two C functions: GetInstance makes one
// correction object for an identifier text, ReleaseInstance destroys it. The
// object turns a fish-eye circle picture into corrected views. Per stream:
// setFishEyeInfo for each fish-eye information block; per frame setImageSource
// then getImageResult; the crop operations when a crop frame moves; reset when
// the stream is cleared or its information stops.
//
// Every operation returns a 32-bit status, 0 for success. Pictures are 32 bits
// a pixel; a source picture is bottom-up. The object is not thread-safe: one
// thread uses it at a time.
#pragma once

#include <cstdint>

namespace quenlark::imagecorrection {

class CImageCorrection {
 public:
  // The decoded picture to correct. byte_count must be width * height * 4.
  virtual std::int32_t setImageSource(const std::uint8_t* pixels, std::int32_t byte_count, std::int32_t width,
                                      std::int32_t height) = 0;
  // Writes the corrected picture of view style view_style (1..4: one view of
  // width x height; 7: the quad view, each view width x height) into output.
  // *result_info receives a value of the library's own (the caller ignores it).
  virtual std::int32_t getImageResult(std::uint8_t* output, std::int32_t output_bytes, std::int32_t* result_info,
                                      std::int32_t view_style, std::int32_t width, std::int32_t height,
                                      std::int32_t flags) = 0;
  // A fish-eye information block (type 24) as the camera sent it.
  virtual std::int32_t setFishEyeInfo(const std::uint8_t* block, std::int32_t length_bytes) = 0;
  // Crop frames 1..6, in source-picture pixels.
  virtual std::int32_t setCropPos(std::int32_t crop, std::int32_t x, std::int32_t y) = 0;
  virtual std::int32_t getCropPos(std::int32_t crop, std::int32_t* x, std::int32_t* y) = 0;
  // Crop frames 1..6, in corrected-picture pixels.
  virtual std::int32_t setCropPosResult(std::int32_t crop, std::int32_t x, std::int32_t y) = 0;
  virtual std::int32_t getCropPosResult(std::int32_t crop, std::int32_t* x, std::int32_t* y) = 0;
  // Forgets the information, the source and the crop frames.
  virtual std::int32_t reset() = 0;

 protected:
  ~CImageCorrection() = default;  // destroyed through ReleaseInstance
};

// The exports. GetInstance answers nullptr when it cannot make an object.
using GetInstanceFn = CImageCorrection* (*)(const char* identifier);
using ReleaseInstanceFn = void (*)(CImageCorrection* object);

inline constexpr char kLibraryName[] = "ImageCorrection.dll";
inline constexpr char kGetInstanceExport[] = "GetInstance";
inline constexpr char kReleaseInstanceExport[] = "ReleaseInstance";
// The identifier the control passes to GetInstance: 16 characters.
inline constexpr char kInstanceIdentifier[] = "QuenlarkFishEye1";
static_assert(sizeof(kInstanceIdentifier) == 17);

}  // namespace quenlark::imagecorrection
