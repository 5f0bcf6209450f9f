// File playback through the player with the real reader and draw worker, on a
// recording made by the fixture writer: opening shows the first picture, jumps
// and steps, playing through with the blank pictures of a gap, the end
// notifications, and payloads equal to their sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_view_host.h"
#include "r3i_test_util.h"

namespace {

using media::CJpegView;
using player_test::FakeViewHost;
using r3i_test::Bytes;

constexpr std::int64_t kBase = 1622505600;  // 2021-06-01 00:00:00 UTC

class PlayerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("player_file_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // List 0: 96 .. 100 s, list 1: 110 .. 112 s, one picture a second. The two
    // samples alternate so that payloads tell pictures apart.
    r3iw::List a, b;
    for (int s = 96; s <= 100; ++s) a.pictures.push_back(r3i_test::Pic(kBase + s, 0, s % 2));
    for (int s = 110; s <= 112; ++s) b.pictures.push_back(r3i_test::Pic(kBase + s, 0, s % 2));
    path_ = dir_ + "/rec.r3i";
    r3iw::Options options;
    options.index_sum = true;  // present, unused in playback
    const Bytes file = r3i_test::Make({a, b}, options);
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                 static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override {
    view_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The shown picture's JPEG bytes.
  Bytes Shown() {
    Bytes out(1 << 16);
    std::size_t n = out.size();
    if (view_->CopyCurrentJpeg(out.data(), &n) != plat::S_OK) return {};
    out.resize(n);
    return out;
  }
  std::string Date(std::int64_t s) { return CJpegView::FormatDate(kBase + s + 9 * 3600); }  // zone +9:00

  std::string dir_, path_;
  FakeViewHost host_;
  std::unique_ptr<CJpegView> view_ = std::make_unique<CJpegView>(&host_);
};

TEST_F(PlayerFile, OpenJumpStepAndPlayThrough) {
  EXPECT_FALSE(view_->SetFileName(dir_ + "/missing.r3i", 0));
  EXPECT_EQ(view_->GetPlayState(), 0);
  ASSERT_TRUE(view_->SetFileName(path_, 0));
  EXPECT_EQ(view_->GetPlayState(), 4);
  EXPECT_EQ(view_->GetPreviousState(), 3);
  EXPECT_EQ(view_->GetFrameDate(), Date(96));
  EXPECT_EQ(Shown(), r3i_test::SampleJpeg(96 % 2));
  EXPECT_EQ(view_->GetVirtualFileTop(), "2021/06/01 00:01:36:000");
  EXPECT_EQ(view_->GetVirtualFileEnd(), "2021/06/01 00:01:52:000");

  // A jump between pictures shows the earlier one, stamped with the requested time.
  // (Pauses of 250 ms keep the decode thinning's first second from skipping.)
  host_.Pump(250);
  ASSERT_EQ(view_->Jump("2021/06/01 00:01:38:500"), plat::S_OK);
  EXPECT_EQ(view_->GetFrameDate(), Date(98));
  EXPECT_EQ(view_->GetFrameMsec(), 50);
  EXPECT_EQ(Shown(), r3i_test::SampleJpeg(98 % 2));
  EXPECT_EQ(view_->GetVirtualFrameDate(), Date(98) + ":500");
  EXPECT_EQ(view_->Jump("not a time"), plat::E_FAIL);

  // Position texts after jumps: on a picture, between two, into the gap's blanks.
  struct Jumped {
    const char* to;
    std::int64_t shown_s;
    int msec;
    const char* virtual_ms;
    std::int64_t next_s;
  } jumps[] = {
      {"2021/06/01 00:01:37:000", 97, 0, ":000", 98},
      {"2021/06/01 00:01:39:250", 99, 25, ":250", 100},
      {"2021/06/01 00:01:45:000", 105, 0, ":000", 106},
  };
  for (const Jumped& j : jumps) {
    host_.Pump(250);
    ASSERT_EQ(view_->Jump(j.to), plat::S_OK) << j.to;
    EXPECT_EQ(view_->GetFrameDate(), Date(j.shown_s)) << j.to;
    EXPECT_EQ(view_->GetFrameMsec(), j.msec) << j.to;
    EXPECT_EQ(view_->GetVirtualFrameDate(), Date(j.shown_s) + j.virtual_ms) << j.to;
    EXPECT_EQ(view_->GetNextFrameDate(), Date(j.next_s) + ":000") << j.to;
  }
  EXPECT_EQ(host_.width, 10);  // 105 s: a blank picture
  host_.Pump(250);
  ASSERT_EQ(view_->Jump("2021/06/01 00:01:38:500"), plat::S_OK);

  // Step forward: the later picture, shown on ShowImage.
  host_.ClearPosts();
  host_.Pump(250);
  ASSERT_EQ(view_->NextImage(), plat::S_OK);
  EXPECT_EQ(view_->GetNextFrameDate(), Date(99) + ":000");
  ASSERT_EQ(view_->ShowImage(), plat::S_OK);
  ASSERT_TRUE(host_.PumpUntil([&] { return view_->GetFrameDate() == Date(99); }, 3000));
  host_.Pump(50);
  EXPECT_EQ(Shown(), r3i_test::SampleJpeg(99 % 2));
  EXPECT_EQ(host_.Count(media::kNotifyImageReady), 1);

  // Play through from the start, four times faster: 8 pictures and 9 blank ones
  // (101 to 109 s), then FileEnd after the run-out notification.
  view_->SetSyncPlayAdjust(0.25);
  ASSERT_EQ(view_->Stop(), plat::S_OK);
  EXPECT_EQ(view_->IsFilePlayback(), 0);
  host_.Pump(250);
  host_.ClearPosts();
  ASSERT_EQ(view_->StartFile(0), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 3);
  EXPECT_EQ(view_->GetPlayFileStatus(), 3);
  std::vector<std::string> seen;
  ASSERT_TRUE(host_.PumpUntil(
      [&] {
        const std::string d = view_->GetFrameDate();
        if (!d.empty() && (seen.empty() || seen.back() != d)) seen.push_back(d);
        return host_.Count(media::kNotifyFileEnd) >= 1;
      },
      20000));
  ASSERT_EQ(seen.size(), 17u);  // 96 .. 112 s, in order
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], Date(96 + static_cast<std::int64_t>(i)));
  int blanks = 0, pictures = 0;
  for (int w : host_.Widths()) (w == 10 ? blanks : pictures)++;
  EXPECT_EQ(blanks, 9);
  EXPECT_EQ(pictures, 8);
  std::vector<plat::WPARAM> order;
  for (const auto& p : host_.Posts())
    if (p.code >= 23 && p.code <= 27) order.push_back(p.code);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], media::kNotifyFileOut);
  EXPECT_EQ(order.back(), media::kNotifyFileEnd);
  EXPECT_EQ(Shown(), r3i_test::SampleJpeg(112 % 2));
  ASSERT_EQ(view_->CloseFile(), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 0);
  EXPECT_EQ(view_->StartFile(0), plat::E_FAIL);
}

// A record gap time above the gap plays it without blank pictures; a pause and
// resume of file playback goes on from where it stood.
TEST_F(PlayerFile, NoBlanksAboveTheGapAndResume) {
  view_->SetRecordGapTime(20000);
  view_->SetSyncPlayAdjust(0.25);
  ASSERT_TRUE(view_->SetFileName(path_, 1));  // opened paused
  EXPECT_EQ(view_->GetPlayState(), 4);
  ASSERT_EQ(view_->StartFile(0), plat::S_OK);
  host_.Pump(600);
  ASSERT_EQ(view_->Suspend(), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 4);
  const std::string at = view_->GetVirtualFrameDate();
  host_.Pump(300);
  EXPECT_EQ(view_->GetVirtualFrameDate(), at);
  host_.ClearPosts();
  ASSERT_EQ(view_->Suspend(), plat::S_OK);  // resume
  EXPECT_EQ(view_->GetPlayState(), 3);
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.Count(media::kNotifyFileEnd) >= 1; }, 20000));
  for (int w : host_.Widths()) EXPECT_NE(w, 10);
  EXPECT_LT(host_.Widths().size(), 8u);
  EXPECT_GE(view_->GetVirtualFrameDate(), at);
  // A virtual end's milliseconds are rounded up to a multiple of 10.
  ASSERT_EQ(view_->SetVirtualFileEnd("2021/06/01 00:01:53:123", 1), plat::S_OK);
  EXPECT_EQ(view_->GetVirtualFileEnd(), "2021/06/01 00:01:53:130");
  EXPECT_EQ(view_->SetVirtualFileTop("bad", 1), plat::E_FAIL);
}

}  // namespace
