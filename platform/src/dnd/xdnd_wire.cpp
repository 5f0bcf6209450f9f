#include "dnd/xdnd_wire.h"

#include <cstring>

namespace plat::xdnd {
namespace {

std::uint32_t U32(long v) { return static_cast<std::uint32_t>(static_cast<unsigned long>(v)); }

}  // namespace

std::optional<Message> Decode(Kind kind, const long data[5]) {
  Message m;
  m.kind = kind;
  m.window = U32(data[0]);
  if (m.window == 0) return std::nullopt;
  switch (kind) {
    case Kind::kEnter: {
      m.version = static_cast<int>((U32(data[1]) >> 24) & 0xFF);
      if (m.version < kMinVersion) return std::nullopt;
      if (m.version > kVersion) m.version = kVersion;
      m.type_list = (U32(data[1]) & 1) != 0;
      for (int i = 2; i < 5; ++i)
        if (U32(data[i])) m.types.push_back(U32(data[i]));
      break;
    }
    case Kind::kPosition:
      m.x = static_cast<int>((U32(data[2]) >> 16) & 0xFFFF);
      m.y = static_cast<int>(U32(data[2]) & 0xFFFF);
      m.time = U32(data[3]);
      m.action = U32(data[4]);
      break;
    case Kind::kStatus:
      m.accept = (U32(data[1]) & 1) != 0;
      m.action = U32(data[4]);
      break;
    case Kind::kLeave:
      break;
    case Kind::kDrop:
      m.time = U32(data[2]);
      break;
    case Kind::kFinished:
      m.accept = (U32(data[1]) & 1) != 0;
      m.action = U32(data[2]);
      break;
  }
  return m;
}

void Encode(const Message& m, long data[5]) {
  for (int i = 0; i < 5; ++i) data[i] = 0;
  data[0] = static_cast<long>(m.window);
  switch (m.kind) {
    case Kind::kEnter:
      data[1] = static_cast<long>((static_cast<unsigned long>(m.version) << 24) | (m.type_list ? 1u : 0u));
      for (std::size_t i = 0; i < 3 && i < m.types.size(); ++i) data[2 + i] = static_cast<long>(m.types[i]);
      break;
    case Kind::kPosition:
      data[2] = static_cast<long>((static_cast<unsigned long>(m.x & 0xFFFF) << 16) | static_cast<unsigned long>(m.y & 0xFFFF));
      data[3] = static_cast<long>(m.time);
      data[4] = static_cast<long>(m.action);
      break;
    case Kind::kStatus:
      data[1] = m.accept ? 1 : 0;
      data[4] = m.accept ? static_cast<long>(m.action) : 0;
      break;
    case Kind::kLeave:
      break;
    case Kind::kDrop:
      data[2] = static_cast<long>(m.time);
      break;
    case Kind::kFinished:
      data[1] = m.accept ? 1 : 0;
      data[2] = m.accept ? static_cast<long>(m.action) : 0;
      break;
  }
}

std::vector<std::uint32_t> DecodeTypeList(const unsigned char* data, unsigned long items, int format) {
  std::vector<std::uint32_t> types;
  if (!data || format != 32) return types;
  // Xlib hands format-32 items as longs.
  for (unsigned long i = 0; i < items && types.size() < kMaxTypes; ++i) {
    long v;
    std::memcpy(&v, data + i * sizeof(long), sizeof v);
    if (const std::uint32_t atom = static_cast<std::uint32_t>(static_cast<unsigned long>(v))) types.push_back(atom);
  }
  return types;
}

}  // namespace plat::xdnd
