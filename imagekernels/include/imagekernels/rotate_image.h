// Turning a decoded picture about its centre, for the JPEG player.
#pragma once

namespace imagekernels {

// Picture kinds of RotateImage.
constexpr int kRotateImage24 = 0;  // 3 bytes per pixel, rows padded to a multiple of 4 bytes
constexpr int kRotateImage32 = 1;  // 4 bytes per pixel

// Turns a width x height picture about (width / 2, height / 2) by angle
// degrees into dst, of the same size and kind, with bilinear sampling where the
// turn is not a direct copy. True when the kernels report success (status 0).
// An angle of exactly 0 succeeds without writing dst; a null pointer or an
// unknown kind fails. What the turn leaves uncovered keeps its old contents.
bool RotateImage(const void* src, int width, int height, void* dst, double angle, int kind);

}  // namespace imagekernels
