#include "picture_header.h"

#include "http_request.h"

namespace camsim {
namespace {

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes& out, uint32_t v) {
  // Put16 keeps only the low half of its argument, so no mask is needed: 0x12345678 goes out as 12
  // 34 56 78.
  Put16(out, v >> 16);
  Put16(out, v);
}

// Starts an item; EndItem writes its length once the value is in place.
size_t BeginItem(Bytes& out, uint16_t type) {
  // An offset, not a pointer, because later appends may move the buffer.
  size_t at = out.size();
  Put16(out, type);
  Put16(out, 0);
  return at;
}

void EndItem(Bytes& out, size_t at) {
  // The length includes the four header bytes: an item from Item16 has length 6.
  size_t length = out.size() - at;
  out[at + 2] = static_cast<uint8_t>(length >> 8);
  out[at + 3] = static_cast<uint8_t>(length);
}

void Item16(Bytes& out, uint16_t type, uint16_t v) {
  size_t at = BeginItem(out, type);
  Put16(out, v);
  EndItem(out, at);
}

// Word 0 of the metadata and face packets is the item header itself; the
// packet header words 1..5 follow.
void MetadataPacket(Bytes& out, int kind, uint32_t seed) {
  size_t at = BeginItem(out, static_cast<uint16_t>(kind));
  const uint32_t records = 1;
  Put32(out, 1);                        // stamp
  Put32(out, seed & 0xFFFF);            // sequence
  Put32(out, 0);                        // word 3: high half 0x0000
  Put32(out, records << 10);            // record count in bits 15..10
  const uint32_t w = 640, h = 480;
  Put32(out, (w << 16) | h);            // source size
  // x stays in 20..419 and y in 40..339, so the 120 x 90 box below fits the 640 x 480 source. Seed
  // 25 gives x = 45, y = 115.
  uint32_t x = 20 + seed % 400, y = 40 + (seed * 3) % 300;
  if (kind == kBlockLineCross) {
    Put32(out, (0u << 16) | 1u);        // line figure 1, display mode 1
    Put32(out, ((seed / 10 % 1000) << 16) | (seed / 7 % 1000));  // B and A counts
  } else {
    Put32(out, (7u << 16) | (seed % 4));  // object id 7, class
    Put32(out, (x << 16) | y);
    Put32(out, (120u << 16) | 90u);       // width, height
  }
  EndItem(out, at);
}

void FacePacket(Bytes& out, uint32_t seed) {
  size_t at = BeginItem(out, kBlockFaces);
  Put32(out, 1);                        // stream word
  Put32(out, seed & 0xFFFF);            // sequence number
  Put32(out, 0);
  Put32(out, 1u << 10);                 // one face record
  Put32(out, (320u << 16) | 240u);      // reference size
  uint32_t x = 10 + seed % 200, y = 20 + seed % 120;
  Put32(out, 3u << 16);                 // face id 3
  Put32(out, (x << 16) | y);
  Put32(out, (60u << 16) | 80u);
  Put32(out, 0);
  EndItem(out, at);
}

void FishEyeBlock(Bytes& out, uint32_t seed) {
  size_t at = BeginItem(out, kBlockFishEye);
  // Mode 0 (circle picture), resolution code 2 (640 x 480), lens value 480.
  Put16(out, (0u << 10) | (2u << 4));
  Put16(out, 480);
  // Four pairs of 16-bit values bring the block to 4 + 4 + 16 = 24 bytes with its header, under
  // the limit of 32.
  for (uint32_t i = 0; i < 4; ++i) {
    Put16(out, 100 + 100 * i + seed % 50);
    Put16(out, 120 + 60 * i);
  }
  EndItem(out, at);
}

void SoundBlock(Bytes& out, uint32_t seed) {
  size_t at = BeginItem(out, kBlockSound);
  out.push_back(static_cast<uint8_t>(seed % 11));  // level 0..10
  out.push_back(7);                                // threshold
  // Brings the block to exactly 8 bytes with its header, the limit SideBlockLimitBytes gives for
  // it.
  Put16(out, 0);
  EndItem(out, at);
}

}  // namespace

// A limit of 0 stands for an unknown type, so a new block type needs a case in both
// SideBlockLimitBytes and AppendSideBlock.
bool IsSideBlockType(int type) { return SideBlockLimitBytes(type) != 0; }

size_t SideBlockLimitBytes(int type) {
  switch (type) {
    case kBlockObjects:
    case kBlockFaces:
    case kBlockTracking:
    case kBlockLineCross:
      return 1024;
    case kBlockFishEye:
      return 32;
    case kBlockSound:
      return 8;
    default:
      return 0;
  }
}

// Collects into parsed first, so blocks is untouched when an entry is refused; on success the
// entries are added to what it already holds. Empty text succeeds with nothing added; "14,,15"
// fails on its empty entry, while a trailing comma is accepted.
bool ParseBlockList(std::string_view text, std::vector<int>& blocks) {
  std::vector<int> parsed;
  while (!text.empty()) {
    size_t comma = text.find(',');
    auto type = ParseLong(text.substr(0, comma));
    if (!type || !IsSideBlockType(static_cast<int>(*type)) || parsed.size() == kMaxBlocks) return false;
    parsed.push_back(static_cast<int>(*type));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  blocks.insert(blocks.end(), parsed.begin(), parsed.end());
  return true;
}

bool AppendSideBlock(Bytes& out, int type, uint32_t seed) {
  switch (type) {
    case kBlockObjects:
    case kBlockTracking:
    case kBlockLineCross:
      MetadataPacket(out, type, seed);
      return true;
    case kBlockFaces:
      FacePacket(out, seed);
      return true;
    case kBlockFishEye:
      FishEyeBlock(out, seed);
      return true;
    case kBlockSound:
      SoundBlock(out, seed);
      return true;
    default:
      return false;
  }
}

bool ParseSideDataLine(std::string_view line, Bytes& out) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  Bytes parsed;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if ((end - i) % 2 != 0) return false;
    for (; i < end; i += 2) {
      const int hi = digit(line[i]), lo = digit(line[i + 1]);
      if (hi < 0 || lo < 0) return false;
      parsed.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  out.insert(out.end(), parsed.begin(), parsed.end());
  return true;
}

size_t MaxSideDataBytes() {
  PictureHeader widest;
  widest.blocks.assign(kMaxBlocks, kBlockFaces);  // the largest block
  const size_t used = BuildHeaderSegment(widest).size() - 2;
  return used < 0xFFFF ? 0xFFFF - used : 0;
}

Bytes BuildHeaderSegment(const PictureHeader& h) {
  Bytes seg = {0xFF, 0xFE, 0, 0};
  Item16(seg, kItemChannel, h.channel);
  Item16(seg, kItemCompression, h.compression);
  size_t at = BeginItem(seg, kItemDataSize);
  Put32(seg, h.data_size);
  EndItem(seg, at);
  at = BeginItem(seg, kItemTime);
  Put32(seg, h.seconds);
  seg.insert(seg.end(), {h.tz_sign, h.tz_hours, h.tz_minutes, h.time_mode});
  EndItem(seg, at);
  Item16(seg, kItemFrameNumber, h.frame_number);
  Item16(seg, kItemFrameRate, h.frame_rate);
  Item16(seg, kItemHundredths, h.hundredths);
  at = BeginItem(seg, kItemRecordNumber);
  Put32(seg, static_cast<uint32_t>(h.record_number >> 32));
  Put32(seg, static_cast<uint32_t>(h.record_number));
  EndItem(seg, at);
  Item16(seg, kItemImageExist, h.image_exist);
  at = BeginItem(seg, kItemStatus);
  seg.push_back(h.status1);
  seg.push_back(h.status2);
  EndItem(seg, at);
  for (int type : h.blocks) AppendSideBlock(seg, type, h.block_seed);
  seg.insert(seg.end(), h.side_data.begin(), h.side_data.end());
  // The length counts itself and the payload, not the marker.
  size_t length = seg.size() - 2;
  seg[2] = static_cast<uint8_t>(length >> 8);
  seg[3] = static_cast<uint8_t>(length);
  return seg;
}

Bytes WithHeader(const Bytes& jpeg, const PictureHeader& header) {
  Bytes seg = BuildHeaderSegment(header);
  // The segment goes right after the start marker: marker, segment, the rest.
  const size_t rest = jpeg.size() > 2 ? jpeg.size() - 2 : 0;
  Bytes out(2 + seg.size() + rest);
  out[0] = 0xFF;
  out[1] = 0xD8;
  std::copy(seg.begin(), seg.end(), out.begin() + 2);
  if (rest > 0) std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 2 + static_cast<std::ptrdiff_t>(seg.size()));
  return out;
}

Bytes HeaderOnly(const PictureHeader& header) {
  return WithHeader({}, header);
}

}  // namespace camsim
