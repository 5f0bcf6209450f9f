// The allocator pair for memory blocks handed over with a posted notification.
// The poster allocates, the receiver frees (with NotifyBlockFree). A block whose
// post fails is freed by the poster: use the posting helper of the window layer.
#pragma once

#include <cstddef>

namespace plat {

// Zero-filled, read-write; nullptr when size is 0 or memory is short.
void* NotifyBlockAlloc(std::size_t size_bytes);
// Frees a block from NotifyBlockAlloc; nullptr is ignored.
void NotifyBlockFree(void* block);
// The size_bytes a block from NotifyBlockAlloc was made with; 0 for nullptr.
// A receiver reads no further than this, whatever the block's content says.
std::size_t NotifyBlockSize(const void* block);

}  // namespace plat
