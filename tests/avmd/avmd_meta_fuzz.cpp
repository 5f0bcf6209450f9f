// Metadata block sequences with switches, display sizes and line figures
// from the bytes: every packet gets -1, 0 or 1, a refused one leaves the
// tables as they were, occupied slots stay before empty ones, and drawing on
// a small DC never fails.
#include <cstring>
#include <vector>

#include "avmd_fuzz_common.h"

namespace {

struct Snapshot {
  std::vector<overlay::AvmdObject> objects;
  std::vector<overlay::AvmdLineCrossRecord> counts;
  bool operator==(const Snapshot& o) const {
    if (counts.size() != o.counts.size()) return false;
    for (std::size_t i = 0; i < counts.size(); ++i)
      if (std::memcmp(&counts[i], &o.counts[i], sizeof counts[i]) != 0) return false;
    for (std::size_t i = 0; i < objects.size(); ++i)
      if (std::memcmp(&objects[i], &o.objects[i], sizeof objects[i]) != 0) return false;
    return true;
  }
};

Snapshot Take(const overlay::CAvmdView& v) {
  Snapshot s;
  for (int n = 0; n < overlay::kAvmdObjectSlots; ++n) s.objects.push_back(v.GetMetadataObject(0, n));
  s.objects.push_back(v.GetMetadataObject(1, 0));
  for (int n = 0; n < overlay::kAvmdLineCrossSlots; ++n) s.counts.push_back(v.GetLineCrossRecord(n));
  return s;
}

void CheckOrder(const Snapshot& s) {
  bool empty_seen = false;
  for (int n = 0; n < overlay::kAvmdObjectSlots; ++n) {
    const bool empty = s.objects[static_cast<std::size_t>(n)].id == overlay::kAvmdEmptyId;
    if (!empty && empty_seen) std::abort();
    empty_seen |= empty;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  avmd_fuzz::Reader in{data, size};
  overlay::CAvmdView& v = avmd_fuzz::FreshView(0);
  v.SetMetadata(nullptr, nullptr, 0, nullptr);
  const plat::HDC dc = avmd_fuzz::SmallDc();
  while (in.more()) {
    const int op = in.u8() % 8;
    switch (op) {
      case 0: case 1: case 2: {
        // A block: kind, then raw bytes of a length from the input.
        std::vector<std::uint8_t> block(static_cast<std::size_t>(in.u8()) * 4 + (in.u8() & 3));
        static const int kKinds[] = {14, 19, 33, 15};
        const int kind = kKinds[in.u8() % 4];
        for (auto& b : block) b = in.u8();
        if (block.size() >= 2) block[0] = 0, block[1] = static_cast<std::uint8_t>(kind);
        const Snapshot before = Take(v);
        const int r = v.SetMetadata(nullptr, block.data(), block.size(), nullptr);
        if (r < -1 || r > 1) std::abort();
        if (r != 0 && !(Take(v) == before)) std::abort();
        CheckOrder(Take(v));
        break;
      }
      case 3: v.SetMetadata(nullptr, nullptr, 0, nullptr); break;
      case 4: {
        const int which = in.u8() % 8, value = in.small(70);
        switch (which) {
          case 0: v.SetAvmdFrameValid(value); break;
          case 1: v.SetTraceLineValid(value); break;
          case 2: v.SetAutoTrackEnabled(value); break;
          case 3: v.SetAutoTrackFrame(value); break;
          case 4: v.SetAutoTrackLine(value); break;
          case 5: v.SetLineCrossModes(value & 3, value & 1); break;
          case 6: v.SetAvmdFrameConfig(2, value & 3); break;
          default: v.SetAvmdFrameEdgeSize(in.u8() % 10, value); break;
        }
        break;
      }
      case 5: v.SetFrameDisplaySize(in.u16() % 10001, in.u16() % 10001); break;
      case 6: v.SetSensingDisplaySize(in.u16() % 2000 + 1, in.u16() % 2000 + 1); break;
      default: {
        char text[17];
        for (int i = 0; i < 16; ++i) text[i] = static_cast<char>('0' + in.u8() % 10);
        text[16] = 0;
        v.SetAvmdSensingImageDraw(in.u8() % 17 + 1, in.u8() % 9 + 1, 2, 2, text);
        break;
      }
    }
    if (v.DrawMetadata(dc, nullptr, 0) != 0) std::abort();
  }
  return 0;
}
