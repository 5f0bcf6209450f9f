// Mouse and setter sequences on the sensing editor: after every step a
// figure is in progress exactly while the drawing flag is 1, and none lies
// beyond the maximum; a drawing pass and the read-outs never fail on what
// the steps left.
#include "avmd_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  avmd_fuzz::Reader in{data, size};
  overlay::CAvmdView& v = avmd_fuzz::FreshView(in.u8() & 1);
  while (in.more()) {
    const int op = in.u8() % 14;
    // Positions near the display, sometimes 16-bit values of a drag outside.
    const int x = in.u8() & 1 ? in.u16() : in.u8() * 2 - 20;
    const int y = in.u8() & 1 ? in.u16() : in.u8() - 10;
    switch (op) {
      case 0: case 1: v.SensingLButtonDown(x, y); break;
      case 2: case 3: case 4: v.SensingMouseMove(x, y); break;
      case 5: case 6: v.SensingLButtonUp(x, y); break;
      case 7: v.SetAvmdSensingDrawType(x % 5); break;
      case 8: v.SetAvmdSensingEditArea(x % 18); break;
      case 9: v.SetAvmdSensingEditFigureNo(x % 34 - 1); break;
      case 10: v.SetAvmdSensingDrawFigureMax(x % 34); break;
      case 11: v.DeleteAvmdSensingFigure(x % 10 - 1); break;
      case 12: v.SetSensingDisplaySize(x % 700 + 1, y % 500 + 1); break;
      default: (x & 1 ? v.SetSensingConfigValid(y % 3) : v.SetDepthConfigValid(y % 3)); break;
    }
    avmd_fuzz::CheckFigures(v);
  }
  for (int a = 1; a <= overlay::kAvmdAreas; ++a)
    for (int f = 1; f <= overlay::kAvmdFigures; ++f) v.GetAvmdSensingDraw(a, f);
  if (v.GetAvmdSensingPaint(0).size() != 51200) std::abort();
  return 0;
}
