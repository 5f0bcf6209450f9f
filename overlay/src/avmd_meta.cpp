// CAvmdView: camera metadata. Packets fill three tables (detected objects,
// the auto-tracking target, line-crossing counters) with a trace history per
// object; the overlay pass draws frames, traces and counts with GDI in the
// DC's current font.
//
// A table is changed only by a packet that passed every check: its length
// covers its header and records, its kind and marker are known, and its stamp
// or sequence differ from the last applied packet of its kind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "avmd_internal.h"
#include "overlay/avmd_view.h"

namespace overlay {

using namespace plat;
using avmd_internal::InRange;
using avmd_internal::SetIn;
using avmd_internal::TruncToInt;

namespace {

constexpr std::size_t kHeaderBytes = 24;
constexpr COLORREF kWhite = 0xFFFFFF, kBlack = 0x000000;

std::uint32_t Word(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Layout of a table: its kind's slots and words per record.
struct TableLayout {
  int table, slots, words;
};

bool LayoutOf(int kind, TableLayout* layout) {
  switch (kind) {
    case 14: *layout = {0, kAvmdObjectSlots, 3}; return true;
    case 19: *layout = {1, 1, 3}; return true;
    case 33: *layout = {2, kAvmdLineCrossSlots, 2}; return true;
    default: return false;
  }
}

// Above 1 -> 2, 1 -> 1, 0 -> 0, negative -> -1.
int GetObjectClass(int c) { return c > 1 ? 2 : c == 1 ? 1 : c == 0 ? 0 : -1; }

// 1 both classes 2-3, 2 exactly one, 0 neither.
int CompareObjectClass(int a, int b) {
  const bool x = GetObjectClass(a) == 2, y = GetObjectClass(b) == 2;
  return x && y ? 1 : x != y ? 2 : 0;
}

// Whether a stored object (id, class) is the record (id, class): the
// stored id carries 0x10000 for classes 2 and 3.
bool SameObject(const AvmdObject& s, int id, int c) {
  return (s.id == id && CompareObjectClass(s.object_class, c) == 0) ||
         (s.id == id + 0x10000 && CompareObjectClass(s.object_class, c) == 1);
}

// Moves the occupied slots before the empty ones, keeping their order.
template <typename Slot, std::size_t N>
void CompactTable(std::array<Slot, N>& slots) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < N; ++from) {
    if (slots[from].id == kAvmdEmptyId) continue;
    if (to != from) slots[to] = slots[from];
    ++to;
  }
  for (; to < N; ++to) slots[to] = Slot{};
}

constexpr const char* kStateNames[kAvmdStateColors + 1] = {"",          "State0x00", "State0x01", "State0x02", "State0x04",
                                                           "State0x08", "State0x10", "State0x20", "State0x40", "State0x80"};

// Owns the pens of one frame pass and restores the DC's objects.
struct FramePens {
  HDC dc;
  HPEN pens[4] = {};  // state colours 1..3 (classes 0, 1, 2-3), then the trace pen
  HGDIOBJ old_pen = nullptr, old_brush = nullptr;
  COLORREF old_text = 0;
  int old_mode = 0;
  explicit FramePens(HDC d) : dc(d) {
    old_brush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
    old_pen = GetCurrentObject(dc, OBJ_PEN);
    old_text = SetTextColor(dc, kWhite);
    old_mode = SetBkMode(dc, TRANSPARENT);
  }
  ~FramePens() {
    if (old_pen) SelectObject(dc, old_pen);
    if (old_brush) SelectObject(dc, old_brush);
    SetTextColor(dc, old_text);
    SetBkMode(dc, old_mode);
    for (HPEN p : pens)
      if (p) DeleteObject(p);
  }
};

}  // namespace

// ---- tables ----

void CAvmdView::InitStateColors() {
  for (int r = 1; r <= kAvmdStateColors; ++r)
    state_colors_[static_cast<std::size_t>(r)] = AvmdStateColor{r == 1 ? 0xFF0000u : 0x0000FFu, 3, kStateNames[r], 3};
}

void CAvmdView::ClearMetadataTables() {
  objects_.fill(AvmdObject{});
  target_.fill(AvmdObject{});
  line_cross_.fill(AvmdLineCrossRecord{});
}

void CAvmdView::UpdateObjectRecord(int table, AvmdObject* s, int id, int c, const std::uint32_t* r,
                                   std::uint32_t stamp) {
  s->id = c >= 2 ? id + 0x10000 : id;
  s->x = static_cast<int>(r[1] >> 16);
  s->y = static_cast<int>(r[1] & 0xFFFF);
  s->width = static_cast<int>(r[2] >> 16);
  s->height = static_cast<int>(r[2] & 0xFFFF);
  const bool traced = table == 0 ? trace_line_valid_ >= 0 : auto_track_line_ >= 0;
  if ((c == 0 || c == 1) && traced) {
    std::copy_backward(s->centre_x.begin(), s->centre_x.end() - 1, s->centre_x.end());
    std::copy_backward(s->centre_y.begin(), s->centre_y.end() - 1, s->centre_y.end());
    std::copy_backward(s->stamp.begin(), s->stamp.end() - 1, s->stamp.end());
    s->centre_x[0] = s->x + s->width / 2;
    s->centre_y[0] = s->y + s->height / 2;
    s->stamp[0] = stamp;
  }
  s->object_class = c;
}

int CAvmdView::ApplyPacket(const std::uint8_t* p, std::size_t length) {
  if (length < kHeaderBytes) return -1;
  std::uint32_t w[6];
  for (int i = 0; i < 6; ++i) w[i] = Word(p + 4 * i);
  const int kind = static_cast<int>(w[0] >> 16);
  TableLayout t{};
  if (!LayoutOf(kind, &t)) return -1;
  if (kind == 14 && (w[3] >> 16) != 0x0000 && (w[3] >> 16) != 0x0100) return -1;
  const int count = static_cast<int>((w[4] >> 10) & 0x3F);
  if (length < kHeaderBytes + static_cast<std::size_t>(count) * t.words * 4) return -1;
  AvmdPacketHeader& kept = headers_[static_cast<std::size_t>(t.table)];
  const int sequence = static_cast<int>(w[2] & 0xFFFF);
  if ((w[1] == kept.stamp && sequence == kept.sequence) || count > t.slots) return 1;
  kept = AvmdPacketHeader{kind,
                          static_cast<int>(w[0] & 0xFFFF),
                          w[1],
                          static_cast<int>((w[2] >> 29) & 1),
                          static_cast<int>((w[2] >> 23) & 0x3F),
                          static_cast<int>((w[2] >> 16) & 0x1F),
                          sequence,
                          static_cast<int>(w[3] >> 16),
                          static_cast<int>((w[3] >> 1) & 1),
                          static_cast<int>(w[3] & 1),
                          static_cast<int>(w[4] >> 16),
                          count,
                          w[5]};
  if (t.table == 2) {
    if (count == 0) {
      line_cross_.fill(AvmdLineCrossRecord{});
      return 0;
    }
    int ids[kAvmdLineCrossSlots];
    for (int k = 0; k < count; ++k) ids[k] = static_cast<int>(Word(p + kHeaderBytes + 8 * k) >> 16);
    for (auto& s : line_cross_)
      if (s.id != kAvmdEmptyId && std::find(ids, ids + count, s.id) == ids + count) s = AvmdLineCrossRecord{};
    CompactTable(line_cross_);
    for (int k = 0; k < count; ++k) {
      const std::uint32_t r0 = Word(p + kHeaderBytes + 8 * k), r1 = Word(p + kHeaderBytes + 8 * k + 4);
      for (auto& s : line_cross_) {
        if (s.id != kAvmdEmptyId && s.id != ids[k]) continue;
        s = AvmdLineCrossRecord{ids[k], static_cast<int>(r0 & 0xFFFF), static_cast<int>(r1 >> 16),
                                static_cast<int>(r1 & 0xFFFF)};
        break;
      }
    }
    return 0;
  }
  AvmdObject* slots = t.table == 0 ? objects_.data() : target_.data();
  if (count == 0) {
    std::fill(slots, slots + t.slots, AvmdObject{});
    return 0;
  }
  std::uint32_t records[kAvmdObjectSlots][3];
  for (int k = 0; k < count; ++k)
    for (int j = 0; j < 3; ++j) records[k][j] = Word(p + kHeaderBytes + 12 * k + 4 * j);
  auto id_of = [&](int k) { return static_cast<int>(records[k][0] >> 16); };
  auto class_of = [&](int k) { return static_cast<int>(records[k][0] & 3); };
  for (int n = 0; n < t.slots; ++n) {
    AvmdObject& s = slots[n];
    if (s.id == kAvmdEmptyId) continue;
    bool matched = false;
    for (int k = 0; k < count && !matched; ++k)
      matched = t.table == 0 ? SameObject(s, id_of(k), class_of(k)) : s.id == id_of(k);
    if (!matched) s = AvmdObject{};
  }
  if (t.table == 0) CompactTable(objects_);
  for (int k = 0; k < count; ++k) {
    for (int n = 0; n < t.slots; ++n) {
      AvmdObject& s = slots[n];
      if (s.id != kAvmdEmptyId && !SameObject(s, id_of(k), class_of(k))) continue;
      UpdateObjectRecord(t.table, &s, id_of(k), class_of(k), records[k], w[1]);
      break;
    }
  }
  return 0;
}

int CAvmdView::SetMetadata(HDC dc, const std::uint8_t* packet, std::size_t length, const POINT* offset) {
  Lock lock(mutex_);
  if (!dc && !packet) {
    ClearMetadataTables();
    return 0;
  }
  if (!ready_) return -1;
  int result = 0;
  if (packet) {
    result = ApplyPacket(packet, length);
    if (result < 0) return -1;
  }
  if (!dc) return result;
  if (!offset) return -1;
  result = 0;
  if (frame_valid_ > 0 || trace_line_valid_ > 0) result = DrawObjectFrame(dc, *offset, 0);
  if (auto_track_enabled_ == 1 && (auto_track_frame_ == 1 || auto_track_line_ > 0))
    result = DrawObjectFrame(dc, *offset, 1);
  if (line_cross_count_mode_ == 1) result = DrawLineCrossCount(dc, *offset);
  return result;
}

int CAvmdView::DrawMetadata(HDC dc, const std::uint8_t* packet, std::size_t length) {
  const POINT origin{0, 0};
  return SetMetadata(dc, packet, length, &origin);
}

AvmdObject CAvmdView::GetMetadataObject(int table, int slot) const {
  Lock lock(mutex_);
  if (table == 0 && InRange(slot, 0, kAvmdObjectSlots - 1)) return objects_[static_cast<std::size_t>(slot)];
  if (table == 1 && slot == 0) return target_[0];
  return AvmdObject{};
}

AvmdLineCrossRecord CAvmdView::GetLineCrossRecord(int slot) const {
  Lock lock(mutex_);
  return InRange(slot, 0, kAvmdLineCrossSlots - 1) ? line_cross_[static_cast<std::size_t>(slot)]
                                                   : AvmdLineCrossRecord{};
}

// ---- drawing ----

int CAvmdView::DrawObjectFrame(HDC dc, POINT o, int table) {
  const int frames_on = table == 0 ? frame_valid_ : auto_track_frame_;
  const int window = table == 0 ? trace_line_valid_ : auto_track_line_;
  const AvmdPacketHeader& h = headers_[static_cast<std::size_t>(table)];
  const std::uint32_t source_w = h.word5 >> 16, source_h = h.word5 & 0xFFFF;
  // No source size: nothing to scale by.
  if (source_w == 0 || source_h == 0) return 0;
  const float fw = static_cast<float>(frame_display_[0]), fh = static_cast<float>(frame_display_[1]);
  const float sx = fw / static_cast<float>(source_w), sy = fh / static_cast<float>(source_h);
  const float ox = static_cast<float>(o.x), oy = static_cast<float>(o.y);
  FramePens t(dc);
  if (!t.old_brush) return -1;
  for (int r = 1; r <= 3; ++r) {
    const AvmdStateColor& c = state_colors_[static_cast<std::size_t>(r)];
    t.pens[r - 1] = CreatePen(PS_SOLID, c.edge_size, c.color);
  }
  t.pens[3] = CreatePen(PS_SOLID, trace_line_size_, trace_line_color_);
  for (HPEN p : t.pens)
    if (!p) return -1;
  const bool labels = state_colors_[2].config == 2;
  const AvmdObject* slots = table == 0 ? objects_.data() : target_.data();
  const int n_slots = table == 0 ? kAvmdObjectSlots : 1;
  bool ok = true;
  for (int n = 0; n < n_slots && slots[n].id != kAvmdEmptyId; ++n) {
    const AvmdObject& s = slots[n];
    const int c = s.object_class;
    if (frames_on) {
      const float xs = static_cast<float>(s.x) * sx, ys = static_cast<float>(s.y) * sy;
      const float xe = static_cast<float>(s.x + s.width) * sx, ye = static_cast<float>(s.y + s.height) * sy;
      ok &= SelectObject(dc, t.pens[c == 0 ? 0 : c == 1 ? 1 : 2]) != nullptr;
      ok &= Rectangle(dc, TruncToInt(xs + ox), TruncToInt(ys + oy), TruncToInt(xe + ox), TruncToInt(ye + oy)) != 0;
      if (labels) {
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%s:%d", "ID", c >= 2 ? s.id - 0x10000 : s.id);
        SIZE extent{};
        ok &= GetTextExtentPoint32(dc, text, length, &extent) != 0;
        const float tw = static_cast<float>(extent.cx + 2), th = static_cast<float>(extent.cy + 2);
        float lx = 0, ly = 0;
        bool placed = true;
        if (ys >= th && fw - tw > xs) {
          lx = xs, ly = ys - th;
        } else if (fw - tw > xe) {
          lx = xe, ly = ys;
        } else if (xs >= tw) {
          lx = xs - tw, ly = ys;
        } else if (ye < fh - th) {
          lx = xs, ly = ye;
        } else {
          placed = false;
        }
        if (placed) ok &= TextOut(dc, TruncToInt(lx + ox), TruncToInt(ly + oy), text, length) != 0;
      }
    }
    if (window != 0 && c == 1) {
      // Segments k to k + 1 while point k is within the window and point
      // k + 1 is set, drawn as one polyline.
      POINT trace[kAvmdHistory];
      int n = 0;
      auto at = [&](int k) {
        const std::size_t i = static_cast<std::size_t>(k);
        return POINT{TruncToInt(static_cast<float>(s.centre_x[i]) * sx + ox),
                     TruncToInt(static_cast<float>(s.centre_y[i]) * sy + oy)};
      };
      for (int k = 0; k < kAvmdHistory - 1; ++k) {
        const std::int64_t age = static_cast<std::int64_t>(s.stamp[0]) - static_cast<std::int64_t>(s.stamp[k]);
        if (std::llabs(age) > window) break;
        const std::size_t b = static_cast<std::size_t>(k) + 1;
        if (s.centre_x[b] == 0 && s.centre_y[b] == 0) break;
        if (n == 0) trace[n++] = at(k);
        trace[n++] = at(k + 1);
      }
      if (n >= 2) {
        ok &= SelectObject(dc, t.pens[3]) != nullptr;
        ok &= Polyline(dc, trace, n) != 0;
      }
    }
  }
  return ok ? 0 : -1;
}

int CAvmdView::DrawLineCrossCount(HDC dc, POINT o) {
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  int result = 0;
  for (const AvmdLineCrossRecord& r : line_cross_) {
    if (!InRange(r.id, 0, 30)) continue;
    for (int a = 1; a <= kAvmdAreas; ++a) {
      if (!ValidArea(a)) continue;
      const AvmdFigure& f = Peek(a, r.id + 1);
      if (!f.in_use || f.type != kFigureLine || f.points[1].x < 0) continue;
      const AvmdPoint p0 = f.points[0], p1 = f.points[1];
      const double dx = p1.x - p0.x, dy = p1.y - p0.y, length = std::hypot(dx, dy);
      // A line shrunk to a point has no sides.
      if (length == 0) continue;
      auto along = [&](double share) {
        return AvmdPoint{TruncToInt(p0.x + dx * share), TruncToInt(p0.y + dy * share)};
      };
      if ((r.mode == 2 || r.mode == 3) && DrawLineCrossCountText(dc, o, along(0.52), dx, dy, length, true, r.count_a))
        result = -1;
      if ((r.mode == 1 || r.mode == 3) && DrawLineCrossCountText(dc, o, along(0.48), dx, dy, length, false, r.count_b))
        result = -1;
    }
  }
  SetBkMode(dc, old_mode);
  return result;
}

int CAvmdView::DrawLineCrossCountText(HDC dc, POINT o, AvmdPoint anchor, double dx, double dy, double length,
                                      bool side_a, int count) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", count);
  SIZE extent{};
  if (!GetTextExtentPoint32(dc, text, n, &extent)) return -1;
  const int tw = extent.cx, th = extent.cy;
  const double d = std::hypot(tw, th) / 2 + 25;
  const double ux = side_a ? dy : -dy, uy = side_a ? -dx : dx;
  const int cx = anchor.x + TruncToInt(ux * d / length), cy = anchor.y + TruncToInt(uy * d / length);
  const int left = std::max(0, std::min(cx - tw / 2, W() - tw)), top = std::max(0, std::min(cy - th / 2, H() - th));
  const RECT box{left + o.x, top + o.y, left + o.x + tw, top + o.y + th};
  return DrawOutlineText(text, box, kWhite, kBlack, DT_CENTER | DT_VCENTER | DT_SINGLELINE, dc);
}

int CAvmdView::DrawOutlineText(const char* text, const RECT& box, COLORREF face, COLORREF outline, UINT format,
                               HDC dc) {
  const COLORREF old = SetTextColor(dc, outline);
  static constexpr int kShifts[4][2] = {{1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
  bool ok = true;
  for (const auto& s : kShifts) {
    RECT r{box.left + s[0], box.top + s[1], box.right + s[0], box.bottom + s[1]};
    ok &= DrawText(dc, text, -1, &r, format) != 0;
  }
  SetTextColor(dc, face);
  RECT r = box;
  ok &= DrawText(dc, text, -1, &r, format) != 0;
  SetTextColor(dc, old);
  return ok ? 0 : -1;
}

// ---- settings ----

int CAvmdView::SetAvmdFrameColor(int record, std::int64_t color) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(record, 1, kAvmdStateColors) || !InRange(color, 0, 0xFFFFFF)) return -1;
  state_colors_[static_cast<std::size_t>(record)].color = static_cast<COLORREF>(color);
  return 0;
}

int CAvmdView::GetAvmdFrameColor(int record) const {
  Lock lock(mutex_);
  if (!ready_ || !InRange(record, 1, kAvmdStateColors)) return -1;
  return static_cast<int>(state_colors_[static_cast<std::size_t>(record)].color);
}

int CAvmdView::SetAvmdFrameEdgeSize(int record, int size) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(record, 1, kAvmdStateColors) || !InRange(size, 1, 5)) return -1;
  state_colors_[static_cast<std::size_t>(record)].edge_size = size;
  return 0;
}

int CAvmdView::GetAvmdFrameEdgeSize(int record) const {
  Lock lock(mutex_);
  if (!ready_ || !InRange(record, 1, kAvmdStateColors)) return -1;
  return state_colors_[static_cast<std::size_t>(record)].edge_size;
}

int CAvmdView::SetAvmdFrameConfig(int record, int config) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(record, 1, kAvmdStateColors) || !InRange(config, 0, 3)) return -1;
  state_colors_[static_cast<std::size_t>(record)].config = config;
  return 0;
}

int CAvmdView::SetAvmdFrameAreaFrontSize(int width, int height) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(width, 1, 9999) || !InRange(height, 1, 9999)) return -1;
  frame_front_ = {width, height};
  return 0;
}

int CAvmdView::GetAvmdFrameAreaFrontSize(int which) const {
  Lock lock(mutex_);
  if (!ready_ || (which != 0 && which != 1)) return -1;
  return frame_front_[static_cast<std::size_t>(which)];
}

int CAvmdView::SetAvmdFrameValid(int value) { return StoreLocked(&frame_valid_, value, 0, 1); }

int CAvmdView::GetAvmdFrameValid() const { return ReadLocked(frame_valid_); }

int CAvmdView::SetTraceLineValid(int value) {
  Lock lock(mutex_);
  if (SetIn(ready_, &trace_line_valid_, value, -1, 60) != 0) return -1;
  if (value == -1)
    for (AvmdObject& s : objects_) {
      s.centre_x.fill(0);
      s.centre_y.fill(0);
      s.stamp.fill(0);
    }
  return 0;
}

int CAvmdView::GetTraceLineValid() const { return ReadLocked(trace_line_valid_); }

int CAvmdView::SetTraceLineColor(std::int64_t color) {
  Lock lock(mutex_);
  if (!ready_ || !InRange(color, 0, 0xFFFFFF)) return -1;
  trace_line_color_ = static_cast<COLORREF>(color);
  return 0;
}

int CAvmdView::GetTraceLineColor() const {
  Lock lock(mutex_);
  return static_cast<int>(trace_line_color_);
}

int CAvmdView::SetTraceLineSize(int size) { return StoreLocked(&trace_line_size_, size, 1, 5); }

int CAvmdView::GetTraceLineSize() const { return ReadLocked(trace_line_size_); }

// The auto-tracking switches do not depend on the drawing layer.
int CAvmdView::SetAutoTrackEnabled(int value) { return StoreLocked(&auto_track_enabled_, value, 0, 1, false); }

int CAvmdView::GetAutoTrackEnabled() const { return ReadLocked(auto_track_enabled_); }

int CAvmdView::SetAutoTrackFrame(int value) { return StoreLocked(&auto_track_frame_, value, 0, 1, false); }

int CAvmdView::GetAutoTrackFrame() const { return ReadLocked(auto_track_frame_); }

int CAvmdView::SetAutoTrackLine(int value) { return StoreLocked(&auto_track_line_, value, -1, 10, false); }

int CAvmdView::GetAutoTrackLine() const { return ReadLocked(auto_track_line_); }

}  // namespace overlay
