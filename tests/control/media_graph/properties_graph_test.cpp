// Properties that a running media graph answers: playback settings reach the
// running recorder or file receiver, the stream status of codecs 1 and 2 comes
// from the filter of each row's columns, UDPPort from the RTP receiver.
#include "../dispatch_host.h"
#include "media_graph_fixture.h"

#include <cstdio>
#include <sstream>

#include "plat/dialogs.h"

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
    DOUBLE fast = 0;
    EXPECT_EQ(c().get_FastPlay(&fast), S_OK);
    EXPECT_EQ(fast, 8.0);  // the control keeps the value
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

// Every status getter answers 9 and "2026/01/02 03:04:05" in the fakes; a
// row whose column is not the running graph's reads 0 or "".
TEST_F(MediaGraphTest, StreamStatusOfCodecs1And2ComesFromTheRowsColumns) {
  fakes::SetStatusAnswer(9, "2026/01/02 03:04:05");
  const test::Value date = std::string("2026/01/02 03:04:05"), none = std::string();
  struct Row {
    const char* name;
    test::Value live, playback, file;
  } rows[] = {
      {"FrameDate", date, date, date},  {"FrameMsec", 9, 9, 9},        {"ImageExist", 9, 9, 9},
      {"FrameNumber", 9, 9, 0},         {"DataSize", 9, 9, 0},         {"Status1", 9, 9, 0},
      {"Status2", 0, 9, 0},             {"CameraName", none, date, none},
      {"RecordNo", none, std::string("9"), none},                     {"NextFrameDate", none, date, date},
      {"NextFrameTimeZone", 0, 9, 9},   {"RecordGap", 0, 9, 9},        {"NextListFrameDate", none, none, date},
      {"VirtualFrameDate", none, none, date},                         {"PlayFileStatus", 0, 0, 9},
      {"FileName", none, none, date},   {"VirtualFileTop", none, none, date},
  };
  test::DispatchHost host(control_.get());
  struct Graph {
    int kind;
    LONG codec, trans_method;
    test::Value Row::*column;
  } graphs[] = {{2, 1, 0, &Row::live}, {2, 2, 0, &Row::live}, {3, 1, 0, &Row::playback}, {4, 2, 0, &Row::file}};
  for (const Graph& g : graphs) {
    SCOPED_TRACE("kind " + std::to_string(g.kind) + " codec " + std::to_string(g.codec));
    Configure(g.trans_method, g.codec);
    ASSERT_EQ(c().CreateFilterGraph(g.kind), S_OK);
    ASSERT_EQ(c().FilterRun(g.kind), S_OK);
    for (const Row& row : rows) {
      const test::Value& expected = row.*g.column;
      EXPECT_EQ(host.Get(row.name, expected), expected) << row.name;
    }
    ASSERT_EQ(c().FilterStop(CQuenlarkCtrl::kGraphAll), S_OK);
  }
  // No graph: no source.
  EXPECT_EQ(host.Get("FrameNumber", 0), test::Value(0));
  EXPECT_EQ(host.Get("FrameDate", none), none);
}

// Print of a codec-1 picture in the live graph heads the page with the
// receiver's frame date, an hour on and starred in time mode 1.
TEST_F(MediaGraphTest, PrintHeadsTheCodec1PageWithTheFrameDateInItsTimeMode) {
  struct Case {
    LONG time_mode;
    const char* line;
  } cases[] = {{0, "2012/03/04 05:06:07"}, {1, "2012/03/04 *06:06:07"}};
  test::DispatchHost host(control_.get());
  const std::vector<std::uint32_t> grey(320 * 240, 0x808080);
  const BITMAPINFOHEADER header{40, 320, 240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.line);
    fakes::SetStatusAnswer(t.time_mode, "2012/03/04 05:06:07");
    Configure(0, 1);
    ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
    ASSERT_EQ(c().FilterRun(2), S_OK);
    ASSERT_EQ(host.Get("TimeMode", LONG{-1}), test::Value(LONG{t.time_mode}));
    ComPtr<IQuenlarkTestPicture> picture;
    ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
    ASSERT_EQ(picture->DrawPicture(&header, grey.data()), S_OK);
    Pump();
    const std::string pdf = dir_ + "/page" + std::to_string(t.time_mode) + ".pdf";
    ScriptDialogAnswer(pdf);
    ASSERT_EQ(c().Print(), S_OK);
    ASSERT_EQ(c().FilterStop(CQuenlarkCtrl::kGraphAll), S_OK);
    std::string text;
    if (FILE* out = popen(("pdftotext '" + pdf + "' -").c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
      pclose(out);
    }
    std::istringstream lines(text);
    bool found = false;
    for (std::string line; std::getline(lines, line);) found = found || line == t.line;
    EXPECT_TRUE(found) << text;
  }
  ResetDialogs();
}

// FileName with codec 2 builds and runs the file graph, then the reader opens
// the file with the control window as its message window.
TEST_F(MediaGraphTest, FileNameOfCodec2OpensTheFileInTheFileGraph) {
  Configure(0, 2);
  const DWORD count = c().GetFileCount();
  test::DispatchHost host(control_.get());
  ASSERT_EQ(host.Put("FileName", std::string("C:\\rec\\a.r3i")), S_OK);
  EXPECT_EQ(c().GetFileCount(), count + 1);
  EXPECT_EQ(c().RunningGraphKind(), CQuenlarkCtrl::kGraphFile);
  const Lines log = fakes::Log();
  const Lines tail(log.end() - 2, log.end());
  EXPECT_EQ(tail, (Lines{"R3I FILE Receiver.put_MessagehWnd(wnd)", "R3I FILE Receiver.OpenFile(\"C:\\rec\\a.r3i\",0)"}));
}

// UDPPort with an RTP receiver in the graph reads the receiver's port (the
// fake's is 0) and keeps it; a receiver that does not answer gives E_FAIL.
TEST_F(MediaGraphTest, UdpPortReadsTheRtpReceiversPort) {
  Configure(0, 1);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  ASSERT_EQ(c().put_UDPPort(7000), S_OK);
  LONG port = -1;
  EXPECT_EQ(c().get_UDPPort(&port), S_OK);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(api().UdpPortSetting(), 0);
  ASSERT_EQ(c().put_UDPPort(7000), S_OK);
  fakes::Inject("RTP Receiver.get_ReceivePort", E_FAIL);
  port = -1;
  EXPECT_EQ(c().get_UDPPort(&port), E_FAIL);
  EXPECT_EQ(api().GetGraphState().step, 34);
  fakes::Inject("qi RTP Receiver IRtpReceiver", E_NOINTERFACE);
  EXPECT_EQ(c().get_UDPPort(&port), E_FAIL);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(api().UdpPortSetting(), 7000);
  fakes::ClearInjections();
  ASSERT_EQ(c().FilterStop(CQuenlarkCtrl::kGraphAll), S_OK);
  EXPECT_EQ(c().get_UDPPort(&port), S_OK);  // no receiver: the member
  EXPECT_EQ(port, 7000);
}

}  // namespace
}  // namespace quenlark
