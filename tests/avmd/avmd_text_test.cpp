// The text forms of CAvmdView: figure descriptions, figures given as text,
// the paint read-outs and base64.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avmd_script.h"
#include "overlay/avmd_view.h"

namespace {

using overlay::CAvmdView;

using avmd_test::EditingView;

std::vector<std::uint8_t> Base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

TEST(AvmdText, DescriptionTruncatesAndWritesSmallValuesAsZero) {
  auto v = EditingView();
  // Display points (0, 1), (41, 1), (41, 81), (0, 81) at scale 2.
  avmd_test::Run(*v, "T1 D0,1 M41,81 U41,81");
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), "01113000" "0000000000200000" "0020004000000040");
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 2), "");
  EXPECT_EQ(v->GetAvmdSensingDraw(0, 1), "");
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 9), "");
  // A polygon still being drawn has no description.
  avmd_test::Run(*v, "T2 D100,100 U100,100 D200,100 U200,100 D150,200 U150,200");
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 2), "");
}

TEST(AvmdText, FiguresGivenAsTextAreCheckedWhole) {
  auto v = EditingView();
  struct Case {
    int area, figure, type, count;
    const char* text;
    int expect;
  };
  const Case cases[] = {
      {1, 1, 0, 3, "00100010005000100030004", -3},    // 23 characters for 3 points
      {1, 1, 0, 3, "0010001000500010003000a0", -1},   // a letter
      {1, 1, 0, 3, "0010001000500010003000\xc3\xa9", -1},  // not ASCII
      {1, 1, 0, 3, nullptr, -3},
      {1, 1, 2, 2, "0010001000100010", -1},           // a line of two equal points
      {1, 1, 1, 4, "00100010005000100010003000100030", -1},  // corners 0 and 2 share x
      {1, 1, 1, 3, "001000100050001000500030", -3},   // a rectangle is four corners
      {0, 1, 0, 3, "001000100050001000300040", -3},
      {17, 1, 0, 3, "001000100050001000300040", -3},
      {1, 9, 0, 3, "001000100050001000300040", -3},  // above the maximum
      {1, 1, 3, 3, "001000100050001000300040", -3},
      {1, 1, 0, 1, "00100010", -3},
      {1, 1, 0, 17, "", -3},
      {1, 1, 0, 3, "001000100050001000300040", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(v->SetAvmdSensingImageDraw(c.area, c.figure, c.type, c.count, c.text), c.expect)
        << (c.text ? c.text : "(null)");
  EXPECT_EQ(v->GetAvmdSensingFigureCount(1), 1);
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), "01102000" "001000100050001000300040");
}

TEST(AvmdText, BothTextFormsRoundTripAtIntegerScales) {
  const char* texts[] = {"00100010005000100050003000100030", "0000000001590119", "001000100050001000300040"};
  const int types[] = {1, 2, 0};
  const char* heads[] = {"01113000", "01121000", "01102000"};
  for (int scale : {1, 2, 3}) {
    auto v = EditingView();
    ASSERT_EQ(v->SetSensingDisplaySize(160 * scale, 120 * scale), 0);
    for (int i = 0; i < 3; ++i) {
      const int count = static_cast<int>(std::string(texts[i]).size() / 8);
      ASSERT_EQ(v->SetAvmdSensingImageDraw(1, 1, types[i], count, texts[i]), 0);
      EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), std::string(heads[i]) + texts[i]) << scale;
    }
  }
  // A figure drawn with the mouse reads back through the host's text form.
  auto v = EditingView();
  avmd_test::Run(*v, "T3 D20,30 M300,200 U300,200");
  const std::string d = v->GetAvmdSensingDraw(1, 1);
  ASSERT_EQ(v->SetAvmdSensingImageDraw(1, 2, 2, 2, d.substr(8).c_str()), 0);
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 2), "01221000" + d.substr(8));
}

TEST(AvmdText, DisplaySizeChangesReReadTheTextNotThePoints) {
  auto v = EditingView();
  ASSERT_EQ(v->SetSensingDisplaySize(100, 120), 0);  // scale 0.625 x 1
  ASSERT_EQ(v->SetAvmdSensingImageDraw(1, 1, 2, 2, "0003000100150001"), 0);
  // Display x: 3 x 0.625 = 1.875 -> 1; 15 x 0.625 = 9.375 -> 9.
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), "01121000" "0001000100140001");
  ASSERT_EQ(v->SetSensingDisplaySize(200, 120), 0);
  // Doubled from the text: 3.75 -> 3 and 18.75 -> 18 (doubling the points would give 2 and 18).
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), "01121000" "0002000100140001");
  // The front size changes the scale; the points stay until the next display change.
  ASSERT_EQ(v->SetAvmdSensingAreaFrontSize(80, 120), 0);
  EXPECT_EQ(v->GetAvmdSensingDraw(1, 1), "01121000" "0001000100070001");
  EXPECT_EQ(v->SetSensingDisplaySize(0, 120), -1);
  EXPECT_EQ(v->SetSensingDisplaySize(320, 10000), -1);
}

TEST(AvmdText, Base64MatchesTheCoreutilsTool) {
  std::mt19937 random(7);
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 38400, 1001}) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    char path[] = "/tmp/avmd_b64_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    if (size) fwrite(data.data(), 1, size, f);
    fclose(f);
    FILE* p = popen(("base64 -w0 " + std::string(path)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string expected;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) expected.append(buf, n);
    pclose(p);
    std::remove(path);
    std::string ours(4 * ((size + 2) / 3), '?');
    EXPECT_EQ(overlay::Base64Encode(data.data(), size, ours.data()), ours.size());
    EXPECT_EQ(ours, expected) << size;
  }
}

TEST(AvmdText, PaintReadOutsGiveCellsAndBitsInTheirOrder) {
  auto v = EditingView();
  EXPECT_EQ(v->GetAvmdSensingPaint(1), "");
  EXPECT_EQ(v->GetAvmdSensingPaintByArea(2, 3), "");
  // Front (2, 1) - (5, 3) in area 3 and (159, 119) - (150, 110) in area 12.
  ASSERT_EQ(v->SetAvmdSensingImageDraw(3, 1, 1, 4, "00020001000500010005000300020003"), 0);
  ASSERT_EQ(v->SetAvmdSensingImageDraw(12, 1, 1, 4, "01500110015901100159011901500119"), 0);
  const std::vector<std::uint8_t> grid = Base64Decode(v->GetAvmdSensingPaint(0));
  ASSERT_EQ(grid.size(), 38400u);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const bool in3 = x >= 2 && x <= 5 && y >= 1 && y <= 3, in12 = x >= 150 && y >= 110;
      const int cell = grid[2 * (y * 160 + x)] | grid[2 * (y * 160 + x) + 1] << 8;
      ASSERT_EQ(cell, (in3 ? 1 << 2 : 0) | (in12 ? 1 << 11 : 0)) << x << "," << y;
    }
  }
  const std::vector<std::uint8_t> bits = Base64Decode(v->GetAvmdSensingPaintByArea(0, 3));
  ASSERT_EQ(bits.size(), 2400u);
  EXPECT_EQ(bits[20], 0x3C);  // row 1: pixels 162..165 of bytes 20 (160..167), most significant first
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(v->GetAvmdSensingPaintByArea(1, 3), v->GetAvmdSensingPaintByArea(0, 3));
  // A deletion shows in the next read-out without a paint.
  ASSERT_EQ(v->SetAvmdSensingEditArea(3), 0);
  ASSERT_EQ(v->DeleteAvmdSensingFigure(0), 0);
  EXPECT_EQ(Base64Decode(v->GetAvmdSensingPaintByArea(0, 3)), std::vector<std::uint8_t>(2400, 0));
  // Areas that are not valid are left out.
  std::array<int, 16> none{};
  ASSERT_EQ(v->SetAvmdSensingValidArea(none), 0);
  EXPECT_EQ(v->GetAvmdSensingPaint(0), std::string(51200, 'A'));
  EXPECT_EQ(v->GetAvmdSensingPaintByArea(0, 12), "");
}

}  // namespace
