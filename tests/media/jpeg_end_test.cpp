// Where a JPEG ends inside padded data: the marker walk against pictures with
// padding, end markers hidden in segments, stuffed bytes and restarts, and data
// that gives no end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/jpeg_end.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sample(const char* name) {
  std::ifstream in(std::string(std::getenv("QUENLARK_SOURCE_DIR")) + "/tests/fuzz/seeds/jpeg_codec_fuzz/" + name,
                   std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(JpegEnd, FindsTheEndOfImageOutsideSegmentsAndStuffing) {
  const Bytes soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9}, pad(300, 0);
  // An APP1 segment holding a whole small JPEG (a thumbnail), then one scan with a
  // stuffed byte, a restart marker and fill bytes before the end.
  const Bytes app1 = {0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00};
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x00};
  const Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF};
  const Bytes built = soi + app1 + sos + scan + eoi;
  struct Case {
    const char* name;
    Bytes data;
    std::size_t want;  // 0: the whole data
  } cases[] = {
      {"baseline padded", Sample("baseline.jpg") + pad, Sample("baseline.jpg").size()},
      {"progressive padded", Sample("progressive.jpg") + pad, Sample("progressive.jpg").size()},
      {"baseline exact", Sample("baseline.jpg"), 0},
      {"segment, stuffing, restart, fill", built + pad, built.size()},
      {"two scans", soi + sos + scan + sos + scan + eoi + pad, (soi + sos + scan + sos + scan + eoi).size()},
      {"no end marker", soi + app1 + sos + scan + pad, 0},
      {"cut inside a segment", soi + Bytes{0xFF, 0xE0, 0x01, 0x00, 0xFF, 0xD9}, 0},
      {"not a JPEG", pad, 0},
      {"bytes between segments", soi + Bytes{0x00} + eoi + pad, 0},
      {"a second start", soi + soi + eoi + pad, 0},
      {"segment length below 2", soi + Bytes{0xFF, 0xE0, 0x00, 0x01} + eoi + pad, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media::JpegEndBytes(c.data.data(), c.data.size()), c.want ? c.want : c.data.size()) << c.name;
  }
  EXPECT_EQ(media::JpegEndBytes(nullptr, 0), 0u);
}

}  // namespace
