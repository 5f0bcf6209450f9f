// Objects behind the GDI-like handles, shared by the drawing sources and the
// anti-aliased layer.
#pragma once

#include <cairo.h>
#include <pixman.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plat/gdi.h"

namespace plat::gdi {

// Rows of 32-bit pixels; stride may be negative (bottom-up memory).
struct PixelView {
  std::uint8_t* row0 = nullptr;
  std::ptrdiff_t stride_bytes = 0;
  int width = 0;
  int height = 0;
  std::uint32_t* Row(int y) const { return reinterpret_cast<std::uint32_t*>(row0 + stride_bytes * y); }
  bool empty() const { return width <= 0 || height <= 0 || !row0; }
};

// 0x00BBGGRR -> 0x00RRGGBB.
constexpr std::uint32_t ToPixel(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF ToColorRef(std::uint32_t p) {
  return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

// Coordinates are limited to +-2^20 pixels so that sizes and loops stay bounded.
constexpr int kCoordLimit = 1 << 20;
constexpr int Lim(int v) { return v < -kCoordLimit ? -kCoordLimit : v > kCoordLimit ? kCoordLimit : v; }
// Limits a rectangle and orders its edges.
inline void Normalise(int& l, int& t, int& r, int& b) {
  l = Lim(l);
  t = Lim(t);
  r = Lim(r);
  b = Lim(b);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
}

enum class Kind { kBitmap, kPen, kBrush, kFont, kRegion };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  HGDIOBJ handle = nullptr;
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  int width = 0, height = 0, bits_per_pixel = 32;
  int row_bytes = 0;
  bool bottom_up = false;  // memory holds the last row first
  bool dib_section = false;  // the caller holds a pointer to the bits
  std::vector<std::uint8_t> storage;
  std::uint8_t* bits = nullptr;  // lowest address
  // Target::Cairo's surface and context over the bits, kept between drawing
  // calls while the bitmap lives; a copy of the bitmap starts without them.
  struct CairoCache {
    CairoCache() = default;
    CairoCache(const CairoCache&) {}
    CairoCache& operator=(const CairoCache&) { return *this; }
    ~CairoCache();
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::atomic<bool> busy{false};
  } cairo;
  PixelView View() const {
    if (bottom_up)
      return {bits + static_cast<std::ptrdiff_t>(height - 1) * row_bytes, -static_cast<std::ptrdiff_t>(row_bytes),
              width, height};
    return {bits, row_bytes, width, height};
  }
  bool MonoBit(int x, int y) const {
    const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(bottom_up ? height - 1 - y : y) * row_bytes;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
};

struct Pen : Object {
  Pen() : Object(Kind::kPen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush : Object {
  Brush() : Object(Kind::kBrush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  std::shared_ptr<Bitmap> pattern;  // copy of the bitmap at creation
};

struct Font : Object {
  Font() : Object(Kind::kFont) {}
  LOGFONTA log{};
};

struct Region : Object {
  Region() : Object(Kind::kRegion) { pixman_region32_init(&rgn); }
  ~Region() override { pixman_region32_fini(&rgn); }
  pixman_region32_t rgn;
};

// A figure of a path being recorded: points in device pixels.
struct PathFigure {
  std::vector<std::pair<double, double>> points;
  bool closed = false;
};

struct DcState {
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Region> clip;  // null: no clipping
  COLORREF text_color = 0;
  COLORREF bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretch_mode = BLACKONWHITE;
  int poly_fill_mode = ALTERNATE;
  UINT text_align = TA_LEFT | TA_TOP;
  int map_mode = MM_TEXT;
  POINT pos{0, 0};
};

// A printer DC's page and job (platform/src/print).
struct PrinterDevice;

// A target of drawing calls: a memory DC's bitmap, a window's surface or a
// printer's page.
struct Dc {
  DcState s;
  std::vector<DcState> saved;
  Surface* surface = nullptr;          // window DCs
  std::shared_ptr<Surface> surface_ref;  // when taken from GetWindowSurface
  std::optional<RECT> dirty;           // window DCs: area drawn since GetDC
  bool in_path = false;
  bool path_done = false;
  std::vector<PathFigure> path;
  std::shared_ptr<PrinterDevice> printer;  // printer DCs: the calls below draw on its page
};

// Printer DCs (platform/src/print/printer.cpp): the calls that draw on
// them, reached from the GDI entries when dc.printer is set.
HDC NewPrinterDc(std::shared_ptr<PrinterDevice> device);
int PrinterDeviceCaps(const Dc& dc, int index);
BOOL PrinterTextOut(Dc& dc, int x, int y, const std::string& utf8);
BOOL PrinterStretch(Dc& dc, int x, int y, int w, int h, const PixelView& src, int sx, int sy, int sw, int sh,
                    DWORD rop);

// Pixel access for one drawing call: holds the surface lock of a window DC.
// `also_clip`, when given, is intersected with the DC's clip for this call.
class Target {
 public:
  explicit Target(Dc& dc, const RECT* also_clip = nullptr);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  const PixelView& view() const { return view_; }
  // The clip of the call: the DC's clip region within the target's bounds.
  const pixman_region32_t* clip() const { return &clip_; }
  // Records the area changed by the call (window DCs present it on release).
  void Touch(int left, int top, int right, int bottom);
  // A cairo context over the pixels, flipped for bottom-up memory, in its
  // initial state; owned by the target (a memory DC's is its bitmap's, kept
  // for the next call).
  cairo_t* Cairo();

 private:
  Dc& dc_;
  Bitmap* cached_ = nullptr;  // whose kept context cr_ is
  PixelView view_;
  pixman_region32_t clip_;
  cairo_surface_t* cs_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Handle table.
HGDIOBJ Register(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle, Kind kind) {
  auto o = Lookup(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
Dc* LookupDc(HDC dc);

std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bits_per_pixel);

// Pixel painting with a brush, a pen colour and the ROP2 mode, within a clip.
struct Paint {
  enum class Source { kSolid, kHatch, kPattern, kNone } source = Source::kNone;
  std::uint32_t color = 0;     // solid and hatch foreground (pixel form)
  std::uint32_t bk = 0;        // hatch gaps and mono pattern 1 bits
  std::uint32_t fg = 0;        // mono pattern 0 bits
  bool opaque_gaps = false;    // hatch gaps painted with bk
  int hatch = 0;
  const Bitmap* pattern = nullptr;
  int rop2 = R2_COPYPEN;
};
Paint BrushPaint(const Dc& dc, const Brush* brush, int rop2);
Paint ColorPaint(std::uint32_t pixel, int rop2);
// The brush colour of a paint at device pixel (x, y); hatch gaps give bk.
std::uint32_t PatternAt(const Paint& p, int x, int y);
// Paints [x0, x1) of row y, clipped.
void PaintSpan(const Target& t, const Paint& p, int y, int x0, int x1);
void PaintRect(const Target& t, const Paint& p, int left, int top, int right, int bottom);
// Paints the pixels where mask (A8, origin at ox, oy) is at least 128.
void PaintMask(const Target& t, const Paint& p, const std::uint8_t* mask, int mask_stride, int ox, int oy,
               int width, int height);
// Ternary raster operation on one pixel word.
std::uint32_t Rop3(std::uint8_t table, std::uint32_t p, std::uint32_t s, std::uint32_t d);
std::uint32_t Rop2(int mode, std::uint32_t pen, std::uint32_t d);

// Fonts.
cairo_font_face_t* FontFace(const LOGFONTA& log);  // cached, not to be destroyed
double FontPixelSize(const LOGFONTA& log);         // the em size
cairo_font_extents_t UnitExtents(const LOGFONTA& log);  // unhinted, for an em of 1
cairo_scaled_font_t* ScaledFont(const LOGFONTA& log);  // new reference
std::string ToUtf8(const char* text, int count);
// Fills the clip of a target into cairo's clip (device coordinates).
void ClipCairo(cairo_t* cr, const pixman_region32_t* clip);

// The process-wide lock of fontconfig and the handle table.
std::mutex& FontMutex();

}  // namespace plat::gdi
