// The JPEG player without a network: settings and their rules, date texts,
// turning, side data, decoding into the drawing entry, SaveFile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../media/media_test_util.h"
#include "fake_view_host.h"
#include "media/blank_picture.h"
#include "media/jpeg_draw_thread.h"
#include "media/jpeg_file.h"
#include "media/jpeg_read_thread.h"
#include "media/jpeg_stream_thread.h"
#include "plat/sync.h"

namespace {

using media::CJpegView;
using player_test::FakeViewHost;

// A test clock for timeGetTime (the decode thinning and the statistics read it).
class FakeClock {
 public:
  // The installed source reads now through this object, so the clock must outlive whatever asks
  // for the time. Tests declare it before the host and the view, which makes it the last to be
  // destroyed.
  FakeClock() {
    plat::SetTimeSourceForTesting([this] { return now.load(); });
  }
  ~FakeClock() { plat::SetTimeSourceForTesting(nullptr); }
  // Time stands still until a test adds to it. It is atomic so that a read from another thread
  // while a test moves it on is no data race.
  std::atomic<plat::DWORD> now{100000};
};

// Puts a header straight into the shown slot, so the date getters have something to format without
// a picture being decoded. The write holds HeaderLock because the headers are shared state.
void SetShown(CJpegView& view, const media::JpegFrameHeader& h) {
  plat::AutoLock hold(view.HeaderLock());
  view.Headers().shown = h;
}
void SetNext(CJpegView& view, const media::JpegFrameHeader& h) {
  plat::AutoLock hold(view.HeaderLock());
  view.Headers().next = h;
}

// Returns only what the command writes to standard output, with trailing line ends removed so it
// compares equal to a plain text. If popen fails the result is empty, which callers must check
// for.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(PlayerSettings, DefaultsAndWhileStoppedRules) {
  CJpegView view(nullptr);
  EXPECT_EQ(view.GetHttpPort(), 80);
  EXPECT_EQ(view.GetProxyPort(), 80);
  EXPECT_EQ(view.GetRetryCount(), 2);
  EXPECT_EQ(view.GetRetryTime(), 10);
  EXPECT_EQ(view.GetHttpTimeout(), 10);
  EXPECT_EQ(view.GetLiveOffRetryTime(), 3);
  EXPECT_EQ(view.GetExtendPullInterval(), 1);
  EXPECT_EQ(view.GetRecordGapTime(), 1000);
  EXPECT_EQ(view.GetUseRecordGapEvent(), 1);
  EXPECT_EQ(view.GetViewWidth(), 640);
  EXPECT_EQ(view.GetViewHeight(), 480);
  EXPECT_DOUBLE_EQ(view.GetFastPlay(), 1.0);
  EXPECT_DOUBLE_EQ(view.GetSyncPlayAdjust(), 1.0);
  EXPECT_EQ(view.GetPlayState(), 0);

  // Range rules.
  view.SetRecordGapTime(40000);
  // Too large a gap time is cut to the upper limit, 40000 becoming 30000.
  EXPECT_EQ(view.GetRecordGapTime(), 30000);
  view.SetUseRecordGapEvent(5);
  EXPECT_EQ(view.GetUseRecordGapEvent(), 1);
  view.SetReceiveWaitTime(200);
  // Too small a wait is raised to 500, but the 5000 that follows is refused rather than cut to a
  // maximum: the 500 from this call stays in force.
  EXPECT_EQ(view.GetReceiveWaitTime(), 500);
  view.SetReceiveWaitTime(5000);
  EXPECT_EQ(view.GetReceiveWaitTime(), 500);
  {
    plat::AutoLock hold(view.HeaderLock());
    view.Headers().record_gap = 1;
  }
  // A gap time of 0 also has to drop a gap that is already flagged, so record_gap is set to 1 by
  // hand first and must read back as 0.
  view.SetRecordGapTime(0);
  EXPECT_EQ(view.GetRecordGap(), 0);

  // Paused from stopped: the "while stopped" settings are ignored, the others taken.
  view.SetJPEGPushUrl("http://127.0.0.1:1/live");
  // Suspend succeeds on a stopped player and gives state 4, which lets the rules for a player that
  // is not stopped be checked without a stream.
  ASSERT_EQ(view.Suspend(), plat::S_OK);
  ASSERT_EQ(view.GetPlayState(), 4);
  view.SetJPEGPushUrl("http://127.0.0.1:1/other");
  view.SetHttpPort(8080);
  view.SetRetryCount(9);
  view.SetHttpTimeout(3);
  view.SetThinningOutCgi("t");
  EXPECT_EQ(view.GetJPEGPushUrl(), "http://127.0.0.1:1/live");
  EXPECT_EQ(view.GetHttpPort(), 80);
  EXPECT_EQ(view.GetRetryCount(), 2);
  EXPECT_EQ(view.GetHttpTimeout(), 3);
  EXPECT_EQ(view.GetThinningOutCgi(), "t");
  ASSERT_EQ(view.Stop(), plat::S_OK);
  EXPECT_EQ(view.GetPlayState(), 0);
  // The same call was ignored in state 4; after Stop it is taken.
  view.SetHttpPort(8080);
  EXPECT_EQ(view.GetHttpPort(), 8080);
  // Commands that need a URL refuse without one.
  view.SetJPEGPushUrl("");
  EXPECT_EQ(view.StartLive(), plat::E_FAIL);
  int bytes = 0;
  EXPECT_EQ(view.JpegOneView("", &bytes), plat::E_FAIL);
  EXPECT_EQ(view.StartFile(0), plat::E_FAIL);  // no open file
}

// StartPlay's start time counts only against queued frames: with an empty
// queue it is cleared with both flags; with one it is kept.
TEST(PlayerSettings, StartPlayTimeNeedsAQueuedFrame) {
  CJpegView view(nullptr);
  EXPECT_EQ(view.StartPlay("2021/06/01 00:00:10"), plat::E_FAIL);  // no pull URL, after the test
  EXPECT_EQ(view.GetStartTime().given, 0);
  EXPECT_EQ(view.GetShowStartFrame(), 0);
  EXPECT_EQ(view.GetStartTime().seconds, 0u);
  media::JpegFrameRecord queued;
  queued.seconds = 1622505609;
  ASSERT_EQ(view.FrameQueue().Push(queued), 0);
  EXPECT_EQ(view.StartPlay("2021/06/01 00:00:10"), plat::E_FAIL);
  EXPECT_EQ(view.GetStartTime().given, 1);
  EXPECT_EQ(view.GetShowStartFrame(), 1);
  EXPECT_EQ(view.GetStartTime().seconds, 1622505610u);
}

// The draw worker's restart of a pulled stream does nothing unless pull
// playback still runs (it may come in after StopPlay).
TEST(PlayerSettings, StreamRestartOnlyDuringPullPlayback) {
  CJpegView view(nullptr);
  view.RestartStream();
  EXPECT_FALSE(view.StreamThread().ThreadExists());
}

TEST(PlayerSettings, SpeedTableAndReaderSpeed) {
  struct Case {
    double speed;
    int thinning;
    int show_mode;
    double stored;
    int reader;
  } cases[] = {
      {4, 1, 0, 4, 4},       {96, 1, 0, 96, 96},    {96, 2, 0, 48, 96}, {0.5, 1, 0, 0.5, 1},
      {-0.5, 1, 0, -0.5, -1}, {0.5, 1, 2, 0.5, -1}, {4, 1, 2, 4, -4},   {8, 1, 0, 8, 8},
  };
  for (const Case& c : cases) {
    CJpegView view(nullptr);
    // Thinning level and show mode go in before the speed because both shape what SetFastPlay
    // produces: 96 with thinning 2 is stored as 48 while the reader still gets 96, and 4 in mode 2
    // is stored as 4 while the reader gets -4. A fraction such as 0.5 gives the reader a whole
    // step of 1.
    view.SetThinningLevel(c.thinning);
    view.SetShowMode(c.show_mode);
    view.SetFastPlay(c.speed);
    EXPECT_DOUBLE_EQ(view.GetFastPlay(), c.stored) << c.speed << " thinning " << c.thinning;
    EXPECT_EQ(view.ReadThread().GetSpeed(), c.reader) << c.speed << " mode " << c.show_mode;
    // A direction set afterwards turns the reader's speed too.
    view.SetShowMode(c.show_mode == 2 ? 0 : 2);
    // Switching between modes 0 and 2 must flip the sign whatever it was. For speed -0.5 the
    // reader starts at -1 in mode 0, so in mode 2 the two reversals cancel and it must no longer
    // be negative.
    EXPECT_EQ(view.ReadThread().GetSpeed() < 0, c.reader > 0) << c.speed << " mode changed from " << c.show_mode;
  }
}

TEST(PlayerSettings, ABRepeatAndParseDateTime) {
  struct Case {
    const char* text;
    int result;
    std::int64_t seconds;
    int ms;
  } cases[] = {
      {"2021/06/01 00:00:05", 0, 1622505605, 0},
      {"2021/06/01 00:00:05:250", 0, 1622505605, 250},
      {"2021/13/01 00:00:00", 0, 1640995200, 0},  // month 13: January of the next year
      {"2021/06/01 00:00", -1, 0, 0},
      {"", -1, 0, 0},
      {"2021/06/01 00:00:05:2500", -1, 0, 0},  // 24 characters
  };
  for (const Case& c : cases) {
    // Both outputs start at -1 so that the failing rows prove something: a refused text must set
    // them to 0, not leave them alone.
    std::int64_t s = -1;
    int ms = -1;
    EXPECT_EQ(CJpegView::ParseDateTime(c.text, &s, &ms), c.result) << c.text;
    EXPECT_EQ(s, c.seconds) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
  CJpegView view(nullptr);
  view.SetABRepeat("2021/06/01 00:00:05:250", "2021/06/01 00:00:09", 1);
  media::JpegPacing p = view.GetPacing();
  EXPECT_EQ(p.ab_repeat, 1);
  // The points are milliseconds since 1970 with the texts read as UTC: 1622505605 s * 1000 + 250
  // ms.
  EXPECT_EQ(p.point_a_ms, 1622505605250);
  EXPECT_EQ(p.point_b_ms, 1622505609000);
  // Switching the repeat off discards the points too, even though the texts passed here are valid.
  view.SetABRepeat("2021/06/01 00:00:05", "2021/06/01 00:00:09", 0);
  p = view.GetPacing();
  EXPECT_EQ(p.ab_repeat, 0);
  EXPECT_EQ(p.point_a_ms, 0);
}

// The date texts with their zone, against GNU date with the same zone as a TZ rule.
TEST(PlayerInfo, FrameDateWithZoneMatchesGnuDate) {
  // The zone column is the expected offset in minutes, positive for sign 0 and negative for sign
  // 1: 5 h 45 min gives 345, and 9 h 30 min with sign 1 gives -570. Sign 2 gives 0 whatever the
  // hours say.
  struct Case {
    std::uint32_t seconds;
    int sign, hours, minutes, hundredths, zone;
  } cases[] = {
      {1622505605, 0, 9, 0, 25, 540},  {1622505605, 1, 9, 30, 0, -570}, {1622505605, 2, 5, 0, 99, 0},
      {946684799, 0, 0, 0, 50, 0},     {951782400, 1, 12, 0, 1, -720},  {2147483647, 0, 14, 0, 7, 840},
      {1709164800, 0, 5, 45, 10, 345},
  };
  CJpegView view(nullptr);
  EXPECT_EQ(view.GetFrameDate(), "");
  EXPECT_EQ(view.GetNextFrameDate(), "");
  for (const Case& c : cases) {
    media::JpegFrameHeader h;
    h.seconds = c.seconds;
    h.hundredths = static_cast<std::uint16_t>(c.hundredths);
    h.tz_sign = static_cast<std::uint8_t>(c.sign);
    h.tz_hours = static_cast<std::uint8_t>(c.hours);
    h.tz_minutes = static_cast<std::uint8_t>(c.minutes);
    SetShown(view, h);
    SetNext(view, h);
    // For sign 0 and 9 hours this becomes XXX-09:00, the reverse of the sign a reader might
    // expect.
    char tz[32];
    // POSIX TZ offsets are west-positive; sign 2 applies no zone.
    std::snprintf(tz, sizeof tz, "XXX%c%02d:%02d", c.sign == 1 ? '+' : '-', c.sign == 2 ? 0 : c.hours,
                  c.sign == 2 ? 0 : c.minutes);
    const std::string expected =
        Shell("TZ=" + std::string(tz) + " date -d @" + std::to_string(c.seconds) + " '+%Y/%m/%d %H:%M:%S'");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(view.GetFrameDate(), expected) << c.seconds << " " << tz;
    char ms[8];
    // Only the next frame's text carries milliseconds. They come from hundredths, so 25 is printed
    // as :250 and 7 as :070.
    std::snprintf(ms, sizeof ms, ":%03d", c.hundredths * 10);
    EXPECT_EQ(view.GetNextFrameDate(), expected + ms);
    EXPECT_EQ(view.GetFrameTimeZone(), c.zone);
    EXPECT_EQ(view.GetNextFrameTimeZone(), c.zone);
    // GetFrameMsec answers in hundredths of a second, not in the milliseconds that the text above
    // shows.
    EXPECT_EQ(view.GetFrameMsec(), c.hundredths);
  }
}

// A w x h picture block: the top-left quadrant red, the rest blue.
std::vector<std::uint8_t> Quadrants(int w, int h) {
  // A block is a 40-byte header followed directly by 4 bytes per pixel with no row padding, so 64
  // x 32 takes 40 + 8192 bytes.
  std::vector<std::uint8_t> block(40 + static_cast<std::size_t>(w) * h * 4);
  plat::BITMAPINFOHEADER hdr{};
  hdr.biSize = 40;
  hdr.biWidth = w;
  hdr.biHeight = h;
  hdr.biPlanes = 1;
  hdr.biBitCount = 32;
  hdr.biSizeImage = static_cast<std::uint32_t>(w * h * 4);
  std::memcpy(block.data(), &hdr, 40);
  for (int row = 0; row < h; ++row)  // bottom-up: row 0 is the bottom
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &block[40 + (static_cast<std::size_t>(row) * w + x) * 4];
      const bool top_left = x < w / 2 && row >= h / 2;
      // Bytes run blue, green, red, unused. Green is 10 in both colours, so a non-zero green byte
      // later tells a covered pixel from a zeroed one; the fourth byte stays 0.
      p[0] = top_left ? 0 : 255;
      p[2] = top_left ? 255 : 0;
      p[1] = 10;
    }
  return block;
}

TEST(PlayerRotate, RightAnglesKeepSizeAndZeroTheUncovered) {
  const int w = 64, h = 32;
  const std::vector<std::uint8_t> src = Quadrants(w, h);
  EXPECT_EQ(CJpegView::RotateFrame(nullptr, 90), nullptr);
  // Angle 0 still returns a separate block, identical byte for byte, which the caller must release
  // with FreePictureBlock like the turned ones.
  std::uint8_t* copy = CJpegView::RotateFrame(src.data(), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, src.data(), src.size()), 0);
  media::FreePictureBlock(copy);
  auto px = [&](const std::uint8_t* b, int x, int row) { return b + 40 + (static_cast<std::size_t>(row) * w + x) * 4; };
  for (int angle : {90, 180, 270}) {
    std::uint8_t* out = CJpegView::RotateFrame(src.data(), angle);
    ASSERT_NE(out, nullptr) << angle;
    plat::BITMAPINFOHEADER oh;
    std::memcpy(&oh, out, 40);
    EXPECT_EQ(oh.biWidth, w);
    EXPECT_EQ(oh.biHeight, h);
    EXPECT_EQ(oh.biSizeImage, static_cast<std::uint32_t>(w * h * 4));
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) EXPECT_EQ(px(out, x, row)[3], 0);
    if (angle == 180) {
      // Top-left red lands bottom-right.
      EXPECT_EQ(px(out, w - 8, 4)[2], 255);
      EXPECT_EQ(px(out, 8, h - 4)[0], 255);
    } else {
      // A 64 x 32 picture turned a quarter covers only the middle 32 columns.
      for (int row = 0; row < h; ++row) {
        // The turned picture is 32 wide in a frame of 64, leaving (64 - 32) / 2 = 16 empty columns
        // on each side. Four pixels, 16 bytes, are compared at each outer edge, well clear of the
        // border.
        EXPECT_EQ(std::memcmp(px(out, 0, row), "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0) << angle;
        EXPECT_EQ(std::memcmp(px(out, w - 4, row), "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0) << angle;
      }
      EXPECT_NE(px(out, w / 2, h / 2)[1], 0) << angle;
    }
    media::FreePictureBlock(out);
  }
}

// The bytes are copied into memory from AllocSideBlock because ForwardSideData takes the block out
// of the record it is given, leaving a null pointer there.
media::JpegFrameRecord WithBlock(media::SideBlock kind, std::vector<std::uint8_t> bytes) {
  media::JpegFrameRecord r;
  r.blocks[kind].data = media::AllocSideBlock(bytes.size());
  std::memcpy(r.blocks[kind].data, bytes.data(), bytes.size());
  r.blocks[kind].size_bytes = static_cast<std::uint32_t>(bytes.size());
  return r;
}

TEST(PlayerSideData, SentOnceThenClearedAndFishEyeMode) {
  FakeViewHost host;
  CJpegView view(&host);
  media::JpegFrameRecord a = WithBlock(media::kBlock14, {0, 14, 0, 8, 1, 2, 3, 4});
  view.ForwardSideData(a);
  EXPECT_EQ(a.blocks[media::kBlock14].data, nullptr);
  media::JpegFrameRecord b, c;
  // The first record without the block reports the loss with value 0. The second one must stay
  // silent, since nothing has changed; a repeated post would show up in the order checked at the
  // end.
  view.ForwardSideData(b);
  view.ForwardSideData(c);
  // Fish-eye block, mode 0 (word 2 bits 11-10), and one of mode 1.
  media::JpegFrameRecord f0 = WithBlock(media::kBlock24, {0, 24, 0, 24, 0x00, 0x20, 0, 0});
  view.ForwardSideData(f0);
  // Turning needs both a mode 0 block and a non-zero angle. Here the angle is still missing;
  // further down it stays at 90 while the mode changes, and the answer must go back to false.
  EXPECT_FALSE(view.IsRotated());
  view.SetImageAngle(90);
  EXPECT_TRUE(view.IsRotated());
  media::JpegFrameRecord f1 = WithBlock(media::kBlock24, {0, 24, 0, 6, 0x04, 0x00});
  view.ForwardSideData(f1);
  EXPECT_FALSE(view.IsRotated());
  media::JpegFrameRecord none;
  view.ForwardSideData(none);
  EXPECT_FALSE(view.IsRotated());
  host.PumpUntil([&] { return host.Posts().size() >= 4; }, 2000);
  const std::vector<player_test::Posted> posts = host.Posts();
  // The wait above ends at four posts or after its time limit, so the count is asserted before the
  // entries are indexed; it also catches a surplus post.
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].code, 112u);
  EXPECT_EQ(posts[0].value, 1);  // a copy
  EXPECT_EQ(posts[1].code, 112u);
  EXPECT_EQ(posts[1].value, 0);  // the block is gone
  EXPECT_EQ(posts[2].code, 115u);
  EXPECT_EQ(posts[3].code, 115u);
}

// A player on a fake clock and host, and the program's blank picture.
class PlayerDecode : public testing::Test {
 protected:
  FakeClock clock;
  FakeViewHost host;
  CJpegView view{&host};
  std::size_t blank_bytes = 0;
  const std::uint8_t* blank = media::BlankPicture(&blank_bytes);
};

// Decoding into the drawing entry: a picture is drawn and kept, data that does
// not decode leaves it, an empty frame counts as shown.
TEST_F(PlayerDecode, OnJpegReceivedDrawsAndKeeps) {
  EXPECT_EQ(view.OnJpegReceived(blank, static_cast<int>(blank_bytes)), 1);
  EXPECT_EQ(host.drawn, 1);
  EXPECT_EQ(host.width, 10);
  clock.now += 300;  // past the thinning's first 200 ms
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(view.OnJpegReceived(junk, sizeof junk), 0);
  clock.now += 300;
  EXPECT_EQ(view.OnJpegReceived(nullptr, 0), 1);
  EXPECT_EQ(host.drawn, 1);
  // The print bitmap is the kept picture.
  plat::HBITMAP bitmap = view.GetPrintBitmap();
  ASSERT_NE(bitmap, nullptr);
  plat::BITMAP bm{};
  ASSERT_NE(plat::GetObject(bitmap, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 10);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  plat::DeleteObject(bitmap);
  view.ClearImage();
  bitmap = view.GetPrintBitmap();
  ASSERT_NE(plat::GetObject(bitmap, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 640);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  plat::DeleteObject(bitmap);
}

// The decode thinning's first second skips stream pictures decoded less than
// 200 ms apart; pictures asked for alone (steps) are decoded every time.
TEST_F(PlayerDecode, ASinglePictureIsNeverThinnedOut) {
  const int bytes = static_cast<int>(blank_bytes);
  EXPECT_EQ(view.OnJpegReceived(blank, bytes), 1);
  clock.now += 50;
  EXPECT_EQ(view.OnJpegReceived(blank, bytes), 0) << "a stream picture 50 ms later";
  for (int i = 0; i < 3; ++i) {
    clock.now += 20;
    EXPECT_EQ(view.OnJpegReceived(blank, bytes, false), 1) << "step " << i;
  }
  EXPECT_EQ(host.drawn, 4);
  clock.now += 20;  // 130 ms after the last stream picture decoded
  EXPECT_EQ(view.OnJpegReceived(blank, bytes), 0) << "the steps left the thinning's measurement as it was";
}

// Receive rates average the last 5 one-second samples, the view rate the last 10.
TEST(PlayerStatistics, RingsOfFiveAndTen) {
  FakeClock clock;
  CJpegView view(nullptr);
  view.UpdateReceiveRate(0);  // the first call only starts the period
  view.UpdateViewRate();
  // Second k (1..12) brings k frames of 1024 bytes, 1000 ms apart in all.
  for (int k = 1; k <= 12; ++k) {
    for (int i = 0; i < k; ++i) {
      clock.now += 1000 / k;
      // Integer division loses time, so the last frame makes up the rest: for k = 7, seven steps
      // of 142 ms give 994 and 6 more are added. Without this the seconds would drift away from
      // the one-second samples.
      if (i == k - 1) clock.now += 1000 - (1000 / k) * k;
      view.UpdateReceiveRate(1024);
      view.UpdateViewRate();
    }
  }
  // Receive: seconds 8..12 -> (8+9+10+11+12)/5 = 10 fps, 80 kbit/s.
  EXPECT_NEAR(view.GetReceiveFrameRate(), 10.0, 0.01);
  // 10 frames of 1024 bytes are 81920 bits, which is 80 when a kbit counts as 1024 bits.
  EXPECT_EQ(view.GetReceiveBitRate(), 80);
  // View: the first sample has one frame more (the starting call counts), then
  // seconds 3..12 -> 7.5 fps.
  EXPECT_NEAR(view.GetViewRate(), 7.5, 0.01);
  view.SetMaxViewRate(150);
  view.ResetStatistics();
  EXPECT_EQ(view.GetReceiveFrameRate(), 0.0f);
  EXPECT_EQ(view.GetViewRate(), 0.0f);
  // The reset clears the measured rates only; the display rate that follows from the maximum of
  // 150 remains.
  EXPECT_EQ(view.GetLiveDisplayRate(), 15);
}

// The top-left quarter's colour of the current picture (via the print bitmap):
// 'r' red, 'b' blue, '?' otherwise.
char TopLeftColour(CJpegView& view) {
  plat::HBITMAP bitmap = view.GetPrintBitmap();
  plat::BITMAP bm{};
  plat::GetObject(bitmap, sizeof bm, &bm);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
  plat::BITMAPINFO info{};
  // The negative height asks for top-down rows, so row 0 of px is the top of the picture, unlike
  // in the blocks built by Quadrants.
  info.bmiHeader = {40, bm.bmWidth, -bm.bmHeight, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};  // top-down rows
  plat::GetDIBits(nullptr, bitmap, 0, static_cast<plat::UINT>(bm.bmHeight), px.data(), &info, plat::DIB_RGB_COLORS);
  plat::DeleteObject(bitmap);
  // Samples the middle of the top-left quadrant, row 8 and column 16 for 64 x 32, far from the
  // colour edges that JPEG blurs. The loose limits of 200 and 60 allow for the remaining loss.
  const std::uint32_t p = px[static_cast<std::size_t>(bm.bmHeight / 4) * bm.bmWidth + bm.bmWidth / 4];
  const int red = (p >> 16) & 0xff, blue = p & 0xff;
  return red > 200 && blue < 60 ? 'r' : blue > 200 && red < 60 ? 'b' : '?';
}

// A 64 x 32 JPEG whose top-left quarter is red and the rest blue, or the
// other way round.
std::vector<std::uint8_t> QuarterJpeg(bool red_top_left) {
  const int w = 64, h = 32;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool red = (x < w / 2 && y < h / 2) == red_top_left;
      rgb[(static_cast<std::size_t>(y) * w + x) * 3] = red ? 255 : 0;
      rgb[(static_cast<std::size_t>(y) * w + x) * 3 + 2] = red ? 0 : 255;
    }
  const std::string path = std::filesystem::temp_directory_path() / ("player_quarter_" + std::to_string(getpid()));
  EXPECT_EQ(media::SaveJpegFile(path.c_str(), rgb.data(), w, h, 1, 100), 0);
  std::vector<std::uint8_t> jpeg = media_test::ReadFile(path);
  std::filesystem::remove(path);
  return jpeg;
}

// With the draw worker's copy of the shown JPEG the player decodes into the
// shown picture's own block; a frame that fails half way leaves the shown
// picture as it was, and a turned picture is never decoded into.
TEST_F(PlayerDecode, DecodingIntoTheShownPictureUndoesAFailedFrame) {
  ASSERT_TRUE(view.DrawThread().BeginThread());
  const std::vector<std::uint8_t> red = QuarterJpeg(true), blue = QuarterJpeg(false);
  const std::vector<std::uint8_t> failing = media_test::WithSecondFrameHeader(blue);
  ASSERT_FALSE(failing.empty());
  auto show = [&](const std::vector<std::uint8_t>& jpeg) {
    clock.now += 300;
    return view.OnJpegReceived(jpeg.data(), static_cast<int>(jpeg.size()));
  };
  ASSERT_EQ(show(red), 1);
  EXPECT_EQ(show(failing), 0);
  EXPECT_EQ(TopLeftColour(view), 'r') << "the failed frame's rows stayed in the shown picture";
  ASSERT_EQ(show(blue), 1);
  EXPECT_EQ(TopLeftColour(view), 'b');
  ASSERT_EQ(show(red), 1);
  EXPECT_EQ(TopLeftColour(view), 'r');
  EXPECT_EQ(host.drawn, 3);
  view.SetImageAngle(180);
  media::JpegFrameRecord fish = WithBlock(media::kBlock24, {0, 24, 0, 24, 0x00, 0x20, 0, 0});
  view.ForwardSideData(fish);
  ASSERT_EQ(show(red), 1);
  EXPECT_EQ(TopLeftColour(view), 'b');
  EXPECT_EQ(show(failing), 0);
  EXPECT_EQ(TopLeftColour(view), 'b') << "turned";
  view.DrawThread().EndThread();
}

// A fish-eye circle picture (block mode 0) is shown turned by the image angle;
// the same picture without the block is shown as decoded.
TEST_F(PlayerDecode, FishEyeCirclePicturesAreTurned) {
  const std::vector<std::uint8_t> jpeg = QuarterJpeg(true);
  view.SetImageAngle(180);
  media::JpegFrameRecord fish = WithBlock(media::kBlock24, {0, 24, 0, 24, 0x00, 0x20, 0, 0});
  view.ForwardSideData(fish);
  ASSERT_EQ(view.OnJpegReceived(jpeg.data(), static_cast<int>(jpeg.size())), 1);
  EXPECT_EQ(TopLeftColour(view), 'b');  // turned: red went to the bottom right
  media::JpegFrameRecord plain;
  view.ForwardSideData(plain);
  clock.now += 300;
  ASSERT_EQ(view.OnJpegReceived(jpeg.data(), static_cast<int>(jpeg.size())), 1);
  EXPECT_EQ(TopLeftColour(view), 'r');
}

TEST(PlayerSave, SaveFileRemovesOnlyWhatItWrote) {
  CJpegView view(nullptr);
  const std::string dir = std::filesystem::temp_directory_path() / ("player_save_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::uint8_t bytes[] = {0xFF, 0xD8, 1, 2, 3};
  EXPECT_EQ(view.SaveFile(bytes, sizeof bytes, dir + "/a.jpg"), 0);
  EXPECT_EQ(std::filesystem::file_size(dir + "/a.jpg"), sizeof bytes);
  // A path that cannot be opened for writing is left as it was.
  EXPECT_EQ(view.SaveFile(bytes, sizeof bytes, dir), -1);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Root may write to a read-only file, so the save would succeed there and the check would not
  // hold.
  if (geteuid() != 0) {
    // The temporary stream closes at the end of this statement, so the 4 bytes are on disk before
    // the mode changes and the size is compared.
    std::ofstream(dir + "/ro.jpg") << "keep";
    chmod((dir + "/ro.jpg").c_str(), 0444);
    EXPECT_EQ(view.SaveFile(bytes, sizeof bytes, dir + "/ro.jpg"), -1);
    EXPECT_EQ(std::filesystem::file_size(dir + "/ro.jpg"), 4u);
  }
  // Missing parent directories are not created; the save just fails.
  EXPECT_EQ(view.SaveFile(bytes, sizeof bytes, dir + "/missing/a.jpg"), -1);
  std::filesystem::remove_all(dir);
}

}  // namespace
