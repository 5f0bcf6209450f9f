// Scaling of 32-bit pixel rectangles by stretch mode.
#pragma once

#include "gdi_internal.h"

namespace plat::gdi {

struct StretchRect {
  int x, y, width, height;  // positive sizes
};

// Scales rectangle s of src to fill dst (its whole size) with the stretch mode
// (COLORONCOLOR nearest, HALFTONE area average, BLACKONWHITE AND, WHITEONBLACK
// OR; unknown modes act as COLORONCOLOR). Source positions outside src are
// clamped to its edge. The fourth byte of each written pixel is 0.
void StretchPixels(const PixelView& src, const StretchRect& s, const PixelView& dst, int mode);

}  // namespace plat::gdi
