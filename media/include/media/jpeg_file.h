// The program's whole use of libjpeg: the size of a JPEG held in memory, decoding
// it into a picture block, and compressing an RGB picture into a file.
//
// Picture block: one allocation made with new[] (release with FreePictureBlock):
// a 40-byte BITMAPINFOHEADER (32 bits per pixel, BI_RGB, positive height) followed
// by height rows of width * 4 bytes, bottom row first, each pixel B, G, R, 0.
//
// Library errors never leave a function except through its recovery point; the
// library prints nothing. Every function is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/bitmap.h"

namespace media {

using plat::BI_RGB;
using plat::BITMAPINFOHEADER;

// Largest picture the decoder accepts, in pixels (width * height, computed in 64
// bits): 8192 x 8192. Larger declared sizes are refused before any allocation.
inline constexpr std::uint64_t kMaxPicturePixels = 8192ull * 8192ull;

struct JpegSize {
  std::int32_t width;
  std::int32_t height;
};

// Reads only the headers. True and *size set on success; false (size untouched) on
// any library error or an empty buffer.
bool GetJpegSize(const std::uint8_t* data, std::size_t length_bytes, JpegSize* size);

// Decodes into a new picture block; nullptr for data that does not decode, for
// CMYK and YCCK pictures, for pictures above kMaxPicturePixels, or when memory is
// short. Greyscale pictures come out as grey RGB. Data that ends before its
// end-of-image marker still decodes (the library completes the picture).
std::uint8_t* JpegStreamToRGB(const std::uint8_t* data, std::size_t length_bytes);
// The same, taking over `reuse` (a picture block or nullptr): a block of the
// decoded picture's width, height and size becomes the result (a warm buffer
// costs no page faults); any other, and the block on failure, is freed.
// eighths 1..7 decodes at that many eighths of the picture's size (the
// library's DCT scaling: ceil(width * eighths / 8) x ceil(height * eighths / 8),
// each pixel the average of the area it stands for); 8 (or any other value)
// at full size. *source (when given) is set to the JPEG's own size on success.
std::uint8_t* JpegStreamToRGB(const std::uint8_t* data, std::size_t length_bytes, std::uint8_t* reuse,
                             int eighths = 8, JpegSize* source = nullptr);
// The same, decoding into `block` itself (a picture block or nullptr) when
// the picture has its width, height and size; the block stays the caller's
// in every case. Returns `block`, a new block (another size: `block` was not
// written), or nullptr; *torn is then true when rows of `block` had already
// been overwritten.
std::uint8_t* JpegStreamToRGBInPlace(const std::uint8_t* data, std::size_t length_bytes, std::uint8_t* block,
                                     bool* torn, int eighths = 8, JpegSize* source = nullptr);
void FreePictureBlock(std::uint8_t* block);

// Writes rows of width * 3 bytes (R, G, B, top row first, no padding) as a JPEG
// file: colour != 0 three components, else one grey component
// (trunc(0.299 R + 0.587 G + 0.114 B)). quality is libjpeg's 0..100.
// 0 written; -1 the file could not be created; -2 a write error (no file remains);
// -3 null pixels, zero width or height, no memory, or another library error (no
// file remains). The picture is compressed in memory and written through
// WriteWholeFile, so a failure leaves an earlier file at path whole.
int SaveJpegFile(const char* path, const std::uint8_t* pixels, int width, int height, int colour, int quality);

// The same for colour rows of 4 bytes per pixel (B, G, R, unused), top row
// first, stride_bytes apart: the file is the one SaveJpegFile makes of the
// same pixels as R, G, B rows, without the conversion.
int SaveJpegFileBgrx(const char* path, const std::uint8_t* rows, std::size_t stride_bytes, int width, int height,
                     int quality);

// Replaces the file at path (a host path, plat/paths.h) with the bytes in
// one step (plat::ReplaceFile; the directory must exist): 0 written; -2 a
// write error; -1 anything else (no directory, a read-only or non-regular
// target, a refused path). On failure the earlier file stays whole.
int WriteWholeFile(const std::string& path, const void* data, std::size_t size_bytes);

}  // namespace media
