// Properties and the extra RTSP headers as a host reaches them: by name
// through IDispatch.
#include <gtest/gtest.h>

#include <string>

#include "dispatch_host.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;
using test::Value;

class PropertiesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
  }
  CQuenlarkCtrl& c() { return *static_cast<CQuenlarkCtrl*>(control_.get()); }

  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }

  ComPtr<IQuenlarkCtrl> control_;
};

// One row: with graph kind `graph` running (0: none), `name` := `value`,
// then `name` reads `expected`. Rows run in order on one control, so a
// refused value reads what the row before left.
struct Row {
  int graph;
  const char* name;
  Value value, expected;
};

TEST_F(PropertiesTest, EachRowKeepsOnlyItsAcceptedValues) {
  const std::string s300(300, 'u');
  const Row rows[] = {
      {0, "MultiCastMode", 2, 0},            {0, "MultiCastMode", 1, 1},
      {2, "MultiCastMode", 0, 1},            {2, "MultiCastAddr", "239.1.2.3", ""},
      {0, "MultiCastAddr", "239.1.2.3", "239.1.2.3"},
      {0, "MultiCastTTL", 0, 16},            {0, "MultiCastTTL", 255, 16},
      {0, "MultiCastTTL", 1, 1},             {0, "MultiCastTTL", 254, 254},
      {0, "UDPPort", 65536, 5000},           {0, "UDPPort", -1, 5000},
      {0, "UDPPort", 0, 0},                  {0, "UDPPort", 65535, 65535},
      {2, "UDPPort", 7000, 65535},
      {0, "FixUDPPort", 2, 0},               {0, "FixUDPPort", 1, 1},
      {2, "FixUDPPort", 0, 1},
      {0, "AudioUDPPort", 1023, 6000},       {0, "AudioUDPPort", 1024, 1024},
      {0, "AudioUDPPort", 65535, 65535},     {0, "AudioUDPPort", 65536, 65535},
      {2, "AudioUDPPort", 7000, 7000},
      {0, "MPEG4RetryTime", -7, -7},
      {0, "HealthCheckTime", -1, 30},        {0, "HealthCheckTime", 0, 0},
      {0, "HealthCheckUrl", "http://127.0.0.1/hc", "http://127.0.0.1/hc"},
      {0, "RTSPScheme", 2, 0},               {0, "RTSPScheme", 1, 1},
      {0, "RTSPPort", 65536, 554},           {0, "RTSPPort", 0, 0},
      {0, "RTSPTimeOut", 91, 10},            {0, "RTSPTimeOut", 0, 10},
      {0, "RTSPTimeOut", 90, 90},            {0, "RTSPTimeOut", 1, 1},
      {2, "RTSPDstHost", "::1", "::1"},      {3, "RTSPPathName", "/live", "/live"},
      {0, "MyPortString", "", ""},           {0, "MyPortString", "port", "port"},
      {2, "MPEG4Url", "http://127.0.0.1/a", ""},
      {0, "MPEG4Url", "http://127.0.0.1/a", "http://127.0.0.1/a"},
      {4, "MPEG4StopUrl", "x", ""},          {3, "MPEG4PullUrl", "x", ""},
      {2, "H264StartUrl", "x", ""},          {2, "H264StopUrl", "x", ""},
      {0, "H264StopUrl", "y", "y"},
      // Texts: at most 255 bytes, except the three converted whole.
      {0, "HealthCheckUrl", s300, s300.substr(0, 255)},
      {0, "RTSPDstHost", s300, s300},        {0, "RTSPPathName", s300, s300},
      {0, "MyPortString", s300, s300},
  };
  for (const Row& row : rows) {
    c().m_nRunningGraph = row.graph;
    EXPECT_EQ(Host().Put(row.name, row.value), S_OK) << row.name;
    c().m_nRunningGraph = 0;
    const Value got = Host().Get(row.name, row.expected);
    EXPECT_EQ(got, row.expected) << row.name << " := " << test::Describe(row.value) << " reads "
                                 << test::Describe(got);
  }
}

TEST_F(PropertiesTest, TextCutAt255BytesNeverSplitsACharacter) {
  // 127 two-byte characters fill 254 bytes; a third byte of the next would be the 255th.
  std::string text;
  for (int i = 0; i < 128; ++i) text += "\xC3\xA9";  // U+00E9
  ASSERT_EQ(Host().Put("HealthCheckUrl", text), S_OK);
  EXPECT_EQ(Host().Get("HealthCheckUrl", ""), Value(text.substr(0, 254)));
}

TEST_F(PropertiesTest, ReceiveAndDrawingRatesReadInRoundedTenths) {
  c().m_status.receive_rate_fps = 14.96f;
  c().m_status.draw_rate_fps = 14.94f;
  c().m_status.bit_rate_kbps = 2048;
  EXPECT_EQ(Host().Get("VideoReceiveFrameRate", 0), Value(150));
  EXPECT_EQ(Host().Get("VideoDrawingFrameRate", 0), Value(149));
  EXPECT_EQ(Host().Get("VideoReceiveBitRate", 0), Value(2048));
}

// SetRTSPHeader(slot, method, key, value) -> result; GetRTSPHeader(slot) -> text;
// DeleteRTSPHeader(slot) -> result.
TEST_F(PropertiesTest, RtspHeaderSlotsRefuseBadInputAndKeepTheCount) {
  auto set = [&](LONG slot, const std::string& key, const std::string& value, const std::string& method = "PLAY") {
    return Host().Call("SetRTSPHeader", {slot, method, key, value}, LONG{0});
  };
  auto get = [&](LONG slot) { return Host().Call("GetRTSPHeader", {slot}, std::string()); };
  auto del = [&](LONG slot) { return Host().Call("DeleteRTSPHeader", {slot}, LONG{0}); };

  EXPECT_EQ(get(3), Value(""));  // never used
  EXPECT_EQ(set(3, "Require", "onvif-replay"), Value(0));
  EXPECT_EQ(get(3), Value("Require: onvif-replay"));
  struct Refused {
    LONG slot;
    std::string key, value, method;
  } refused[] = {
      {0, "K", "v", "PLAY"},
      {9, "K", "v", "PLAY"},
      {3, std::string(21, 'k'), "v", "PLAY"},
      {3, "K", std::string(201, 'v'), "PLAY"},
      {3, "K", "v", std::string(21, 'm')},
      {3, "Range\r\nEvil", "v", "PLAY"},
      {3, "Range: x", "v", "PLAY"},
      {3, "Range", "npt=0-\r\nSession: 1", "PLAY"},
      {3, "Range", "npt=0-\nX", "PLAY"},
      {3, "Range", "npt=0-\rX", "PLAY"},
      {3, std::string("Ra\0ge", 5), "v", "PLAY"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(set(r.slot, r.key, r.value, r.method), Value(-1)) << r.slot << " " << r.key << " " << r.value;
    EXPECT_EQ(get(3), Value("Require: onvif-replay"));  // unchanged
  }
  EXPECT_EQ(get(0), Value(""));
  EXPECT_EQ(get(9), Value(""));
  EXPECT_EQ(del(0), Value(-1));
  EXPECT_EQ(del(9), Value(-1));

  // Limits themselves are accepted.
  EXPECT_EQ(set(8, std::string(20, 'k'), std::string(200, 'v')), Value(0));
  EXPECT_EQ(get(8), Value(std::string(20, 'k') + ": " + std::string(200, 'v')));

  // Setting a used slot again, deleting an unused one, or filling every slot
  // twice never moves the count away from the slots in use.
  EXPECT_EQ(c().m_nRtspHeaderCount, 2);
  EXPECT_EQ(set(3, "Require", "x"), Value(0));
  EXPECT_EQ(del(5), Value(0));
  EXPECT_EQ(c().m_nRtspHeaderCount, 2);
  for (int pass = 0; pass < 2; ++pass)
    for (LONG slot = 1; slot <= 8; ++slot) EXPECT_EQ(set(slot, "K" + std::to_string(slot), "v"), Value(0));
  EXPECT_EQ(c().m_nRtspHeaderCount, 8);
  EXPECT_EQ(set(4, "", ""), Value(0));  // an empty key and value leave the slot unused
  EXPECT_EQ(get(4), Value(""));
  EXPECT_EQ(c().m_nRtspHeaderCount, 7);
  EXPECT_EQ(del(2), Value(0));
  EXPECT_EQ(del(2), Value(0));
  EXPECT_EQ(c().m_nRtspHeaderCount, 6);
  EXPECT_EQ(get(2), Value(""));
}

}  // namespace
}  // namespace quenlark
