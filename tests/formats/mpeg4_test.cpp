#include <gtest/gtest.h>

#include <string>

#include "quenlark/formats/base64.h"
#include "quenlark/formats/mpeg4.h"
#include "rtp_builder.h"

namespace quenlark::formats {
namespace {

using testing::Parsed;
using testing::Pkt;
using testing::PushAll;
using testing::RtpBytes;
using Bytes = std::vector<uint8_t>;

// Configuration written by an outside encoder at 352x288 (VOS, VO, VOL, user data).
const char kConfig[] =
    "000001b001000001b58913000001000000012000c48d8800550b04241443000001b24c61766335392e33372e313030";

TEST(Mpeg4Vol, PictureSize) {
  Bytes config = *HexDecode(kConfig);
  auto vol = ParseMpeg4Vol(config);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->width, 352u);
  EXPECT_EQ(vol->height, 288u);
  EXPECT_GT(vol->vop_time_increment_resolution, 0u);
  // Truncated before the end of the height field (byte 28): refused.
  for (size_t n = 0; n < 29; ++n)
    EXPECT_FALSE(ParseMpeg4Vol(std::span(config).first(n))) << n;
  Bytes no_vol = *HexDecode("000001b001000001b5891300000100");
  EXPECT_FALSE(ParseMpeg4Vol(no_vol));

  struct Case {
    const char* es;
    std::optional<Mpeg4VopType> type;
  } cases[] = {{"000001b610c1", Mpeg4VopType::kI}, {"000001b650c1", Mpeg4VopType::kP},
               {"000001b690", Mpeg4VopType::kB},   {"000001b6", std::nullopt},
               {"0000b610", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(FindMpeg4VopType(*HexDecode(c.es)), c.type) << c.es;
}

// "ts:TYPE[c][!]" per frame: TYPE I/P/B/S or -, "c" when the config was put in front, "!" when damaged.
std::string Feed(Mpeg4Depacketizer& d, const std::vector<Pkt>& pkts) {
  PushAll(d, pkts);
  std::string out;
  while (auto f = d.Pop()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(f->rtp_timestamp) + ":" + (f->vop_type ? std::string(1, "IPBS"[static_cast<int>(*f->vop_type)]) : "-");
    if (f->es.size() > 4 && f->es[3] == kMpeg4VisualObjectSequence) out += "c";
    if (f->damaged) out += "!";
  }
  return out;
}

TEST(Mpeg4Depacketizer, Assembly) {
  const Bytes i_vop = {0, 0, 1, 0xb6, 0x10, 0xc1, 0x1b, 0x05};
  const Bytes p_vop = {0, 0, 1, 0xb6, 0x50, 0xc1};
  const Bytes i_head(i_vop.begin(), i_vop.begin() + 5), i_tail(i_vop.begin() + 5, i_vop.end());
  struct Case {
    const char* name;
    bool config;
    std::vector<Pkt> pkts;
    const char* want;
  } cases[] = {
      {"config put before the first frame", true, {{1, true, i_vop}, {2, true, p_vop}}, "1:Ic 2:P"},
      {"no config", false, {{1, true, i_vop}, {2, true, p_vop}}, "1:I 2:P"},
      {"fragments joined, timestamp ends a frame", true, {{1, false, i_head}, {1, false, i_tail}, {2, false, p_vop}},
       "1:Ic 2:P"},
      {"before the first I dropped", true, {{1, true, p_vop}, {2, true, i_vop}}, "2:Ic"},
      {"gap marks damaged", false, {{1, true, i_vop}, {2, false, i_head}, {2, true, i_tail, 5}}, "1:I 2:I!"},
      {"empty payload ignored", false, {{1, false, Bytes{}}, {1, true, i_vop}}, "1:I"},
  };
  for (const auto& c : cases) {
    Mpeg4Depacketizer d;
    if (c.config) d.SetConfig(*HexDecode(kConfig));
    EXPECT_EQ(Feed(d, c.pkts), c.want) << c.name;
  }
  // A reader that takes frames before the first I-VOP still finds the
  // configuration on the I-VOP.
  Mpeg4Depacketizer early(Mpeg4Depacketizer::Options{false, 1 << 20});
  early.SetConfig(*HexDecode(kConfig));
  EXPECT_EQ(Feed(early, {{1, true, p_vop}, {2, true, i_vop}}), "1:P 2:Ic");
  // A stream carrying its own VOL is not given the configuration again.
  Mpeg4Depacketizer d;
  d.SetConfig(*HexDecode(kConfig));
  Bytes with_vol = *HexDecode(kConfig);
  with_vol.insert(with_vol.end(), i_vop.begin(), i_vop.end());
  with_vol.erase(with_vol.begin(), with_vol.begin() + 5);  // drop the VOS start so only the VOL marks it
  d.Push(Parsed(RtpBytes(0, 1, true, with_vol)));
  auto f = d.Pop();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->es.size(), with_vol.size());
  ASSERT_TRUE(d.vol());
  EXPECT_EQ(d.vol()->width, 352u);

  // Packetised in small pieces and assembled again.
  Bytes frame = *HexDecode(kConfig);
  frame.insert(frame.end(), i_vop.begin(), i_vop.end());
  auto pieces = PacketizeMpeg4(frame, 7);
  Mpeg4Depacketizer again;
  for (size_t i = 0; i < pieces.size(); ++i) again.Push(Parsed(RtpBytes(static_cast<uint16_t>(i), 3, i + 1 == pieces.size(), pieces[i])));
  auto whole = again.Pop();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->es, frame);

  // After a reset the configuration goes before the next first I-VOP again.
  d.Reset();
  EXPECT_EQ(Feed(d, {{8, true, p_vop, 50}, {9, true, i_vop}}), "9:Ic");

  Mpeg4Depacketizer small(Mpeg4Depacketizer::Options{false, 6});
  EXPECT_EQ(Feed(small, {{1, true, i_vop}, {2, true, p_vop}}), "2:P");
  EXPECT_EQ(small.stats().malformed, 1u);
}

}  // namespace
}  // namespace quenlark::formats
