#include "media/jpeg_end.h"

namespace media {
namespace {
constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01;
bool Standalone(std::uint8_t m) { return m == kTem || (m >= 0xD0 && m <= 0xD7); }
}  // namespace

std::size_t JpegEndBytes(const std::uint8_t* data, std::size_t n) {
  if (!data || n < 4 || data[0] != 0xFF || data[1] != kSoi) return n;
  std::size_t i = 2;
  while (i + 1 < n) {
    if (data[i] != 0xFF) return n;
    const std::uint8_t m = data[i + 1];
    if (m == 0xFF) {  // fill byte before a marker
      ++i;
      continue;
    }
    i += 2;
    if (m == kEoi) return i;
    if (m == kSoi || m == 0x00) return n;
    if (Standalone(m)) continue;
    if (i + 2 > n) return n;
    const std::size_t segment = std::size_t{data[i]} << 8 | data[i + 1];
    if (segment < 2 || segment > n - i) return n;
    i += segment;
    if (m != kSos) continue;
    // Entropy-coded data up to the next marker other than a stuffed byte or a restart.
    while (i + 1 < n) {
      if (data[i] != 0xFF) {
        ++i;
        continue;
      }
      const std::uint8_t b = data[i + 1];
      if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) i += 2;
      else if (b == 0xFF) ++i;
      else break;
    }
  }
  return n;
}

}  // namespace media
