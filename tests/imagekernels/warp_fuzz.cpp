// libFuzzer target: the input bytes choose a transformation case and a
// variant, run over guard-bordered pictures; any write outside the destination
// region, a status that differs from variant 0's, or pictures that differ from
// the variant's model abort.
#include <cstdio>
#include <cstdlib>

#include "random_cases.h"
#include "variant_models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto next = [&](uint32_t n) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (pos < size ? data[pos++] : 0);
    return v % n;
  };
  const std::string fault = kerneltest::CheckVariantRun(kerneltest::RandomWarpCase(next));
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
