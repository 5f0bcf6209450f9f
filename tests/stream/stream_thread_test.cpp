// The Motion JPEG stream worker: its steps driven directly over the image store
// (no network), and the whole thread against camsim and ffmpeg on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_player_link.h"
#include "media/jpeg_file.h"
#include "media/jpeg_stream_thread.h"
#include "peers.h"
#include "plat/sync.h"

using media::CJpegStreamThread;
using media::JpegUrl;
using media_test::FakePlayerLink;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A w x h JPEG (grey picture).
Bytes MakeJpeg(int w, int h) {
  // The encoder writes to a path, so the picture goes through a temporary file and is read back as
  // bytes. All samples are 128, and quality 50 is enough because the tests look at size and header
  // data, not at the picture.
  httptest::TempDir dir;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3, 128);
  EXPECT_EQ(media::SaveJpegFile((dir / "p.jpg").c_str(), pixels.data(), w, h, 1, 50), 0);
  const std::string s = httptest::ReadFile(dir / "p.jpg");
  return Bytes(s.begin(), s.end());
}

// Each item is a two-byte type, a two-byte big-endian length and the value. The length counts its
// own four header bytes: type 10 with a 2-byte value becomes 0, 10, 0, 6 and then the value. The
// type's high byte is fixed at 0, so types above 255 cannot be written.
void PutItem(Bytes& out, int type, const Bytes& value) {
  const int len = 4 + static_cast<int>(value.size());
  out.insert(out.end(), {0, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(len >> 8),
                         static_cast<std::uint8_t>(len)});
  out.insert(out.end(), value.begin(), value.end());
}

// A pulled picture: the JPEG with a header segment carrying its time (and status 1).
Bytes TimedPicture(const Bytes& jpeg, std::uint32_t seconds, int hundredths, int status1 = 0) {
  // Item 7 holds the seconds as four big-endian bytes followed by four zeros, item 10 the
  // hundredths, and item 13 the status byte. With their headers they take 12 + 6 + 6 = 24 bytes.
  Bytes payload;
  PutItem(payload, 7, {static_cast<std::uint8_t>(seconds >> 24), static_cast<std::uint8_t>(seconds >> 16),
                       static_cast<std::uint8_t>(seconds >> 8), static_cast<std::uint8_t>(seconds), 0, 0, 0, 0});
  PutItem(payload, 10, {0, static_cast<std::uint8_t>(hundredths)});
  PutItem(payload, 13, {static_cast<std::uint8_t>(status1), 0});
  // A JPEG segment length counts its own two bytes but not the marker, so the 24 payload bytes
  // give 26.
  const int seg = static_cast<int>(payload.size()) + 2;
  // The six head bytes already hold a start-of-image marker and the comment marker with its
  // length. The first two bytes of the source JPEG are therefore left out, or the picture would
  // start twice.
  Bytes out(6 + payload.size() + jpeg.size() - 2);
  const std::uint8_t head[6] = {0xFF, 0xD8, 0xFF, 0xFE, static_cast<std::uint8_t>(seg >> 8),
                                static_cast<std::uint8_t>(seg)};
  std::memcpy(out.data(), head, 6);
  std::memcpy(out.data() + 6, payload.data(), payload.size());
  std::memcpy(out.data() + 6 + payload.size(), jpeg.data() + 2, jpeg.size() - 2);
  return out;
}

// The block must come from AllocStoreBlock, and a successful Push hands it to the store, so it is
// not freed here. Storing the whole reply as one block before Step lets a test play the camera's
// answer without a connection.
void Store(FakePlayerLink& player, const Bytes& bytes) {
  std::uint8_t* block = media::CImageManage::AllocStoreBlock(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  ASSERT_EQ(player.store.Push(block, bytes.size()), 0);
}

// The worker driven step by step on the test thread.
class WorkerSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_.parser().set_picture_pause_ms(0);
    ASSERT_TRUE(worker_.BeginThread());
  }
  void TearDown() override {
    // The worker ends before the player is reset, because it works on the player's store and queue
    // through the reference it was given.
    worker_.EndThread();
    player_.Reset();
  }
  // Feeds a command as the wait at the top of a pass would. The keep flag is dropped here; only
  // CommandsSetModeAndState looks at it.
  void Command(int cmd) {
    bool keep = false;
    worker_.TakeCommand(cmd, &keep);
  }
  // Plays a command wait that ended without a command. This is what moves a sequence on: it takes
  // the rate query to the size probe, the probe to live, and a finished frame step to the hold
  // state.
  void RunOut() {
    bool keep = false;
    worker_.WaitRanOut(&keep);
  }
  // Declared before the worker, which is constructed with a reference to it and is destroyed
  // first.
  FakePlayerLink player_;
  CJpegStreamThread worker_{player_};
};

// All rows run on one worker, so their order matters: kExit leaves the state alone, and its
// expected kStateClose is the one left by the kStopLive row before it.
TEST_F(WorkerSteps, CommandsSetModeAndState) {
  using W = CJpegStreamThread;
  struct Case {
    int cmd, estimate;
    std::size_t queued_bytes;
    int mode, state, result, active;
  } cases[] = {
      {W::kLive, 0, 0, W::kLive, W::kStateConnect, 1, 1},
      {W::kLive, 1, 0, W::kRateQuery, W::kStateConnect, 1, 1},
      {W::kPull, 1, 0, W::kPullMeasure, W::kStateConnect, 1, 1},
      {W::kAllPlay, 1, 0, W::kAllPlayMeasure, W::kStateConnect, 1, 1},
      {W::kPause, 0, 0, W::kPause, W::kStateHold, 1, 1},
      {W::kOneShot, 0, 0, W::kOneShot, W::kStateConnect, 1, 1},
      {W::kOneShot, 0, 9u << 20, W::kOneShot, W::kStateHold, 1, 1},
      {W::kThinLive, 0, 0, W::kThinLive, W::kStateClose, 1, 1},
      {W::kStopLive, 0, 0, W::kStopLive, W::kStateClose, 1, 0},
      {W::kExit, 0, 0, W::kExit, W::kStateClose, 0, 0},  // state unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.cmd << " estimate " << c.estimate);
    player_.rate_estimate_mode = c.estimate;
    // Memory taken straight from the queue counts towards its total without any frame being
    // queued. With 9 MiB taken, a one-shot command goes to the hold state instead of connecting.
    std::uint8_t* ballast = c.queued_bytes ? player_.queue.Alloc(c.queued_bytes) : nullptr;
    // Starts as true so that the check below proves TakeCommand clears it.
    bool keep = true;
    EXPECT_EQ(worker_.TakeCommand(c.cmd, &keep), c.result);
    EXPECT_FALSE(keep);
    EXPECT_EQ(worker_.mode(), c.mode);
    EXPECT_EQ(worker_.state(), c.state);
    EXPECT_EQ(player_.stream_active, c.active);
    if (ballast) player_.queue.Free(ballast, c.queued_bytes);
  }
}

// Frame steps take the oldest queued frame without a request.
TEST_F(WorkerSteps, StepsFromTheQueue) {
  struct Case {
    int cmd;
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> posts;
    int sync_result, signalled;
  } cases[] = {
      {CJpegStreamThread::kStepForward, {{media::kNotifyImageReady, 7}}, -1, 0},
      {CJpegStreamThread::kSyncStepBack, {}, 0, 1},
  };
  for (const Case& c : cases) {
    player_.Reset();
    // Minus one marks a result nobody has set. The plain forward step must leave it and announce
    // its frame with a post; the synchronous step must set it to 0 and signal its waiting caller
    // once, with no post.
    player_.sync_step_result = -1;
    player_.results_signalled = 0;
    media::JpegFrameRecord r;
    r.record_no = 42;
    ASSERT_EQ(player_.queue.Push(r), 0);
    Command(c.cmd);
    worker_.Step();
    EXPECT_EQ(player_.next_header.record_no, 42u);
    EXPECT_EQ(player_.posts, c.posts);
    EXPECT_EQ(player_.sync_step_result, c.sync_result);
    EXPECT_EQ(player_.results_signalled, c.signalled);
    // A step served from the queue reports itself as connected although no request was made.
    EXPECT_EQ(worker_.connected(), 1);
    RunOut();
    EXPECT_EQ(worker_.state(), CJpegStreamThread::kStateHold);
  }
}

// Live stamps are the camera time in ms within 2^20 s: two pictures half a
// second apart across that wrap fall into one receive wait period.
TEST_F(WorkerSteps, LiveStampsWrapAtTwoToTheTwentySeconds) {
  ASSERT_TRUE(player_.rate.SetReceiveWaitTime(1000));
  const Bytes jpeg = MakeJpeg(16, 16);
  Bytes stream;
  for (const auto& [seconds, hundredths] : {std::pair{1048575u, 99}, std::pair{1048576u, 49}}) {
    const Bytes picture = TimedPicture(jpeg, seconds, hundredths);
    const std::string head =
        "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n";
    stream.insert(stream.end(), head.begin(), head.end());
    stream.insert(stream.end(), picture.begin(), picture.end());
    stream.insert(stream.end(), {'\r', '\n'});
  }
  const std::string next = "--myboundary\r\n";
  stream.insert(stream.end(), next.begin(), next.end());
  Store(player_, stream);
  Command(CJpegStreamThread::kLive);
  worker_.Step();
  ASSERT_EQ(player_.live_frames, 2);
  EXPECT_EQ(player_.rate.HasFrames(), 2) << "0.5 s apart, not 17 minutes";
}

TEST_F(WorkerSteps, BufferLevelMarks) {
  // Period count 10: marks at 2 (low), 8 (recovered), 12 (eased), 18 (high).
  const struct {
    // The rows are one sequence, since the worker remembers which alarm is raised. One queued
    // frame raises 6003, five is still below the recovery mark, and eight gives 6002. The jump
    // from 1 to 18 passes both marks, so a single call reports 6002 and then 6007. Fifteen is
    // still above 12, 11 gives 6006, and a second 11 reports nothing.
    int queued;
    std::vector<plat::LPARAM> errors;
  } steps[] = {
      {1, {6003}}, {5, {}}, {8, {6002}}, {1, {6003}}, {18, {6002, 6007}}, {15, {}}, {11, {6006}}, {11, {}},
  };
  // Errors() returns everything reported so far, so each step compares only the part added since
  // the previous one.
  std::size_t seen = 0;
  for (const auto& step : steps) {
    worker_.CheckBufferLevel(step.queued, 10);
    const auto errors = player_.Errors();
    EXPECT_EQ(std::vector<plat::LPARAM>(errors.begin() + seen, errors.end()), step.errors) << step.queued;
    seen = errors.size();
  }
}

TEST_F(WorkerSteps, ForceClearDropsTheOldest) {
  // Forty records are left alone, while fifty are cut to the five that were asked for. Records 0
  // to 44 go, so the oldest one left is 45.
  for (int queued : {40, 50}) {
    player_.Reset();
    for (int i = 0; i < queued; ++i) {
      media::JpegFrameRecord r;
      r.record_no = i;
      // Each record owns 100 bytes from the queue and a side block, as a received frame would, so
      // clearing has real memory to release. The total must follow the count: 50 records hold 5000
      // bytes, and the five left hold 500.
      r.jpeg_data = player_.queue.Alloc(100);
      r.jpeg_size_bytes = 100;
      r.owns_data = 1;
      r.blocks[0] = {8, media::AllocSideBlock(8)};
      ASSERT_EQ(player_.queue.Push(r), 0);
    }
    worker_.ForceClear(5);
    const bool cleared = queued > 40;
    EXPECT_EQ(player_.Errors(), cleared ? std::vector<plat::LPARAM>{6008} : std::vector<plat::LPARAM>{});
    EXPECT_EQ(player_.queue.GetCount(), cleared ? 5 : queued);
    EXPECT_EQ(player_.queue.GetTotal(), (cleared ? 5 : queued) * 100);
    media::JpegFrameRecord oldest;
    // Peek leaves the record in the queue, which keeps its ownership of the data.
    ASSERT_EQ(player_.queue.Peek(&oldest), 0);
    EXPECT_EQ(oldest.record_no, cleared ? 45u : 0u);
  }
}

TEST_F(WorkerSteps, RateReply) {
  // The key is looked up with the CAM number of the push URL, padded to two digits: 1 gives 01CH,
  // 123 stays 123CH, and a URL without CAM gives 00CH. The value is in tenths of a frame per
  // second, so 75 means 7.5, and ALL means 30. A missing key or an empty value reports error 100.
  struct Case {
    const char* push_url;
    const char* body;
    float rate;
    bool err100;
  } cases[] = {
      {"http://cam/live?CAM=1", "LIVE_RATE_01CH=ALL", 30.0f, false},
      {"http://cam/live?CAM=1", "x LIVE_RATE_01CH=75\r\n", 7.5f, false},
      {"http://cam/live?CAM=123", "LIVE_RATE_123CH=150", 15.0f, false},
      {"http://cam/live", "LIVE_RATE_00CH=50", 5.0f, false},
      {"http://cam/live?CAM=1", "LIVE_RATE_02CH=75", 0.0f, true},
      {"http://cam/live?CAM=1", "LIVE_RATE_01CH=", 0.0f, true},  // key at the very end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    player_.Reset();
    // Zero beforehand, so the failing rows show that no rate was stored.
    player_.camera_live_rate = 0;
    player_.rate_estimate_mode = 1;
    player_.urls[JpegUrl::kPush] = c.push_url;
    Command(CJpegStreamThread::kLive);
    ASSERT_EQ(worker_.mode(), CJpegStreamThread::kRateQuery);
    // The text is stored without its terminating zero. The last row therefore ends exactly at the
    // equals sign, and the reader must stop at the byte count instead of looking for a terminator.
    Store(player_, Bytes(c.body, c.body + std::strlen(c.body)));
    worker_.Step();
    EXPECT_FLOAT_EQ(player_.camera_live_rate, c.rate);
    EXPECT_EQ(player_.Errors(), c.err100 ? std::vector<plat::LPARAM>{100} : std::vector<plat::LPARAM>{});
    // A good reply leaves the mode at the rate query, and the next run-out moves it to the size
    // probe. A failed one drops the estimate and goes directly to live.
    EXPECT_EQ(worker_.mode(), c.err100 ? CJpegStreamThread::kLive : CJpegStreamThread::kRateQuery);
    EXPECT_EQ(worker_.state(), CJpegStreamThread::kStateConnect);
  }
}

TEST_F(WorkerSteps, SizeProbeSetsThinning) {
  // R is the frame rate the viewer can take at the probed size. The display rate is R without its
  // fraction, so 7.5 gives 7 and 10.5 gives 10. The level is 2 in the rows where the camera's rate
  // is above R and 1 where it is not: 30 against 15 gives 2, 25 against 30 gives 1. Without a max
  // view rate the level becomes 1 and the display rate is left unset.
  struct Case {
    int w, h, max_view, level, display;
    float camera;
  } cases[] = {
      {640, 480, 150, 2, 15, 30.0f},   // R = 15
      {1280, 960, 300, 2, 7, 30.0f},   // camera 30 counts as 10 at 1280 x 960; R = 7.5
      {640, 480, 0, 1, -1, 30.0f},     // no max view rate
      {320, 240, 150, 1, 30, 25.0f},   // R capped at 30
      {704, 576, 100, 2, 10, 20.0f},   // 576 is not a multiple of 120: C = 427136; R = 10.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    player_.Reset();
    player_.live_display_rate = -1;
    player_.rate_estimate_mode = 1;
    player_.max_view_rate = c.max_view;
    player_.camera_live_rate = c.camera;
    // A value no row expects, so level 1 must really have been written by the probe.
    player_.thinning_level = 9;
    Command(CJpegStreamThread::kLive);
    // Running out the rate query without a reply keeps the camera rate given by the row.
    RunOut();  // 11 -> 12
    ASSERT_EQ(worker_.mode(), CJpegStreamThread::kSizeProbe);
    Store(player_, MakeJpeg(c.w, c.h));
    worker_.Step();
    EXPECT_EQ(player_.thinning_level, c.level);
    EXPECT_EQ(player_.live_display_rate, c.display);
    EXPECT_EQ(worker_.state(), CJpegStreamThread::kStateConnect);
    RunOut();  // 12 -> 1
    EXPECT_EQ(worker_.mode(), CJpegStreamThread::kLive);
  }
  // A reply that is no picture: not connected, a retry after the live-off time.
  player_.Reset();
  player_.rate_estimate_mode = 1;
  // The two retry times differ so that the wait shows which was used: 7000 ms is the live-off
  // time, 1000 ms would be the ordinary one.
  player_.settings.live_off_retry_time_s = 7;
  player_.settings.retry_time_s = 1;
  Command(CJpegStreamThread::kLive);
  RunOut();
  Store(player_, Bytes{'o', 'f', 'f'});
  worker_.Step();
  EXPECT_EQ(worker_.connected(), 0);
  EXPECT_EQ(worker_.state(), CJpegStreamThread::kStateConnect);
  EXPECT_EQ(worker_.wait_ms(), 7000);
}

// Two pulled pictures; the wait after the second is the paced gap minus the time
// since the command wait ended.
TEST_F(WorkerSteps, PullPacing) {
  // The wait is the size of the gap between the frame times, divided by the speed, times the
  // extend factor, less the time spent. One second at speed 2 gives 500 ms, and 380 after 120 ms
  // of work. In the 32-bit row 4294968 s is 4294968000 ms, just past the largest unsigned 32-bit
  // value, 4294967295. In the last row the previous time equals point B, so the gap counts as 40
  // ms, and speed 2 halves it to 20.
  struct Case {
    std::uint32_t s1;
    int h1;
    std::uint32_t s2;
    int h2;
    double speed, extend;
    int spent_ms;
    std::int64_t wait;
    int status1 = 0;        // of the second picture, with A-B repeat on
    std::int64_t point_b_ms = 0;
    std::int64_t previous_after = -1;  // the stored previous frame time (-1: the second's time)
  } cases[] = {
      {1000, 0, 1001, 0, 2.0, 1.0, 0, 500},
      {1000, 0, 1001, 0, 2.0, 1.0, 120, 380},
      {1000, 50, 1000, 0, 1.0, 2.0, 0, 1000},  // backwards: the gap's size
      {4294967, 0, 4294968, 0, 2.0, 1.0, 0, 500},  // seconds x 1000 beyond 32 bits
      {1000, 0, 0, 0, 1.0, 1.0, 0, 40},            // no time: 40 ms
      {1000, 0, 1001, 0, 0.0, 1.0, 0, 1000},       // speed 0 counts as 1
      {1000, 0, 1001, 0, 2.0, 1.0, 0, 500, 39, 7000, 7000},       // point B replaces the previous time
      {1000, 0, 1001, 0, 2.0, 1.0, 0, 20, 39, 1000000, 1000000},  // the previous was B: 40 ms
  };
  const Bytes jpeg = MakeJpeg(32, 32);
  std::atomic<plat::DWORD> now{5000};
  // The worker's clock is replaced by a variable that moves only when the test moves it, so the
  // waits can be compared exactly. The source refers to a local variable and has to be removed
  // before the test returns.
  plat::SetTimeSourceForTesting([&now] { return now.load(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s2 << " speed " << c.speed << " spent " << c.spent_ms);
    player_.Reset();
    player_.pacing.speed = c.speed;
    player_.pacing.extend_pull_interval = c.extend;
    // Point B matters only in the rows that give a status; in the others repeat is off.
    player_.pacing.ab_repeat = c.status1 != 0;
    player_.pacing.point_b_ms = c.point_b_ms;
    Command(CJpegStreamThread::kPull);
    Store(player_, TimedPicture(jpeg, c.s1, c.h1));
    worker_.Step();
    EXPECT_EQ(worker_.wait_ms(), 0);  // the first picture starts the pacing
    // The end of this wait is the moment from which spent time is counted, so the clock is
    // advanced after it and before the next Step.
    RunOut();
    Store(player_, TimedPicture(jpeg, c.s2, c.h2, c.status1));
    now += c.spent_ms;
    worker_.Step();
    EXPECT_EQ(worker_.state(), CJpegStreamThread::kStateConnect);
    EXPECT_EQ(worker_.wait_ms(), c.wait);
    // The stored time is normally that of the second picture, even when it is 0 or goes backwards.
    // In the two repeat rows it is point B, which the following gap would then be measured from.
    EXPECT_EQ(worker_.previous_frame_ms(),
              c.previous_after >= 0 ? c.previous_after : std::int64_t{c.s2} * 1000 + c.h2 * 10);
    EXPECT_EQ(player_.queue.GetCount(), 2);
  }
  plat::SetTimeSourceForTesting({});
}

TEST_F(WorkerSteps, AllPlayIntervalAndConversions) {
  // Rates are in tenths, so the interval is 10000 divided by the rate, with the fraction dropped:
  // 150 gives 66 ms and 5 gives 2000. With 100 and 300 both set, the result follows the max view
  // rate. The frame rate is used when there is no max view rate, and with neither the interval is
  // one second.
  struct {
    int max_view, frame_rate, interval;
  } intervals[] = {{150, 0, 66}, {100, 300, 100}, {5, 0, 2000}, {1, 0, 10000}, {0, 250, 40}, {0, 0, 1000}};
  for (const auto& c : intervals)
    EXPECT_EQ(CJpegStreamThread::AllPlayInterval(c.max_view, c.frame_rate), c.interval) << c.max_view;
  // Negative times become 0, and results too large for an int stop at INT_MAX: 2147484 s would be
  // 2147484000 ms, just above 2147483647.
  struct {
    std::int64_t s, ms;
  } conversions[] = {{-5, 0}, {0, 0}, {5, 5000}, {INT_MAX, INT_MAX}, {2147484, INT_MAX}};
  for (const auto& c : conversions) EXPECT_EQ(CJpegStreamThread::SecondsToMs(c.s), c.ms) << c.s;
}

// Connect failures: retries as RetryCount says, then idle; the scheme error is
// reported when the retries are used up.
TEST_F(WorkerSteps, ConnectFailures) {
  // The URLs carry no port, so the http_port setting sends the worker to a port where no server
  // was started and the connection is refused at once.
  const int closed = httptest::FreePort();
  struct Case {
    std::string url;
    int retry_count, attempts;
    std::vector<plat::LPARAM> errors;
  } cases[] = {
      {"http://127.0.0.1/live", 0, 1, {}},
      {"ftp://127.0.0.1/live", 0, 1, {4000}},
      {"http://127.0.0.1/live", 2, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " retries " + std::to_string(c.retry_count));
    player_.Reset();
    player_.settings.http_port = closed;
    player_.settings.retry_count = c.retry_count;
    player_.settings.retry_time_s = 3;
    player_.urls[JpegUrl::kPush] = c.url;
    Command(CJpegStreamThread::kLive);
    int attempts = 0;
    // Only passes that begin in the connect state count as attempts, since other states may come
    // between them. A retry count of 2 gives the first try plus two more. The limit of 20 passes
    // ends the test if the worker never goes idle.
    for (int pass = 0; pass < 20 && worker_.state() != CJpegStreamThread::kStateIdle; ++pass) {
      if (worker_.state() == CJpegStreamThread::kStateConnect) ++attempts;
      RunOut();
      worker_.Step();
      if (worker_.state() == CJpegStreamThread::kStateConnect) {
        EXPECT_EQ(worker_.wait_ms(), 3000);
      }
    }
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(worker_.state(), CJpegStreamThread::kStateIdle);
    EXPECT_EQ(player_.Errors(), c.errors);
  }
}

// --- The thread against real peers ---

std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

class WorkerThread : public ::testing::Test {
 protected:
  void TearDown() override {
    // Some tests end with the worker still streaming. Its thread has to be gone before Reset
    // empties the queue it fills.
    worker_.Exit();
    player_.Reset();
  }
  // Starts camsim (on port, or a free one) and returns its port.
  int StartCamsim(httptest::Peer& peer, int port = 0, const std::string& rate = "300") {
    // Logs are numbered from 1 in starting order, so CamsimLog(2) is the output of the second
    // camera started in a test.
    const std::string log = dir_ / ("camsim" + std::to_string(++camsims_));
    EXPECT_TRUE(peer.Start({BinDir() + "/camsim", "--port", std::to_string(port), "--rate", rate}, dir_.path(), log));
    // With port 0 the camera chooses its own port, so the real one is read from its first line.
    // Waiting for that line also means the camera is listening before a worker is aimed at it.
    const int p = httptest::PortFromFirstLine(peer, log + ".out", "camsim listening on http://127.0.0.1:");
    EXPECT_NE(p, 0) << httptest::ReadFile(log + ".err");
    return p;
  }
  std::string CamsimLog(int n) { return httptest::ReadFile(dir_ / ("camsim" + std::to_string(n) + ".err")); }
  // Sets a one-second retry and a five-second time-out, so a test that needs other values must set
  // them after this call.
  void Aim(int port, const std::string& push, const std::string& pull = "") {
    player_.settings.http_port = port;
    player_.settings.retry_time_s = 1;
    player_.settings.http_timeout_s = 5;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    player_.urls[JpegUrl::kPush] = base + push;
    player_.urls[JpegUrl::kPushStop] = base + "/stop";
    player_.urls[JpegUrl::kPull] = base + pull;
    player_.urls[JpegUrl::kLiveRateCgi] = base + "/rate?CAM=1";
  }
  // Waits until at least n frames are queued (up to timeout_ms); the count.
  int WaitFrames(int n, int timeout_ms = 10000) {
    // Polls every 10 ms and returns the count even when the time runs out, so callers have to
    // check the result.
    for (int i = 0; i < timeout_ms / 10 && player_.queue.GetCount() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return player_.queue.GetCount();
  }
  httptest::TempDir dir_;
  int camsims_ = 0;
  FakePlayerLink player_;
  CJpegStreamThread worker_{player_};
};

TEST_F(WorkerThread, FfmpegStreamQueuesEveryFrame) {
  const int port = httptest::FreePort();
  const int frames = 20;
  httptest::Peer ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25", "-frames:v", std::to_string(frames), "-c:v", "mjpeg",
                            "-f", "mpjpeg", "-boundary_tag", "myboundary", "-listen", "1",
                            "http://127.0.0.1:" + std::to_string(port) + "/"},
                           dir_.path(), dir_ / "ffmpeg"));
  for (int i = 0; i < 1000 && !httptest::Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(httptest::Listening(port));
  Aim(port, "/");
  player_.settings.retry_count = 0;  // ffmpeg serves one client
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
  WaitFrames(frames);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kStopLive), 0u);
  auto records = player_.Drain();
  EXPECT_EQ(static_cast<int>(records.size()), frames) << httptest::ReadFile(dir_ / "ffmpeg.err");
  for (auto& r : records) {
    media::JpegSize size{};
    EXPECT_TRUE(media::GetJpegSize(r.jpeg_data, r.jpeg_size_bytes, &size));
    EXPECT_EQ(size.width, 320);
    player_.queue.FreeRecord(r);
  }
}

// Every frame camsim sends is queued in order; each stop sends one stop request.
TEST_F(WorkerThread, CamsimLiveAndStops) {
  httptest::Peer cam;
  const int port = StartCamsim(cam);
  Aim(port, "/live?fps=50&size=320x240");
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
    ASSERT_GE(WaitFrames(30), 30);
    ASSERT_EQ(worker_.Command(CJpegStreamThread::kStopLive), 0u);
    auto records = player_.Drain();
    // Frame numbers have 16 bits, so the expected value is cut to that width and 65535 is followed
    // by 0.
    for (std::size_t i = 1; i < records.size(); ++i)
      EXPECT_EQ(records[i].frame_no, static_cast<std::uint16_t>(records[0].frame_no + i)) << i;
    for (auto& r : records) player_.queue.FreeRecord(r);
    EXPECT_EQ(httptest::CountOf(CamsimLog(1), "/stop"), round);
  }
  // One live request per round also proves that the worker did not reconnect on its own in
  // between.
  EXPECT_EQ(httptest::CountOf(CamsimLog(1), "/live"), 2);
  EXPECT_TRUE(player_.Errors().empty());
}

TEST_F(WorkerThread, ReconnectsAfterRetryTime) {
  auto cam = std::make_unique<httptest::Peer>();
  const int port = StartCamsim(*cam);
  Aim(port, "/live?fps=50&size=160x120");
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
  ASSERT_GE(WaitFrames(10), 10);
  cam->Stop();
  // Taken after Stop has returned, when the worker may already have noticed the loss and begun its
  // wait. The check therefore asks for 900 ms and not the full second.
  const auto killed = std::chrono::steady_clock::now();
  cam = std::make_unique<httptest::Peer>();
  // The same port is needed because the worker goes on using the address it was given.
  ASSERT_EQ(StartCamsim(*cam, port), port);
  // Counted again here, since more frames may have arrived between the first wait and the end of
  // the first camera.
  const int before = player_.queue.GetCount();
  ASSERT_GT(WaitFrames(before + 5), before + 4);
  const auto gap = std::chrono::steady_clock::now() - killed;
  EXPECT_GE(gap, std::chrono::milliseconds(900));
  EXPECT_EQ(httptest::CountOf(CamsimLog(2), "/live"), 1);
}

TEST_F(WorkerThread, RateEstimateRequestOrder) {
  httptest::Peer cam;
  const int port = StartCamsim(cam, 0, "300");
  Aim(port, "/live?CAM=1&size=640x480", "/still?size=640x480");
  player_.rate_estimate_mode = 1;
  // The camera reports 300, which is 30 frames per second, and the viewer takes 15 at 640 x 480.
  // That gives level 2, as in the first row of SizeProbeSetsThinning, and the live request then
  // carries SKIP=1.
  player_.max_view_rate = 150;
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
  ASSERT_GE(WaitFrames(3), 3);
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kStopLive), 0u);
  const std::string log = CamsimLog(1);
  // The newline in each search text makes it match the end of the request, so extra parameters
  // would make the search fail.
  const auto rate = log.find("/rate CAM=1\n");
  const auto probe = log.find("/still size=640x480\n");
  const auto live = log.find("/live CAM=1&size=640x480&SKIP=1\n");
  ASSERT_NE(rate, std::string::npos) << log;
  ASSERT_NE(probe, std::string::npos) << log;
  ASSERT_NE(live, std::string::npos) << log;
  EXPECT_LT(rate, probe);
  EXPECT_LT(probe, live);
  EXPECT_EQ(player_.thinning_level, 2);
  EXPECT_EQ(player_.thinning_in_effect, 2);
}

TEST_F(WorkerThread, ReadingHoldsAboveEightMegabytes) {
  httptest::Peer cam;
  const int port = StartCamsim(cam);
  Aim(port, "/live?fps=100&size=160x120");
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
  ASSERT_GE(WaitFrames(5), 5);
  const std::size_t big = 9 * 1024 * 1024;
  // The frames are small, so this block alone takes the total over the limit. It holds no record
  // and leaves the frame count unchanged.
  std::uint8_t* ballast = player_.queue.Alloc(big);
  ASSERT_NE(ballast, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the hold takes effect
  const int held = player_.queue.GetCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // At 100 frames per second about 50 would arrive in this half second. One is allowed for a
  // picture that was already being read when the count was taken.
  EXPECT_LE(player_.queue.GetCount(), held + 1);
  player_.queue.Free(ballast, big);
  EXPECT_GE(WaitFrames(held + 10), held + 10);
}

// A camera that sends garbage, a cut-off picture or stalls: nothing is queued,
// the reply is closed and the worker reconnects after the retry time.
TEST_F(WorkerThread, BadCameraIsRetried) {
  httptest::Peer peer;
  ASSERT_TRUE(peer.Start({"/usr/bin/python3", STREAM_TEST_DIR "/bad_camera.py"}, dir_.path(), dir_ / "bad"));
  const int port = httptest::PortFromFirstLine(peer, dir_ / "bad.out", "port ");
  ASSERT_NE(port, 0) << httptest::ReadFile(dir_ / "bad.err");
  for (const char* path : {"/garbage", "/truncated", "/stall"}) {
    SCOPED_TRACE(path);
    Aim(port, path);
    player_.settings.http_timeout_s = 1;  // the stall ends at the receive time-out
    // The log keeps growing while the paths change, so requests are counted from here. The second
    // new request is the proof of a retry, because the command itself causes only the first.
    const int before = httptest::CountOf(httptest::ReadFile(dir_ / "bad.err"), std::string(path) + " ");
    ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
    // Waits up to four seconds. The slowest path, the stall, needs about two: one for the receive
    // time-out and one for the retry time.
    for (int i = 0; i < 400 && httptest::CountOf(httptest::ReadFile(dir_ / "bad.err"), std::string(path) + " ") < before + 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(httptest::CountOf(httptest::ReadFile(dir_ / "bad.err"), std::string(path) + " "), before + 2);
    ASSERT_EQ(worker_.Command(CJpegStreamThread::kStopLive), 0u);
    EXPECT_EQ(player_.queue.GetCount(), 0);
  }
  // A live reply whose last picture says the camera is off waits the live-off time.
  Aim(port, "/liveoff");
  // Twice the ordinary retry time set by Aim, so the measured gap shows which of the two the
  // worker waited for.
  player_.settings.live_off_retry_time_s = 2;
  auto requests = [&] { return httptest::CountOf(httptest::ReadFile(dir_ / "bad.err"), "/liveoff "); };
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kLive), 0u);
  std::chrono::steady_clock::time_point first, second;
  for (int i = 0; i < 600 && requests() < 2; ++i) {
    // The first request is noticed up to one polling step late, which shortens the measured gap.
    // The limit of 1800 ms leaves room for that and is still well above the ordinary one-second
    // retry.
    if (requests() == 1 && first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  second = std::chrono::steady_clock::now();
  ASSERT_EQ(worker_.Command(CJpegStreamThread::kStopLive), 0u);
  EXPECT_EQ(requests(), 2);
  EXPECT_GE(second - first, std::chrono::milliseconds(1800));
  auto records = player_.Drain();
  // Unlike the broken replies above, this one delivers a valid picture, so it is queued with its
  // status even though it ends the stream.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].status1, 153);
  for (auto& r : records) player_.queue.FreeRecord(r);
}

}  // namespace
