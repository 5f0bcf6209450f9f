// Pixel painting with the raster rules: brushes, pens, ROP2, shapes, regions
// and paths.
//
// Rectangles are painted straight into the target as bands and rings; every
// other shape is first rasterised into a Canvas, a byte per pixel saying which
// paint covers it (brush interior, pen, or the gap of a styled pen). Either way
// each covered pixel is painted exactly once, so XOR modes undo themselves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "gdi_internal.h"

namespace plat {
namespace gdi {

// The general case reads mode - 1 as a four-bit truth table: bit 3 covers pen and destination both
// set, bit 2 pen only, bit 1 destination only, bit 0 neither. A mode outside 1 to 16 behaves as a
// plain copy.
std::uint32_t Rop2(int mode, std::uint32_t p, std::uint32_t d) {
  switch (mode) {
    case R2_COPYPEN:
      return p;
    case R2_XORPEN:
      return p ^ d;
    case R2_NOT:
      return ~d;
    case R2_NOP:
      return d;
    default: {
      if (mode < 1 || mode > 16) return p;
      // Mode 7 gives table 6, so bits 2 and 1 are set and the result is (p & ~d) | (~p & d), the
      // same value the R2_XORPEN shortcut returns.
      unsigned table = static_cast<unsigned>(mode - 1);
      std::uint32_t r = 0;
      if (table & 8) r |= p & d;
      if (table & 4) r |= p & ~d;
      if (table & 2) r |= ~p & d;
      if (table & 1) r |= ~p & ~d;
      return r;
    }
  }
}

// The table holds one result bit for each combination of inputs, at index 4p + 2s + d. 0xCC has
// bits 2, 3, 6 and 7 set, exactly the indices where s is 1, so it reduces to s; the named cases
// are shortcuts for such reductions and must agree with the loop.
std::uint32_t Rop3(std::uint8_t table, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  switch (table) {
    case 0xCC: return s;
    case 0xEE: return s | d;
    case 0x88: return s & d;
    case 0x66: return s ^ d;
    case 0xF0: return p;
    case 0x5A: return p ^ d;
    case 0x55: return ~d;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFFu;
    case 0x33: return ~s;
    default: {
      std::uint32_t r = 0;
      for (int i = 0; i < 8; ++i) {
        if (!((table >> i) & 1)) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
      }
      return r;
    }
  }
}

namespace {

bool HatchBit(int hatch, int x, int y) {
  // Masking with 7 also wraps negative coordinates correctly. The 8 by 8 cell is anchored at the
  // target's origin, not at the shape, so hatches of neighbouring shapes line up.
  x &= 7;
  y &= 7;
  bool h = y == 0, v = x == 0, f = x == y, b = x + y == 7;
  switch (hatch) {
    case HS_HORIZONTAL: return h;
    case HS_VERTICAL: return v;
    case HS_FDIAGONAL: return f;
    case HS_BDIAGONAL: return b;
    case HS_CROSS: return h || v;
    case HS_DIAGCROSS: return f || b;
    default: return false;
  }
}

// The % operator keeps the sign of a, so -3 % 8 is -3; adding m turns it into 5, a usable index. m
// must be positive.
int Mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

// Gives the colour alone, without any raster operation. For a hatch it returns bk in the gaps
// whatever opaque_gaps says; PaintRun applies that flag itself.
std::uint32_t PatternAt(const Paint& p, int x, int y) {
  switch (p.source) {
    case Paint::Source::kHatch:
      return HatchBit(p.hatch, x, y) ? p.color : p.bk;
    case Paint::Source::kPattern: {
      const Bitmap& b = *p.pattern;
      // The tile repeats from the target's origin, in both directions.
      int px = Mod(x, b.width), py = Mod(y, b.height);
      // In a monochrome pattern a set bit takes the background colour and a clear bit the text
      // colour, both as BrushPaint captured them from the DC.
      return b.bits_per_pixel == 1 ? (b.MonoBit(px, py) ? p.bk : p.fg) : b.View().Row(py)[px];
    }
    default:
      return p.color;
  }
}

Paint ColorPaint(std::uint32_t pixel, int rop2) {
  Paint p;
  p.source = Paint::Source::kSolid;
  p.color = pixel;
  p.rop2 = rop2;
  return p;
}

// Snapshots the brush together with the DC colours it depends on, so later colour changes in the
// DC don't affect the returned paint. A null brush or an unlisted style leaves the paint's source
// at its default.
Paint BrushPaint(const Dc& dc, const Brush* brush, int rop2) {
  Paint p;
  p.rop2 = rop2;
  if (!brush) return p;
  switch (brush->style) {
    case BS_SOLID:
      p.source = Paint::Source::kSolid;
      p.color = ToPixel(brush->color);
      break;
    case BS_HATCHED:
      p.source = Paint::Source::kHatch;
      p.color = ToPixel(brush->color);
      p.bk = ToPixel(dc.s.bk_color);
      p.opaque_gaps = dc.s.bk_mode == OPAQUE;
      p.hatch = brush->hatch;
      break;
    case BS_PATTERN:
      p.source = Paint::Source::kPattern;
      // This is a borrowed pointer: the brush must stay alive for as long as the paint is used.
      // Callers hold the brush's shared pointer while they paint.
      p.pattern = brush->pattern.get();
      p.fg = ToPixel(dc.s.text_color);
      p.bk = ToPixel(dc.s.bk_color);
      break;
    default:
      break;
  }
  return p;
}

namespace {

// Sets n pixels to v, sixteen bytes a store (the compiler's loop for a plain
// fill stores one pixel at a time).
void FillPixels(std::uint32_t* d, std::size_t n, std::uint32_t v) {
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  const Lanes four = {v, v, v, v};
  std::size_t i = 0;
  // Single pixels are written until the address is a multiple of 16, at most three of them for a
  // four-byte aligned row. For example, 23 pixels starting three short of a boundary become 3
  // singles, one block of 16 and one store of 4.
  for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 15) != 0; ++i) d[i] = v;
  for (; i + 16 <= n; i += 16) {
    std::memcpy(d + i, &four, sizeof four);
    std::memcpy(d + i + 4, &four, sizeof four);
    std::memcpy(d + i + 8, &four, sizeof four);
    std::memcpy(d + i + 12, &four, sizeof four);
  }
  for (; i + 4 <= n; i += 4) std::memcpy(d + i, &four, sizeof four);
  for (; i < n; ++i) d[i] = v;
}

void PaintRun(const Target& t, const Paint& p, int y, int x0, int x1) {
  std::uint32_t* row = t.view().Row(y);
  switch (p.source) {
    case Paint::Source::kNone:
      return;
    case Paint::Source::kSolid:
      if (p.rop2 == R2_COPYPEN) {
        FillPixels(row + x0, static_cast<std::size_t>(x1 - x0), p.color);
      } else {
        for (int x = x0; x < x1; ++x) row[x] = Rop2(p.rop2, p.color, row[x]);
      }
      return;
    case Paint::Source::kHatch: {
      // The row's eight hatch bits, one per x & 7.
      unsigned bits = 0;
      for (int i = 0; i < 8; ++i) bits |= (HatchBit(p.hatch, i, y) ? 1u : 0u) << i;
      if (p.rop2 == R2_COPYPEN && p.opaque_gaps) {
        std::uint32_t cycle[8];
        for (int i = 0; i < 8; ++i) cycle[i] = (bits >> i) & 1 ? p.color : p.bk;
        for (int x = x0; x < x1; ++x) row[x] = cycle[x & 7];
      } else if (p.rop2 == R2_COPYPEN) {
        for (int x = x0; x < x1; ++x)
          if ((bits >> (x & 7)) & 1) row[x] = p.color;
      } else {
        for (int x = x0; x < x1; ++x) {
          if ((bits >> (x & 7)) & 1)
            row[x] = Rop2(p.rop2, p.color, row[x]);
          else if (p.opaque_gaps)
            row[x] = Rop2(p.rop2, p.bk, row[x]);
        }
      }
      return;
    }
    case Paint::Source::kPattern:
      for (int x = x0; x < x1; ++x) row[x] = Rop2(p.rop2, PatternAt(p, x, y), row[x]);
      return;
  }
}

// Calls f(x0, y0, x1, y1) for the part of each clip box inside [l, r) x
// [top, bottom) that is not empty.
template <class F>
void ForClipBoxes(const Target& t, int l, int top, int r, int bottom, F f) {
  if (l >= r || top >= bottom) return;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(t.clip()), &n);
  // The boxes come in bands of rising y: start at the first band that reaches top.
  const pixman_box32_t* b = std::partition_point(boxes, boxes + n, [top](const pixman_box32_t& box) {
    return box.y2 <= top;
  });
  for (; b < boxes + n && b->y1 < bottom; ++b) {
    const int x0 = std::max(l, b->x1), x1 = std::min(r, b->x2);
    if (x0 < x1) f(x0, std::max(top, b->y1), x1, std::min(bottom, b->y2));
  }
}

}  // namespace

void PaintSpan(const Target& t, const Paint& p, int y, int x0, int x1) { PaintRect(t, p, x0, y, x1, y + 1); }

void PaintRect(const Target& t, const Paint& p, int left, int top, int right, int bottom) {
  if (p.source == Paint::Source::kNone) return;
  // Box by box (each pixel is painted once, so the order does not matter).
  ForClipBoxes(t, left, top, right, bottom, [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) PaintRun(t, p, y, x0, x1);
  });
}

// Treats the mask as on or off with a threshold of 128, and paints each run of covered pixels as
// one span. The mask's top left corner lands on (ox, oy), and mask_stride is the distance between
// its rows in bytes.
void PaintMask(const Target& t, const Paint& p, const std::uint8_t* mask, int mask_stride, int ox, int oy,
               int width, int height) {
  for (int j = 0; j < height; ++j) {
    int y = oy + j;
    if (y < 0 || y >= t.view().height) continue;
    const std::uint8_t* m = mask + static_cast<std::ptrdiff_t>(j) * mask_stride;
    for (int i = 0; i < width;) {
      if (m[i] < 128) {
        ++i;
        continue;
      }
      int s = i;
      while (i < width && m[i] >= 128) ++i;
      PaintSpan(t, p, y, ox + s, ox + i);
    }
  }
}

namespace {

// A canvas pixel holds one of these values and a later mark replaces an earlier one, so drawing
// order decides who owns a pixel. kEmpty must stay 0, since a new canvas is zero-filled.
enum : std::uint8_t { kEmpty = 0, kInterior = 1, kPenOn = 2, kPenGap = 3 };

// Which paint covers each pixel of a box of the target.
struct Canvas {
  int ox = 0, oy = 0, w = 0, h = 0, stride = 0;
  std::vector<std::uint8_t> m;
  Canvas(const Target& t, int left, int top, int right, int bottom) {
    ox = std::max(left, 0);
    oy = std::max(top, 0);
    w = std::max(0, std::min(right, t.view().width) - ox);
    h = std::max(0, std::min(bottom, t.view().height) - oy);
    stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, std::max(w, 1));
    m.assign(static_cast<std::size_t>(stride) * std::max(h, 1), 0);
  }
  void Mark(int x, int y, std::uint8_t v) {
    x -= ox;
    y -= oy;
    if (x >= 0 && y >= 0 && x < w && y < h) m[static_cast<std::size_t>(y) * stride + x] = v;
  }
  void MarkRect(int l, int t, int r, int b, std::uint8_t v) {
    l = std::max(l, ox);
    t = std::max(t, oy);
    r = std::min(r, ox + w);
    b = std::min(b, oy + h);
    if (l >= r) return;
    for (int y = t; y < b; ++y)
      std::memset(&m[static_cast<std::size_t>(y - oy) * stride + static_cast<std::size_t>(l - ox)], v,
                  static_cast<std::size_t>(r - l));
  }
  // Rasterises a cairo path (device coordinates) without anti-aliasing and
  // marks the covered pixels with v.
  void Fill(const std::function<void(cairo_t*)>& path, bool winding, std::uint8_t v, double stroke_width = 0) {
    if (w <= 0 || h <= 0) return;
    std::vector<std::uint8_t> a(static_cast<std::size_t>(stride) * h, 0);
    cairo_surface_t* s = cairo_image_surface_create_for_data(a.data(), CAIRO_FORMAT_A8, w, h, stride);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, -ox, -oy);
    path(cr);
    if (stroke_width > 0) {
      cairo_set_line_width(cr, stroke_width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
    } else {
      cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] >= 128) m[i] = v;
  }
  void Apply(const Target& t, const Paint& interior, const Paint& pen, const Paint& gap) {
    for (int j = 0; j < h; ++j) {
      const std::uint8_t* row = &m[static_cast<std::size_t>(j) * stride];
      for (int i = 0; i < w;) {
        std::uint8_t v = row[i];
        int s = i;
        while (i < w && row[i] == v) ++i;
        const Paint* p = v == kInterior ? &interior : v == kPenOn ? &pen : v == kPenGap ? &gap : nullptr;
        if (p) PaintSpan(t, *p, oy + j, ox + s, ox + i);
      }
    }
    const_cast<Target&>(t).Touch(ox, oy, ox + w, oy + h);
  }
};

// Pen stepping state across the segments of one call.
struct Styler {
  const int* pattern = nullptr;
  int count = 0;
  // index is the current pattern entry and left the pixels still to come from it. Even entries are
  // drawn and odd ones are gaps, so entries of 3 and 2 would give three pixels on, two off, and
  // repeat. Without a pattern every pixel is on.
  int index = 0, left = 0;
  explicit Styler(int style) {
    if (style == PS_DOT) {
      pattern = kDotPattern;
      count = 2;
    } else if (style == PS_DASH) {
      pattern = kDashPattern;
      count = 2;
    }
    if (pattern) left = pattern[0];
  }
  // Whether the next pixel is "on"; advances.
  bool Next() {
    if (!pattern) return true;
    bool on = (index % 2) == 0;
    if (--left == 0) {
      index = (index + 1) % count;
      left = pattern[index];
    }
    return on;
  }
};

// A one-pixel line from a to b, b excluded.
void ThinLine(Canvas& c, Styler& st, int x0, int y0, int x1, int y1) {
  // Bresenham's algorithm. From (0,0) to (4,2) err starts at 2 and the marks are (0,0), (1,0),
  // (2,1) and (3,1); the end (4,2) is left for the next segment. Equal end points mark nothing and
  // don't advance the styler.
  int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int steps = std::max(dx, dy);
  int err = (dx > dy ? dx : -dy) / 2;
  int x = x0, y = y0;
  for (int i = 0; i < steps; ++i) {
    c.Mark(x, y, st.Next() ? kPenOn : kPenGap);
    // Both tests below need the error from before this step, so it is saved before either branch
    // changes it.
    int e = err;
    if (e > -dx) {
      err -= dy;
      x += sx;
    }
    if (e < dy) {
      err += dx;
      y += sy;
    }
  }
}

struct PenInfo {
  bool visible = false;
  int width = 1;
  int style = PS_SOLID;
  Paint on, gap;
};

PenInfo PenOf(const Dc& dc) {
  PenInfo pi;
  const Pen& p = *dc.s.pen;
  // Taken from the pen's own style, because the line for pi.style turns a wide null pen into
  // PS_SOLID.
  pi.visible = p.style != PS_NULL;
  pi.width = std::max(p.width, 1);
  // Dots and dashes exist only at width 1; wider pens are drawn solid, but PS_INSIDEFRAME is kept
  // since it changes the geometry of rectangles and ellipses.
  pi.style = pi.width > 1 && p.style != PS_INSIDEFRAME ? PS_SOLID : p.style;
  pi.on = ColorPaint(ToPixel(p.color), dc.s.rop2);
  // In transparent mode gap stays a default paint.
  if (dc.s.bk_mode == OPAQUE) pi.gap = ColorPaint(ToPixel(dc.s.bk_color), dc.s.rop2);
  return pi;
}

// A polyline with the DC's pen into the canvas.
void PenPolyline(Canvas& c, const PenInfo& pen, const POINT* pts, int n, bool close) {
  if (!pen.visible || n < 2) return;
  if (pen.width == 1) {
    // One styler serves all the segments, so the dash rhythm carries on round the corners instead
    // of restarting at each vertex.
    Styler st(pen.style);
    for (int i = 0; i + 1 < n; ++i) ThinLine(c, st, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y);
    if (close) ThinLine(c, st, pts[n - 1].x, pts[n - 1].y, pts[0].x, pts[0].y);
    return;
  }
  c.Fill(
      [&](cairo_t* cr) {
        // The half pixel moves the line onto pixel centres, since whole cairo coordinates lie on
        // the edges between pixels.
        cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
        for (int i = 1; i < n; ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
        if (close) cairo_close_path(cr);
      },
      false, kPenOn, pen.width);
}

struct Box {
  int l, t, r, b;
};

Box BoundsOf(const POINT* pts, int n, int pad) {
  // The halved limits leave room to subtract or add pad without overflow, even when n is 0.
  Box b{INT32_MAX / 2, INT32_MAX / 2, INT32_MIN / 2, INT32_MIN / 2};
  for (int i = 0; i < n; ++i) {
    b.l = std::min<int>(b.l, pts[i].x);
    b.t = std::min<int>(b.t, pts[i].y);
    // Right and bottom are exclusive, hence the extra 1. Points (2,3) and (10,3) with a pad of 1
    // give the box 1, 2, 12, 5.
    b.r = std::max<int>(b.r, pts[i].x + 1);
    b.b = std::max<int>(b.b, pts[i].y + 1);
  }
  return {b.l - pad, b.t - pad, b.r + pad, b.b + pad};
}


void AddFigure(Dc& dc, std::vector<std::pair<double, double>> pts, bool closed) {
  dc.path.push_back({std::move(pts), closed});
}

// Records the n points as one figure of the open path.
void AddFigure(Dc& dc, const POINT* pts, int n, bool closed) {
  std::vector<std::pair<double, double>> f;
  f.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) f.push_back({pts[i].x, pts[i].y});
  AddFigure(dc, std::move(f), closed);
}

// The pixels inside a set of figures, as a region.
void RasterRegion(pixman_region32_t* out, const std::vector<PathFigure>& figs, bool winding) {
  // The bounds start inverted, so figures without a single point leave l > r and the result is an
  // empty region.
  double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
  for (auto& f : figs)
    for (auto& [x, y] : f.points) {
      l = std::min(l, x);
      t = std::min(t, y);
      r = std::max(r, x);
      b = std::max(b, y);
    }
  // out must already be an initialised region. It is emptied before the early returns, so they
  // leave a valid empty region behind.
  pixman_region32_fini(out);
  pixman_region32_init(out);
  if (l > r) return;
  int ox = static_cast<int>(std::floor(l)), oy = static_cast<int>(std::floor(t));
  // The extra 1 keeps the size positive for flat shapes: x from 2 to 10 gives ox = 2 and w = 9,
  // while a single point still gives 1.
  int w = static_cast<int>(std::ceil(r)) - ox + 1, h = static_cast<int>(std::ceil(b)) - oy + 1;
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1LL << 24)) return;  // beyond 16M pixels: empty
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  std::vector<std::uint8_t> a(static_cast<std::size_t>(stride) * h, 0);
  cairo_surface_t* s = cairo_image_surface_create_for_data(a.data(), CAIRO_FORMAT_A8, w, h, stride);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_translate(cr, -ox, -oy);
  for (auto& f : figs) {
    if (f.points.empty()) continue;
    cairo_move_to(cr, f.points[0].first, f.points[0].second);
    for (std::size_t i = 1; i < f.points.size(); ++i) cairo_line_to(cr, f.points[i].first, f.points[i].second);
    // Open figures are closed as well, because an area needs a complete outline.
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  std::vector<pixman_box32_t> boxes;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = &a[static_cast<std::size_t>(y) * stride];
    for (int x = 0; x < w;) {
      if (row[x] < 128) {
        ++x;
        continue;
      }
      int s0 = x;
      while (x < w && row[x] >= 128) ++x;
      // Each run of covered pixels becomes a box one row high, moved back from mask to target
      // coordinates.
      boxes.push_back({ox + s0, oy + y, ox + x, oy + y + 1});
    }
  }
  // The empty region set up at the top is released before init_rects builds the final one in its
  // place.
  pixman_region32_fini(out);
  pixman_region32_init_rects(out, boxes.data(), static_cast<int>(boxes.size()));
}

// The region's boxes don't overlap, so painting them one by one still touches each pixel once. The
// region itself isn't changed.
void PaintRegion(Target& t, const Paint& p, pixman_region32_t* rgn) {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(rgn, &n);
  for (int i = 0; i < n; ++i) {
    PaintRect(t, p, boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
    t.Touch(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
  }
}

// Paints each pixel of [l, r) x [top, bottom) inside the clip with the paint
// `choose(x, y)` gives it.
template <class Choose>
void PaintEach(const Target& t, int l, int top, int r, int bottom, Choose choose) {
  ForClipBoxes(t, l, top, r, bottom, [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) PaintRun(t, choose(x, y), y, x, x + 1);
  });
}

// The one-pixel ring of [l, r) x [t, b) (at least 2 x 2) with a dotted or
// dashed pen: stepped clockwise from the top-left corner, each side's far
// corner left to the next side, the pattern running on round the corners.
void StyledRing(const Target& tg, const PenInfo& pen, int l, int t, int r, int b) {
  const int* pattern = pen.style == PS_DASH ? kDashPattern : kDotPattern;
  const int period = pattern[0] + pattern[1];
  const auto at = [&](int step) -> const Paint& { return step % period < pattern[0] ? pen.on : pen.gap; };
  const int w = r - 1 - l, h = b - 1 - t;
  PaintEach(tg, l, t, r - 1, t + 1, [&](int x, int) -> const Paint& { return at(x - l); });
  PaintEach(tg, r - 1, t, r, b - 1, [&](int, int y) -> const Paint& { return at(w + (y - t)); });
  PaintEach(tg, l + 1, b - 1, r, b, [&](int x, int) -> const Paint& { return at(w + h + (r - 1 - x)); });
  PaintEach(tg, l, t + 1, l + 1, b, [&](int, int y) -> const Paint& { return at(2 * w + h + (b - 1 - y)); });
}

// Rectangle with a solid, inside-frame or no pen: the frame and the interior
// are up to five rectangles, painted straight into the target (what a canvas
// would mark: the interior, then the frame's four sides over it).
void SolidRectangle(Target& tg, const Dc& dc, const PenInfo& pen, int l, int t, int r, int b) {
  const Paint interior = BrushPaint(dc, dc.s.brush.get(), dc.s.rop2);
  int w = pen.width;
  if (!pen.visible) {
    PaintRect(tg, interior, l, t, r - 1, b - 1);
  } else {
    const Box o = pen.style == PS_INSIDEFRAME ? Box{l, t, r, b}
                                              : Box{l - w / 2, t - w / 2, r + (w - 1) - w / 2, b + (w - 1) - w / 2};
    if (pen.style == PS_INSIDEFRAME) w = std::min({w, (r - l + 1) / 2, (b - t + 1) / 2});
    const int bottom_band = std::max(o.b - w, o.t + w), right_side = std::max(o.r - w, o.l + w);
    // Bands of whole rows at the top and the bottom; between them the two
    // sides and the interior.
    PaintRect(tg, pen.on, o.l, o.t, o.r, std::min(o.t + w, o.b));
    PaintRect(tg, pen.on, o.l, bottom_band, o.r, o.b);
    PaintRect(tg, pen.on, o.l, o.t + w, o.l + w, bottom_band);
    PaintRect(tg, interior, o.l + w, o.t + w, o.r - w, std::min(bottom_band, o.b - w));
    PaintRect(tg, pen.on, right_side, o.t + w, o.r, bottom_band);
  }
  const int width = tg.view().width, height = tg.view().height;
  const int box_l = std::max(l - pen.width, 0), box_t = std::max(t - pen.width, 0);
  const int box_r = std::min(r + pen.width, width), box_b = std::min(b + pen.width, height);
  if (box_l < box_r && box_t < box_b) tg.Touch(box_l, box_t, box_r, box_b);
}

}  // namespace

}  // namespace gdi

using namespace gdi;

// A width of 0 or less becomes 1, and an unsupported style gives a null handle. Only the low 24
// bits of the colour are kept.
HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->width = std::max(width, 1);
  p->color = color & 0xFFFFFF;
  return Register(p);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->color = color & 0xFFFFFF;
  return Register(b);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
  auto b = std::make_shared<Brush>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = color & 0xFFFFFF;
  return Register(b);
}

// The brush gets its own copy of the pixels, so the caller may redraw or delete the bitmap
// afterwards.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto src = LookupAs<Bitmap>(bitmap, Kind::kBitmap);
  if (!src) return nullptr;
  auto b = std::make_shared<Brush>();
  b->style = BS_PATTERN;
  auto copy = std::make_shared<Bitmap>(*src);
  // Copying the struct also copied the bits pointer, which still refers to the source's memory.
  // The pixels are therefore copied into the new storage and bits is pointed at it.
  copy->storage.assign(src->bits, src->bits + static_cast<std::size_t>(src->row_bytes) * src->height);
  copy->bits = copy->storage.data();
  b->pattern = copy;
  return Register(b);
}

// The fill is a plain copy whatever the DC's ROP2 mode is.
int FillRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
  Dc* dc = LookupDc(hdc);
  auto brush = LookupAs<Brush>(hbrush, Kind::kBrush);
  if (!dc || !rect || !brush) return 0;
  Target t(*dc);
  PaintRect(t, BrushPaint(*dc, brush.get(), R2_COPYPEN), rect->left, rect->top, rect->right, rect->bottom);
  t.Touch(rect->left, rect->top, rect->right, rect->bottom);
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
  Dc* dc = LookupDc(hdc);
  auto brush = LookupAs<Brush>(hbrush, Kind::kBrush);
  if (!dc || !rect || !brush) return 0;
  int l = Lim(rect->left), t = Lim(rect->top), r = Lim(rect->right), b = Lim(rect->bottom);
  if (l >= r || t >= b) return 1;
  Target tg(*dc);
  Canvas c(tg, l, t, r, b);
  c.MarkRect(l, t, r, b, kInterior);
  // Erasing the inner box leaves a border one pixel thick: for 0, 0, 10, 6 the erased part is 1,
  // 1, 9, 5. A rectangle one or two pixels wide has no inner box and stays filled.
  c.MarkRect(l + 1, t + 1, r - 1, b - 1, kEmpty);
  Paint none;
  c.Apply(tg, BrushPaint(*dc, brush.get(), R2_COPYPEN), none, none);
  return 1;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  x = Lim(x);
  y = Lim(y);
  width = Lim(width);
  height = Lim(height);
  // A negative size extends the other way from the start: x = 10 with width = -4 becomes x = 6
  // with width = 4.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  // The truth table sits in bits 16 to 23 of the code; PATCOPY, 0x00F00021, yields 0xF0, which
  // Rop3 answers with the pattern itself.
  std::uint8_t table = static_cast<std::uint8_t>(rop >> 16);
  Target t(*dc);
  Paint p = BrushPaint(*dc, dc->s.brush.get(), R2_COPYPEN);
  const PixelView& v = t.view();
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(t.clip()), &n);
  for (int i = 0; i < n; ++i) {
    const pixman_box32_t& b = boxes[i];
    int l = std::max(b.x1, x), r = std::min(b.x2, x + width);
    int top = std::max(b.y1, y), bot = std::min(b.y2, y + height);
    for (int yy = top; yy < bot && l < r; ++yy) {
      std::uint32_t* row = v.Row(yy);
      // There is no source bitmap, so s is passed as 0. The raster operation comes from rop alone;
      // the mode stored in the paint isn't used.
      for (int xx = l; xx < r; ++xx) row[xx] = Rop3(table, PatternAt(p, xx, yy), 0, row[xx]);
    }
  }
  t.Touch(x, y, x + width, y + height);
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  x = Lim(x);
  y = Lim(y);
  if (previous) *previous = dc->s.pos;
  dc->s.pos = {x, y};
  // Starts a new figure with a single point, which later LineTo calls extend.
  if (dc->in_path) AddFigure(*dc, {{x, y}}, false);
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  x = Lim(x);
  y = Lim(y);
  // The old position is the line's start, so it is captured before pos is overwritten.
  POINT pts[2] = {dc->s.pos, {x, y}};
  dc->s.pos = {x, y};
  if (dc->in_path) {
    // With no figure, or after a closed one such as a rectangle, a new open figure begins at the
    // old position. Otherwise the point extends the last figure.
    if (dc->path.empty() || dc->path.back().closed) AddFigure(*dc, {{pts[0].x, pts[0].y}}, false);
    dc->path.back().points.push_back({x, y});
    return TRUE;
  }
  // With a one-pixel pen the end point isn't drawn, so in a chain of LineTo calls each joint is
  // painted by the next line only, which matters in XOR mode.
  return Polyline(hdc, pts, 2);
}

// Works on a copy, leaving the caller's array as it was. n must not be negative; both callers have
// checked that it is at least 2.
static std::vector<POINT> Limited(const POINT* pts, int n) {
  std::vector<POINT> v(pts, pts + n);
  for (auto& p : v) p = {Lim(p.x), Lim(p.y)};
  return v;
}

BOOL Polyline(HDC hdc, const POINT* in, int n) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !in || n < 2) return FALSE;
  auto limited = Limited(in, n);
  const POINT* pts = limited.data();
  if (dc->in_path) {
    AddFigure(*dc, pts, n, false);
    return TRUE;
  }
  PenInfo pen = PenOf(*dc);
  Target t(*dc);
  // Padding by the full pen width leaves room for a wide stroke, which reaches half its width
  // beyond the points.
  Box b = BoundsOf(pts, n, pen.width);
  Canvas c(t, b.l, b.t, b.r, b.b);
  PenPolyline(c, pen, pts, n, false);
  c.Apply(t, Paint{}, pen.on, pen.gap);
  return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* in, int n) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !in || n < 2) return FALSE;
  auto limited = Limited(in, n);
  const POINT* pts = limited.data();
  if (dc->in_path) {
    AddFigure(*dc, pts, n, true);
    return TRUE;
  }
  PenInfo pen = PenOf(*dc);
  Target t(*dc);
  Box b = BoundsOf(pts, n, pen.width);
  Canvas c(t, b.l, b.t, b.r, b.b);
  // The interior is marked before the pen, so that the outline replaces it where the two meet and
  // those pixels are painted once, by the pen.
  c.Fill(
      [&](cairo_t* cr) {
        cairo_move_to(cr, pts[0].x, pts[0].y);
        for (int i = 1; i < n; ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
        cairo_close_path(cr);
      },
      dc->s.poly_fill_mode == WINDING, kInterior);
  PenPolyline(c, pen, pts, n, true);
  c.Apply(t, BrushPaint(*dc, dc->s.brush.get(), dc->s.rop2), pen.on, pen.gap);
  return TRUE;
}

BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  Normalise(l, t, r, b);
  if (dc->in_path) {
    AddFigure(*dc, {{l, t}, {r, t}, {r, b}, {l, b}}, true);
    return TRUE;
  }
  if (r - l < 1 || b - t < 1) return TRUE;
  PenInfo pen = PenOf(*dc);
  Target tg(*dc);
  if (pen.style != PS_DOT && pen.style != PS_DASH) return SolidRectangle(tg, *dc, pen, l, t, r, b), TRUE;
  // A styled pen is one pixel wide: the interior inside its ring, then the ring.
  PaintRect(tg, BrushPaint(*dc, dc->s.brush.get(), dc->s.rop2), l + 1, t + 1, r - 1, b - 1);
  if (r - l == 1 || b - t == 1)
    PaintRect(tg, pen.on, l, t, r, b);
  else
    StyledRing(tg, pen, l, t, r, b);
  tg.Touch(l - 1, t - 1, r + 1, b + 1);
  return TRUE;
}

BOOL Ellipse(HDC hdc, int l, int t, int r, int b) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  Normalise(l, t, r, b);
  if (r - l < 1 || b - t < 1) return TRUE;
  PenInfo pen = PenOf(*dc);
  Target tg(*dc);
  Canvas c(tg, l - pen.width, t - pen.width, r + pen.width, b + pen.width);
  // An ordinary outline runs through the centres of the edge pixels: for 0 to 10 the radius is
  // 4.5, reaching from 0.5 to 9.5. An inside-frame pen of width 4 is inset by 2, so the path spans
  // 2 to 8 and its stroke exactly 0 to 10.
  double inset = pen.style == PS_INSIDEFRAME ? pen.width / 2.0 : 0.5;
  double cx = (l + r) / 2.0, cy = (t + b) / 2.0;
  // A radius of 0 would give cairo a scale that can't be inverted and put the context into an
  // error state, so it is kept slightly above.
  double rx = std::max((r - l) / 2.0 - inset, 0.01), ry = std::max((b - t) / 2.0 - inset, 0.01);
  auto path = [&](cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // The scale is undone before Fill strokes the path; otherwise the pen width would be stretched
    // along with the circle.
    cairo_restore(cr);
  };
  c.Fill(path, false, kInterior);
  if (pen.visible) c.Fill(path, false, kPenOn, pen.width);
  c.Apply(tg, BrushPaint(*dc, dc->s.brush.get(), dc->s.rop2), pen.on, pen.gap);
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t(*dc);
  // A point outside the clip is refused before the row is addressed. The write ignores the ROP2
  // mode.
  if (!pixman_region32_contains_point(const_cast<pixman_region32_t*>(t.clip()), x, y, nullptr))
    return CLR_INVALID;
  t.view().Row(y)[x] = ToPixel(color);
  t.Touch(x, y, x + 1, y + 1);
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t(*dc);
  const PixelView& v = t.view();
  // Reading is limited by the surface only, so a pixel outside the clip can still be read.
  if (v.empty() || x < 0 || y < 0 || x >= v.width || y >= v.height) return CLR_INVALID;
  return ToColorRef(v.Row(y)[x]);
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbrush) {
  Dc* dc = LookupDc(hdc);
  auto rgn = LookupAs<Region>(hrgn, Kind::kRegion);
  auto brush = LookupAs<Brush>(hbrush, Kind::kBrush);
  if (!dc || !rgn || !brush) return FALSE;
  Target t(*dc);
  Paint p = BrushPaint(*dc, brush.get(), R2_COPYPEN);
  PaintRegion(t, p, &rgn->rgn);
  return TRUE;
}

HRGN CreatePolygonRgn(const POINT* pts, int n, int fill_mode) {
  if (!pts || n < 3) return nullptr;
  PathFigure f;
  for (int i = 0; i < n; ++i) f.points.push_back({pts[i].x, pts[i].y});
  auto r = std::make_shared<Region>();
  // A polygon too large for RasterRegion still yields a handle, but to an empty region.
  RasterRegion(&r->rgn, {f}, fill_mode == WINDING);
  return Register(r);
}

BOOL BeginPath(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // Starting again discards any earlier path, finished or not. While in_path is set, MoveToEx,
  // LineTo, Polyline, Polygon and Rectangle record figures instead of painting.
  dc->path.clear();
  dc->in_path = true;
  dc->path_done = false;
  return TRUE;
}

BOOL EndPath(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  // Fails unless a path is being recorded. Only the step to path_done makes the figures available
  // to PathToRegion and FillPath.
  if (!dc || !dc->in_path) return FALSE;
  dc->in_path = false;
  dc->path_done = true;
  return TRUE;
}

BOOL AbortPath(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  dc->path.clear();
  dc->in_path = dc->path_done = false;
  return TRUE;
}

HRGN PathToRegion(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !dc->path_done) return nullptr;
  auto r = std::make_shared<Region>();
  RasterRegion(&r->rgn, dc->path, dc->s.poly_fill_mode == WINDING);
  // The path is used up by the conversion, so a second call returns null until another BeginPath
  // and EndPath pair.
  dc->path.clear();
  dc->path_done = false;
  return Register(r);
}

BOOL FillPath(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !dc->path_done) return FALSE;
  Region r;
  // The figures become a region before the path is cleared; like PathToRegion, this consumes the
  // path. Only the interior is painted, and the pen plays no part.
  RasterRegion(&r.rgn, dc->path, dc->s.poly_fill_mode == WINDING);
  dc->path.clear();
  dc->path_done = false;
  Target t(*dc);
  Paint p = BrushPaint(*dc, dc->s.brush.get(), R2_COPYPEN);
  PaintRegion(t, p, &r.rgn);
  return TRUE;
}

}  // namespace plat
