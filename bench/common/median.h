// The timer of every benchmark: the median wall time of one call.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

// Median time of one call over runs after a warm-up call, in milliseconds.
inline double MedianMs(const std::function<void()>& f, int runs = 15) {
  f();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Median times of a and b over runs, the two called in turn (a, b, a, b, ...)
// so that both see the same load; after one warm-up call of each.
inline void MedianPairMs(const std::function<void()>& a, const std::function<void()>& b, int runs, double* a_ms,
                         double* b_ms) {
  a();
  b();
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    for (auto [f, t] : {std::pair{&a, &ta}, std::pair{&b, &tb}}) {
      const auto t0 = std::chrono::steady_clock::now();
      (*f)();
      t->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  *a_ms = ta[ta.size() / 2];
  *b_ms = tb[tb.size() / 2];
}

}  // namespace bench
