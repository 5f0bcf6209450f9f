#pragma once
// The typed header that travels in JPEG comment segments right after a
// picture's start-of-image marker. Each item is a big-endian type, a
// big-endian length counting the 4 item-header bytes, and the value; the
// side-data blocks are whole items whose content depends on the frame index
// so that consecutive pictures carry changing examples.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace camsim {

using Bytes = std::vector<uint8_t>;

// Item types.
enum ItemType : uint16_t {
  kItemChannel = 4,
  kItemCompression = 5,
  kItemDataSize = 6,
  kItemTime = 7,
  kItemFrameNumber = 8,
  kItemFrameRate = 9,
  kItemHundredths = 10,
  kItemRecordNumber = 11,
  kItemImageExist = 12,
  kItemStatus = 13,
};

// Side-data block types and the largest whole item a receiver keeps.
enum SideBlock : int {
  kBlockObjects = 14,      // metadata packet, detected objects
  kBlockFaces = 15,        // face frames
  kBlockTracking = 19,     // metadata packet, auto-tracking target
  kBlockFishEye = 24,      // fish-eye information
  kBlockSound = 25,        // sound level
  kBlockLineCross = 33,    // metadata packet, line-crossing counters
};
bool IsSideBlockType(int type);
size_t SideBlockLimitBytes(int type);

// Status byte 1 values.
constexpr uint8_t kStatusLive = 1;
constexpr uint8_t kStatusRecorded = 32;     // an ordinary recorded picture
constexpr uint8_t kStatusRecordGap = 33;    // first picture after a gap in time
constexpr uint8_t kStatusEndOfList = 34;    // last picture in this direction / past the end

// Compression value sent with every picture.
constexpr uint16_t kCompressionJpeg = 1;

struct PictureHeader {
  uint16_t channel = 1;
  uint16_t compression = kCompressionJpeg;
  uint32_t data_size = 0;       // bytes of the JPEG data without this header
  uint32_t seconds = 0;         // since 1970, UTC
  uint8_t tz_sign = 0;          // 0 east, 1 west
  uint8_t tz_hours = 0;
  uint8_t tz_minutes = 0;
  uint8_t time_mode = 0;
  uint16_t frame_number = 0;
  uint16_t frame_rate = 0;      // whole frames per second
  uint16_t hundredths = 0;      // 0..99
  uint64_t record_number = 0;
  uint16_t image_exist = 1;
  uint8_t status1 = kStatusLive;
  uint8_t status2 = 0;
  std::vector<int> blocks;      // side-data block types to append, in order
  uint32_t block_seed = 0;      // varies the blocks' content (the frame index)
  Bytes side_data;              // further items, appended after the blocks as given
};

// Parses a comma list of side-data block types ("14,15,24"), each known, at
// most kMaxBlocks of them, appending them to blocks. False on anything else.
constexpr size_t kMaxBlocks = 16;
bool ParseBlockList(std::string_view text, std::vector<int>& blocks);

// Appends one minimal well-formed side-data item of the given type (see
// IsSideBlockType); its content moves with seed. Returns false for other types.
bool AppendSideBlock(Bytes& out, int type, uint32_t seed);

// Parses one line of a --metadata file: whitespace-separated items, each
// an even number of hex digits, appended to out as bytes. An empty line gives
// no bytes. False on anything else.
bool ParseSideDataLine(std::string_view line, Bytes& out);

// The most further side data a picture can carry: what fits in the 16-bit
// segment next to the header items and the largest list of blocks.
size_t MaxSideDataBytes();

// One comment segment: FF FE, the 16-bit length, then the items in type order
// followed by the requested side-data blocks and the further side data.
Bytes BuildHeaderSegment(const PictureHeader& header);

// The picture jpeg (starting FF D8) with the header segment inserted right
// after its start-of-image marker.
Bytes WithHeader(const Bytes& jpeg, const PictureHeader& header);

// FF D8 and the header segment only: a picture that carries no image data.
Bytes HeaderOnly(const PictureHeader& header);

}  // namespace camsim
