#include "media/jpeg_draw_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fake_draw_player.h"
#include "media/blank_picture.h"
#include "media/jpeg_file.h"

namespace {

using media::CJpegDrawThread;
using media::JpegFrameHeader;
using media_test::FakeClock;
using media_test::FakeDrawPlayer;
using media_test::Frame;
using W = plat::WPARAM;

// A worker driven cycle by cycle on the test thread.
struct Driven {
  explicit Driven(plat::DWORD decode_ms = 0) : player(&clock), worker(player) {
    player.decode_ms = decode_ms;
    // Stands in for the worker's interruptible pause. The clock moves before on_pause runs, so a
    // frame queued by the hook arrives at the end of that pause; returning true tells the worker
    // that a command is waiting.
    worker.set_pause_function([this](plat::DWORD ms) {
      pauses.push_back(ms);
      clock.Advance(ms);
      if (on_pause) on_pause(pauses.size());
      return command_pending;
    });
  }
  // Takes cmd and runs n cycles; returns the wait after each.
  std::vector<std::int64_t> Run(plat::DWORD cmd, int n) {
    worker.TakeCommand(cmd);
    std::vector<std::int64_t> waits;
    // The wait returned by a cycle is recorded but not spent: the clock stays where the cycle left
    // it, and a test that needs the time to pass must advance it itself.
    for (int i = 0; i < n; ++i) {
      worker.Cycle();
      waits.push_back(worker.wait_ms());
    }
    return waits;
  }
  JpegFrameHeader Shown() { return player.headers.shown; }
  JpegFrameHeader Next() { return player.headers.next; }

  // Declaration order matters here: player takes the address of clock and worker takes a reference
  // to player, so they must be constructed in this order.
  FakeClock clock;
  FakeDrawPlayer player;
  CJpegDrawThread worker;
  std::vector<plat::DWORD> pauses;
  std::function<void(std::size_t)> on_pause;
  bool command_pending = false;
};

// Compares the address, not the bytes, so it relies on BlankPicture returning the same block on
// repeated calls.
bool IsBlank(const std::pair<const std::uint8_t*, int>& shown) {
  return shown.first == media::BlankPicture(nullptr) && shown.second == 631;
}

TEST(BlankPicture, IsA631ByteBlack10x10Jpeg) {
  std::size_t n = 0;
  const std::uint8_t* p = media::BlankPicture(&n);
  ASSERT_EQ(n, 631u);
  media::JpegSize size{};
  ASSERT_TRUE(media::GetJpegSize(p, n, &size));
  EXPECT_EQ(size.width, 10);
  EXPECT_EQ(size.height, 10);
  std::uint8_t* block = media::JpegStreamToRGB(p, n);
  ASSERT_NE(block, nullptr);
  int brightest = 0;
  // Pixel data is read from offset 40 of the decoded block, four bytes for each of the 100 pixels.
  // The limit of 2 accepts near-black values.
  for (int i = 0; i < 10 * 10 * 4; ++i) brightest = std::max<int>(brightest, block[40 + i]);
  EXPECT_LE(brightest, 2);
  media::FreePictureBlock(block);
}

TEST(DrawInterval, ScalingAndDistance) {
  struct Case {
    std::int64_t f;
    double extend, speed, sync;
    std::int64_t u;
  } cases[] = {
      {1000, 2, 4, 1.0, 500},  // extend pull interval 2, speed 4
      {1000, 1, 1, 1.5, 1500}, {1000, 1, 0, 1.0, 1000},  // speed not above 0 counts as 1
      {40, 1, 96, 1.0, 100},                              // (int) gives 0, which becomes 100
      {333, 1, 2, 0.5, 83},                               // inner truncation first: 166 x 0.5
  };
  for (const Case& c : cases) {
    media::JpegPacing p;
    p.extend_pull_interval = c.extend;
    p.speed = c.speed;
    p.sync_play_adjust = c.sync;
    EXPECT_EQ(CJpegDrawThread::ScaleInterval(c.f, p), c.u) << c.f << " " << c.speed;
  }
  // Times are in seconds and hundredths, so 10.50 to 11.20 is 700 ms, and the sign is dropped for
  // reverse play. Equal times, or a header without a time, fall back to one frame time of 40 ms.
  EXPECT_EQ(CJpegDrawThread::FrameDistance(Frame(10, 50), Frame(11, 20)), 700);
  EXPECT_EQ(CJpegDrawThread::FrameDistance(Frame(11, 20), Frame(10, 50)), 700);  // reverse
  EXPECT_EQ(CJpegDrawThread::FrameDistance(Frame(10), Frame(10)), 40);
  EXPECT_EQ(CJpegDrawThread::FrameDistance(Frame(10), JpegFrameHeader{}), 40);
}

TEST(DrawPlay, PacesByFrameTimesShortenedByTheCycle) {
  struct Case {
    const char* name;
    plat::DWORD cmd;
    double speed, extend;
    bool reverse;
    std::vector<std::int64_t> waits;
  } cases[] = {
      {"forward", CJpegDrawThread::kCmdPlay, 1, 1, false, {970, 470, 10}},
      {"speed 4", CJpegDrawThread::kCmdPlay, 4, 1, false, {220, 95, 0}},
      {"extend 2 speed 4", CJpegDrawThread::kCmdPlay, 4, 2, false, {470, 220, 0}},
      {"reverse", CJpegDrawThread::kCmdPlay, 1, 1, true, {970, 470, 10}},
      {"all play", CJpegDrawThread::kCmdAllPlay, 2, 1, false, {70, 70, 70}},
  };
  for (const Case& c : cases) {
    Driven d(30);
    d.player.pacing.speed = c.speed;
    d.player.pacing.extend_pull_interval = c.extend;
    d.player.show_mode = c.reverse ? 2 : 0;
    const std::uint32_t s[3] = {c.reverse ? 12u : 10u, 11u, c.reverse ? 10u : 11u};
    const std::uint16_t h[3] = {0, 0, 50};
    for (int i = 0; i < 3; ++i) d.player.Queue(Frame(s[i], h[i]));
    d.worker.set_end_of_stream(1);  // the last frame does not wait for another
    EXPECT_EQ(d.Run(c.cmd, 3), c.waits) << c.name;
    EXPECT_EQ(d.player.ShownCount(), 3u) << c.name;
    EXPECT_EQ(d.Shown().seconds, s[2]) << c.name;
    // The draw time is taken after decoding, so it equals the clock at the end of the cycle and
    // not at its start.
    EXPECT_EQ(d.player.headers.shown_draw_time_ms, d.clock.now.load()) << c.name;
    EXPECT_TRUE(d.pauses.empty()) << c.name;
  }
}

TEST(DrawPlay, WaitsForANextFrameThenRestartsTheStream) {
  {  // the next frame comes during the third wait of one frame time (1000 / 25 ms)
    Driven d;
    d.player.Queue(Frame(10));
    d.on_pause = [&](std::size_t n) {
      if (n == 3) d.player.Queue(Frame(10, 60));
    };
    // The distance from 10.00 to 10.60 is 600 ms, and the three pauses of 40 ms already spent in
    // the cycle are deducted, leaving 480.
    EXPECT_EQ(d.Run(CJpegDrawThread::kCmdPlay, 1)[0], 600 - 3 * 40);
    EXPECT_EQ(d.pauses, (std::vector<plat::DWORD>{40, 40, 40}));
    EXPECT_EQ(d.Next().hundredths, 60);
  }
  {  // none after 100 waits: the record gap time, and a stream restart next cycle
    Driven d;
    d.player.record_gap_ms = 2500;
    d.player.Queue(Frame(10, 0, 4));
    d.worker.TakeCommand(CJpegDrawThread::kCmdPlay);
    d.worker.Cycle();
    // 100 pauses of 40 ms make 4000 ms, more than the 2500 ms gap, so the remaining wait is held
    // at 0. The next header keeps record number 4 from the shown frame.
    EXPECT_EQ(d.pauses.size(), 100u);
    EXPECT_EQ(d.worker.wait_ms(), 0);  // the waits used up the 2500 ms
    EXPECT_EQ(d.Next().record_no, 4u);
    EXPECT_EQ(d.worker.restart_pending(), 1);
    // Cleared so that the check below sees just the second cycle, which restarts the stream and
    // pauses once for 1000 ms.
    d.pauses.clear();
    d.worker.Cycle();
    EXPECT_EQ(d.player.restarts.load(), 1);
    EXPECT_EQ(d.pauses, (std::vector<plat::DWORD>{1000}));
  }
  {  // a pending command ends the wait at once, without a restart
    Driven d;
    d.command_pending = true;
    d.player.Queue(Frame(10));
    d.Run(CJpegDrawThread::kCmdPlay, 1);
    EXPECT_EQ(d.pauses.size(), 1u);
    EXPECT_EQ(d.worker.restart_pending(), 0);
    EXPECT_EQ(d.player.ShownCount(), 1u);
  }
}

TEST(DrawPlay, RecordGapShowsTheBlankPictureAndPostsRecordEndThenStart) {
  struct Case {
    int gap_ms, use_event;
    bool blank;
    std::vector<W> codes;
  } cases[] = {{1000, 1, true, {27, 26}}, {1000, 0, true, {}}, {0, 1, false, {}}, {20000, 1, false, {}}};
  for (const Case& c : cases) {
    Driven d;
    d.player.record_gap_ms = c.gap_ms;
    d.player.use_record_gap_event = c.use_event;
    d.player.Queue(Frame(10, 0, 1));
    d.player.Queue(Frame(20, 0, 2));
    d.player.Queue(Frame(20, 50, 2));
    d.worker.set_end_of_stream(1);
    // One cycle shows the last frame of record 1 and then the blank picture, which is why two
    // pictures are counted. The second cycle ends the gap and clears the flag, so the codes are
    // compared after it.
    d.Run(CJpegDrawThread::kCmdPlay, 1);
    ASSERT_EQ(d.player.ShownCount(), c.blank ? 2u : 1u);
    EXPECT_EQ(IsBlank(d.player.shown.back()), c.blank);
    EXPECT_EQ(d.player.headers.record_gap, c.blank ? 1 : 0);
    d.worker.Cycle();
    EXPECT_EQ(d.player.headers.record_gap, 0);
    EXPECT_EQ(d.player.Codes(), c.codes) << c.gap_ms << " " << c.use_event;
    for (const auto& [code, value] : d.player.Posts()) EXPECT_EQ(value, 7);  // the file counter
  }
}

TEST(DrawPlay, FilePlaybackRecordGapFollowsTheNextValidByte) {
  Driven d;
  d.player.file_playback = 1;
  // The byte is 1 on two frames in a row, yet a single pair of codes is expected: the posts follow
  // changes of the byte, not its value on each frame.
  for (std::uint8_t v : {0, 1, 1, 0}) {
    JpegFrameHeader h = Frame(10 + v);
    h.next_valid = v;
    d.player.Queue(h);
  }
  d.worker.set_end_of_stream(1);
  d.Run(CJpegDrawThread::kCmdPlay, 4);
  EXPECT_EQ(d.player.Codes(), (std::vector<W>{27, 26}));
}

TEST(DrawPlay, ABRepeat) {
  Driven d;
  d.player.pacing.ab_repeat = 1;
  d.player.pacing.point_a_ms = 11000;
  d.player.pacing.point_b_ms = 12000;
  auto with_status = [](JpegFrameHeader h, std::uint8_t s1) {
    h.status1 = s1;
    return h;
  };
  d.player.Queue(with_status(Frame(10), 32));      // before A: left out
  d.player.Queue(with_status(Frame(11), 39));      // shown; the interval runs from B
  d.player.Queue(with_status(Frame(11, 50), 33));  // shown
  d.player.Queue(with_status(Frame(11, 80), 1));   // outside 32..40: A-B off, not shown
  d.player.Queue(with_status(Frame(13), 1));       // shown again without A-B
  d.worker.set_end_of_stream(1);
  // One cycle per queued frame. The first is dropped and leaves the wait at its initial 0, and the
  // third gives 11.50 to 11.80, or 300 ms. The fourth switches A-B off and resets the points,
  // which lets the fifth, beyond B, be shown.
  const auto waits = d.Run(CJpegDrawThread::kCmdPlay, 5);
  EXPECT_EQ(waits[0], 0);    // the previous wait
  EXPECT_EQ(waits[1], 500);  // |11.50 - B|
  EXPECT_EQ(waits[2], 300);
  EXPECT_EQ(d.player.pacing.ab_repeat, 0);
  EXPECT_EQ(d.player.pacing.point_a_ms, 0);
  EXPECT_EQ(d.player.ShownCount(), 3u);
  EXPECT_EQ(d.Shown().seconds, 13u);
}

TEST(DrawPlay, StartFrame) {
  for (bool has_shown : {false, true}) {
    Driven d;
    if (has_shown) d.player.headers.shown = Frame(5);
    d.player.pacing.ab_repeat = 1;
    d.player.pacing.point_a_ms = 0;
    d.player.pacing.point_b_ms = 99999999;
    d.player.show_start_frame = 1;
    // The start time is 50 s and 250 ms with its first field at 0, meaning it is no longer
    // pending; the case at the end of this test sets that field to 1.
    d.player.start = {0, 50, 250};
    JpegFrameHeader first = Frame(50, 30);
    first.tz_sign = 1;
    first.tz_hours = 9;
    first.time_mode = 1;
    d.player.Queue(first);
    d.Run(CJpegDrawThread::kCmdPlay, 1);
    ASSERT_EQ(d.player.ShownCount(), 1u);
    if (has_shown) {
      EXPECT_EQ(d.player.shown[0].second, 0);  // the current picture stays
    } else {
      EXPECT_TRUE(IsBlank(d.player.shown[0]));
    }
    // The shown header combines two sources: the time comes from the start position, with 250 ms
    // becoming 25 hundredths, while the time zone and time mode come from the first queued frame.
    // Status 32 lies in the 32..40 range that A-B repeat accepts, so the wide A-B range set above
    // stays in force.
    const JpegFrameHeader s = d.Shown();
    EXPECT_EQ(s.seconds, 50u);
    EXPECT_EQ(s.hundredths, 25);
    EXPECT_EQ(s.status1, 32);
    EXPECT_EQ(s.tz_hours, 9);
    EXPECT_EQ(s.time_mode, 1);
    EXPECT_EQ(d.worker.wait_ms(), 50);  // 50.25 -> 50.30
    EXPECT_EQ(d.player.show_start_frame, 0);
    EXPECT_EQ(d.player.queue.GetCount(), 1);  // the queued frame is the next one
  }
  Driven d;  // while the start time is still given, nothing is shown
  d.player.start = {1, 50, 0};
  d.player.show_start_frame = 1;
  EXPECT_EQ(d.Run(CJpegDrawThread::kCmdPlay, 1)[0], 40);
  EXPECT_EQ(d.player.ShownCount(), 0u);
}

TEST(DrawPlay, FrameWithoutImageFinishesTheRecordUnlessStatus39Or40) {
  for (std::uint8_t s1 : {0, 39, 40}) {
    Driven d;
    // Both headers are filled beforehand so that the test can tell a cleared next header from one
    // left alone. Finishing the record posts 31, pauses the worker and clears the next header;
    // status 39 or 40 does none of this.
    d.player.headers.shown = Frame(5);
    d.player.headers.next = Frame(6);
    JpegFrameHeader h = Frame(6);
    h.image_exist = 0;
    h.status1 = s1;
    d.player.Queue(h, 0);
    d.worker.set_end_of_stream(1);
    d.Run(CJpegDrawThread::kCmdPlay, 1);
    const bool finish = s1 == 0;
    EXPECT_EQ(d.player.Codes(), finish ? std::vector<W>{31} : std::vector<W>{}) << int(s1);
    EXPECT_EQ(d.worker.draw_state(), finish ? CJpegDrawThread::kStatePause : CJpegDrawThread::kStateRun);
    EXPECT_EQ(d.Next().seconds, finish ? 0u : 6u);
    EXPECT_EQ(d.Shown().image_exist, finish ? 0 : 1);
  }
}

TEST(DrawPlay, EndOfDataAndFileEdgesArePostedOnce) {
  struct Case {
    int reverse, list_mark;
    std::vector<std::pair<W, plat::LPARAM>> posts;
  } cases[] = {
      {0, 0, {{25, 7}, {24, 7}}},
      {1, 0, {{25, 7}, {23, 7}}},
      {0, 1, {{104, 3}}},
      {1, 1, {{105, 3}}},
  };
  for (const Case& c : cases) {
    // Nothing is queued, so the first cycle already meets the end. Without a list mark the posts
    // are 25 and then 24 forward or 23 in reverse, carrying the file counter; with one, a single
    // 104 or 105 carries the value given to SetListEdge. Two further cycles must add no posts.
    Driven d;
    d.player.file_playback = 1;
    d.player.show_mode = c.reverse ? 2 : 0;
    d.worker.SetListEdge(c.list_mark, 3);
    d.Run(CJpegDrawThread::kCmdPlay, 3);
    EXPECT_EQ(d.player.Posts(), c.posts);
  }
  Driven d;
  // The end-of-data post does not need file playback, and a second cycle does not repeat it.
  d.player.end_of_data = 1;
  d.player.reader_idle = 0;
  d.Run(CJpegDrawThread::kCmdAllPlay, 2);
  EXPECT_EQ(d.player.Codes(), (std::vector<W>{100}));
}

TEST(DrawSingle, ShowOneAndShowAgainPause) {
  struct Case {
    plat::DWORD cmd;
    int step_mark;
    std::vector<W> codes;
    int results;
  } cases[] = {
      {CJpegDrawThread::kCmdShowOne, 1, {}, 1},
      {CJpegDrawThread::kCmdShowAgain, 1, {24}, 0},
      {CJpegDrawThread::kCmdShowAgain, 2, {23}, 0},
  };
  for (const Case& c : cases) {
    Driven d;
    d.player.file_playback = 1;
    d.worker.set_step_mark(c.step_mark);
    d.player.Queue(Frame(30));
    EXPECT_EQ(d.Run(c.cmd, 1)[0], 1000);
    EXPECT_EQ(d.worker.draw_state(), CJpegDrawThread::kStatePause);
    EXPECT_EQ(d.Shown().seconds, 30u);
    EXPECT_EQ(d.player.Codes(), c.codes);
    EXPECT_EQ(d.player.results_signalled.load(), c.results);
    EXPECT_EQ(d.player.unthinned, 1) << "a single picture is decoded whatever the thinning";
    EXPECT_EQ(d.worker.step_mark(), c.cmd == CJpegDrawThread::kCmdShowAgain ? 0 : c.step_mark);
  }
}

TEST(DrawLive, UnpacedShowsUntilAFrameThatIsNotKept) {
  Driven d;
  d.player.av_sync_mode = 1;
  JpegFrameHeader stop = Frame(12);
  stop.status1 = 2;
  d.player.Queue(Frame(10));
  d.player.Queue(Frame(11));
  d.player.Queue(stop);
  d.player.Queue(Frame(13));
  EXPECT_EQ(d.Run(CJpegDrawThread::kCmdLive, 3), (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_EQ(d.worker.draw_state(), CJpegDrawThread::kStateIdle);
  EXPECT_EQ(d.Shown().seconds, 11u);
  EXPECT_EQ(d.player.Posts(), (std::vector<std::pair<W, plat::LPARAM>>{{200, 1}}));
  {
    std::lock_guard<std::mutex> g(d.player.lock);
    EXPECT_EQ(d.player.av_sync_lines, std::vector<std::string>{"J Live First Frame"}) << "once per start";
  }
  EXPECT_EQ(d.player.view_updates.load(), 3);
  EXPECT_EQ(d.player.queue.GetCount(), 1);
}

TEST(DrawLive, PacedStarvationPosts6001Then6004EveryCycleThen6005) {
  Driven d;
  ASSERT_TRUE(d.player.rate.SetReceiveWaitTime(500));
  // A frame is put in the queue and also reported to the rate object, as the paced mode depends on
  // both. Stamps 100 apart supply the spacing, since the queued frames share the same time.
  auto add = [&](std::uint32_t stamp) {
    d.player.Queue(Frame(10));
    d.player.rate.AddFrame(0, stamp);
  };
  add(1000);
  add(1100);
  d.worker.TakeCommand(CJpegDrawThread::kCmdLive);
  d.worker.Cycle();
  EXPECT_EQ(d.worker.wait_ms(), 500);  // the receive wait time before anything is shown
  EXPECT_EQ(d.player.ShownCount(), 0u);
  // The initial buffering time must pass on the fake clock before the first picture is due; after
  // that the loop advances by whatever wait the worker asked for.
  d.clock.Advance(500);
  for (int i = 0; i < 2; ++i) {
    d.worker.Cycle();
    d.clock.Advance(static_cast<plat::DWORD>(d.worker.wait_ms()));
  }
  EXPECT_EQ(d.player.ShownCount(), 2u);
  EXPECT_EQ(d.player.Errors(), (std::vector<plat::LPARAM>{6001}));
  // Code 6001 came once with the first pictures, but 6004 is repeated in each cycle that finds the
  // queue empty. The next frame ends this with one 6005, is shown in the same cycle and leaves the
  // buffering flag at 0.
  for (int i = 0; i < 3; ++i) {  // dry
    d.worker.Cycle();
    d.clock.Advance(10);
  }
  EXPECT_EQ(d.player.Errors(), (std::vector<plat::LPARAM>{6001, 6004, 6004, 6004}));
  add(1200);
  d.worker.Cycle();
  EXPECT_EQ(d.player.Errors(), (std::vector<plat::LPARAM>{6001, 6004, 6004, 6004, 6005}));
  EXPECT_EQ(d.player.ShownCount(), 3u);
  EXPECT_EQ(d.player.buffering_b, 0);
}

TEST(DrawWorkBuffer, CopiesAreBoundedByTheBuffer) {
  FakeDrawPlayer player;
  CJpegDrawThread worker(player);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_FALSE(worker.StoreShownJpeg(bytes, 4));  // no buffer before the thread starts
  ASSERT_TRUE(worker.BeginThread());
  // One byte more than the buffer holds, so the same vector tests both the refused size and the
  // largest accepted one.
  std::vector<std::uint8_t> big(CJpegDrawThread::kWorkBuffer_bytes + 1);
  EXPECT_FALSE(worker.StoreShownJpeg(big.data(), big.size()));
  EXPECT_TRUE(worker.StoreShownJpeg(big.data(), big.size() - 1));
  EXPECT_TRUE(worker.StoreShownJpeg(bytes, 4));
  std::uint8_t out[4] = {};
  // The size argument is the capacity on entry: 3 is too small for the 4 stored bytes. The short
  // store before it replaced the large one, otherwise 4 would not be enough either.
  std::size_t n = 3;
  EXPECT_FALSE(worker.CopyShownJpeg(out, &n));
  n = 4;
  EXPECT_TRUE(worker.CopyShownJpeg(out, &n));
  EXPECT_EQ(out[3], 4);
  worker.EndThread();
  EXPECT_EQ(worker.shown_jpeg_bytes(), 0u);
}

// --- With the worker's thread ---

TEST(DrawThread, CommandsAreNotBlockedByTheWaitForANextFrame) {
  FakeDrawPlayer player;
  CJpegDrawThread worker(player);
  // Speed and direction differ from 1 and 0 so that the values saved by the pause command can be
  // told from defaults.
  player.pacing.speed = 2;
  player.show_mode = 2;
  JpegFrameHeader slow = Frame(10);
  slow.frame_rate = 1;  // one frame time: 1000 ms, so the wait would last 100 s
  player.Queue(slow);
  EXPECT_EQ(worker.Command(CJpegDrawThread::kCmdPlay), 0u);
  plat::Sleep(100);  // the worker now waits for a frame after the queued one

  // The 5 s limit lies far below the 100 s that the wait would take and well above ordinary
  // scheduling delays, so it fails if the command has to sit the wait out.
  const auto t0 = plat::MonotonicMs();
  EXPECT_EQ(worker.Command(CJpegDrawThread::kCmdPause), 0u);
  EXPECT_LT(plat::MonotonicMs() - t0, 5000u);
  EXPECT_EQ(player.ShownCount(), 1u);  // the cycle ended with the frame shown
  EXPECT_EQ(worker.paused_direction(), 2);
  EXPECT_EQ(worker.paused_speed(), 2.0);

  player.Queue(Frame(11));
  EXPECT_EQ(worker.Command(CJpegDrawThread::kCmdShowOne), 0u);  // answered after the picture
  // No sleep is needed before this check, because Command returns for this code after the picture
  // has been shown.
  EXPECT_EQ(player.ShownCount(), 2u);
  EXPECT_EQ(player.results_signalled.load(), 1);
  EXPECT_EQ(worker.Command(99), static_cast<plat::DWORD>(plat::E_NOTIMPL));

  // The queue is empty by now, so the slow frame again has no successor and the worker enters the
  // same long wait, this time ended by Exit.
  player.Queue(slow);  // exit from the same wait
  EXPECT_EQ(worker.Command(CJpegDrawThread::kCmdPlay), 0u);
  plat::Sleep(100);
  const auto t1 = plat::MonotonicMs();
  EXPECT_EQ(worker.Exit(), plat::S_OK);
  EXPECT_LT(plat::MonotonicMs() - t1, 5000u);
  EXPECT_FALSE(worker.ThreadExists());
  EXPECT_EQ(worker.shown_jpeg_bytes(), 0u);  // the work buffer went with the thread
}

}  // namespace
