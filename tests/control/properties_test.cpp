// Properties and the extra RTSP headers as a host reaches them: by name
// through IDispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "dispatch_host.h"
#include "ctrl_test_api.h"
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
  CtrlTestApi api() { return CtrlTestApi(c()); }

  // The host is built from the raw pointer on each call; control_ keeps the reference that the
  // tests rely on.
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }

  ComPtr<IQuenlarkCtrl> control_;
};

// One row: with codec `codec` (ImageFormat) and graph kind `graph` running
// (0: none), `name` := `value` (nothing when absent), then `name` reads
// `expected`. Rows run in order on one control, so a refused value reads
// what the rows before left.
struct Row {
  LONG codec;
  int graph;
  const char* name;
  std::optional<Value> value;
  Value expected;
};

TEST_F(PropertiesTest, EachRowKeepsOnlyItsAcceptedValues) {
  const std::string s300(300, 'u');
  const std::nullopt_t read = std::nullopt;
  const Row rows[] = {
      // Connection, transport and URLs.
      {0, 0, "TransMethod", 6, 0},           {0, 0, "TransMethod", 3, 3},
      {0, 0, "TransMethod", 5, 5},
      {0, 0, "MultiCastMode", 2, 0},         {0, 0, "MultiCastMode", 1, 1},
      {1, 2, "MultiCastMode", 0, 1},         {1, 2, "MultiCastAddr", "239.1.2.3", ""},
      {0, 0, "MultiCastAddr", "239.1.2.3", "239.1.2.3"},
      {0, 0, "MultiCastTTL", 0, 16},         {0, 0, "MultiCastTTL", 255, 16},
      {0, 0, "MultiCastTTL", 1, 1},          {0, 0, "MultiCastTTL", 254, 254},
      {0, 0, "UDPPort", 65536, 5000},        {0, 0, "UDPPort", -1, 5000},
      {0, 0, "UDPPort", 0, 0},               {0, 0, "UDPPort", 65535, 65535},
      {1, 2, "UDPPort", 7000, 65535},
      {0, 0, "FixUDPPort", 2, 0},            {0, 0, "FixUDPPort", 1, 1},
      {1, 2, "FixUDPPort", 0, 1},
      {0, 0, "AudioUDPPort", 1023, 6000},    {0, 0, "AudioUDPPort", 1024, 1024},
      {0, 0, "AudioUDPPort", 65535, 65535},  {0, 0, "AudioUDPPort", 65536, 65535},
      {0, 0, "HttpPort", 65536, 80},         {0, 0, "HttpPort", -1, 80},
      {0, 0, "HttpPort", 0, 0},              {0, 0, "HttpPort", 8080, 8080},
      {1, 0, "HttpPort", 81, 81},            {1, 2, "HttpPort", 82, 81},
      {0, 0, "HttpPort", read, 81},  // the player got codec 1's value too
      {0, 0, "HttpTimeout", -1, 10},         {0, 0, "HttpTimeout", 0, 0},
      {1, 0, "HttpTimeout", read, 10},  // codec 0 left the member alone
      {1, 2, "HttpTimeout", 20, 10},         {1, 0, "HttpTimeout", 30, 30},
      {0, 0, "AccessType", 3, 0},            {0, 0, "AccessType", 2, 2},
      {0, 0, "ProxyName", "proxy.local", "proxy.local"},
      {1, 2, "ProxyName", "other", "proxy.local"},
      {0, 0, "ProxyName", read, "proxy.local"},  // nor did the player get it
      {0, 0, "ProxyPort", 65536, 80},        {0, 0, "ProxyPort", 3128, 3128},
      {0, 0, "RetryCount", -2, 2},           {0, 0, "RetryCount", -1, -1},
      {0, 0, "RetryTime", 601, 10},          {0, 0, "RetryTime", 600, 600},
      {0, 0, "RetryTime", -1, 600},
      {0, 0, "LiveOffRetryTime", 601, 3},    {0, 0, "LiveOffRetryTime", 0, 0},
      {0, 0, "MPEG4RetryTime", -7, -7},
      {0, 0, "HealthCheckTime", -1, 30},     {0, 0, "HealthCheckTime", 0, 0},
      {0, 0, "HealthCheckUrl", "http://127.0.0.1/hc", "http://127.0.0.1/hc"},
      {0, 0, "EncryptType", -9, -9},
      {0, 0, "IgnoreSSLError", 2, 0},        {0, 0, "IgnoreSSLError", 1, 1},
      {0, 0, "RTSPScheme", 2, 0},            {0, 0, "RTSPScheme", 1, 1},
      {0, 0, "RTSPPort", 65536, 554},        {0, 0, "RTSPPort", 0, 0},
      {0, 0, "RTSPTimeOut", 91, 10},         {0, 0, "RTSPTimeOut", 0, 10},
      {0, 0, "RTSPTimeOut", 90, 90},         {0, 0, "RTSPTimeOut", 1, 1},
      {1, 2, "RTSPDstHost", "::1", "::1"},   {1, 3, "RTSPPathName", "/live", "/live"},
      {0, 0, "MyPortString", "", ""},        {0, 0, "MyPortString", "port", "port"},
      {0, 0, "ReceiveWaitTime", 4001, 0},    {0, 0, "ReceiveWaitTime", -1, 0},
      {0, 0, "ReceiveWaitTime", 4000, 4000},
      {0, 0, "ReceiveWaitTime", 100, 500},  // what the player's rate manager kept
      {0, 0, "JPEGPushUrl", "http://127.0.0.1:1/push", "http://127.0.0.1:1/push"},
      {0, 0, "JPEGPullUrl", "http://127.0.0.1:1/pull", "http://127.0.0.1:1/pull"},
      {0, 0, "JPEGPushStopUrl", "http://127.0.0.1:1/stop", "http://127.0.0.1:1/stop"},
      {1, 2, "MPEG4Url", "http://127.0.0.1/a", ""},
      {1, 0, "MPEG4Url", "http://127.0.0.1/a", "http://127.0.0.1/a"},
      {1, 4, "MPEG4StopUrl", "x", ""},       {1, 3, "MPEG4PullUrl", "x", ""},
      {2, 2, "H264StartUrl", "x", ""},       {2, 2, "H264StopUrl", "x", ""},
      {2, 0, "H264StopUrl", "y", "y"},
      {0, 0, "ThinningOutCgi", "t", "t"},    {0, 0, "GetLiveFrameRateCgi", "r", "r"},
      // Texts: at most 255 bytes, except the three converted whole.
      {0, 0, "HealthCheckUrl", s300, s300.substr(0, 255)},
      {0, 0, "JPEGPushUrl", s300, s300.substr(0, 255)},
      {0, 0, "RTSPDstHost", s300, s300},     {0, 0, "RTSPPathName", s300, s300},
      {0, 0, "MyPortString", s300, s300},
      // Playback settings.
      {0, 0, "FastPlay", 200.0, 200.0},      {0, 0, "FastPlay", 200.0001, 200.0},
      {0, 0, "FastPlay", 0.0, 200.0},        {0, 0, "FastPlay", -1.0, 200.0},
      {0, 0, "FastPlay", 4.0, 4.0},
      {0, 0, "ShowMode", 3, 0},              {0, 0, "ShowMode", -1, 0},
      {0, 0, "ShowMode", 2, 2},              {0, 0, "ShowMode", 0, 0},
      {0, 0, "RecordGapTime", -5, 0},        {0, 0, "RecordGapTime", 40000, 30000},
      {1, 0, "RecordGapTime", read, 0},  // no recorder or file receiver
      {0, 0, "UseRecordGapEvent", 7, 1},     {0, 0, "UseRecordGapEvent", -3, 0},
      {0, 0, "ExtendPullInterval", -4, -4},
      {0, 0, "SyncPlayAdjust", 0.0, 1.0},    {0, 0, "SyncPlayAdjust", -2.0, 1.0},
      {0, 0, "SyncPlayAdjust", std::numeric_limits<double>::quiet_NaN(), 1.0},
      {0, 0, "SyncPlayAdjust", std::numeric_limits<double>::infinity(), 1.0},
      {0, 0, "SyncPlayAdjust", 2.5, 2.5},
      // Stream status of a player that has shown nothing, and with no source.
      {0, 0, "FrameDate", read, ""},         {0, 0, "NextFrameDate", read, ""},
      {0, 0, "FrameNumber", read, 0},        {0, 0, "FrameTimeZone", read, 0},
      {0, 0, "RecordNo", read, "0"},         {0, 0, "CameraName", read, ""},
      {0, 0, "PlayFileStatus", read, 0},     {0, 0, "RecordGap", read, 0},
      {0, 0, "NextListFrameDate", read, ""},
      {1, 2, "RecordNo", read, ""},          {2, 2, "Status2", read, 0},
      {1, 2, "CameraName", read, ""},        {2, 4, "PlayFileStatus", read, 0},
      {1, 0, "FileName", read, ""},          {1, 0, "VirtualFileTop", read, ""},
      // Decoder and rate.
      {1, 0, "MaxViewRate", 25, 20},         {0, 0, "MaxViewRate", 25, 25},
      {0, 0, "MaxViewRate", -1, 25},
      {0, 0, "MaxBitRate", 300, 300},        {1, 0, "MaxBitRate", read, 0},
      {1, 2, "MaxBitRate", 10, 0},           {1, 0, "MaxBitRate", 10, 10},
      {0, 0, "RateEstimateMode", 2, 0},      {0, 0, "RateEstimateMode", 1, 1},
      // Audio and synchronisation.
      {0, 0, "AudioMode", 2, 0},             {0, 0, "AudioMode", 1, 1},
      {0, 0, "Volume", 11, 0},               {0, 0, "Volume", 10, 10},
      {0, 0, "Mute", 2, 0},                  {0, 0, "Mute", 1, 1},
      {0, 0, "VoiceFormat", read, 0},        {0, 0, "VoiceFormat", 7, 2},
      {0, 0, "VoiceFormat", 4, 2},           {0, 0, "VoiceFormat", 1, 1},
      {0, 0, "VoiceFormat", 3, 1},           {0, 0, "VoiceFormat", 9, 1},
      {0, 0, "VoiceBitRate", read, 1},       {0, 0, "VoiceBitRate", 3, 1},
      {0, 0, "VoiceBitRate", 2, 2},
      {0, 0, "VoiceInterval", read, 40},     {0, 0, "VoiceInterval", 30, 40},
      {0, 0, "VoiceInterval", 160, 160},
      {0, 0, "VoiceBuffer", read, 500},      {0, 0, "VoiceBuffer", -7, -7},
      {0, 0, "VoiceOutputStyle", 3, 0},      {0, 0, "VoiceOutputStyle", 2, 2},
      {0, 0, "AudioStereoMode", read, -1},   {1, 2, "AudioStereoMode", read, 0},
      {0, 0, "AVSyncMode", 2, 0},            {0, 0, "AVSyncMode", 1, 1},
      {0, 0, "MPEG4FluctionCtrl", read, 1},  {0, 0, "AVSyncMode", 0, 0},
      {0, 0, "MPEG4FluctionCtrl", read, 1},  // with the log off it stays
      {0, 0, "AVSyncVideoAdjustTime", 5, 0}, {0, 0, "AVSyncAudioAdjustTime", 5, 0},
      {0, 0, "AVSyncVideoTotalTime", read, 0}, {0, 0, "AVSyncAudioTotalTime", read, 0},
      {1, 2, "AudioReceiveBitRate", read, 0},
  };
  for (const Row& row : rows) {
    api().SetRunningGraphKind(0);
    ASSERT_EQ(Host().Put("ImageFormat", row.codec), S_OK);
    api().SetRunningGraphKind(row.graph);
    if (row.value) {
      EXPECT_EQ(Host().Put(row.name, *row.value), S_OK) << row.name;
    }
    const Value got = Host().Get(row.name, row.expected);
    EXPECT_EQ(got, row.expected) << "codec " << row.codec << " graph " << row.graph << ": " << row.name
                                 << (row.value ? " := " + test::Describe(*row.value) : "") << " reads "
                                 << test::Describe(got);
  }
  api().SetRunningGraphKind(0);
}

TEST_F(PropertiesTest, ThePlayerGetsItsOwnFormOfTheValue) {
  media::CJpegView& player = *api().JpegPlayer();
  ASSERT_EQ(Host().Put("TransMethod", 3), S_OK);
  EXPECT_EQ(player.GetTransMethod(), 0);
  ASSERT_EQ(Host().Put("TransMethod", 1), S_OK);
  EXPECT_EQ(player.GetTransMethod(), 1);
  ASSERT_EQ(Host().Put("ExtendPullInterval", -4), S_OK);
  EXPECT_EQ(player.GetExtendPullInterval(), 0);
  ASSERT_EQ(Host().Put("IgnoreSSLError", 1), S_OK);
  EXPECT_EQ(player.GetIgnoreSSLError(), 1);
  ASSERT_EQ(Host().Put("ImageFormat", 1), S_OK);  // other codecs still tell the player
  ASSERT_EQ(Host().Put("RecordGapTime", 40000), S_OK);
  EXPECT_EQ(player.GetRecordGapTime(), 30000);
  ASSERT_EQ(Host().Put("MaxViewRate", 25), S_OK);
  EXPECT_EQ(player.GetMaxViewRate(), 25);
  EXPECT_EQ(api().GetGeometry().max_view_rate_fps, 2);
}

TEST_F(PropertiesTest, JpegFirstRowsKeepTheOldValueWhileThePlayerIsLive) {
  // Nothing needs to answer: the player is live from StartLive on.
  const std::string url = "http://127.0.0.1:1/live";
  ASSERT_EQ(Host().Put("JPEGPushUrl", url), S_OK);
  ASSERT_EQ(Host().Put("JPEGPushStopUrl", url), S_OK);
  ASSERT_EQ(Host().Run("StartLive", {}), S_OK);
  ASSERT_EQ(api().JpegPlayer()->GetPlayState(), media::kPlayLive);
  const Row rows[] = {
      {0, 0, "HttpPort", 8080, 80},      {0, 0, "ProxyName", "p", ""},  {0, 0, "ProxyPort", 3128, 80},
      {0, 0, "AccessType", 1, 0},        {0, 0, "RetryCount", 5, 2},    {0, 0, "RetryTime", 20, 10},
      {0, 0, "JPEGPushUrl", "x", url},   {0, 0, "HttpTimeout", 3, 3},  // taken at any time
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Host().Put(row.name, *row.value), S_OK);
    EXPECT_EQ(Host().Get(row.name, row.expected), row.expected) << row.name;
  }
  EXPECT_EQ(Host().Run("StopLive", {}), S_OK);
  // The members read the refusals back: codec 1 reads them.
  ASSERT_EQ(Host().Put("ImageFormat", 1), S_OK);
  EXPECT_EQ(Host().Get("HttpPort", 0), Value(80));
  EXPECT_EQ(Host().Get("ProxyName", ""), Value(""));
}

TEST_F(PropertiesTest, WithoutThePlayerItsRowsAnswerUnexpectedAndWriteTheirOutput) {
  c().DeleteOwnedObjects();
  LONG number = 7;
  EXPECT_EQ(c().get_HttpPort(&number), E_UNEXPECTED);
  EXPECT_EQ(number, 0);
  number = 7;
  EXPECT_EQ(c().get_FrameNumber(&number), E_UNEXPECTED);
  EXPECT_EQ(number, 0);
  BSTR text = nullptr;
  EXPECT_EQ(c().get_JPEGPushUrl(&text), E_UNEXPECTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(c().put_JPEGPushUrl(nullptr), E_UNEXPECTED);
  EXPECT_EQ(c().put_HttpPort(81), E_UNEXPECTED);
  // Codec 1 reads and sets the members without it; the refused value never
  // reached them.
  ASSERT_EQ(c().put_ImageFormat(1), S_OK);
  EXPECT_EQ(c().get_HttpPort(&number), S_OK);
  EXPECT_EQ(number, 80);
  EXPECT_EQ(c().put_HttpPort(81), S_OK);
  EXPECT_EQ(c().get_HttpPort(&number), S_OK);
  EXPECT_EQ(number, 81);
}

TEST_F(PropertiesTest, TextCutAt255BytesNeverSplitsACharacter) {
  // 127 two-byte characters fill 254 bytes; the 128th would need bytes 255 and 256.
  std::string text;
  for (int i = 0; i < 128; ++i) text += "\xC3\xA9";  // U+00E9
  ASSERT_EQ(Host().Put("HealthCheckUrl", text), S_OK);
  // A plain cut at 255 would keep the lone lead byte 0xC3 of the 128th character, so the text ends
  // one byte earlier.
  EXPECT_EQ(Host().Get("HealthCheckUrl", ""), Value(text.substr(0, 254)));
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
  EXPECT_EQ(api().RtspHeaderCount(), 2);
  EXPECT_EQ(set(3, "Require", "x"), Value(0));
  EXPECT_EQ(del(5), Value(0));
  EXPECT_EQ(api().RtspHeaderCount(), 2);
  for (int pass = 0; pass < 2; ++pass)
    for (LONG slot = 1; slot <= 8; ++slot) EXPECT_EQ(set(slot, std::string("K").append(std::to_string(slot)), "v"), Value(0));
  EXPECT_EQ(api().RtspHeaderCount(), 8);
  EXPECT_EQ(set(4, "", ""), Value(0));  // an empty key and value leave the slot unused
  EXPECT_EQ(get(4), Value(""));
  EXPECT_EQ(api().RtspHeaderCount(), 7);
  EXPECT_EQ(del(2), Value(0));
  EXPECT_EQ(del(2), Value(0));
  EXPECT_EQ(api().RtspHeaderCount(), 6);
  EXPECT_EQ(get(2), Value(""));
}

}  // namespace
}  // namespace quenlark

namespace quenlark {
namespace {

// The synchronisation log: on only when its file exists as the control is
// created; each line the local time to the millisecond and the text.
TEST(AVSyncLog, OnlyAFileThereAtCreationTurnsItOn) {
  char tmpl[] = "/tmp/quenlark-avsync-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, log = root + "/C/AVSync_log.txt";
  setenv("QUENLARK_DRIVE_ROOT", root.c_str(), 1);
  auto lines = [&] {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  auto run = [&] {
    ComPtr<IQuenlarkCtrl> control;
    EXPECT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control.PutVoid()), S_OK);
    test::DispatchHost host(control.get());
    EXPECT_EQ(host.Run("StartLiveInit", {}), S_OK);
    EXPECT_EQ(host.Run("StartLiveExec", {}), S_OK);
    host.Put("AVSyncMode", 1);
    // The JPEG player's switch is the control's; AVSyncMode 1 gave it 10 s.
    media::CJpegView* player = CtrlTestApi(*static_cast<CQuenlarkCtrl*>(control.get())).JpegPlayer();
    EXPECT_EQ(player->GetAVSyncPeriod(), 10);
    player->WriteAVSyncLog("J player line");
    return control;
  };
  // Created later: nothing is ever logged (and the check creates no file).
  auto before = run();
  EXPECT_FALSE(std::filesystem::exists(log));
  std::filesystem::create_directories(root + "/C");
  std::ofstream(log).flush();
  EXPECT_EQ(test::DispatchHost(before.get()).Run("StartLiveInit", {}), S_OK);
  EXPECT_TRUE(lines().empty());
  // There at creation: whole lines in order.
  run();
  const auto got = lines();
  ASSERT_EQ(got.size(), 4u);
  // "yyyy/mm/dd hh:mm:ss.mmm TEXT"
  auto text_of = [](const std::string& l) {
    int f[7], end = 0;
    const bool timed = std::sscanf(l.c_str(), "%4d/%2d/%2d %2d:%2d:%2d.%3d %n", &f[0], &f[1], &f[2], &f[3], &f[4],
                                   &f[5], &f[6], &end) == 7 && end == 24 && l[4] == '/' && l[19] == '.';
    return timed ? l.substr(24) : "untimed: " + l;
  };
  EXPECT_EQ(text_of(got[0]), "V Live Start Init");
  EXPECT_EQ(text_of(got[1]), "V Live Start Exec");
  EXPECT_EQ(text_of(got[2]), "V AVsync:ON");
  EXPECT_EQ(text_of(got[3]), "J player line");
  unsetenv("QUENLARK_DRIVE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quenlark
