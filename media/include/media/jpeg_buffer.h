// Frame records of JPEG pictures and the two locked queues that carry them.
//
// A JpegFrameRecord travels by value: the picture's header values, up to six
// side-data blocks (each a separate block holding one whole header item, its
// 4-byte item header included) and the JPEG bytes. The record owns its blocks and
// its data: whoever takes a record out of the queue frees them, with
// CJpegBuffer::FreeRecord or piece by piece (FreeSideBlock, CJpegBuffer::Free).
//
// CJpegBuffer is the frame queue between producers (stream worker, file reader)
// and the draw worker. Its byte total counts JPEG data allocated through Alloc
// until it is released through Free, independent of the record list. CImageManage
// is a locked queue of raw received blocks that the stream worker replays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/sync.h"

namespace media {

// The six side-data block kinds, by header item type, in record order.
enum SideBlock : int { kBlock14, kBlock15, kBlock19, kBlock24, kBlock25, kBlock33, kSideBlockCount };
inline constexpr int kSideBlockItemType[kSideBlockCount] = {14, 15, 19, 24, 25, 33};
// Largest item each side block accepts; a longer item makes the block absent.
inline constexpr std::uint32_t kSideBlockLimit_bytes[kSideBlockCount] = {1024, 1024, 1024, 32, 8, 1024};

struct SideData {
  std::uint32_t size_bytes = 0;  // 0 or a null data pointer: absent
  std::uint8_t* data = nullptr;
};

// The frame header: the record's fields from the record number to block 33.
struct JpegFrameHeader {
  std::uint64_t record_no = 0;
  std::uint32_t data_size = 0;  // as announced by the header, not the JPEG byte count
  std::uint32_t seconds = 0;    // since 1970-01-01 UTC
  std::uint16_t channel = 0;
  std::uint16_t compression = 0;
  std::uint16_t frame_no = 0;
  std::uint16_t frame_rate = 0;
  std::uint16_t hundredths = 0;  // 0..99
  std::uint16_t image_exist = 0;
  std::uint8_t status1 = 0;
  std::uint8_t status2 = 0;
  std::uint8_t tz_sign = 0;  // 0 east (add), 1 west (subtract)
  std::uint8_t tz_hours = 0;
  std::uint8_t tz_minutes = 0;
  std::uint8_t time_mode = 0;
  std::uint32_t next_seconds = 0;  // the next_ fields: R3I reader only
  std::uint16_t next_hundredths = 0;
  std::uint8_t next_tz_sign = 0;
  std::uint8_t next_tz_hours = 0;
  std::uint8_t next_tz_minutes = 0;
  std::uint8_t next_time_mode = 0;
  std::uint8_t next_valid = 0;
  SideData blocks[kSideBlockCount];
};

struct JpegFrameRecord : JpegFrameHeader {
  std::int32_t owns_data = 0;  // 1: data came from CJpegBuffer::Alloc and counts in its total
  std::int32_t jpeg_size_bytes = 0;
  std::uint8_t* jpeg_data = nullptr;  // from the start-of-image marker on
};

// Side-data blocks are plain heap blocks; nullptr when memory is short.
std::uint8_t* AllocSideBlock(std::size_t size_bytes);
void FreeSideBlock(std::uint8_t* block);

class CJpegBuffer {
 public:
  CJpegBuffer() = default;
  virtual ~CJpegBuffer();
  CJpegBuffer(const CJpegBuffer&) = delete;
  CJpegBuffer& operator=(const CJpegBuffer&) = delete;

  // Appends a copy. 0, or -1 when no node could be allocated (the record stays the
  // caller's, who frees it with FreeRecord).
  int Push(const JpegFrameRecord& record);
  // Copies the oldest record out and removes it; -1 when empty (out unchanged).
  int Pop(JpegFrameRecord* out);
  // Copies the oldest record out and leaves it queued; -1 when empty.
  int Peek(JpegFrameRecord* out);
  int GetCount();
  // JPEG bytes allocated through Alloc and not yet released through Free.
  std::int64_t GetTotal();
  // A block of size_bytes counted in the total; nullptr (nothing counted) on failure.
  std::uint8_t* Alloc(std::size_t size_bytes);
  void Free(std::uint8_t* block, std::size_t size_bytes);
  // Shortens a block from Alloc to its first new_bytes (at most size_bytes), moving
  // it when the allocator does; the total follows. nullptr on failure, the block
  // then unchanged.
  std::uint8_t* Shrink(std::uint8_t* block, std::size_t size_bytes, std::size_t new_bytes);
  // Frees a record's side blocks and, when it owns it, its JPEG data; clears the
  // record's pointers and sizes.
  void FreeRecord(JpegFrameRecord& record);
  // Pops and frees every record.
  void Clear();

 private:
  struct Node {
    JpegFrameRecord record;
    Node* next;
  };
  plat::CriticalSection lock_;
  std::int64_t total_bytes_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int count_ = 0;
};

class CImageManage {
 public:
  CImageManage() = default;
  virtual ~CImageManage();
  CImageManage(const CImageManage&) = delete;
  CImageManage& operator=(const CImageManage&) = delete;

  // Takes over a block from AllocStoreBlock. 0, or -1 when no node could be
  // allocated (the block stays the caller's).
  int Push(std::uint8_t* data, std::size_t size_bytes);
  // Hands out the oldest block (the caller frees it with FreeStoreBlock). Empty:
  // *data := nullptr, *size_bytes untouched. Returns 0.
  int Pop(std::uint8_t** data, std::size_t* size_bytes);
  int GetCount();
  void Clear();

  static std::uint8_t* AllocStoreBlock(std::size_t size_bytes);
  static void FreeStoreBlock(std::uint8_t* block);

 private:
  struct Node {
    std::uint8_t* data;
    std::size_t size_bytes;
    Node* next;
  };
  plat::CriticalSection lock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int count_ = 0;
};

}  // namespace media
