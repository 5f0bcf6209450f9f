/*
 * Spreads unevenly arriving frames into steady display waits, and decides which frames are worth
 * decoding. AddFrame counts arrivals in slots_[index_] and opens the next slot once a period has
 * run out, while the taking side works on slot 0: TakeFrame lowers its count, AdvanceAfterTake
 * brings the following slot down, and GetWaitTime divides the slot's stamp span among its frames.
 * Lateness carries over between GetWaitTime calls in debt_ms_ and next_due_. For DecodeThinning,
 * IsDecodeFrame comes before a frame is decoded and CountFrame after it, because the time between
 * them is the measured cost.
 */
#include "rate/rate_manage.h"

#include <algorithm>

namespace quenlark {

using plat::AutoLock;
using plat::timeGetTime;

// ---- CRateManage

CRateManage::CRateManage() { ResetLocked(); }
CRateManage::~CRateManage() = default;

// Adding w before subtracting keeps the difference from going below zero, and 64-bit arithmetic
// keeps the sum from overflowing. With a wrap of 1000, 100 minus 500 gives 600.
uint32_t CRateManage::StampSub(uint32_t a, uint64_t b) const {
  const uint64_t w = wrap_ms_;
  return static_cast<uint32_t>((a % w + w - b % w) % w);
}

uint32_t CRateManage::StampSpan(uint32_t from, uint32_t to) const { return StampSub(to, from); }

bool CRateManage::SetReceiveWaitTime(int32_t ms) {
  AutoLock lock(lock_);
  if (ms == 0 || (ms >= 500 && ms <= 4000)) {
    wait_ms_ = ms;
    return true;
  }
  if (ms >= 1 && ms < 500) {
    wait_ms_ = 500;
    return true;
  }
  return false;
}

int32_t CRateManage::receive_wait_ms() const { return wait_ms_; }

void CRateManage::SetWrap(uint32_t wrap_ms) {
  AutoLock lock(lock_);
  wrap_ms_ = std::max<uint32_t>(wrap_ms, 1);
}

void CRateManage::AddFrame(int32_t flag, uint32_t stamp) {
  AutoLock lock(lock_);
  if (wait_ms_ == 0) return;
  const uint32_t now = timeGetTime();
  const uint32_t w = static_cast<uint32_t>(wait_ms_);
  Slot* cur = &slots_[index_];
  if (cur->frames == 0 && !cur->started) {
    cur->started = true;
    cur->start = now;
    // The first frame has no predecessor, so the span is taken to begin W before its stamp;
    // starting at the stamp itself would give a lone frame a span of 0.
    cur->base_a = cur->base_b = StampSub(stamp, w);
    first_slot_ = true;
  } else if (now - cur->start >= w && cur->frames > 0) {
    if (index_ == kSlots - 1) return;  // every slot in use: the frame is not recorded
    // The assumed lead of W is replaced by the time the first slot really ran: after 1040 ms with
    // a last stamp of 5000, base_b becomes 3960. The next slot then starts at its predecessor's
    // last stamp, so the spans join without a gap.
    if (first_slot_) {
      const uint32_t ran = now - cur->start;
      cur->base_a = StampSub(cur->last_flagged_stamp, ran);
      cur->base_b = StampSub(cur->last_stamp, ran);
      first_slot_ = false;
    }
    const Slot& prev = *cur;
    Slot& next = slots_[++index_];
    next = Slot{};
    next.started = true;
    next.start = now;
    next.base_a = prev.last_flagged_stamp;
    next.base_b = prev.last_stamp;
    cur = &next;
  }
  ++cur->frames;
  ++cur->not_taken;
  ++buffered_;
  if (flag != 0) {
    ++cur->flagged;
    ++cur->flagged_left;
    cur->last_flagged_stamp = stamp;
  }
  cur->last_stamp = stamp;
}

// A period still running has an incomplete count, so the slot before it is reported instead; slot
// 0 has no predecessor and reports what it has.
int32_t CRateManage::CurrentCountLocked(uint32_t now) const {
  const Slot& cur = slots_[index_];
  if (index_ != 0 && cur.started && now - cur.start < static_cast<uint32_t>(wait_ms_))
    return slots_[index_ - 1].frames;
  return cur.frames;
}

int32_t CRateManage::GetCurrentCount() {
  AutoLock lock(lock_);
  return CurrentCountLocked(timeGetTime());
}

int32_t CRateManage::HasFrames() {
  AutoLock lock(lock_);
  return slots_[0].frames;
}

int32_t CRateManage::GetPending() {
  AutoLock lock(lock_);
  return slots_[0].not_taken;
}

void CRateManage::TakeFrame(int32_t flag) {
  AutoLock lock(lock_);
  Slot& s = slots_[0];
  if (s.not_taken <= 0) return;
  --s.not_taken;
  --buffered_;
  if (flag != 0 && s.flagged_left > 0) --s.flagged_left;
}

// Leaves buffered_ alone, so slot 0 must have no untaken frames by now, as AdvanceAfterTake
// checks.
void CRateManage::Shift() {
  AutoLock lock(lock_);
  if (index_ == 0) {
    slots_[1].started = true;
    slots_[1].start = slots_[0].start + static_cast<uint32_t>(wait_ms_);
  }
  int i = 0;
  while (i + 1 < kSlots && slots_[i + 1].frames > 0) {
    slots_[i] = slots_[i + 1];
    ++i;
  }
  slots_[i] = Slot{};
  if (index_ > 0) --index_;
}

// Folds slot 0 into slot 1 and keeps the earlier bases, so the joined span also covers slot 0's
// time. buffered_ needs no change because not_taken is carried over.
void CRateManage::Merge() {
  AutoLock lock(lock_);
  Slot& s0 = slots_[0];
  Slot& s1 = slots_[1];
  if (index_ == 0 && s0.base_b != 0) {
    s1.started = s0.started;
    s1.start = s0.start;
  }
  s1.flagged += s0.flagged;
  s1.frames += s0.frames;
  s1.flagged_left += s0.flagged_left;
  s1.not_taken += s0.not_taken;
  s1.base_a = s0.base_a;
  s1.base_b = s0.base_b;
  for (int i = 0; i + 1 < kSlots; ++i) slots_[i] = slots_[i + 1];
  slots_[kSlots - 1] = Slot{};
  if (index_ > 0) --index_;
}

// Merge and Shift lock again inside this lock, so lock_ has to be re-entrant.
void CRateManage::AdvanceAfterTake() {
  AutoLock lock(lock_);
  if (slots_[0].frames == 0)
    Merge();
  else if (slots_[0].not_taken == 0)
    Shift();
}

int32_t CRateManage::GetWaitTime(uint32_t cycle_start, uint32_t now, int32_t mode) {
  AutoLock lock(lock_);
  const int64_t w = wait_ms_;
  const int64_t elapsed = static_cast<uint32_t>(now - cycle_start);
  const Slot& s0 = slots_[0];
  int64_t f = w;
  if (s0.frames > 0) {
    const int64_t g = mode == 1 ? w : StampSpan(s0.base_b, s0.last_stamp);
    f = g / s0.frames;
    const int64_t taken = s0.frames - s0.not_taken;
    // The division's remainder goes out as one extra millisecond to the early frames: a span of
    // 1000 for 30 frames gives 34 ms while taken is 1 to 10 and 33 ms afterwards, 1000 in total.
    if (taken <= g % s0.frames) f += 1;
  }
  int64_t r = 0;
  if (f >= elapsed) {
    r = f - elapsed;
    // Earlier lateness is paid from this wait first: f 33, elapsed 5 and debt 10 leave r at 18. If
    // the call also comes 20 ms after next_due_, r drops to 0 and 2 ms go into the debt.
    if (r >= debt_ms_) {
      r -= debt_ms_;
      debt_ms_ = 0;
    } else {
      debt_ms_ -= r;
      r = 0;
    }
  }
  const uint32_t t = timeGetTime();
  if (due_set_ && static_cast<int32_t>(t - next_due_) > 0) {
    const int64_t late = static_cast<uint32_t>(t - next_due_);
    if (r >= late) {
      r -= late;
    } else {
      if (debt_ms_ < kMaxDebtMs) debt_ms_ += late - r;
      r = 0;
    }
  }
  due_set_ = true;
  next_due_ = t + static_cast<uint32_t>(f);

  ring_index_ = (ring_index_ + 1) % kRing;
  // In a full ring the sample about to be overwritten leaves the sums first, so they cover just
  // the last 30 calls.
  if (ring_count_ == kRing) {
    sum_buffered_ -= ring_buffered_[ring_index_];
    sum_current_ -= ring_current_[ring_index_];
  } else {
    ++ring_count_;
  }
  ring_buffered_[ring_index_] = buffered_;
  ring_current_[ring_index_] = CurrentCountLocked(t);
  sum_buffered_ += ring_buffered_[ring_index_];
  sum_current_ += ring_current_[ring_index_];
  const int64_t a = sum_buffered_ / ring_count_;
  const int64_t b = sum_current_ / ring_count_;
  int64_t result = r;
  // A backlog shortens the wait: with 60 frames buffered on average and 30 per period, 28 ms
  // becomes 14.
  if (a != 0) result = static_cast<int64_t>(static_cast<double>(b) / static_cast<double>(a) * static_cast<double>(r));
  return static_cast<int32_t>(std::clamp<int64_t>(result, 0, w));
}

void CRateManage::ResetLocked() {
  slots_.fill(Slot{});
  index_ = 0;
  debt_ms_ = 0;
  due_set_ = false;
  next_due_ = 0;
  buffered_ = 0;
  ring_buffered_.fill(0);
  ring_current_.fill(0);
  ring_count_ = 0;
  sum_buffered_ = sum_current_ = 0;
  first_slot_ = true;
  ring_index_ = -1;
}

void CRateManage::Reset() {
  AutoLock lock(lock_);
  ResetLocked();
}

int32_t CRateManage::current_index() {
  AutoLock lock(lock_);
  return index_;
}

int32_t CRateManage::buffered() {
  AutoLock lock(lock_);
  return buffered_;
}

int64_t CRateManage::debt_ms() {
  AutoLock lock(lock_);
  return debt_ms_;
}

// ---- DecodeThinning

DecodeThinning::DecodeThinning() = default;
DecodeThinning::~DecodeThinning() = default;

void DecodeThinning::Reset() { params_valid_ = false; }

bool DecodeThinning::IsDecodeFrame(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  const uint32_t now = timeGetTime();
  if (max_rate_ == 0) {
    phase_ = 0;
    return true;
  }
  const std::array<int32_t, 5> params{p1, p2, p3, p4, p5};
  if (!params_valid_ || params != params_) {
    params_ = params;
    params_valid_ = true;
    held_ = false;
    last_decode_set_ = false;
    phase_ = 0;
  }
  auto every_divisor_th = [this] {
    // Starting from -1 makes the first frame a decoded one; a divisor of 3 gives decode, skip,
    // skip, decode.
    counter_ = (counter_ + 1) % divisor_;
    return counter_ == 0;
  };
  if (phase_ == 0) {
    offered_ = decoded_ = 0;
    decode_sum_ms_ = 0;
    counter_ = -1;
    phase_start_ = now;
    phase_ = 1;
  }
  if (phase_ == 1) {
    if (now - phase_start_ < 1000) {
      bool decode;
      if (held_) {
        decode = every_divisor_th();
      } else {
        decode = !(last_decode_set_ && now - last_decode_ < 200);
        if (decode) {
          last_decode_set_ = true;
          last_decode_ = now;
        }
      }
      frame_decoded_ = decode;
      decode_moment_ = decode ? now : 0;
      return decode;
    }
    divisor_ = 1;
    if (decoded_ > 0) {
      // Five decodes taking 100 ms average 20 ms, which limits the rate to 50 per second; 120
      // offered frames then need divisor 3, since 120 / 2 is still 60. The lower bound of 1
      // prevents a division by zero.
      const int64_t average = std::max<int64_t>(decode_sum_ms_ / decoded_, 1);
      decodable_rate_ = static_cast<int32_t>(1000 / average);
      rate_limit_ = std::max(1, std::min(decodable_rate_, max_rate_));
      if (offered_ > rate_limit_) {
        int32_t n = 2;
        while (n < offered_ && offered_ / n > rate_limit_) ++n;
        divisor_ = n;
      }
    }
    held_ = true;
    hold_start_ = now;
    phase_ = 2;
    frame_decoded_ = false;
    return true;
  }
  if (now - hold_start_ < 3000) return every_divisor_th();
  phase_ = 0;
  return true;
}

// Skipped frames count as offered too, since the divisor is chosen from the arrival rate. A decode
// too short for the timer counts as 1 ms.
void DecodeThinning::CountFrame() {
  if (phase_ != 1) return;
  if (frame_decoded_) {
    const uint32_t spent = timeGetTime() - decode_moment_;
    decode_sum_ms_ += spent == 0 ? 1 : spent;
    ++decoded_;
  }
  ++offered_;
}

}  // namespace quenlark
