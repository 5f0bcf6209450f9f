#pragma once
// The test pattern: a picture that is a function of its frame number only.
// The number stands in big digits in the middle, drawn from a 5 x 7 bitmap
// font, over a background whose vertical bars move with the frame number,
// so that consecutive frames differ everywhere.

#include <cstdint>
#include <vector>

namespace camsim {

// Packed RGB, rows top-down, width * height * 3 bytes.
std::vector<uint8_t> RenderPattern(uint32_t frame_number, int width, int height);

// Baseline JPEG of packed RGB pixels at the given quality (1..100).
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality);

}  // namespace camsim
