#include <gtest/gtest.h>

#include <string>

#include "quenlark/formats/base64.h"
#include "quenlark/formats/h264.h"
#include "rtp_builder.h"

namespace quenlark::formats {
namespace {

using testing::Parsed;
using testing::Pkt;
using testing::PushAll;
using testing::RtpBytes;
using Bytes = std::vector<uint8_t>;

// The result of HexDecode is dereferenced unchecked, so only well-formed hex may be passed.
Bytes Hex(const char* hex) { return *HexDecode(hex); }

TEST(H264Sps, PictureSizes) {
  // Sets written by an outside encoder: plain, cropped 1088 -> 1080, field coding, baseline cropped 208 -> 200.
  struct Case {
    const char* sps;
    uint32_t width, height;
    // False means that macroblock rows are coded in pairs. 144 lines are 9 rows of 16, an odd
    // number, so that set must code at least 10 rows (160 lines) and crop the rest.
    bool frame_mbs_only;
  } cases[] = {
      {"6764000cacd94141fb011000000300100000030140f1429960", 320, 240, true},
      {"67640028acd940780227e5c044000003000400000300503c60c658", 1920, 1080, true},
      {"67640015acd942cafcb80880000003008000000a0f8a14cb", 176, 144, false},
      {"6742c00bd90171be597011000003000100000300140f142a48", 360, 200, true},
  };
  for (const auto& c : cases) {
    Bytes sps = Hex(c.sps);
    auto info = ParseH264Sps(sps);
    ASSERT_TRUE(info) << c.sps;
    EXPECT_EQ(info->width, c.width) << c.sps;
    EXPECT_EQ(info->height, c.height) << c.sps;
    EXPECT_EQ(info->frame_mbs_only, c.frame_mbs_only) << c.sps;
    // Truncated sets are read within their bounds (the sanitizers watch); the shortest are refused.
    for (size_t n = 0; n < sps.size(); ++n) {
      // Each cut is a separate allocation of exactly n bytes, so a read past its end leaves the
      // buffer and the sanitizer sees it.
      Bytes cut(sps.begin(), sps.begin() + static_cast<long>(n));
      auto got = ParseH264Sps(cut);
      // Four bytes hold no more than the NAL header, profile, constraint flags and level. Longer
      // cuts may parse or not; neither result is checked.
      if (n < 5) {
        EXPECT_FALSE(got) << c.sps << " cut at " << n;
      }
    }
  }
  EXPECT_FALSE(ParseH264Sps(Hex("68ce3c80")));  // a PPS
  // The 03 after two zero bytes is an escape and is dropped: 00 00 03 01 becomes 00 00 01, and 00
  // 00 03 00 becomes 00 00 00.
  EXPECT_EQ(H264Unescape(Hex("0000030100000300")), Hex("000001000000"));
}

TEST(H264Sprop, Decoding) {
  auto sets = ParseSpropParameterSets("Z0LgH9oFB+hA,aM4wpIA=");
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 2u);
  // The low five bits of the first byte are the NAL type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS).
  EXPECT_EQ((*sets)[0][0] & 0x1f, kH264NalSps);
  EXPECT_EQ((*sets)[1][0] & 0x1f, kH264NalPps);
  // One bad item refuses the whole list; the trailing comma counts as an empty item.
  for (const char* bad : {"", "Z0Lg!,aM4w", "Z0LgH9oFB+hA,"}) EXPECT_FALSE(ParseSpropParameterSets(bad)) << bad;
}

// Feeds packets and renders the output as "ts:NALTYPES[!]" per access unit,
// "!" marking a damaged one.

std::string Render(H264Depacketizer& d) {
  std::string out;
  while (auto au = d.Pop()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(au->rtp_timestamp) + ":";
    const Bytes& b = au->annexb;
    // Only four-byte start codes are looked for, and the bound keeps the type byte at i + 4 inside
    // the buffer.
    for (size_t i = 0; i + 4 < b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) out += std::to_string(b[i + 4] & 0x1f) + ",";
    if (au->damaged) out += "!";
  }
  return out;
}

std::string Feed(H264Depacketizer& d, const std::vector<Pkt>& pkts) {
  PushAll(d, pkts);
  return Render(d);
}

// Render shows these four units as types 7, 8, 5 and 1. This SPS is the 360x200 one from the size
// test.
const Bytes kSps = Hex("6742c00bd90171be597011000003000100000300140f142a48");
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21};
const Bytes kSlice = {0x41, 0x9a, 0x02};

Bytes Stap(std::initializer_list<Bytes> nals) {
  Bytes out = {0x18};
  for (const auto& n : nals) {
    // Each unit follows a 16-bit big-endian size: kPps goes in as 00 04 68 ce 3c 80.
    out.push_back(static_cast<uint8_t>(n.size() >> 8));
    out.push_back(static_cast<uint8_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// FU-A pieces of `nal` split into `parts` fragments.
std::vector<Bytes> Fu(const Bytes& nal, size_t parts) {
  std::vector<Bytes> out;
  size_t body = nal.size() - 1, step = (body + parts - 1) / parts;
  for (size_t i = 0; i < parts; ++i) {
    const size_t from = 1 + std::min(body, i * step), to = 1 + std::min(body, (i + 1) * step);
    Bytes f(2 + to - from);
    f[0] = static_cast<uint8_t>((nal[0] & 0xe0) | 28);
    f[1] = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == parts ? 0x40 : 0) | (nal[0] & 0x1f));
    std::copy(nal.begin() + static_cast<long>(from), nal.begin() + static_cast<long>(to), f.begin() + 2);
    out.push_back(f);
  }
  return out;
}

TEST(H264Depacketizer, Assembly) {
  Bytes big_idr(40, 0x11);
  big_idr[0] = 0x65;
  auto fu = Fu(big_idr, 3);
  struct Case {
    const char* name;
    std::vector<Pkt> pkts;
    // In the loss case the packets are numbered 0, 1, 2, 4, 5. The gap at 3 drops the fragmented
    // IDR, but the slice already in that unit is kept, giving "1:1,!".
    const char* want;
    // Counts broken payloads, not lost ones: the loss case expects 0 although its unit is damaged,
    // while a continuation without a start counts 1 and leaves its unit unmarked.
    uint64_t malformed;
  } cases[] = {
      {"single units, marker ends", {{1, false, kSps}, {1, false, kPps}, {1, true, kIdr}, {2, true, kSlice}},
       "1:7,8,5, 2:1,", 0},
      {"timestamp change ends without marker", {{1, false, kSps}, {1, false, kPps}, {1, false, kIdr}, {2, false, kSlice}},
       "1:7,8,5, 2:1,", 0},
      {"STAP-A", {{1, true, Stap({kSps, kPps, kIdr})}}, "1:7,8,5,", 0},
      {"FU-A", {{1, false, Stap({kSps, kPps})}, {1, false, fu[0]}, {1, false, fu[1]}, {1, true, fu[2]}}, "1:7,8,5,", 0},
      {"loss inside FU-A drops the unit",
       {{0, true, Stap({kSps, kPps, kIdr})}, {1, false, kSlice}, {1, false, fu[0]}, {1, true, fu[2], 4}, {2, true, kSlice}},
       "0:7,8,5, 1:1,! 2:1,", 0},
      {"before first IDR dropped", {{1, true, kSlice}, {2, true, Stap({kSps, kPps, kIdr})}}, "2:7,8,5,", 0},
      {"STAP-A size beyond packet", {{1, true, Bytes{0x18, 0x00, 0x09, 0x65, 0x01}}, {2, true, Stap({kSps, kPps, kIdr})}},
       "2:7,8,5,", 1},
      {"STAP-A size zero", {{1, true, Bytes{0x18, 0x00, 0x00}}, {2, true, Stap({kSps, kPps, kIdr})}}, "2:7,8,5,", 1},
      {"forbidden bit, type 0, type 31, empty",
       {{1, false, Bytes{0xe5, 1}}, {1, false, Bytes{0x00, 1}}, {1, false, Bytes{0x1f}}, {1, true, Bytes{}},
        {2, true, Stap({kSps, kPps, kIdr})}},
       "2:7,8,5,", 4},
      {"FU-A continuation without start", {{1, false, Stap({kSps, kPps, kIdr})}, {1, true, fu[1]}}, "1:7,8,5,", 1},
      {"parameter sets repeated between slices left out",
       {{1, false, Stap({kSps, kPps, kIdr})}, {1, false, Stap({kSps, kPps, kIdr})}, {2, true, kSps}, {2, true, kSlice}},
       "1:7,8,5,5, 2:7, 2:1,", 0},
      {"FU-A start cut by a new start", {{1, false, Stap({kSps, kPps})}, {1, false, fu[0]}, {1, false, fu[0]},
                                         {1, true, fu[2]}}, "1:7,8,5,!", 0},
  };
  for (const auto& c : cases) {
    // A new depacketiser for each case, since both the counters and the wait for a first IDR carry
    // over between packets.
    H264Depacketizer d;
    EXPECT_EQ(Feed(d, c.pkts), c.want) << c.name;
    EXPECT_EQ(d.stats().malformed, c.malformed) << c.name;
  }
}

TEST(H264Depacketizer, ParameterSetsFromSdpGoBeforeFirstIdrOnly) {
  H264Depacketizer d;
  d.SetParameterSets({kSps, kPps});
  // The picture size is known from the SDP sets alone, before any packet arrives.
  ASSERT_TRUE(d.picture());
  EXPECT_EQ(d.picture()->width, 360u);
  // The sets go directly before the IDR, after the type 6 unit that came first, and the IDR at
  // timestamp 3 gets none.
  EXPECT_EQ(Feed(d, {{1, false, Bytes{0x06, 0x05}}, {1, true, kIdr}, {2, true, kSlice}, {3, true, kIdr}}),
            "1:6,7,8,5, 2:1, 3:5,");

  // After a reset the sets go before the next first IDR again, and non-IDR units wait.
  d.Reset();
  // The sequence jumps from 3 to 100, yet after the reset the IDR's unit is not marked damaged.
  EXPECT_EQ(Feed(d, {{4, true, kSlice, 100}, {5, true, kIdr}}), "5:7,8,5,");

  // A stream with its own sets gets nothing added.
  H264Depacketizer own;
  own.SetParameterSets({kSps, kPps});
  EXPECT_EQ(Feed(own, {{1, true, Stap({kSps, kPps, kIdr})}}), "1:7,8,5,");
}

TEST(H264Packetizer, RoundTripThroughTheDepacketizer) {
  const Bytes idr = [] {
    // The filler has no zero bytes, so no start code can appear inside the unit.
    Bytes b(3000, 0x5a);
    b[0] = 0x65;
    return b;
  }();
  Bytes au = {0, 0, 0, 1};
  for (const Bytes* nal : {&kSps, &kPps, &idr}) {
    au.insert(au.end(), nal->begin(), nal->end());
    if (nal != &idr) au.insert(au.end(), {0, 0, 1});  // three-byte codes too
  }
  EXPECT_EQ(SplitAnnexB(au).size(), 3u);
  // 3 is the smallest size that works: two FU-A bytes and one byte of data. At 1400 the 3000-byte
  // IDR still has to be split; at 5000 it fits whole.
  for (size_t mtu : {size_t{3}, size_t{100}, size_t{1400}, size_t{5000}}) {
    auto payloads = PacketizeH264(au, mtu);
    H264Depacketizer d;
    uint16_t seq = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
      ASSERT_LE(payloads[i].size(), mtu);
      // All packets share one timestamp and only the last has the marker, which completes the
      // unit, so Pop needs no Flush before it.
      Bytes raw = RtpBytes(seq++, 7, i + 1 == payloads.size(), payloads[i]);
      d.Push(Parsed(raw));
    }
    auto out = d.Pop();
    ASSERT_TRUE(out) << mtu;
    Bytes want;
    for (auto nal : SplitAnnexB(au)) {
      // The output has four-byte start codes throughout, so the expected bytes are rebuilt that
      // way instead of being compared with the mixed input.
      want.insert(want.end(), {0, 0, 0, 1});
      want.insert(want.end(), nal.begin(), nal.end());
    }
    EXPECT_EQ(out->annexb, want) << mtu;
    EXPECT_FALSE(out->damaged);
  }
  EXPECT_TRUE(PacketizeH264(au, 2).empty());
}

TEST(H264Depacketizer, Refusals) {
  H264Depacketizer d(H264Depacketizer::Options{true, 64});
  Bytes huge(100, 0x22);
  huge[0] = 0x65;
  auto fu = Fu(huge, 4);
  // The IDR outgrows the 64 at its third piece: 1 + 25 + 25 is 51, and another 25 makes 76.
  EXPECT_EQ(Feed(d, {{1, false, fu[0]}, {1, false, fu[1]}, {1, false, fu[2]}, {1, true, fu[3]},
                     {2, true, Bytes{0x19, 0, 1, 0x65}}}),
            "");
  // The refused unit counts once; the fragment that follows adds nothing.
  EXPECT_EQ(d.stats().malformed, 1u);
  EXPECT_EQ(d.stats().unsupported, 1u);  // STAP-B
  EXPECT_EQ(d.stats().access_units, 0u);
}

}  // namespace
}  // namespace quenlark::formats
