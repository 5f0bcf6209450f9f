/*
 * Counts timer period requests per period length under one mutex. It changes no system timer; each
 * timeEndPeriod takes back one timeBeginPeriod of the same value.
 */
#include "plat/timeperiod.h"

#include <map>
#include <mutex>

namespace plat {
namespace {

std::mutex g_periods_mutex;
std::map<UINT, int>& Periods() {
  static std::map<UINT, int> outstanding;
  return outstanding;
}

}  // namespace

UINT timeBeginPeriod(UINT period_ms) {
  if (period_ms == 0) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(g_periods_mutex);
  ++Periods()[period_ms];
  return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT period_ms) {
  std::lock_guard<std::mutex> lock(g_periods_mutex);
  auto it = Periods().find(period_ms);
  if (it == Periods().end()) return TIMERR_NOCANDO;
  // Entries at zero are erased, so an unmatched end finds nothing and returns TIMERR_NOCANDO.
  if (--it->second == 0) Periods().erase(it);
  return TIMERR_NOERROR;
}

int OutstandingTimePeriods(UINT period_ms) {
  std::lock_guard<std::mutex> lock(g_periods_mutex);
  auto it = Periods().find(period_ms);
  return it == Periods().end() ? 0 : it->second;
}

}  // namespace plat
