// Audio RTP payload formats: RFC 3640 AU headers (AAC-hbr), the MPEG-4
// AudioSpecificConfig of an fmtp "config", and the code-word size of G.726
// packed as RFC 3551 says (the first code word in the lowest bits of a byte).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quenlark::formats {

// The AU-header field sizes an fmtp gives (AAC-hbr: 13, 3, 3).
struct AuHeaderLayout {
  int size_length = 13;
  int index_length = 3;
  int index_delta_length = 3;
};

// Splits one RFC 3640 payload into its access units. Empty when the
// AU-headers-length, a header or an AU size runs past the payload, or a
// header would be unreadable (sizes of 0 or above 16 bits). Interleaving
// (a non-zero index delta) is not followed: such AUs are returned in the order
// of the payload.
std::vector<std::span<const uint8_t>> SplitAccessUnits(std::span<const uint8_t> payload, const AuHeaderLayout& layout);

// What an AudioSpecificConfig says.
struct AacConfig {
  int object_type = 0;  // 2: AAC-LC
  int sample_rate = 0;
  int channels = 0;
  std::vector<uint8_t> bytes;  // the config itself (the decoder's extradata)
};

// Parses a config given as hex digits (the fmtp "config" value). nullopt for
// odd or non-hex text, a config shorter than 2 bytes, a reserved rate index,
// or a channel configuration other than 1 or 2.
std::optional<AacConfig> ParseAacConfigHex(std::string_view hex);
std::optional<AacConfig> ParseAacConfig(std::span<const uint8_t> bytes);
// The config of AAC-LC at a rate (one of the 13 standard rates) and channels.
std::optional<AacConfig> MakeAacConfig(int sample_rate, int channels);

// Bits of a G.726 code word: from a bit rate of 16, 24, 32 or 40 kbit/s,
// else (64 kbit/s, which G.726 lacks) from the payload's length over the
// time-stamp step (8000 Hz: one code word a tick). 0 when neither gives 2..5.
int G726BitsPerWord(int kbit_per_s, size_t payload_bytes, uint32_t timestamp_step);

}  // namespace quenlark::formats
