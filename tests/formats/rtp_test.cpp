#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "quenlark/formats/base64.h"
#include "quenlark/formats/interleaved.h"
#include "quenlark/formats/rtp.h"
#include "rtp_builder.h"

namespace quenlark::formats {
namespace {

using testing::RtpBytes;

TEST(RtpParse, FieldsAndBounds) {
  // V=2 P X CC=2, M PT=96, seq 0x1234, ts, ssrc, 2 CSRC, extension of 1 word, payload "ab", 2 bytes padding.
  std::vector<uint8_t> full = {0xb2, 0xe0, 0x12, 0x34, 0, 0, 0x10, 0, 0xde, 0xad, 0xbe, 0xef,
                               0, 0, 0, 1, 0, 0, 0, 2,                       // CSRC
                               0xbe, 0xde, 0, 1, 9, 9, 9, 9,                 // extension
                               'a', 'b', 0, 2};                              // payload, padding
  RtpPacket p;
  ASSERT_EQ(ParseRtp(full, p), RtpParse::kOk);
  EXPECT_TRUE(p.padding);
  EXPECT_TRUE(p.extension);
  EXPECT_TRUE(p.marker);
  EXPECT_EQ(p.payload_type, 96);
  EXPECT_EQ(p.sequence, 0x1234);
  EXPECT_EQ(p.timestamp, 0x1000u);
  EXPECT_EQ(p.ssrc, 0xdeadbeefu);
  EXPECT_EQ(p.csrc_count, 2);
  EXPECT_EQ(p.csrc[1], 2u);
  EXPECT_EQ(p.extension_profile, 0xbede);
  EXPECT_EQ(p.extension_data.size(), 4u);
  EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "ab");

  // Every truncation of the packet is refused rather than read past.
  for (size_t n = 0; n < full.size(); ++n) {
    // The cut has to fail at every length, also where only padding is damaged. At 31 of the 32
    // bytes the last one is 0, an invalid padding count; at 30 it is 'b', or 98, far more than the
    // packet holds.
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_NE(ParseRtp(cut, p), RtpParse::kOk) << n;
  }

  struct Case {
    std::vector<uint8_t> bytes;
    RtpParse want;
  } cases[] = {
      {{0x40, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RtpParse::kBadVersion},
      {{0xa0, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0}, RtpParse::kBadPadding},    // padding count 0
      {{0xa0, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 3}, RtpParse::kBadPadding},    // more than is there
      {{0x90, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, RtpParse::kTooShort},
      {{0x80, 200, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}, RtpParse::kRtcp},                // sender report
      {{0x81, 201, 0, 1, 0, 0, 0, 0}, RtpParse::kTooShort},                         // short receiver report
      {{0x80, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RtpParse::kOk},                 // marker + PT 96 is not RTCP
      {{0x80, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RtpParse::kOk},                   // empty payload
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRtp(c.bytes, p), c.want);
  // ParseRtp calls these same 8 bytes too short, being under the 12 of an RTP header, yet IsRtcp
  // must still recognise them.
  EXPECT_TRUE(IsRtcp(std::vector<uint8_t>{0x81, 201, 0, 1, 0, 0, 0, 0}));

  std::vector<uint8_t> written;
  // The fields are payload type, marker, sequence, timestamp and SSRC. The values differ in every
  // byte, so a swapped byte or field would show.
  AppendRtpHeader(written, {97, true, 0xfffe, 0x89abcdef, 0x01020304});
  ASSERT_EQ(ParseRtp(written, p), RtpParse::kOk);
  EXPECT_EQ(std::make_tuple(p.payload_type, p.marker, p.sequence, p.timestamp, p.ssrc, p.payload.size()),
            std::make_tuple(uint8_t{97}, true, uint16_t{0xfffe}, 0x89abcdefu, 0x01020304u, size_t{0}));
}

// Pushes the sequence numbers in order, returns what comes out ("s" for delivered, with "+n" for a given-up gap).
std::string Drive(RtpReorderBuffer& buffer, std::initializer_list<int> seqs, bool flush = false) {
  std::string out;
  auto drain = [&] {
    while (auto p = buffer.Pop()) {
      if (!out.empty()) out += ' ';
      if (p->lost_before) out.append("+").append(std::to_string(p->lost_before)).append(":");
      out += std::to_string(p->sequence);
    }
  };
  for (int s : seqs) {
    buffer.Push(static_cast<uint16_t>(s), {static_cast<uint8_t>(s)});
    drain();
  }
  if (flush) buffer.Flush();
  drain();
  return out;
}

TEST(RtpReorder, Table) {
  struct Case {
    const char* name;
    size_t window;
    std::initializer_list<int> seqs;
    bool flush;
    const char* want;
    // A packet that comes after its gap was given up counts as late, not as a duplicate. With a
    // window of 2, holding 3 and 4 gives up 2, so a 2 after that is late.
    uint64_t lost, duplicates, late;
  } cases[] = {
      {"in order", 4, {10, 11, 12}, false, "10 11 12", 0, 0, 0},
      {"swap", 4, {10, 12, 11, 13}, false, "10 11 12 13", 0, 0, 0},
      {"wraps", 4, {65534, 0, 65535, 1}, false, "65534 65535 0 1", 0, 0, 0},
      {"gap given up when the window fills", 3, {1, 3, 4, 5, 6}, false, "1 +1:3 4 5 6", 1, 0, 0},
      {"gap given up by flush", 8, {1, 4, 5}, true, "1 +2:4 5", 2, 0, 0},
      {"duplicate delivered", 4, {1, 2, 2, 1}, false, "1 2", 0, 2, 0},
      {"duplicate held", 4, {1, 3, 3, 2}, false, "1 2 3", 0, 1, 0},
      {"late after give-up", 2, {1, 3, 4, 2}, false, "1 +1:3 4", 1, 0, 1},
      {"lone stray dropped", 4, {1, 2, 30000, 3}, false, "1 2 3", 0, 0, 0},
      {"restart on two in a row", 4, {1, 2, 30000, 30001, 30002}, false, "1 2 30000 30001 30002", 0, 0, 0},
  };
  for (const auto& c : cases) {
    RtpReorderBuffer buffer(c.window);
    EXPECT_EQ(Drive(buffer, c.seqs, c.flush), c.want) << c.name;
    EXPECT_EQ(buffer.stats().lost, c.lost) << c.name;
    EXPECT_EQ(buffer.stats().duplicates, c.duplicates) << c.name;
    EXPECT_EQ(buffer.stats().late, c.late) << c.name;
  }
  RtpReorderBuffer buffer(4);
  Drive(buffer, {1, 2, 30000, 3});
  EXPECT_EQ(buffer.stats().strays, 1u);
  // Goes on with the same buffer: 40000 alone would be another stray, but 40001 right after it
  // makes the buffer restart there.
  Drive(buffer, {40000, 40001});
  EXPECT_EQ(buffer.stats().restarts, 1u);
}

// With an age bound a gap is given up once the packet after it has waited
// that long, on the next push or on an idle Expire, however few are held.
TEST(RtpReorder, GivesUpAGapByAge) {
  struct Step {
    int sequence;  // -1: Expire only
    uint64_t at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* want;
  } cases[] = {
      {"idle expiry", {{1, 0}, {3, 10}, {-1, 109}, {-1, 110}}, "1 | | | +1:3"},
      {"the missing one in time", {{1, 0}, {3, 10}, {2, 60}, {-1, 500}}, "1 | | 2 3 |"},
      {"a later push expires the gap", {{1, 0}, {3, 40}, {4, 80}, {5, 140}}, "1 | | | +1:3 4 5"},
      {"two gaps, each waits from its own packet", {{1, 0}, {3, 0}, {6, 90}, {-1, 100}, {-1, 189}, {-1, 190}},
       "1 | | | +1:3 | | +2:6"},
  };
  for (const auto& c : cases) {
    RtpReorderBuffer buffer(32, 100);
    std::string out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.sequence < 0)
        buffer.Expire(step.at_ms);
      else
        buffer.Push(static_cast<uint16_t>(step.sequence), {1}, step.at_ms);
      if (i) out += " |";
      while (auto p = buffer.Pop()) {
        out += out.empty() ? "" : " ";
        if (p->lost_before) out.append("+").append(std::to_string(p->lost_before)).append(":");
        out += std::to_string(p->sequence);
      }
    }
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// Receiver reports: the loss, the extended highest sequence across the wrap,
// the jitter of a steady and an uneven stream, and LSR/DLSR from the last
// sender report, as RFC 3550 A.3 and A.8 compute them.
TEST(RtcpReceiverReport, BlocksFromTheStream) {
  auto block_of = [](RtcpReceiverStats& stats, uint64_t now_65536) {
    std::vector<uint8_t> b;
    stats.AppendReportBlock(b, now_65536);
    EXPECT_EQ(b.size(), 24u);
    auto word = [&](int i) {
      return static_cast<uint32_t>(b[4 * i]) << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
    };
    return std::array<uint32_t, 6>{word(0), word(1), word(2), word(3), word(4), word(5)};
  };
  RtcpReceiverStats steady;
  // 65530 .. 5 across the wrap, 2 lost; 3000 ticks apart, arriving so.
  for (uint32_t i = 0; i < 12; ++i) {
    const uint16_t seq = static_cast<uint16_t>(65530 + i);
    if (seq == 2) continue;
    steady.OnPacket(0xabcd, seq, 1000 + 3000 * i, 50 + 3000 * i);
  }
  auto b = block_of(steady, 0);
  EXPECT_EQ(b[0], 0xabcdu);
  EXPECT_EQ(b[1] >> 24, 256u * 1 / 12);  // fraction lost
  EXPECT_EQ(b[1] & 0xffffff, 1u);         // cumulative
  EXPECT_EQ(b[2], 65536u + 5);             // one wrap
  EXPECT_EQ(b[3], 0u);                     // steady: no jitter
  EXPECT_EQ(b[4], 0u);                     // no sender report yet
  // The next interval lost nothing; a sender report sets LSR, DLSR its age.
  steady.OnPacket(0xabcd, 6, 1000 + 3000 * 12, 50 + 3000 * 12);
  steady.OnSenderReport(0xabcd, 0x1122334455667788ull, 65536 * 10);
  steady.OnSenderReport(0x9999, 0xffffffffffffffffull, 65536 * 11);  // another source's: ignored
  b = block_of(steady, 65536 * 10 + 32768);
  EXPECT_EQ(b[1] >> 24, 0u);
  EXPECT_EQ(b[1] & 0xffffff, 1u);
  EXPECT_EQ(b[4], 0x33445566u);
  EXPECT_EQ(b[5], 32768u);  // half a second

  RtcpReceiverStats uneven;
  for (uint32_t i = 0; i < 100; ++i) uneven.OnPacket(7, static_cast<uint16_t>(i), 3000 * i, 3000 * i + (i % 2) * 900);
  b = block_of(uneven, 0);
  EXPECT_NEAR(static_cast<double>(b[3]), 900.0, 30.0);  // converges on the 900-tick swing
  // More received than expected (duplicates) counts as no loss.
  RtcpReceiverStats dup;
  dup.OnPacket(1, 10, 0, 0);
  dup.OnPacket(1, 10, 0, 0);
  b = block_of(dup, 0);
  EXPECT_EQ(b[1] >> 24, 0u);
  EXPECT_EQ(b[1] & 0xffffff, 0xffffffu);  // -1, 24-bit two's complement
}

TEST(RtcpReceiverReport, CompoundAndSenderReports) {
  std::vector<uint8_t> blocks(48, 0xaa);
  const std::vector<uint8_t> rr = BuildReceiverReport(0x01020304, blocks, "me@here");
  // RR: V=2, RC=2, PT 201, length 14 words - 1; then the SDES with one chunk.
  ASSERT_GE(rr.size(), 8u + 48);
  EXPECT_EQ(rr[0], 0x82);
  EXPECT_EQ(rr[1], 201);
  EXPECT_EQ(rr[2] << 8 | rr[3], 13);
  EXPECT_EQ(rr[4], 1);
  const size_t sdes = 56;
  EXPECT_EQ(rr[sdes], 0x81);
  EXPECT_EQ(rr[sdes + 1], 202);
  const size_t sdes_bytes = 4 * ((rr[sdes + 2] << 8 | rr[sdes + 3]) + 1);
  EXPECT_EQ(sdes + sdes_bytes, rr.size());
  EXPECT_EQ(rr.size() % 4, 0u);
  EXPECT_EQ(rr[sdes + 8], 1);  // CNAME
  EXPECT_EQ(std::string(rr.begin() + sdes + 10, rr.begin() + sdes + 10 + rr[sdes + 9]), "me@here");
  EXPECT_EQ(rr[sdes + 10 + 7], 0);  // the end item
  // Our own report holds no sender report; an SR before it is found.
  EXPECT_TRUE(ParseSenderReports(rr).empty());
  std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0xa, 0xb, 0xc, 0xd, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> compound = sr;
  compound.insert(compound.end(), rr.begin(), rr.end());
  AppendSenderReport(compound, {0x77, 0x1122334455667788ull, 0xfedcba98});
  const auto found = ParseSenderReports(compound);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ssrc, 9u);
  EXPECT_EQ(found[0].ntp, 0x0102030405060708ull);
  EXPECT_EQ(found[0].rtp_timestamp, 0x0a0b0c0du);
  EXPECT_EQ(found[1].ssrc, 0x77u);  // the one we build reads back
  EXPECT_EQ(found[1].ntp, 0x1122334455667788ull);
  EXPECT_EQ(found[1].rtp_timestamp, 0xfedcba98u);
  EXPECT_EQ(compound.size(), sr.size() + rr.size() + 28);
  // A length beyond the data ends the reading; a short SR is skipped.
  sr[3] = 40;
  EXPECT_TRUE(ParseSenderReports(sr).empty());
  EXPECT_TRUE(ParseSenderReports(std::vector<uint8_t>{0x80, 200, 0, 1, 0, 0, 0, 9}).empty());
}

TEST(Interleaved, SplitsAcrossEveryChunking) {
  std::vector<uint8_t> stream;
  for (auto f : {InterleavedSplitter::Frame(0, std::vector<uint8_t>{1, 2, 3}), InterleavedSplitter::Frame(1, {}),
                 InterleavedSplitter::Frame(2, std::vector<uint8_t>(300, 7))})
    stream.insert(stream.end(), f.begin(), f.end());
  const std::string want = "0:3 1:0 2:300 ";
  // The stream is 7 + 4 + 304 = 315 bytes. A chunk of 1 cuts inside every header and payload, and
  // a chunk of 315 delivers all three frames in one call.
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    std::string got;
    InterleavedSplitter s([&](uint8_t ch, std::span<const uint8_t> d) {
      got += std::to_string(ch) + ":" + std::to_string(d.size()) + " ";
    });
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      auto part = std::span(stream).subspan(pos, std::min(chunk, stream.size() - pos));
      ASSERT_EQ(s.Feed(part), part.size());
    }
    EXPECT_EQ(got, want) << chunk;
    EXPECT_FALSE(s.InFrame());
  }
  // Stops at a non-frame byte at a boundary, and only there.
  InterleavedSplitter s([](uint8_t, std::span<const uint8_t>) {});
  std::vector<uint8_t> mixed = {'$', 0, 0, 1, 'R', 'R', 'T'};
  // Four header bytes and one of payload are consumed; the return value points at the 'R', where
  // the caller can go on with another parser.
  EXPECT_EQ(s.Feed(mixed), 5u);
  // The length field has 16 bits, so 65535 bytes is the most a frame can hold; one more gives an
  // empty result.
  EXPECT_EQ(InterleavedSplitter::Frame(0, std::vector<uint8_t>(65536)).size(), 0u);
}

TEST(Base64, RoundTripAndRefusals) {
  // Lengths 0 to 6 go through each padding form twice: none, two signs and one.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto enc = Base64Encode(s);
    auto dec = Base64Decode(enc);
    ASSERT_TRUE(dec) << s;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(Base64Encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode(std::string_view("fo")), "Zm8=");
  EXPECT_TRUE(Base64Decode("Zm8"));  // padding missing
  // In turn: a character outside the alphabet, a single leftover character, padding in the middle,
  // and three padding signs.
  for (const char* bad : {"Zm9v!", "Z", "Zm=9", "Zm9vY==="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
  EXPECT_EQ(HexDecode("00aF"), (std::vector<uint8_t>{0, 0xaf}));
  EXPECT_FALSE(HexDecode("0"));
  EXPECT_FALSE(HexDecode("0g"));
}

}  // namespace
}  // namespace quenlark::formats
