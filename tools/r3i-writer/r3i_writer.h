// Writes recorded files for tests and benchmarks: pictures in whole 2048-byte
// sectors from offset 0 (160 zero bytes, the JPEG, zero padding), then the LIST
// block, the INDEX block, the optional INDEXSUM block (one value per picture, in
// INDEX order: the picture's JPEG length) and the 2048-byte trailer. All integers
// big-endian. A damage, when asked for, is applied last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace r3iw {

struct Picture {
  std::vector<std::uint8_t> jpeg;
  std::int64_t seconds = 0;     // since 1970
  int hundredths = 0;           // 0..99
  int zone_minutes = 540;       // negative: west
  bool time_mode = false;       // bit 7 of the time flags
  std::uint32_t min_sectors = 0;
};

struct List {
  std::vector<Picture> pictures;
  bool stop_mark = false;
  std::uint16_t frame_rate = 30;
};

struct Options {
  std::uint32_t sector_mode = 1;  // 1: count in the entry's byte 2; else in its 16-bit field at 14
  bool index_sum = false;
  std::string damage;             // one of DamageNames(), empty for none
  std::vector<std::uint32_t> flip_trailer_bytes;  // inverted after the checksum is set
};

// Damage names with what each does.
struct DamageKind {
  const char* name;
  const char* effect;
};
const std::vector<DamageKind>& DamageKinds();

// The file's bytes; false (with error set) for an unknown damage or a picture that
// does not fit its sector count field.
bool Write(const std::vector<List>& lists, const Options& options, std::vector<std::uint8_t>* out,
           std::string* error);

// Sector count of a picture: enough for 160 + its JPEG bytes, at least min_sectors.
std::uint32_t SectorsFor(const Picture& picture);

}  // namespace r3iw
