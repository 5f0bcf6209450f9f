// Notification blocks know their size, so a receiver can bound its reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plat/memblock.h"

TEST(NotifyBlock, KeepsItsSizeAndAlignment) {
  EXPECT_EQ(plat::NotifyBlockAlloc(0), nullptr);
  EXPECT_EQ(plat::NotifyBlockSize(nullptr), 0u);
  plat::NotifyBlockFree(nullptr);
  for (std::size_t n : {std::size_t{1}, std::size_t{6}, std::size_t{24}, std::size_t{4097}}) {
    auto* b = static_cast<unsigned char*>(plat::NotifyBlockAlloc(n));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(plat::NotifyBlockSize(b), n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(b[i], 0) << i;  // zero-filled
    std::memset(b, 0xff, n);  // writable to its end (ASan checks the bound)
    plat::NotifyBlockFree(b);
  }
  EXPECT_EQ(plat::NotifyBlockAlloc(SIZE_MAX), nullptr);
}
