// XDND client messages and type lists from any bytes: decoding never reads
// past its input, and what decodes encodes back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "dnd/xdnd_wire.h"

using plat::xdnd::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Kind kind = static_cast<Kind>(data[0] % 6);
  long longs[5] = {};
  std::memcpy(longs, data + 1, std::min(sizeof longs, size - 1));
  if (auto m = plat::xdnd::Decode(kind, longs)) {
    long again[5];
    plat::xdnd::Encode(*m, again);
    auto back = plat::xdnd::Decode(kind, again);
    if (!back || back->window != m->window || back->types != m->types || back->x != m->x || back->y != m->y ||
        back->accept != m->accept || back->version != m->version)
      std::abort();
  }
  // The rest as a property of format 8, 16 or 32.
  const std::size_t rest = size - 1;
  const int format = (data[0] / 6) % 3 == 0 ? 32 : (data[0] / 6) % 3 == 1 ? 16 : 8;
  const unsigned long items = format == 32 ? rest / sizeof(long) : rest;
  const auto types = plat::xdnd::DecodeTypeList(data + 1, items, format);
  if (types.size() > plat::xdnd::kMaxTypes) std::abort();
  for (auto t : types)
    if (t == 0) std::abort();
  return 0;
}
