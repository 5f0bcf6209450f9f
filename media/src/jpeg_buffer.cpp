#include "media/jpeg_buffer.h"

#include <cstdlib>
#include <new>

namespace media {

namespace {

// The singly linked queues of CJpegBuffer and CImageManage, head to tail.
template <class Node>
void Append(Node*& head, Node*& tail, Node* node) {
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
}

template <class Node>
Node* Unlink(Node*& head, Node*& tail) {
  Node* node = head;
  if (!node) return nullptr;
  head = node->next;
  if (!head) tail = nullptr;
  return node;
}

}  // namespace

std::uint8_t* AllocSideBlock(std::size_t size_bytes) {
  return size_bytes ? static_cast<std::uint8_t*>(std::malloc(size_bytes)) : nullptr;
}

void FreeSideBlock(std::uint8_t* block) { std::free(block); }

CJpegBuffer::~CJpegBuffer() { Clear(); }

int CJpegBuffer::Push(const JpegFrameRecord& record) {
  Node* node = new (std::nothrow) Node{record, nullptr};
  if (!node) return -1;
  plat::AutoLock hold(lock_);
  Append(head_, tail_, node);
  ++count_;
  return 0;
}

int CJpegBuffer::Pop(JpegFrameRecord* out) {
  Node* node;
  {
    plat::AutoLock hold(lock_);
    node = Unlink(head_, tail_);
    if (!node) return -1;
    --count_;
  }
  *out = node->record;
  delete node;
  return 0;
}

// The node stays queued, so the memory in the record still belongs to the queue and a peeking
// caller must not free it.
int CJpegBuffer::Peek(JpegFrameRecord* out) {
  plat::AutoLock hold(lock_);
  if (!head_) return -1;
  *out = head_->record;
  return 0;
}

int CJpegBuffer::GetCount() {
  plat::AutoLock hold(lock_);
  return count_;
}

std::int64_t CJpegBuffer::GetTotal() {
  plat::AutoLock hold(lock_);
  return total_bytes_;
}

std::uint8_t* CJpegBuffer::Alloc(std::size_t size_bytes) {
  // At least one byte is requested, so null means failure and not an empty block.
  auto* block = static_cast<std::uint8_t*>(std::malloc(size_bytes ? size_bytes : 1));
  if (!block) return nullptr;
  plat::AutoLock hold(lock_);
  total_bytes_ += static_cast<std::int64_t>(size_bytes);
  return block;
}

// The size must be the one last given to Alloc or Shrink for this block, or the total drifts.
void CJpegBuffer::Free(std::uint8_t* block, std::size_t size_bytes) {
  if (!block) return;
  std::free(block);
  plat::AutoLock hold(lock_);
  total_bytes_ -= static_cast<std::int64_t>(size_bytes);
}

std::uint8_t* CJpegBuffer::Shrink(std::uint8_t* block, std::size_t size_bytes, std::size_t new_bytes) {
  if (!block || new_bytes > size_bytes) return nullptr;
  auto* moved = static_cast<std::uint8_t*>(std::realloc(block, new_bytes ? new_bytes : 1));
  // On failure the old block is still valid and counted in full. On success, going from 1000 to
  // 600 bytes takes 400 off the total.
  if (!moved) return nullptr;
  plat::AutoLock hold(lock_);
  total_bytes_ -= static_cast<std::int64_t>(size_bytes - new_bytes);
  return moved;
}

void CJpegBuffer::FreeRecord(JpegFrameRecord& record) {
  for (SideData& b : record.blocks) {
    FreeSideBlock(b.data);
    b = SideData{};
  }
  // Borrowed data is left alone and just forgotten; the resets below make a second call on the
  // same record harmless.
  if (record.owns_data == 1 && record.jpeg_data) {
    Free(record.jpeg_data, static_cast<std::size_t>(record.jpeg_size_bytes));
  }
  record.owns_data = 0;
  record.jpeg_data = nullptr;
  record.jpeg_size_bytes = 0;
}

void CJpegBuffer::Clear() {
  // Pop and Free take lock_ again while it is held here, so the lock must allow re-entry by its
  // holder.
  plat::AutoLock hold(lock_);
  JpegFrameRecord record;
  while (Pop(&record) == 0) FreeRecord(record);
}

CImageManage::~CImageManage() { Clear(); }

std::uint8_t* CImageManage::AllocStoreBlock(std::size_t size_bytes) {
  return static_cast<std::uint8_t*>(std::malloc(size_bytes ? size_bytes : 1));
}

void CImageManage::FreeStoreBlock(std::uint8_t* block) { std::free(block); }

int CImageManage::Push(std::uint8_t* data, std::size_t size_bytes) {
  Node* node = new (std::nothrow) Node{data, size_bytes, nullptr};
  if (!node) return -1;
  plat::AutoLock hold(lock_);
  Append(head_, tail_, node);
  ++count_;
  return 0;
}

int CImageManage::Pop(std::uint8_t** data, std::size_t* size_bytes) {
  Node* node;
  {
    plat::AutoLock hold(lock_);
    node = Unlink(head_, tail_);
    if (node) --count_;
  }
  if (!node) {
    *data = nullptr;
    return 0;
  }
  *data = node->data;
  *size_bytes = node->size_bytes;
  delete node;
  return 0;
}

int CImageManage::GetCount() {
  plat::AutoLock hold(lock_);
  return count_;
}

void CImageManage::Clear() {
  plat::AutoLock hold(lock_);
  std::uint8_t* data;
  std::size_t size = 0;
  for (;;) {
    Pop(&data, &size);
    if (!data) break;
    FreeStoreBlock(data);
  }
}

}  // namespace media
