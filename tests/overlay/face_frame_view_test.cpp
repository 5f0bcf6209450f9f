// Face frames: packet parsing within its bytes, the throttle, the slot
// bookkeeping, the drawn frames and the mosaic against a block mean.
#include "overlay/face_frame_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "canvas.h"
#include "overlay/side_item.h"

namespace overlay {
namespace {

using namespace plat;
using test::Canvas;

struct Rec {
  int id, x, y, w, h;
};

// A face packet as a camera sends it: item header (type 15, length), stream
// word, sequence, an unused word, the count in bits 15-10, the reference size.
std::vector<std::uint8_t> Packet(std::uint32_t stream, std::uint32_t seq, const std::vector<Rec>& recs,
                                 int ref_w = 320, int ref_h = 240, int count = -1) {
  std::vector<std::uint8_t> b;
  auto word = [&](std::uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
  };
  const int n = count < 0 ? static_cast<int>(recs.size()) : count;
  word(0);
  word(stream);
  word(0xABCD0000u | seq);
  word(0);
  word(static_cast<std::uint32_t>(n) << 10 | 0x3FF);  // other bits are not the count
  word(static_cast<std::uint32_t>(ref_w) << 16 | static_cast<std::uint32_t>(ref_h));
  for (const Rec& r : recs) {
    word(static_cast<std::uint32_t>(r.id) << 16 | 0x5A);  // 3-bit 5, 4-bit 10
    word(static_cast<std::uint32_t>(r.x) << 16 | static_cast<std::uint32_t>(r.y));
    word(static_cast<std::uint32_t>(r.w) << 16 | static_cast<std::uint32_t>(r.h));
    word(0);
  }
  b[0] = 0;
  b[1] = 15;
  b[2] = static_cast<std::uint8_t>(b.size() >> 8);
  b[3] = static_cast<std::uint8_t>(b.size());
  return b;
}

int Take(CFaceFrameView& v, const std::vector<std::uint8_t>& p) { return v.Draw(nullptr, p.data(), p.size()); }

std::vector<int> Ids(const CFaceFrameView& v) {
  std::vector<int> ids;
  for (int i = 0; i < CFaceFrameView::kSlots; ++i) ids.push_back(v.face(i).id);
  return ids;
}
constexpr int F = CFaceFrameView::kFreeId;

TEST(FacePacket, ParseAndSkipCases) {
  std::vector<Rec> sixteen, seventeen;
  for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen).push_back({i, i, i, 4, 4});
  seventeen.insert(seventeen.begin(), sixteen.begin(), sixteen.end());
  auto truncated = Packet(1, 5, {{3, 1, 2, 3, 4}, {4, 1, 2, 3, 4}});
  truncated.resize(truncated.size() - 1);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"one record", Packet(1, 5, {{3, 10, 20, 30, 40}}), true},
      {"16 records", Packet(1, 5, sixteen), true},
      {"17 records", Packet(1, 5, seventeen), false},
      {"no records", Packet(1, 5, {}), true},
      {"a byte short of its second record", truncated, false},
      {"count beyond the bytes", Packet(1, 5, {{3, 1, 2, 3, 4}}, 320, 240, 3), false},
      {"header only, 23 bytes", std::vector<std::uint8_t>(23, 0), false},
      {"reference width 0", Packet(1, 5, {{3, 1, 2, 3, 4}}, 0, 240), false},
      {"reference height 0", Packet(1, 5, {{3, 1, 2, 3, 4}}, 320, 0), false},
  };
  for (const auto& c : cases) {
    FacePacket p;
    EXPECT_EQ(ParseFacePacket(c.bytes.data(), c.bytes.size(), &p), c.ok) << c.what;
  }
  FacePacket p;
  const auto one = Packet(7, 0x1234, {{0xBEEF, 65535, 2, 3, 4}}, 640, 480);
  ASSERT_TRUE(ParseFacePacket(one.data(), one.size(), &p));
  EXPECT_EQ(p.stream_word, 7u);
  EXPECT_EQ(p.sequence, 0x1234u) << "only bits 15-0";
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.reference_width, 640);
  EXPECT_EQ(p.reference_height, 480);
  const FaceRecord& r = p.records[0];
  EXPECT_EQ(r.id, 0xBEEF);
  EXPECT_EQ(r.x, 65535);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(r.height, 4);
  EXPECT_EQ(r.value3, 5);
  EXPECT_EQ(r.value4, 10);
}

TEST(FacePacket, ItemSizeIsTheSmallerOfAllocationAndLengthField) {
  auto p = Packet(1, 5, {{3, 1, 2, 3, 4}});
  EXPECT_EQ(SideItemBytes(p.data(), p.size()), p.size());
  p.push_back(0);  // allocated larger than the item
  EXPECT_EQ(SideItemBytes(p.data(), p.size()), p.size() - 1);
  p[3] = 200;  // a length field beyond the allocation
  EXPECT_EQ(SideItemBytes(p.data(), p.size()), p.size());
  EXPECT_EQ(SideItemBytes(p.data(), 3), 3u);
  EXPECT_EQ(SideItemBytes(nullptr, 10), 0u);
}

TEST(FaceFrames, ThrottleBySequence) {
  const struct {
    int mode;
    std::uint32_t stream, seq;
    int answer;
  } cases[] = {
      {1, 1, 105, 1},  // 5 above the last, same stream
      {4, 1, 105, 0},  // mode 4 takes every new packet
      {1, 1, 109, 0},
      {2, 1, 108, 1},
      {1, 1, 100, 1},  // the same packet again
      {4, 1, 100, 1},
      {1, 2, 101, 0},  // another stream
      {1, 1, 99, 0},   // below the last: the unsigned difference is large
  };
  for (const auto& c : cases) {
    CFaceFrameView v;
    ASSERT_EQ(v.SetFaceFrameValid(c.mode), 0);
    ASSERT_EQ(Take(v, Packet(1, 100, {{3, 1, 1, 1, 1}})), 0);
    EXPECT_EQ(Take(v, Packet(c.stream, c.seq, {{4, 1, 1, 1, 1}})), c.answer) << c.mode << " " << c.seq;
    EXPECT_EQ(v.face(0).id, c.answer == 0 ? 4 : 3) << "a skipped packet changes nothing";
  }
}

TEST(FaceFrames, SlotsFreedCompactedAndFilledInOrder) {
  CFaceFrameView v;
  ASSERT_EQ(v.SetFaceFrameValid(4), 0);
  ASSERT_EQ(Take(v, Packet(1, 1, {{10, 1, 1, 1, 1}, {11, 2, 2, 2, 2}, {12, 3, 3, 3, 3}})), 0);
  EXPECT_EQ(Ids(v), (std::vector<int>{10, 11, 12, F, F, F, F, F}));
  // 11 is gone; 12 moves up before the new 13; 10 keeps slot 0 and is updated.
  ASSERT_EQ(Take(v, Packet(1, 2, {{12, 30, 31, 32, 33}, {13, 4, 4, 4, 4}, {10, 50, 51, 52, 53}})), 0);
  EXPECT_EQ(Ids(v), (std::vector<int>{10, 12, 13, F, F, F, F, F}));
  EXPECT_EQ(v.face(0).x, 50);
  EXPECT_EQ(v.face(0).height, 53);
  EXPECT_EQ(v.face(1).y, 31);
  EXPECT_EQ(v.face(0).value3, 5);
  EXPECT_EQ(v.face(0).value4, 10);
  // Ten faces: the last two find no slot.
  std::vector<Rec> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({100 + i, i, i, 1, 1});
  ASSERT_EQ(Take(v, Packet(1, 3, ten)), 0);
  EXPECT_EQ(Ids(v), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
  // No records: every face goes.
  ASSERT_EQ(Take(v, Packet(1, 4, {})), 0);
  EXPECT_EQ(Ids(v), std::vector<int>(8, F));
  // A packet without a DC or packet data empties too.
  ASSERT_EQ(Take(v, Packet(1, 5, {{1, 1, 1, 1, 1}})), 0);
  EXPECT_EQ(v.Draw(nullptr), 0);
  EXPECT_EQ(v.face(0).id, F);
}

TEST(FaceFrames, SettersAndTheInertView) {
  CFaceFrameView v;
  const struct {
    int (CFaceFrameView::*set)(int);
    int (CFaceFrameView::*get)() const;
    int initial, good, bad1, bad2;
  } rows[] = {
      {&CFaceFrameView::SetFaceFrameValid, &CFaceFrameView::GetFaceFrameValid, 0, 4, 5, -1},
      {&CFaceFrameView::SetFaceFrameColor, &CFaceFrameView::GetFaceFrameColor, 0xFF0000, 0xFFFFFF, 0x1000000, -1},
      {&CFaceFrameView::SetFaceFrameEdgeSize, &CFaceFrameView::GetFaceFrameEdgeSize, 3, 5, 6, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ((v.*r.get)(), r.initial);
    EXPECT_EQ((v.*r.set)(r.bad1), -1);
    EXPECT_EQ((v.*r.set)(r.bad2), -1);
    EXPECT_EQ((v.*r.get)(), r.initial);
    EXPECT_EQ((v.*r.set)(r.good), 0);
    EXPECT_EQ((v.*r.get)(), r.good);
  }
  EXPECT_EQ(v.SetDisplaySize(0, 10), -1);
  EXPECT_EQ(v.SetDisplaySize(10, 10000), -1);
  EXPECT_EQ(v.SetDisplaySize(9999, 1), 0);

  GdiplusFailStartupForTesting(true);
  CFaceFrameView inert;
  GdiplusFailStartupForTesting(false);
  for (const auto& r : rows) {
    EXPECT_EQ((inert.*r.get)(), -1);
    EXPECT_EQ((inert.*r.set)(r.good), -1);
  }
  EXPECT_EQ(inert.SetDisplaySize(640, 480), -1);
  const auto p = Packet(1, 1, {{3, 10, 20, 30, 40}});
  EXPECT_EQ(Take(inert, p), -1);
  Canvas canvas(64, 48);
  EXPECT_EQ(inert.Draw(canvas.dc()), -1);
  EXPECT_EQ(canvas.At(10, 20), 0u);
}

constexpr COLORREF kGrey = 0x808080;

TEST(FaceFrames, FramesScaledToTheDisplayAndMovedByTheOffset) {
  const struct {
    int ox, oy;
  } offsets[] = {{0, 0}, {15, -7}};
  for (const auto& o : offsets) {
    Canvas canvas(200, 160);
    canvas.Paint([](int, int) { return kGrey; });
    CFaceFrameView v;
    ASSERT_EQ(v.SetFaceFrameValid(1), 0);
    ASSERT_EQ(v.SetFaceFrameEdgeSize(1), 0);
    ASSERT_EQ(v.SetFaceFrameColor(0x0000FF), 0);
    ASSERT_EQ(v.SetDisplaySize(640, 480), 0);
    v.SetOffset(o.ox, o.oy);
    ASSERT_EQ(Take(v, Packet(1, 1, {{3, 10, 20, 30, 40}})), 0);
    ASSERT_EQ(v.Draw(canvas.dc()), 0);
    // (20, 40) to (80, 120), right and bottom exclusive.
    const int l = 20 + o.ox, t = 40 + o.oy, r = 79 + o.ox, b = 119 + o.oy;
    EXPECT_EQ(canvas.At(l, t), 0x0000FFu);
    EXPECT_EQ(canvas.At(r, b), 0x0000FFu);
    EXPECT_EQ(canvas.At(l, (t + b) / 2), 0x0000FFu);
    EXPECT_EQ(canvas.At(r + 1, b), kGrey);
    EXPECT_EQ(canvas.At(l - 1, t), kGrey);
    EXPECT_EQ(canvas.At((l + r) / 2, (t + b) / 2), kGrey) << "hollow";
  }
  // Mode 0 draws nothing.
  Canvas canvas(200, 160);
  canvas.Paint([](int, int) { return kGrey; });
  CFaceFrameView v;
  ASSERT_EQ(Take(v, Packet(1, 1, {{3, 10, 20, 30, 40}})), 0);
  ASSERT_EQ(v.Draw(canvas.dc()), 0);
  EXPECT_EQ(canvas.At(20, 40), kGrey);
}

COLORREF Picture(int x, int y) {
  return static_cast<COLORREF>((x * 7 + y * 3) & 0xFF) | static_cast<COLORREF>((x * y) & 0xFF) << 8 |
         static_cast<COLORREF>((255 - x) & 0xFF) << 16;
}

// The mean of each block x block cell from (ox, oy), of the pixels inside
// clip, integer division per component.
COLORREF BlockMean(int x, int y, int ox, int oy, int block, const RECT& clip) {
  auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int bx = ox + floor_div(x - ox, block) * block, by = oy + floor_div(y - oy, block) * block;
  unsigned sum[3] = {0, 0, 0}, n = 0;
  for (int yy = std::max<int>(by, clip.top); yy < std::min<int>(by + block, clip.bottom); ++yy)
    for (int xx = std::max<int>(bx, clip.left); xx < std::min<int>(bx + block, clip.right); ++xx) {
      const COLORREF c = Picture(xx, yy);
      for (int k = 0; k < 3; ++k) sum[k] += (c >> (8 * k)) & 0xFF;
      ++n;
    }
  return (sum[0] / n) | (sum[1] / n) << 8 | (sum[2] / n) << 16;
}

TEST(FaceFrames, MosaicEqualsTheBlockMean) {
  const struct {
    RECT rect;
  } cases[] = {
      {{10, 20, 57, 63}},      // partial blocks at the right and bottom
      {{-13, -4, 30, 25}},     // off the top-left: blocks keep the rectangle's grid
      {{90, 70, 200, 300}},    // off the bottom-right
      {{-50, -50, -10, -10}},  // wholly outside
  };
  for (const auto& c : cases) {
    Canvas canvas(120, 90);
    canvas.Paint(Picture);
    CFaceFrameView v;
    ASSERT_EQ(v.DrawMosaic(canvas.dc(), c.rect, 10, 10), 0);
    const RECT clip{std::max<LONG>(c.rect.left, 0), std::max<LONG>(c.rect.top, 0), std::min<LONG>(c.rect.right, 120),
                    std::min<LONG>(c.rect.bottom, 90)};
    int wrong = 0;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) {
        const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
        const COLORREF want = inside ? BlockMean(x, y, c.rect.left, c.rect.top, 10, clip) : Picture(x, y);
        wrong += canvas.At(x, y) != want;
      }
    EXPECT_EQ(wrong, 0) << c.rect.left << "," << c.rect.top;
  }
  Canvas canvas(10, 10);
  CFaceFrameView v;
  EXPECT_EQ(v.DrawMosaic(canvas.dc(), RECT{0, 0, 10, 10}, 0, 10), -1);
}

TEST(FaceFrames, MosaicModePixelatesAroundTheFace) {
  Canvas canvas(120, 90);
  canvas.Paint(Picture);
  CFaceFrameView v;
  ASSERT_EQ(v.SetFaceFrameValid(3), 0);
  ASSERT_EQ(v.SetDisplaySize(120, 90), 0);
  ASSERT_EQ(Take(v, Packet(1, 1, {{3, 30, 30, 20, 20}}, 120, 90)), 0);
  ASSERT_EQ(v.Draw(canvas.dc()), 0);
  // The face grown by one block each side: (20, 20) to (60, 60).
  const RECT r{20, 20, 60, 60};
  EXPECT_EQ(canvas.At(25, 25), BlockMean(25, 25, 20, 20, 10, r));
  EXPECT_EQ(canvas.At(59, 59), BlockMean(59, 59, 20, 20, 10, r));
  EXPECT_EQ(canvas.At(60, 60), Picture(60, 60));
  EXPECT_EQ(canvas.At(19, 30), Picture(19, 30));
}

}  // namespace
}  // namespace overlay
