#include "recorder_reply.h"

#include <algorithm>
#include <cstring>

namespace quenlark::filters {
namespace {

constexpr uint8_t kSignature[4] = {'Q', 'V', 'A', 'U'};
constexpr size_t kPartHeaderBytes = 12;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

}  // namespace

bool ParseRecordedItems(const uint8_t* p, size_t size, RecordedUnit* u) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    const uint16_t type = Be16(p + at), length = Be16(p + at + 2);
    if (length < 4 || length > size - at) return false;
    const uint8_t* v = p + at + 4;
    const size_t n = length - 4u;
    auto need = [&](size_t bytes) { return n == bytes; };
    switch (type) {
      case 4: if (!need(2)) return false; u->channel = Be16(v); break;
      case 5: if (!need(2)) return false; u->compression = Be16(v); break;
      case 6: if (!need(4)) return false; u->data_size = Be32(v); break;
      case 7:
        if (!need(8)) return false;
        u->seconds = Be32(v);
        u->tz_sign = v[4], u->tz_hours = v[5], u->tz_minutes = v[6], u->time_mode = v[7];
        break;
      case 8: if (!need(2)) return false; u->frame_number = Be16(v); break;
      case 9: if (!need(2)) return false; u->frame_rate = Be16(v); break;
      case 10: if (!need(2) || Be16(v) > 99) return false; u->hundredths = Be16(v); break;
      case 11: if (!need(8)) return false; u->record_number = uint64_t{Be32(v)} << 32 | Be32(v + 4); break;
      case 12: if (!need(2)) return false; u->image_exist = Be16(v); break;
      case 13: if (!need(2)) return false; u->status1 = v[0], u->status2 = v[1]; break;
      case 40: u->camera_name.assign(reinterpret_cast<const char*>(v), std::min<size_t>(n, 31)); break;
      case 41: if (!need(1) || (v[0] != 1 && v[0] != 2)) return false; u->codec = v[0]; break;
      case 42: if (!need(1)) return false; u->key = v[0] != 0; break;
      default: break;  // side data and items of other kinds: not for the video road
    }
    at += length;
  }
  return true;
}

bool RecorderReplyParser::TakeOne(std::vector<RecordedUnit>* parts) {
  // Resynchronise on the signature.
  size_t start = 0;
  while (start < buffer_.size() &&
         std::memcmp(buffer_.data() + start, kSignature, std::min<size_t>(4, buffer_.size() - start)) != 0)
    ++start;
  if (start > 0) {
    ++dropped_;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
  }
  if (buffer_.size() < kPartHeaderBytes) return false;
  const uint32_t items = Be32(buffer_.data() + 4), unit = Be32(buffer_.data() + 8);
  if (items > kMaxReplyItemsBytes || unit > kMaxReplyUnitBytes) {
    // A lying header: dropped, the search goes on after its signature.
    ++dropped_;
    buffer_.erase(buffer_.begin(), buffer_.begin() + 4);
    return true;
  }
  const size_t whole = kPartHeaderBytes + size_t{items} + unit;
  if (buffer_.size() < whole) return false;
  RecordedUnit u;
  if (ParseRecordedItems(buffer_.data() + kPartHeaderBytes, items, &u) && (unit == 0 || u.codec != 0)) {
    const uint8_t* data = buffer_.data() + kPartHeaderBytes + items;
    u.unit.assign(data, data + unit);
    parts->push_back(std::move(u));
  } else {
    ++dropped_;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
  return true;
}

void RecorderReplyParser::Feed(const uint8_t* bytes, size_t size, std::vector<RecordedUnit>* parts) {
  while (size > 0) {
    // At most the rest of the part under way is taken at once, so the buffer
    // never holds more than one part.
    size_t take = size;
    if (buffer_.size() >= kPartHeaderBytes && std::memcmp(buffer_.data(), kSignature, 4) == 0) {
      const uint32_t items = Be32(buffer_.data() + 4), unit = Be32(buffer_.data() + 8);
      if (items <= kMaxReplyItemsBytes && unit <= kMaxReplyUnitBytes)
        take = std::min(size, kPartHeaderBytes + size_t{items} + unit - buffer_.size());
    } else {
      take = std::min<size_t>(size, kPartHeaderBytes);
    }
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    while (TakeOne(parts)) {
    }
  }
}

}  // namespace quenlark::filters
