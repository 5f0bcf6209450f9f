#include "plat/memblock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

// Each block is preceded by its size, in a header that keeps the block's
// alignment that of malloc.
constexpr std::size_t kHeader_bytes = alignof(std::max_align_t);
static_assert(kHeader_bytes >= sizeof(std::size_t));

}  // namespace

void* NotifyBlockAlloc(std::size_t size_bytes) {
  if (size_bytes == 0 || size_bytes > SIZE_MAX - kHeader_bytes) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::calloc(1, kHeader_bytes + size_bytes));
  if (!raw) return nullptr;
  std::memcpy(raw, &size_bytes, sizeof size_bytes);
  return raw + kHeader_bytes;
}

void NotifyBlockFree(void* block) {
  if (block) std::free(static_cast<unsigned char*>(block) - kHeader_bytes);
}

std::size_t NotifyBlockSize(const void* block) {
  if (!block) return 0;
  std::size_t size_bytes;
  std::memcpy(&size_bytes, static_cast<const unsigned char*>(block) - kHeader_bytes, sizeof size_bytes);
  return size_bytes;
}

}  // namespace plat
