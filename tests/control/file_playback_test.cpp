// Recorded files on the JPEG road through the control, driven through IDispatch
// by name: opening shows the first picture, playing in time order with the edge
// and record events, a gap's blank pictures, seeking and stepping, speed and
// reverse, the rate limit, stop marks, stale notifications after CloseFile, and
// the errors of a file that does not open. The reader's and the player's own
// cases are in tests/r3i and tests/player.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "control_fixture.h"
#include "dispatch_host.h"
#include "media/jpeg_file.h"
#include "r3i_test_util.h"

namespace quenlark {
namespace {

using namespace plat;
using r3i_test::Bytes;

constexpr DISPID kErr = 3, kImageReady = 9, kFileTop = 10, kFileEnd = 11, kRecordStart = 12, kRecordEnd = 13;
constexpr std::int64_t kBase = 1622505600;  // 2021-06-01 00:00:00 UTC

class FilePlaybackTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    if (!ctrl()->JpegPort() || api().JpegPlayer()->StopLive() == E_NOTIMPL)
      GTEST_SKIP() << "the JPEG player is not part of this build yet";
    dir_ = std::filesystem::temp_directory_path() / ("file_playback_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // List 0: 96 .. 100 s, list 1: 110 .. 112 s, a picture a second, the two
    // samples alternating so that payloads tell pictures apart.
    lists_.resize(2);
    for (int s = 96; s <= 100; ++s) lists_[0].pictures.push_back(r3i_test::Pic(kBase + s, 0, s % 2));
    for (int s = 110; s <= 112; ++s) lists_[1].pictures.push_back(r3i_test::Pic(kBase + s, 0, s % 2));
    path_ = Write("rec.r3i", lists_);
    Put("SyncPlayAdjust", 0.25);  // four times faster than recorded, until StopFile
  }
  void TearDown() override {
    if (ctrl()->JpegPort()) CallByName(u"CloseFile");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ActiveControlTest::TearDown();
  }
  std::string Write(const std::string& name, const std::vector<r3iw::List>& lists, r3iw::Options options = {}) {
    const Bytes file = r3i_test::Make(lists, options);
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
  }
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }
  void Put(const char* name, const test::Value& value) { EXPECT_EQ(Host().Put(name, value), S_OK) << name; }
  std::string Text(const char* name) { return std::get<std::string>(Host().Get(name, std::string())); }
  LONG Long(const char* name) { return std::get<LONG>(Host().Get(name, LONG{0})); }
  // The shown picture's JPEG bytes (test-only: from the player).
  Bytes Shown() {
    Bytes out(1 << 20);
    std::size_t n = out.size();
    if (api().JpegPlayer()->CopyCurrentJpeg(out.data(), &n) != S_OK) return {};
    out.resize(n);
    return out;
  }
  static std::string Date(std::int64_t s) { return media::CJpegView::FormatDate(kBase + s + 9 * 3600); }  // +9:00
  int Count(const std::vector<std::string>& events, DISPID id) {
    const std::string key = std::to_string(id);
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return e.substr(0, e.find(' ')) == key;
    }));
  }
  // Pumps until pred holds, at most timeout_ms.
  template <class Pred>
  bool PumpUntil(Pred pred, DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    while (!pred()) {
      if (timeGetTime() - start > timeout_ms) return false;
      PumpFor(5);
    }
    return true;
  }
  // Plays until the event `end` fires, gathering the events and each shown
  // picture's date (with its milliseconds when asked) in order, once per change.
  std::vector<std::string> PlayUntil(DISPID end, std::vector<std::string>* events, bool msec = false) {
    std::vector<std::string> seen;
    EXPECT_TRUE(PumpUntil(
        [&] {
          const std::string d = Text("FrameDate") + (msec ? ":" + std::to_string(Long("FrameMsec")) : "");
          if (!d.empty() && (seen.empty() || seen.back() != d)) seen.push_back(d);
          for (std::string& e : Events()) events->push_back(e);
          return Count(*events, end) > 0;
        },
        20000));
    return seen;
  }
  // Pumps until the shown picture's time (with milliseconds) is want, then a little
  // longer for its JPEG to be kept.
  void WaitShown(const std::string& want) {
    EXPECT_TRUE(PumpUntil([&] { return Text("VirtualFrameDate") == want; }, 3000)) << want;
    PumpFor(50);
  }

  HWND hwnd_ = nullptr;
  std::filesystem::path dir_;
  std::vector<r3iw::List> lists_;
  std::string path_;
};

TEST_F(FilePlaybackTest, OpeningShowsTheFirstPictureOrFiresTheFileError) {
  r3iw::Options bad;
  bad.damage = "checksum";
  const std::string bad_block = Write("bad.r3i", lists_, bad);
  struct Case {
    std::string path;
    std::vector<std::string> want;  // events
  } cases[] = {
      {(dir_ / "missing.r3i").string(), {std::to_string(kErr) + " 1013"}},
      {bad_block, {std::to_string(kErr) + " 1014"}},
      {path_, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Events();
    Put("FileName", c.path);
    PumpFor(100);
    EXPECT_EQ(Events(), c.want);
  }
  EXPECT_EQ(Text("FrameDate"), Date(96));
  EXPECT_EQ(Shown(), lists_[0].pictures[0].jpeg);
}

// Playing through: forward in time order with the gap's blank pictures (or none
// above the record gap time) and RecordEnd / RecordStart around them, faster,
// and backwards from the end.
TEST_F(FilePlaybackTest, PlaysInTimeOrderWithTheEdgeAndRecordEvents) {
  struct Case {
    const char* name;
    LONG gap_ms;
    double speed;
    LONG show_mode;     // 2: backwards
    const char* from;   // jumped to before StartFile, or nullptr
    std::vector<int> want_s;
    DISPID edge;
    int record_events;  // RecordEnd and RecordStart each
  } cases[] = {
      {"forward", 1000, 1.0, 0, nullptr, {96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112},
       kFileEnd, 1},
      {"above the gap", 20000, 1.0, 0, nullptr, {96, 97, 98, 99, 100, 110, 111, 112}, kFileEnd, 0},
      {"speed 4", 1000, 4.0, 0, nullptr, {96, 100, 104, 108, 112}, kFileEnd, 1},
      {"backwards", 20000, 1.0, 2, "2021/06/01 00:01:52:000", {112, 111, 110, 100, 99, 98, 97, 96}, kFileTop, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("SyncPlayAdjust", 0.25);  // StopFile set it back to 1
    Put("RecordGapTime", c.gap_ms);
    Put("FastPlay", c.speed);
    Put("ShowMode", c.show_mode);
    Put("FileName", path_);
    if (c.from) {
      PumpFor(250);
      ASSERT_EQ(CallByName(u"Jump", {c.from}), S_OK);
    }
    PumpFor(250);
    Events();
    ASSERT_EQ(CallByName(u"StartFile"), S_OK);
    std::vector<std::string> events;
    const std::vector<std::string> seen = PlayUntil(c.edge, &events);
    std::vector<std::string> want;
    for (int s : c.want_s) want.push_back(Date(s));
    EXPECT_EQ(seen, want);
    EXPECT_EQ(Count(events, c.edge == kFileEnd ? kFileTop : kFileEnd), 0);
    EXPECT_EQ(Count(events, kRecordEnd), c.record_events);
    EXPECT_EQ(Count(events, kRecordStart), c.record_events);
    EXPECT_EQ(Shown(), lists_[c.show_mode == 2 ? 0 : 1].pictures[c.show_mode == 2 ? 0 : 2].jpeg);
    ASSERT_EQ(CallByName(u"StopFile"), S_OK);
  }
}

// A seek between pictures shows the earlier one stamped with the requested time;
// a step back from there shows that same picture, a step forward the later one.
TEST_F(FilePlaybackTest, SeekBetweenPicturesAndStep) {
  Put("FileName", path_);
  struct Case {
    const char16_t* step;  // after the jump, or nullptr
    int want_s;
  } cases[] = {{nullptr, 98}, {u"PrevImage", 98}, {u"NextImage", 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_s);
    PumpFor(250);  // keeps the decode thinning's first second from skipping
    ASSERT_EQ(CallByName(u"Jump", {"2021/06/01 00:01:38:500"}), S_OK);
    WaitShown(Date(98) + ":500");
    if (c.step) {
      PumpFor(250);
      ASSERT_EQ(CallByName(c.step), S_OK);
      ASSERT_EQ(CallByName(u"ShowImage"), S_OK);
      WaitShown(Date(c.want_s) + ":000");
    }
    EXPECT_EQ(Text("FrameDate"), Date(c.want_s));
    EXPECT_EQ(Shown(), lists_[0].pictures[static_cast<std::size_t>(c.want_s - 96)].jpeg);
  }
}

// Rate factor 10 on a 640 x 480 recording passes one picture a second of
// recording; rate factor 0 passes them all. The limit is in recording time, so
// the test bounds what a slow poll can only lower: the pictures seen after the
// opening one, at most the five the limit lets through (the first, one a
// second after it, and the last), each but the last a second of recording or
// more after the one before; with factor 0 more than those five.
TEST_F(FilePlaybackTest, RateFactorTenAtVgaGivesOnePictureASecond) {
  const std::string jpeg_path = (dir_ / "vga.jpg").string();
  std::vector<std::uint8_t> grey(640 * 480 * 3, 128);
  ASSERT_EQ(media::SaveJpegFile(jpeg_path.c_str(), grey.data(), 640, 480, 0, 10), 0);
  std::vector<r3iw::List> lists(1);
  for (int i = 0; i < 4 * 10; ++i) {  // 10 a second for 4 s
    r3iw::Picture p;
    p.jpeg = r3i_test::ReadFile(jpeg_path);
    p.seconds = kBase + 100 + i / 10;
    p.hundredths = (i % 10) * 10;
    lists[0].pictures.push_back(p);
  }
  const std::string path = Write("vga.r3i", lists);
  // A shown picture's time in ms from the recording's start.
  auto recording_ms = [](const std::string& shown) {
    for (int s = 100; s < 104; ++s)
      if (shown.rfind(Date(s) + ":", 0) == 0) return (s - 100) * 1000 + std::stoi(shown.substr(Date(s).size() + 1));
    ADD_FAILURE() << "not a time of the recording: " << shown;
    return -1;
  };
  for (LONG factor : {10, 0}) {
    SCOPED_TRACE(factor);
    Put("SyncPlayAdjust", 0.5);
    Put("MaxViewRate", factor);
    Put("FileName", path);
    PumpFor(250);
    const std::string opening = Text("FrameDate") + ":" + std::to_string(Long("FrameMsec"));
    Events();
    ASSERT_EQ(CallByName(u"StartFile"), S_OK);
    std::vector<std::string> events;
    std::vector<std::string> shown = PlayUntil(kFileEnd, &events, true);
    if (!shown.empty() && shown.front() == opening) shown.erase(shown.begin());
    std::vector<int> ms;
    for (const std::string& t : shown) ms.push_back(recording_ms(t));
    // The opening picture (the file's first) may be drawn only after StartFile
    // on a slow run: it is not one of the paced pictures either.
    if (!ms.empty() && ms.front() == 0) ms.erase(ms.begin()), shown.erase(shown.begin());
    if (factor == 10) {
      EXPECT_GE(ms.size(), 2u);
      EXPECT_LE(ms.size(), 5u) << testing::PrintToString(shown);
      for (std::size_t i = 1; i + 1 < ms.size(); ++i) EXPECT_GE(ms[i] - ms[i - 1], 1000) << shown[i];
    } else {
      EXPECT_GT(ms.size(), 5u) << testing::PrintToString(shown);
    }
    ASSERT_EQ(CallByName(u"StopFile"), S_OK);
  }
}

// Steps in quick succession each show their own picture: a picture asked for
// alone is never thinned out.
TEST_F(FilePlaybackTest, QuickStepsShowEachPicture) {
  Put("FileName", path_);
  WaitShown(Date(96) + ":000");
  for (int s = 97; s <= 100; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(CallByName(u"NextImage"), S_OK);
    ASSERT_EQ(CallByName(u"ShowImage"), S_OK);
    WaitShown(Date(s) + ":000");
    EXPECT_EQ(Shown(), lists_[0].pictures[static_cast<std::size_t>(s - 96)].jpeg);
  }
}

// A stop mark ends the running reader before its list; a jump's forced read
// passes it and shows the picture asked for.
TEST_F(FilePlaybackTest, StopMarkStopsPlayingAndAForcedReadPassesIt) {
  lists_[1].stop_mark = true;
  Put("RecordGapTime", LONG{20000});
  Put("FileName", Write("stop.r3i", lists_));
  PumpFor(250);
  ASSERT_EQ(CallByName(u"StartFile"), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Text("FrameDate") == Date(100); }, 10000));
  PumpFor(1000);
  EXPECT_EQ(Text("FrameDate"), Date(100));
  ASSERT_EQ(CallByName(u"Jump", {"2021/06/01 00:01:50:000"}), S_OK);
  WaitShown(Date(110) + ":000");
  EXPECT_EQ(Shown(), lists_[1].pictures[0].jpeg);
}

// Notifications still queued for a file that CloseFile ended are dropped; the
// same ones of the current file fire.
TEST_F(FilePlaybackTest, CloseFileDropsLateNotificationsOfTheOldFile) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close);
    Put("FileName", path_);
    PumpFor(250);
    Events();
    ASSERT_EQ(CallByName(u"NextImage"), S_OK);
    ASSERT_EQ(CallByName(u"ShowImage"), S_OK);
    Sleep(300);  // the draw worker posts ImageReady; nothing is pumped yet
    if (close) {
      ASSERT_EQ(CallByName(u"CloseFile"), S_OK);
    }
    PumpFor(100);
    EXPECT_EQ(Count(Events(), kImageReady), close ? 0 : 1);
  }
}

}  // namespace
}  // namespace quenlark
