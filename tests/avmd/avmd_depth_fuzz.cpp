// Host values and mouse steps for the depth frames, then a drawing pass: the
// count always equals the frames set, and drawing never fails.
#include "avmd_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  avmd_fuzz::Reader in{data, size};
  overlay::CAvmdView& v = avmd_fuzz::FreshView(in.u8() & 1);
  v.SetSensingConfigValid(0);
  v.SetDepthConfigValid(1);
  v.SetDepthAreaFrontSize(160, 120);
  v.SetDepthDisplaySize(320, 240);
  const plat::HDC dc = avmd_fuzz::SmallDc();
  while (in.more()) {
    const int op = in.u8() % 12;
    const int a = in.u8() & 1 ? in.u16() : in.small(400), b = in.u8() & 1 ? in.u16() : in.small(300);
    switch (op) {
      case 0: v.DepthLButtonDown(a, b); break;
      case 1: v.DepthMouseMove(a, b); break;
      case 2: v.DepthLButtonUp(a, b); break;
      case 3: v.SetDepthFrame(in.u8() % 4, a, b, in.small(300), in.small(300)); break;
      case 4: v.DeleteDepthFrame(a % 4); break;
      case 5: v.SetDepthResult(a - 32768, b - 32768, in.small(100), in.small(100), in.small(100), in.small(100)); break;
      case 6: v.SetDepthAreaFrontSize(a, b); break;
      case 7: v.SetDepthDisplaySize(a % 10001, b % 10001); break;
      case 8: (a & 1 ? v.SetDepthFrameRateX(b % 7) : v.SetDepthFrameRateY(b % 7)); break;
      case 9: v.SetDepthDrawType(a % 3); break;
      case 10: v.SetDepthEditFigureNo(a % 4); break;
      default: (a & 1 ? v.SetDepthFrameView(b % 3) : v.SetDepthResultView(b % 3)); break;
    }
    int set = 0;
    for (int n = 1; n <= 2; ++n) set += v.GetDepthFrameRecord(n).in_use;
    if (v.GetDepthFrameCount() != set - (v.GetDrawingFlag() == 1 ? 1 : 0)) std::abort();
    for (int n = 1; n <= 2; ++n)
      for (int w = 0; w < 4; ++w) v.GetDepthFrame(n, w);
    if (v.DrawDepth(dc) != 0) std::abort();
  }
  return 0;
}
