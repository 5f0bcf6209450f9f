#include "quenlark/formats/r3i/video.h"

#include <cstring>

namespace quenlark::r3i {

VideoRead ReadVideoInfo(IR3File& file, const CIndexBlock& entry, VideoUnitInfo* info) {
  const std::uint32_t sectors = entry.SectorCount();
  if (sectors == 0) return VideoRead::kBadLength;
  std::uint8_t preamble[kDataSkipBytes];
  if (!file.ReadExact(entry.data_offset, preamble, sizeof preamble)) return VideoRead::kReadError;
  if (std::memcmp(preamble, kVideoSignature, 4) != 0) return VideoRead::kNotVideo;
  info->length_bytes = LoadBe32(preamble + 4);
  info->codec = preamble[8];
  info->key = (preamble[9] & 1) != 0;
  const std::uint64_t room = std::uint64_t{sectors} * kSectorBytes - kDataSkipBytes;
  if (info->length_bytes == 0 || info->length_bytes > room || info->length_bytes > kMaxAccessUnitBytes)
    return VideoRead::kBadLength;
  return VideoRead::kOk;
}

VideoRead ReadVideoUnit(IR3File& file, const CIndexBlock& entry, std::vector<std::uint8_t>* unit,
                        VideoUnitInfo* info) {
  if (const VideoRead r = ReadVideoInfo(file, entry, info); r != VideoRead::kOk) return r;
  unit->resize(info->length_bytes);
  if (!file.ReadExact(std::uint64_t{entry.data_offset} + kDataSkipBytes, unit->data(), info->length_bytes))
    return VideoRead::kReadError;
  return VideoRead::kOk;
}

}  // namespace quenlark::r3i
