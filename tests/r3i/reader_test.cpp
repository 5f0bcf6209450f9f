#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_reader_link.h"
#include "media/jpeg_read_thread.h"

namespace {

using media::CJpegReadThread;
using namespace r3i_test;
namespace rr = quenlark::r3i::reason;

std::unique_ptr<quenlark::r3i::IR3File> Mem(const Bytes& bytes) {
  // The reader owns its file; keep a copy of the bytes beside it.
  struct Owning : quenlark::r3i::IR3File {
    explicit Owning(Bytes b) : bytes(std::move(b)), mem(bytes.data(), bytes.size()) {}
    std::uint64_t LengthBytes() const override { return mem.LengthBytes(); }
    std::size_t ReadAt(std::uint64_t o, void* b, std::size_t n) override { return mem.ReadAt(o, b, n); }
    Bytes bytes;
    quenlark::r3i::CMemoryR3File mem;
  };
  return std::make_unique<Owning>(bytes);
}

// Player-driven playback: read one frame and step by speed, until the step fails.
std::vector<FakeReaderLink::Frame> PlayByHand(CJpegReadThread& reader, FakeReaderLink& link, int speed = 1) {
  for (int guard = 0; guard < 10000; ++guard) {
    EXPECT_TRUE(reader.Read(1, speed > 0 ? 1 : -1, 0, true));
    if (!reader.Step(speed)) break;
  }
  return link.Drain();
}

// Two lists, the first ending at 100.000 s, the second starting at 110.000 s.
std::vector<r3iw::List> GapFile() {
  std::vector<r3iw::List> lists(2);
  lists[0].pictures = {Pic(99, 0, 0), Pic(99, 50, 1), Pic(100, 0, 0)};
  lists[1].pictures = {Pic(110, 0, 1), Pic(111, 0, 0)};
  return lists;
}

class ReaderTest : public ::testing::Test {
 protected:
  FakeReaderLink link;
  CJpegReadThread reader{&link};
};

TEST_F(ReaderTest, OpenFailures) {
  struct Case {
    const char* damage;
    plat::LPARAM err;  // 0: no event
    const char* reason;
  } cases[] = {
      {"checksum", media::kErrFileInvalid, rr::kR3BlockData},
      {"start-signature", media::kErrFileInvalid, rr::kR3BlockData},
      {"end-signature", media::kErrFileInvalid, rr::kR3BlockData},
      {"block-size", media::kErrFileInvalid, rr::kR3BlockData},
      {"file-size", 0, rr::kFileSize},
      {"list-offset", 0, rr::kListHeaderRead},
      {"index-offset", 0, rr::kIndexHeaderRead},
      {"list-count", 0, rr::kListRead},
      {"list-signature", 0, rr::kListHeaderData},
      {"index-signature", 0, rr::kIndexHeaderData},
      {"index-count", 0, rr::kListData},
      {"zero-sectors", 0, rr::kIndexData},
      {"data-offset", 0, rr::kIndexData},
      {"index-sum-offset", 0, rr::kIndexSumRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    link.posts.clear();
    r3iw::Options opt;
    opt.damage = c.damage;
    opt.index_sum = true;
    EXPECT_FALSE(reader.OpenFile(Mem(Make(GapFile(), opt))));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(Str(reader.LastReason()), Str(c.reason));
    if (c.err) {
      EXPECT_EQ(link.posts, (decltype(link.posts){{media::kNotifyError, c.err}}));
    } else {
      EXPECT_TRUE(link.posts.empty());
    }
  }
  // A path that cannot be opened posts 1013.
  link.posts.clear();
  EXPECT_FALSE(reader.OpenFile("/nonexistent/a.r3i"));
  EXPECT_EQ(link.posts, (decltype(link.posts){{media::kNotifyError, media::kErrFileOpenFailed}}));
  EXPECT_EQ(Str(reader.LastReason()), media::read_reason::kOpen);
  // No list, or no list with pictures: nothing to play.
  for (const auto& lists : {std::vector<r3iw::List>{}, std::vector<r3iw::List>(2)}) {
    link.posts.clear();
    EXPECT_FALSE(reader.OpenFile(Mem(Make(lists))));
    EXPECT_EQ(Str(reader.LastReason()), media::read_reason::kFirstSeek);
    EXPECT_TRUE(link.posts.empty());
  }
  // Requests without a file fail.
  EXPECT_FALSE(reader.Read(1, 1, 0, true));
  EXPECT_FALSE(reader.Step(1));
  EXPECT_FALSE(reader.SeekTimeMs(0));
  EXPECT_EQ(reader.Start(), 0);
}

// The gap between the lists plays as blank pictures once a second, unless it is
// shorter than the record gap time.
TEST_F(ReaderTest, GapBetweenLists) {
  struct Case {
    int gap_ms;
    int blanks;
  } cases[] = {{500, 9}, {1000, 9}, {9999, 9}, {10000, 0}, {20000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    const auto lists = GapFile();
    ASSERT_TRUE(reader.OpenFile(Mem(Make(lists))));
    reader.SetRecordGapTime(c.gap_ms);
    ASSERT_TRUE(reader.SeekTimeMs(0));
    const auto frames = PlayByHand(reader, link);
    ASSERT_EQ(frames.size(), 5u + c.blanks);
    std::vector<std::int64_t> want = {99000, 99500, 100000};
    for (int s = 101; s < 101 + c.blanks; ++s) want.push_back(s * 1000);
    want.insert(want.end(), {110000, 111000});
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].time_ms, want[i]) << i;
      const bool blank = i >= 3 && i < 3u + c.blanks;
      const Bytes& source = blank ? link.blank : lists[i < 3 ? 0 : 1].pictures[i < 3 ? i : i - 3 - c.blanks].jpeg;
      EXPECT_EQ(frames[i].data, source) << i;
      EXPECT_EQ(frames[i].header.next_valid, blank ? 1 : 0) << i;
      if (blank) {
        EXPECT_EQ(frames[i].header.next_seconds, 110u);
      }
    }
    EXPECT_EQ(link.queue.GetTotal(), 0);
  }
}

TEST_F(ReaderTest, SeekAndStep) {
  ASSERT_TRUE(reader.OpenFile(Mem(Make(GapFile()))));
  std::int64_t first = 0, last = 0;
  ASSERT_TRUE(reader.GetRange(&first, &last));
  EXPECT_EQ(first, 99000);
  EXPECT_EQ(last, 111000);
  EXPECT_TRUE(reader.IsAtTop());
  struct Case {
    std::int64_t seek_ms;
    int step;              // 0: none
    std::int64_t want_ms;  // time of the frame read after
    std::size_t want_bytes;  // 0: any
  } cases[] = {
      {99300, 0, 99300, 0},   // the earlier picture, stamped with the requested time
      {99300, -1, 99000, 0},  // step back: that same picture
      {99300, 1, 99500, 0},   // step forward: the later one
      {99500, 0, 99500, 0},   // exact
      {0, 0, 99000, 0},       // the start of the range
      {105500, 0, 105500, 0}, // inside the gap: the blank of 105 s stamped 105.5
      {105500, -1, 105000, 0},
      {111000, 0, 111000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek_ms);
    ASSERT_TRUE(reader.SeekTimeMs(c.seek_ms));
    if (c.step) {
      ASSERT_TRUE(reader.Step(c.step));
    }
    ASSERT_TRUE(reader.Read(1, 1, 0, true));
    const auto frames = link.Drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].time_ms, c.want_ms);
  }
  EXPECT_FALSE(reader.SeekTimeMs(98999));
  EXPECT_FALSE(reader.SeekTimeMs(111001));
  // The ends: a step past them fails once the position stands there.
  ASSERT_TRUE(reader.SeekTimeMs(111000));
  EXPECT_TRUE(reader.IsAtEnd());
  EXPECT_FALSE(reader.Step(1));
  ASSERT_TRUE(reader.SeekTimeMs(99500));
  EXPECT_TRUE(reader.Step(-5));
  EXPECT_TRUE(reader.IsAtTop());
  EXPECT_FALSE(reader.Step(-1));
  // The virtual range reaches before and after the recording.
  EXPECT_TRUE(reader.SetVirtualTop(95500));
  EXPECT_EQ(reader.GetVirtualTop(), 95500);
  EXPECT_TRUE(reader.SetVirtualEnd(113000));
  EXPECT_FALSE(reader.SetVirtualTop(0));
  EXPECT_FALSE(reader.SetVirtualEnd(100000));
  ASSERT_TRUE(reader.SeekTimeMs(0));
  std::vector<std::int64_t> times;
  for (const auto& f : PlayByHand(reader, link)) times.push_back(f.time_ms);
  EXPECT_EQ(times, (std::vector<std::int64_t>{95500, 96000, 97000, 98000, 99000, 99500, 100000, 101000, 102000,
                                               103000, 104000, 105000, 106000, 107000, 108000, 109000, 110000,
                                               111000, 112000, 113000}));
}

TEST_F(ReaderTest, Settings) {
  struct Case {
    int speed;
    bool ok;
  } speeds[] = {{0, false}, {201, false}, {-201, false}, {-200, true}, {200, true}, {1, true}, {-1, true}};
  for (const Case& c : speeds) EXPECT_EQ(reader.SetSpeed(c.speed), c.ok) << c.speed;
  EXPECT_EQ(reader.GetSpeed(), -1);
  EXPECT_FALSE(reader.SetRateFactor(-1));
  EXPECT_TRUE(reader.SetRateFactor(0));
  EXPECT_EQ(reader.RateLimit(), 0.0);
  // The pixel budget is the first picture's size (16 x 16).
  ASSERT_TRUE(reader.OpenFile(Mem(Make(GapFile()))));
  EXPECT_EQ(reader.GetPixelBudget(), 256u);
  ASSERT_TRUE(reader.SetRateFactor(1));
  EXPECT_DOUBLE_EQ(reader.RateLimit(), 0.1 * 1200);
}

// Backwards and fast playback by hand.
TEST_F(ReaderTest, SpeedAndDirection) {
  std::vector<r3iw::List> lists(1);
  for (int i = 0; i < 10; ++i) lists[0].pictures.push_back(Pic(200 + i, 0, i));
  struct Case {
    int speed;
    std::int64_t from_ms;
    std::vector<std::int64_t> want_s;
  } cases[] = {
      {4, 200000, {200, 204, 208, 209}},  // the last step stops at the end
      {-1, 209000, {209, 208, 207, 206, 205, 204, 203, 202, 201, 200}},
      {-3, 209000, {209, 206, 203, 200}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(reader.OpenFile(Mem(Make(lists))));
    ASSERT_TRUE(reader.SetSpeed(c.speed));
    ASSERT_TRUE(reader.SeekTimeMs(c.from_ms));
    std::vector<std::int64_t> got;
    for (const auto& f : PlayByHand(reader, link, c.speed)) got.push_back(f.time_ms / 1000);
    EXPECT_EQ(got, c.want_s) << c.speed;
  }
}

// Stop marks end unforced passes; forced reads pass them.
TEST_F(ReaderTest, StopMark) {
  auto lists = GapFile();
  lists[1].stop_mark = true;
  ASSERT_TRUE(reader.OpenFile(Mem(Make(lists))));
  ASSERT_TRUE(reader.SeekTimeMs(110000));
  struct Case {
    int direction, end_code;
    plat::WPARAM code;
    plat::LPARAM value;
  } cases[] = {{1, 0, media::kNotifyListEndForward, 3},
               {-1, 0, media::kNotifyListEndBackward, 3},
               {1, 1, media::kNotifyStopMark, 0}};
  for (const Case& c : cases) {
    link.posts.clear();
    EXPECT_TRUE(reader.Read(1, c.direction, c.end_code, false));
    EXPECT_TRUE(link.Drain().empty());
    EXPECT_EQ(link.posts, (decltype(link.posts){{c.code, c.value}}));
  }
  EXPECT_TRUE(reader.Read(1, 1, 0, true));
  EXPECT_EQ(link.Drain().size(), 1u);
}

// Each picture comes out as its own JPEG, without the padding of its sectors, in
// both sector-count modes and however many sectors it spans; the queue's total
// counts the delivered bytes only.
TEST_F(ReaderTest, PayloadsAreTheirJpegs) {
  std::vector<r3iw::List> lists(1);
  lists[0].pictures = {Pic(100, 0, 0), Pic(101, 0, 1), Pic(102, 0, 0)};
  lists[0].pictures[2].min_sectors = 3;
  struct Case {
    std::uint32_t mode;
    bool index_sum;
  } cases[] = {{1, false}, {0, false}, {1, true}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.index_sum);
    r3iw::Options opt;
    opt.sector_mode = c.mode;
    opt.index_sum = c.index_sum;
    ASSERT_TRUE(reader.OpenFile(Mem(Make(lists, opt))));
    reader.SetRecordGapTime(60000);
    ASSERT_TRUE(reader.SeekTimeMs(0));
    ASSERT_TRUE(reader.Read(1, 1, 0, true));
    EXPECT_EQ(link.queue.GetTotal(), static_cast<std::int64_t>(lists[0].pictures[0].jpeg.size()));
    link.Drain();
    const auto frames = PlayByHand(reader, link);
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i].data, lists[0].pictures[i].jpeg) << i;
      EXPECT_EQ(frames[i].header.data_size, lists[0].pictures[i].jpeg.size()) << i;
    }
    EXPECT_EQ(reader.GetBytesRead(), lists[0].pictures[2].jpeg.size());
  }
}

// A picture larger than the player's work buffer is skipped: a read delivers
// the next one in the direction of play, and the only one delivers nothing.
TEST_F(ReaderTest, PictureLargerThanWorkBufferIsSkipped) {
  std::vector<r3iw::List> lists(1);
  lists[0].pictures = {Pic(100), Pic(101), Pic(102)};
  lists[0].pictures[1].min_sectors = media::kMaxFilePictureBytes / 2048 + 1;
  r3iw::Options opt;
  opt.sector_mode = 0;
  ASSERT_TRUE(reader.OpenFile(Mem(Make(lists, opt))));
  for (int direction : {1, -1}) {
    ASSERT_TRUE(reader.SeekTimeMs(101000));
    EXPECT_TRUE(reader.Read(1, direction, 0, true));
    const auto frames = link.Drain();
    ASSERT_EQ(frames.size(), 1u) << direction;
    EXPECT_EQ(frames[0].header.seconds, direction > 0 ? 102u : 100u);
  }
  std::vector<r3iw::List> alone(1);
  alone[0].pictures = {Pic(100)};
  alone[0].pictures[0].min_sectors = media::kMaxFilePictureBytes / 2048 + 1;
  ASSERT_TRUE(reader.OpenFile(Mem(Make(alone, opt))));
  EXPECT_TRUE(reader.Read(1, 1, 0, true));
  EXPECT_TRUE(link.Drain().empty());
  EXPECT_EQ(link.queue.GetTotal(), 0);
}

}  // namespace
