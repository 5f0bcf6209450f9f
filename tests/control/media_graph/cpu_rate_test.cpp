// The processor-load display rate: timer 3's tick with an injected /proc
// reader, stepping the (fake) Play Back filter's frame rate.
#include <algorithm>
#include <string>

#include "media_graph_fixture.h"
#include "plat/sysinfo.h"

namespace quenlark {
namespace {

// Every processor gets load busy ticks of each 100 between two readings.
class LoadProc : public ProcReader {
 public:
  int load = 0;
  bool fail = false;
  bool ReadCpuInfo(std::string* text) override {
    *text = "processor\t: 0\nphysical id\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 2999.9\n\n";
    return !fail;
  }
  bool ReadStat(std::string* text) override {
    ++reads_;
    *text = "cpu0 " + std::to_string(reads_ * load) + " 0 0 " + std::to_string(reads_ * (100 - load)) + " 0\n";
    return true;
  }

 private:
  long reads_ = 0;
};

// The step tables, at each edge.
TEST(MaxViewRateSteps, Tables) {
  struct Row {
    LONG rate, down, up;
  } rows[] = {{0, 15, 0},   {1, 1, 5},    {2, 1, 5},    {4, 1, 5},   {5, 1, 10},  {6, 5, 10},
              {9, 5, 10},   {10, 5, 15},  {11, 10, 15}, {14, 10, 15}, {15, 10, 30}, {16, 15, 30},
              {29, 15, 30}, {30, 15, 30}, {31, 15, 30}, {-3, -3, -3}};
  for (const Row& r : rows) {
    EXPECT_EQ(CQuenlarkCtrl::StepMaxViewRate(r.rate, 0), r.down) << r.rate;
    EXPECT_EQ(CQuenlarkCtrl::StepMaxViewRate(r.rate, 1), r.up) << r.rate;
  }
}

class CpuRateTest : public MediaGraphTest {
 protected:
  void SetUp() override {
    MediaGraphTest::SetUp();
    SetProcReaderForTesting(&proc_);
  }
  void TearDown() override {
    SetProcReaderForTesting(nullptr);
    MediaGraphTest::TearDown();
  }
  // One tick of timer 3, as the timer delivers it.
  Lines Tick(int load) {
    proc_.load = load;
    fakes::ClearLog();
    {
      std::lock_guard<std::mutex> g(trace_lock_);
      traces_.clear();
    }
    HWND window = nullptr;
    c().GetWindow(&window);
    PostMessage(window, WM_TIMER, kTimerLoadCheck.id, 0);
    Pump();
    Lines puts;
    for (const std::string& line : fakes::Log())
      if (line.find("PLAY BACK.put_FrameRate") != std::string::npos) puts.push_back(line);
    return puts;
  }
  LoadProc proc_;
};

TEST_F(CpuRateTest, SaturationStepsDownAndRoomStepsUp) {
  ASSERT_EQ(c().put_ImageFormat(1), S_OK);
  ASSERT_EQ(c().put_MaxViewRate(300), S_OK);  // the graph starts Play Back at 30
  ASSERT_EQ(c().CreateFilterGraph(CQuenlarkCtrl::kGraphLive), S_OK);

  EXPECT_EQ(Tick(99), Lines{"PLAY BACK.put_FrameRate(15)"});
  EXPECT_TRUE(Traced("----- CPU State -----"));
  EXPECT_TRUE(Traced("CPU Desc : Test CPU"));
  EXPECT_TRUE(Traced("CPU Clock : 2999MHz"));
  EXPECT_TRUE(Traced("CPU Load Avarage : 99%"));
  EXPECT_TRUE(Traced("RATE DOWN"));
  EXPECT_TRUE(Traced("Before MaxViewRate : 30"));
  EXPECT_TRUE(Traced("After  MaxViewRate : 15"));
  EXPECT_EQ(Tick(100), Lines{"PLAY BACK.put_FrameRate(10)"});
  EXPECT_EQ(Tick(95), Lines{});
  EXPECT_TRUE(Traced("RATE KEEP"));
  EXPECT_EQ(Tick(90), Lines{"PLAY BACK.put_FrameRate(15)"});
  EXPECT_TRUE(Traced("RATE UP"));
  EXPECT_EQ(Tick(10), Lines{"PLAY BACK.put_FrameRate(30)"});
  EXPECT_EQ(Tick(90), Lines{}) << "30 stays";
  EXPECT_TRUE(Traced("Before MaxViewRate : 30"));
  EXPECT_FALSE(Traced("After  MaxViewRate : 30"));
  LONG rate = 0;
  ASSERT_EQ(c().get_MaxViewRate(&rate), S_OK);
  EXPECT_EQ(rate, 300) << "the filter's rate read back into MaxViewRate";
}

TEST_F(CpuRateTest, UnreadableLoadOrNoGraphSkipsTheTick) {
  proc_.fail = true;
  EXPECT_EQ(Tick(99), Lines{});
  EXPECT_TRUE(Traced("----- CPU Check Err-----"));
  EXPECT_FALSE(Traced("RATE DOWN"));
  proc_.fail = false;
  EXPECT_EQ(Tick(99), Lines{}) << "no Play Back filter";
  EXPECT_TRUE(Traced("RATE DOWN"));
  EXPECT_FALSE(Traced("Before MaxViewRate"));
}

}  // namespace
}  // namespace quenlark
