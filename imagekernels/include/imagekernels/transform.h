// Affine transform of one picture region into another, and the records, codes
// and status values shared by every routine of the kernel library.
//
// The library is a set of free functions without state. Every routine takes its
// pictures, row steps (in bytes) and regions as arguments and returns a
// TransformStatus. A picture of a planar layout (3 or 5) is passed as a pointer
// to an array of three or four plane pointers that share one row step; the
// routines never modify such an array.
//
// Coordinates: pixel (x, y) is column x, row y, and stands for the point at its
// integer coordinates. The forward mapping sends source pixel (x, y) to
// destination (c00*x + c01*y + c02, c10*x + c11*y + c12). Conversions of
// coordinates to integers truncate toward zero unless a routine says otherwise.
#pragma once

#include <array>
#include <cstdint>

namespace imagekernels {

struct TransformSize {
  int width;
  int height;
};

struct TransformRect {
  int x;
  int y;
  int width;
  int height;
};

// Pixel type: depth * 8 + layout. Layouts: 0 one channel, 1 three interleaved,
// 2 four interleaved of which the first three are written, 3 three planes,
// 4 four interleaved, 5 four planes. Depths: 0 uint8, 1 float, 2 uint16.
using PixelTypeCode = int;
constexpr int PixelLayout(PixelTypeCode t) { return t & 7; }
constexpr int PixelDepth(PixelTypeCode t) { return t >> 3; }
// True for the 18 codes 0-5, 8-13 and 16-21.
constexpr bool IsValidPixelType(PixelTypeCode t) { return t >= 0 && t <= 21 && (t & 7) <= 5; }
// Index of a pixel type in the 18-entry halves of the kernel tables.
constexpr int PixelTypeIndex(PixelTypeCode t) { return (t >> 3) * 6 + (t & 7); }
// Channels per pixel as the geometry routines count them: 1, 3 or 4.
constexpr int PixelChannels(PixelTypeCode t) {
  return (t & 7) == 0 ? 1 : ((t & 7) == 1 || (t & 7) == 3) ? 3 : 4;
}
constexpr bool IsPlanar(PixelTypeCode t) { return (t & 7) == 3 || (t & 7) == 5; }
constexpr int PlaneCount(PixelTypeCode t) { return (t & 7) == 3 ? 3 : 4; }
// Bytes of one element: 1, 4 or 2.
constexpr int ElementBytes(PixelTypeCode t) { return (t >> 3) == 0 ? 1 : (t >> 3) == 1 ? 4 : 2; }

// Sampling: the low 31 bits choose the method, bit 31 asks for edge smoothing.
using WarpInterpolation = int;
constexpr WarpInterpolation kWarpNearest = 1;
constexpr WarpInterpolation kWarpLinear = 2;
constexpr WarpInterpolation kWarpCubic = 4;
constexpr WarpInterpolation kWarpSmoothEdges = static_cast<int>(0x80000000u);

// 0 done, positive: a warning after which nothing was done, negative: an error.
using TransformStatus = int;
constexpr TransformStatus kTransformDone = 0;
constexpr TransformStatus kTransformSourceOutside = 29;   // region starts outside the picture
constexpr TransformStatus kTransformNothingMapped = 30;   // no destination pixel to fill
constexpr TransformStatus kTransformNotConvex = -4;       // CheckQuadConvex only
constexpr TransformStatus kTransformDegenerate = -5;      // CheckQuadConvex only
constexpr TransformStatus kTransformBadSize = -6;         // picture size or region out of range
constexpr TransformStatus kTransformNullPointer = -8;
constexpr TransformStatus kTransformBadPixelType = -13;   // not one of the 18 pixel types
constexpr TransformStatus kTransformBadStep = -14;        // row step below 1
constexpr TransformStatus kTransformBadInterpolation = -22;
constexpr TransformStatus kTransformSingular = -56;       // singular, non-finite or degenerate mapping
constexpr TransformStatus kTransformRegionTooSmall = -57; // clipped source narrower or lower than 2

// Magnitude above which a mapped corner is refused as out of range (-56).
constexpr double kMaxMappedCoordinate = 1e12;

// Maps srcRoi of the source through coeffs (six doubles, forward mapping) into
// dstRoi of the destination, then, with bit 31 of interpolation, softens the
// mapped area's slanted edges (SmoothTransformedEdges). Checks, in order: null
// source, destination or coefficients (-8); sizes and regions (-6); steps (-14); interpolation (-22);
// pixel type (-13); plane pointers (-8); coefficients (-56); region origin (29);
// clipped region size (-57); mapped quadrilateral (-56); empty area (30).
// Writes only the destination pixels of dstRoi whose positions lie in the mapped
// area, and nothing on any status but 0. Reads only source pixels inside the
// picture. The destination region must lie inside the destination picture.
TransformStatus AffineTransformImage(const void* src, TransformSize srcSize, int srcStep, TransformRect srcRoi,
                                     void* dst, int dstStep, TransformRect dstRoi, PixelTypeCode type,
                                     const double* coeffs, WarpInterpolation interpolation);

// ---- Geometry of the mapped area ----

struct QuadPoint {
  double x;
  double y;
};
using Quad = QuadPoint[4];

// P0 = T(left, top), P1 = T(right, top), P2 = T(right, bottom), P3 = T(left, bottom).
void TransformRectCorners(const double* coeffs, double left, double top, double right, double bottom, Quad quad);
// 1 clockwise on a y-down grid, 0 counter-clockwise, -4 not convex, -5 degenerate.
int CheckQuadConvex(const Quad quad);
// Corners of columns x..x+width-1, rows y..y+height-1: 0, -6 (bad region) or -56.
TransformStatus TransformedSourceQuad(int x, int y, int width, int height, Quad quad, const double* coeffs);

// Vertex capacity of the polygon buffers of ClipPolygonToRect: a convex
// quadrilateral clipped by four half-planes has at most 8 vertices, and each
// edge step needs one slot more for the closing copy of the first vertex.
constexpr int kPolygonCapacity = 9;

// Clips the polygon in buf (count vertices) to the closed rectangle
// [left, right] x [top, bottom], using work as the second buffer; both hold
// kPolygonCapacity vertices. The result is left in buf; count becomes 0 when
// nothing is left, or when an input that is not convex would overflow the buffers.
void ClipPolygonToRect(QuadPoint* buf, QuadPoint* work, int* count, int left, int top, int right, int bottom);

// Row spans of the quadrilateral clipped to the inclusive bounds. On 1, *spans
// is an AlignedAlloc32s block of 2 ints per row from *firstRow to *lastRow
// ([first column, last column], a row with last < first is empty), every span
// inside the bounds; the caller releases it with AlignedFree. 0: nothing to fill
// or no memory, nothing allocated.
int BuildRowSpans(const Quad quad, int left, int top, int right, int bottom, int clockwise, int** spans,
                  int* firstRow, int* lastRow);

// Writes the spans of rows ceil(min y) onward of a polygon of count >= 1
// vertices into spans (rowCount entries of two ints, which the caller has
// initialised); rows beyond rowCount are not written.
void FillRowSpans(const QuadPoint* poly, int count, int clockwise, int* spans, int rowCount);

// ---- Edge smoothing ----

// Softens the slanted edges of the mapped quadrilateral quad (the source
// region's corners, before clipping) inside the inclusive bounds: each pixel
// just outside an edge is blended with its neighbour just inside, weighted by
// their distances from the edge. Edges parallel to an axis are left alone;
// only pixels inside the bounds are read or written. dst is the unmoved
// destination (for planar layouts: its plane-pointer array).
void SmoothTransformedEdges(void* dst, int step, PixelTypeCode type, const Quad quad, int left, int top, int right,
                            int bottom, int clockwise);
// Every channel (four for layout 2 too) of pixel (xw, yw) becomes
// written * ww + other * wo, with (xo, yo) the other pixel; integers are
// rounded by adding 0.5 and truncating.
void BlendEdgePixel(void* dst, int step, PixelTypeCode type, int xw, int yw, int xo, int yo, double ww, double wo);

// ---- Aligned work buffers ----

// 32-byte aligned blocks of count 32-bit elements or count bytes; null for
// count <= 0 or no memory. AlignedFree(null) does nothing.
void* AlignedAlloc32s(int count);
void* AlignedAlloc8u(int count);
void AlignedFree(void* block);

// ---- Row kernels ----

// One warp row kernel: fills rows firstRow..lastRow of the spans, dst pointing
// at row firstRow (for planar layouts: an array of plane pointers moved there).
// inv maps a destination pixel back to the source; srcMaxX and srcMaxY are the
// source width - 1 and height - 1.
using WarpRowKernel = void (*)(const void* src, void* dst, int srcStep, int dstStep, int firstRow, int lastRow,
                               const int* spans, const double* inv, int srcMaxX, int srcMaxY, void* scratch);
// 54 entries: PixelTypeIndex(t) * 3 + k, k = 0 nearest, 1 linear, 2 cubic.
// The cubic members need a source at least 4 pixels wide and high.
extern const std::array<WarpRowKernel, 54> WarpRowTable;

// One right-angle kernel: copies rows x columns pixels; src points at the pixel
// for the first destination pixel (for planar layouts: arrays of plane pointers).
using RightAngleKernel = void (*)(const void* src, void* dst, int rows, int columns, int srcStep, int dstStep,
                                  int direction);
// 36 entries: 0-17 the half-turn members, 18-35 the quarter-turn members, each
// half indexed by PixelTypeIndex(t).
extern const std::array<RightAngleKernel, 36> RightAngleRowTable;

}  // namespace imagekernels
