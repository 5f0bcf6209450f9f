// The program's blank picture: a 10 x 10 JPEG shown for playback start frames,
// record gaps and the file reader's virtual entries. Static data: never freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

inline constexpr std::size_t kBlankPicture_bytes = 631;

// The picture's bytes; *size_bytes (when given) := kBlankPicture_bytes.
const std::uint8_t* BlankPicture(std::size_t* size_bytes);

}  // namespace media
