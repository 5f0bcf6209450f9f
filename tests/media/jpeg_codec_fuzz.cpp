// Finds the end of, reads the size of and decodes arbitrary bytes as a JPEG.
#include <cstddef>
#include <cstdint>

#include "media/jpeg_end.h"
#include "media/jpeg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (media::JpegEndBytes(data, size) > size) __builtin_trap();
  media::JpegSize jpeg_size{};
  if (!media::GetJpegSize(data, size, &jpeg_size)) return 0;
  // Large declared pictures only cost time: the cap itself is tested elsewhere.
  if (static_cast<std::uint64_t>(jpeg_size.width) * static_cast<std::uint64_t>(jpeg_size.height) > 1u << 20) return 0;
  std::uint8_t* block = media::JpegStreamToRGB(data, size);
  media::FreePictureBlock(block);
  return 0;
}
