// The recorder's GOP replies as the HTTP receiver reads them: any bytes, fed
// in chunks whose sizes the first byte chooses.
#include <cstddef>
#include <cstdint>

#include "recorder_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlark::filters;
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 97;
  RecorderReplyParser parser;
  std::vector<RecordedUnit> parts;
  for (size_t at = 1; at < size; at += chunk) {
    const size_t n = chunk < size - at ? chunk : size - at;
    parser.Feed(data + at, n, &parts);
  }
  for (const RecordedUnit& u : parts)
    if (u.unit.size() > kMaxReplyUnitBytes) __builtin_trap();
  return 0;
}
