// Handle table, device contexts, their state and the clip regions.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "gdi_internal.h"

namespace plat {

namespace gdi {
namespace {

// Half-extent of the region that stands for no clipping. Its full width of 2^30 still fits an int.
constexpr int kHuge = 1 << 29;

// One mutex guards both maps and the counter. Objects and DCs draw their ids from the same
// counter, which only grows, so a handle never names both kinds and a deleted one is not handed
// out again.
struct Table {
  std::mutex mutex;
  std::uintptr_t next = 0x1000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Dc>> dcs;
};
Table& table() {
  // Never freed, so handles can still be looked up while static objects are being destroyed at
  // exit.
  static Table* t = new Table;
  return *t;
}

// The shared pointers are the initial selections of a new DC. Slots of the array that are not
// filled stay null, and GetStockObject returns them as such.
struct Stock {
  HGDIOBJ objects[18] = {};
  std::shared_ptr<Bitmap> bitmap;  // the 1 x 1 bitmap of a new memory DC
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
};

HGDIOBJ RegisterStock(std::shared_ptr<Object> o) {
  // The flag makes DeleteObject leave the object in the table while reporting success.
  o->stock = true;
  return Register(std::move(o));
}

// Built once, on first use. Registering the objects takes the table mutex, so the first call must
// not come from code that already holds it.
const Stock& stock() {
  static Stock* s = [] {
    auto* st = new Stock;
    const COLORREF grays[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // Slots 0 to 4 run from white to black in the order of the stock brush constants. White is the
    // brush a new DC starts with.
    for (int i = 0; i < 5; ++i) {
      auto b = std::make_shared<Brush>();
      b->color = grays[i];
      st->objects[i] = RegisterStock(b);
      if (i == 0) st->brush = b;
    }
    auto null_brush = std::make_shared<Brush>();
    null_brush->style = BS_NULL;
    st->objects[NULL_BRUSH] = RegisterStock(null_brush);
    const COLORREF pens[] = {0xFFFFFF, 0x000000};
    for (int i = 0; i < 2; ++i) {
      auto p = std::make_shared<Pen>();
      p->color = pens[i];
      // Relies on BLACK_PEN directly following WHITE_PEN. The black one becomes the initial pen.
      st->objects[WHITE_PEN + i] = RegisterStock(p);
      if (i == 1) st->pen = p;
    }
    auto null_pen = std::make_shared<Pen>();
    null_pen->style = PS_NULL;
    st->objects[NULL_PEN] = RegisterStock(null_pen);
    for (int index : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
      auto f = std::make_shared<Font>();
      // A positive height is that of the character cell, a negative one that of the em square.
      f->log.lfHeight = index == SYSTEM_FONT ? 16 : -11;
      f->log.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      std::strcpy(f->log.lfFaceName, index == SYSTEM_FONT ? "Arial" : "MS UI Gothic");
      st->objects[index] = RegisterStock(f);
      if (index == SYSTEM_FONT) st->font = f;
    }
    st->bitmap = NewBitmap(1, 1, 32);
    // Registered to give it a handle, which SelectObject can then return as the previous bitmap of
    // a new memory DC.
    RegisterStock(st->bitmap);
    return st;
  }();
  return *s;
}

// One rectangle makes a simple region, more make a complex one; callers pass this value on as
// their result.
int RegionType(const pixman_region32_t* r) {
  int n = pixman_region32_n_rects(const_cast<pixman_region32_t*>(r));
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void SetRect(pixman_region32_t* r, int l, int t, int rr, int b) {
  if (l > rr) std::swap(l, rr);
  if (t > b) std::swap(t, b);
  // Limiting would shrink the unbounded rectangle to 2^20 and turn "no clipping" into a real clip,
  // so the one with both horizontal edges at kHuge is exempt.
  if (l != -kHuge || rr != kHuge) Normalise(l, t, rr, b);
  // r already holds an initialised region, which has to be released before it is built anew.
  pixman_region32_fini(r);
  pixman_region32_init_rect(r, l, t, static_cast<unsigned>(rr - l), static_cast<unsigned>(b - t));
}

// The DC's clip as a new region object, "everything" when there is none.
std::shared_ptr<Region> ClipCopy(const Dc& dc) {
  // Clip regions are replaced and never edited in place, because states stored by SaveDC share the
  // same pointer and must keep their old clip.
  auto r = std::make_shared<Region>();
  if (dc.s.clip)
    pixman_region32_copy(&r->rgn, &dc.s.clip->rgn);
  else
    SetRect(&r->rgn, -kHuge, -kHuge, kHuge, kHuge);
  return r;
}


}  // namespace

HGDIOBJ Register(std::shared_ptr<Object> object) {
  auto& t = table();
  std::lock_guard<std::mutex> l(t.mutex);
  auto id = t.next++;
  // Stored before the object enters the table, so no other thread can find it without its handle.
  object->handle = reinterpret_cast<HGDIOBJ>(id);
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<HGDIOBJ>(id);
}

// Returns a shared pointer, so the object survives a DeleteObject on another thread for as long as
// the caller uses it.
std::shared_ptr<Object> Lookup(HGDIOBJ handle) {
  auto& t = table();
  std::lock_guard<std::mutex> l(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

// Unlike Lookup this gives a bare pointer, since the table alone owns a DC. It is valid only until
// DeleteDC for that handle.
Dc* LookupDc(HDC dc) {
  auto& t = table();
  std::lock_guard<std::mutex> l(t.mutex);
  auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(dc));
  return it == t.dcs.end() ? nullptr : it->second.get();
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bits_per_pixel) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  b->bits_per_pixel = bits_per_pixel;
  // Monochrome rows are padded to 16 bits: a width of 17 gives (17 + 15) / 16 * 2 = 4 bytes.
  b->row_bytes = bits_per_pixel == 1 ? ((width + 15) / 16) * 2 : width * 4;
  // The size is computed as size_t because the largest bitmap, 32768 x 32768 at 4 bytes, takes
  // 2^32 bytes. The pixels start as zero, which is black.
  b->storage.assign(static_cast<std::size_t>(b->row_bytes) * height, 0);
  b->bits = b->storage.data();
  return b;
}

namespace {
HDC NewDc(std::unique_ptr<Dc> dc) {
  // Fetched before the table is locked: the first call registers the stock objects, which takes
  // the same mutex and would deadlock.
  const Stock& st = stock();
  dc->s.pen = st.pen;
  dc->s.brush = st.brush;
  dc->s.font = st.font;
  // A window DC keeps a null bitmap and draws into its surface instead.
  if (!dc->surface) dc->s.bitmap = st.bitmap;
  auto& t = table();
  std::lock_guard<std::mutex> l(t.mutex);
  auto id = t.next++;
  t.dcs.emplace(id, std::move(dc));
  return reinterpret_cast<HDC>(id);
}
}  // namespace

Bitmap::CairoCache::~CairoCache() {
  if (cr) cairo_destroy(cr);
  if (surface) cairo_surface_destroy(surface);
}

Target::Target(Dc& dc, const RECT* also_clip) : dc_(dc) {
  if (dc.surface) {
    dc.surface->lock().Lock();
    view_ = {reinterpret_cast<std::uint8_t*>(dc.surface->pixels()), dc.surface->stride_bytes(),
             dc.surface->width(), dc.surface->height()};
  } else if (dc.s.bitmap && dc.s.bitmap->bits_per_pixel == 32) {
    view_ = dc.s.bitmap->View();
  }
  pixman_region32_init_rect(&clip_, 0, 0, static_cast<unsigned>(std::max(view_.width, 0)),
                            static_cast<unsigned>(std::max(view_.height, 0)));
  if (dc.s.clip) pixman_region32_intersect(&clip_, &clip_, &dc.s.clip->rgn);
  if (also_clip) {
    int l = also_clip->left, t = also_clip->top, r = also_clip->right, b = also_clip->bottom;
    Normalise(l, t, r, b);
    pixman_region32_intersect_rect(&clip_, &clip_, l, t, static_cast<unsigned>(r - l), static_cast<unsigned>(b - t));
  }
}

Target::~Target() {
  if (cached_) {
    cairo_restore(cr_);
    cairo_new_path(cr_);
    cairo_surface_flush(cached_->cairo.surface);
    cached_->cairo.busy.store(false);
  } else {
    if (cr_) cairo_destroy(cr_);
    if (cs_) {
      cairo_surface_flush(cs_);
      cairo_surface_destroy(cs_);
    }
  }
  pixman_region32_fini(&clip_);
  if (dc_.surface) dc_.surface->lock().Unlock();
}

void Target::Touch(int left, int top, int right, int bottom) {
  // Memory DCs have nothing to present, so only window DCs keep track of the area.
  if (!dc_.surface) return;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, view_.width);
  bottom = std::min(bottom, view_.height);
  if (left >= right || top >= bottom) return;
  if (!dc_.dirty) {
    dc_.dirty = RECT{left, top, right, bottom};
  } else {
    RECT& d = *dc_.dirty;
    // The dirty area is one bounding box: 0,0-10,10 followed by 50,50-60,60 becomes 0,0-60,60.
    d = {std::min<LONG>(d.left, left), std::min<LONG>(d.top, top), std::max<LONG>(d.right, right),
         std::max<LONG>(d.bottom, bottom)};
  }
}

namespace {
// A surface and a context over view's pixels (flipped for bottom-up memory).
void NewCairo(const PixelView& view, cairo_surface_t** surface, cairo_t** cr) {
  std::uint8_t* base = view.row0;
  std::ptrdiff_t stride = view.stride_bytes;
  if (stride < 0) {
    base += stride * (view.height - 1);
    stride = -stride;
  }
  *surface = cairo_image_surface_create_for_data(base, CAIRO_FORMAT_RGB24, view.width, view.height,
                                                 static_cast<int>(stride));
  *cr = cairo_create(*surface);
  if (view.stride_bytes < 0) {
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, view.height);
    cairo_set_matrix(*cr, &flip);
  }
}
}  // namespace

cairo_t* Target::Cairo() {
  if (cr_) return cr_;
  if (view_.empty()) return nullptr;
  Bitmap* b = dc_.surface ? nullptr : dc_.s.bitmap.get();
  if (b && !b->cairo.busy.exchange(true)) {
    Bitmap::CairoCache& c = b->cairo;
    if (c.cr && cairo_status(c.cr) != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(c.cr);
      cairo_surface_destroy(c.surface);
      c.cr = nullptr;
      c.surface = nullptr;
    }
    if (!c.cr) NewCairo(view_, &c.surface, &c.cr);
    cached_ = b;
    cr_ = c.cr;
    cairo_save(cr_);
    return cr_;
  }
  NewCairo(view_, &cs_, &cr_);
  return cr_;
}

void ClipCairo(cairo_t* cr, const pixman_region32_t* clip) {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(clip), &n);
  // Drops any path in progress, which would otherwise become part of the clip.
  cairo_new_path(cr);
  for (int i = 0; i < n; ++i)
    cairo_rectangle(cr, boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1);
  if (n == 0) cairo_rectangle(cr, 0, 0, 0, 0);
  // Narrows the clip already set on cr and never widens it. The boxes pass through the current
  // matrix, so the flip set by Target::Cairo has to be in place.
  cairo_clip(cr);
}

}  // namespace gdi

using namespace gdi;

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  std::int64_t p = static_cast<std::int64_t>(number) * numerator;
  std::int64_t d = denominator;
  if (d < 0) {
    p = -p;
    d = -d;
  }
  // Rounds to nearest with halves away from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives
  // -4. The negative case is mirrored because integer division truncates towards zero.
  std::int64_t q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
  // A result outside int gives -1, as does a zero denominator; callers cannot tell either from a
  // true -1.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

HDC gdi::NewPrinterDc(std::shared_ptr<PrinterDevice> device) {
  auto dc = std::make_unique<Dc>();
  dc->printer = std::move(device);
  return NewDc(std::move(dc));
}

HDC CreateCompatibleDC(HDC reference) {
  if (reference && !LookupDc(reference)) return nullptr;
  return NewDc(std::make_unique<Dc>());
}

HDC CreateSurfaceDC(Surface& surface) {
  auto dc = std::make_unique<Dc>();
  // Only borrowed: the caller has to keep the surface alive until the DC is deleted.
  dc->surface = &surface;
  return NewDc(std::move(dc));
}

HDC GetDC(HWND hwnd) {
  auto surface = GetWindowSurface(hwnd);
  if (!surface) return nullptr;
  auto dc = std::make_unique<Dc>();
  // The bare pointer is read before surface is moved away. surface_ref then keeps the surface
  // alive as long as the DC.
  dc->surface = surface.get();
  dc->surface_ref = std::move(surface);
  return NewDc(std::move(dc));
}

BOOL DeleteDC(HDC dc) {
  // The DC is taken out of the table under the lock but presented and destroyed after it is
  // released, so no other handle call waits on Present.
  std::unique_ptr<Dc> owned;
  {
    auto& t = table();
    std::lock_guard<std::mutex> l(t.mutex);
    auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(dc));
    if (it == t.dcs.end()) return FALSE;
    owned = std::move(it->second);
    t.dcs.erase(it);
  }
  // Drawing on a window DC is presented here, as a single update of the gathered area; a DC that
  // drew nothing presents nothing.
  if (owned->surface && owned->dirty) owned->surface->Present(&*owned->dirty);
  return TRUE;
}

int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

int SaveDC(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  // The saved copy shares ownership of the selected objects, so they stay alive even if their
  // handles are deleted meanwhile.
  dc->saved.push_back(dc->s);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  int depth = static_cast<int>(dc->saved.size());
  // Levels count from 1, as SaveDC returns them, and negative values count from the newest. With
  // three saved states, -1 means 3 and -3 means 1.
  int target = saved < 0 ? depth + saved + 1 : saved;
  if (target < 1 || target > depth) return FALSE;
  dc->s = dc->saved[static_cast<std::size_t>(target - 1)];
  // Drops the restored state and every newer one, so a level can be restored only once.
  dc->saved.resize(static_cast<std::size_t>(target - 1));
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (dc->printer) return PrinterDeviceCaps(*dc, index);
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case HORZRES:
    case VERTRES: {
      Target t(*dc);
      return index == HORZRES ? t.view().width : t.view().height;
    }
    default:
      return 0;
  }
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(stock().objects))) return nullptr;
  return stock().objects[index];
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  Dc* dc = LookupDc(hdc);
  auto o = Lookup(handle);
  if (!dc || !o) return nullptr;
  // The DC shares ownership of what is selected, so an object deleted while selected keeps working
  // there. Its handle is still returned later, although it can no longer be looked up.
  auto swap = [&](auto& slot, auto next) -> HGDIOBJ {
    HGDIOBJ prev = slot ? slot->handle : nullptr;
    slot = std::move(next);
    return prev;
  };
  switch (o->kind) {
    case Kind::kPen:
      return swap(dc->s.pen, std::static_pointer_cast<Pen>(o));
    case Kind::kBrush:
      return swap(dc->s.brush, std::static_pointer_cast<Brush>(o));
    case Kind::kFont:
      return swap(dc->s.font, std::static_pointer_cast<Font>(o));
    case Kind::kBitmap:
      // Window pixels belong to the surface, so no bitmap can be put in their place.
      if (dc->surface) return nullptr;
      return swap(dc->s.bitmap, std::static_pointer_cast<Bitmap>(o));
    // A region is copied into the clip instead of being held, and the result is the region type,
    // not a previous handle.
    case Kind::kRegion:
      return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(SelectClipRgn(hdc, handle)));
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT kind) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return nullptr;
  switch (kind) {
    case OBJ_PEN:
      // Pen, brush and font are never null: NewDc fills them in and SelectObject only replaces
      // them with existing objects.
      return dc->s.pen->handle;
    case OBJ_BRUSH:
      return dc->s.brush->handle;
    case OBJ_FONT:
      return dc->s.font->handle;
    case OBJ_BITMAP:
      return dc->s.bitmap ? dc->s.bitmap->handle : nullptr;
    default:
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ handle) {
  std::shared_ptr<Object> dropped;  // destroyed outside the lock
  auto& t = table();
  std::lock_guard<std::mutex> l(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return FALSE;
  if (it->second->stock) return TRUE;
  // dropped is declared before the lock guard and so destroyed after it. Where a DC or another
  // caller still holds the object, this only gives up the table's share.
  dropped = std::move(it->second);
  t.objects.erase(it);
  return TRUE;
}

int GetObject(HGDIOBJ handle, int size_bytes, void* out) {
  auto o = Lookup(handle);
  if (!o) return 0;
  if (o->kind == Kind::kBitmap) {
    auto* b = static_cast<Bitmap*>(o.get());
    // The address of the pixels is revealed only for DIB sections, whose creator may already hold
    // it.
    BITMAP bm{0, b->width, b->height, b->row_bytes, 1, static_cast<WORD>(b->bits_per_pixel),
              b->dib_section ? b->bits : nullptr};
    // A null buffer asks for the size needed, while a buffer that is too small gets nothing and
    // returns 0.
    if (!out) return sizeof bm;
    if (size_bytes < static_cast<int>(sizeof bm)) return 0;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof bm;
  }
  if (o->kind == Kind::kFont) {
    if (!out) return sizeof(LOGFONTA);
    if (size_bytes < static_cast<int>(sizeof(LOGFONTA))) return 0;
    std::memcpy(out, &static_cast<Font*>(o.get())->log, sizeof(LOGFONTA));
    return sizeof(LOGFONTA);
  }
  return 0;
}

// Each use defines a setter returning the previous value and a getter. Both give 0 for an unknown
// DC, which for a colour is also a valid value, black. The setters store any value unchecked.
#define DC_SETTER(Name, field, type)              \
  type Set##Name(HDC hdc, type value) {          \
    Dc* dc = LookupDc(hdc);                      \
    if (!dc) return 0;                           \
    type prev = dc->s.field;                     \
    dc->s.field = value;                         \
    return prev;                                 \
  }                                              \
  type Get##Name(HDC hdc) {                      \
    Dc* dc = LookupDc(hdc);                      \
    return dc ? dc->s.field : 0;                 \
  }
DC_SETTER(TextColor, text_color, COLORREF)
DC_SETTER(BkColor, bk_color, COLORREF)
DC_SETTER(BkMode, bk_mode, int)
DC_SETTER(ROP2, rop2, int)
DC_SETTER(StretchBltMode, stretch_mode, int)
DC_SETTER(TextAlign, text_align, UINT)
#undef DC_SETTER

int SetPolyFillMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  // Unlike the generated setters, this one accepts only the two known modes and leaves the state
  // alone otherwise.
  if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
  int prev = dc->s.poly_fill_mode;
  dc->s.poly_fill_mode = mode;
  return prev;
}

int GetPolyFillMode(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  return dc ? dc->s.poly_fill_mode : 0;
}

int SetMapMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc || (mode != MM_TEXT && mode != MM_LOMETRIC)) return 0;
  return std::exchange(dc->s.map_mode, mode);
}

int GetMapMode(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  return dc ? dc->s.map_mode : 0;
}

namespace {

// Logical to device (to_device) or back, for the DC's mapping mode.
BOOL MapPoints(HDC hdc, POINT* points, int count, bool to_device) {
  Dc* dc = LookupDc(hdc);
  if (!dc || count < 0 || (count > 0 && !points)) return FALSE;
  if (dc->s.map_mode == MM_TEXT) return TRUE;
  constexpr int kTenthMmPerInch = 254;
  const int px = GetDeviceCaps(hdc, LOGPIXELSX), py = GetDeviceCaps(hdc, LOGPIXELSY);
  for (int i = 0; i < count; ++i) {
    POINT& p = points[i];
    if (to_device) {
      p.x = MulDiv(p.x, px, kTenthMmPerInch);
      p.y = -MulDiv(p.y, py, kTenthMmPerInch);
    } else {
      p.x = MulDiv(p.x, kTenthMmPerInch, px);
      p.y = -MulDiv(p.y, kTenthMmPerInch, py);
    }
  }
  return TRUE;
}

}  // namespace

BOOL LPtoDP(HDC hdc, POINT* points, int count) { return MapPoints(hdc, points, count, true); }
BOOL DPtoLP(HDC hdc, POINT* points, int count) { return MapPoints(hdc, points, count, false); }

// ---- Regions ----

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_shared<Region>();
  SetRect(&r->rgn, left, top, right, bottom);
  return Register(r);
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

int CombineRgn(HRGN hdst, HRGN ha, HRGN hb, int mode) {
  auto dst = LookupAs<Region>(hdst, Kind::kRegion);
  auto a = LookupAs<Region>(ha, Kind::kRegion);
  // RGN_COPY ignores hb, which may then be null; reusing a satisfies the check below.
  auto b = mode == RGN_COPY ? a : LookupAs<Region>(hb, Kind::kRegion);
  if (!dst || !a || !b) return ERROR;
  switch (mode) {
    case RGN_AND:
      pixman_region32_intersect(&dst->rgn, &a->rgn, &b->rgn);
      break;
    case RGN_OR:
      pixman_region32_union(&dst->rgn, &a->rgn, &b->rgn);
      break;
    case RGN_DIFF:
      pixman_region32_subtract(&dst->rgn, &a->rgn, &b->rgn);
      break;
    case RGN_COPY:
      pixman_region32_copy(&dst->rgn, &a->rgn);
      break;
    case RGN_XOR: {
      // Exclusive or is the union minus the intersection. Both are built in temporaries because
      // dst may be the same region as a or b, and writing it early would spoil the second operand.
      pixman_region32_t u, i;
      pixman_region32_init(&u);
      pixman_region32_init(&i);
      pixman_region32_union(&u, &a->rgn, &b->rgn);
      pixman_region32_intersect(&i, &a->rgn, &b->rgn);
      pixman_region32_subtract(&dst->rgn, &u, &i);
      pixman_region32_fini(&u);
      pixman_region32_fini(&i);
      break;
    }
    default:
      return ERROR;
  }
  return RegionType(&dst->rgn);
}

int OffsetRgn(HRGN handle, int dx, int dy) {
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  if (!r) return ERROR;
  // Moves the region object itself. A DC that selected it earlier is not affected, as its clip is
  // a copy.
  pixman_region32_translate(&r->rgn, dx, dy);
  return RegionType(&r->rgn);
}

BOOL PtInRegion(HRGN handle, int x, int y) {
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  return r && pixman_region32_contains_point(&r->rgn, x, y, nullptr) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN handle, const RECT* rect) {
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  if (!r || !rect) return FALSE;
  int l = rect->left, t = rect->top, rr = rect->right, b = rect->bottom;
  Normalise(l, t, rr, b);
  pixman_box32_t box{l, t, rr, b};
  // Partial overlap counts as well; only a rectangle wholly outside gives FALSE.
  return pixman_region32_contains_rectangle(&r->rgn, &box) != PIXMAN_REGION_OUT ? TRUE : FALSE;
}

int GetRgnBox(HRGN handle, RECT* box) {
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  if (!r || !box) return ERROR;
  const pixman_box32_t* e = pixman_region32_extents(&r->rgn);
  *box = {e->x1, e->y1, e->x2, e->y2};
  // An empty region always reports a box of zeros, wherever its extents happen to lie.
  if (!pixman_region32_not_empty(&r->rgn)) *box = {0, 0, 0, 0};
  return RegionType(&r->rgn);
}

int SelectClipRgn(HDC hdc, HRGN handle) { return ExtSelectClipRgn(hdc, handle, RGN_COPY); }

int ExtSelectClipRgn(HDC hdc, HRGN handle, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return ERROR;
  // A null handle with RGN_COPY removes the clip altogether; the other modes need a region to
  // combine with.
  if (!handle) {
    if (mode != RGN_COPY) return ERROR;
    dc->s.clip.reset();
    return SIMPLEREGION;
  }
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  if (!r) return ERROR;
  // Starting from the current clip, or from "everything" if there is none, makes the first RGN_AND
  // yield the region itself and the first RGN_DIFF all but the region.
  auto next = ClipCopy(*dc);
  switch (mode) {
    case RGN_COPY:
      pixman_region32_copy(&next->rgn, &r->rgn);
      break;
    case RGN_AND:
      pixman_region32_intersect(&next->rgn, &next->rgn, &r->rgn);
      break;
    case RGN_OR:
      pixman_region32_union(&next->rgn, &next->rgn, &r->rgn);
      break;
    case RGN_DIFF:
      pixman_region32_subtract(&next->rgn, &next->rgn, &r->rgn);
      break;
    default:
      return ERROR;
  }
  // Installed only after the mode was accepted, so the clip is unchanged on an error.
  dc->s.clip = next;
  return RegionType(&next->rgn);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return ERROR;
  Normalise(left, top, right, bottom);
  auto next = ClipCopy(*dc);
  pixman_region32_t cut;
  pixman_region32_init_rect(&cut, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top));
  // With no clip set, this leaves a clip of everything except the rectangle.
  pixman_region32_subtract(&next->rgn, &next->rgn, &cut);
  pixman_region32_fini(&cut);
  dc->s.clip = next;
  return RegionType(&next->rgn);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return ERROR;
  Normalise(left, top, right, bottom);
  auto next = ClipCopy(*dc);
  // Through an initialised region: pixman's intersect_rect takes an empty
  // rectangle as a box and leaves a zero-width box in the clip.
  pixman_region32_t keep;
  pixman_region32_init_rect(&keep, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top));
  pixman_region32_intersect(&next->rgn, &next->rgn, &keep);
  pixman_region32_fini(&keep);
  dc->s.clip = next;
  return RegionType(&next->rgn);
}

int GetClipBox(HDC hdc, RECT* box) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !box) return ERROR;
  // The box covers the clip within the target's bounds, so it is finite even when no clip is set.
  Target t(*dc);
  const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(t.clip()));
  *box = {e->x1, e->y1, e->x2, e->y2};
  return RegionType(t.clip());
}

int GetClipRgn(HDC hdc, HRGN handle) {
  Dc* dc = LookupDc(hdc);
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  if (!dc || !r) return -1;
  // The three results are kept apart: -1 for a bad handle, 0 for no clip, with the caller's region
  // left untouched, and 1 when the clip was copied into it.
  if (!dc->s.clip) return 0;
  pixman_region32_copy(&r->rgn, &dc->s.clip->rgn);
  return 1;
}

}  // namespace plat
