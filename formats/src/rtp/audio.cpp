#include "quenlark/formats/audio.h"

#include "bit_reader.h"

namespace quenlark::formats {

namespace {

constexpr int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

}  // namespace

std::vector<std::span<const uint8_t>> SplitAccessUnits(std::span<const uint8_t> payload, const AuHeaderLayout& layout) {
  std::vector<std::span<const uint8_t>> units;
  if (layout.size_length <= 0 || layout.size_length > 16 || layout.index_length < 0 || layout.index_length > 16 ||
      layout.index_delta_length < 0 || layout.index_delta_length > 16 || payload.size() < 2)
    return units;
  const size_t header_bits = (static_cast<size_t>(payload[0]) << 8) | payload[1];
  const size_t header_bytes = (header_bits + 7) / 8;
  if (header_bits == 0 || 2 + header_bytes > payload.size()) return units;
  detail::BitReader bits(payload.subspan(2, header_bytes));
  size_t offset = 2 + header_bytes;
  size_t used = 0;
  bool first = true;
  while (used < header_bits) {
    const int index_bits = first ? layout.index_length : layout.index_delta_length;
    if (used + layout.size_length + index_bits > header_bits) return {};
    const uint32_t size = bits.Bits(layout.size_length);
    bits.Bits(index_bits);  // interleaving is not followed
    if (bits.failed()) return {};
    used += layout.size_length + index_bits;
    if (size == 0 || offset + size > payload.size()) return {};
    units.push_back(payload.subspan(offset, size));
    offset += size;
    first = false;
  }
  return units;
}

std::optional<AacConfig> ParseAacConfig(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  detail::BitReader bits(bytes);
  uint32_t object = bits.Bits(5);
  if (object == 31) object = 32 + bits.Bits(6);
  const uint32_t rate_index = bits.Bits(4);
  uint32_t rate = 0;
  if (rate_index == 15)
    rate = bits.Bits(24);
  else if (rate_index < 13)
    rate = kAacRates[rate_index];
  const uint32_t channels = bits.Bits(4);
  if (bits.failed() || object == 0 || rate < 1000 || rate > 192000 || channels < 1 || channels > 2) return std::nullopt;
  AacConfig c;
  c.object_type = static_cast<int>(object);
  c.sample_rate = static_cast<int>(rate);
  c.channels = static_cast<int>(channels);
  c.bytes.assign(bytes.begin(), bytes.end());
  return c;
}

std::optional<AacConfig> ParseAacConfigHex(std::string_view hex) {
  if (hex.size() % 2 || hex.size() > 512) return std::nullopt;
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return ParseAacConfig(bytes);
}

std::optional<AacConfig> MakeAacConfig(int sample_rate, int channels) {
  int index = -1;
  for (int i = 0; i < 13; ++i)
    if (kAacRates[i] == sample_rate) index = i;
  if (index < 0 || channels < 1 || channels > 2) return std::nullopt;
  const uint8_t b0 = static_cast<uint8_t>(2 << 3 | index >> 1);
  const uint8_t b1 = static_cast<uint8_t>((index & 1) << 7 | channels << 3);
  const uint8_t bytes[2] = {b0, b1};
  return ParseAacConfig(bytes);
}

int G726BitsPerWord(int kbit_per_s, size_t payload_bytes, uint32_t timestamp_step) {
  if (kbit_per_s == 16 || kbit_per_s == 24 || kbit_per_s == 32 || kbit_per_s == 40) return kbit_per_s / 8;
  if (timestamp_step == 0 || payload_bytes == 0 || timestamp_step > 65536) return 0;
  const uint64_t bits = static_cast<uint64_t>(payload_bytes) * 8;
  if (bits % timestamp_step) return 0;
  const uint64_t per_word = bits / timestamp_step;
  return per_word >= 2 && per_word <= 5 ? static_cast<int>(per_word) : 0;
}

}  // namespace quenlark::formats
