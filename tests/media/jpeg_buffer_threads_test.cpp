/*
 * Runs two producers, one consumer and one polling reader against the same CJpegBuffer and
 * CImageManage, then checks that the byte total and the count end at zero. A block belongs to its
 * producer until Push succeeds, and to the consumer once Pop has returned it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "media/jpeg_buffer.h"

namespace {

using media::CImageManage;
using media::CJpegBuffer;
using media::JpegFrameRecord;

// Producers allocate and push while a consumer pops and frees and another thread
// reads counts and totals; afterwards the total is back to zero.
TEST(JpegBufferThreads, ProducersAndConsumerKeepTheTotalExact) {
  CJpegBuffer q;
  CImageManage store;
  std::atomic<bool> done{false};
  auto producer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) {
      JpegFrameRecord r;
      r.owns_data = 1;
      r.jpeg_size_bytes = 1 + static_cast<int>(rng() % 2000);
      r.jpeg_data = q.Alloc(static_cast<std::size_t>(r.jpeg_size_bytes));
      r.blocks[media::kBlock15] = {4, media::AllocSideBlock(4)};
      if (q.Push(r) != 0) q.FreeRecord(r);
      store.Push(CImageManage::AllocStoreBlock(16), 16);
    }
  };
  std::thread reader([&] {
    while (!done.load()) {
      // The getters run while the other threads change the queues, so a total lowered before it
      // was raised could appear here as negative.
      EXPECT_GE(q.GetCount(), 0);
      EXPECT_GE(q.GetTotal(), 0);
      EXPECT_GE(store.GetCount(), 0);
    }
  });
  std::thread consumer([&] {
    JpegFrameRecord r;
    // done is set after both producers have joined, so once it reads true a count of 0 is final.
    // The store may still hold blocks then, which the Clear below frees.
    while (!done.load() || q.GetCount() > 0) {
      if (q.Pop(&r) == 0) q.FreeRecord(r);
      std::uint8_t* block;
      std::size_t size;
      store.Pop(&block, &size);
      CImageManage::FreeStoreBlock(block);
    }
  });
  std::thread p1(producer, 1u), p2(producer, 2u);
  p1.join();
  p2.join();
  done.store(true);
  consumer.join();
  reader.join();
  q.Clear();
  store.Clear();
  EXPECT_EQ(q.GetTotal(), 0);
  EXPECT_EQ(q.GetCount(), 0);
}

}  // namespace
