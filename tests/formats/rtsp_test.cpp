/*
 * Checks the RTSP client code from both sides: text built from structs (requests, Transport
 * values, tunnel requests) and structs parsed from text or raw bytes. The reader tests share one
 * path: MakeReader wires an RtspReader to a Collected, Feed pushes bytes in, and the two callbacks
 * append finished messages and interleaved frames for the test to compare. Most parsers are driven
 * by tables in which a refused row expects an empty optional. Refusals matter as much as successes
 * here, because input that could split a message or overflow a field must yield nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "quenlark/formats/base64.h"
#include "quenlark/formats/rtsp.h"

namespace quenlark::formats {
namespace {

TEST(RtspRequest, Serialize) {
  // The third field is the CSeq number. It must win over the CSeq header added below, so the
  // output carries 3 and never 99.
  RtspRequest r{"SETUP", "rtsp://cam/stream/trackID=1", 3, {}, {}};
  r.headers.Add("Transport", "RTP/AVP;unicast;client_port=5000-5001");
  r.headers.Add("CSeq", "99");  // written once, from the field
  // With an empty body no Content-Length line is written. The blank line directly follows the last
  // header.
  EXPECT_EQ(SerializeRtspRequest(r),
            "SETUP rtsp://cam/stream/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");
  // Three body bytes make the serializer add Content-Length: 3 by itself, placed last, just before
  // the blank line.
  r.body = "a=b";
  EXPECT_NE(SerializeRtspRequest(r).find("Content-Length: 3\r\n\r\na=b"), std::string::npos);
  // Anything that would split the message gives no message.
  for (auto spoil : {+[](RtspRequest& q) { q.uri += "\r\nX: y"; }, +[](RtspRequest& q) { q.method = "PL AY"; },
                     +[](RtspRequest& q) { q.headers.Add("Range", "npt=0-\r\nEvil: 1"); },
                     +[](RtspRequest& q) { q.headers.Add("Bad:Name", "v"); }}) {
    // Each spoiler works on a fresh copy, so exactly one defect is present when the result is
    // checked.
    RtspRequest q = r;
    spoil(q);
    EXPECT_EQ(SerializeRtspRequest(q), "");
  }
}

// Receives what a reader delivers. The callbacks hold a reference to it, so it has to be declared
// before the reader and outlive it.
struct Collected {
  std::vector<RtspMessage> messages;
  std::string frames;
};

std::unique_ptr<RtspReader> MakeReader(Collected& c) {
  return std::make_unique<RtspReader>([&](RtspMessage&& m) { c.messages.push_back(std::move(m)); },
                                      [&](uint8_t ch, std::span<const uint8_t> d) {
                                        // Each frame is logged as channel, colon, payload and a
                                        // space. The trailing space keeps an empty frame visible,
                                        // as in "0: ".
                                        c.frames += std::to_string(ch) + ":" + std::string(d.begin(), d.end()) + " ";
                                      });
}

TEST(RtspReader, MessagesAndFramesInAnyChunking) {
  using namespace std::string_literals;
  // The s suffix on the last piece applies to the whole joined literal and keeps its NUL bytes; a
  // plain const char* would end at the first one. A frame is "$", a channel byte, a two-byte
  // big-endian length and the payload, so 00 00 03 announces three bytes on channel 0. The second
  // message uses bare LF and a folded header line.
  const std::string stream =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length: 5\r\nContent-Base: rtsp://cam/s/\r\n\r\nv=0\r\n"
      "$\x00\x00\x03rtp"
      "$\x01\x00\x04rtcp"
      "\r\n"  // stray blank line between messages
      "RTSP/1.0 401 Unauthorized\nCSeq: 3\nWWW-Authenticate: Basic realm=\"a\"\nWWW-Authenticate: Digest\n realm=\"b\"\n\n"
      "SET_PARAMETER rtsp://cam/s RTSP/1.0\r\nCSeq: 9\r\n\r\n"
      "$\x00\x00\x00"s;
  // One byte at a time splits every token and length field, while the full size delivers
  // everything in one call. The results must not depend on where the cuts fall.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
    Collected c;
    auto reader = MakeReader(c);
    for (size_t pos = 0; pos < stream.size(); pos += chunk) ASSERT_TRUE(reader->Feed(std::string_view(stream).substr(pos, chunk)));
    // Asserted rather than expected, because the checks below index up to messages[2].
    ASSERT_EQ(c.messages.size(), 3u) << chunk;
    EXPECT_EQ(c.messages[0].status, 200);
    EXPECT_EQ(c.messages[0].cseq(), 2u);
    // The body ends after exactly five bytes, so the "$" that follows starts a frame instead of
    // being swallowed.
    EXPECT_EQ(c.messages[0].body, "v=0\r\n");
    EXPECT_EQ(c.messages[0].headers.Get("CONTENT-BASE"), "rtsp://cam/s/");
    EXPECT_EQ(ContentBase(c.messages[0], "rtsp://cam/req"), "rtsp://cam/s/");
    // This reply has no Content-Base header, so the request URL is returned instead.
    EXPECT_EQ(ContentBase(c.messages[1], "rtsp://cam/req"), "rtsp://cam/req");
    EXPECT_EQ(c.messages[1].status, 401);
    EXPECT_EQ(c.messages[1].reason, "Unauthorized");
    // Repeated headers stay separate and in order. The folded line joins its header with a single
    // space.
    EXPECT_EQ(c.messages[1].headers.GetAll("www-authenticate"),
              (std::vector<std::string_view>{"Basic realm=\"a\"", "Digest realm=\"b\""}));
    EXPECT_FALSE(c.messages[2].is_response);
    EXPECT_EQ(c.messages[2].method, "SET_PARAMETER");
    EXPECT_EQ(c.frames, "0:rtp 1:rtcp 0: ") << chunk;
  }
}

TEST(RtspReader, LimitsFailTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not RTSP", "GARBAGE\r\n"},
      {"status not a number", "RTSP/1.0 abc OK\r\n"},
      {"header without colon", "RTSP/1.0 200 OK\r\nnocolon\r\n"},
      {"body too large", "RTSP/1.0 200 OK\r\nContent-Length: 9999999\r\n\r\n"},
      {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n"},
      {"line too long", "RTSP/1.0 200 OK\r\nX: " + std::string(RtspReader::kMaxLineBytes, 'a')},
      {"too many headers", [] {
         // The loop runs to kMaxHeaders inclusive, which gives one header more than the limit. The
         // row above it has no line ending, so the reader must fail while the line is still
         // incomplete.
         std::string s = "RTSP/1.0 200 OK\r\n";
         for (size_t i = 0; i <= RtspReader::kMaxHeaders; ++i) s += "X: 1\r\n";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    Collected got;
    auto reader = MakeReader(got);
    EXPECT_FALSE(reader->Feed(c.bytes)) << c.name;
    EXPECT_TRUE(reader->failed()) << c.name;
    // Failure is sticky: even a well-formed reply is refused until Reset.
    EXPECT_FALSE(reader->Feed("RTSP/1.0 200 OK\r\n\r\n")) << c.name;
    reader->Reset();
    EXPECT_TRUE(reader->Feed("RTSP/1.0 200 OK\r\n\r\n")) << c.name;
    // One message in total, the one fed after Reset. Neither the broken input nor the refused
    // reply reached the callback.
    EXPECT_EQ(got.messages.size(), 1u) << c.name;
  }
}

TEST(RtspTransport, FormatAndParse) {
  // Refused rows leave formatted null. A lone client_port gets the next port as its partner, so
  // 5000 becomes 5000-5001 and 65535 is refused for lack of one. Of several comma-separated
  // transports the first is taken. An ssrc of nine hex digits does not fit 32 bits.
  struct Case {
    const char* text;
    bool ok;
    const char* formatted;  // of the parsed value
  } cases[] = {
      {"RTP/AVP;unicast;client_port=5000-5001", true, "RTP/AVP;unicast;client_port=5000-5001"},
      {"RTP/AVP/TCP;unicast;interleaved=0-1", true, "RTP/AVP/TCP;unicast;interleaved=0-1"},
      {"RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16", true,
       "RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16"},
      {"RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1A2b3C4d;mode=\"PLAY\"", true,
       "RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1A2B3C4D;mode=PLAY"},
      {"RTP/AVP;unicast;client_port=5000", true, "RTP/AVP;unicast;client_port=5000-5001"},
      {"RTP/AVP;unicast;client_port=5000-5001,RTP/AVP/TCP;interleaved=0-1", true,
       "RTP/AVP;unicast;client_port=5000-5001"},
      {"RAW/RAW/UDP;unicast", false},
      {"RTP/AVP;client_port=70000-70001", false},
      {"RTP/AVP;client_port=65535", false},
      {"RTP/AVP/TCP;interleaved=0-256", false},
      {"RTP/AVP;ssrc=123456789", false},
      {"RTP/AVP;ttl=x", false},
  };
  for (const auto& c : cases) {
    auto t = ParseTransport(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (t) {
      EXPECT_EQ(FormatTransport(*t), c.formatted) << c.text;
    }
  }
  EXPECT_TRUE(ParseTransport("RTP/AVP/TCP;interleaved=2-3")->tcp());
}

TEST(RtspSession, Header) {
  struct Case {
    const char* text;
    const char* id;  // nullptr: refused
    // A header without a timeout yields 60. Zero is refused, as is 99999999999, which exceeds 32
    // bits.
    uint32_t timeout;
  } cases[] = {{"12345678", "12345678", 60},     {"abc;timeout=30", "abc", 30}, {" abc ; timeout = 5 ", "abc", 5},
               {";timeout=30", nullptr, 0},       {"abc;timeout=0", nullptr, 0}, {"abc;timeout=99999999999", nullptr, 0}};
  for (const auto& c : cases) {
    auto s = ParseSessionHeader(c.text);
    ASSERT_EQ(s.has_value(), c.id != nullptr) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->id, c.id);
    EXPECT_EQ(s->timeout_s, c.timeout);
  }
}

TEST(RtpInfo, Entries) {
  // Four entries go in and two come out: seq=70000 does not fit 16 bits, and the last entry has no
  // url. The comma in "a,b" belongs to the URL and must not split the entry.
  auto e = ParseRtpInfo("url=rtsp://cam/s/trackID=1;seq=9810;rtptime=3450012, url=rtsp://cam/a,b;seq=1, "
                        "url=rtsp://cam/bad;seq=70000, seq=5");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].url, "rtsp://cam/s/trackID=1");
  EXPECT_EQ(e[0].seq, 9810);
  EXPECT_EQ(e[0].rtptime, 3450012u);
  EXPECT_EQ(e[1].url, "rtsp://cam/a,b");
  EXPECT_EQ(e[1].rtptime, std::nullopt);
}

TEST(RtspTunnel, Messages) {
  RtspTunnel t{"/stream", "cam:80", "a1b2c3", "", ""};
  std::string get = BuildTunnelGet(t), post = BuildTunnelPost(t);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(get.rfind("GET /stream HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(get.find("x-sessioncookie: a1b2c3\r\n"), std::string::npos);
  EXPECT_NE(get.find("Accept: application/x-rtsp-tunnelled\r\n"), std::string::npos);
  EXPECT_EQ(post.rfind("POST /stream HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(post.find("x-sessioncookie: a1b2c3\r\n"), std::string::npos);
  EXPECT_NE(post.find("Content-Type: application/x-rtsp-tunnelled\r\n"), std::string::npos);
  EXPECT_TRUE(get.ends_with("\r\n\r\n") && post.ends_with("\r\n\r\n"));
  auto decoded = Base64Decode(EncodeTunnelData("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  // The GET's reply, then RTSP replies on the same connection.
  Collected c;
  // The HTTP reply has no Content-Length, so it ends at its blank line and the following bytes are
  // read as a new message.
  auto reader = MakeReader(c);
  ASSERT_TRUE(reader->Feed("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"
                           "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"));
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[0].version, "HTTP/1.0");
  EXPECT_EQ(c.messages[1].version, "RTSP/1.0");
  EXPECT_EQ(c.messages[1].cseq(), 1u);

  // A line break in the cookie would add a header of its own, so no request is built at all.
  t.cookie = "x\r\nEvil: 1";
  EXPECT_EQ(BuildTunnelGet(t), "");
}

TEST(ExtraHeaderRecord, Read) {
  std::vector<uint8_t> rec(kExtraHeaderRecordBytes, 0);
  // The record is a 4-byte count followed by 228-byte entries, each a 24-byte name and a 204-byte
  // value. Entry 1 therefore has its name at 232 and its value at 256. The min calls keep a long
  // string from running into the next slot.
  auto put = [&](int i, const std::string& name, const std::string& value) {
    std::memcpy(rec.data() + 4 + 228 * i, name.data(), std::min<size_t>(name.size(), 24));
    std::memcpy(rec.data() + 28 + 228 * i, value.data(), std::min<size_t>(value.size(), 204));
  };
  put(0, "Range", "npt=now-");
  put(1, "", "ignored");
  put(2, "Bad", "a\r\nb");
  put(3, std::string(24, 'N'), std::string(204, 'v'));  // fills the slots: cut there
  put(4, "Beyond", "count");
  // A count of 4 hides the fifth entry, although its bytes are present.
  int32_t count = 4;
  std::memcpy(rec.data(), &count, 4);
  auto h = ReadExtraHeaderRecord(rec);
  ASSERT_TRUE(h);
  // Of the four counted entries, the one without a name and the one with a line break in its value
  // are skipped.
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0], (std::pair<std::string, std::string>{"Range", "npt=now-"}));
  EXPECT_EQ((*h)[1].first.size(), 24u);
  EXPECT_EQ((*h)[1].second.size(), 204u);
  // A count that is too large refuses the whole record; it is not cut down to what fits.
  count = 9;
  std::memcpy(rec.data(), &count, 4);
  EXPECT_FALSE(ReadExtraHeaderRecord(rec));
  EXPECT_FALSE(ReadExtraHeaderRecord(std::span(rec).first(kExtraHeaderRecordBytes - 1)));
}

}  // namespace
}  // namespace quenlark::formats
