/*
 * Tests the Motion JPEG parser by feeding it byte streams in reads of chosen sizes and inspecting
 * the records it queues on a fake player link. Small builders assemble header items, segments and
 * multipart parts, while ffmpeg makes the streams and its demuxer supplies the expected pictures.
 * A reply starts with ResetHeader and BeginReply, then alternates Append and AnalHttpSession until
 * the bytes run out. The queued records are then copied and freed, which has to bring the queue's
 * total back to 0.
 */
#include "media/jpeg_stream_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_player_link.h"
#include "media_test_util.h"

namespace {

using media::CJpegStreamParser;
using media::JpegFrameRecord;
using media_test::Bytes;
using media_test::FakePlayerLink;
using media_test::Shell;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Writes the low bytes of v, most significant first: Be(0x0102, 2) gives 01 02, and Be(123456, 4)
// gives 00 01 E2 40.
Bytes Be(std::uint64_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
// A header item; length overrides the item's length field.
Bytes Item(int type, const Bytes& value, int length = -1) {
  // The length field counts the item's own 4 header bytes, so Item(4, Be(3, 2)) is 00 04 00 06 00
  // 03. Passing a length makes an item whose field disagrees with its value.
  return Be(type, 2) + Be(length < 0 ? 4 + value.size() : length, 2) + value;
}
Bytes Filler(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
// A JPEG comment segment. Its length counts the 2 length bytes but not the marker.
Bytes Segment(const Bytes& payload) { return Bytes{0xFF, 0xFE} + Be(2 + payload.size(), 2) + payload; }
// Inserts header segments right after a JPEG's start-of-image marker.
Bytes WithSegments(const Bytes& jpeg, const Bytes& segments) {
  return Bytes(jpeg.begin(), jpeg.begin() + 2) + segments + Bytes(jpeg.begin() + 2, jpeg.end());
}
Bytes Part(const Bytes& picture) {
  return Text("--myboundary\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(picture.size()) +
              "\r\n\r\n") + picture + Text("\r\n");
}
// A live picture is ended by the boundary after it, so a stream built from parts needs one more to
// complete its last picture.
const Bytes kLastBoundary = Text("--myboundary\r\n");

struct Picture {
  Bytes data;
  media::JpegFrameHeader header;
  std::array<Bytes, media::kSideBlockCount> blocks;
  int owns_data;
};

// Takes every queued record out, frees it and returns its contents.
std::vector<Picture> TakePictures(FakePlayerLink& player) {
  std::vector<Picture> out;
  for (JpegFrameRecord& r : player.Drain()) {
    // The bytes are copied here because FreeRecord below gives up the record's memory. A
    // header-only record yields empty data.
    Picture p{Bytes(r.jpeg_data, r.jpeg_data + r.jpeg_size_bytes), r, {}, r.owns_data};
    for (int i = 0; i < media::kSideBlockCount; ++i)
      if (r.blocks[i].data) p.blocks[i] = Bytes(r.blocks[i].data, r.blocks[i].data + r.blocks[i].size_bytes);
    player.queue.FreeRecord(r);
    out.push_back(p);
  }
  // A total other than 0 means a record was left behind or the queue's count went wrong.
  EXPECT_EQ(player.queue.GetTotal(), 0);
  return out;
}

class StreamParser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parser_.AllocBuffers());
    parser_.set_picture_pause_ms(0);
  }
  // Starts a reply and feeds it in reads of the given sizes (the last one repeats);
  // returns the result of the last call.
  int Feed(const Bytes& stream, int mode, const std::vector<std::size_t>& reads) {
    // Header fields carry over from picture to picture, so they are cleared here to keep one reply
    // from affecting the next.
    parser_.ResetHeader();
    parser_.BeginReply(mode);
    int result = 1;
    std::size_t at = 0, k = 0;
    while (at < stream.size()) {
      // The index stops at the last entry: reads of {3, 5} on 12 bytes give 3, 5 and then the
      // remaining 4.
      std::size_t n = std::min(reads[std::min(k++, reads.size() - 1)], stream.size() - at);
      // Feed expects each read to be taken whole. Streams with reads larger than the window need a
      // loop that handles a partial Append.
      EXPECT_EQ(parser_.Append(stream.data() + at, n), n);
      at += n;
      result = parser_.AnalHttpSession();
    }
    return result;
  }
  // Declared before parser_, which is constructed with it, so it is built first and destroyed
  // last.
  FakePlayerLink player_;
  CJpegStreamParser parser_{player_};
};

// Streams made by ffmpeg and cut by its own demuxer, shared by the tests below.
class FfmpegStreams : public StreamParser {
 protected:
  static void SetUpTestSuite() {
    dir_ = new media_test::TempDir;
    const std::string d = dir_->path();
    ASSERT_EQ(Shell("cd " + d + " && ffmpeg -loglevel error -f lavfi -i testsrc=s=48x32:r=10 -frames:v 7"
                  " -c:v mjpeg -q:v 6 -f mpjpeg -boundary_tag myboundary plain.mjpeg"),
              0);
    plain_ = new Bytes(media_test::ReadFile(d + "/plain.mjpeg"));
    plain_cuts_ = new std::vector<Bytes>(Demux("plain.mjpeg"));
    ASSERT_EQ(plain_cuts_->size(), 7u);
    // The same pictures with typed header items, one behaviour per picture.
    Bytes typed;
    // Picture i gets the segments of case i, so the order here, in TypedSegments and in kTyped has
    // to stay the same.
    for (std::size_t i = 0; i < plain_cuts_->size(); ++i) typed = typed + Part(WithSegments((*plain_cuts_)[i], TypedSegments(i)));
    typed = typed + kLastBoundary;
    media_test::WriteFile(d + "/typed.mjpeg", typed);
    typed_ = new Bytes(typed);
    typed_cuts_ = new std::vector<Bytes>(Demux("typed.mjpeg"));
  }
  static void TearDownTestSuite() {
    delete plain_, delete typed_, delete plain_cuts_, delete typed_cuts_;
    delete dir_;
  }
  static std::vector<Bytes> Demux(const std::string& name) {
    const std::string d = dir_->path();
    // Old cuts are deleted first; otherwise files left from a longer stream would be counted as
    // pictures of this one.
    Shell("cd " + d + " && rm -f cut*.jpg && ffmpeg -loglevel quiet -f mpjpeg -i " + name + " -c copy -f image2 cut%03d.jpg");
    std::vector<Bytes> cuts;
    for (int i = 1;; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "/cut%03d.jpg", i);
      Bytes b = media_test::ReadFile(d + file);
      // ReadFile returns nothing for a missing file, so the first gap in the numbering ends the
      // list.
      if (b.empty()) break;
      cuts.push_back(b);
    }
    return cuts;
  }
  static Bytes TypedSegments(std::size_t i) {
    switch (i) {
      case 0:  // every field and four side blocks
        return Segment(Item(4, Be(3, 2)) + Item(5, Be(0x0102, 2)) + Item(6, Be(123456, 4)) +
                       Item(7, Be(1600000000, 4) + Bytes{1, 9, 30, 1}) + Item(8, Be(17, 2)) + Item(9, Be(30, 2)) +
                       Item(10, Be(42, 2)) + Item(11, Be(0x0102030405060708ull, 8)) + Item(12, Be(1, 2)) +
                       Item(13, Bytes{5, 6}) + Item(15, Filler(16, 0xAB)) + Item(24, Filler(28, 0x24)) +
                       Item(25, Filler(4, 0x25)) + Item(14, Filler(96, 0x14)) + Item(99, Filler(3, 0)));
      // Item 7 sets the time to 1700000000 and item 10 the hundredths to 11, and items 17 and 18
      // of the second segment do not replace them. Block 15 survives the second segment, while
      // block 19 is replaced and grows from 8 to 12 bytes.
      case 1:  // two segments: the first time wins; 14 and 33 of the first are dropped
        return Segment(Item(7, Be(1700000000, 4) + Bytes{0, 1, 0, 0}) + Item(10, Be(11, 2)) +
                       Item(14, Filler(8, 1)) + Item(33, Filler(8, 3)) + Item(15, Filler(4, 5)) +
                       Item(19, Filler(4, 9))) +
               Segment(Item(17, Be(1800000000, 4) + Bytes{1, 1, 1, 1}) + Item(18, Be(77, 2)) +
                       Item(19, Filler(8, 0x19)) + Item(24, Filler(29, 0x24)));  // 24 of 33 bytes: absent
      case 2:  // no header segment: keeps the previous header and 15, 19, 24, 25
        return {};
      // The text still counts as a header segment, so the fields and blocks kept so far are
      // cleared. Read as an item, "Ca" would be the type and "me" a length of 28005, far past the
      // 23 bytes of text.
      case 3:  // a plain-text comment right after the start marker
        return Segment(Text("Camera ABC firmware 1.0"));
      // Channel stays 9, because the item that would set it to 10 comes after the zero length.
      case 4:  // length 0 ends the payload; a 32-byte fish-eye block is kept
        return Segment(Item(24, Filler(28, 0x42)) + Item(4, Be(9, 2)) + Item(5, Bytes{}, 0) + Item(4, Be(10, 2)));
      // The claimed length of 3 is less than the 4 header bytes, so frame number 99 is not reached
      // and stays 0.
      case 5:  // an item shorter than its own header ends the payload
        return Segment(Item(4, Be(4, 2)) + Item(8, Bytes{0, 0, 0, 0}, 3) + Item(8, Be(99, 2)));
      // Item 11 wants 8 bytes and gets 2, so the record number stays 0, yet channel 7 after it is
      // still read. The last item claims 40 bytes where only 6 remain, so the frame number stays
      // 0.
      default:  // a value too short for its type is skipped; an item past its segment ends it
        return Segment(Item(11, Be(1, 2)) + Item(4, Be(7, 2)) + Item(8, Be(5, 2), 40));
    }
  }
  static media_test::TempDir* dir_;
  static Bytes *plain_, *typed_;
  static std::vector<Bytes>*plain_cuts_, *typed_cuts_;
};
media_test::TempDir* FfmpegStreams::dir_ = nullptr;
Bytes *FfmpegStreams::plain_ = nullptr, *FfmpegStreams::typed_ = nullptr;
std::vector<Bytes>*FfmpegStreams::plain_cuts_ = nullptr, *FfmpegStreams::typed_cuts_ = nullptr;

// What each typed picture carries: header fields and side-block sizes (0 absent).
struct Expected {
  std::uint16_t channel;
  std::uint32_t seconds;
  std::uint16_t hundredths;
  std::uint8_t status1;
  std::uint8_t tz_hours;
  std::uint64_t record_no;
  std::uint16_t frame_no;
  std::array<std::uint32_t, media::kSideBlockCount> blocks;  // 14 15 19 24 25 33
};
// Block sizes include the 4-byte item header, so the 96-byte value of item 14 is listed as 100.
// Row 2 repeats row 1 because that picture has no header segment. Where no item 13 is given,
// status1 is 1.
const Expected kTyped[] = {
    {3, 1600000000, 42, 5, 9, 0x0102030405060708ull, 17, {100, 20, 0, 32, 8, 0}},
    {0, 1700000000, 11, 1, 1, 0, 0, {0, 8, 12, 0, 0, 0}},
    {0, 1700000000, 11, 1, 1, 0, 0, {0, 8, 12, 0, 0, 0}},
    {0, 0, 0, 1, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
    {9, 0, 0, 1, 0, 0, 0, {0, 0, 0, 32, 0, 0}},
    {4, 0, 0, 1, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
    {7, 0, 0, 1, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
};

void ExpectPictures(const std::vector<Picture>& got, const std::vector<Bytes>& cuts, bool typed,
                    const std::string& how) {
  // A failed ASSERT leaves only this function, so the callers check for failure themselves before
  // going on.
  ASSERT_EQ(got.size(), cuts.size()) << how;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    // The picture keeps the line end before the boundary.
    ASSERT_TRUE(got[i].data == cuts[i] + Text("\r\n")) << how << " picture " << i;
    EXPECT_EQ(got[i].owns_data, 1);
    if (!typed) continue;
    const Expected& e = kTyped[i];
    const media::JpegFrameHeader& h = got[i].header;
    EXPECT_EQ(h.channel, e.channel) << how << " picture " << i;
    EXPECT_EQ(h.seconds, e.seconds) << how << " picture " << i;
    EXPECT_EQ(h.hundredths, e.hundredths) << how << " picture " << i;
    EXPECT_EQ(h.status1, e.status1) << how << " picture " << i;
    EXPECT_EQ(h.tz_hours, e.tz_hours) << how << " picture " << i;
    EXPECT_EQ(h.record_no, e.record_no) << how << " picture " << i;
    EXPECT_EQ(h.frame_no, e.frame_no) << how << " picture " << i;
    EXPECT_EQ(h.image_exist, 1);
    for (int b = 0; b < media::kSideBlockCount; ++b) {
      ASSERT_EQ(got[i].blocks[b].size(), e.blocks[b]) << how << " picture " << i << " block " << b;
      if (e.blocks[b]) {  // stored whole: its own type and length first
        // Bytes 1 and 3 are the low bytes of the big-endian type and length, which is enough as no
        // listed block is longer than 100 bytes.
        EXPECT_EQ(got[i].blocks[b][1], media::kSideBlockItemType[b]);
        EXPECT_EQ(got[i].blocks[b][3], e.blocks[b]);
      }
    }
  }
}

TEST_F(FfmpegStreams, EveryChunkSizeYieldsTheDemuxersPictures) {
  struct Stream {
    const char* name;
    const Bytes* bytes;
    const std::vector<Bytes>* cuts;
    bool typed;
  };
  const Stream streams[] = {{"plain", plain_, plain_cuts_, false}, {"typed", typed_, typed_cuts_, true}};
  for (const Stream& s : streams) {
    ASSERT_EQ(s.cuts->size(), 7u) << s.name;
    // Running from single bytes up to the whole stream in one read puts a read border at every
    // position, including inside boundaries, markers and length fields.
    for (std::size_t chunk = 1; chunk <= s.bytes->size(); ++chunk) {
      Feed(*s.bytes, CJpegStreamParser::kLiveMode, {chunk});
      const std::vector<Picture> got = TakePictures(player_);
      ExpectPictures(got, *s.cuts, s.typed, std::string(s.name) + " chunk " + std::to_string(chunk));
      // Stops at the first bad size, which keeps one fault from being reported for thousands of
      // others.
      if (HasFatalFailure() || HasFailure()) return;
    }
    // One run per chunk size and 7 pictures per run. The counter is set back below because the
    // same player serves both streams.
    EXPECT_EQ(player_.live_frames, static_cast<int>(7 * s.bytes->size()));
    player_.live_frames = 0;
  }
  EXPECT_TRUE(player_.posts.empty());
}

TEST_F(FfmpegStreams, RandomChunkingsYieldTheDemuxersPictures) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(2024);
  for (int run = 0; run < 300; ++run) {
    std::vector<std::size_t> reads;
    // Every third run uses reads of 1 to 16 bytes, the others 1 to 2000. As typed alternates with
    // each run, both streams meet both ranges.
    for (int i = 0; i < 400; ++i) reads.push_back(1 + rng() % (run % 3 == 0 ? 16 : 2000));
    const bool typed = run % 2;
    Feed(typed ? *typed_ : *plain_, CJpegStreamParser::kLiveMode, reads);
    ExpectPictures(TakePictures(player_), typed ? *typed_cuts_ : *plain_cuts_, typed, "run " + std::to_string(run));
    if (HasFailure()) return;
  }
}

TEST_F(FfmpegStreams, LiveStreamFaultsLoseOnlyTheFaultyPart) {
  const Bytes good = (*plain_cuts_)[0];
  struct Case {
    const char* name;
    std::vector<Bytes> reads;  // each fed as one read
    std::vector<Bytes> want;   // pictures, without their line end
    int last_result;
  };
  // The boundary text is 12 bytes long, so 116 filler bytes put the picture start at offset 128
  // and 115 put it at 127, one on each side of the search limit.
  const Bytes far_start = Text("--myboundary") + Filler(116, 'h');  // FF D8 at 128 after the boundary
  const Bytes near_start = Text("--myboundary") + Filler(115, 'h');  // at 127: found
  // Two bytes more than the assembly buffer holds.
  const Bytes huge = Bytes{0xFF, 0xD8} + Filler(CJpegStreamParser::kAssembly_bytes, 0x11);
  // In the first case the second read has no boundary before its picture, so it passes only if the
  // parser looks for a bare start marker after dropping the window.
  const Case cases[] = {
      {"picture start 128 after the boundary: window dropped, next read seeks a start",
       {far_start + good + Text("\r\n"), good + Text("\r\n") + kLastBoundary}, {good}, 1},
      {"picture start 127 after the boundary is found", {near_start + good + Text("\r\n") + kLastBoundary}, {good}, 1},
      {"segment length below 2 drops only its picture",
       {Part(WithSegments(good, Bytes{0xFF, 0xFE, 0x00, 0x01})) + Part(good) + kLastBoundary}, {good}, 1},
      {"picture over 2 MB dropped, the next kept", {Text("--myboundary\r\n\r\n") + huge + Part(good) + kLastBoundary},
       {good}, 1},
      {"window filled without a boundary ends the reply", {Filler(CJpegStreamParser::kWindow_bytes, 'x')}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parser_.ResetHeader();
    parser_.BeginReply(CJpegStreamParser::kLiveMode);
    int result = 1;
    for (const Bytes& read : c.reads) {
      for (std::size_t at = 0; at < read.size();) {  // reads larger than the window in window-sized pieces
        // Append returns how much it took, and the rest is offered again after the parser has run
        // and made room. The break on 0 keeps a full window from looping forever.
        std::size_t n = parser_.Append(read.data() + at, read.size() - at);
        at += n;
        result = parser_.AnalHttpSession();
        if (n == 0) break;
      }
    }
    EXPECT_EQ(result, c.last_result);
    std::vector<Picture> got = TakePictures(player_);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].data == c.want[i] + Text("\r\n"));
  }
}

TEST_F(StreamParser, PulledBodies) {
  // Only the markers matter to the parser; the 50 bytes between them are not a decodable picture.
  const Bytes jpeg = Bytes{0xFF, 0xD8} + Filler(50, 0x33) + Bytes{0xFF, 0xD9};
  // Carries record number 5, the same as shown_record_no in the loop below, which makes the
  // picture a repeat of the shown one.
  const Bytes record5 = Segment(Item(11, Be(5, 8)));
  struct Case {
    const char* name;
    int mode;
    Bytes body;
    int stream_active, rate_estimate, max_view_rate;
    std::uint8_t status1;
    // Expected:
    int records;  // -1: one header-only record
    int store_blocks;
    int result;
    int one_shot;
    int stream_active_after;
  };
  // Status 1 is the first of item 13's two value bytes.
  auto with_status = [&](std::uint8_t s) { return Segment(Item(11, Be(5, 8)) + Item(13, Bytes{s, 0})); };
  // In the one-shot row the result is 54 bytes of picture plus a 16-byte segment, 70 in all; the
  // other rows expect -1. The repeated record is held back only while stream_active is 0, as the
  // first row queues the same body with it set.
  const Case cases[] = {
      {"a picture", 3, WithSegments(jpeg, record5), 1, 0, 0, 0, 1, 0, 0, -1, 1},
      {"header segments only: a header-only record", 3, Bytes{0xFF, 0xD8} + record5, 1, 0, 0, 0, -1, 0, 0, -1, 1},
      {"start marker only", 3, Bytes{0xFF, 0xD8}, 1, 0, 0, 0, -1, 0, 0, -1, 1},
      {"FF 01 goes to the image store", 3, Bytes{0xFF, 0x01} + Filler(20, 1), 1, 0, 0, 0, 0, 1, 0, -1, 1},
      {"FF 01 in the size probe is dropped", 12, Bytes{0xFF, 0x01} + Filler(20, 1), 1, 0, 0, 0, 0, 0, 1, -1, 1},
      {"the shown record again is not queued", 3, WithSegments(jpeg, record5), 0, 0, 0, 0, 0, 0, 0, -1, 0},
      {"... unless its status 1 is 39", 3, WithSegments(jpeg, with_status(39)), 0, 0, 0, 0, 1, 0, 0, -1, 0},
      {"... or 153", 3, WithSegments(jpeg, with_status(153)), 0, 0, 0, 0, 1, 0, 0, -1, 0},
      {"rate estimate clears stream-active in pull playback", 3, WithSegments(jpeg, record5), 1, 1, 150, 0, 1, 0, 0,
       -1, 0},
      {"... not in all play", 5, WithSegments(jpeg, record5), 1, 1, 150, 0, 1, 0, 0, -1, 1},
      {"one-shot result is the byte count", 10, WithSegments(jpeg, record5), 1, 0, 0, 0, 1, 0, 0,
       static_cast<int>(jpeg.size() + record5.size()), 1},
      {"segment length below 2 drops the picture", 3, WithSegments(jpeg, Bytes{0xFF, 0xFE, 0, 0}), 1, 0, 0, 0, 0, 0,
       0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player_.Reset();
    // Set after Reset so that the case's values are the ones in force when the body is parsed.
    player_.stream_active = c.stream_active;
    player_.rate_estimate_mode = c.rate_estimate;
    player_.max_view_rate = c.max_view_rate;
    player_.shown_record_no = 5;
    EXPECT_EQ(Feed(c.body, c.mode, {c.body.size()}), c.result);
    std::vector<Picture> got = TakePictures(player_);
    ASSERT_EQ(static_cast<int>(got.size()), c.records < 0 ? 1 : c.records);
    if (c.records < 0) {
      // A header-only record has no picture bytes, so it owns none.
      EXPECT_EQ(got[0].owns_data, 0);
      EXPECT_TRUE(got[0].data.empty());
    } else if (c.records == 1) {
      // The queued picture is the body unchanged, with its header segments still inside.
      EXPECT_TRUE(got[0].data == c.body);
      EXPECT_EQ(got[0].header.record_no, 5u);
      }
    EXPECT_EQ(player_.store.GetCount(), c.store_blocks);
    EXPECT_EQ(player_.store_pending, c.store_blocks);
    EXPECT_EQ(player_.one_shot_result, c.one_shot);
    EXPECT_EQ(player_.stream_active, c.stream_active_after);
    // Whatever the body held, the parser ends up ready for the next picture.
    EXPECT_EQ(parser_.parse_state(), CJpegStreamParser::kSeekPictureStart);
    player_.store.Clear();
  }
}

TEST_F(StreamParser, ParseHeaderTlvAppliesItemsWithinTheirSegment) {
  // Exercised directly: the payload bound is the segment's end.
  const Bytes payload = Item(4, Be(2, 2)) + Item(25, Filler(4, 7)) + Item(25, Filler(5, 7)) + Item(9, Be(12, 2));
  media::JpegFrameHeader h;
  parser_.ResetHeader();
  EXPECT_EQ(parser_.ParseHeaderTlv(payload.data(), payload.data() + payload.size(), &h, false), 1);
  EXPECT_EQ(h.channel, 2);
  EXPECT_EQ(h.frame_rate, 12);
  EXPECT_EQ(parser_.side_buffer(media::kBlock25).size_bytes, 0u);  // the 9-byte item made it absent
  // Cut one byte short: the last item runs past the bound and is not read.
  h = {};
  parser_.ParseHeaderTlv(payload.data(), payload.data() + payload.size() - 1, &h, false);
  // The last item starts at byte 23 and needs 6 bytes, but the shortened bound leaves 5. Clearing
  // h beforehand matters, since it would otherwise still hold 12 from the first call.
  EXPECT_EQ(h.frame_rate, 0);
  EXPECT_EQ(h.channel, 2);
}

}  // namespace
