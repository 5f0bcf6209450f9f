// The fish-eye information block: values, refusals and what Clear keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "overlay/fisheye_info.h"

namespace overlay {
namespace {

std::vector<std::uint8_t> Block(int mode, int word2_low, int word3 = 0, std::vector<int> xy = {}, int type = 24) {
  std::vector<std::uint8_t> b(24, 0);
  b[1] = static_cast<std::uint8_t>(type);
  b[3] = 24;
  const int w2 = 0x5000 | mode << 10 | word2_low;
  b[4] = static_cast<std::uint8_t>(w2 >> 8);
  b[5] = static_cast<std::uint8_t>(w2);
  b[6] = static_cast<std::uint8_t>(word3 >> 8);
  b[7] = static_cast<std::uint8_t>(word3);
  for (std::size_t i = 0; i < xy.size(); ++i) {
    b[8 + 2 * i] = static_cast<std::uint8_t>(xy[i] >> 8);
    b[9 + 2 * i] = static_cast<std::uint8_t>(xy[i]);
  }
  return b;
}

struct Values {
  std::int32_t mode, mode1, mode2, lens, w, h;
};
Values Read(const CFishEyeInfo& f) {
  Values v{};
  f.GetMode(&v.mode);
  f.GetMode1Type(&v.mode1);
  f.GetMode2Type(&v.mode2);
  f.GetLensValue(&v.lens);
  f.GetResolution(&v.w, &v.h);
  return v;
}

TEST(FishEyeInfo, CircleBlockValuesAndResolutionCodes) {
  struct Case {
    int code, w, h;
  } codes[] = {{1, 320, 240}, {2, 640, 480}, {3, 640, 640}, {4, 1280, 960}, {5, 2048, 1536}, {0, 0, 0}, {6, 0, 0},
               {15, 0, 0}};
  for (const Case& c : codes) {
    CFishEyeInfo f;
    // Word 3: the 4-bit value above a 12-bit lens value of 0x9ab.
    const auto b = Block(0, 0x300 | c.code << 4 | 0xe, 0x79ab, {1, 2, 3, 4, 5, 6, 0xffff, 8});
    ASSERT_EQ(f.Parse(b.data(), b.size()), 0) << c.code;
    const Values v = Read(f);
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.lens, 0x9ab);
    EXPECT_EQ(v.w, c.w) << c.code;
    EXPECT_EQ(v.h, c.h) << c.code;
    EXPECT_EQ(f.ViewType(), 0);
  }
  CFishEyeInfo f;
  const auto b = Block(0, 0x20, 100, {10, 20, 30, 40, 50, 60, 0xffff, 80});
  ASSERT_EQ(f.Parse(b.data(), b.size()), 0);
  std::int32_t x = -1, y = -1;
  const std::int32_t expect[6][2] = {{10, 20}, {30, 40}, {50, 60}, {0xffff, 80}, {0, 0}, {0, 0}};
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(f.GetPosition(i, &x, &y), 0);
    EXPECT_EQ(x, expect[i - 1][0]) << i;
    EXPECT_EQ(y, expect[i - 1][1]) << i;
  }
  EXPECT_EQ(f.GetPosition(0, &x, &y), -102);
  EXPECT_EQ(f.GetPosition(7, &x, &y), -102);
  EXPECT_EQ(f.GetPosition(1, nullptr, &y), -103);
  // Missing out-parameters are skipped; a half-given resolution writes nothing.
  std::int32_t w = -5;
  EXPECT_EQ(f.GetMode(nullptr), 0);
  EXPECT_EQ(f.GetResolution(&w, nullptr), 0);
  EXPECT_EQ(w, -5);
}

TEST(FishEyeInfo, ViewTypesOfCorrectedPictures) {
  struct Case {
    int mode, low, view;
  } cases[] = {{2, 0 << 6, 1}, {2, 1 << 6, 2}, {2, 2 << 6, 3}, {2, 3 << 6, 4}, {2, 6 << 6, 7},
               {2, 4 << 6, -1}, {2, 15 << 6, -1}, {1, 0 << 8, 9}, {1, 1 << 8, 10}, {1, 2 << 8, -1}};
  for (const Case& c : cases) {
    CFishEyeInfo f;
    const auto b = Block(c.mode, c.low);
    // Corrected pictures use words 0 to 2 only.
    ASSERT_EQ(f.Parse(b.data(), 6), 0);
    EXPECT_EQ(f.ViewType(), c.view) << c.mode << " " << c.low;
    std::int32_t lens;
    f.GetLensValue(&lens);
    EXPECT_EQ(lens, -1);
  }
  EXPECT_EQ(CFishEyeInfo().ViewType(), -1);
}

TEST(FishEyeInfo, RefusedBlocksKeepTheEarlierValues) {
  CFishEyeInfo f;
  const auto good = Block(0, 0x40, 321, {7, 8});
  ASSERT_EQ(f.Parse(good.data(), good.size()), 0);
  const Values before = Read(f);
  const auto type25 = Block(0, 0x20, 99, {}, 25);
  const auto mode0 = Block(0, 0x20, 99);
  struct Case {
    const char* what;
    const std::uint8_t* data;
    std::size_t size;
    int status;
  } cases[] = {
      {"type 25", type25.data(), type25.size(), -102},
      {"mode 0 under 24 bytes", mode0.data(), 23, -102},
      {"under 6 bytes", mode0.data(), 5, -102},
      {"no data", nullptr, 24, -103},
      {"empty", mode0.data(), 0, -101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.Parse(c.data, c.size), c.status) << c.what;
    const Values v = Read(f);
    EXPECT_EQ(v.mode, before.mode) << c.what;
    EXPECT_EQ(v.lens, before.lens) << c.what;
    EXPECT_EQ(v.w, before.w) << c.what;
  }
  // Mode 3 is refused but its mode is taken; the lens stays.
  const auto mode3 = Block(3, 0);
  EXPECT_EQ(f.Parse(mode3.data(), mode3.size()), -102);
  const Values v = Read(f);
  EXPECT_EQ(v.mode, 3);
  EXPECT_EQ(v.lens, 321);
  EXPECT_EQ(f.ViewType(), -1);
}

TEST(FishEyeInfo, ClearKeepsThePositions) {
  CFishEyeInfo f;
  const auto b = Block(0, 0x10, 50, {11, 12});
  ASSERT_EQ(f.Parse(b.data(), b.size()), 0);
  f.Clear();
  const Values v = Read(f);
  EXPECT_EQ(v.mode, -1);
  EXPECT_EQ(v.lens, -1);
  EXPECT_EQ(v.w, 0);
  std::int32_t x, y;
  ASSERT_EQ(f.GetPosition(1, &x, &y), 0);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 12);
  // A later corrected-picture block resets them.
  const auto corrected = Block(1, 0);
  ASSERT_EQ(f.Parse(corrected.data(), 6), 0);
  f.GetPosition(1, &x, &y);
  EXPECT_EQ(x, 0);
}

}  // namespace
}  // namespace overlay
