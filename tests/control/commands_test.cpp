// The live and playback commands, the notification handler and the JPEG
// timers against a fake JPEG player, through IDispatch by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "plat/memblock.h"

namespace quenlark {
namespace {

using namespace plat;

// Records each operation as "Name ARG..."; answers what the test set.
class FakePlayer final : public IJpegPlayerPort {
 public:
  std::vector<std::string> calls;
  HRESULT result = S_OK;
  int sync_result = 0, one_view_bytes = 1234;
  int channel = 1;
  std::string date = "2021/06/01 00:00:00";

  HRESULT Log(std::string line) {
    calls.push_back(std::move(line));
    return result;
  }
  static std::string Text(const char* t) { return t ? t : "(none)"; }
  HRESULT StartLive() override { return Log("StartLive"); }
  HRESULT StartLive2() override { return Log("StartLive2"); }
  HRESULT StopLive() override { return Log("StopLive"); }
  HRESULT StopLive2() override { return Log("StopLive2"); }
  HRESULT ThinningOut() override { return Log("ThinningOut"); }
  int JpegOneView(const std::string& url) override { return Log("JpegOneView " + url), one_view_bytes; }
  HRESULT StartPlay(const char* t) override { return Log("StartPlay " + Text(t)); }
  HRESULT StopPlay() override { return Log("StopPlay"); }
  HRESULT StartAllPlay() override { return Log("StartAllPlay"); }
  HRESULT StopAllPlay() override { return Log("StopAllPlay"); }
  HRESULT Suspend() override { return Log("Suspend"); }
  HRESULT ShowImage() override { return Log("ShowImage"); }
  HRESULT NextImage() override { return Log("NextImage"); }
  HRESULT PrevImage() override { return Log("PrevImage"); }
  int NextImageSync() override { return Log("NextImageSync"), sync_result; }
  int PrevImageSync() override { return Log("PrevImageSync"), sync_result; }
  HRESULT SetABRepeat(const char* a, const char* b, int mode) override {
    return Log("SetABRepeat " + Text(a) + " " + Text(b) + " " + std::to_string(mode));
  }
  int GetAlarm(long a, long f) override { return Log("GetAlarm " + std::to_string(a) + " " + std::to_string(f)), 0; }
  HRESULT StartFile(int keep) override { return Log("StartFile " + std::to_string(keep)); }
  HRESULT StopFile() override { return Log("StopFile"); }
  HRESULT CloseFile() override { return Log("CloseFile"); }
  HRESULT Jump(const char* t) override { return Log("Jump " + Text(t)); }
  HRESULT ClearBuffer() override { return Log("ClearBuffer"); }
  HRESULT ClearImage() override { return Log("ClearImage"); }
  int GetCameraChannel() override { return channel; }
  std::string GetFrameDate() override { return date; }
};

class CommandsTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    api().SetJpegPort(&player_);
    api().SetPushRestartPause(0);
  }
  void TearDown() override {
    api().SetJpegPort(nullptr);
    ActiveControlTest::TearDown();
  }
  std::vector<std::string> Taken() {
    auto out = player_.calls;
    player_.calls.clear();
    return out;
  }
  bool TimerArmed(UINT_PTR id) { return KillTimer(hwnd_, id); }  // and kills it
  void Notify(WPARAM code, LPARAM value) { ASSERT_TRUE(PostMessage(hwnd_, WM_STREAM_NOTIFY, code, value)); }

  HWND hwnd_ = nullptr;
  FakePlayer player_;
};

using Lines = std::vector<std::string>;

TEST_F(CommandsTest, JpegCommandsForwardToThePlayerAndAnswerItsResult) {
  struct Row {
    const char16_t* name;
    std::vector<ActiveControlTest::Arg> args;
    // Kept apart from want because not all commands pass the player's answer on: ClearBuffer and
    // ClearImage report S_OK even when the player fails.
    HRESULT player_result;
    HRESULT want;
    Lines want_calls;
  } rows[] = {
      {u"StartLive", {}, S_OK, S_OK, {"StartLive"}},
      {u"StopLive", {}, E_FAIL, E_FAIL, {"StopLive"}},  // no push stop URL
      {u"StartLive2", {}, S_OK, S_OK, {"StartLive2"}},
      {u"StopLive2", {}, S_OK, S_OK, {"StopLive2"}},
      {u"ThinningOut", {}, S_OK, S_OK, {"ThinningOut"}},
      {u"StartPlay", {"2021/06/01 00:00:10"}, S_OK, S_OK, {"StartPlay 2021/06/01 00:00:10"}},
      {u"StartPlay", {""}, E_FAIL, E_FAIL, {"StartPlay (none)"}},
      {u"StopPlay", {}, S_OK, S_OK, {"StopPlay"}},
      {u"StartAllPlay", {}, S_OK, S_OK, {"StartAllPlay"}},
      {u"StopAllPlay", {}, S_OK, S_OK, {"StopAllPlay"}},
      {u"Suspend", {}, S_OK, S_OK, {"Suspend"}},
      {u"ShowImage", {}, S_OK, S_OK, {"ShowImage"}},
      {u"NextImage", {}, S_OK, S_OK, {"NextImage"}},
      {u"PrevImage", {}, S_OK, S_OK, {"PrevImage"}},
      {u"StartFile", {}, E_FAIL, E_FAIL, {"StartFile 0"}},
      {u"StopFile", {}, S_OK, S_OK, {"StopFile"}},
      {u"Jump", {"2021/06/01 00:00:05:500"}, S_OK, S_OK, {"Jump 2021/06/01 00:00:05:500"}},
      {u"ABRepeat", {"2021/06/01 00:00:01", "2021/06/01 00:00:02", 1}, S_OK, S_OK,
       {"SetABRepeat 2021/06/01 00:00:01 2021/06/01 00:00:02 1"}},
      {u"ABRepeat", {"2021/06/01 00:00:01", "", 1}, S_OK, S_OK, {}},  // mode 1 needs both
      {u"ABRepeat", {"2021/06/01 00:00:01", "2021/06/01 00:00:02", 0}, S_OK, S_OK, {"SetABRepeat (none) (none) 0"}},
      {u"GetAlarm", {7, 9}, S_OK, S_OK, {"GetAlarm 7 9"}},
      {u"ClearBuffer", {}, E_FAIL, S_OK, {"ClearBuffer"}},
      {u"ClearImage", {}, E_FAIL, S_OK, {"ClearImage"}},
      {u"StartLiveExec", {}, S_OK, S_OK, {}},
      {u"Pause", {}, S_OK, S_OK, {}},
  };
  for (const auto& row : rows) {
    player_.result = row.player_result;
    EXPECT_EQ(CallByName(row.name, row.args), row.want);
    // An empty expected list matters too: StartLiveExec, Pause and a mode 1 ABRepeat with a
    // missing end must not reach the player.
    EXPECT_EQ(Taken(), row.want_calls);
  }
}

TEST_F(CommandsTest, OutResultsOfTheJpegBranch) {
  struct Row {
    const char16_t* name;
    std::vector<ActiveControlTest::Arg> args;
    int sync_result;
    // The value handed back through the result variant. The player's -2 becomes 0, while -1 passes
    // through unchanged.
    LONG want;
  } rows[] = {
      {u"NextImageSync", {}, -2, 0},  // the end of the recording
      {u"NextImageSync", {}, 0, 0},
      {u"PrevImageSync", {}, -1, -1},
      {u"JpegOneView", {"http://127.0.0.1:1/still"}, 0, 1234},
      {u"StartDeliver", {1}, 0, -1},
      {u"GetImageDataPrint", {0}, 0, -1},
      {u"GetH264DelayRecoveryState", {}, 0, -1},
  };
  for (const auto& row : rows) {
    player_.sync_result = row.sync_result;
    Variant result;
    ASSERT_EQ(CallByName(row.name, row.args, &result), S_OK);
    // Has to hold before lVal is read, since the members of a VARIANT share storage.
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, row.want);
  }
  // The last three rows add no calls: their -1 is answered without the player.
  EXPECT_EQ(Taken(), (Lines{"NextImageSync", "NextImageSync", "PrevImageSync", "JpegOneView http://127.0.0.1:1/still"}));
}

TEST_F(CommandsTest, WithoutAPlayerOrWithAnotherCodec) {
  api().SetJpegPort(nullptr);
  media::CJpegView* const player = api().SwapJpegPlayer(nullptr);  // as between a window destruction and the next activation
  EXPECT_EQ(CallByName(u"StartLive"), E_UNEXPECTED);
  EXPECT_EQ(CallByName(u"StopLive"), E_UNEXPECTED);
  EXPECT_FALSE(TimerArmed(kTimerPushWatchdog.id));
  api().SwapJpegPlayer(player);
  api().SetJpegPort(&player_);
  for (LONG codec : {1, 2}) {
    ASSERT_EQ(control_->put_ImageFormat(codec), S_OK);
    // Without the filters no graph is built: the starts end quietly; the
    // others do what they do when no graph runs.
    EXPECT_EQ(CallByName(u"StartLive"), S_OK);
    EXPECT_EQ(ctrl()->RunningGraphKind(), 0);
    EXPECT_EQ(CallByName(u"StartPlay", {""}), S_OK);
    EXPECT_EQ(CallByName(u"StartFile"), S_OK);
    EXPECT_EQ(ctrl()->RunningGraphKind(), 0);
    EXPECT_EQ(CallByName(u"StopLive"), S_OK);
    EXPECT_EQ(CallByName(u"Suspend"), S_OK);
    Variant result;
    EXPECT_EQ(CallByName(u"NextImageSync", {}, &result), S_OK);
    EXPECT_EQ(result.lVal, -1);
    EXPECT_EQ(CallByName(u"JpegOneView", {"u"}, &result), S_OK);
    EXPECT_EQ(result.lVal, -1);
    EXPECT_FALSE(TimerArmed(kTimerPushWatchdog.id));
  }
  EXPECT_TRUE(Taken().empty()) << "the JPEG player is not used by other codecs";
}

TEST_F(CommandsTest, CloseFileAdvancesTheFileCounterForEveryCodec) {
  const DWORD before = ctrl()->GetFileCount();
  EXPECT_EQ(CallByName(u"CloseFile"), S_OK);
  ASSERT_EQ(control_->put_ImageFormat(2), S_OK);
  EXPECT_EQ(CallByName(u"CloseFile"), S_OK);
  // Two calls, one with the JPEG codec and one with codec 2, advance the counter twice, but only
  // the first reaches the player.
  EXPECT_EQ(ctrl()->GetFileCount(), before + 2);
  EXPECT_EQ(Taken(), Lines{"CloseFile"});
}

TEST_F(CommandsTest, LiveStartArmsThePushWatchdogAndTheHealthSwitch) {
  EXPECT_EQ(CallByName(u"StartLive"), S_OK);
  EXPECT_EQ(api().HealthCheck(), 1);
  EXPECT_EQ(CallByName(u"StopLive"), S_OK);
  EXPECT_EQ(api().HealthCheck(), 0);
  EXPECT_FALSE(TimerArmed(kTimerPushWatchdog.id)) << "StopLive kills timer 7";
  EXPECT_EQ(CallByName(u"StartLiveInit"), S_OK);
  EXPECT_EQ(api().HealthCheck(), 1);
  EXPECT_FALSE(TimerArmed(kTimerPushWatchdog.id)) << "only StartLive arms timer 7";
  EXPECT_EQ(CallByName(u"StartLive"), S_OK);
  EXPECT_TRUE(TimerArmed(kTimerPushWatchdog.id));
}

TEST_F(CommandsTest, PushWatchdogRestartsAStalledStreamOncePerTick) {
  struct Row {
    int channel;
    const char* date;
    bool restart;
  } ticks[] = {
      {1, "2021/06/01 00:00:00", false},  // first date seen
      {1, "2021/06/01 00:00:00", true},   // the same date: stalled
      {1, "2021/06/01 00:00:00", true},   // and again on the next tick
      {1, "2021/06/01 00:00:30", false},  // moving
      {0, "2021/06/01 00:00:30", false},  // channel 0: never restarted
      {0, "2021/06/01 00:00:30", false},
  };
  EXPECT_EQ(CallByName(u"StartLive"), S_OK);
  Taken();
  for (const auto& tick : ticks) {
    player_.channel = tick.channel;
    player_.date = tick.date;
    ASSERT_TRUE(PostMessage(hwnd_, WM_TIMER, kTimerPushWatchdog.id, 0));
    Pump();
    EXPECT_EQ(Taken(), tick.restart ? (Lines{"StopLive", "StartLive"}) : Lines{}) << tick.date << " " << tick.channel;
  }
  // Without a stop URL StopLive fails: nothing was stopped, so nothing is
  // restarted and the window thread does not wait.
  api().SetPushRestartPause(1000);
  player_.result = E_FAIL;
  player_.channel = 1;
  const DWORD t0 = timeGetTime();
  ASSERT_TRUE(PostMessage(hwnd_, WM_TIMER, kTimerPushWatchdog.id, 0));
  Pump();
  EXPECT_LT(timeGetTime() - t0, 500u);
  EXPECT_EQ(Taken(), Lines{"StopLive"});
  player_.result = S_OK;
  api().SetPushRestartPause(0);
  // The real timer, shortened: a stalled stream restarts within a few periods.
  api().SetPushWatchdogTiming(20, 0);
  player_.channel = 1;
  EXPECT_EQ(CallByName(u"StartLive"), S_OK);
  PumpFor(300);
  const Lines calls = Taken();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1], "StopLive");
  EXPECT_EQ(calls[2], "StartLive");
  // With another codec the tick only kills the timer.
  ASSERT_EQ(control_->put_ImageFormat(1), S_OK);
  PumpFor(60);
  EXPECT_FALSE(TimerArmed(kTimerPushWatchdog.id));
}

TEST_F(CommandsTest, FileNotificationsOfAStaleFileAreDropped) {
  // Taken before the counter moves on, so it stands for a notification posted for the file before
  // the current one.
  const LPARAM old_file = ctrl()->GetFileCount();
  ctrl()->AdvanceFileCount();
  const LPARAM current = ctrl()->GetFileCount();
  struct Row {
    LONG codec;
    LPARAM counter;
    Lines events;
  } rows[] = {
      {0, current, {"9", "10", "11", "12", "13"}},
      {0, old_file, {"13"}},                              // RecordEnd always fires
      {1, old_file, {"9", "10", "11", "12", "13"}},       // other codecs fire regardless
  };
  for (const auto& row : rows) {
    ASSERT_EQ(control_->put_ImageFormat(row.codec), S_OK);
    // Throws away events raised so far, so that only those of this row are compared.
    Events();
    // Codes 22, 23, 24, 26 and 27 become events 9 to 13 in that order. With the JPEG codec and an
    // old counter only 27 gets through, as event 13. Code 25 fires no event and is checked
    // separately below.
    for (WPARAM code : {22, 23, 24, 26, 27}) Notify(code, row.counter);
    Pump();
    EXPECT_EQ(Events(), row.events) << "codec " << row.codec << " counter " << row.counter;
  }
  // Code 25 stops the file only when it is the current one, for any codec.
  ASSERT_EQ(control_->put_ImageFormat(0), S_OK);
  Notify(25, old_file);
  Notify(25, current);
  Pump();
  // Two notifications but one StopFile: the one with the old counter was ignored.
  EXPECT_EQ(Taken(), Lines{"StopFile"});
}

TEST_F(CommandsTest, ErrCodesAndTheSynchronisationReport) {
  // Each value should come out unchanged as the argument of event 3.
  for (LPARAM err : {1012, 4000, 4001, 4002, 4003, 1013, 1014}) Notify(10, err);
  // Reported through event 3 as well, where the value 3 appears as 20003.
  Notify(200, 3);
  Notify(31, 0);
  Notify(117, 5);  // nothing
  Pump();
  EXPECT_EQ(Events(), (Lines{"3 1012", "3 4000", "3 4001", "3 4002", "3 4003", "3 1013", "3 1014", "3 20003", "16"}));
}

TEST_F(CommandsTest, ClearingDropsEventsButAppliesControlCodes) {
  const LPARAM file = ctrl()->GetFileCount();
  for (const char16_t* clear : {u"ClearBuffer", u"ClearImage"}) {
    Events();
    Notify(10, 1012);
    Notify(22, file);
    for (WPARAM code : {112, 113, 114, 115, 116, 118})
      ASSERT_TRUE(PostMessageWithBlock(hwnd_, WM_STREAM_NOTIFY, code, NotifyBlockAlloc(64)));
    Notify(25, file);
    EXPECT_EQ(CallByName(clear), S_OK);
    EXPECT_EQ(Taken(), (Lines{clear[5] == u'B' ? "ClearBuffer" : "ClearImage", "StopFile"}));
    Pump();
    EXPECT_TRUE(Events().empty()) << "Err and ImageReady were dropped";
    Taken();
  }
  // LSan reports any block of a dropped notification left behind.
}

TEST_F(CommandsTest, ClearImageResetsTheZoom) {
  ctrl()->SetEleZoomFactor(2);
  ASSERT_EQ(api().GetGeometry().zoom, 2.0);
  EXPECT_EQ(CallByName(u"ClearImage"), S_OK);
  const CtrlTestApi::Geometry g = api().GetGeometry();
  EXPECT_EQ(g.zoom, 1.0);
  LONG ele = 0;
  EXPECT_EQ(control_->get_EleZoom(&ele), S_OK);
  EXPECT_EQ(ele, 1);
  EXPECT_EQ(g.offset.x, 0);
  EXPECT_EQ(g.offset.y, 0);
}

}  // namespace
}  // namespace quenlark
