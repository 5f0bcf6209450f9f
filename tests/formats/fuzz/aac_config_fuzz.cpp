// Parses the input as an AudioSpecificConfig, as bytes and as the hex text of
// an fmtp "config"; what parses keeps to its bounds and survives a round trip
// through hex and through MakeAacConfig.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "quenlark/formats/audio.h"

using namespace quenlark::formats;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckConfig(const AacConfig& c) {
  Check(c.object_type > 0 && c.sample_rate >= 1000 && c.sample_rate <= 192000);
  Check(c.channels == 1 || c.channels == 2);
  Check(c.bytes.size() >= 2);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : c.bytes) hex.append({kHex[b >> 4], kHex[b & 15]});
  if (hex.size() <= 512) {
    const auto again = ParseAacConfigHex(hex);
    Check(again && again->bytes == c.bytes && again->sample_rate == c.sample_rate && again->channels == c.channels);
  }
  if (const auto made = MakeAacConfig(c.sample_rate, c.channels))
    Check(made->object_type == 2 && made->sample_rate == c.sample_rate && made->channels == c.channels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto c = ParseAacConfig(std::span<const uint8_t>(data, size))) {
    Check(c->bytes.size() == size);
    CheckConfig(*c);
  }
  if (const auto c = ParseAacConfigHex(std::string_view(reinterpret_cast<const char*>(data), size))) {
    Check(c->bytes.size() * 2 == size);
    CheckConfig(*c);
  }
  return 0;
}
