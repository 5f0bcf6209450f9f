// Aligned work buffers. The raw block pointer is kept whole, in the
// sizeof(void*) bytes just below the aligned start.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imagekernels/transform.h"

namespace imagekernels {
namespace {

// The allocator routines the library takes its memory from: allocate,
// allocate zeroed, reallocate, release. Only the first and the last are used.
struct AllocHooks {
  void* (*allocate)(size_t);
  void* (*allocate_zeroed)(size_t, size_t);
  void* (*reallocate)(void*, size_t);
  void (*release)(void*);
};
constexpr AllocHooks AllocHookTable = {std::malloc, std::calloc, std::realloc, std::free};

constexpr size_t kAlignment = 32;

void* AlignedAllocBytes(size_t bytes) {
  void* raw = AllocHookTable.allocate(bytes + sizeof(void*) + kAlignment - 1);
  if (!raw) return nullptr;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlignment - 1) & ~(kAlignment - 1);
  void* block = reinterpret_cast<void*>(start);
  std::memcpy(static_cast<char*>(block) - sizeof(void*), &raw, sizeof(void*));
  return block;
}

}  // namespace

void* AlignedAlloc32s(int count) { return count <= 0 ? nullptr : AlignedAllocBytes(static_cast<size_t>(count) * 4); }

void* AlignedAlloc8u(int count) { return count <= 0 ? nullptr : AlignedAllocBytes(static_cast<size_t>(count)); }

void AlignedFree(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
  AllocHookTable.release(raw);
}

}  // namespace imagekernels
