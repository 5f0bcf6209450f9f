// Scaling of 32-bit pixel rectangles by stretch mode.
#pragma once

#include "gdi_internal.h"

namespace plat::gdi {

struct StretchRect {
  int x, y, width, height;  // positive sizes
};

// The part of a scaled picture of full_width x full_height that is computed:
// destination pixel (0, 0) is pixel (x, y) of the full picture.
struct StretchWindow {
  int x, y, full_width, full_height;
};

// Scales rectangle s of src to the full size of `win` and writes the window of
// it into dst, with the stretch mode (COLORONCOLOR nearest, HALFTONE area
// average, BLACKONWHITE AND, WHITEONBLACK OR; unknown modes act as
// COLORONCOLOR). Source positions outside src are clamped to its edge.
// HALFTONE writes 0 in the fourth byte; the other modes copy it.
void StretchPixels(const PixelView& src, const StretchRect& s, const PixelView& dst, const StretchWindow& win,
                   int mode);

}  // namespace plat::gdi
