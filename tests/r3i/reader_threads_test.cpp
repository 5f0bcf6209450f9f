#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_reader_link.h"
#include "media/jpeg_file.h"
#include "media/jpeg_read_thread.h"

namespace {

using media::CJpegReadThread;
using namespace r3i_test;

// Waits until the reader's thread has ended its pass.
bool WaitIdle(CJpegReadThread& reader) {
  for (int i = 0; i < 2000 && reader.IsBusy(); ++i) usleep(1000);
  return !reader.IsBusy();
}

class ReaderThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/r3i-reader-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string WriteFile(const std::vector<r3iw::List>& lists, const r3iw::Options& options = {}) {
    const std::string path = dir_ + "/f" + std::to_string(files_++) + ".r3i";
    const Bytes bytes = Make(lists, options);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string dir_;
  int files_ = 0;
  FakeReaderLink link;
  CJpegReadThread reader{&link};
};

// 30 pictures a second for 10 s.
std::vector<r3iw::List> TenSeconds(const Bytes& jpeg) {
  std::vector<r3iw::List> lists(1);
  for (int i = 0; i < 300; ++i) {
    r3iw::Picture p;
    p.jpeg = jpeg;
    p.seconds = 1000 + i / 30;
    p.hundredths = (i % 30) * 10 / 3;
    lists[0].pictures.push_back(p);
  }
  return lists;
}

// The running reader delivers every picture in order, byte for byte, and ends.
TEST_F(ReaderThreadTest, RunsThroughTheFile) {
  std::vector<r3iw::List> lists(2);
  for (int i = 0; i < 40; ++i) lists[i / 20].pictures.push_back(Pic(100 + i + (i >= 20 ? 5 : 0), i % 100, i));
  ASSERT_TRUE(reader.OpenFile(WriteFile(lists)));
  reader.SetRecordGapTime(60000);  // no blanks
  ASSERT_TRUE(reader.SeekTimeMs(0));
  ASSERT_EQ(reader.Start(), 1);
  ASSERT_TRUE(WaitIdle(reader));
  const auto frames = link.Drain();
  ASSERT_EQ(frames.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(frames[i].data, lists[i / 20].pictures[i % 20].jpeg) << i;
  }
  EXPECT_EQ(Str(reader.LastReason()), media::read_reason::kEnd);
}

// A picture larger than the player's work buffer is skipped; the pass goes
// on to the end.
TEST_F(ReaderThreadTest, RunPassesOverAPictureLargerThanTheWorkBuffer) {
  std::vector<r3iw::List> lists(1);
  for (int i = 0; i < 5; ++i) lists[0].pictures.push_back(Pic(100 + i));
  lists[0].pictures[2].min_sectors = media::kMaxFilePictureBytes / 2048 + 1;
  r3iw::Options opt;
  opt.sector_mode = 0;
  ASSERT_TRUE(reader.OpenFile(WriteFile(lists, opt)));
  reader.SetRecordGapTime(60000);
  ASSERT_TRUE(reader.SeekTimeMs(0));
  ASSERT_EQ(reader.Start(), 1);
  ASSERT_TRUE(WaitIdle(reader));
  const auto frames = link.Drain();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].header.seconds, 103u);
  EXPECT_EQ(Str(reader.LastReason()), media::read_reason::kEnd);
}

// Rate factor 10 at 640 x 480 gives one picture a second; 0 thins nothing; a small
// factor still delivers. Dropped pictures leave the queue's byte total right.
TEST_F(ReaderThreadTest, RateLimit) {
  const std::string jpeg_path = dir_ + "/vga.jpg";
  std::vector<std::uint8_t> grey(640 * 480 * 3, 128);
  ASSERT_EQ(media::SaveJpegFile(jpeg_path.c_str(), grey.data(), 640, 480, 0, 10), 0);
  const Bytes vga = ReadFile(jpeg_path);
  const std::string ten_seconds = WriteFile(TenSeconds(vga));
  // Pictures of one time are under any limit (a seek to their time lands on the
  // last of them, so the test steps back to the first).
  auto same = TenSeconds(vga);
  for (auto& p : same[0].pictures) p.seconds = 1000, p.hundredths = 0;
  const std::string one_time = WriteFile(same);
  struct Case {
    const std::string& path;
    int factor;
    std::size_t want;
  } cases[] = {{ten_seconds, 0, 300}, {ten_seconds, 10, 10}, {ten_seconds, 1, 1}, {ten_seconds, 30, 30},
               {one_time, 10, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    ASSERT_TRUE(reader.OpenFile(c.path));
    EXPECT_EQ(reader.GetPixelBudget(), 640u * 480u);
    ASSERT_TRUE(reader.SetRateFactor(c.factor));
    if (&c.path == &one_time) {
      ASSERT_TRUE(reader.Step(-299));
      ASSERT_TRUE(reader.IsAtTop());
    }
    ASSERT_EQ(reader.Start(), 1);
    ASSERT_TRUE(WaitIdle(reader));
    const std::int64_t total = link.queue.GetTotal();
    const auto frames = link.Drain();
    EXPECT_NEAR(double(frames.size()), double(c.want), 1.0);
    std::int64_t sum = 0;
    for (const auto& f : frames) sum += f.data.size();
    EXPECT_EQ(total, sum);
    EXPECT_EQ(link.queue.GetTotal(), 0);
  }
}

// A stop mark ends the running reader at its list and tells the draw worker.
TEST_F(ReaderThreadTest, StopMarkStopsTheRunningReader) {
  std::vector<r3iw::List> lists(2);
  lists[0].pictures = {Pic(100), Pic(101)};
  lists[1].pictures = {Pic(102), Pic(103)};
  lists[1].stop_mark = true;
  ASSERT_TRUE(reader.OpenFile(WriteFile(lists)));
  ASSERT_EQ(reader.Start(), 1);
  ASSERT_TRUE(WaitIdle(reader));
  EXPECT_EQ(link.Drain().size(), 2u);
  std::lock_guard<std::mutex> hold(link.mu);
  EXPECT_EQ(link.edges, (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}}));
}

// Opening while the reader runs stops the thread before taking the lock. The
// running pass asks for the queue (slowly here) before it takes the lock, so an
// open that took the lock first would wait for a thread stuck on that lock.
TEST_F(ReaderThreadTest, OpenWhileRunning) {
  const std::string path = WriteFile(TenSeconds(SampleJpeg(0)));
  link.stall_us = 20000;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(reader.OpenFile(path));
    ASSERT_EQ(reader.Start(), 1);
    usleep(5000);  // the pass now waits for the queue, before its lock
  }
  reader.Close();
  EXPECT_FALSE(reader.IsBusy());
  EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
