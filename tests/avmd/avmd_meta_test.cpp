// Camera metadata: packets into the three tables (the tables are the
// oracle), and what the view draws from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "avmd_canvas.h"
#include "overlay/avmd_view.h"

namespace {

using avmd_test::Canvas;
using avmd_test::Packet;
using overlay::AvmdLineCrossRecord;
using overlay::AvmdObject;
using overlay::CAvmdView;
using overlay::kAvmdEmptyId;
using plat::HDC;
using plat::POINT;
using plat::RECT;
using plat::SIZE;

int Apply(CAvmdView& v, const Packet& p) { return v.SetMetadata(nullptr, p.data(), p.size(), nullptr); }

// A stored object as the table shows it: id as stored, class, and its
// trace's centre x values, newest first (the rest of the history is 0).
struct Slot {
  int id, object_class;
  std::vector<int> trace_x;
};

struct Count {
  int id, mode, count_b, count_a;
};

// One step: a packet with the code it must get, or (empty bytes) the
// block-less notification that empties every table.
struct Step {
  std::vector<std::uint8_t> bytes;
  int code;
};
Step S(const Packet& p, int code = 0) { return Step{p.bytes, code}; }
Step Clear() { return Step{{}, 0}; }

Packet Objects(std::uint32_t stamp, int seq, std::initializer_list<std::array<int, 3>> id_class_x, int kind = 14) {
  Packet p(kind, stamp, seq);
  for (const auto& o : id_class_x) p.Object(o[0], o[1], o[2], 10, 20, 30);
  return p;
}

struct Case {
  const char* name;
  int trace_line_valid;
  std::vector<Step> steps;
  std::vector<Slot> objects;  // table 0 in slot order
  std::vector<Slot> target;   // table 1
  std::vector<Count> counts;  // table 2 in slot order
};

void CheckObjects(const CAvmdView& v, int table, const std::vector<Slot>& want, const char* name) {
  const int slots = table == 0 ? overlay::kAvmdObjectSlots : 1;
  for (int n = 0; n < slots; ++n) {
    const AvmdObject o = v.GetMetadataObject(table, n);
    if (n >= static_cast<int>(want.size())) {
      EXPECT_EQ(o.id, kAvmdEmptyId) << name << " table " << table << " slot " << n;
      continue;
    }
    const Slot& w = want[static_cast<std::size_t>(n)];
    EXPECT_EQ(o.id, w.id) << name << " slot " << n;
    EXPECT_EQ(o.object_class, w.object_class) << name << " slot " << n;
    for (std::size_t k = 0; k < overlay::kAvmdHistory; ++k) {
      // Objects are 20 wide: the centre is x + 10.
      const int expect = k < w.trace_x.size() ? w.trace_x[k] + 10 : 0;
      EXPECT_EQ(o.centre_x[k], expect) << name << " slot " << n << " history " << k;
      if (o.centre_x[k] != expect) break;
    }
  }
}

TEST(AvmdMetadata, PacketSequencesFillTheTables) {
  Packet counts(33, 1, 1);
  counts.Counts(0, 3, 7, 9).Counts(4, 1, 65535, 0);
  Packet too_many(19, 1, 1);
  too_many.Object(1, 1, 0, 0, 5, 5).Object(2, 1, 0, 0, 5, 5);
  Packet short_records = Objects(2, 2, {{9, 1, 0}});
  short_records.bytes.resize(short_records.bytes.size() - 1);
  Packet bad_marker(14, 2, 2, 320, 240, 0x200), good_marker(14, 2, 2, 320, 240, 0x100);
  bad_marker.Object(9, 1, 0, 0, 5, 5);
  good_marker.Object(9, 1, 40, 10, 20, 30);
  Packet other_kind(15, 2, 2);
  Packet header_only(14, 2, 2);
  header_only.bytes.resize(20);

  const std::vector<Case> cases = {
      {"applied", 0, {S(Objects(1, 1, {{5, 1, 10}}))}, {{5, 1, {10}}}, {}, {}},
      {"same stamp and sequence changes nothing even with other records",
       0,
       {S(Objects(1, 1, {{5, 1, 10}})), S(Objects(1, 1, {{7, 1, 50}}), 1)},
       {{5, 1, {10}}},
       {},
       {}},
      {"a new sequence with the same stamp is applied",
       0,
       {S(Objects(1, 1, {{5, 1, 10}})), S(Objects(1, 2, {{5, 1, 50}}))},
       {{5, 1, {50, 10}}},
       {},
       {}},
      {"a vanished object loses its slot and its trace; back, it starts anew",
       0,
       {S(Objects(1, 1, {{5, 1, 10}})), S(Objects(2, 2, {{5, 1, 20}})), S(Objects(3, 3, {{6, 1, 0}})),
        S(Objects(4, 4, {{5, 1, 30}}))},
       {{5, 1, {30}}},
       {},
       {}},
      {"ids 5 of class 1 and of class 2 take two slots",
       0,
       {S(Objects(1, 1, {{5, 1, 10}, {5, 2, 20}})), S(Objects(2, 2, {{5, 2, 40}, {5, 1, 30}}))},
       {{5, 1, {30, 10}}, {0x10005, 2, {}}},
       {},
       {}},
      {"classes 2 and 3 are one object", 0, {S(Objects(1, 1, {{5, 3, 10}})), S(Objects(2, 2, {{5, 2, 20}}))},
       {{0x10005, 2, {}}}, {}, {}},
      {"cleared slots close up in order, new objects go after",
       0,
       {S(Objects(1, 1, {{1, 1, 10}, {2, 1, 20}, {3, 1, 30}})), S(Objects(2, 2, {{4, 0, 40}, {3, 1, 31}, {1, 1, 11}}))},
       {{1, 1, {11, 10}}, {3, 1, {31, 30}}, {4, 0, {40}}},
       {},
       {}},
      {"no records empty the table", 0, {S(Objects(1, 1, {{5, 1, 10}})), S(Objects(2, 2, {}))}, {}, {}, {}},
      {"kept headers survive emptying",
       0,
       {S(Objects(1, 1, {{5, 1, 10}})), Clear(), S(Objects(1, 1, {{5, 1, 10}}), 1)},
       {},
       {},
       {}},
      {"TraceLineValid -1 records no trace", -1, {S(Objects(1, 1, {{5, 1, 10}})), S(Objects(2, 2, {{5, 1, 20}}))},
       {{5, 1, {}}}, {}, {}},
      {"class 2 objects keep no trace", 10, {S(Objects(1, 1, {{5, 2, 10}}))}, {{0x10005, 2, {}}}, {}, {}},
      {"kind 19 is the auto-tracking target (no trace while AutoTrackLine is -1)",
       0,
       {S(Objects(1, 1, {{8, 1, 10}}, 19)), S(too_many, 1)},
       {},
       {{8, 1, {}}},
       {}},
      {"kind 33 counts", 0, {S(counts)}, {}, {}, {{0, 3, 7, 9}, {4, 1, 65535, 0}}},
      {"a block-less notification empties all three",
       0,
       {S(counts), S(Objects(1, 1, {{5, 1, 10}})), S(Objects(1, 1, {{8, 1, 10}}, 19)), Clear()},
       {},
       {},
       {}},
      {"rejected packets keep nothing",
       0,
       {S(Objects(1, 1, {{5, 1, 10}})), S(short_records, -1), S(bad_marker, -1), S(other_kind, -1),
        S(header_only, -1), S(good_marker)},
       {{9, 1, {40}}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    CAvmdView v;
    ASSERT_TRUE(v.IsReady());
    ASSERT_EQ(v.SetTraceLineValid(c.trace_line_valid), 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const int code = s.bytes.empty() ? v.SetMetadata(nullptr, nullptr, 0, nullptr)
                                       : v.SetMetadata(nullptr, s.bytes.data(), s.bytes.size(), nullptr);
      EXPECT_EQ(code, s.code) << c.name << " step " << i;
    }
    CheckObjects(v, 0, c.objects, c.name);
    CheckObjects(v, 1, c.target, c.name);
    for (int n = 0; n < overlay::kAvmdLineCrossSlots; ++n) {
      const AvmdLineCrossRecord r = v.GetLineCrossRecord(n);
      if (n >= static_cast<int>(c.counts.size())) {
        EXPECT_EQ(r.id, kAvmdEmptyId) << c.name << " count slot " << n;
        continue;
      }
      const Count& w = c.counts[static_cast<std::size_t>(n)];
      EXPECT_EQ(r.id, w.id) << c.name;
      EXPECT_EQ(r.mode, w.mode) << c.name;
      EXPECT_EQ(r.count_b, w.count_b) << c.name;
      EXPECT_EQ(r.count_a, w.count_a) << c.name;
    }
  }
}

TEST(AvmdMetadata, HistoryKeepsTheNewestHundredAndClearingTracesEmptiesThem) {
  CAvmdView v;
  for (int i = 1; i <= 105; ++i) ASSERT_EQ(Apply(v, Objects(static_cast<std::uint32_t>(i), i, {{5, 1, i}})), 0);
  AvmdObject o = v.GetMetadataObject(0, 0);
  EXPECT_EQ(o.centre_x[0], 115);
  EXPECT_EQ(o.stamp[0], 105u);
  EXPECT_EQ(o.centre_x[99], 16);
  EXPECT_EQ(o.stamp[99], 6u);
  ASSERT_EQ(v.SetTraceLineValid(-1), 0);
  o = v.GetMetadataObject(0, 0);
  EXPECT_EQ(o.id, 5);
  EXPECT_EQ(o.centre_x[0], 0);
  EXPECT_EQ(o.stamp[0], 0u);
  EXPECT_EQ(v.SetTraceLineValid(61), -1);
  EXPECT_EQ(v.GetTraceLineValid(), -1);
}

// ---- drawing ----

constexpr std::uint32_t kPicture = 0x204060;
constexpr std::uint32_t kRgbWhite = 0xFFFFFF, kRgbBlack = 0x000000;

// COLORREF 0x00BBGGRR as the canvas shows it.
constexpr std::uint32_t Rgb(std::uint32_t colorref) {
  return (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

std::unique_ptr<CAvmdView> FramesView() {
  auto v = std::make_unique<CAvmdView>();
  EXPECT_EQ(v->SetAvmdFrameValid(1), 0);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(v->SetAvmdFrameEdgeSize(r, 1), 0);
  return v;
}

TEST(AvmdMetadataDraw, FrameCornersScaleByTheSourceSizePerAxis) {
  auto v = FramesView();
  // Source 160 x 60 on 320 x 240: sx 2, sy 4.
  Packet p(14, 1, 1, 160, 60);
  p.Object(1, 0, 10, 5, 20, 10).Object(2, 1, 100, 30, 7, 5).Object(3, 3, 50, 40, 10, 3);
  ASSERT_EQ(v->SetAvmdFrameColor(2, 0x00FF00), 0);
  ASSERT_EQ(v->SetAvmdFrameColor(3, 0x00FFFF), 0);
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawMetadata(c.dc(), p.data(), p.size()), 0);
  struct Frame {
    RECT box;
    std::uint32_t rgb;
  };
  // The rectangles' outlines cover left..right-1, top..bottom-1.
  const Frame frames[] = {{{20, 20, 60, 60}, Rgb(0xFF0000)}, {{200, 120, 214, 140}, Rgb(0x00FF00)},
                          {{100, 160, 120, 172}, Rgb(0x00FFFF)}};
  for (const Frame& f : frames) {
    EXPECT_EQ(c.at(f.box.left, f.box.top), f.rgb);
    EXPECT_EQ(c.at(f.box.right - 1, f.box.bottom - 1), f.rgb);
    EXPECT_EQ(c.at(f.box.right, f.box.bottom - 1), kPicture);
    EXPECT_EQ(c.at(f.box.left + 1, f.box.top + 1), kPicture);  // hollow
  }
  // The same at an offset.
  Canvas moved(kPicture);
  const POINT offset{5, 7};
  ASSERT_EQ(v->SetMetadata(moved.dc(), nullptr, 0, &offset), 0);
  EXPECT_EQ(moved.at(25, 27), Rgb(0xFF0000));
  EXPECT_EQ(moved.at(64, 66), Rgb(0xFF0000));
  // A source of width 0 draws nothing of that table.
  Packet zero(14, 2, 2, 0, 60);
  zero.Object(1, 0, 10, 5, 20, 10);
  Canvas none(kPicture);
  ASSERT_EQ(v->DrawMetadata(none.dc(), zero.data(), zero.size()), 0);
  EXPECT_EQ(none.Changed(kPicture), 0);
  // A rejected packet draws nothing in its call.
  Packet bad(14, 3, 3, 160, 60, 0x300);
  EXPECT_EQ(v->DrawMetadata(none.dc(), bad.data(), bad.size()), -1);
  EXPECT_EQ(none.Changed(kPicture), 0);
}

TEST(AvmdMetadataDraw, LabelsTakeTheFirstPlaceThatFits) {
  Canvas probe(kPicture);
  SIZE e{};
  ASSERT_TRUE(plat::GetTextExtentPoint32(probe.dc(), "ID:7", 4, &e));
  const int tw = e.cx + 2, th = e.cy + 2;
  struct Place {
    const char* name;
    int x, y, w, h;     // the object (source = display, 320 x 240)
    int left, top;      // where the label's box begins; left -1: no label
  };
  const Place places[] = {
      {"above the top-left corner", 100, 100, 30, 20, 100, 100 - th},
      {"beside the top-right corner", 100, th - 1, 30, 20, 130, th - 1},
      {"left of the top-left corner", 320 - tw + 1, 2, 5, 20, 320 - tw + 1 - tw, 2},
      {"below the bottom-left corner", 2, 2, 318, 20, 2, 22},
      {"nowhere", 2, 2, 318, 238 - th + 1, -1, -1},
  };
  for (const Place& pl : places) {
    auto v = FramesView();
    ASSERT_EQ(v->SetAvmdFrameConfig(2, 2), 0);
    ASSERT_EQ(v->SetAvmdFrameColor(1, 0x102030), 0);  // frames apart from the white text
    Packet p(14, 1, 1, 320, 240);
    p.Object(7, 0, pl.x, pl.y, pl.w, pl.h);
    Canvas c(kPicture);
    ASSERT_EQ(v->DrawMetadata(c.dc(), p.data(), p.size()), 0);
    const RECT text = c.BoxOf(kRgbWhite);
    if (pl.left < 0) {
      EXPECT_EQ(text.right, 0) << pl.name;
    } else {
      EXPECT_GE(text.left, pl.left) << pl.name;
      EXPECT_GE(text.top, pl.top) << pl.name;
      EXPECT_LE(text.right, pl.left + tw) << pl.name;
      EXPECT_LE(text.bottom, pl.top + th) << pl.name;
      EXPECT_GT(text.right, text.left) << pl.name;
    }
  }
}

TEST(AvmdMetadataDraw, TraceSegmentsStopAtTheWindowAndAtUnsetPoints) {
  auto v = std::make_unique<CAvmdView>();
  ASSERT_EQ(v->SetTraceLineValid(10), 0);
  ASSERT_EQ(v->SetTraceLineSize(1), 0);
  ASSERT_EQ(v->SetTraceLineColor(0x0000FF), 0);
  // Centres (x + 10, 25) at stamps 70, 80, 95, 100: segments 100-95 and
  // 95-80 are drawn; 80-70 is past the window. Source 160 x 120: scale 2.
  const int xs[] = {10, 30, 60, 100};
  const std::uint32_t stamps[] = {70, 80, 95, 100};
  for (int i = 0; i < 4; ++i) {
    Packet p(14, stamps[i], i + 1, 160, 120);
    p.Object(4, 1, xs[i], 10, 20, 30);
    ASSERT_EQ(Apply(*v, p), 0);
  }
  Canvas c(kPicture);
  ASSERT_EQ(v->DrawMetadata(c.dc(), nullptr, 0), 0);
  const std::uint32_t red = Rgb(0x0000FF);
  EXPECT_EQ(c.at(180, 50), red);  // on (220, 50)-(140, 50)
  EXPECT_EQ(c.at(100, 50), red);  // on (140, 50)-(80, 50)
  EXPECT_EQ(c.at(70, 50), kPicture);  // (80, 50)-(40, 50) is not drawn
  // Only the trace: no frames without AvmdFrameValid.
  const RECT box = c.BoxOf(red);
  EXPECT_GE(box.left, 80);
  EXPECT_LE(box.left, 81);
  EXPECT_GE(box.right, 220);
  EXPECT_LE(box.right, 221);
  EXPECT_EQ(box.top, 50);
  EXPECT_EQ(box.bottom, 51);
  EXPECT_EQ(c.Changed(kPicture), box.right - box.left);
}

TEST(AvmdMetadataDraw, AutoTrackingFrameAndCountsFollowTheirSwitches) {
  auto v = std::make_unique<CAvmdView>();
  Packet target(19, 1, 1, 320, 240);
  target.Object(3, 0, 40, 40, 20, 20);
  ASSERT_EQ(Apply(*v, target), 0);
  ASSERT_EQ(v->SetAvmdFrameEdgeSize(1, 1), 0);
  Canvas off(kPicture);
  ASSERT_EQ(v->DrawMetadata(off.dc(), nullptr, 0), 0);
  EXPECT_EQ(off.Changed(kPicture), 0);
  ASSERT_EQ(v->SetAutoTrackEnabled(1), 0);
  ASSERT_EQ(v->SetAutoTrackFrame(1), 0);
  Canvas on(kPicture);
  ASSERT_EQ(v->DrawMetadata(on.dc(), nullptr, 0), 0);
  EXPECT_EQ(on.at(40, 40), Rgb(0xFF0000));
  EXPECT_EQ(on.at(59, 59), Rgb(0xFF0000));
}

// The box a count is drawn in, from the Part's formulas.
RECT CountBox(HDC dc, const char* text, POINT p0, POINT p1, double share, bool side_a, int w, int h) {
  SIZE e{};
  plat::GetTextExtentPoint32(dc, text, static_cast<int>(std::strlen(text)), &e);
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, len = std::sqrt(dx * dx + dy * dy);
  const int ax = static_cast<int>(p0.x + dx * share), ay = static_cast<int>(p0.y + dy * share);
  const double d = std::sqrt(double(e.cx) * e.cx + double(e.cy) * e.cy) / 2 + 25;
  const int cx = ax + static_cast<int>((side_a ? dy : -dy) * d / len);
  const int cy = ay + static_cast<int>((side_a ? -dx : dx) * d / len);
  int left = cx - e.cx / 2, top = cy - e.cy / 2;
  left = std::max(0, std::min(left, w - static_cast<int>(e.cx)));
  top = std::max(0, std::min(top, h - static_cast<int>(e.cy)));
  return RECT{left, top, left + e.cx, top + e.cy};
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom && inner.right > inner.left;
}

TEST(AvmdMetadataDraw, CountsSitBesideTheirLineOnEachSide) {
  auto v = std::make_unique<CAvmdView>();
  ASSERT_EQ(v->SetSensingConfigValid(1), 0);
  v->SetLineCrossModes(0, 1);
  // Area 2, figure 3: a line (40, 100)-(240, 140) in front units x 2.
  ASSERT_EQ(v->SetAvmdSensingImageDraw(2, 3, 2, 2, "0020005001200070"), 0);
  const POINT p0{40, 100}, p1{240, 140};
  struct CountCase {
    int mode;
    bool a, b;
  };
  for (const CountCase cc : {CountCase{1, false, true}, CountCase{2, true, false}, CountCase{3, true, true}}) {
    Packet p(33, static_cast<std::uint32_t>(cc.mode), cc.mode);
    p.Counts(2, cc.mode, 48, 52).Counts(31, 3, 1, 1);  // id 31: no figure 32 counts
    ASSERT_EQ(Apply(*v, p), 0);
    Canvas c(kPicture);
    ASSERT_EQ(v->DrawMetadata(c.dc(), nullptr, 0), 0);
    const RECT a = CountBox(c.dc(), "52", p0, p1, 0.52, true, 320, 240);
    const RECT b = CountBox(c.dc(), "48", p0, p1, 0.48, false, 320, 240);
    // White faces inside the boxes, black outlines one pixel around.
    const RECT white = c.BoxOf(kRgbWhite), black = c.BoxOf(kRgbBlack);
    auto grow = [](RECT r) { return RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}; };
    RECT all = cc.a && cc.b ? RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                                   std::max(a.bottom, b.bottom)}
                            : cc.a ? a : b;
    EXPECT_TRUE(Inside(white, all)) << "mode " << cc.mode;
    EXPECT_TRUE(Inside(black, grow(all))) << "mode " << cc.mode;
    if (cc.a != cc.b) {
      // One count only: it is on its own side.
      const RECT other = cc.a ? b : a;
      EXPECT_FALSE(white.left < other.right && white.right > other.left && white.top < other.bottom &&
                   white.bottom > other.top)
          << "mode " << cc.mode;
    }
  }
  // A line shrunk to one point (display 1 x 1) has no sides: no count.
  ASSERT_EQ(v->SetSensingDisplaySize(1, 1), 0);
  Canvas c(kPicture);
  EXPECT_EQ(v->DrawMetadata(c.dc(), nullptr, 0), 0);
  EXPECT_EQ(c.Changed(kPicture), 0);
}

}  // namespace
