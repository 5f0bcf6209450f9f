// The processor-load display rate: timer 3 reads the processor load and steps
// the Play Back filter's frame rate down when the processor is saturated and
// up when it has room (MPEG-4 and H.264 with MPEG4ViewMode 1).
#include "media_graph_internal.h"
#include "plat/sysinfo.h"
#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

QUENLARK_PLAIN_LONG_PROPERTY(MPEG4ViewMode, m_nMPEG4ViewMode, props::kAnyLow, props::kAnyHigh, false)

void CQuenlarkCtrl::OnLoadCheckTick() {
  plat::ProcessorState state;
  if (GetCpuState(&state) != 0) {
    Trace("----- CPU Check Err-----\n");
    return;
  }
  Trace("----- CPU State -----\n");
  Trace("CPU Desc : %s\n", state.name.c_str());
  Trace("CPU Clock : %dMHz\n", state.clock_mhz);
  Trace("CPU Load Avarage : %d%%\n", state.load_percent);
  if (state.load_percent >= 99) {
    Trace("RATE DOWN\n");
    AdjustMaxViewRate(0);  // a failed step keeps the rate; the tick ignores it
  } else if (state.load_percent <= 90) {
    Trace("RATE UP\n");
    AdjustMaxViewRate(1);
  } else {
    Trace("RATE KEEP\n");
  }
}

LONG CQuenlarkCtrl::GetCpuState(plat::ProcessorState* state) { return plat::GetProcessorState(state) ? 0 : -1; }

LONG CQuenlarkCtrl::StepMaxViewRate(LONG rate, int direction) {
  if (direction == 0) {
    if (rate == 0 || rate > 15) return 15;
    if (rate > 10) return 10;
    if (rate > 5) return 5;
    if (rate >= 2) return 1;
    return rate;  // 1 (and below) stays
  }
  if (rate <= 0 || rate == 30) return rate;
  if (rate < 5) return 5;
  if (rate < 10) return 10;
  if (rate < 15) return 15;
  return 30;
}

LONG CQuenlarkCtrl::AdjustMaxViewRate(int direction) {
  ComPtr<filters::IPlayBack> playback;
  LONG rate = 0;
  if (FAILED(graph::Query(m_pPlayBack.get(), filters::IID_IPlayBack, &playback)) || FAILED(playback->get_FrameRate(&rate)))
    return -1;
  {
    plat::AutoLock lock(m_csFrame);
    m_nMaxViewRate = rate;
  }
  Trace("Before MaxViewRate : %d\n", static_cast<int>(rate));
  const LONG next = StepMaxViewRate(rate, direction);
  if (next == rate) return 0;
  Trace("After  MaxViewRate : %d\n", static_cast<int>(next));
  return FAILED(playback->put_FrameRate(next)) ? -1 : 0;
}

}  // namespace quenlark
