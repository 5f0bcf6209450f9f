// Playback settings reach the receiver of the running recorder or file graph.
#include "media_graph_fixture.h"

namespace quenlark {
namespace {

TEST_F(MediaGraphTest, PlaybackSettingsReachTheRunningReceiverAndItsRefusalsAreTraced) {
  struct Case {
    int kind;
    const char* receiver;
    bool pull_interval;  // only the recorder's receiver paces pulls
  } cases[] = {{3, "HTTP Receiver", true}, {4, "R3I FILE Receiver", false}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.receiver);
    Configure(0, 1);
    ASSERT_EQ(c().CreateFilterGraph(t.kind), S_OK);
    ASSERT_EQ(c().FilterRun(t.kind), S_OK);
    fakes::ClearLog();
    const std::string r = t.receiver;
    c().put_FastPlay(4.0);
    c().put_ShowMode(2);
    c().put_RecordGapTime(40000);
    c().put_UseRecordGapEvent(7);
    c().put_ExtendPullInterval(-3);
    c().put_SyncPlayAdjust(0.5);
    Lines expected = {r + ".put_FastPlay(4)", r + ".put_ShowMode(2)", r + ".put_RecordGapTime(30000)",
                      r + ".put_UseRecordGapEvent(1)"};
    if (t.pull_interval) expected.push_back(r + ".put_ExtendPullInterval(0)");
    expected.push_back(r + ".put_SyncPlayAdjust(0.5)");
    EXPECT_EQ(fakes::Log(), expected);

    fakes::Inject(r + ".put_FastPlay", E_FAIL);
    fakes::Inject(r + ".put_ShowMode", E_FAIL);
    c().put_FastPlay(8.0);
    c().put_ShowMode(1);
    EXPECT_TRUE(Traced("HTTPReceiver put_FastPlay Err : 0x80004005"));
    EXPECT_EQ(Traced("HTTPReceiver put_ShowMode Err : 0x80004005"), t.pull_interval);
    EXPECT_EQ(c().m_dFastPlay, 8.0);  // the control keeps the value
    fakes::ClearInjections();
    {
      std::lock_guard<std::mutex> g(trace_lock_);
      traces_.clear();
    }

    // Getters of the rows that the receiver answers: the fakes answer 0.
    LONG value = -1;
    EXPECT_EQ(c().get_ShowMode(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(c().get_RecordGapTime(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(c().get_UseRecordGapEvent(&value), S_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(c().FilterStop(t.kind), S_OK);
    c().put_ShowMode(1);
    EXPECT_EQ(c().get_ShowMode(&value), S_OK);
    EXPECT_EQ(value, 1);  // no receiver: the member
  }
}

}  // namespace
}  // namespace quenlark
