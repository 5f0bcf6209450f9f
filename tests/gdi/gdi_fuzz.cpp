// Drives the drawing layer with arbitrary calls: picture headers, rectangles,
// points, modes, raster operations, clip changes and text bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plat/gdi.h"

using namespace plat;

namespace {

// A cursor over the input bytes. Once they run out, u8 returns 0, so an operation that has started
// can finish without checking the length.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool more() const { return n > 0; }
  std::uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int i32() {
    std::uint32_t v = 0;
    // The first byte read becomes the highest, so its top bit decides the range below. Clear gives
    // -20 to 76, for example 100 becomes 100 % 97 - 20 = -17; set gives any negative int.
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    // Mostly small values, sometimes anything.
    return (v & 0x80000000u) ? static_cast<int>(v) : static_cast<int>(v % 97) - 20;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 48, 32);
  HGDIOBJ old = SelectObject(dc, bmp);
  HDC src = CreateCompatibleDC(nullptr);
  HBITMAP sbmp = CreateCompatibleBitmap(src, 17, 9);
  HGDIOBJ sold = SelectObject(src, sbmp);
  // The cap of 64 operations bounds the run time of long inputs.
  for (int op = 0; op < 64 && r.more(); ++op) {
    switch (r.u8() % 9) {
      case 0: {  // a picture with a fuzzed header; the bits match what the header claims
        BITMAPINFO bi{};
        // Braced initialisers are evaluated left to right, so width, height, depth and compression
        // take their bytes in that order.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), r.i32(), r.i32(), 1, static_cast<WORD>(r.u8() % 2 ? 32 : 24),
                        r.u8() % 4 == 0 ? 1u : BI_RGB, 0, 0, 0, 0, 0};
        // Widened before negating, because the lowest 32-bit value has no positive counterpart in
        // int.
        long long w = bi.bmiHeader.biWidth, h = bi.bmiHeader.biHeight < 0 ? -static_cast<long long>(bi.bmiHeader.biHeight)
                                                                          : bi.bmiHeader.biHeight;
        // Keeps the buffer small, and leaves the case before anything is allocated.
        if (w <= 0 || h <= 0 || w * h > 4096) break;
        // DIB rows are padded to four bytes: five 24-bit pixels are 120 bits, giving (120 + 31) /
        // 32 * 4 = 16 bytes per row.
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(((w * bi.bmiHeader.biBitCount + 31) / 32) * 4 * h));
        SetStretchBltMode(dc, r.u8() % 5);
        StretchDIBits(dc, r.i32(), r.i32(), r.i32(), r.i32(), r.i32(), r.i32(), r.i32(), r.i32(), bits.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
        break;
      }
      case 1: {
        static const DWORD rops[] = {SRCCOPY, SRCPAINT, SRCAND, SRCINVERT, PATINVERT, DSTINVERT, 0x00A000C9};
        SetStretchBltMode(dc, r.u8() % 5);
        // Half the time the source is the target itself, which exercises overlapping copies.
        StretchBlt(dc, r.i32(), r.i32(), r.i32(), r.i32(), r.u8() % 2 ? src : dc, r.i32(), r.i32(), r.i32(),
                   r.i32(), rops[r.u8() % 7]);
        break;
      }
      case 2: {
        HPEN pen = CreatePen(r.u8() % 7, r.u8() % 6, r.i32());
        HGDIOBJ op_old = SelectObject(dc, pen);
        // The defined modes are 1 to 16, so 0 tests an invalid one.
        SetROP2(dc, r.u8() % 17);
        SetBkMode(dc, r.u8() % 3);
        int kind = r.u8() % 4;
        // Read before the kind is examined, so every shape consumes the same leading bytes.
        int a = r.i32(), b = r.i32(), c = r.i32(), d = r.i32();
        if (kind == 0) Rectangle(dc, a, b, c, d);
        if (kind == 1) Ellipse(dc, a, b, c, d);
        if (kind == 2) {
          MoveToEx(dc, a, b, nullptr);
          LineTo(dc, c, d);
        }
        if (kind == 3) {
          POINT pts[5] = {{a, b}, {c, d}, {r.i32(), r.i32()}, {r.i32(), r.i32()}, {r.i32(), r.i32()}};
          // Uses two to five of the five points, never more than the array holds; two give a
          // degenerate polygon.
          Polygon(dc, pts, 2 + r.u8() % 4);
        }
        // The old pen goes back before the new one is deleted, so the DC is not left holding a
        // deleted object.
        SelectObject(dc, op_old);
        DeleteObject(pen);
        break;
      }
      case 3:
        ExcludeClipRect(dc, r.i32(), r.i32(), r.i32(), r.i32());
        break;
      case 4:
        // Clearing the clip now and then lets later operations draw again after exclusions have
        // shrunk the visible area.
        if (r.u8() % 2)
          IntersectClipRect(dc, r.i32(), r.i32(), r.i32(), r.i32());
        else
          SelectClipRgn(dc, nullptr);
        break;
      case 5: {
        char text[13] = {};  // the last byte stays NUL for count -1
        for (int i = 0; i < 12; ++i) text[i] = static_cast<char>(r.u8());
        RECT rc{r.i32(), r.i32(), r.i32(), r.i32()};
        // The count runs from -1 to 11, where -1 means up to the NUL. Two bytes form the 16 flag
        // bits.
        DrawText(dc, text, static_cast<int>(r.u8() % 13) - 1, &rc, r.u8() | (r.u8() << 8));
        break;
      }
      case 6: {
        HBRUSH b = r.u8() % 2 ? CreateHatchBrush(r.u8() % 7, r.i32()) : CreateSolidBrush(r.i32());
        RECT rc{r.i32(), r.i32(), r.i32(), r.i32()};
        FillRect(dc, &rc, b);
        FrameRect(dc, &rc, b);
        // PatBlt takes a width and a height, so right and bottom act as sizes here and may be
        // negative.
        PatBlt(dc, rc.left, rc.top, rc.right, rc.bottom, PATINVERT);
        DeleteObject(b);
        break;
      }
      case 7: {
        HRGN a = CreateRectRgn(r.i32(), r.i32(), r.i32(), r.i32()), b = CreateRectRgn(r.i32(), r.i32(), r.i32(), r.i32());
        // The destination is also the first source, so the result must not overwrite input that is
        // still needed. Modes 0 and 6 are outside the defined 1 to 5.
        CombineRgn(a, a, b, r.u8() % 7);
        ExtSelectClipRgn(dc, a, r.u8() % 6);
        DeleteObject(a);
        DeleteObject(b);
        break;
      }
      case 8: {
        BeginPath(dc);  // paths stay small: their region is rasterised whole
        Rectangle(dc, r.i32() % 300, r.i32() % 300, r.i32() % 300, r.i32() % 300);
        TextOut(dc, r.i32() % 300, r.i32() % 300, "8", 1);
        EndPath(dc);
        HRGN p = PathToRegion(dc);
        // There may be no region, in which case there is nothing to fill or delete.
        if (p) {
          FillRgn(dc, p, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
          DeleteObject(p);
        }
        break;
      }
    }
  }
  // The original bitmaps are selected back while both DCs still exist, then the bitmaps and
  // finally the DCs are deleted.
  SelectObject(src, sold);
  SelectObject(dc, old);
  DeleteObject(sbmp);
  DeleteObject(bmp);
  DeleteDC(src);
  DeleteDC(dc);
  return 0;
}
