// Rotation of a picture about a centre by any angle in degrees, with direct
// copies for quarter and half turns whose shifts are whole numbers.
//
// Sense of the turn: the forward mapping of a positive angle a sends the
// source's +x direction to (cos a, -sin a) in memory terms (x column, y row
// index), so a top-down picture turns counter-clockwise as seen and a
// bottom-up one clockwise.
//
// The entries dispatch through a process-wide variant index to one of six
// copies of the rotation wrapper; every copy is the portable one until the
// processor-specific variants exist.
#pragma once

#include <array>
#include <atomic>

#include "imagekernels/transform.h"

namespace imagekernels {

// Which processor variant (0..5) the rotation entries dispatch to; 0 from load.
// An index outside 0..5 is treated as 0.
extern std::atomic<int> ProcessorVariantIndex;

// Turns srcRoi of an interleaved 8-bit picture of three (24) or four (32)
// channels about (xCentre, yCentre) by angle degrees into dstRoi of the
// destination, which has no size of its own: dstRoi alone bounds what is
// written. The status is RotateByAngle's.
TransformStatus RotateAboutCentre24(const void* src, TransformSize srcSize, int srcStep, TransformRect srcRoi,
                                    void* dst, int dstStep, TransformRect dstRoi, double angle, double xCentre,
                                    double yCentre, WarpInterpolation interpolation);
TransformStatus RotateAboutCentre32(const void* src, TransformSize srcSize, int srcStep, TransformRect srcRoi,
                                    void* dst, int dstStep, TransformRect dstRoi, double angle, double xCentre,
                                    double yCentre, WarpInterpolation interpolation);

// The shift that keeps (xCentre, yCentre) in place under the turn by angle:
// 0, or -8 when a result pointer is null (nothing written).
TransformStatus ComputeRotationShift(double xCentre, double yCentre, double angle, double* xShift, double* yShift);

// Turns by angle with the shifts as c02 and c12. Quarter and half turns with
// whole shifts are copied by a right-angle kernel (the interpolation is not
// looked at there); every other case goes through AffineTransformImage.
// Fast-path statuses, in order: -8, -6, -14, -13, -8 (planes), 29 (region
// outside the picture), 29 (the turned region misses the destination region).
TransformStatus RotateByAngle(const void* src, TransformSize srcSize, int srcStep, TransformRect srcRoi, void* dst,
                              int dstStep, TransformRect dstRoi, PixelTypeCode type, double angle, double xShift,
                              double yShift, WarpInterpolation interpolation);

// The angle reduced to [0, 360): angle - trunc(angle / 360) * 360, plus 360 when negative.
double NormaliseAngle(double angle);

using RotationEntry = TransformStatus (*)(const void*, TransformSize, int, TransformRect, void*, int, TransformRect,
                                          double, double, double, WarpInterpolation);
// Six entries each, indexed by ProcessorVariantIndex.
extern const std::array<RotationEntry, 6> RotationTable24;
extern const std::array<RotationEntry, 6> RotationTable32;

}  // namespace imagekernels
