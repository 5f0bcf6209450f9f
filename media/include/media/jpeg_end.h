// Where a JPEG ends inside a larger buffer (a recorded picture's sectors hold its
// JPEG followed by padding). The walk follows the marker structure: segments are
// skipped by their lengths (so an end-of-image marker inside a segment, such as an
// embedded thumbnail, is not taken), entropy-coded data is scanned with its
// stuffed 0xFF 0x00 bytes and restart markers, and the first end-of-image marker
// outside both ends the picture. No library is involved.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// Bytes from the start-of-image marker at data[0] up to and including the first
// end-of-image marker. length_bytes when the data does not start with
// start-of-image, its structure is broken, or no end marker lies inside it.
std::size_t JpegEndBytes(const std::uint8_t* data, std::size_t length_bytes);

}  // namespace media
