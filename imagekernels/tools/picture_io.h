// Pictures for the kernel tools: PGM/PPM/PAM (8 or 16 bits) and .npy arrays
// (uint8, uint16 or float32, shape (h, w) or (h, w, c)), chosen by file name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerneltools {

// Interleaved pixels, rows packed without padding, native byte order.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  int depth = 0;  // element type as in the kernels' pixel types: 0 uint8, 1 float, 2 uint16
  int maxval = 255;  // of a PNM source, kept for writing PNM again
  std::vector<uint8_t> bytes;

  int ElementBytes() const { return depth == 0 ? 1 : depth == 1 ? 4 : 2; }
  size_t RowBytes() const { return static_cast<size_t>(width) * channels * ElementBytes(); }
};

// False with a message in *error when the file cannot be read or is not a
// supported picture.
bool ReadPicture(const std::string& path, Picture* picture, std::string* error);
bool WritePicture(const std::string& path, const Picture& picture, std::string* error);

// The picture's elements as another depth: integers to float by value; float
// to integers rounded and clamped to the type's range.
Picture ConvertDepth(const Picture& in, int depth);

}  // namespace kerneltools
