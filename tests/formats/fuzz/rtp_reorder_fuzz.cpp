// Splits the input into datagrams (a length byte each), parses them as RTP and
// runs them through the reordering window (by count and by age, on a clock the
// lengths advance); checks that delivery stays in order.
#include <cstdint>
#include <cstdlib>

#include "quenlark/formats/rtp.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RtpReorderBuffer buffer(8, 50);
  uint64_t now_ms = 0;
  std::span<const uint8_t> in(data, size);
  std::optional<uint16_t> last;
  auto drain = [&] {
    while (auto p = buffer.Pop()) {
      if (last && SequenceDelta(*last, p->sequence) <= 0 && buffer.stats().restarts == 0) std::abort();
      last = p->sequence;
    }
  };
  while (!in.empty()) {
    size_t n = std::min<size_t>(in[0], in.size() - 1);
    auto dgram = in.subspan(1, n);
    in = in.subspan(1 + n);
    now_ms += n % 40;
    if (n % 3 == 0) buffer.Expire(now_ms);
    RtpPacket p;
    if (ParseRtp(dgram, p) == RtpParse::kOk) {
      if (p.payload.data() < dgram.data() || p.payload.data() + p.payload.size() > dgram.data() + dgram.size()) std::abort();
      buffer.Push(p.sequence, {dgram.begin(), dgram.end()}, now_ms);
    }
    drain();
  }
  buffer.Flush();
  drain();
  return 0;
}
