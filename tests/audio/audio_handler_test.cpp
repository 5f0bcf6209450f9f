// The audio packet handler on its own, on a fake clock and with the output
// unconnected: bad packets among good ones, the jitter queue's bounds and the
// bit rate it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_handler.h"
#include "quenlark/filters/counters.h"
#include "quenlark/formats/rtp.h"

namespace {

using namespace plat;
using namespace quenlark::filters;
using Bytes = std::vector<uint8_t>;

uint64_t fake_ms = 100000;
uint64_t FakeClock() { return fake_ms; }

constexpr uint8_t kMuLaw = 0, kG726 = 97, kAac = 99;
constexpr int kGap = -1;  // a frame without bytes

// A packet whose frame bytes all hold the low byte of its sequence number.
// G.711: 160 bytes (20 ms); AAC: one 50-byte access unit (13+3-bit header).
Bytes Good(uint8_t pt, uint16_t seq) {
  Bytes p;
  quenlark::formats::AppendRtpHeader(p, {pt, false, seq, seq * (pt == kAac ? 1024u : 160u), 7});
  if (pt == kAac) p.insert(p.end(), {0x00, 0x10, 50 >> 5, (50 & 0x1f) << 3});
  p.resize(p.size() + (pt == kAac ? 50 : 160), static_cast<uint8_t>(seq));
  return p;
}

// An AAC packet with the given payload (AU headers and all).
Bytes Aac(uint16_t seq, Bytes payload) {
  Bytes p;
  quenlark::formats::AppendRtpHeader(p, {kAac, false, seq, seq * 1024u, 7});
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A G.711 packet of sequence 3 whose first header byte or tail is changed.
Bytes Broken(uint8_t first, size_t keep, Bytes tail = {}) {
  Bytes p = Good(kMuLaw, 3);
  p[0] = first;
  p.resize(keep);
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

struct Handler {
  explicit Handler(LONG pt, LONG min_count = 1, LONG max_count = 50) : h(new ComObject<AudioPacketHandler>()) {
    owned = ComPtr<IBaseFilter>::Adopt(static_cast<IBaseFilter*>(h));
    h->AddRef();
    h->set_clock(&FakeClock);
    EXPECT_EQ(h->put_PayloadType(pt), S_OK);
    EXPECT_EQ(h->put_MinQueuingCount(min_count), S_OK);
    EXPECT_EQ(h->put_MaxQueuingCount(max_count), S_OK);
  }
  void Feed(const Bytes& p) { EXPECT_EQ(h->HandlePacket(p.data(), p.size()), S_OK); }
  // The first byte of each frame out.
  std::vector<int> Out() {
    std::vector<int> ids;
    for (const auto& f : h->TakeUnsent()) ids.push_back(f.bytes.empty() ? kGap : f.bytes[0]);
    return ids;
  }
  VideoFilterCounters Counters() {
    VideoFilterCounters c;
    EXPECT_EQ(h->GetCounters(&c), S_OK);
    return c;
  }
  ComObject<AudioPacketHandler>* h;
  ComPtr<IBaseFilter> owned;
};

// Each row: packets in (good ones by sequence number, else bytes), then eight
// more good ones. The good frames come out in sequence order, each bad
// packet is dropped and counted where it belongs, and the time of what is
// missing goes out as a gap.
TEST(AudioPacketHandler, BadPacketsAreDroppedAndCountedAndTheGoodOnesGoOnInOrder) {
  struct Step {
    int seq = -1;  // a good packet, else `bytes`
    Bytes bytes;
  };
  struct Row {
    const char* name;
    uint8_t pt;
    std::vector<Step> steps;
    std::vector<int> want;  // sequence numbers or kGap out (the eight after not listed)
    uint64_t malformed = 0, wrong_type = 0, discarded = 0, lost = 0;
    const char* fmtp = nullptr;     // a description's fmtp for PT 99 first
    int64_t frame_100ns = 200'000;  // each frame's duration
  };
  auto g = [](int seq) { return Step{seq, {}}; };
  auto b = [](Bytes bytes) { return Step{-1, std::move(bytes)}; };
  Bytes aac_cut_header = Aac(3, {0x00, 0x10, 0x06});                        // header runs past the payload
  Bytes aac_size_lies = Aac(4, {0x00, 0x10, 0xff, 0xf8, 1, 2, 3});     // AU of 8191 bytes in 3
  Bytes aac_no_headers = Aac(5, {0x00, 0x00, 1, 2, 3});                     // AU-headers-length 0
  Bytes aac_length_lies = Aac(6, {0xff, 0xff, 0x06, 0x40, 1, 2});           // 65535 bits of headers
  Bytes aac_half_header = Aac(7, {0x00, 0x08, 0x06, 1, 2});                 // 8 bits: less than one header
  const std::vector<Row> rows = {
      {"wrong payload types", kMuLaw,
       {g(1), g(2), b(Good(8, 3)), b(Good(kAac, 3)), b(Good(127, 3)), g(3), g(4)}, {1, 2, 3, 4}, 0, 3},
      {"malformed RTP", kMuLaw,
       {g(1), g(2), b(Broken(0x80, 5)), b(Broken(0x40, 172)), b(Broken(0x8f, 20)),
        b(Broken(0x90, 14)), b(Broken(0x90, 12, {0, 0, 0, 9, 1, 2})), b(Broken(0xa0, 20, {200})),
        b(Broken(0xa0, 12, {0})), g(3), g(4)},
       {1, 2, 3, 4}, 7},
      {"duplicates", kMuLaw, {g(1), g(2), g(2), g(3), g(1), g(3), g(4)}, {1, 2, 3, 4}, 0, 0, 3},
      {"reordered", kMuLaw, {g(1), g(3), g(2), g(5), g(4), g(7), g(6)}, {1, 2, 3, 4, 5, 6, 7}},
      {"lost packets", kMuLaw, {g(1), g(2), g(6), g(7)}, {1, 2, kGap, 6, 7}, 0, 0, 0, 3},
      {"late after the gap was given up", kMuLaw,
       {g(1), g(2), g(4), g(5), g(6), g(7), g(8), g(9), g(10), g(3), g(11)}, {1, 2, kGap, 4, 5, 6, 7, 8, 9, 10, 11},
       0, 0, 1, 1},
      {"a lone jump of the sequence", kMuLaw, {g(1), g(2), g(9000), g(3), g(4)}, {1, 2, 3, 4}, 0, 0, 1},
      {"a sender that restarts its numbers", kMuLaw, {g(1), g(2), g(9000), g(9001), g(9002)},
       {1, 2, 9000, 9001, 9002}},
      {"the sequence wraps", kMuLaw, {g(65533), g(65535), g(65534), g(0), g(1)}, {65533, 65534, 65535, 0, 1}},
      {"AU headers whose sizes lie", kAac,
       {g(1), g(2), b(aac_cut_header), b(aac_size_lies), b(aac_no_headers), b(aac_length_lies),
        b(aac_half_header), g(8), g(9)},
       {1, 2, kGap, 8, 9}, 5, 0, 0, 0, nullptr, 640'000},
      {"unparsable fmtp keeps the defaults", kAac, {g(1), g(2)}, {1, 2}, 0, 0, 0, 0,
       "config=XYZ;sizelength=0;indexlength=x3;indexdeltalength=99", 640'000},
      {"fmtp taken", kAac, {g(1), g(2)}, {1, 2}, 0, 0, 0, 0,
       "config=1190;sizelength=13;indexlength=3;indexdeltalength=3", 213'333},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Handler handler(row.pt);
    if (row.fmtp)
      handler.h->Describe(std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 0 RTP/AVP 99\r\n"
                                      "a=rtpmap:99 MPEG4-GENERIC/48000/2\r\na=fmtp:99 streamtype=5;mode=AAC-hbr;") +
                          row.fmtp + "\r\n");
    // The clock keeps pace with the frames, so the jitter queue neither holds nor drops.
    const uint64_t step_ms = static_cast<uint64_t>(row.frame_100ns / 10000);
    std::vector<Bytes> packets;
    for (const Step& s : row.steps) packets.push_back(s.seq >= 0 ? Good(row.pt, static_cast<uint16_t>(s.seq)) : s.bytes);
    const int last = row.want.back();
    std::vector<int> want;
    for (int seq : row.want) want.push_back(seq == kGap ? kGap : seq & 0xff);
    for (int i = 1; i <= 8; ++i) {
      packets.push_back(Good(row.pt, static_cast<uint16_t>(last + i)));
      want.push_back((last + i) & 0xff);
    }
    std::vector<int> got;
    std::vector<int64_t> durations;
    for (const Bytes& p : packets) {
      handler.Feed(p);
      fake_ms += step_ms;
      for (const auto& f : handler.h->TakeUnsent()) {
        got.push_back(f.bytes.empty() ? kGap : f.bytes[0]);
        if (!f.bytes.empty()) durations.push_back(f.duration_100ns);
      }
    }
    // The last packets wait behind no gap: all are out.
    EXPECT_EQ(got, want);
    for (int64_t d : durations) EXPECT_EQ(d, row.frame_100ns);
    const VideoFilterCounters c = handler.Counters();
    EXPECT_EQ(c.received, packets.size());
    EXPECT_EQ(c.malformed, row.malformed);
    EXPECT_EQ(c.wrong_payload_type, row.wrong_type);
    EXPECT_EQ(c.discarded, row.discarded);
    EXPECT_EQ(c.lost, row.lost);
    EXPECT_EQ(c.overflow, 0u);
  }
}

// Lost packets leave their time: a frame without bytes spans it, and the
// frames after it keep the times of their packets. A jump of the time stamps
// beyond kMaxConcealed_ms is no gap.
TEST(AudioPacketHandler, LostPacketsLeaveAGapOfTheirLength) {
  struct Kind {
    uint8_t pt;
    uint32_t samples;  // a packet's
    int clock_hz;
    Bytes payload;
  };
  const Kind kinds[] = {{kMuLaw, 160, 8000, Bytes(160, 0x55)},
                        {kG726, 160, 8000, Bytes(80, 0x55)},  // 32 kbit/s: 4-bit code words
                        {kAac, 1024, 16000, {0x00, 0x10, 50 >> 5, (50 & 0x1f) << 3}}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(int{k.pt});
    Handler handler(k.pt);
    Bytes payload = k.payload;
    if (k.pt == kAac) payload.resize(4 + 50, 0x55);
    const int64_t frame_100ns = int64_t{k.samples} * 10'000'000 / k.clock_hz;
    const uint32_t jump = static_cast<uint32_t>(k.clock_hz * (kMaxConcealed_ms + 500) / 1000);
    // Sequence 3 and 4 lost; 7 comes after a jump.
    const std::pair<uint16_t, uint32_t> sent[] = {{1, 1 * k.samples}, {2, 2 * k.samples}, {5, 5 * k.samples},
                                                  {6, 6 * k.samples}, {7, 7 * k.samples + jump}};
    std::vector<AudioPacketHandler::Frame> out;
    for (const auto& [seq, ts] : sent) {
      Bytes p;
      quenlark::formats::AppendRtpHeader(p, {k.pt, false, seq, 90000 + ts, 7});
      p.insert(p.end(), payload.begin(), payload.end());
      handler.Feed(p);
      fake_ms += static_cast<uint64_t>(frame_100ns / 10000);
      for (auto& f : handler.h->TakeUnsent()) out.push_back(std::move(f));
    }
    // The reorder buffer gives the gap up once the next packet is late enough.
    for (uint16_t seq = 8; seq < 10; ++seq) {
      fake_ms += 200;
      Bytes p;
      quenlark::formats::AppendRtpHeader(p, {k.pt, false, seq, 90000 + (seq - 1) * k.samples + jump, 7});
      p.insert(p.end(), payload.begin(), payload.end());
      handler.Feed(p);
      for (auto& f : handler.h->TakeUnsent()) out.push_back(std::move(f));
    }
    ASSERT_GE(out.size(), 6u);
    const auto& gap = out[2];
    EXPECT_FALSE(out[1].bytes.empty());
    EXPECT_TRUE(gap.bytes.empty());
    EXPECT_EQ(gap.time_100ns, out[1].time_100ns + frame_100ns);
    EXPECT_EQ(gap.duration_100ns, 2 * frame_100ns);
    EXPECT_EQ(gap.position_100ns, gap.time_100ns);
    EXPECT_EQ(out[3].time_100ns, 4 * frame_100ns);
    EXPECT_EQ(out[4].time_100ns, 5 * frame_100ns);
    EXPECT_FALSE(out[5].bytes.empty()) << "a jump is no gap";
    EXPECT_EQ(out[5].time_100ns, 6 * frame_100ns + int64_t{jump} * 10'000'000 / k.clock_hz);
    for (size_t i = 6; i < out.size(); ++i) EXPECT_FALSE(out[i].bytes.empty());
    EXPECT_EQ(handler.Counters().lost, 2u);
  }
}

// The queue holds until the minimum count, then passes frames on at once,
// drops what would run more than the maximum ahead of the clock, and holds
// again once the output ran dry.
TEST(AudioPacketHandler, JitterQueueStartsAtTheMinimumAndDropsBeyondTheMaximum) {
  Handler handler(kMuLaw, 4, 6);  // frames of 20 ms: at most 120 ms ahead
  uint16_t seq = 1;
  auto feed = [&](int n) {
    for (int i = 0; i < n; ++i) handler.Feed(Good(kMuLaw, seq++));
    return handler.Out();
  };
  EXPECT_TRUE(feed(3).empty());
  EXPECT_EQ(feed(1), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(feed(2), (std::vector<int>{5, 6}));
  EXPECT_TRUE(feed(2).empty()) << "beyond 6 frames ahead";
  EXPECT_EQ(handler.Counters().overflow, 2u);
  fake_ms += 60;  // 60 ms played: three more fit
  EXPECT_EQ(feed(4), (std::vector<int>{9, 10, 11}));
  EXPECT_EQ(handler.Counters().overflow, 3u);
  fake_ms += 1000;  // ran dry: held to the minimum again
  EXPECT_TRUE(feed(3).empty());
  EXPECT_EQ(feed(1), (std::vector<int>{13, 14, 15, 16}));

  // However large the maximum, the output runs at most 1.5 s ahead.
  Handler large(kMuLaw, 1, 1000);
  for (uint16_t s = 1; s <= 100; ++s) large.Feed(Good(kMuLaw, s));
  EXPECT_EQ(large.Out().size(), 75u);
  EXPECT_EQ(large.Counters().overflow, 25u);
}

// Packets of 200 ms arriving in real time: the hold ends at 0.8 s, not at
// the minimum count's 2.4 s (more than the output may run ahead), and no
// frame is dropped.
TEST(AudioPacketHandler, LongPacketsHoldNoMoreThanTheOutputMayRunAhead) {
  Handler handler(kMuLaw, 12, 24);
  std::vector<int> out;
  for (uint16_t seq = 1; seq <= 15; ++seq) {
    Bytes p;
    quenlark::formats::AppendRtpHeader(p, {kMuLaw, false, seq, seq * 1600u, 7});
    p.resize(p.size() + 1600, static_cast<uint8_t>(seq));
    handler.Feed(p);
    const std::vector<int> now = handler.Out();
    if (seq < 4) {
      EXPECT_TRUE(now.empty()) << seq;
    }
    out.insert(out.end(), now.begin(), now.end());
    fake_ms += 200;
  }
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(handler.Counters().overflow, 0u);
}

// Bytes of whole packets over each report period; nothing once the stream
// has been quiet for two periods.
TEST(AudioPacketHandler, BitRateIsThePeriodsBytesAndGoesToZeroWhenQuiet) {
  for (LONG period : {1, 2}) {
    SCOPED_TRACE(period);
    Handler handler(kMuLaw);
    ASSERT_EQ(handler.h->put_StatusReportInterval(period), S_OK);
    LONG rate = -1;
    const uint64_t start = fake_ms;
    uint16_t seq = 1;
    auto run_to = [&](uint64_t ms) {
      for (; fake_ms < start + ms; fake_ms += 20) handler.Feed(Good(kMuLaw, seq++));  // 172 bytes
    };
    run_to(500);
    ASSERT_EQ(handler.h->get_ReceiveBitRate(&rate), S_OK);
    EXPECT_EQ(rate, 0) << "no period over yet";
    run_to(1000 * period + 20);
    ASSERT_EQ(handler.h->get_ReceiveBitRate(&rate), S_OK);
    EXPECT_EQ(rate, 172 * 8 * 50);
    fake_ms = start + 1000 * period * 3 + 20;
    ASSERT_EQ(handler.h->get_ReceiveBitRate(&rate), S_OK);
    EXPECT_EQ(rate, 0);
  }
  Handler handler(kMuLaw);
  EXPECT_EQ(handler.h->get_ReceiveBitRate(nullptr), E_POINTER);
}

}  // namespace
