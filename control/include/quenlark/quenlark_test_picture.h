// IQuenlarkTestPicture: a private interface of the control, reached by
// QueryInterface only (not in the member table), that hands the control a
// decoded picture the way the media graph's picture callback does. Tests and
// the viewer use it to show pictures before any decoder runs.
#pragma once

#include "plat/bitmap.h"
#include "plat/com_base.h"

namespace quenlark {

inline constexpr plat::IID IID_IQuenlarkTestPicture{
    0x5B1E7C2A, 0x93D4, 0x4F61, {0xA8, 0x0B, 0x6C, 0x27, 0xE1, 0x49, 0x3D, 0x85}};

class IQuenlarkTestPicture : public plat::IUnknown {
 public:
  static constexpr const plat::IID& kIid = IID_IQuenlarkTestPicture;
  // Draws a 32-bit bottom-up picture as a new frame. header->biSize must be
  // 40, biBitCount 32, biPlanes 1, both sizes positive; pixels hold
  // biWidth * biHeight * 4 bytes. E_POINTER or E_INVALIDARG otherwise.
  virtual plat::HRESULT DrawPicture(const plat::BITMAPINFOHEADER* header, const void* pixels) = 0;

 protected:
  ~IQuenlarkTestPicture() = default;
};

}  // namespace quenlark
