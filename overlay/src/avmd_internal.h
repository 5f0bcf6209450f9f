// Helpers shared by the drawing files of CAvmdView.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace overlay::avmd_internal {

// Truncation toward zero with the result kept in int's range (NaN gives 0),
// for coordinates computed in floating point from outside values.
template <typename Float>
int TruncToInt(Float v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<Float>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<Float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

constexpr bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// A setter of one int field: stores v when ready and in lo..hi; 0, else -1.
inline int SetIn(bool ready, int* field, int v, int lo, int hi) {
  if (!ready || !InRange(v, lo, hi)) return -1;
  *field = v;
  return 0;
}

}  // namespace overlay::avmd_internal
