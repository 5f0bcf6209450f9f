// libFuzzer target: the input bytes choose a transformation case, run over
// guard-bordered pictures; any write outside the destination region aborts.
#include <cstdio>
#include <cstdlib>

#include "guarded_warp.h"
#include "random_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto next = [&](uint32_t n) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (pos < size ? data[pos++] : 0);
    return v % n;
  };
  const kerneltest::WarpOutcome o = kerneltest::RunGuardedWarp(kerneltest::RandomWarpCase(next));
  if (!o.guards_intact) {
    std::fprintf(stderr, "%s\n", o.fault.c_str());
    std::abort();
  }
  return 0;
}
