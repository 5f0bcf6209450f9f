// Side-data items a camera sends with its pictures arrive as whole items:
// a 16-bit big-endian type, a 16-bit big-endian length counting the whole
// item, then the value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace overlay {

// The bytes of an item that may be read: the smaller of what was allocated
// for it and its own length field (all of the allocation when that is under
// the 4-byte item header).
inline std::size_t SideItemBytes(const std::uint8_t* item, std::size_t allocated_bytes) {
  if (!item || allocated_bytes < 4) return item ? allocated_bytes : 0;
  const std::size_t length = (static_cast<std::size_t>(item[2]) << 8) | item[3];
  return length < allocated_bytes ? length : allocated_bytes;
}

}  // namespace overlay
