// Shared by the view's fuzz targets: one view for the whole run (it is
// large), reset between inputs, and a byte reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "overlay/avmd_view.h"
#include "plat/gdi.h"

namespace avmd_fuzz {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool more() const { return n > 0; }
  std::uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int u16() { return (u8() << 8) | u8(); }
  // Mostly small values, sometimes beyond any range.
  int small(int span) {
    const std::uint8_t b = u8();
    return b >= 250 ? u16() - 32768 : b % span - 2;
  }
};

// The view, back at its defaults with the sensing editor on in area 1.
inline overlay::CAvmdView& FreshView(int config_type) {
  static overlay::CAvmdView* view = new overlay::CAvmdView;
  view->SetSensingConfigValid(0);
  view->SetDepthConfigValid(0);
  view->SetAvmdConfigType(config_type);
  view->SetAvmdSensingAreaFrontSize(160, 120);
  view->SetSensingDisplaySize(320, 240);
  view->SetAvmdSensingDrawFigureMax(8);
  view->SetSensingConfigValid(1);
  view->SetAvmdSensingEditArea(1);
  return *view;
}

// A 64 x 48 memory DC for drawing passes, made once.
inline plat::HDC SmallDc() {
  static plat::HDC dc = [] {
    plat::HDC d = plat::CreateCompatibleDC(nullptr);
    plat::SelectObject(d, plat::CreateCompatibleBitmap(d, 64, 48));
    return d;
  }();
  return dc;
}

// Aborts unless a figure is in progress exactly while the drawing flag is 1
// and no figure above the maximum exists.
inline void CheckFigures(const overlay::CAvmdView& v) {
  int in_progress = 0;
  const int max = v.GetAvmdSensingDrawFigureMax();
  for (int a = 1; a <= overlay::kAvmdAreas; ++a) {
    for (int f = 1; f <= overlay::kAvmdFigures; ++f) {
      const overlay::AvmdFigure fig = v.GetFigure(a, f);
      const bool exists = fig.in_use || fig.type != 0;
      if (exists && !fig.Complete()) ++in_progress;
      if (f > max && exists) std::abort();
      if (fig.count < 0 || fig.count > overlay::kAvmdMaxPoints) std::abort();
    }
  }
  if (in_progress != v.GetDrawingFlag()) std::abort();
}

}  // namespace avmd_fuzz
