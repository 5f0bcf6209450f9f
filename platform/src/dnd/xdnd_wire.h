// The XDND protocol's client messages and type lists as plain values (no
// Xlib), so that decoding can be tested and fuzzed on its own.
//
// Messages carry five longs (format 32); in each, data[0] is the sending
// window. Enter: data[1] bits 24..31 the version, bit 0 "more than three
// types" (then the list is the source's XdndTypeList property), data[2..4]
// up to three types. Position: data[2] root x << 16 | y, data[3] the time,
// data[4] the action. Status: data[1] bit 0 accept, bit 1 "send positions
// inside the rectangle too", data[2..3] the rectangle, data[4] the action.
// Leave: nothing more. Drop: data[2] the time. Finished: data[1] bit 0
// accepted (version 5), data[2] the action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace plat::xdnd {

inline constexpr int kVersion = 5;
inline constexpr int kMinVersion = 3;  // the oldest version accepted from a peer

enum class Kind { kEnter, kPosition, kStatus, kLeave, kDrop, kFinished };

struct Message {
  Kind kind = Kind::kLeave;
  std::uint32_t window = 0;  // the sender
  int version = kVersion;    // Enter
  bool type_list = false;    // Enter: the types are in XdndTypeList
  std::vector<std::uint32_t> types;  // Enter: up to three, zeros left out
  int x = 0, y = 0;          // Position: root coordinates
  std::uint32_t time = 0;    // Position, Drop
  std::uint32_t action = 0;  // Position, Status, Finished
  bool accept = false;       // Status, Finished
};

// A message from its five longs (as Xlib gives them: a long holds a 32-bit
// value). nullopt for a sender of 0 or an Enter of a version below
// kMinVersion; versions above kVersion are spoken at kVersion.
std::optional<Message> Decode(Kind kind, const long data[5]);
// The five longs of a message.
void Encode(const Message& message, long data[5]);

// An XdndTypeList property (format 32: items longs, each an atom; any other
// format: empty). Zeros are left out; at most kMaxTypes are kept.
inline constexpr std::size_t kMaxTypes = 256;
std::vector<std::uint32_t> DecodeTypeList(const unsigned char* data, unsigned long items, int format);

}  // namespace plat::xdnd
