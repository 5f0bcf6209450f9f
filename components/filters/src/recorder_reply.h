// The recorder's reply to one GOP request (docs/camsim.md, "Recorded
// video"): a run of parts, each "QVAU", the items' byte count and the access
// unit's byte count (big-endian 32-bit), the header items, then the unit.
// Items are the JPEG road's (type and length big-endian 16-bit, the length
// counting the 4 item-header bytes) plus the camera name, the codec and the
// key flag.
//
// RecorderReplyParser takes the body in chunks of any size and gives whole
// parts. A part with a lying header (lengths above the limits, items that do
// not parse, a codec other than 1 or 2) is dropped and counted; bytes that do
// not start a part are skipped up to the next signature. The parser never
// holds more than one part's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenlark::filters {

inline constexpr uint32_t kMaxReplyItemsBytes = 64 * 1024;
inline constexpr uint32_t kMaxReplyUnitBytes = 4u << 20;

struct RecordedUnit {
  uint16_t channel = 0;
  uint16_t compression = 0;
  uint32_t data_size = 0;
  int64_t seconds = 0;  // UTC
  uint8_t tz_sign = 0, tz_hours = 0, tz_minutes = 0, time_mode = 0;
  uint16_t frame_number = 0;
  uint16_t frame_rate = 0;
  uint16_t hundredths = 0;
  uint64_t record_number = 0;
  uint16_t image_exist = 0;
  uint8_t status1 = 0, status2 = 0;
  std::string camera_name;
  uint8_t codec = 0;  // 1 MPEG-4, 2 H.264
  bool key = false;
  std::vector<uint8_t> unit;  // empty: a part without a picture (past an edge)

  int64_t TimeMs() const { return seconds * 1000 + int64_t{hundredths} * 10; }
  // Signed zone minutes, east positive.
  int ZoneMinutes() const {
    const int m = tz_hours * 60 + tz_minutes;
    return tz_sign == 1 ? -m : m;
  }
};

class RecorderReplyParser {
 public:
  // Takes the next bytes of the body; finished parts go to parts.
  void Feed(const uint8_t* bytes, size_t size, std::vector<RecordedUnit>* parts);
  // Parts dropped (lying headers, bad items) and runs of bytes skipped.
  uint64_t dropped() const { return dropped_; }
  // Bytes held of a part not yet finished (a reply cut short ends it).
  size_t pending_bytes() const { return buffer_.size(); }
  void Reset() {
    buffer_.clear();
    dropped_ = 0;
  }

 private:
  // Parses one part from the front of buffer_; false when more bytes are needed.
  bool TakeOne(std::vector<RecordedUnit>* parts);
  std::vector<uint8_t> buffer_;
  uint64_t dropped_ = 0;
};

// Parses the items of a part into unit (the unit's bytes excepted); false
// when an item runs past the end or a known item has the wrong size.
bool ParseRecordedItems(const uint8_t* items, size_t size, RecordedUnit* unit);

}  // namespace quenlark::filters
