// Bitmaps, DIB access, blits and the stretch modes.
//
// Stretching samples the source rectangle with the destination's stretch mode:
//  - COLORONCOLOR: nearest, destination pixel i takes source pixel floor(i * S / D);
//  - HALFTONE: area average, each destination pixel the mean of the source area
//    it covers, weighted by the covered fraction (separable, 16-bit weights);
//  - BLACKONWHITE / WHITEONBLACK: AND / OR of the source pixels of the same
//    area, so thin dark (light) lines survive a reduction.
// The scaled rectangle is written straight into the destination for SRCCOPY
// within the clip, else into a scratch picture combined with the raster op.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"
#include "stretch.h"

namespace plat {
namespace gdi {
namespace {

// Shares the pixels of v, so writes reach the original. Keeping the stride, negative or not, makes
// this work for bottom-up memory too. The caller has to keep the rectangle inside v.
PixelView SubView(const PixelView& v, int x, int y, int w, int h) {
  return {v.row0 + v.stride_bytes * y + 4 * static_cast<std::ptrdiff_t>(x), v.stride_bytes, w, h};
}

// A raster operation is a table of eight result bits indexed by pattern, source and destination
// bit, in that order of weight. The pattern matters only if the upper four entries differ from the
// lower four: 0xCC has C in both halves, so it ignores the pattern.
bool UsesPattern(std::uint8_t t) { return (t >> 4) != (t & 0x0F); }
// Compares the entries with the source bit set against those with it clear. For 0xCC that is 0x33
// against 0, so the source is used; for 0xF0 both are 0x30, so it is not.
bool UsesSource(std::uint8_t t) { return ((t >> 2) & 0x33) != (t & 0x33); }

// Combines src (aligned with the destination rectangle at x, y) into the target.
void Combine(Target& t, const Dc& dc, int x, int y, const PixelView& src, DWORD rop) {
  std::uint8_t table = static_cast<std::uint8_t>(rop >> 16);
  Paint pat = BrushPaint(dc, dc.s.brush.get(), R2_COPYPEN);
  bool use_p = UsesPattern(table), use_s = UsesSource(table);
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(t.clip()), &n);
  for (int i = 0; i < n; ++i) {
    const pixman_box32_t& b = boxes[i];
    int l = std::max(b.x1, x), r = std::min(b.x2, x + src.width);
    int top = std::max(b.y1, y), bot = std::min(b.y2, y + src.height);
    for (int yy = top; yy < bot && l < r; ++yy) {
      std::uint32_t* d = t.view().Row(yy);
      const std::uint32_t* s = use_s ? src.Row(yy - y) - x : nullptr;
      if (table == 0xCC) {
        std::memmove(d + l, s + l, 4 * static_cast<std::size_t>(r - l));
        continue;
      }
      // The source-and-destination operations the overlays combine with, in
      // loops the compiler vectorises (the same bits as Rop3).
      if (table == 0xEE || table == 0x66 || table == 0x88) {
        if (table == 0xEE)
          for (int xx = l; xx < r; ++xx) d[xx] |= s[xx];
        else if (table == 0x66)
          for (int xx = l; xx < r; ++xx) d[xx] ^= s[xx];
        else
          for (int xx = l; xx < r; ++xx) d[xx] &= s[xx];
        continue;
      }
      for (int xx = l; xx < r; ++xx)
        d[xx] = Rop3(table, use_p ? PatternAt(pat, xx, yy) : 0, use_s ? s[xx] : 0, d[xx]);
    }
  }
  t.Touch(x, y, x + src.width, y + src.height);
}

// Compares the address ranges of two whole views, swapping the ends for a negative stride. It may
// report an overlap for areas that share rows but no pixels, which costs only a needless copy.
bool Overlaps(const PixelView& a, const PixelView& b) {
  auto span = [](const PixelView& v) {
    const std::uint8_t* p0 = v.row0;
    const std::uint8_t* p1 = v.row0 + v.stride_bytes * (v.height - 1);
    if (p1 < p0) std::swap(p0, p1);
    return std::pair{p0, p1 + 4 * static_cast<std::ptrdiff_t>(v.width)};
  };
  auto [a0, a1] = span(a);
  auto [b0, b1] = span(b);
  return a0 < b1 && b0 < a1;
}

// Pixel memory together with a view into it. Moving a Picture keeps the vector's buffer and so the
// view stays valid; a copied one would still view the buffer of the original.
struct Picture {
  std::vector<std::uint32_t> px;
  PixelView view;
  Picture(int w, int h) : px(static_cast<std::size_t>(w) * h) {
    view = {reinterpret_cast<std::uint8_t*>(px.data()), 4 * static_cast<std::ptrdiff_t>(w), w, h};
  }
};

// Draws src rectangle (sx, sy, sw, sh) of `src` into the destination rectangle;
// a negative size mirrors, the rectangle then running from x back to x + size + 1.
BOOL StretchView(Dc& dc, int x, int y, int w, int h, const PixelView& src_in, int sx, int sy, int sw, int sh,
                 DWORD rop) {
  // Limiting every argument first keeps the additions and negations below within int.
  x = Lim(x);
  y = Lim(y);
  w = Lim(w);
  h = Lim(h);
  sx = Lim(sx);
  sy = Lim(sy);
  sw = Lim(sw);
  sh = Lim(sh);
  if (w == 0 || h == 0) return TRUE;
  std::uint8_t table = static_cast<std::uint8_t>(rop >> 16);
  Target t(dc);
  if (t.view().empty()) return FALSE;
  // Worked out before the signs are dropped. Two negative sizes on one axis cancel out and do not
  // mirror.
  bool mirror_x = (w < 0) != (sw < 0), mirror_y = (h < 0) != (sh < 0);
  // With x = 10 and w = -5 the rectangle becomes x = 6, w = 5, covering pixels 6 to 10, so the
  // starting pixel stays included.
  if (w < 0) {
    x += w + 1;
    w = -w;
  }
  if (h < 0) {
    y += h + 1;
    h = -h;
  }
  if (sw < 0) {
    sx += sw + 1;
    sw = -sw;
  }
  if (sh < 0) {
    sy += sh + 1;
    sh = -sh;
  }
  if (!UsesSource(table)) {
    // Only the size of this view is read, because Combine skips the source for such a table.
    Combine(t, dc, x, y, PixelView{nullptr, 0, w, h}, rop);
    return TRUE;
  }
  if (src_in.empty() || sw == 0 || sh == 0) return FALSE;
  PixelView src = src_in;
  // Declared out here so that the copied pixels outlive the block below, as src may view them
  // until the end of the call.
  Picture copy(1, 1);
  if (Overlaps(src, t.view())) {  // drawing a picture onto itself: read a copy
    Picture c(src.width, src.height);
    for (int r = 0; r < src.height; ++r) std::memcpy(c.view.Row(r), src.Row(r), 4 * static_cast<std::size_t>(src.width));
    copy = std::move(c);
    src = copy.view;
  }
  bool one_to_one = w == sw && h == sh && !mirror_x && !mirror_y;
  if (one_to_one) {
    // The part of the rectangle whose source lies inside the source picture.
    int dl = std::max(0, -sx), dt = std::max(0, -sy);
    // For example, sx = -3, w = 10 and a source 5 pixels wide give dl = 3 and dr = 8: five pixels,
    // drawn from x + 3.
    int dr = std::min(w, src.width - sx), db = std::min(h, src.height - sy);
    if (dl >= dr || dt >= db) return TRUE;
    Combine(t, dc, x + dl, y + dt, SubView(src, sx + dl, sy + dt, dr - dl, db - dt), rop);
    return TRUE;
  }
  // Only the part of the source rectangle inside the picture is drawn, onto
  // the matching part of the destination.
  auto clip_axis = [](int& d0, int& dl, int& s0, int& sl, int n, bool mirror) {
    // Source -2 to 8 in a picture 20 wide, stretched to 30 pixels, keeps source 0 to 8. Then a = 2
    // * 30 / 10 = 6 and b = 30, so the first 6 destination pixels are dropped; when mirrored, the
    // last 6. The products can reach about 2^40 and need 64 bits.
    std::int64_t c0 = std::max(s0, 0), c1 = std::min<std::int64_t>(static_cast<std::int64_t>(s0) + sl, n);
    if (c0 >= c1) return false;
    std::int64_t a = (c0 - s0) * dl / sl, b = (c1 - s0) * dl / sl;
    // The remaining source can cover less than one destination pixel in a strong reduction;
    // nothing is drawn then.
    if (a >= b) return false;
    d0 = static_cast<int>(mirror ? d0 + dl - b : d0 + a);
    dl = static_cast<int>(b - a);
    s0 = static_cast<int>(c0);
    sl = static_cast<int>(c1 - c0);
    return true;
  };
  if (!clip_axis(x, w, sx, sw, src.width, mirror_x) || !clip_axis(y, h, sy, sh, src.height, mirror_y)) return TRUE;
  // Only the visible part of the destination is computed.
  const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(t.clip()));
  // The extents are only the bounding box of the clip. A clip of several rectangles is still
  // honoured, as Combine walks each one and the direct path demands full containment.
  int vx0 = std::max(x, e->x1), vy0 = std::max(y, e->y1);
  int vx1 = std::min(x + w, e->x2), vy1 = std::min(y + h, e->y2);
  if (vx0 >= vx1 || vy0 >= vy1) return TRUE;
  int vw = vx1 - vx0, vh = vy1 - vy0;
  // The window is given in unmirrored coordinates of the scaled picture. With x = 0, w = 100 and
  // pixels 10 to 29 visible, mirroring needs columns 70 to 89, hence the offset 100 - 30 = 70.
  StretchWindow win{mirror_x ? x + w - vx1 : vx0 - x, mirror_y ? y + h - vy1 : vy0 - y, w, h};
  StretchRect s{sx, sy, sw, sh};
  int mode = dc.s.stretch_mode;
  pixman_box32_t box{vx0, vy0, vx1, vy1};
  bool direct = table == 0xCC && !mirror_x && !mirror_y &&
                pixman_region32_contains_rectangle(const_cast<pixman_region32_t*>(t.clip()), &box) ==
                    PIXMAN_REGION_IN;
  if (direct) {
    // src cannot share memory with the target here, since an overlapping source was replaced by a
    // copy.
    StretchPixels(src, s, SubView(t.view(), vx0, vy0, vw, vh), win, mode);
    t.Touch(vx0, vy0, vx1, vy1);
    return TRUE;
  }
  Picture scaled(vw, vh);
  StretchPixels(src, s, scaled.view, win, mode);
  PixelView v = scaled.view;
  // Flipping rows takes only a new start and a negated stride, whereas columns have to be reversed
  // in memory.
  if (mirror_y) {
    v.row0 += v.stride_bytes * (vh - 1);
    v.stride_bytes = -v.stride_bytes;
  }
  if (mirror_x)
    for (int r = 0; r < vh; ++r) std::reverse(v.Row(r), v.Row(r) + vw);
  Combine(t, dc, vx0, vy0, v, rop);
  return TRUE;
}

// A DIB's pixels as a view; 24-bit rows are widened into `scratch`.
bool DibView(const void* bits, const BITMAPINFOHEADER& h, PixelView* out, std::vector<std::uint32_t>* scratch) {
  if (!bits || h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biCompression != BI_RGB || (h.biBitCount != 32 && h.biBitCount != 24))
    return false;
  int w = h.biWidth, hh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  bool bottom_up = h.biHeight > 0;
  // DIB rows are padded to four bytes: 5 pixels of 24 bits take 120 bits, so (120 + 31) / 32 * 4 =
  // 16 bytes.
  std::ptrdiff_t row_bytes = ((static_cast<std::ptrdiff_t>(w) * h.biBitCount + 31) / 32) * 4;
  auto* base = static_cast<std::uint8_t*>(const_cast<void*>(bits));
  if (h.biBitCount == 24) {
    scratch->assign(static_cast<std::size_t>(w) * hh, 0);
    for (int y = 0; y < hh; ++y) {
      // Rows are stored top first in scratch whatever the DIB's order, so its view has a positive
      // stride. It borrows scratch, which must outlive it.
      const std::uint8_t* s = base + row_bytes * (bottom_up ? hh - 1 - y : y);
      std::uint32_t* d = scratch->data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) d[x] = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
    }
    *out = {reinterpret_cast<std::uint8_t*>(scratch->data()), 4 * static_cast<std::ptrdiff_t>(w), w, hh};
    return true;
  }
  if (bottom_up)
    *out = {base + row_bytes * (hh - 1), -row_bytes, w, hh};
  else
    *out = {base, row_bytes, w, hh};
  return true;
}

// The DC is optional, but one that is given must exist. Monochrome bitmaps are refused because the
// callers copy four bytes per pixel.
std::shared_ptr<Bitmap> TargetBitmap(HDC hdc, HBITMAP hbmp) {
  if (hdc && !LookupDc(hdc)) return nullptr;
  auto b = LookupAs<Bitmap>(hbmp, Kind::kBitmap);
  return b && b->bits_per_pixel == 32 ? b : nullptr;
}

}  // namespace
}  // namespace gdi

using namespace gdi;

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  if (!LookupDc(hdc)) return nullptr;
  auto b = NewBitmap(width, height, 32);
  return b ? Register(b) : nullptr;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  if (planes != 1 || (bpp != 1 && bpp != 32)) return nullptr;
  auto b = NewBitmap(width, height, static_cast<int>(bpp));
  if (!b) return nullptr;
  // bits must hold as many bytes as the bitmap's own storage, with monochrome rows padded to two
  // bytes: 10 x 3 pixels take 2 * 3 = 6 bytes.
  if (bits) std::memcpy(b->bits, bits, b->storage.size());
  return Register(b);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // Cleared first, so that a failure on any later check leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (hdc && !LookupDc(hdc)) return nullptr;
  if (!info) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biHeight == 0 || h.biHeight == INT32_MIN)
    return nullptr;
  auto b = NewBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, 32);
  if (!b) return nullptr;
  b->bottom_up = h.biHeight > 0;
  b->dib_section = true;
  // The caller draws straight into the bitmap's storage, so this pointer is good only while the
  // bitmap lives.
  if (bits) *bits = b->bits;
  return Register(b);
}

int GetDIBits(HDC hdc, HBITMAP hbmp, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto b = TargetBitmap(hdc, hbmp);
  if (!b || !info) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Without a buffer the call only describes the bitmap. The positive height announces bottom-up
  // rows.
  if (!bits) {
    h = {sizeof(BITMAPINFOHEADER), b->width, b->height, 1, 32, BI_RGB,
         static_cast<DWORD>(b->width * 4 * b->height), 0, 0, 0, 0};
    return 1;
  }
  if (h.biBitCount != 32 || h.biWidth != b->width || h.biHeight == 0) return 0;
  bool bottom_up = h.biHeight > 0;
  PixelView v = b->View();
  int copied = 0;
  for (UINT i = 0; i < lines; ++i) {
    int r = static_cast<int>(start + i);  // DIB row
    if (r >= b->height) break;
    // The buffer begins with DIB row start. In a bottom-up DIB of height 10, row 0 is picture row
    // 9. Rows past the end are not copied or counted.
    int y = bottom_up ? b->height - 1 - r : r;
    std::memcpy(static_cast<std::uint8_t*>(bits) + static_cast<std::size_t>(i) * b->width * 4, v.Row(y),
                static_cast<std::size_t>(b->width) * 4);
    ++copied;
  }
  return copied;
}

int SetDIBits(HDC hdc, HBITMAP hbmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT) {
  auto b = TargetBitmap(hdc, hbmp);
  if (!b || !info || !bits) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biWidth != b->width || h.biHeight == 0) return 0;
  bool bottom_up = h.biHeight > 0;
  PixelView v = b->View();
  int copied = 0;
  for (UINT i = 0; i < lines; ++i) {
    int r = static_cast<int>(start + i);
    if (r >= b->height) break;
    // Same row mapping as in GetDIBits, with the copy going the other way.
    int y = bottom_up ? b->height - 1 - r : r;
    std::memcpy(v.Row(y), static_cast<const std::uint8_t*>(bits) + static_cast<std::size_t>(i) * b->width * 4,
                static_cast<std::size_t>(b->width) * 4);
    ++copied;
  }
  return copied;
}

BOOL BitBlt(HDC hdst, int x, int y, int width, int height, HDC hsrc, int sx, int sy, DWORD rop) {
  return StretchBlt(hdst, x, y, width, height, hsrc, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, DWORD rop) {
  Dc* dst = LookupDc(hdst);
  if (!dst) return FALSE;
  std::uint8_t table = static_cast<std::uint8_t>(rop >> 16);
  if (!UsesSource(table))
    return dst->printer ? FALSE : StretchView(*dst, x, y, w, h, PixelView{}, 0, 0, 0, 0, rop);
  Dc* src = LookupDc(hsrc);
  if (!src || src->printer) return FALSE;
  Target st(*src);  // holds a window source's lock for the call
  if (dst->printer) return PrinterStretch(*dst, x, y, w, h, st.view(), sx, sy, sw, sh, rop);
  return StretchView(*dst, x, y, w, h, st.view(), sx, sy, sw, sh, rop);
}

int StretchDIBits(HDC hdst, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT, DWORD rop) {
  Dc* dst = LookupDc(hdst);
  if (!dst || !info) return 0;
  PixelView v;
  // Holds the widened pixels of a 24-bit DIB, which v points into until StretchView returns.
  std::vector<std::uint32_t> scratch;
  if (!DibView(bits, info->bmiHeader, &v, &scratch)) return 0;
  sy = Lim(sy);
  sh = Lim(sh);
  // In a bottom-up DIB 100 rows high, sy = 10 and sh = 20 mean rows 70 to 89 from the top, so top
  // = 100 - 10 - 20 = 70.
  int top = info->bmiHeader.biHeight > 0 ? v.height - sy - sh : sy;  // bottom-up: y from the bottom row
  if (!StretchView(*dst, x, y, w, h, v, sx, top, sw, sh, rop)) return 0;
  return std::abs(sh);
}

}  // namespace plat
