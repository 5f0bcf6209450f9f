// Display pacing and decode thinning on a fake millisecond clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plat/sync.h"
#include "rate/rate_manage.h"

using quenlark::CRateManage;
using quenlark::DecodeThinning;

namespace {

// The fake clock behind timeGetTime for one test.
struct FakeClock {
  uint32_t now;
  explicit FakeClock(uint32_t start) : now(start) {
    plat::SetTimeSourceForTesting([this] { return now; });
  }
  ~FakeClock() { plat::SetTimeSourceForTesting(nullptr); }
};

}  // namespace

TEST(RateManage, ReceiveWaitTimeRange) {
  struct Row {
    int32_t ms;
    bool accepted;
    int32_t stored;
  } rows[] = {{0, true, 0},     {1, true, 500},    {200, true, 500},    {499, true, 500}, {500, true, 500},
              {4000, true, 4000}, {4001, false, 700}, {5000, false, 700}, {-1, false, 700}};
  for (const Row& r : rows) {
    CRateManage rm;
    ASSERT_TRUE(rm.SetReceiveWaitTime(700));
    EXPECT_EQ(rm.SetReceiveWaitTime(r.ms), r.accepted) << r.ms;
    EXPECT_EQ(rm.receive_wait_ms(), r.stored) << r.ms;
  }
}

// Frames stamped 100 ms apart arrive with up to 90 ms of jitter; the draw worker
// takes one per cycle and waits what the rate manager says. Once the receive
// wait has passed, frames are shown 100 ms apart, across either wrap.
TEST(RateManage, PacesJitteredArrivalsAtTheStampSpacing) {
  struct Row {
    const char* name;
    uint32_t clock_start;
    uint32_t stamp_start;
  } rows[] = {
      {"plain", 1000, 5000},
      {"clock wraps", 0xFFFFFFFFu - 7000, 5000},
      {"stamps wrap", 1000, CRateManage::kDefaultWrapMs - 7000},
  };
  for (const Row& r : rows) {
    FakeClock clock(r.clock_start);
    CRateManage rm;
    ASSERT_TRUE(rm.SetReceiveWaitTime(500));
    constexpr int kFrames = 150;
    std::vector<uint32_t> arrival(kFrames);
    uint32_t seed = 12345;
    for (int k = 0; k < kFrames; ++k) {
      seed = seed * 1103515245u + 12345u;
      arrival[k] = static_cast<uint32_t>(k * 100 + (seed >> 16) % 91);
    }
    int next = 0;
    int64_t draw_due = -1;
    std::vector<int64_t> shown;
    for (int64_t t = 0; t < kFrames * 100 + 3000; ++t) {
      clock.now = r.clock_start + static_cast<uint32_t>(t);
      while (next < kFrames && arrival[next] == t) {
        rm.AddFrame(1, (r.stamp_start + static_cast<uint32_t>(next) * 100) % CRateManage::kDefaultWrapMs);
        if (draw_due < 0) draw_due = t + 500;  // the first frame waits W
        ++next;
      }
      if (draw_due < 0 || t < draw_due) continue;
      const uint32_t cycle_start = clock.now;
      int32_t wait = 10;
      if (rm.HasFrames() > 0 && rm.GetPending() > 0) {
        rm.TakeFrame(1);
        shown.push_back(t);
        wait = rm.GetWaitTime(cycle_start, clock.now, 0);
        rm.AdvanceAfterTake();
      }
      draw_due = t + (wait < 1 ? 1 : wait);
    }
    ASSERT_EQ(shown.size(), static_cast<size_t>(kFrames)) << r.name;
    int64_t sum = 0;
    for (size_t i = 20; i + 20 < shown.size(); ++i) {
      const int64_t gap = shown[i] - shown[i - 1];
      EXPECT_NEAR(gap, 100, 25) << r.name << " frame " << i;
      sum += gap;
    }
    EXPECT_NEAR(static_cast<double>(sum) / (shown.size() - 40), 100.0, 3.0) << r.name;
  }
}

TEST(RateManage, TwentyFirstPeriodDropsItsRecord) {
  FakeClock clock(5000);
  CRateManage rm;
  ASSERT_TRUE(rm.SetReceiveWaitTime(500));
  for (int period = 0; period < 25; ++period) {
    rm.AddFrame(1, 1000 + period * 500);
    clock.now += 500;
  }
  EXPECT_EQ(rm.current_index(), CRateManage::kSlots - 1);
  EXPECT_EQ(rm.buffered(), CRateManage::kSlots);
  rm.Reset();
  EXPECT_EQ(rm.buffered(), 0);
  EXPECT_EQ(rm.current_index(), 0);
  EXPECT_EQ(rm.receive_wait_ms(), 500);  // kept through a reset
  rm.SetReceiveWaitTime(0);
  rm.AddFrame(1, 1);  // pacing off: nothing recorded
  EXPECT_EQ(rm.buffered(), 0);
}

// A decoder that needs 50 ms per frame, offered 60 frames a second.
TEST(DecodeThinning, SettlesToTheDivisorTheDecoderManages) {
  FakeClock clock(0xFFFFFFFFu - 2000);  // the clock wraps during the run
  const uint32_t start = clock.now;
  DecodeThinning dt;
  uint32_t busy_until = start;
  std::vector<std::pair<uint32_t, bool>> log;  // offer time since start, decoded
  for (int k = 0; k < 60 * 6; ++k) {
    const uint32_t arrival = start + static_cast<uint32_t>(k * 1000 / 60);
    clock.now = static_cast<int32_t>(busy_until - arrival) > 0 ? busy_until : arrival;
    const uint32_t offered = clock.now;
    const bool decode = dt.IsDecodeFrame(0, 0, 0, 0, 0);
    if (decode) clock.now += 50;
    busy_until = clock.now;
    dt.CountFrame();
    log.push_back({offered - start, decode});
    if (offered - start < 1000) {
      EXPECT_EQ(dt.phase(), 1);
    }
  }
  EXPECT_EQ(dt.rate_limit(), 20);
  EXPECT_EQ(dt.divisor(), 3);
  // The first second decodes at most one frame per 200 ms.
  int64_t last = -1000;
  for (const auto& [t, decoded] : log) {
    if (t >= 1000 || !decoded) continue;
    EXPECT_GE(static_cast<int64_t>(t) - last, 200) << t;
    last = t;
  }
  // The hold: exactly every third frame for 3 s after the measurement.
  size_t first_hold = 0;
  while (log[first_hold].first < 1000) ++first_hold;
  const uint32_t hold_start = log[first_hold].first;
  EXPECT_TRUE(log[first_hold].second);
  int in_hold = 0;
  for (size_t i = first_hold + 1; i < log.size() && log[i].first - hold_start < 3000; ++i, ++in_hold)
    EXPECT_EQ(log[i].second, (i - first_hold - 1) % 3 == 0) << i;
  EXPECT_GT(in_hold, 150);
}

TEST(DecodeThinning, FirstSecondAtMostOneDecodePer200ms) {
  FakeClock clock(100);
  DecodeThinning dt;
  int decoded = 0;
  for (int k = 0; k < 20; ++k, clock.now += 50) {  // 1 s of frames every 50 ms
    if (dt.IsDecodeFrame(1, 2, 3, 4, 5)) {
      ++decoded;
      EXPECT_EQ(k % 4, 0) << k;
    }
    dt.CountFrame();
  }
  EXPECT_EQ(decoded, 5);
  // New stream parameters start a new measurement at once.
  EXPECT_TRUE(dt.IsDecodeFrame(9, 9, 9, 9, 9));
  EXPECT_EQ(dt.phase(), 1);
  // Without a maximum rate every frame is decoded.
  dt.set_max_rate(0);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(dt.IsDecodeFrame(9, 9, 9, 9, 9));
  EXPECT_EQ(dt.phase(), 0);
}
