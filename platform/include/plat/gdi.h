// The GDI-like drawing layer: device contexts, bitmaps, pens, brushes, fonts,
// regions, blits and text, with the classic raster rules.
//
// Model:
//  - Handles (HDC, HBITMAP, HPEN, HBRUSH, HFONT, HRGN) name objects kept in a
//    process-wide table. Every call checks its handles; a stale or foreign handle
//    makes the call fail (FALSE, nullptr or ERROR) instead of touching memory.
//    DeleteObject on an object still selected into a DC forgets the handle, the
//    DC keeps the object until it selects another one.
//  - A memory DC (CreateCompatibleDC) draws into the bitmap selected into it
//    (initially a 1 x 1 stock bitmap). A window DC (GetDC) draws into the
//    window's Surface under the surface lock, one drawing call at a time, and
//    presents the changed area on ReleaseDC.
//  - Pixels are 32-bit, B, G, R, X in memory; COLORREF is 0x00BBGGRR. Bitmaps
//    are top-down unless they are DIB sections made from a header with a
//    positive height, which keep the caller's bottom-up row order in memory.
//    Drawing never relies on the fourth byte; cairo-drawn pixels may set it.
//  - Rectangles are right/bottom exclusive; lines exclude their end point;
//    PS_INSIDEFRAME frames lie inside the bounding rectangle.
//  - Clipping: the DC's clip region (none at start) limits every drawing call;
//    ExcludeClipRect and the like change it until SelectClipRgn(dc, nullptr).
//  - One DC is used by one thread at a time; objects may be shared.
#pragma once

#include "plat/bitmap.h"

#include <cstdint>
#include <string>

#include "plat/surface.h"
#include "plat/types.h"

namespace plat {

struct HDC__;
struct HGDIOBJ__;
using HDC = HDC__*;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
using HRGN = HGDIOBJ;

using HANDLE = void*;
using INT = int;

// ---- Bitmap headers ----
// BITMAPINFOHEADER and BI_RGB come from plat/bitmap.h.

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

inline constexpr UINT DIB_RGB_COLORS = 0;

// ---- Stock objects ----
inline constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
                     NULL_BRUSH = 5, HOLLOW_BRUSH = NULL_BRUSH, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
                     SYSTEM_FONT = 13, DEFAULT_GUI_FONT = 17;

// Object kinds for GetCurrentObject.
inline constexpr UINT OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_REGION = 8;

// ---- Pens ----
inline constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
                     PS_INSIDEFRAME = 6;
// Cosmetic dash patterns (pixels on, off, ...), continued across the segments
// of one drawing call.
inline constexpr int kDashPattern[] = {18, 6};
inline constexpr int kDotPattern[] = {3, 3};

// ---- Brushes ----
inline constexpr UINT BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3;
// Hatches: 8 x 8 cells aligned to the DC origin. HS_HORIZONTAL row 0 of each
// cell, HS_VERTICAL column 0, HS_FDIAGONAL x == y (mod 8, "\"),
// HS_BDIAGONAL x + y == 7 (mod 8, "/"), HS_CROSS and HS_DIAGCROSS both.
inline constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4,
                     HS_DIAGCROSS = 5;

// ---- DC modes ----
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;
inline constexpr int R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5,
                     R2_NOT = 6, R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11,
                     R2_MERGENOTPEN = 12, R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
inline constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;
inline constexpr int ALTERNATE = 1, WINDING = 2;

// Raster operations (ternary: the high word's low byte is the truth table
// over pattern 0xF0, source 0xCC, destination 0xAA).
inline constexpr DWORD SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                       SRCINVERT = 0x00660046, SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008,
                       NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                       PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                       DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;

// ---- Regions ----
inline constexpr int ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;

// ---- Device capabilities ----
inline constexpr int HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90;

// ---- Fonts and text ----
inline constexpr int LF_FACESIZE = 32;
struct LOGFONTA {
  LONG lfHeight;  // < 0: character (em) height in pixels; > 0: cell height; 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 400 normal, 700 bold
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
struct TEXTMETRICA {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
      tmWeight;
};
inline constexpr int FW_NORMAL = 400, FW_BOLD = 700;

inline constexpr UINT TA_LEFT = 0, TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8,
                      TA_BASELINE = 24;
inline constexpr UINT DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_TOP = 0x0, DT_VCENTER = 0x4,
                      DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40,
                      DT_NOCLIP = 0x100, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800;

// ---- Arithmetic ----
// number * numerator / denominator rounded half away from zero, computed in
// 64 bits; -1 when denominator is 0.
int MulDiv(int number, int numerator, int denominator);

// ---- Device contexts ----
HDC CreateCompatibleDC(HDC reference);  // reference may be null
BOOL DeleteDC(HDC dc);
// A DC drawing into a window's surface; nullptr for an unknown window.
HDC GetDC(HWND hwnd);
// A window-style DC over a surface the caller keeps alive until ReleaseDC.
HDC CreateSurfaceDC(Surface& surface);
// Presents what was drawn since GetDC and frees the DC. Also frees DCs from CreateCompatibleDC.
int ReleaseDC(HWND hwnd, HDC dc);
int SaveDC(HDC dc);              // the new depth, 0 on failure
BOOL RestoreDC(HDC dc, int saved);  // saved < 0: relative to the top
int GetDeviceCaps(HDC dc, int index);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // regions: as SelectClipRgn, answers the region type
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
HGDIOBJ GetStockObject(int index);
BOOL DeleteObject(HGDIOBJ object);
int GetObject(HGDIOBJ object, int size_bytes, void* out);  // BITMAP or LOGFONTA; bytes written

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);  // 0 for an unknown DC
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);

// Mapping modes: MM_TEXT (logical unit one device pixel, y down) and
// MM_LOMETRIC (0.1 mm, y up, by the DC's LOGPIXELSX/Y). The mode is kept per
// DC and saved with SaveDC; LPtoDP and DPtoLP convert by it. The drawing calls
// of memory and window DCs take device pixels in every mode.
inline constexpr int MM_TEXT = 1, MM_LOMETRIC = 2;
// The previous mode, 0 for an unknown DC or mode (nothing changes).
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);  // 0 for an unknown DC
// Convert count points in place (MulDiv rounding); FALSE for an unknown DC.
BOOL LPtoDP(HDC dc, POINT* points, int count);
BOOL DPtoLP(HDC dc, POINT* points, int count);

// ---- Bitmaps ----
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// 1 or 32 bits per pixel; rows of `bits` are padded to 16 bits (WORD aligned).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// 32 or 24 bits per pixel, BI_RGB; *bits receives the pixel memory (rows padded to
// 4 bytes, bottom-up for a positive height).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Reads or writes rows of a bitmap as a 32-bit DIB (header height > 0: bottom-up).
// Answers the number of rows copied.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// ---- Blits ----
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop);
// Stretch with the destination's stretch mode (see SetStretchBltMode: nearest,
// area average, AND, OR). A negative size mirrors, the rectangle then running
// from x back to x + size + 1. Only the part of the source rectangle inside the
// source picture is drawn, onto the matching part of the destination.
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, int src_width,
                int src_height, DWORD rop);
// Source y is measured from the bottom row for bottom-up pictures. Answers the
// number of rows drawn, 0 on failure.
int StretchDIBits(HDC dst, int x, int y, int width, int height, int src_x, int src_y, int src_width,
                  int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

// ---- Pens and brushes ----
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
// From a 1-bpp bitmap: 0 bits take the DC's text colour, 1 bits its background
// colour. From a 32-bit bitmap: its pixels. Tiled from the DC origin.
HBRUSH CreatePatternBrush(HBITMAP bitmap);

// ---- Drawing ----
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the bitmap
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// ---- Regions ----
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode);
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL RectInRegion(HRGN region, const RECT* rect);
int GetRgnBox(HRGN region, RECT* box);
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
// Clipping, in device coordinates. A copy of the region is kept; nullptr removes it.
int SelectClipRgn(HDC dc, HRGN region);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
int GetClipBox(HDC dc, RECT* box);
// 1 with a copy of the clip region in `region`, 0 without clipping, -1 on error.
int GetClipRgn(HDC dc, HRGN region);

// ---- Paths ----
// Between BeginPath and EndPath, MoveToEx, LineTo, Polyline, Polygon, Rectangle
// and TextOut add figures to the path instead of drawing.
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
// The pixels inside the path (poly fill mode); the path is consumed. Paths
// whose bounds exceed 16M pixels give an empty region.
HRGN PathToRegion(HDC dc);
BOOL FillPath(HDC dc);

// ---- Fonts and text ----
HFONT CreateFontIndirect(const LOGFONTA* font);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision,
                 DWORD quality, DWORD pitch_and_family, const char* face_name);
// Point font: lfHeight holds tenths of a point, converted with LOGPIXELSY.
HFONT CreatePointFontIndirect(const LOGFONTA* font, HDC dc);
HFONT CreatePointFont(int tenths_of_point, const char* face_name, HDC dc);
BOOL GetTextMetrics(HDC dc, TEXTMETRICA* metrics);
// Text is UTF-8 (bytes that are not valid UTF-8 are taken as Latin-1); count -1: up to the NUL.
BOOL GetTextExtentPoint32(HDC dc, const char* text, int count, SIZE* size);
BOOL TextOut(HDC dc, int x, int y, const char* text, int count);
// Answers the height of the text, 0 on failure. DT_CALCRECT only measures and sets rect's right and bottom.
int DrawText(HDC dc, const char* text, int count, RECT* rect, UINT format);

// ---- Fonts behind the layer ----
// Loads the project's font configuration into fontconfig's current
// configuration (once per process; later calls answer the first result).
bool LoadProjectFontConfig();
// The installed face that a face name resolves to: family and file path.
struct ResolvedFace {
  std::string family;
  std::string file;
};
ResolvedFace ResolveFontFace(const char* face_name, int weight, bool italic);

}  // namespace plat
