// The MPEG-4 and H.264 branches of the playback commands against the
// recording fakes: for each graph kind (3 the HTTP receiver, 4 the file
// receiver, none) the receiver calls, timers, traces and posts of each command.
#include <algorithm>
#include <functional>

#include "media_graph_fixture.h"

namespace quenlark {
namespace {

// The log lines of the receiver of a kind since the mark.
Lines ReceiverCalls(size_t mark) {
  Lines out;
  const Lines log = fakes::Log();
  for (size_t i = mark; i < log.size(); ++i)
    if (log[i].rfind("HTTP Receiver.", 0) == 0 || log[i].rfind("R3I FILE Receiver.", 0) == 0) {
      const std::string& line = log[i];
      if (line.find(".get_") == std::string::npos) out.push_back(line);
    }
  return out;
}

class PlaybackCommandsTest : public MediaGraphTest {
 protected:
  bool TimerArmed(UINT_PTR id) { return KillTimer(Window(), id); }  // and kills it
  // Takes the stream notifications of the code from the window's queue.
  int TakePosts(WPARAM code) {
    int n = 0;
    MSG msg;
    while (PeekMessage(&msg, Window(), WM_STREAM_NOTIFY, WM_STREAM_NOTIFY, PM_REMOVE)) n += msg.wParam == code;
    return n;
  }
  void Start(int kind) {
    if (kind == CQuenlarkCtrl::kGraphPlayback) {
      ASSERT_EQ(c().StartPlay(nullptr), S_OK);
    } else {
      ASSERT_EQ(c().StartFile(), S_OK);
    }
    ASSERT_EQ(c().RunningGraphKind(), kind);
  }
};

TEST_F(PlaybackCommandsTest, StartsBuildRunAndStartTheReceiverWithTimers3And5) {
  Configure(0, 2);
  c().put_MPEG4ViewMode(1);
  c().put_MPEG4DecMode(1);
  for (int kind : {CQuenlarkCtrl::kGraphPlayback, CQuenlarkCtrl::kGraphFile}) {
    SCOPED_TRACE(kind);
    const size_t mark = fakes::Log().size();
    Start(kind);
    const Lines calls = ReceiverCalls(mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), kind == CQuenlarkCtrl::kGraphPlayback ? "HTTP Receiver.StartPlay(null)"
                                                                   : "R3I FILE Receiver.StartFile()");
    EXPECT_TRUE(TimerArmed(kTimerLoadCheck.id));
    EXPECT_TRUE(TimerArmed(kTimerDecodeMode.id));
    c().put_MPEG4ViewMode(1);
    SetTimer(Window(), kTimerLoadCheck.id, 15000, nullptr);
    SetTimer(Window(), kTimerDecodeMode.id, 1000, nullptr);
    if (kind == CQuenlarkCtrl::kGraphPlayback) {
      ASSERT_EQ(c().StopPlay(), S_OK);
      EXPECT_EQ(c().RunningGraphKind(), 0) << "StopPlay stops the graph";
    } else {
      ASSERT_EQ(c().StopFile(), S_OK);
      EXPECT_EQ(c().RunningGraphKind(), kind) << "StopFile keeps it running";
      EXPECT_EQ(ReceiverCalls(mark).back(), "R3I FILE Receiver.StopFile()");
      ASSERT_EQ(c().CloseFile(), S_OK);
      EXPECT_EQ(c().RunningGraphKind(), 0);
    }
    EXPECT_FALSE(TimerArmed(kTimerLoadCheck.id));
    EXPECT_FALSE(TimerArmed(kTimerDecodeMode.id));
  }
  // A start time (no "://") goes to the HTTP receiver before its start; decode mode 2 sets mode 1.
  c().put_MPEG4DecMode(2);
  const size_t mark = fakes::Log().size();
  BSTR start = BstrFromUtf8("2021/06/01 00:00:10");
  ASSERT_EQ(c().StartPlay(start), S_OK);
  SysFreeString(start);
  const Lines calls = ReceiverCalls(mark);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(Lines(calls.end() - 3, calls.end()), (Lines{"HTTP Receiver.put_DecodeMode(1)",
                                        "HTTP Receiver.put_StartTime(\"2021/06/01 00:00:10\")",
                                        "HTTP Receiver.StartPlay(null)"}));
  // A URL after it plays without that start time.
  const size_t url_mark = fakes::Log().size();
  BSTR url = BstrFromUtf8("http://rec/other");
  ASSERT_EQ(c().StartPlay(url), S_OK);
  SysFreeString(url);
  const Lines url_calls = ReceiverCalls(url_mark);
  ASSERT_GE(url_calls.size(), 2u);
  EXPECT_EQ(Lines(url_calls.end() - 2, url_calls.end()),
            (Lines{"HTTP Receiver.put_StartTime(\"\")", "HTTP Receiver.StartPlay(\"http://rec/other\")"}));
}

TEST_F(PlaybackCommandsTest, EachCommandGoesToTheRunningKindsReceiver) {
  Configure(0, 1);
  struct Case {
    const char* name;
    std::function<HRESULT(CQuenlarkCtrl&)> call;
    Lines http, file;  // the receiver's calls with graph kind 3 and 4
    int http_posts_22;
  };
  BSTR jump = BstrFromUtf8("2021/06/01 00:00:05:500");
  const std::vector<Case> cases = {
      {"Suspend", [](CQuenlarkCtrl& x) { return x.Suspend(); }, {"HTTP Receiver.Suspend()"},
       {"R3I FILE Receiver.put_DecodeMode(0)", "R3I FILE Receiver.Suspend()"}, 0},
      {"ShowImage", [](CQuenlarkCtrl& x) { return x.ShowImage(); }, {"HTTP Receiver.ShowImage()"},
       {"R3I FILE Receiver.ShowImage()"}, 0},
      {"NextImage", [](CQuenlarkCtrl& x) { return x.NextImage(); }, {"HTTP Receiver.NextImage()"},
       {"R3I FILE Receiver.NextImage()"}, 1},
      {"PrevImage", [](CQuenlarkCtrl& x) { return x.PrevImage(); }, {"HTTP Receiver.PrevImage()"},
       {"R3I FILE Receiver.PrevImage()"}, 1},
      {"NextImageSync", [](CQuenlarkCtrl& x) { LONG r; return x.NextImageSync(&r); },
       {"HTTP Receiver.NextImageSync()"}, {"R3I FILE Receiver.NextImage()"}, 0},
      {"PrevImageSync", [](CQuenlarkCtrl& x) { LONG r; return x.PrevImageSync(&r); },
       {"HTTP Receiver.PrevImageSync()"}, {"R3I FILE Receiver.PrevImageSync()"}, 0},
      {"Jump", [jump](CQuenlarkCtrl& x) { return x.Jump(jump); }, {},
       {"R3I FILE Receiver.Jump(\"2021/06/01 00:00:05:500\")"}, 0},
      {"ClearBuffer", [](CQuenlarkCtrl& x) { return x.ClearBuffer(); }, {"HTTP Receiver.ClearBuffer()"},
       {"R3I FILE Receiver.ClearBuffer()"}, 0},
      {"ClearImage", [](CQuenlarkCtrl& x) { return x.ClearImage(); }, {"HTTP Receiver.ClearImage()"},
       {"R3I FILE Receiver.ClearImage()"}, 0},
  };
  for (int kind : {CQuenlarkCtrl::kGraphPlayback, CQuenlarkCtrl::kGraphFile}) {
    Start(kind);
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string(t.name) + " kind " + std::to_string(kind));
      TakePosts(22);
      const size_t mark = fakes::Log().size();
      EXPECT_EQ(t.call(c()), S_OK);
      EXPECT_EQ(ReceiverCalls(mark), kind == CQuenlarkCtrl::kGraphPlayback ? t.http : t.file);
      EXPECT_EQ(TakePosts(22), kind == CQuenlarkCtrl::kGraphPlayback ? t.http_posts_22 : 0);
    }
    c().FilterStop(CQuenlarkCtrl::kGraphAll);
  }
  // No graph: nothing reaches a receiver (the synchronous steps build one, below).
  const size_t mark = fakes::Log().size();
  for (const Case& t : cases)
    if (std::string(t.name).find("Sync") == std::string::npos) t.call(c());
  EXPECT_TRUE(ReceiverCalls(mark).empty());
  EXPECT_EQ(c().RunningGraphKind(), 0);
  SysFreeString(jump);
}

TEST_F(PlaybackCommandsTest, SynchronousStepsWithoutAGraphBuildAndRunTheRecorderGraph) {
  Configure(0, 2);
  struct Case {
    bool next;
    const char* step;
  } cases[] = {{true, "HTTP Receiver.NextImageSync()"}, {false, "HTTP Receiver.PrevImageSync()"}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.step);
    auto step = [&] {
      LONG result = 5;
      EXPECT_EQ(t.next ? c().NextImageSync(&result) : c().PrevImageSync(&result), S_OK);
      return result;
    };
    size_t mark = fakes::Log().size();
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphPlayback);
    const Lines calls = ReceiverCalls(mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), t.step);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), t.step), 1);
    c().FilterStop(CQuenlarkCtrl::kGraphAll);
    // A graph that cannot be built: -1, nothing stepped.
    fakes::Inject("create HTTP Receiver", E_FAIL);
    mark = fakes::Log().size();
    EXPECT_EQ(step(), -1);
    EXPECT_EQ(c().RunningGraphKind(), 0);
    EXPECT_EQ(ReceiverCalls(mark), Lines{"HTTP Receiver.create()"}) << "refused, nothing else";
    fakes::ClearInjections();
    c().FilterStop(CQuenlarkCtrl::kGraphAll);
  }
}

TEST_F(PlaybackCommandsTest, ReceiverFailuresAreTracedAndMinus2StepsTheJpegPlayer) {
  Configure(0, 2);
  Start(CQuenlarkCtrl::kGraphPlayback);
  fakes::Inject("HTTP Receiver.NextImage", E_FAIL);
  ASSERT_EQ(c().NextImage(), S_OK);
  EXPECT_TRUE(Traced("HTTPReceiver NextImage Err : 0x80004005"));
  fakes::Inject("HTTP Receiver.PrevImageSync", E_FAIL);
  LONG result = 0;
  ASSERT_EQ(c().PrevImageSync(&result), S_OK);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(Traced("HTTPReceiver PrevImageSync Err : 0x80004005"));
  fakes::Inject("HTTP Receiver.NextImageSync", -2);
  ASSERT_EQ(c().NextImageSync(&result), S_OK);
  EXPECT_NE(result, -2) << "the JPEG player's synchronous step answers";
  fakes::Inject("HTTP Receiver.Suspend", E_FAIL);
  EXPECT_EQ(c().Suspend(), S_OK) << "a failed toggle of kind 3 is only traced";
  EXPECT_TRUE(Traced("HTTPReceiver Suspend Err : 0x80004005"));
  c().FilterStop(CQuenlarkCtrl::kGraphAll);
  Start(CQuenlarkCtrl::kGraphFile);
  fakes::Inject("R3I FILE Receiver.Suspend", E_FAIL);
  EXPECT_EQ(c().Suspend(), E_FAIL) << "kind 4 answers E_FAIL";
}

}  // namespace
}  // namespace quenlark
