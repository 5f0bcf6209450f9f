// Display pacing of live Motion JPEG and decode thinning.
//
// CRateManage: the stream worker records each queued frame (AddFrame) in one of
// 20 slots, a slot per receive wait period W; the draw worker takes frames from
// slot 0 and asks GetWaitTime how long to wait before the next, so frames are
// shown at the spacing of their stamps, delayed by W to absorb arrival jitter.
// Stamps are the sender's millisecond time stamps, wrapping at wrap_ms (2^20 s
// in ms unless SetWrap says otherwise); stamp spans are taken modulo the wrap
// and every elapsed time is a modular 32-bit difference of plat::timeGetTime,
// so both wraps pass unnoticed. All members lock the object.
//
// DecodeThinning: measures for one second how long decoding takes (decoding at
// most one frame per 200 ms the first time), then for three seconds decodes only
// every divisor-th frame so that the decoded rate stays within what the decoder
// manages (at most 120 per second), then measures again.
#pragma once

#include <array>
#include <cstdint>

#include "plat/sync.h"

namespace quenlark {

class CRateManage {
 public:
  static constexpr int kSlots = 20;
  static constexpr int kRing = 30;
  static constexpr uint32_t kDefaultWrapMs = 1048576u * 1000u;  // 2^20 s
  static constexpr int64_t kMaxDebtMs = 80000;

  CRateManage();
  virtual ~CRateManage();

  // 0 (pacing off) and 500..4000 are stored; 1..499 store 500; others refused.
  bool SetReceiveWaitTime(int32_t ms);
  int32_t receive_wait_ms() const;
  // Records a queued frame (nothing while W is 0). flag counts it apart.
  void AddFrame(int32_t flag, uint32_t stamp);
  // Frames of the current period (of the previous one while the current runs).
  int32_t GetCurrentCount();
  // The wait before the next frame, at most W; mode 1 takes W as slot 0's span.
  int32_t GetWaitTime(uint32_t cycle_start, uint32_t now, int32_t mode);
  int32_t HasFrames();   // frame count of slot 0
  int32_t GetPending();  // frames of slot 0 not yet taken
  void TakeFrame(int32_t flag);
  void Shift();
  void Merge();
  // The draw worker's step after each frame taken: Merge when slot 0 is empty,
  // nothing while it still has frames to take, else Shift.
  void AdvanceAfterTake();
  void Reset();
  // The stamps' modulus in ms (at least 1).
  void SetWrap(uint32_t wrap_ms);

  int32_t current_index();
  int32_t buffered();
  int64_t debt_ms();

 private:
  struct Slot {
    int32_t flagged = 0;
    int32_t frames = 0;
    int32_t flagged_left = 0;  // the second flagged count, lowered as flagged frames are taken
    int32_t not_taken = 0;
    bool started = false;
    uint32_t start = 0;
    uint32_t base_a = 0;
    uint32_t base_b = 0;
    uint32_t last_flagged_stamp = 0;
    uint32_t last_stamp = 0;
  };
  uint32_t StampSub(uint32_t a, uint64_t b) const;  // (a - b) modulo the wrap
  uint32_t StampSpan(uint32_t from, uint32_t to) const;
  int32_t CurrentCountLocked(uint32_t now) const;
  void ResetLocked();

  plat::CriticalSection lock_;
  int32_t wait_ms_ = 0;
  uint32_t wrap_ms_ = kDefaultWrapMs;
  std::array<Slot, kSlots> slots_{};
  int32_t index_ = 0;
  int64_t debt_ms_ = 0;
  bool due_set_ = false;
  uint32_t next_due_ = 0;
  bool first_slot_ = true;
  std::array<int32_t, kRing> ring_buffered_{};
  std::array<int32_t, kRing> ring_current_{};
  int32_t ring_index_ = -1;
  int32_t ring_count_ = 0;
  int64_t sum_buffered_ = 0;
  int64_t sum_current_ = 0;
  int32_t buffered_ = 0;
};

class DecodeThinning {
 public:
  static constexpr int32_t kMaxRate = 120;

  DecodeThinning();
  virtual ~DecodeThinning();

  bool IsDecodeFrame(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);
  void CountFrame();
  void Reset();

  int32_t phase() const { return phase_; }
  int32_t divisor() const { return divisor_; }
  int32_t rate_limit() const { return rate_limit_; }
  void set_max_rate(int32_t rate) { max_rate_ = rate; }

 private:
  std::array<int32_t, 5> params_{};
  bool params_valid_ = false;
  int32_t phase_ = 0;
  uint32_t phase_start_ = 0;
  bool held_ = false;  // a hold has happened in this stream
  uint32_t hold_start_ = 0;
  bool last_decode_set_ = false;
  uint32_t last_decode_ = 0;
  int32_t offered_ = 0;
  int32_t decoded_ = 0;
  int64_t decode_sum_ms_ = 0;
  bool frame_decoded_ = false;
  uint32_t decode_moment_ = 0;
  int32_t max_rate_ = kMaxRate;
  int32_t decodable_rate_ = 0;
  int32_t rate_limit_ = 0;
  int32_t divisor_ = 1;
  int32_t counter_ = -1;
};

}  // namespace quenlark
