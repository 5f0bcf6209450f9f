#include "video_recording.h"

#include <cstring>

namespace camsim {

std::shared_ptr<const std::vector<EncodedUnit>> RecordedVideo::Get(bool h264, int width, int height) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto& slot = cache_[{h264, width, height}];
  if (slot) return slot;
  PatternEncoder encoder;
  if (!encoder.Open(h264, width, height, 1000 / kRecordIntervalMs, kVideoGop, nullptr)) return nullptr;
  auto units = std::make_shared<std::vector<EncodedUnit>>();
  for (int i = 0; i < layout_.frames; ++i)
    encoder.Encode(i, static_cast<uint32_t>(i % cycle_), units.get());
  if (static_cast<int>(units->size()) != layout_.frames) return nullptr;  // an encoder that holds pictures back
  slot = std::move(units);
  return slot;
}

namespace {
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void Item(Bytes& out, uint16_t type, const void* value, size_t size) {
  const size_t length = size + 4;
  out.insert(out.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                         static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  const auto* v = static_cast<const uint8_t*>(value);
  out.insert(out.end(), v, v + size);
}
}  // namespace

Bytes BuildVideoPart(const PictureHeader& h, uint8_t codec, bool key, const Bytes& unit) {
  // The JPEG road's items are those of its header segment, without FF FE and the length.
  const Bytes segment = BuildHeaderSegment(h);
  Bytes items(segment.begin() + 4, segment.end());
  Item(items, 40, kVideoCameraName, std::strlen(kVideoCameraName));
  Item(items, 41, &codec, 1);
  const uint8_t k = key ? 1 : 0;
  Item(items, 42, &k, 1);
  Bytes part = {'Q', 'V', 'A', 'U'};
  Put32(part, static_cast<uint32_t>(items.size()));
  Put32(part, static_cast<uint32_t>(unit.size()));
  part.insert(part.end(), items.begin(), items.end());
  part.insert(part.end(), unit.begin(), unit.end());
  return part;
}

}  // namespace camsim
