// Seeded fuzz of the kernels over guard-bordered pictures: no write outside the
// destination region, none at all on a failure status, (under
// AddressSanitizer) no read outside the source picture or into row padding,
// and every variant with variant 0's status and its own model's pictures.
#include <gtest/gtest.h>

#include <random>
#include <map>
#include <set>
#include <string>

#include "guarded_warp.h"
#include "random_cases.h"
#include "variant_models.h"

namespace kerneltest {
namespace {

TEST(GuardedFuzz, RandomCasesStayInsideTheirPictures) {
  std::mt19937 rng(20261226);
  auto next = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::set<int> known = {0, 29, 30, -6, -8, -13, -14, -22, -56, -57};
  int done = 0;
  std::map<int, int> histogram;
  for (int i = 0; i < 20000; ++i) {
    const WarpCase c = RandomWarpCase(next);
    const WarpOutcome o = RunGuardedWarp(c);
    ASSERT_TRUE(o.guards_intact) << "case " << i << ": " << o.fault;
    ASSERT_EQ(CheckVariantRun(c), "") << "case " << i;
    ASSERT_TRUE(known.count(o.status)) << "case " << i << ": status " << o.status;
    done += o.status == 0;
    histogram[o.status]++;
  }
  // The random cases must reach the kernels often, not only the checks.
  EXPECT_GT(done, 2000) << [&] {
    std::string h;
    for (auto [k, v] : histogram) h += std::to_string(k) + ":" + std::to_string(v) + " ";
    return h;
  }();
}

}  // namespace
}  // namespace kerneltest
