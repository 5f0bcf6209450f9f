// Video pictures in recorded files.
//
// A video picture (one access unit: an H.264 Annex-B access unit or an
// MPEG-4 visual VOP with the headers before it) fills whole sectors like a
// JPEG picture; its 160-byte preamble, which a JPEG picture leaves zero, tells
// what the sectors hold (big-endian):
//   0   4  signature "R3VU"
//   4   4  length of the access unit in bytes
//   8   1  codec: 1 MPEG-4, 2 H.264
//   9   1  flags: bit 0 key picture (it carries its parameter sets: SPS and
//          PPS, or VOL)
//   10 150 zero
// The access unit follows the preamble; the rest of the last sector is zero.
// The INDEX holds one entry per access unit in decode order.
#pragma once

#include <cstdint>
#include <vector>

#include "quenlark/formats/r3i/r3i.h"

namespace quenlark::r3i {

inline constexpr char kVideoSignature[4] = {'R', '3', 'V', 'U'};
inline constexpr std::uint8_t kVideoCodecMpeg4 = 1, kVideoCodecH264 = 2;
// Largest access unit read; larger ones are skipped.
inline constexpr std::uint32_t kMaxAccessUnitBytes = 4u << 20;

struct VideoUnitInfo {
  std::uint32_t length_bytes = 0;
  std::uint8_t codec = 0;
  bool key = false;
};

enum class VideoRead {
  kOk,
  kNotVideo,   // no video preamble (a JPEG picture, or damaged)
  kBadLength,  // the length is 0, past the picture's sectors or above kMaxAccessUnitBytes
  kReadError,  // the file could not be read there
};

// Reads the preamble of an INDEX entry's picture and checks its length.
VideoRead ReadVideoInfo(IR3File& file, const CIndexBlock& entry, VideoUnitInfo* info);
// Reads the access unit of an INDEX entry into unit (resized to its length).
VideoRead ReadVideoUnit(IR3File& file, const CIndexBlock& entry, std::vector<std::uint8_t>* unit,
                        VideoUnitInfo* info);

}  // namespace quenlark::r3i
