// The process's timer resolution requests. Timers here are always as fine as
// the system allows, so a request changes nothing but is counted: every
// timeBeginPeriod needs its timeEndPeriod with the same period.
#pragma once

#include "plat/types.h"

namespace plat {

inline constexpr UINT TIMERR_NOERROR = 0;
inline constexpr UINT TIMERR_NOCANDO = 97;

// TIMERR_NOCANDO for a period of 0.
UINT timeBeginPeriod(UINT period_ms);
// TIMERR_NOCANDO when no request of that period is outstanding.
UINT timeEndPeriod(UINT period_ms);
// The requests of that period still outstanding.
int OutstandingTimePeriods(UINT period_ms);

}  // namespace plat
