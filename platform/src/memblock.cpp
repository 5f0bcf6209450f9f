/*
 * Hands out zero-filled heap blocks and frees them; a size of zero gives nullptr.
 */
#include "plat/memblock.h"

#include <cstdlib>

namespace plat {

void* NotifyBlockAlloc(std::size_t size_bytes) {
  if (size_bytes == 0) return nullptr;
  return std::calloc(1, size_bytes);
}

void NotifyBlockFree(void* block) { std::free(block); }

}  // namespace plat
