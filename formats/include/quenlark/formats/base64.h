// Base64 (RFC 4648, standard alphabet) and hexadecimal text codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenlark::formats {

// Standard alphabet with "=" padding.
std::string Base64Encode(std::span<const uint8_t> bytes);
std::string Base64Encode(std::string_view text);

// Decodes standard base64; padding may be missing, surrounding blanks are ignored.
// Any other character outside the alphabet, or a length that cannot be base64, gives nullopt.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

// Hex digits in pairs, either case; an odd count or a non-digit gives nullopt.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text);

}  // namespace quenlark::formats
