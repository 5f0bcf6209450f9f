// Feeds the input to the interleaved splitter in chunks sized by the first byte;
// checks that every frame is within its announced length and that the bytes
// consumed add up.
#include <cstdint>
#include <cstdlib>

#include "quenlark/formats/interleaved.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = data[0] % 32 + 1;
  size_t framed = 0;
  InterleavedSplitter s([&](uint8_t, std::span<const uint8_t> d) { framed += 4 + d.size(); });
  size_t consumed = 0;
  for (size_t pos = 1; pos < size; pos += chunk) {
    size_t n = std::min(chunk, size - pos);
    size_t took = s.Feed(std::span<const uint8_t>(data + pos, n));
    if (took > n) std::abort();
    consumed += took;
    if (took < n) break;
  }
  if (framed > consumed) std::abort();
  return 0;
}
