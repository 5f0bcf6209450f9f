// Writes recorded files for tests and benchmarks: pictures in whole 2048-byte
// sectors from offset 0 (160 zero bytes, the JPEG, zero padding; a video
// access unit has the preamble of docs/r3i-video.md in those 160 bytes), then the LIST
// block, the INDEX block, the optional INDEXSUM block (one value per picture, in
// INDEX order: the picture's JPEG length) and the 2048-byte trailer. All integers
// big-endian. A damage, when asked for, is applied last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace r3iw {

struct Picture {
  std::vector<std::uint8_t> jpeg;  // the picture's bytes: a JPEG, or one access unit
  int codec = 0;                   // 0 JPEG; 1 MPEG-4, 2 H.264 (with the video preamble)
  bool key = false;                // video: a key picture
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

// One access unit of a video elementary stream.
struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  bool key = false;
};
// Splits an H.264 Annex-B stream into access units (a new one at each SEI,
// SPS, PPS or delimiter after a slice, and at each slice with first_mb 0
// after a slice); key units are those with an IDR slice, and the latest SPS
// and PPS go before a key unit that lacks them.
std::vector<AccessUnit> SplitH264(const std::vector<std::uint8_t>& stream);
// Splits an MPEG-4 visual stream into VOPs, each with the headers before it;
// key units are I-VOPs, and the latest headers up to the VOL go before a key
// unit that lacks a VOL.
std::vector<AccessUnit> SplitMpeg4(const std::vector<std::uint8_t>& stream);

// Sector count of a picture: enough for 160 + its JPEG bytes, at least min_sectors.
std::uint32_t SectorsFor(const Picture& picture);

}  // namespace r3iw
