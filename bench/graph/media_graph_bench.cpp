// Measures what one 1920x1080 RGB32 sample costs on the control's road from a
// source's streaming thread through the Sample Grabber and the control's
// CSampleGrabberCB and DrawImage into the control's 1280x720 window (the
// headless back end: real drawing into the window surface), against a memcpy
// of the same 8,294,400 bytes:
//   media_graph_sample_to_drawimage
// Prints `ratio <name> = <ours / memcpy>` followed by the raw figures. Build
// without sanitizers for meaningful figures.
#include "bench_graph.h"
#include "ctrl_test_api.h"
#include "plat/com_inplace.h"
#include "plat/window.h"

int main() {
  using namespace graphbench;
  constexpr int kViewW = 1280, kViewH = 720;
  if (!SelectWindowBackend("headless")) return 1;
  HWND host = CreateWindowWithProc(DefWindowProc, 0, 0, "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kViewW,
                                   kViewH, nullptr);
  ComPtr<quenlark::IQuenlarkCtrl> control;
  if (!host ||
      FAILED(CreateComInstance<quenlark::CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl, control.PutVoid()))) {
    std::fprintf(stderr, "no control\n");
    return 1;
  }
  ComPtr<InPlaceSite> site = InPlaceSite::Create(host, RECT{0, 0, kViewW, kViewH});
  if (FAILED(site->Activate(control.get()))) return 1;
  control->put_ViewWidth(kViewW);
  control->put_ViewHeight(kViewH);
  quenlark::CtrlTestApi api(control.get());
  api.SetDecodedSize(kWidth, kHeight);
  quenlark::CSampleGrabberCB& cb = *api.SampleGrabberCB();
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  std::vector<BYTE> picture(bytes, 0x5A), target(bytes);
  constexpr int kSamples = 400, kCopies = 300, kRounds = 7;
  Report("media_graph_sample_to_drawimage",
         bench::Interleave(
             kRounds,
             [&] {
               const long base = cb.Drawn();
               return GraphSeconds(kSamples, nullptr, &cb, [&] { return static_cast<int>(cb.Drawn() - base); });
             },
             [&] { return MemcpySeconds(kCopies, picture, target); }));
  site->Close();
  control.Reset();
  DestroyWindow(host);
  return 0;
}
