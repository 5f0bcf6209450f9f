// The anti-aliased drawing layer on cairo, over the GDI-like layer's targets.
#include "plat/gdiplus.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../gdi/gdi_internal.h"
#include "plat/com_variant.h"

namespace plat {

using gdi::Dc;
using gdi::Target;

// Keeps the DC's handle rather than a pointer; Render looks it up anew for each drawing call and
// returns InvalidParameter once the handle is no longer found.
struct GpGraphics {
  HDC dc = nullptr;
  SmoothingMode smoothing = SmoothingModeNone;
};

// The width is in pixels. GdipCreatePen1 sets only colour and width, so the other defaults make a
// new pen solid, centred and flat-ended.
struct GpPen {
  ARGB color = 0;
  REAL width = 1;
  DashStyle dash = DashStyleSolid;
  PenAlignment alignment = PenAlignmentCenter;
  LineCap start = LineCapFlat, end = LineCapFlat;
};

// A path as cairo elements; `open` tells whether the last figure takes more lines.
struct GpPath {
  FillMode fill = FillModeAlternate;
  std::vector<cairo_path_data_t> data;
  bool open = false;
  // Cairo's layout is a header followed by its points, with the header counted in the length: 2
  // for a line-to, 1 for a close.
  void Append(cairo_path_data_type_t type, std::initializer_list<GpPointF> pts) {
    cairo_path_data_t h;
    h.header.type = type;
    h.header.length = static_cast<int>(pts.size()) + 1;
    data.push_back(h);
    for (auto& p : pts) {
      cairo_path_data_t d;
      d.point.x = p.X;
      d.point.y = p.Y;
      data.push_back(d);
    }
  }
  // Lends the vector to cairo without a copy. The cast is needed because cairo_path_t has a
  // non-const pointer; cairo_append_path only reads from it.
  void Replay(cairo_t* cr) const {
    cairo_path_t path{CAIRO_STATUS_SUCCESS, const_cast<cairo_path_data_t*>(data.data()),
                      static_cast<int>(data.size())};
    cairo_append_path(cr, &path);
  }
};

// A region as a fold of combine steps over "everything" or a first path.
struct GpRegion {
  // The value a point starts with before the first step, so a region without steps holds either
  // everything or nothing.
  bool infinite = false;
  struct Step {
    CombineMode mode;
    GpPath path;                       // the shape, unless region is set
    std::shared_ptr<GpRegion> region;
  };
  // Applied from first to last. Steps are only ever appended, even for CombineModeReplace, so a
  // point test gets slower with each combine.
  std::vector<Step> steps;
};

struct GpFontFamily {
  std::string name;
};
// The em size is kept twice: em_px is exact and used for layout and drawing, while log.lfHeight is
// rounded and log is used to find the face.
struct GpFont {
  LOGFONTA log{};
  double em_px = 12;
};
struct GpStringFormat {
  StringAlignment align = StringAlignmentNear, line_align = StringAlignmentNear;
  INT flags = 0;
};

namespace {

// Guards the three variables below.
std::mutex& StartMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Successful startups not yet matched by a shutdown.
int g_started = 0;
bool g_fail_startup = false;
// Starts at 1 because a token of 0 marks a failed startup.
ULONG_PTR g_next_token = 1;

// Takes StartMutex itself, so neither this nor REQUIRE may be used while that mutex is held.
bool Started() {
  std::lock_guard<std::mutex> l(StartMutex());
  return g_started > 0;
}

// Returns from the enclosing function. The startup check comes first, so without a startup the
// condition is not evaluated and the caller gets GdiplusNotInitialized even for bad arguments.
#define REQUIRE(cond)                                  \
  do {                                                 \
    if (!Started()) return GdiplusNotInitialized;      \
    if (!(cond)) return InvalidParameter;              \
  } while (0)

// Alpha is the top byte, followed by red, green and blue, and colours are not premultiplied:
// 0x80FF0000 is full red at 128/255, about half opacity.
void SetArgb(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

void SetBrush(cairo_t* cr, const GpBrush* brush) {
  if (auto* s = dynamic_cast<const GpSolidFill*>(brush)) {
    SetArgb(cr, s->color);
    return;
  }
  // Whatever is not a solid fill is taken for a line gradient; another brush class would need its
  // own branch before this line.
  auto* g = dynamic_cast<const GpLineGradient*>(brush);
  cairo_pattern_t* p = cairo_pattern_create_linear(g->from.X, g->from.Y, g->to.X, g->to.Y);
  // The loop index doubles as the stop offset: the first colour sits at 0, the second at 1.
  for (int i = 0; i < 2; ++i) {
    ARGB c = g->colors[i];
    cairo_pattern_add_color_stop_rgba(p, i, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
  }
  // Wrap modes other than tile and clamp mirror the gradient at each repeat.
  cairo_pattern_set_extend(p, g->wrap == WrapModeTile    ? CAIRO_EXTEND_REPEAT
                              : g->wrap == WrapModeClamp ? CAIRO_EXTEND_PAD
                                                         : CAIRO_EXTEND_REFLECT);
  // Cairo fixes the gradient to the coordinate system in force at this call. The context takes its
  // own reference, so the local one can be dropped.
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

// The line width is passed separately because Render doubles it for inset pens, while the dash
// lengths below must follow the pen's own width.
void SetPen(cairo_t* cr, const GpPen* pen, double width) {
  SetArgb(cr, pen->color);
  cairo_set_line_width(cr, width);
  // Cairo has a single cap style for both ends and for dashes, so the two caps are merged: round
  // wins over square, and square over flat.
  bool round = pen->start == LineCapRound || pen->end == LineCapRound;
  bool square = pen->start == LineCapSquare || pen->end == LineCapSquare;
  cairo_set_line_cap(cr, round ? CAIRO_LINE_CAP_ROUND : square ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // On and off lengths in units of the pen width.
  static const double kDash[] = {3, 1}, kDot[] = {1, 1}, kDashDot[] = {3, 1, 1, 1}, kDashDotDot[] = {3, 1, 1, 1, 1, 1};
  const double* pattern = nullptr;
  int n = 0;
  switch (pen->dash) {
    case DashStyleDash: pattern = kDash; n = 2; break;
    case DashStyleDot: pattern = kDot; n = 2; break;
    case DashStyleDashDot: pattern = kDashDot; n = 4; break;
    case DashStyleDashDotDot: pattern = kDashDotDot; n = 6; break;
    // Solid and custom styles have no pattern here; n stays 0, which turns dashing off in
    // cairo_set_dash.
    default: break;
  }
  double scaled[6];
  // A dashed pen of width 2 draws 6 and skips 2. Widths below 1 count as 1 here: a width of 0
  // would make all lengths 0, which cairo treats as an error.
  for (int i = 0; i < n; ++i) scaled[i] = pattern[i] * std::max<double>(pen->width, 1.0);
  cairo_set_dash(cr, scaled, n, 0);
}

// One drawing call: the path is built by `path`; the pen strokes it (inside for
// closed shapes with an inset pen) or the brush fills it.
GpStatus Render(GpGraphics* g, const GpPen* pen, const GpBrush* brush, const std::function<void(cairo_t*)>& path,
                bool closed, bool winding) {
  Dc* dc = gdi::LookupDc(g->dc);
  if (!dc) return InvalidParameter;
  Target t(*dc);
  cairo_t* cr = t.Cairo();
  if (!cr) return GenericError;
  gdi::ClipCairo(cr, t.clip());
  bool aa = g->smoothing == SmoothingModeAntiAlias || g->smoothing == SmoothingModeHighQuality ||
            g->smoothing == SmoothingModeAntiAlias8x8;
  cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // With this shift a line of width 1 at y = 5 covers exactly 5 to 6 in device space, one full row
  // of pixels instead of two halves.
  cairo_translate(cr, 0.5, 0.5);  // integer coordinates are pixel centres
  cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_new_path(cr);
  // The callback may change the transformation; what it leaves in place also applies to the brush,
  // the extents and the conversion to device space below.
  path(cr);
  double x1, y1, x2, y2;
  if (pen) {
    // Cairo strokes are centred on the outline. An inset pen of width 3 is stroked 6 wide and
    // clipped to the shape, which leaves the inner 3.
    bool inset = closed && pen->alignment == PenAlignmentInset;
    SetPen(cr, pen, inset ? pen->width * 2.0 : pen->width);
    // The preserving variant is needed: cairo_clip would consume the path before it is stroked.
    if (inset) cairo_clip_preserve(cr);
    // Extents must be read before the stroke, which clears the path.
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
    cairo_stroke(cr);
  } else {
    SetBrush(cr, brush);
    cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
    cairo_fill(cr);
  }
  // The extents are in user space, the touched area in device space. The minimum, maximum and
  // rounding outwards below, with a pixel of margin, keep the area from being too small.
  cairo_user_to_device(cr, &x1, &y1);
  cairo_user_to_device(cr, &x2, &y2);
  t.Touch(static_cast<int>(std::floor(std::min(x1, x2))) - 1, static_cast<int>(std::floor(std::min(y1, y2))) - 1,
          static_cast<int>(std::ceil(std::max(x1, x2))) + 1, static_cast<int>(std::ceil(std::max(y1, y2))) + 1);
  return Ok;
}

void Ellipse(cairo_t* cr, double x, double y, double w, double h) {
  // A zero scale would give a matrix that cannot be inverted and put the context into an error
  // state, so a flat ellipse adds nothing.
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, y + h / 2);
  cairo_scale(cr, w / 2, h / 2);
  // Without a new sub-path the arc would be joined by a line to whatever point came before it.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  // The path survives the restore but the scaling does not, so a pen keeps an even width around
  // the ellipse.
  cairo_restore(cr);
}

// Serves integer and floating-point points alike, since it only reads X and Y. It reads pts[0]
// without a check; DrawPoly and FillPoly verify the count first.
template <class P>
void Poly(cairo_t* cr, const P* pts, int n, bool close) {
  cairo_move_to(cr, pts[0].X, pts[0].Y);
  for (int i = 1; i < n; ++i) cairo_line_to(cr, pts[i].X, pts[i].Y);
  if (close) cairo_close_path(cr);
}

// Shared body of the line and polygon calls. The close flag also tells Render whether an inset pen
// may be used, since an open line has no inside.
template <class P>
GpStatus DrawPoly(GpGraphics* g, GpPen* pen, const P* pts, INT n, bool close) {
  REQUIRE(g && pen && pts && n >= 2);
  return Render(g, pen, nullptr, [&](cairo_t* cr) { Poly(cr, pts, n, close); }, close, false);
}

// Needs three points to enclose an area. The lambda may capture by reference because Render calls
// it before returning.
template <class P>
GpStatus FillPoly(GpGraphics* g, GpBrush* b, const P* pts, INT n, FillMode mode) {
  REQUIRE(g && b && pts && n >= 3);
  return Render(g, nullptr, b, [&](cairo_t* cr) { Poly(cr, pts, n, true); }, true, mode == FillModeWinding);
}

std::string Utf8(const WCHAR* s, INT length) {
  if (!s) return {};
  return Utf8FromUtf16(length < 0 ? std::u16string_view(s) : std::u16string_view(s, static_cast<std::size_t>(length)));
}

// Lets cairo decide by the path's own fill rule. The tiny surface does not limit the test, because
// cairo_in_fill ignores surface size and clipping.
bool InPath(const GpPath& p, double x, double y) {
  static cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  p.Replay(cr);
  cairo_set_fill_rule(cr, p.fill == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  bool in = cairo_in_fill(cr, x, y);
  cairo_destroy(cr);
  return in;
}

// Evaluates the steps from left to right, with the result so far as the left operand. Starting
// from everything, excluding a rectangle gives false inside it and true elsewhere. Nested regions
// are evaluated by recursion.
bool InRegion(const GpRegion& r, double x, double y) {
  bool in = r.infinite;
  for (auto& st : r.steps) {
    bool s = st.region ? InRegion(*st.region, x, y) : InPath(st.path, x, y);
    switch (st.mode) {
      case CombineModeReplace: in = s; break;
      case CombineModeIntersect: in = in && s; break;
      case CombineModeUnion: in = in || s; break;
      case CombineModeXor: in = in != s; break;
      case CombineModeExclude: in = in && !s; break;
      // The reverse of exclude: what lies in the new shape but not in the result so far.
      case CombineModeComplement: in = s && !in; break;
    }
  }
  return in;
}

// Ends with a close element, so the rectangle is a complete figure that can be appended to other
// path data.
GpPath RectPath(double x, double y, double w, double h) {
  GpPath p;
  p.Append(CAIRO_PATH_MOVE_TO, {{REAL(x), REAL(y)}});
  p.Append(CAIRO_PATH_LINE_TO, {{REAL(x + w), REAL(y)}});
  p.Append(CAIRO_PATH_LINE_TO, {{REAL(x + w), REAL(y + h)}});
  p.Append(CAIRO_PATH_LINE_TO, {{REAL(x), REAL(y + h)}});
  p.Append(CAIRO_PATH_CLOSE_PATH, {});
  return p;
}

// Lines of a string with their widths, for layout.
struct TextLayout {
  // widths[i] belongs to lines[i], and width is the largest of them. Sizes are fractional pixels.
  std::vector<std::string> lines;
  std::vector<double> widths;
  double ascent = 0, line_height = 0, width = 0;
};

TextLayout Layout(const std::string& s, const GpFont& f) {
  TextLayout l;
  // The unit extents do not depend on log.lfHeight, so scaling them by em_px keeps the exact size
  // rather than the rounded one.
  cairo_font_extents_t e = gdi::UnitExtents(f.log);
  l.ascent = e.ascent * f.em_px;
  // Line spacing uses the font's own recommended height, which may differ from ascent plus
  // descent.
  l.line_height = e.height * f.em_px;
  cairo_matrix_t m, id;
  cairo_matrix_init_scale(&m, f.em_px, f.em_px);
  cairo_matrix_init_identity(&id);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_scaled_font_t* sf = cairo_scaled_font_create(gdi::FontFace(f.log), &m, &id, o);
  std::size_t start = 0;
  // Breaks at newlines only and yields at least one line, even for an empty string.
  while (true) {
    std::size_t nl = s.find('\n', start);
    l.lines.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    cairo_text_extents_t te;
    cairo_scaled_font_text_extents(sf, l.lines.back().c_str(), &te);
    l.widths.push_back(te.x_advance);
    l.width = std::max(l.width, te.x_advance);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  cairo_scaled_font_destroy(sf);
  cairo_font_options_destroy(o);
  return l;
}

// Without room the origin is an anchor point: for size 40 at origin 100, centre starts at 80 and
// far at 60. With a room of 200 they start at 180 and 260.
double Align(StringAlignment a, double origin, double room, double size) {
  if (room <= 0) return a == StringAlignmentCenter ? origin - size / 2 : a == StringAlignmentFar ? origin - size : origin;
  return a == StringAlignmentCenter ? origin + (room - size) / 2 : a == StringAlignmentFar ? origin + room - size : origin;
}

}  // namespace

// The token is set to 0 before the later checks, so a failure after the null test leaves 0 there.
// Calls can be nested: each success raises the count and hands out a new number.
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
  if (!token || !input) return InvalidParameter;
  std::lock_guard<std::mutex> l(StartMutex());
  *token = 0;
  if (g_fail_startup) return GenericError;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  ++g_started;
  *token = g_next_token++;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard<std::mutex> l(StartMutex());
  // The token is compared with 0 only; a failed startup's token therefore does not lower the
  // count, and the count cannot go below zero.
  if (token != 0 && g_started > 0) --g_started;
}

// Affects later calls of GdiplusStartup only; a layer that is already started goes on working.
void GdiplusFailStartupForTesting(bool fail) {
  std::lock_guard<std::mutex> l(StartMutex());
  g_fail_startup = fail;
}

GpStatus GdipCreateFromHDC(HDC dc, GpGraphics** g) {
  // The lookup rejects a bad handle early. The new object belongs to the caller, who releases it
  // with GdipDeleteGraphics.
  REQUIRE(g && gdi::LookupDc(dc));
  *g = new GpGraphics{dc};
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* g) {
  // As in the other delete calls, nothing is freed once the layer is shut down, since REQUIRE
  // returns first. Objects must be deleted before the last GdiplusShutdown.
  REQUIRE(g);
  delete g;
  return Ok;
}

GpStatus GdipSetSmoothingMode(GpGraphics* g, SmoothingMode mode) {
  REQUIRE(g && mode >= SmoothingModeDefault && mode <= SmoothingModeAntiAlias8x8);
  g->smoothing = mode;
  return Ok;
}

GpStatus GdipGetSmoothingMode(GpGraphics* g, SmoothingMode* mode) {
  REQUIRE(g && mode);
  *mode = g->smoothing;
  return Ok;
}

GpStatus GdipGraphicsClear(GpGraphics* g, ARGB color) {
  REQUIRE(g);
  GpSolidFill fill;
  fill.color = color;
  // Fills a rectangle far larger than a usual drawing surface and leaves it to the clip to cut it
  // down. The bounds of one million still fit an int when Render converts them.
  return Render(g, nullptr, &fill, [](cairo_t* cr) { cairo_rectangle(cr, -1e6, -1e6, 2e6, 2e6); }, true, false);
}

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  // Points are converted at 96 dpi, so 3 points become 4 pixels; a width in another unit is taken
  // as pixels.
  REQUIRE(pen && width >= 0);
  *pen = new GpPen{color, unit == UnitPoint ? width * 96 / 72 : width};
  return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
  REQUIRE(pen);
  delete pen;
  return Ok;
}

// Generates one setter per pen field. The check is an expression over the new value v, and a value
// that fails it leaves the pen unchanged.
#define PEN_SETTER(Name, type, field, check) \
  GpStatus GdipSetPen##Name(GpPen* pen, type v) { \
    REQUIRE(pen && (check));                      \
    pen->field = v;                               \
    return Ok;                                    \
  }
// The width set here is taken as pixels, without the unit conversion of GdipCreatePen1.
PEN_SETTER(Color, ARGB, color, true)
PEN_SETTER(Width, REAL, width, v >= 0)
PEN_SETTER(DashStyle, DashStyle, dash, v >= DashStyleSolid && v <= DashStyleCustom)
PEN_SETTER(Mode, PenAlignment, alignment, v == PenAlignmentCenter || v == PenAlignmentInset)
PEN_SETTER(StartCap, LineCap, start, true)
PEN_SETTER(EndCap, LineCap, end, true)
#undef PEN_SETTER

GpStatus GdipSetPenLineCap197819(GpPen* pen, LineCap start, LineCap end, DashCap) {
  // The dash cap is accepted but not stored: SetPen draws dashes with the cap it derives from
  // start and end.
  REQUIRE(pen);
  pen->start = start;
  pen->end = end;
  return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  REQUIRE(brush);
  *brush = new GpSolidFill;
  (*brush)->color = color;
  return Ok;
}

GpStatus GdipSetSolidFillColor(GpSolidFill* brush, ARGB color) {
  REQUIRE(brush);
  brush->color = color;
  return Ok;
}

GpStatus GdipCreateLineBrush(const GpPointF* from, const GpPointF* to, ARGB c1, ARGB c2, WrapMode wrap,
                             GpLineGradient** brush) {
  // The points must differ because the gradient runs along the line between them, and equal points
  // have no direction.
  REQUIRE(from && to && brush && (from->X != to->X || from->Y != to->Y));
  auto* b = new GpLineGradient;
  b->from = *from;
  b->to = *to;
  b->colors[0] = c1;
  b->colors[1] = c2;
  b->wrap = wrap;
  *brush = b;
  return Ok;
}

GpStatus GdipCreateLineBrushI(const GpPoint* from, const GpPoint* to, ARGB c1, ARGB c2, WrapMode wrap,
                              GpLineGradient** brush) {
  // Only the pointers read here are checked; GdipCreateLineBrush checks the rest.
  REQUIRE(from && to);
  GpPointF a{REAL(from->X), REAL(from->Y)}, b{REAL(to->X), REAL(to->Y)};
  return GdipCreateLineBrush(&a, &b, c1, c2, wrap, brush);
}

GpStatus GdipCreateLineBrushFromRect(const GpRectF* r, ARGB c1, ARGB c2, LinearGradientMode mode, WrapMode wrap,
                                     GpLineGradient** brush) {
  // Positive sizes ensure that the two points chosen below differ in each mode.
  REQUIRE(r && r->Width > 0 && r->Height > 0);
  // The default runs along the top edge from left to right. For a rectangle of 100 x 50 at the
  // origin, forward diagonal runs from (0, 0) to (100, 50) and backward diagonal from (100, 0) to
  // (0, 50).
  GpPointF a{r->X, r->Y}, b{r->X + r->Width, r->Y};
  if (mode == LinearGradientModeVertical) b = {r->X, r->Y + r->Height};
  if (mode == LinearGradientModeForwardDiagonal) b = {r->X + r->Width, r->Y + r->Height};
  if (mode == LinearGradientModeBackwardDiagonal) {
    a = {r->X + r->Width, r->Y};
    b = {r->X, r->Y + r->Height};
  }
  return GdipCreateLineBrush(&a, &b, c1, c2, wrap, brush);
}

GpStatus GdipCreateLineBrushFromRectI(const GpRect* r, ARGB c1, ARGB c2, LinearGradientMode mode, WrapMode wrap,
                                      GpLineGradient** brush) {
  REQUIRE(r);
  GpRectF f{REAL(r->X), REAL(r->Y), REAL(r->Width), REAL(r->Height)};
  return GdipCreateLineBrushFromRect(&f, c1, c2, mode, wrap, brush);
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
  REQUIRE(brush);
  // Deletes through the base class, which requires a virtual destructor in GpBrush.
  delete brush;
  return Ok;
}

GpStatus GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  GpPointF p[2] = {{x1, y1}, {x2, y2}};
  // DrawPoly checks the pointers, so they are passed on as they came.
  return DrawPoly(g, pen, p, 2, false);
}
GpStatus GdipDrawLineI(GpGraphics* g, GpPen* pen, INT x1, INT y1, INT x2, INT y2) {
  GpPoint p[2] = {{x1, y1}, {x2, y2}};
  return DrawPoly(g, pen, p, 2, false);
}
// Lines and polygons differ only in the last argument, which joins the last point to the first.
GpStatus GdipDrawLines(GpGraphics* g, GpPen* pen, const GpPointF* p, INT n) { return DrawPoly(g, pen, p, n, false); }
GpStatus GdipDrawLinesI(GpGraphics* g, GpPen* pen, const GpPoint* p, INT n) { return DrawPoly(g, pen, p, n, false); }
GpStatus GdipDrawPolygon(GpGraphics* g, GpPen* pen, const GpPointF* p, INT n) { return DrawPoly(g, pen, p, n, true); }
GpStatus GdipDrawPolygonI(GpGraphics* g, GpPen* pen, const GpPoint* p, INT n) { return DrawPoly(g, pen, p, n, true); }
GpStatus GdipFillPolygon(GpGraphics* g, GpBrush* b, const GpPointF* p, INT n, FillMode m) {
  return FillPoly(g, b, p, n, m);
}
GpStatus GdipFillPolygonI(GpGraphics* g, GpBrush* b, const GpPoint* p, INT n, FillMode m) {
  return FillPoly(g, b, p, n, m);
}
// Same as GdipFillPolygon with the fill mode fixed to alternate.
GpStatus GdipFillPolygon2(GpGraphics* g, GpBrush* b, const GpPointF* p, INT n) {
  return FillPoly(g, b, p, n, FillModeAlternate);
}
GpStatus GdipFillPolygon2I(GpGraphics* g, GpBrush* b, const GpPoint* p, INT n) {
  return FillPoly(g, b, p, n, FillModeAlternate);
}

GpStatus GdipDrawRectangle(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  REQUIRE(g && pen);
  // Edges run through pixel centres, so a centred pen of width 1 on a rectangle of width 10
  // touches 11 columns.
  return Render(g, pen, nullptr, [&](cairo_t* cr) { cairo_rectangle(cr, x, y, w, h); }, true, false);
}
GpStatus GdipDrawRectangleI(GpGraphics* g, GpPen* pen, INT x, INT y, INT w, INT h) {
  return GdipDrawRectangle(g, pen, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipFillRectangle(GpGraphics* g, GpBrush* b, REAL x, REAL y, REAL w, REAL h) {
  REQUIRE(g && b);
  // Fills cover the pixels whose centres lie inside: shift back by half a pixel.
  return Render(g, nullptr, b, [&](cairo_t* cr) { cairo_rectangle(cr, x - 0.5, y - 0.5, w, h); }, true, false);
}
GpStatus GdipFillRectangleI(GpGraphics* g, GpBrush* b, INT x, INT y, INT w, INT h) {
  return GdipFillRectangle(g, b, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipDrawEllipse(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  REQUIRE(g && pen);
  return Render(g, pen, nullptr, [&](cairo_t* cr) { Ellipse(cr, x, y, w, h); }, true, false);
}
GpStatus GdipDrawEllipseI(GpGraphics* g, GpPen* pen, INT x, INT y, INT w, INT h) {
  return GdipDrawEllipse(g, pen, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipFillEllipse(GpGraphics* g, GpBrush* b, REAL x, REAL y, REAL w, REAL h) {
  REQUIRE(g && b);
  // The half pixel taken off cancels the shift in Render, as for filled rectangles.
  return Render(g, nullptr, b, [&](cairo_t* cr) { Ellipse(cr, x - 0.5, y - 0.5, w, h); }, true, false);
}
GpStatus GdipFillEllipseI(GpGraphics* g, GpBrush* b, INT x, INT y, INT w, INT h) {
  return GdipFillEllipse(g, b, REAL(x), REAL(y), REAL(w), REAL(h));
}

GpStatus GdipDrawArc(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  // Unlike Ellipse, the code below scales without a size check of its own, so flat sizes must be
  // refused here.
  REQUIRE(g && pen && w > 0 && h > 0);
  return Render(
      g, pen, nullptr,
      [&](cairo_t* cr) {
        cairo_save(cr);
        cairo_translate(cr, x + w / 2, y + h / 2);
        cairo_scale(cr, w / 2, h / 2);
        // Angles are given in degrees and grow clockwise, because y points down. They are applied
        // to the unit circle before scaling: 45 degrees on a 200 x 100 ellipse lies about (70.7,
        // 35.4) from the centre.
        double a0 = start * M_PI / 180, a1 = (start + sweep) * M_PI / 180;
        // The direction must follow the sign: given an end below its start, cairo_arc adds full
        // turns until it lies above, and would draw the other part of the ellipse.
        if (sweep >= 0)
          cairo_arc(cr, 0, 0, 1, a0, a1);
        else
          cairo_arc_negative(cr, 0, 0, 1, a0, a1);
        // Undoes the scaling before Render strokes, so that the pen is not stretched with the
        // ellipse.
        cairo_restore(cr);
      },
      false, false);
}
GpStatus GdipDrawArcI(GpGraphics* g, GpPen* pen, INT x, INT y, INT w, INT h, REAL start, REAL sweep) {
  return GdipDrawArc(g, pen, REAL(x), REAL(y), REAL(w), REAL(h), start, sweep);
}

// ---- Paths ----

GpStatus GdipCreatePath(FillMode mode, GpPath** path) {
  REQUIRE(path);
  *path = new GpPath;
  (*path)->fill = mode;
  return Ok;
}
GpStatus GdipDeletePath(GpPath* path) {
  REQUIRE(path);
  delete path;
  return Ok;
}
GpStatus GdipResetPath(GpPath* path) {
  REQUIRE(path);
  // Clears the figures but keeps the fill mode.
  path->data.clear();
  path->open = false;
  return Ok;
}
GpStatus GdipStartPathFigure(GpPath* path) {
  REQUIRE(path);
  // Adds no element; it only makes the next line begin with a move-to, leaving the previous figure
  // unclosed.
  path->open = false;
  return Ok;
}
GpStatus GdipClosePathFigure(GpPath* path) {
  REQUIRE(path);
  // Closing when no figure is open adds nothing, so repeated calls do no harm.
  if (path->open) path->Append(CAIRO_PATH_CLOSE_PATH, {});
  path->open = false;
  return Ok;
}
GpStatus GdipAddPathLine2(GpPath* path, const GpPointF* p, INT n) {
  REQUIRE(path && p && n >= 1);
  for (INT i = 0; i < n; ++i) {
    // The first point continues an open figure with a connecting line, or else starts a new one;
    // the points after it are lines in both cases.
    path->Append(path->open || i > 0 ? CAIRO_PATH_LINE_TO : CAIRO_PATH_MOVE_TO, {p[i]});
  }
  path->open = true;
  return Ok;
}
GpStatus GdipAddPathLine2I(GpPath* path, const GpPoint* p, INT n) {
  REQUIRE(p && n >= 1);
  std::vector<GpPointF> f;
  for (INT i = 0; i < n; ++i) f.push_back({REAL(p[i].X), REAL(p[i].Y)});
  return GdipAddPathLine2(path, f.data(), n);
}
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  GpPointF p[2] = {{x1, y1}, {x2, y2}};
  return GdipAddPathLine2(path, p, 2);
}
GpStatus GdipAddPathLineI(GpPath* path, INT x1, INT y1, INT x2, INT y2) {
  return GdipAddPathLine(path, REAL(x1), REAL(y1), REAL(x2), REAL(y2));
}
GpStatus GdipAddPathPolygon(GpPath* path, const GpPointF* p, INT n) {
  REQUIRE(path && p && n >= 3);
  // Without this the polygon's first point would be joined to a figure that is still open.
  path->open = false;
  GdipAddPathLine2(path, p, n);
  return GdipClosePathFigure(path);
}
GpStatus GdipAddPathPolygonI(GpPath* path, const GpPoint* p, INT n) {
  REQUIRE(path && p && n >= 3);
  path->open = false;
  GdipAddPathLine2I(path, p, n);
  return GdipClosePathFigure(path);
}
GpStatus GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL w, REAL h) {
  REQUIRE(path);
  GpPath r = RectPath(x, y, w, h);
  path->data.insert(path->data.end(), r.data.begin(), r.data.end());
  // The rectangle closes itself, so lines added later start a new figure.
  path->open = false;
  return Ok;
}
GpStatus GdipAddPathRectangleI(GpPath* path, INT x, INT y, INT w, INT h) {
  return GdipAddPathRectangle(path, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL w, REAL h) {
  REQUIRE(path);
  // A scratch context builds the outline, because the path stores cairo's own elements. Ellipse
  // restores the transformation, so the copied points are in the path's coordinates.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  Ellipse(cr, x, y, w, h);
  // This copy keeps the curves instead of flattening them, so the ellipse stays smooth at any
  // size.
  cairo_path_t* p = cairo_copy_path(cr);
  path->data.insert(path->data.end(), p->data, p->data + p->num_data);
  cairo_path_destroy(p);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  path->open = false;
  return Ok;
}
GpStatus GdipDrawPath(GpGraphics* g, GpPen* pen, GpPath* path) {
  REQUIRE(g && pen && path);
  // The path counts as closed whatever its figures are, so an inset pen is clipped to the inside
  // here too.
  return Render(g, pen, nullptr, [&](cairo_t* cr) { path->Replay(cr); }, true, false);
}
GpStatus GdipFillPath(GpGraphics* g, GpBrush* b, GpPath* path) {
  REQUIRE(g && b && path);
  return Render(
      g, nullptr, b,
      [&](cairo_t* cr) {
        // Shifts the whole path back by the half pixel that Render adds. The shift stays in force
        // when the brush is set, so a gradient moves along with the shape.
        cairo_translate(cr, -0.5, -0.5);
        path->Replay(cr);
      },
      true, path->fill == FillModeWinding);
}

// ---- Regions ----

GpStatus GdipCreateRegion(GpRegion** region) {
  // A new region holds the whole plane until it is combined with something.
  REQUIRE(region);
  *region = new GpRegion;
  (*region)->infinite = true;
  return Ok;
}
GpStatus GdipCreateRegionPath(GpPath* path, GpRegion** region) {
  // Unlike GdipCreateRegion this starts from nothing, with a first step that replaces it by the
  // shape. The path is copied, so later changes to it do not reach the region.
  REQUIRE(path && region);
  *region = new GpRegion;
  (*region)->steps.push_back({CombineModeReplace, *path});
  return Ok;
}
GpStatus GdipCreateRegionRect(const GpRectF* r, GpRegion** region) {
  REQUIRE(r && region);
  *region = new GpRegion;
  (*region)->steps.push_back({CombineModeReplace, RectPath(r->X, r->Y, r->Width, r->Height)});
  return Ok;
}
GpStatus GdipCreateRegionRectI(const GpRect* r, GpRegion** region) {
  REQUIRE(r);
  GpRectF f{REAL(r->X), REAL(r->Y), REAL(r->Width), REAL(r->Height)};
  return GdipCreateRegionRect(&f, region);
}
GpStatus GdipCombineRegionPath(GpRegion* region, GpPath* path, CombineMode mode) {
  REQUIRE(region && path && mode >= CombineModeReplace && mode <= CombineModeComplement);
  // Only records the step, with a copy of the path; the work is done when a point is tested.
  region->steps.push_back({mode, *path});
  return Ok;
}
GpStatus GdipCombineRegionRect(GpRegion* region, const GpRectF* r, CombineMode mode) {
  REQUIRE(region && r && mode >= CombineModeReplace && mode <= CombineModeComplement);
  region->steps.push_back({mode, RectPath(r->X, r->Y, r->Width, r->Height)});
  return Ok;
}
GpStatus GdipCombineRegionRegion(GpRegion* region, GpRegion* other, CombineMode mode) {
  REQUIRE(region && other && mode >= CombineModeReplace && mode <= CombineModeComplement);
  // Stores a snapshot of the other region. Later changes to it have no effect here, and a region
  // can be combined with itself without ending up inside itself.
  region->steps.push_back({mode, GpPath{}, std::make_shared<GpRegion>(*other)});
  return Ok;
}
GpStatus GdipIsVisibleRegionPoint(GpRegion* region, REAL x, REAL y, GpGraphics*, BOOL* result) {
  // The graphics argument is not used, so the test works in the region's own coordinates, without
  // Render's half-pixel shift.
  REQUIRE(region && result);
  *result = InRegion(*region, x, y) ? TRUE : FALSE;
  return Ok;
}
GpStatus GdipIsVisibleRegionPointI(GpRegion* region, INT x, INT y, GpGraphics* g, BOOL* result) {
  return GdipIsVisibleRegionPoint(region, REAL(x), REAL(y), g, result);
}
GpStatus GdipDeleteRegion(GpRegion* region) {
  REQUIRE(region);
  delete region;
  return Ok;
}

// ---- Text ----

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection*, GpFontFamily** family) {
  REQUIRE(name && family);
  std::string n = Utf8(name, -1);
  // The name must fit lfFaceName with its terminator, and the limit counts UTF-8 bytes rather than
  // characters. Whether such a font is installed is not checked here; matching happens when the
  // face is first needed.
  if (n.empty() || n.size() >= LF_FACESIZE) return FontFamilyNotFound;
  *family = new GpFontFamily{n};
  return Ok;
}
GpStatus GdipDeleteFontFamily(GpFontFamily* family) {
  REQUIRE(family);
  delete family;
  return Ok;
}
GpStatus GdipCreateFont(const GpFontFamily* family, REAL size, INT style, GpUnit unit, GpFont** font) {
  REQUIRE(family && font && size > 0);
  double px = size;
  // Physical units are converted at 96 dpi: 12 points give 16 pixels, one inch 96. Other units are
  // taken as pixels.
  switch (unit) {
    case UnitPoint: px = size * 96.0 / 72.0; break;
    case UnitInch: px = size * 96.0; break;
    case UnitDocument: px = size * 96.0 / 300.0; break;
    case UnitMillimeter: px = size * 96.0 / 25.4; break;
    default: break;
  }
  auto* f = new GpFont;
  f->em_px = px;
  // Negative because that marks an em size. At 10 points em_px is 13.33 while lfHeight becomes
  // -13.
  f->log.lfHeight = -static_cast<LONG>(std::lround(px));
  f->log.lfWeight = (style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  f->log.lfItalic = (style & FontStyleItalic) ? 1 : 0;
  std::snprintf(f->log.lfFaceName, LF_FACESIZE, "%s", family->name.c_str());
  *font = f;
  return Ok;
}
GpStatus GdipDeleteFont(GpFont* font) {
  REQUIRE(font);
  delete font;
  return Ok;
}
GpStatus GdipCreateStringFormat(INT flags, WORD, GpStringFormat** format) {
  REQUIRE(format);
  *format = new GpStringFormat;
  (*format)->flags = flags;
  return Ok;
}
GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
  REQUIRE(format);
  delete format;
  return Ok;
}
GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment a) {
  REQUIRE(format && a >= StringAlignmentNear && a <= StringAlignmentFar);
  format->align = a;
  return Ok;
}
GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment a) {
  // As with the horizontal setter, a value out of range leaves the format unchanged.
  REQUIRE(format && a >= StringAlignmentNear && a <= StringAlignmentFar);
  format->line_align = a;
  return Ok;
}

GpStatus GdipMeasureString(GpGraphics* g, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layout,
                           const GpStringFormat* format, GpRectF* bounds, INT* fitted, INT* lines) {
  REQUIRE(g && text && font && layout && bounds);
  // Stands in for a missing format: near alignment in both directions.
  GpStringFormat def;
  const GpStringFormat& f = format ? *format : def;
  // The rectangle only positions the text; lines break at newlines and are not wrapped to its
  // width.
  TextLayout l = Layout(Utf8(text, length), *font);
  // The box returned is placed with the same Align calls and line height that GdipDrawString uses,
  // so measured and drawn positions agree.
  double h = l.line_height * static_cast<double>(l.lines.size());
  *bounds = {REAL(Align(f.align, layout->X, layout->Width, l.width)),
             REAL(Align(f.line_align, layout->Y, layout->Height, h)), REAL(l.width), REAL(h)};
  if (fitted) *fitted = static_cast<INT>(Utf8(text, length).size());
  if (lines) *lines = static_cast<INT>(l.lines.size());
  return Ok;
}

GpStatus GdipDrawString(GpGraphics* g, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layout,
                        const GpStringFormat* format, const GpBrush* brush) {
  REQUIRE(g && text && font && layout && brush);
  GpStringFormat def;
  const GpStringFormat& f = format ? *format : def;
  TextLayout l = Layout(Utf8(text, length), *font);
  // The block of lines is aligned vertically as a whole; the horizontal alignment is done per line
  // below.
  double top = Align(f.line_align, layout->Y, layout->Height, l.line_height * static_cast<double>(l.lines.size()));
  // Text is always smoothed, whatever the smoothing mode of shapes.
  SmoothingMode shapes = g->smoothing;
  // Render reads the mode from g, so it is changed for this one call and restored below before the
  // status is returned.
  g->smoothing = SmoothingModeAntiAlias;
  GpStatus st = Render(
      g, nullptr, brush,
      [&](cairo_t* cr) {
        cairo_translate(cr, -0.5, -0.5);
        // Face and size must be the ones Layout measured with, or the computed widths would not
        // fit the drawn lines.
        cairo_set_font_face(cr, gdi::FontFace(font->log));
        cairo_set_font_size(cr, font->em_px);
        for (std::size_t i = 0; i < l.lines.size(); ++i) {
          // Each line is aligned by its own width, and its baseline lies one ascent below the top
          // of that line.
          cairo_move_to(cr, Align(f.align, layout->X, layout->Width, l.widths[i]),
                        top + l.ascent + l.line_height * static_cast<double>(i));
          // The glyph outlines are added to the path, so Render fills them like any other shape
          // and gradients work for text. The winding rule passed below keeps overlapping outlines
          // filled.
          cairo_text_path(cr, l.lines[i].c_str());
        }
      },
      true, true);
  g->smoothing = shapes;
  return st;
}

}  // namespace plat
