// The header of a device-independent bitmap: the one definition shared by the
// picture blocks of the JPEG helpers and the video format blocks of the media
// graph. 40 bytes, packed, little-endian as stored.
#pragma once

#include <cstdint>

namespace plat {

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  std::uint32_t biSize;  // 40
  std::int32_t biWidth;
  std::int32_t biHeight;  // positive: bottom-up rows
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

inline constexpr std::uint32_t BI_RGB = 0;

}  // namespace plat
