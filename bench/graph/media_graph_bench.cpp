// Measures what one 1920x1080 RGB32 sample costs on the control's road from a
// source's streaming thread through the Sample Grabber and the control's
// CSampleGrabberCB up to DrawImage (a control without a window, so nothing is
// drawn), against a memcpy of the same 8,294,400 bytes:
//   media_graph_sample_to_drawimage
// Prints `ratio <name> = <ours / memcpy>` followed by the raw figures. Build
// without sanitizers for meaningful figures.
#include "bench_graph.h"
#include "ctrl_test_api.h"

int main() {
  using namespace graphbench;
  ComPtr<quenlark::IQuenlarkCtrl> control;
  if (FAILED(CreateComInstance<quenlark::CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl, control.PutVoid()))) {
    std::fprintf(stderr, "no control\n");
    return 1;
  }
  quenlark::CtrlTestApi api(control.get());
  api.SetDecodedSize(kWidth, kHeight);
  quenlark::CSampleGrabberCB& cb = *api.SampleGrabberCB();
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  std::vector<BYTE> picture(bytes, 0x5A), target(bytes);
  constexpr int kSamples = 3000, kCopies = 300, kRounds = 5;
  double ours = 1e9, copy = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    copy = std::min(copy, MemcpySeconds(kCopies, picture, target));
    const long base = cb.Drawn();
    ours = std::min(ours, GraphSeconds(kSamples, nullptr, &cb, [&] { return static_cast<int>(cb.Drawn() - base); }));
  }
  Report("media_graph_sample_to_drawimage", ours, copy);
  return 0;
}
