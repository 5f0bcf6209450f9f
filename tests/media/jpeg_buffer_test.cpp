#include "media/jpeg_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using media::CImageManage;
using media::CJpegBuffer;
using media::JpegFrameRecord;

// A record with owned JPEG data of `size` bytes and the side blocks in `blocks`.
JpegFrameRecord MakeRecord(CJpegBuffer& q, std::uint64_t record_no, int size, unsigned blocks_mask) {
  JpegFrameRecord r;
  r.record_no = record_no;
  r.owns_data = 1;
  r.jpeg_size_bytes = size;
  r.jpeg_data = q.Alloc(static_cast<std::size_t>(size));
  for (int i = 0; i < media::kSideBlockCount; ++i) {
    if (!(blocks_mask & (1u << i))) continue;
    r.blocks[i].size_bytes = 8;
    r.blocks[i].data = media::AllocSideBlock(8);
    std::memset(r.blocks[i].data, i, 8);
  }
  return r;
}

TEST(JpegBuffer, PushPopPeekClearFollowQueueOrder) {
  // Each step: operation, expected result, expected count after, expected record no.
  enum Op { kPush, kPop, kPeek, kClear };
  struct Step {
    Op op;
    int result;
    int count;
    std::uint64_t record_no;  // of the record pushed, or expected out of pop/peek
  };
  const Step steps[] = {
      {kPop, -1, 0, 0},  {kPeek, -1, 0, 0}, {kPush, 0, 1, 1}, {kPush, 0, 2, 2}, {kPeek, 0, 2, 1},
      {kPop, 0, 1, 1},   {kPush, 0, 2, 3},  {kPop, 0, 1, 2},  {kPeek, 0, 1, 3}, {kClear, 0, 0, 0},
      {kPop, -1, 0, 0},  {kPush, 0, 1, 4},  {kPop, 0, 0, 4},  {kPop, -1, 0, 0},
  };
  CJpegBuffer q;
  for (const Step& s : steps) {
    JpegFrameRecord out;
    out.record_no = 777;  // untouched by a failing pop or peek
    int result = 0;
    switch (s.op) {
      case kPush: result = q.Push(MakeRecord(q, s.record_no, 10, 0)); break;
      case kPop: result = q.Pop(&out); break;
      case kPeek: result = q.Peek(&out); break;
      case kClear: q.Clear(); break;
    }
    EXPECT_EQ(result, s.result);
    EXPECT_EQ(q.GetCount(), s.count);
    if (s.op == kPop || s.op == kPeek) {
      EXPECT_EQ(out.record_no, result == 0 ? s.record_no : 777u);
    }
    if (s.op == kPop && result == 0) q.FreeRecord(out);
  }
  EXPECT_EQ(q.GetTotal(), 0);
}

TEST(JpegBuffer, ByteTotalCountsFromAllocToFreeIndependentOfTheList) {
  CJpegBuffer q;
  std::uint8_t* loose = q.Alloc(100);
  EXPECT_EQ(q.GetTotal(), 100);
  q.Push(MakeRecord(q, 1, 1000, 0x3F));  // all six side blocks
  q.Push(MakeRecord(q, 2, 500, 0x05));
  JpegFrameRecord borrowed;  // owns data 0: cleared without touching the total
  borrowed.jpeg_data = loose;
  borrowed.jpeg_size_bytes = 100;
  q.Push(borrowed);
  EXPECT_EQ(q.GetTotal(), 1600);
  q.Clear();  // frees every block (LeakSanitizer checks) and the owned data
  EXPECT_EQ(q.GetCount(), 0);
  EXPECT_EQ(q.GetTotal(), 100);
  // Shrinking keeps the leading bytes and the total follows; a growth is refused.
  loose[0] = 0x5A;
  EXPECT_EQ(q.Shrink(loose, 100, 101), nullptr);
  loose = q.Shrink(loose, 100, 40);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose[0], 0x5A);
  EXPECT_EQ(q.GetTotal(), 40);
  q.Free(loose, 40);
  EXPECT_EQ(q.GetTotal(), 0);
}

TEST(JpegBuffer, RandomisedRunsReturnTheTotalToItsStart) {
  std::mt19937 rng(12345);
  for (int run = 0; run < 20; ++run) {
    CJpegBuffer q;
    for (int i = 0; i < 300; ++i) {
      switch (rng() % 4) {
        case 0:
        case 1: q.Push(MakeRecord(q, i, 1 + static_cast<int>(rng() % 5000), rng() % 64)); break;
        case 2: {
          JpegFrameRecord r;
          if (q.Pop(&r) == 0) q.FreeRecord(r);
          break;
        }
        default: {
          // A record the producer could not queue is freed by the producer.
          JpegFrameRecord r = MakeRecord(q, i, 64, rng() % 64);
          q.FreeRecord(r);
          EXPECT_EQ(r.jpeg_data, nullptr);
          break;
        }
      }
    }
    if (run % 2) q.Clear();  // else the destructor clears
    if (run % 2) {
      EXPECT_EQ(q.GetTotal(), 0);
    }
  }
}

TEST(ImageManage, PopsInOrderAndYieldsNullWhenEmpty) {
  CImageManage store;
  std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
  std::size_t size = 99;
  store.Pop(&data, &size);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 99u);
  for (std::size_t n : {3u, 5u, 7u}) ASSERT_EQ(store.Push(CImageManage::AllocStoreBlock(n), n), 0);
  EXPECT_EQ(store.GetCount(), 3);
  store.Pop(&data, &size);
  EXPECT_EQ(size, 3u);
  CImageManage::FreeStoreBlock(data);
  EXPECT_EQ(store.GetCount(), 2);
  store.Clear();  // frees the other two
  EXPECT_EQ(store.GetCount(), 0);
  store.Push(CImageManage::AllocStoreBlock(4), 4);  // the destructor frees it
}

}  // namespace
