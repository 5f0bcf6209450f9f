// The JPEG player with its real workers against camsim and ffmpeg on 127.0.0.1:
// live viewing, paced live buffering, pull playback, one-shot pictures, and
// commands while frames are drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/under_tsan.h"
#include "fake_view_host.h"
#include "media/jpeg_file.h"
#include "peers.h"


namespace {

#if defined(QUENLARK_UNDER_TSAN)
constexpr double kFastPlayGain = 1.4;
#else
constexpr double kFastPlayGain = 2.0;
#endif

using media::CJpegView;
using player_test::FakeViewHost;

std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

class PlayerLive : public ::testing::Test {
 protected:
  // Starts camsim with extra options (on port, or a free one); its port.
  int StartCamsim(httptest::Peer& peer, std::vector<std::string> extra = {}, int port = 0) {
    const std::string log = dir_ / ("camsim" + std::to_string(++camsims_));
    std::vector<std::string> argv = {BinDir() + "/camsim", "--port", std::to_string(port), "--size", "320x240"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    EXPECT_TRUE(peer.Start(argv, dir_.path(), log));
    const int p = httptest::PortFromFirstLine(peer, log + ".out", "camsim listening on http://127.0.0.1:");
    EXPECT_NE(p, 0) << httptest::ReadFile(log + ".err");
    return p;
  }
  void Aim(int port, const std::string& push, const std::string& pull = "") {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    view_->SetHttpPort(port);
    view_->SetRetryTime(1);
    view_->SetHttpTimeout(5);
    view_->SetJPEGPushUrl(base + push);
    view_->SetJPEGPushStopUrl(base + "/stop");
    view_->SetJPEGPullUrl(base + pull);
  }
  std::string Base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  bool Drawn(int n, int ms = 10000) {
    const int from = host_.drawn;
    return host_.PumpUntil([&] { return host_.drawn >= from + n; }, ms);
  }
  // Index of the first Err value v at or after position from; -1 when none.
  static int IndexOf(const std::vector<plat::LPARAM>& errs, plat::LPARAM v, int from = 0) {
    for (int i = from; i < static_cast<int>(errs.size()); ++i)
      if (errs[i] == v) return i;
    return -1;
  }

  httptest::TempDir dir_;
  int camsims_ = 0;
  FakeViewHost host_;
  std::unique_ptr<CJpegView> view_ = std::make_unique<CJpegView>(&host_);
};

// Live pictures from camsim and from ffmpeg's mpjpeg server are decoded and
// drawn for as long as the stream lasts; the last one can be copied.
TEST_F(PlayerLive, LiveDrawnContinuously) {
  httptest::Peer cam;
  const int port = StartCamsim(cam, {"--fps", "25"});
  Aim(port, "/live");
  ASSERT_EQ(view_->StartLive(), plat::S_OK);
  EXPECT_EQ(view_->StartLive(), plat::S_OK);  // already live
  EXPECT_EQ(view_->GetPlayState(), 1);
  ASSERT_TRUE(Drawn(40)) << host_.drawn;
  EXPECT_EQ(host_.width, 320);
  EXPECT_FALSE(view_->GetFrameDate().empty());
  EXPECT_EQ(view_->GetStatus1(), 1);
  std::vector<std::uint8_t> copy(1 << 20);
  std::size_t n = copy.size();
  ASSERT_EQ(view_->CopyCurrentJpeg(copy.data(), &n), plat::S_OK);
  media::JpegSize size{};
  EXPECT_TRUE(media::GetJpegSize(copy.data(), n, &size));
  EXPECT_EQ(size.width, 320);
  std::size_t tiny = 10;
  EXPECT_EQ(view_->CopyCurrentJpeg(copy.data(), &tiny), plat::E_FAIL);
  ASSERT_EQ(view_->StopLive(), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 0);
  EXPECT_EQ(view_->GetFrameDate(), "");  // the picture is cleared

  const int ff_port = httptest::FreePort();
  httptest::Peer ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25", "-frames:v", "100", "-c:v", "mjpeg", "-f", "mpjpeg",
                            "-boundary_tag", "myboundary", "-listen", "1", Base(ff_port) + "/"},
                           dir_.path(), dir_ / "ffmpeg"));
  for (int i = 0; i < 1000 && !httptest::Listening(ff_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(httptest::Listening(ff_port));
  Aim(ff_port, "/");
  view_->SetRetryCount(0);  // ffmpeg serves one client
  const int before = host_.drawn;
  ASSERT_EQ(view_->StartLive(), plat::S_OK);
  ASSERT_TRUE(Drawn(40)) << httptest::ReadFile(dir_ / "ffmpeg.err");
  EXPECT_GE(host_.drawn - before, 40);
  ASSERT_EQ(view_->StopLive(), plat::S_OK);
}

// Without a stop URL StopLive refuses and the stream goes on; the player can
// still be destroyed while live.
TEST_F(PlayerLive, StopLiveWithoutStopUrlKeepsStreaming) {
  httptest::Peer cam;
  const int port = StartCamsim(cam, {"--fps", "25"});
  Aim(port, "/live");
  view_->SetJPEGPushStopUrl("");
  ASSERT_EQ(view_->StartLive(), plat::S_OK);
  ASSERT_TRUE(Drawn(5));
  EXPECT_EQ(view_->StopLive(), plat::E_FAIL);
  EXPECT_EQ(view_->GetPlayState(), 1);
  ASSERT_TRUE(Drawn(5));
  view_.reset();
}

// Paced live viewing: pictures come out at the spacing of their stamps; a
// stream that stops gives 6001, then 6004 each cycle, then 6005 once it returns.
TEST_F(PlayerLive, PacedLiveStarvesAndRefills) {
  auto cam = std::make_unique<httptest::Peer>();
  const int port = StartCamsim(*cam, {"--fps", "10"});
  Aim(port, "/live");
  view_->SetRetryCount(-1);
  view_->SetReceiveWaitTime(1000);
  ASSERT_EQ(view_->GetReceiveWaitTime(), 1000);
  ASSERT_EQ(view_->StartLive(), plat::S_OK);
  ASSERT_TRUE(Drawn(20));
  // Display spacing: camsim stamps are 100 ms apart (a generous bound).
  const std::vector<plat::DWORD> times = host_.DrawTimes();
  ASSERT_GE(times.size(), 20u);
  const double mean = static_cast<double>(times.back() - times[times.size() - 15]) / 14.0;
  EXPECT_GT(mean, 50.0);
  EXPECT_LT(mean, 200.0);
  EXPECT_EQ(IndexOf(host_.Errors(), 6004), -1);
  cam.reset();  // the stream stops
  ASSERT_TRUE(host_.PumpUntil([&] { return IndexOf(host_.Errors(), 6004) >= 0; }, 15000));
  cam = std::make_unique<httptest::Peer>();
  ASSERT_EQ(StartCamsim(*cam, {"--fps", "10"}, port), port);
  ASSERT_TRUE(host_.PumpUntil([&] { return IndexOf(host_.Errors(), 6005) >= 0; }, 20000));
  const std::vector<plat::LPARAM> errs = host_.Errors();
  const int started = IndexOf(errs, 6001);
  const int dry = IndexOf(errs, 6004);
  const int refilled = IndexOf(errs, 6005);
  EXPECT_GE(started, 0);
  EXPECT_LT(started, dry);
  EXPECT_LT(dry, refilled);
  EXPECT_EQ(IndexOf(errs, 6001, started + 1), -1);  // once per start
  EXPECT_EQ(IndexOf(errs, 6005, refilled + 1), -1);  // only after a 6004 run
  ASSERT_TRUE(Drawn(5));
  ASSERT_EQ(view_->StopLive(), plat::S_OK);
}

// Pull playback from camsim's recorder: start time, pause and resume, steps,
// speed, all play and a one-shot picture.
TEST_F(PlayerLive, PullPlayback) {
  httptest::Peer cam;
  const int port = StartCamsim(cam);
  Aim(port, "/live", "/pull?session=1&start=20210601000010&dir=fwd");
  ASSERT_EQ(view_->StartPlay("2021/06/01 00:00:10"), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 2);
  ASSERT_TRUE(Drawn(10));
  EXPECT_GE(view_->GetFrameDate(), "2021/06/01 00:00:10");
  EXPECT_LT(view_->GetFrameDate(), "2021/06/01 00:00:20");
  EXPECT_EQ(view_->GetStatus1(), 32);

  // Pause: nothing more is drawn; resume: playback goes on.
  ASSERT_EQ(view_->Suspend(), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 4);
  host_.Pump(300);
  const int paused_at = host_.drawn;
  const std::string paused_date = view_->GetFrameDate();
  host_.Pump(500);
  EXPECT_EQ(host_.drawn, paused_at);

  // Synchronous steps answer 0, also right after another command.
  host_.ClearPosts();
  EXPECT_EQ(view_->NextImageSync(), 0);
  EXPECT_EQ(view_->NextImageSync(), 0);
  view_->ShowImage();
  EXPECT_EQ(view_->PrevImageSync(), 0);
  EXPECT_EQ(view_->NextImage(), plat::S_OK);
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.Count(media::kNotifyImageReady) >= 1; }, 5000));
  for (const auto& p : host_.Posts())
    if (p.code == media::kNotifyImageReady) {
      EXPECT_EQ(p.value, 7);  // the file counter
    }

  ASSERT_EQ(view_->Suspend(), plat::S_OK);  // resume
  EXPECT_EQ(view_->GetPlayState(), 2);
  ASSERT_TRUE(Drawn(5));

  // Speed 4: four times the pictures per second of speed 1 (generously).
  auto rate = [&](int ms) {
    const int from = host_.drawn;
    host_.Pump(ms);
    return (host_.drawn - from) * 1000.0 / ms;
  };
  const double at1 = rate(1500);
  view_->SetFastPlay(4);
  host_.Pump(300);
  const double at4 = rate(1500);
  // Under the thread checker decoding, not the pace, bounds the rate.
  EXPECT_GT(at4, at1 * kFastPlayGain) << at1 << " " << at4;
  view_->SetFastPlay(1);
  ASSERT_EQ(view_->StopPlay(), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 0);

  // Reverse: the times go down.
  Aim(port, "/live", "/pull?session=2&start=20210601000020&dir=rev");
  view_->SetShowMode(2);
  ASSERT_EQ(view_->StartPlay(""), plat::S_OK);
  ASSERT_TRUE(Drawn(3));
  const std::string first = view_->GetFrameDate();
  ASSERT_TRUE(Drawn(12));
  EXPECT_LT(view_->GetFrameDate(), first);
  ASSERT_EQ(view_->Stop(), plat::S_OK);
  view_->SetShowMode(0);

  // All play.
  Aim(port, "/live", "/pull?session=3&dir=fwd");
  ASSERT_EQ(view_->StartAllPlay(), plat::S_OK);
  EXPECT_EQ(view_->GetPlayState(), 5);
  ASSERT_TRUE(Drawn(5));
  ASSERT_EQ(view_->StopAllPlay(), plat::S_OK);

  // One-shot: the picture's byte count, and the player stops.
  int bytes = -1;
  ASSERT_EQ(view_->JpegOneView(Base(port) + "/still", &bytes), plat::S_OK);
  EXPECT_GT(bytes, 1000);
  EXPECT_EQ(view_->GetPlayState(), 0);
  EXPECT_EQ(view_->GetPlayFileStatus(), 0);
  (void)paused_date;
}

// A 60 s gap in the recording posts RecordEnd (27) and then RecordStart (26);
// with A-B repeat only pictures between A and B are shown.
TEST_F(PlayerLive, RecordGapAndABRepeat) {
  httptest::Peer cam;
  const int port = StartCamsim(cam, {"--record-gap-after", "10"});
  Aim(port, "/live", "/pull?session=1&dir=fwd");
  view_->SetFastPlay(32);  // the 60 s gap takes under 2 s
  ASSERT_EQ(view_->StartPlay(""), plat::S_OK);
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.Count(26) >= 1; }, 15000));
  std::vector<plat::WPARAM> record;
  for (const auto& p : host_.Posts())
    if (p.code == 26 || p.code == 27) record.push_back(p.code);
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[0], 27u);
  EXPECT_EQ(record[1], 26u);
  EXPECT_GE(view_->GetFrameDate(), "2021/06/01 00:01:01");
  ASSERT_EQ(view_->StopPlay(), plat::S_OK);
  view_->SetFastPlay(1);

  view_->SetABRepeat("2021/06/01 00:00:00:500", "2021/06/01 00:00:00:900", 1);
  Aim(port, "/live", "/pull?session=2&dir=fwd");
  host_.ClearPosts();
  ASSERT_EQ(view_->StartPlay(""), plat::S_OK);
  host_.Pump(2500);
  ASSERT_EQ(view_->StopPlay(), plat::S_OK);
  const std::string shown = view_->GetFrameDate();
  EXPECT_EQ(shown, "2021/06/01 00:00:00");
  EXPECT_GE(view_->GetFrameMsec(), 50);
  EXPECT_LE(view_->GetFrameMsec(), 90);
}

// Commands, getters and repaints from the window thread while live frames are
// drawn on the draw worker's thread (the ThreadSanitizer build runs this).
TEST_F(PlayerLive, CommandsWhileLive) {
  httptest::Peer cam;
  const int port = StartCamsim(cam, {"--fps", "30"});
  Aim(port, "/live?blocks=14,24");
  view_->SetImageAngle(90);
  ASSERT_EQ(view_->StartLive(), plat::S_OK);
  std::vector<std::uint8_t> copy(1 << 20);
  for (int i = 0; i < 200; ++i) {
    host_.Pump(10);
    view_->OnFrameReady();
    std::size_t n = copy.size();
    view_->CopyCurrentJpeg(copy.data(), &n);
    if (plat::HBITMAP b = view_->GetPrintBitmap()) plat::DeleteObject(b);
    (void)view_->GetFrameDate();
    (void)view_->GetVirtualFrameDate();
    (void)view_->GetReceiveFrameRate();
    if (i == 30) view_->ThinningOut();
    if (i == 60 || i == 120) view_->Suspend();  // pause
    if (i == 70 || i == 130) view_->Suspend();  // resume (StartLive2)
  }
  EXPECT_GT(host_.drawn, 10);
  EXPECT_TRUE(view_->IsRotated());
  ASSERT_EQ(view_->Stop(), plat::S_OK);
}

// Start and stop cycles leave nothing behind (the sanitizer builds check).
TEST_F(PlayerLive, ThousandStartStopCycles) {
  httptest::Peer cam;
  const int port = StartCamsim(cam, {"--fps", "30"});
  Aim(port, "/live");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(view_->StartLive(), plat::S_OK);
    if (i % 100 == 0) host_.Pump(50);
    ASSERT_EQ(view_->StopLive(), plat::S_OK);
  }
  host_.Pump(10);
  EXPECT_EQ(view_->GetPlayState(), 0);
  EXPECT_EQ(view_->FrameQueue().GetCount(), 0);
  EXPECT_EQ(view_->FrameQueue().GetTotal(), 0);
}

}  // namespace
