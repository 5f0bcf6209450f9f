#include <gtest/gtest.h>

#include "quenlark/formats/sdp.h"

namespace quenlark::formats {
namespace {

const char kDescribe[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "a=range:npt=0-12.5\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; Profile-Level-Id=42e01f;sprop-parameter-sets=Z0LgH9oFB+hA,aM4wpIA=\r\n"
    "a=control:trackID=1\r\n"
    "m=audio 6000/2 RTP/AVP 0 97\r\n"
    "c=IN IP4 239.1.2.3/16\r\n"
    "a=rtpmap:97 MPEG4-GENERIC/44100/2\n"      // LF alone
    "a=control:rtsp://cam/other/track2\r\n"
    "m=video bad RTP/AVP 98\r\n"                  // unreadable section: its lines are skipped
    "a=control:lost\r\n";

// A media section on its own reads back with its formats, rtpmap and fmtp.
TEST(Sdp, MediaSectionRoundTrips) {
  auto sdp = ParseSdp(kDescribe);
  ASSERT_TRUE(sdp);
  for (const SdpMedia& m : sdp->media) {
    auto back = ParseSdp(FormatMediaSection(m));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->media.size(), 1u);
    const SdpMedia& b = back->media[0];
    EXPECT_EQ(b.media, m.media);
    EXPECT_EQ(b.formats, m.formats);
    EXPECT_EQ(b.control, m.control);
    EXPECT_EQ(b.fmtp, m.fmtp);
    ASSERT_EQ(b.rtpmap.size(), m.rtpmap.size());
    for (const auto& [pt, map] : m.rtpmap) EXPECT_EQ(b.rtpmap.at(pt).encoding, map.encoding);
  }
}

TEST(Sdp, DescribeResponse) {
  auto sdp = ParseSdp(kDescribe);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->session_name, "Session streamed");
  EXPECT_EQ(sdp->control, "*");
  ASSERT_TRUE(sdp->range);
  EXPECT_EQ(sdp->range->start_s, 0);
  EXPECT_EQ(sdp->range->end_s, 12.5);
  // Three m= lines, two results: the one with the port "bad" is dropped, and its control line must
  // not overwrite the audio section's.
  ASSERT_EQ(sdp->media.size(), 2u);

  const SdpMedia* video = sdp->Find("video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->FirstPayloadType(), 96);
  EXPECT_EQ(video->rtpmap.at(96).encoding, "H264");
  EXPECT_EQ(video->rtpmap.at(96).clock_rate, 90000u);
  // Parameter names match without regard to case.
  EXPECT_EQ(video->Fmtp(96, "PROFILE-level-id"), "42e01f");
  EXPECT_EQ(video->Fmtp(96, "sprop-parameter-sets"), "Z0LgH9oFB+hA,aM4wpIA=");  // "=" inside the value kept
  EXPECT_EQ(video->Fmtp(96, "missing"), std::nullopt);
  EXPECT_EQ(video->control, "trackID=1");

  const SdpMedia* audio = sdp->Find("audio");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->port, 6000);
  // "6000/2" splits into a first port and a port count.
  EXPECT_EQ(audio->port_count, 2);
  EXPECT_EQ(audio->formats, (std::vector<std::string>{"0", "97"}));
  EXPECT_EQ(audio->rtpmap.at(97).parameters, "2");
  ASSERT_TRUE(audio->connection);
  EXPECT_TRUE(audio->connection->multicast);
  EXPECT_EQ(audio->connection->address, "239.1.2.3");
  EXPECT_EQ(audio->connection->ttl, 16);
  EXPECT_FALSE(sdp->connection->multicast);
}

TEST(Sdp, Refusals) {
  // A v= line that does not come first is refused, just like text without one.
  for (const char* bad : {"", "s=x\r\nv=0\r\n", "garbage", "\r\n\r\n"}) EXPECT_FALSE(ParseSdp(bad)) << bad;
  std::string many = "v=0\n";
  // 33 sections exceed the limit, and the whole text is refused instead of being truncated.
  for (int i = 0; i < 33; ++i) many += "m=video 0 RTP/AVP 96\n";
  EXPECT_FALSE(ParseSdp(many));
  // Out-of-range numbers make a line unreadable, not the text.
  auto sdp = ParseSdp("v=0\nm=video 70000 RTP/AVP 96\nm=video 0 RTP/AVP 96\na=rtpmap:300 H264/90000\na=fmtp:x a=b\n");
  ASSERT_TRUE(sdp);
  // Port 70000 drops only the first section. The second one remains, without the attributes whose
  // payload types are 300 and "x".
  ASSERT_EQ(sdp->media.size(), 1u);
  EXPECT_TRUE(sdp->media[0].rtpmap.empty());
  EXPECT_TRUE(sdp->media[0].fmtp.empty());
}

TEST(Sdp, ControlUrls) {
  // A relative control is appended with exactly one slash between the parts. "*" and an empty
  // control mean the base itself, a full URL replaces it, and a leading slash keeps only scheme,
  // host and port.
  struct Case {
    const char* base;
    const char* control;
    const char* want;
  } cases[] = {
      {"rtsp://cam/stream/", "trackID=1", "rtsp://cam/stream/trackID=1"},
      {"rtsp://cam/stream", "trackID=1", "rtsp://cam/stream/trackID=1"},
      {"rtsp://cam/stream", "*", "rtsp://cam/stream"},
      {"rtsp://cam/stream", "", "rtsp://cam/stream"},
      {"rtsp://cam/stream", "rtsp://other:8554/x", "rtsp://other:8554/x"},
      {"rtsp://cam:554/a/b", "/c", "rtsp://cam:554/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveControlUrl(c.base, c.control), c.want) << c.control;
}

TEST(Npt, ParseAndFormat) {
  // The "npt=" prefix is optional on input but always written. Clock form is turned into seconds:
  // 1:02:03.25 is 3600 + 120 + 3.25 = 3723.25. An end before the start, a missing start and a
  // seconds part of 60 are refused.
  struct Case {
    const char* text;
    bool ok;
    bool now;
    double start;
    std::optional<double> end;
    const char* formatted;
  } cases[] = {
      {"npt=now-", true, true, 0, std::nullopt, "npt=now-"},
      {"npt=0-", true, false, 0, std::nullopt, "npt=0-"},
      {"0.5-20", true, false, 0.5, 20.0, "npt=0.5-20"},
      {"npt=1:02:03.25-", true, false, 3723.25, std::nullopt, "npt=3723.25-"},
      {"npt=10-5", false},
      {"npt=-5", false},
      {"npt=1:60-", false},
      {"npt=abc-", false},
      {"smpte=0:0:0-", false},
  };
  for (const auto& c : cases) {
    auto r = ParseNptRange(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    // Refused rows leave their remaining fields zeroed, so there is nothing more to compare.
    if (!r) continue;
    EXPECT_EQ(r->start_now, c.now) << c.text;
    EXPECT_DOUBLE_EQ(r->start_s, c.start) << c.text;
    EXPECT_EQ(r->end_s, c.end) << c.text;
    EXPECT_EQ(FormatNptRange(*r), c.formatted) << c.text;
  }
}

}  // namespace
}  // namespace quenlark::formats
