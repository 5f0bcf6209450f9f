// The control's media graph against recording fakes of the filters, created
// through a temporary registry: what is created, configured and connected,
// injected failures, tear-down and the graph properties.
#include <algorithm>

#include "media_graph_fixture.h"
#include "plat/com_variant.h"

namespace quenlark {
namespace {

// ---- what each graph creates, configures and connects -----------------------------------------

const Lines kRtpUnicast = {
    "RTP Receiver.close_Socket()",        "RTP Receiver.close_Socket(\"Halden_ActiveX\")",
    "RTP Receiver.put_UseMulticastFlag(0)", "RTP Receiver.put_FixUDPPort(0)",
    "RTP Receiver.put_ReceivePort(5000)",
};
const Lines kMp4Rph = {
    "MPEG4 RTP RPH.put_PayloadType(96)",     "MPEG4 RTP RPH.put_MaxQueuingCount(500)",
    "MPEG4 RTP RPH.put_MinQueuingCount(250)", "MPEG4 RTP RPH.put_ReceiveWaitTime(0)",
    "MPEG4 RTP RPH.SetWindowHandle(wnd)",     "MPEG4 RTP RPH.put_StatusReportInterval(0)",
    "MPEG4 RTP RPH.put_SyncReportInterval(5)",
};
const Lines kMpeg4Decoder = {
    "MPEG4 Decoder.put_OutputRectMode(1)", "MPEG4 Decoder.put_OutputRect(320,240)",
    "MPEG4 Decoder.get_OutputSize()",       "MPEG4 Decoder.put_FlipFlapMode(1)",
};
// The H.264 decoder with Decoder3 and the view of 320 x 240.
const Lines kH264Decoder = {
    "H264 Decoder.put_ColorRangeMode(0)",
    "H264 Decoder.put_OutputRectMode(1)",
    "H264 Decoder.Decoder3.put_LargeOutputMode(1)",
    "H264 Decoder.Decoder3.put_OutputRect(2048,1536)",
    "H264 Decoder.get_OutputSize()",
    "H264 Decoder.put_FlipFlapMode(1)",
    "H264 Decoder.set_SupportOutputFormat_RGB32(1)",
    "H264 Decoder.set_SupportOutputFormat_YV12(0)",
    "H264 Decoder.set_FrameIntervalTime(0)",
    "H264 Decoder.set_InterpolationMode(1)",
    "H264 Decoder.set_DPBSize(0)",
    "H264 Decoder.set_FilterMode(1)",
    "H264 Decoder.set_EndOfInputDecodeMode(1)",
    "H264 Decoder.set_DecErrorCheck1(1)",
    "H264 Decoder.set_DecErrorCheck2(0)",
    "H264 Decoder.set_ThreadNum(1)",
    "H264 Decoder.Decoder3.put_DecodeBufferCount(4)",
};
const Lines kPlayBack = {
    "PLAY BACK.put_FrameRate(0)",
    "PLAY BACK.put_MessagehWnd(wnd)",
    "PLAY BACK.put_AVSyncMode(0)",
    "PLAY BACK.put_VideoDelay(0)",
};
const Lines kTimingOff = {"PLAY BACK.put_TimingMode(0)"};
// MPEG4FluctionCtrl 2 with DecodeBufferCount 4 (H.264): x 3, f 0.775, t
// 1,050,000, a 2, b 1.
const Lines kTimingAdaptive4 = {
    "PLAY BACK.put_TimingMode(2)",        "PLAY BACK.put_TargetLatency(1050000)",
    "PLAY BACK.put_LatencyControlMode(2)", "PLAY BACK.put_DropMode(0)",
    "PLAY BACK.put_SkipMode(0)",           "PLAY BACK.put_SpeedUpEnable(1)",
    "PLAY BACK.put_SpeedUpThreshold(2)",   "PLAY BACK.put_SpeedUpPeriod(1000)",
    "PLAY BACK.put_SlowDownEnable(1)",     "PLAY BACK.put_SlowDownThreshold(1)",
    "PLAY BACK.put_SlowDownPeriod(2000)",  "PLAY BACK.put_RateFactor(0.775)",
    "PLAY BACK.put_BufferCount(4)",        "PLAY BACK.put_StartThreshold(3)",
};
// MPEG4FluctionCtrl 1 with the MPEG-4 count 10: x 8, f 0.91, t 2,100,000.
const Lines kTimingSimple10 = {
    "PLAY BACK.put_TimingMode(1)",      "PLAY BACK.put_TargetLatency(2100000)", "PLAY BACK.put_LatencyControlMode(0)",
    "PLAY BACK.put_DropMode(0)",        "PLAY BACK.put_SkipMode(0)",            "PLAY BACK.put_SpeedUpEnable(0)",
    "PLAY BACK.put_SlowDownEnable(0)",  "PLAY BACK.put_RateFactor(0.91)",       "PLAY BACK.put_BufferCount(10)",
    "PLAY BACK.put_StartThreshold(8)",
};
const Lines kH264Rph = {
    "H264 RTP RPH.put_PayloadType(98)",
    "H264 RTP RPH.put_Timeout(0)",
    "H264 RTP RPH.put_MaxQueuingCount(5000)",
    "H264 RTP RPH.put_MinQueuingCount(50)",
    "H264 RTP RPH.put_StripStartCodeFlag(0)",
    "H264 RTP RPH.set_OutputTSMode(2)",
    "H264 RTP RPH.set_TSCorrection(1)",
    "H264 RTP RPH.set_ReadAdditionalInfoMode(1)",
    "H264 RTP RPH.put_ReceiveWaitTime(0)",
    "H264 RTP RPH.SetWindowHandle(wnd)",
    "H264 RTP RPH.put_StatusReportInterval(0)",
    "H264 RTP RPH.put_SyncReportInterval(5)",
    "H264 RTP RPH.put_AVSyncMode(0)",
    "H264 RTP RPH.put_LatencyMode(0)",
    "H264 RTP RPH.put_MotionCountMode(1)",
    "H264 RTP RPH.put_DelayRecoveryMode(0)",
};
const Lines kPlaybackSettings = {
    "HTTP Receiver.put_MPEG4Url(\"http://rec/pull\")",
    "HTTP Receiver.put_MessagehWnd(wnd)",
    "HTTP Receiver.put_HttpTimuout(10)",
    "HTTP Receiver.put_RetryCount(2)",
    "HTTP Receiver.put_AccessType(0)",
    "HTTP Receiver.put_HttpPort(80)",
    "HTTP Receiver.put_ProxyName(\"\")",
    "HTTP Receiver.put_ProxyPort(80)",
    "HTTP Receiver.put_UseRecordGapEvent(1)",
    "HTTP Receiver.put_RecordGapTime(1000)",
    "HTTP Receiver.put_RetryTime(10)",
    "HTTP Receiver.put_FastPlay(1)",
    "HTTP Receiver.put_ExtendPullInterval(1)",
    "HTTP Receiver.put_ShowMode(0)",
    "HTTP Receiver.put_SyncPlayAdjust(1)",
};
const Lines kTail = {"PLAY BACK.Connect(Output -> Sample Grabber)"};

// One build and the complete log it has to produce. Kind 2 is the live graph, 3 recorder playback
// and 4 the R3I file; fluction_ctrl picks the timing list, 0 for off, 1 for simple and 2 for
// adaptive.
struct BuildCase {
  const char* name;
  int kind;
  LONG trans_method, image_format, fluction_ctrl;
  Lines expected;
};

TEST_F(MediaGraphTest, EachKindCreatesConfiguresAndConnectsItsChainInOrder) {
  const BuildCase cases[] = {
      {"live RTP MPEG-4", 2, 0, 1, 0,
       Lines{"RTP Receiver.create()", "MPEG4 RTP RPH.create()", "MPEG4 Decoder.create()", "PLAY BACK.create()"} +
           kRtpUnicast + Lines{"RTP Receiver.open_Socket()"} + kMp4Rph + kMpeg4Decoder + kPlayBack + kTimingOff +
           Lines{"RTP Receiver.Connect(Output -> MPEG4 RTP RPH)", "MPEG4 RTP RPH.Connect(Output -> MPEG4 Decoder)",
                 "MPEG4 Decoder.Connect(Output -> PLAY BACK)"} +
           kTail},
      {"TransMethod 1: receiver configured, not connected", 2, 1, 1, 1,
       Lines{"RTP Receiver.create()", "MPEG4 RTP RPH.create()", "MPEG4 Decoder.create()", "PLAY BACK.create()"} +
           kRtpUnicast + Lines{"RTP Receiver.open_Socket()"} + kMp4Rph + kMpeg4Decoder + kPlayBack +
           kTimingSimple10 +
           Lines{"MPEG4 RTP RPH.Connect(Output -> MPEG4 Decoder)", "MPEG4 Decoder.Connect(Output -> PLAY BACK)"} +
           kTail},
      {"TransMethod 5: shared socket, H.264", 2, 5, 2, 2,
       Lines{"RTP Receiver.create()", "H264 RTP RPH.create()", "H264 Decoder.create()", "PLAY BACK.create()"} +
           kRtpUnicast +
           Lines{"RTP Receiver.put_SocketOwner(0,filter)", "RTP Receiver.open_Socket(\"Halden_ActiveX\")"} +
           kH264Rph + kH264Decoder + kPlayBack + kTimingAdaptive4 +
           Lines{"RTP Receiver.Connect(Output -> H264 RTP RPH)", "H264 RTP RPH.Connect(Output -> H264 Decoder)",
                 "H264 Decoder.Connect(Output -> PLAY BACK)"} +
           kTail},
      {"TransMethod 6: no source", 2, 6, 1, 0,
       Lines{"MPEG4 RTP RPH.create()", "MPEG4 Decoder.create()", "PLAY BACK.create()"} + kMp4Rph + kMpeg4Decoder +
           kPlayBack + kTimingOff +
           Lines{"MPEG4 RTP RPH.Connect(Output -> MPEG4 Decoder)", "MPEG4 Decoder.Connect(Output -> PLAY BACK)"} +
           kTail},
      {"recorder playback, MPEG-4", 3, 0, 1, 0,
       Lines{"HTTP Receiver.create()", "MPEG4 RTP RPH.create()", "MPEG4 Decoder.create()", "PLAY BACK.create()"} +
           kPlaybackSettings + kMp4Rph + kMpeg4Decoder + kPlayBack + kTimingOff +
           Lines{"HTTP Receiver.Connect(Output -> MPEG4 RTP RPH)", "MPEG4 RTP RPH.Connect(Output -> MPEG4 Decoder)",
                 "MPEG4 Decoder.Connect(Output -> PLAY BACK)"} +
           kTail},
      {"R3I file, H.264 through the MPEG-4 handler", 4, 3, 2, 0,
       Lines{"R3I FILE Receiver.create()", "MPEG4 RTP RPH.create()", "H264 Decoder.create()", "PLAY BACK.create()",
             "R3I FILE Receiver.put_FastPlay(1)", "R3I FILE Receiver.put_ShowMode(0)",
             "R3I FILE Receiver.put_RecordGapTime(1000)", "R3I FILE Receiver.put_UseRecordGapEvent(1)",
             "R3I FILE Receiver.put_SyncPlayAdjust(1)"} +
           kMp4Rph + kH264Decoder + kPlayBack + kTimingOff +
           Lines{"R3I FILE Receiver.Connect(Output -> MPEG4 RTP RPH)", "MPEG4 RTP RPH.Connect(Output -> H264 Decoder)",
                 "H264 Decoder.Connect(Output -> PLAY BACK)"} +
           kTail},
  };
  PutText(&IQuenlarkCtrl::put_MPEG4PullUrl, "http://rec/pull");
  for (const BuildCase& t : cases) {
    SCOPED_TRACE(t.name);
    Configure(t.trans_method, t.image_format);
    ASSERT_EQ(c().put_MPEG4FluctionCtrl(t.fluction_ctrl), S_OK);
    fakes::ClearLog();
    ASSERT_EQ(c().CreateFilterGraph(t.kind), S_OK);
    EXPECT_EQ(fakes::Log(), t.expected);
    EXPECT_EQ(api().GetGraphState().built, 1);
    EXPECT_EQ(api().GetGraphState().step, 0);
    // The grabber feeds the renderer; the graph runs and stops.
    ComPtr<IPin> peer;
    ASSERT_TRUE(api().GrabberOutputPin());
    EXPECT_EQ(api().GrabberOutputPin()->ConnectedTo(peer.Put()), S_OK);
    EXPECT_EQ(peer.get(), api().RendererInputPin());
    ASSERT_EQ(c().FilterRun(t.kind), S_OK);
    EXPECT_EQ(c().RunningGraphKind(), t.kind);
    EXPECT_EQ(c().FilterRun(t.kind), E_FAIL);
    fakes::ClearLog();
    ASSERT_EQ(c().FilterStop(t.kind), S_OK);
    // The live receiver's socket is closed the way it was opened.
    if (t.kind == 2 && t.trans_method != 6) {
      const Lines log = fakes::Log();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.front(), t.trans_method == 5 ? "RTP Receiver.close_Socket(\"Halden_ActiveX\")"
                                                  : "RTP Receiver.close_Socket()");
    }
    ExpectNothingHeld();
  }
  EXPECT_TRUE(TakeErrPosts().empty());
}

TEST_F(MediaGraphTest, RtspReceiverGetsTheSettingsAndTheExtraHeaderRecord) {
  Configure(4, 1);
  PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
  PutText(&IQuenlarkCtrl::put_RTSPPathName, "/live");
  ASSERT_EQ(c().put_RTSPScheme(1), S_OK);
  // Three headers, slot 2 emptied afterwards: slots 1, 3 and 4 in that order.
  SetHeader(1, "Require", "onvif-replay");
  SetHeader(3, "Rate-Control", "no");
  SetHeader(4, "X-Key", std::string(200, 'v').c_str());
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  const Lines log = fakes::Log();
  const Lines expected = {
      "RTSP Receiver.create()",
      "MPEG4 RTP RPH.create()",
      "MPEG4 Decoder.create()",
      "PLAY BACK.create()",
      "RTSP Receiver.put_RtspTransMethod(4)",
      "RTSP Receiver.put_RtspAudioMode(0)",
      "RTSP Receiver.put_RtspTimeOut(10)",
      "RTSP Receiver.put_RtspRetryCount(2)",
      "RTSP Receiver.put_RtspRetryTime(10)",
      "RTSP Receiver.put_RtspDstHost(\"cam.local\")",
      "RTSP Receiver.put_RtspPort(554)",
      "RTSP Receiver.put_RtspHttpPort(80)",
      "RTSP Receiver.put_RtspHealthCheckTime(30)",
      "RTSP Receiver.put_RtspMessagehWnd(wnd)",
      "RTSP Receiver.put_RtspAccessType(0)",
      "RTSP Receiver.put_RtspHttpProxyPort(80)",
      "RTSP Receiver.put_RtspHttpProxyName(\"\")",
      "RTSP Receiver.put_RtspImageFormat(1)",
      "RTSP Receiver.put_RtspSecurityMode(1)",
      "RTSP Receiver.put_RtspIgnoreSSLError(0)",
      "RTSP Receiver.put_RtspPathName(\"/live\")",
      "RTSP Receiver.put_PlayExtParam(3)",
  };
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_NE(std::find(log.begin(), log.end(), "RTSP Receiver.Connect(Video Out -> MPEG4 RTP RPH)"), log.end());
  // The record, byte for byte.
  std::vector<std::uint8_t> want(1828, 0);
  want[0] = 3;
  auto put = [&](std::size_t at, const std::string& s) { std::memcpy(&want[at], s.data(), s.size()); };
  put(4, "Require");
  put(28, "onvif-replay");
  put(4 + 228, "Rate-Control");
  put(28 + 228, "no");
  put(4 + 456, "X-Key");
  put(28 + 456, std::string(200, 'v'));
  EXPECT_EQ(fakes::LastPlayExtParam(), want);
  // The audio pin is found and stays unconnected.
  ASSERT_TRUE(api().RtspAudioPin());
  ComPtr<IPin> peer;
  EXPECT_EQ(api().RtspAudioPin()->ConnectedTo(peer.Put()), GRAPH_E_NOT_CONNECTED);

  // Resuming live play: the same record; without headers "Range: npt=now-".
  ASSERT_EQ(c().FilterRun(2), S_OK);
  EXPECT_EQ(c().set_RtspLiveRange(), S_OK);
  EXPECT_EQ(fakes::LastPlayExtParam(), want);
  DeleteHeaders();
  EXPECT_EQ(c().set_RtspLiveRange(), S_OK);
  std::vector<std::uint8_t> range(1828, 0);
  range[0] = 1;
  std::memcpy(&range[4], "Range", 5);
  std::memcpy(&range[28], "npt=now-", 8);
  EXPECT_EQ(fakes::LastPlayExtParam(), range);
}

TEST_F(MediaGraphTest, RtspReceiverWithoutHostFailsTheBuild) {
  Configure(3, 1);
  EXPECT_EQ(c().CreateFilterGraph(2), E_FAIL);
  EXPECT_EQ(api().GetGraphState().step, 49);
  EXPECT_EQ(fakes::Log().back(), "RTSP Receiver.put_RtspRetryTime(10)");
  EXPECT_EQ(c().FilterStop(2), S_OK);
  ExpectNothingHeld();
}

// ---- injected failures -------------------------------------------------------------------------

struct FailureCase {
  // Besides labelling the row in messages, the name selects the socket settings of two rows in the
  // loop.
  const char* name;
  int kind;
  LONG trans_method, image_format;
  // More than one key is needed where the control has a fallback: refusing only the first MPEG-4
  // decoder class would still give a working graph.
  std::vector<std::string> keys;  // injected with hr
  HRESULT hr;
  // In these rows 5 and 13 go with creation, 7 and 15 with pins or interfaces, 49 with settings
  // and 73 to 75 with connections.
  int step;                // last graph step code
  std::string trace;       // the end of a trace line
  // Empty for most rows. Just the missing decoders (601, 602), the multicast port (35) and the
  // fixed-port socket (36) post a code.
  std::vector<LPARAM> errs;  // Err codes posted
  // Equals hr except in the connection rows: there the input pin refuses every type, and the
  // caller sees GRAPH_E_NO_ACCEPTABLE_TYPES whatever was injected.
  HRESULT result;          // of CreateFilterGraph
};

TEST_F(MediaGraphTest, InjectedFailuresGiveTheirStepTraceAndResultAndLeaveTheGraphReusable) {
  constexpr HRESULT kHr = static_cast<HRESULT>(0x80049001u);
  constexpr HRESULT kNoTypes = GRAPH_E_NO_ACCEPTABLE_TYPES;
  const FailureCase cases[] = {
      {"RTP receiver creation", 2, 0, 1, {"create RTP Receiver"}, kHr, 5,
       "RTP Receiver CoCreateInstance Err : 0x80049001", {}, kHr},
      {"RTSP receiver pins", 2, 3, 1, {"pins RTSP Receiver"}, kHr, 7, "RTSP Receiver SetupPins Err : 0x80049001", {}, kHr},
      {"MPEG-4 handler interface", 2, 0, 1, {"qi MPEG4 RTP RPH IMP4RTPRPH"}, E_NOINTERFACE, 7,
       "MP4RTPRPH QueryInterface Err : 0x80004002", {}, E_NOINTERFACE},
      {"HTTP receiver interface", 3, 0, 1, {"qi HTTP Receiver IHTTPReceiver"}, E_NOINTERFACE, 7,
       "HTTP Receiver QueryInterface Err : 0x80004002", {}, E_NOINTERFACE},
      {"R3I reader interface", 4, 0, 1, {"qi R3I FILE Receiver IR3IFileReader"}, E_NOINTERFACE, 7,
       "R3I File Reader QueryInterface Err : 0x80004002", {}, E_NOINTERFACE},
      {"both MPEG-4 decoders missing", 2, 0, 1, {"create MPEG4 Decoder", "create MPEG4 Decoder 2"}, kHr, 13,
       "MPEG4 Decoder CoCreateInstance Err : 0x80049001", {602}, kHr},
      {"H.264 decoder missing", 2, 0, 2, {"create H264 Decoder"}, kHr, 13,
       "H264 Decoder CoCreateInstance Err : 0x80049001", {601}, kHr},
      {"Play Back pins", 2, 0, 1, {"pins PLAY BACK"}, kHr, 15, "PLAY BACK SetupPins Err : 0x80049001", {}, kHr},
      {"unicast socket", 2, 0, 1, {"RTP Receiver.open_Socket"}, kHr, 49, "RTP Receiver open_Socket Err : 0x80049001",
       {}, kHr},
      {"fixed-port socket", 2, 2, 1, {"RTP Receiver.open_Socket"}, kHr, 49,
       "RTP Receiver open_Socket Err : 0x80049001", {36}, kHr},
      {"multicast port", 2, 0, 1, {"RTP Receiver.put_ReceivePort"}, kHr, 49,
       "RTP Receiver put_ReceivePort Err : 0x80049001", {35}, kHr},
      {"RTSP proxy port", 2, 4, 1, {"RTSP Receiver.put_RtspHttpProxyPort"}, kHr, 49,
       "RTSP Receiver put_RtspHttpProxyPort Err : 0x80049001", {}, kHr},
      {"RTSP image format, traced as the proxy name", 2, 4, 1, {"RTSP Receiver.put_RtspImageFormat"}, kHr, 49,
       "RTSP Receiver put_RtspHttpProxyName Err : 0x80049001", {}, kHr},
      {"HTTP receiver time-out", 3, 0, 1, {"HTTP Receiver.put_HttpTimuout"}, kHr, 49,
       "HTTPReceiver put_HttpTimuout Err : 0x80049001", {}, kHr},
      {"R3I reader sync adjust", 4, 0, 1, {"R3I FILE Receiver.put_SyncPlayAdjust"}, kHr, 49,
       "IR3IFileReader set_R3IReceiver Err : 0x80049001", {}, kHr},
      {"MPEG-4 handler payload type", 2, 0, 1, {"MPEG4 RTP RPH.put_PayloadType"}, kHr, 49,
       "RTP RPH put_PayloadType Err : 0x80049001", {}, kHr},
      {"H.264 handler interface", 2, 0, 2, {"qi H264 RTP RPH IH264Rph"}, E_NOINTERFACE, 7,
       "IH264 RTP RPH QueryInterface Err : 0x80004002", {}, E_NOINTERFACE},
      {"H.264 handler delay recovery", 2, 0, 2, {"H264 RTP RPH.put_DelayRecoveryMode"}, kHr, 49,
       "H264 RTP RPH put_DelayRecoveryMode Err : 0x80049001", {}, kHr},
      {"MPEG-4 decoder output rectangle", 2, 0, 1, {"MPEG4 Decoder.put_OutputRect"}, kHr, 49,
       "MPEG4 Decorder put_OutputRect Err : 0x80049001", {}, kHr},
      {"H.264 decoder thread count", 2, 0, 2, {"H264 Decoder.set_ThreadNum"}, kHr, 49,
       "H264 Decorder set_ThreadNum Err : 0x80049001", {}, kHr},
      {"H.264 decoder interface", 2, 0, 2, {"qi H264 Decoder IH264Decoder"}, E_NOINTERFACE, 49,
       "H264 Decorder QueryInterface Err : 0x80004002", {}, E_NOINTERFACE},
      {"Play Back frame rate", 2, 0, 1, {"PLAY BACK.put_FrameRate"}, kHr, 49, "PLAY BACK put_FrameRate Err : 0x80049001",
       {}, kHr},
      {"Play Back timing interface", 2, 0, 1, {"qi PLAY BACK ITimingControl"}, E_NOINTERFACE, 49,
       "PLAY BACK QueryInterface Err : 0x80004002", {}, E_NOINTERFACE},
      {"live receiver to handler", 2, 0, 1, {"connect MPEG4 RTP RPH"}, kHr, 73,
       " ConnectDirect m_pRtpReceiverOutputPin - m_pRtpRphInputPin Err : 0x80040207", {}, kNoTypes},
      {"playback receiver to handler", 3, 0, 1, {"connect MPEG4 RTP RPH"}, kHr, 75,
       " ConnectDirect m_pHttpReceiverOutputPin - m_pRtpRphInputPin2 Err : 0x80040207", {}, kNoTypes},
      {"handler to decoder", 2, 0, 2, {"connect H264 Decoder"}, kHr, 74,
       " ConnectDirect m_pH264RphOutputPin - m_pH264DecInputPin Err : 0x80040207", {}, kNoTypes},
      {"decoder to Play Back", 4, 0, 1, {"connect PLAY BACK"}, kHr, 74,
       " ConnectDirect m_pMpegDecoderOutputPin - m_pPlayBackInputPin Err : 0x80040207", {}, kNoTypes},
  };
  for (const FailureCase& t : cases) {
    SCOPED_TRACE(t.name);
    Configure(t.trans_method, t.image_format);
    const bool multicast = std::string(t.name) == "multicast port";
    ASSERT_EQ(c().put_MultiCastMode(multicast ? 1 : 0), S_OK);
    ASSERT_EQ(c().put_FixUDPPort(std::string(t.name) == "fixed-port socket" ? 1 : 0), S_OK);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    api().ClearGraphStep();
    {
      std::lock_guard<std::mutex> g(trace_lock_);
      traces_.clear();
    }
    for (const std::string& key : t.keys) fakes::Inject(key, t.hr);
    EXPECT_EQ(c().CreateFilterGraph(t.kind), t.result);
    EXPECT_EQ(api().GetGraphState().step, t.step);
    EXPECT_TRUE(Traced(t.trace)) << t.trace;
    EXPECT_EQ(TakeErrPosts(), t.errs);
    EXPECT_EQ(api().GetGraphState().built, 0);
    EXPECT_EQ(c().FilterRun(t.kind), E_FAIL);
    // Stoppable, then buildable again once the failure is gone.
    EXPECT_EQ(c().FilterStop(t.kind), S_OK);
    ExpectNothingHeld();
    fakes::ClearInjections();
    EXPECT_EQ(c().CreateFilterGraph(t.kind), S_OK);
    EXPECT_EQ(c().FilterRun(t.kind), S_OK);
    EXPECT_EQ(c().FilterStop(t.kind), S_OK);
    ExpectNothingHeld();
  }
}

TEST_F(MediaGraphTest, ANewBuildReleasesWhatAFailedBuildLeft) {
  Configure(0, 1);
  // Play Back is the last of the fakes to be connected, so all four filters exist by the time the
  // build fails.
  fakes::Inject("connect PLAY BACK", E_FAIL);
  EXPECT_TRUE(FAILED(c().CreateFilterGraph(2)));
  // The failed build does not clean up after itself; its filters live on until the next build or a
  // FilterStop.
  EXPECT_GT(fakes::LiveFilters(), 0);
  fakes::ClearInjections();
  EXPECT_EQ(c().CreateFilterGraph(2), S_OK);
  EXPECT_EQ(fakes::LiveFilters(), 4);  // receiver, handler, decoder, Play Back: no second set
}

TEST_F(MediaGraphTest, AnotherKindReplacesAnIdleGraphButNotARunningOne) {
  Configure(0, 1);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  EXPECT_EQ(c().CreateFilterGraph(2), S_OK);  // built already: nothing
  ASSERT_EQ(c().CreateFilterGraph(3), S_OK);  // idle live graph replaced
  EXPECT_FALSE(Holds("m_pRtpReceiver"));
  EXPECT_TRUE(Holds("m_pHttpReceiver"));
  EXPECT_EQ(api().GetGraphState().built_kind, 3);
  ASSERT_EQ(c().FilterRun(3), S_OK);
  EXPECT_EQ(c().CreateFilterGraph(4), S_OK);  // runs: untouched
  EXPECT_TRUE(Holds("m_pHttpReceiver"));
  EXPECT_EQ(c().FilterRun(4), E_FAIL);
  EXPECT_EQ(c().RunningGraphKind(), 3);
}

TEST_F(MediaGraphTest, SecondMpeg4DecoderClassServesWhenTheFirstIsMissing) {
  Configure(0, 1);
  fakes::Inject("create MPEG4 Decoder", REGDB_E_CLASSNOTREG);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  EXPECT_EQ(api().GetGraphState().mpeg_decoder_class, 0);
  const Lines log = fakes::Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "MPEG4 Decoder 2.put_OutputRect(320,240)"), log.end());
  EXPECT_TRUE(TakeErrPosts().empty());
}

TEST_F(MediaGraphTest, FailedTearDownStepsStillReleaseEverythingAndResetTheState) {
  Configure(5, 1);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  ASSERT_EQ(c().FilterRun(2), S_OK);
  constexpr HRESULT kHr = static_cast<HRESULT>(0x80049002u);
  fakes::Inject("RTP Receiver.close_Socket", kHr);
  EXPECT_EQ(c().FilterStop(2), kHr);
  EXPECT_TRUE(Traced("RTP Receiver close_Socket Err : 0x80049002"));
  EXPECT_EQ(api().GetGraphState().step, 62);
  ExpectNothingHeld();
}

TEST_F(MediaGraphTest, FilterStopWithoutAGraphIsHarmless) {
  EXPECT_EQ(c().FilterStop(CQuenlarkCtrl::kGraphAll), S_OK);
  EXPECT_EQ(c().FilterStop(2), S_OK);
  ExpectNothingHeld();
  EXPECT_TRUE(fakes::Log().empty());
  EXPECT_EQ(api().GetGraphState().step, 0);
}

// ---- computed settings ---------------------------------------------------------------------------

TEST(MediaGraphSettingsTest, OutputRectanglesThreadCountsAndTimingNumbers) {
  // Sizes are rounded down to multiples of 16: a view of 630 x 470 gives 39 x 16 = 624 by 29 x 16
  // = 464. A view past 640 x 480 in one direction is replaced as a whole, as 600 x 481 shows. A
  // decoder size with both parts set takes precedence and is not held to that limit: 1000 x 500
  // gives 992 x 496.
  struct Rect {
    LONG dec_w, dec_h, view_w, view_h, w, h;
  } rects[] = {
      {1000, 0, 800, 600, 640, 480},  // one decoder size 0: by the view, above 640 x 480
      {0, 0, 600, 481, 640, 480},     {0, 0, 630, 470, 624, 464}, {1000, 500, 320, 240, 992, 496},
      {10, 10, 320, 240, 320, 240},   // rounds to 0: unset
      {0, 0, 8, 8, 640, 480},         // a view that rounds to 0
  };
  for (const Rect& r : rects) {
    const SIZE s = CQuenlarkCtrl::Mpeg4OutputRect(r.dec_w, r.dec_h, r.view_w, r.view_h);
    EXPECT_EQ(s.cx, r.w) << r.dec_w << "x" << r.dec_h << " view " << r.view_w << "x" << r.view_h;
    EXPECT_EQ(s.cy, r.h);
  }
  // Type 2 takes half the processors, 8 giving 4, up to 16 processors; with 17 or more it drops
  // back to one thread. Types 0 and 1 stay at one thread on 8 processors.
  struct Threads {
    LONG type;
    int processors;
    LONG threads;
  } threads[] = {{2, 2, 1}, {2, 4, 2}, {2, 8, 4}, {2, 16, 8}, {2, 17, 1}, {2, 32, 1}, {1, 8, 1}, {0, 8, 1}};
  for (const Threads& t : threads)
    EXPECT_EQ(CQuenlarkCtrl::H264ThreadCount(t.type, t.processors), t.threads) << t.type << " on " << t.processors;
  // The row for count 4 holds the numbers that kTimingAdaptive4 expects in the log, and the first
  // row for count 10 those of kTimingSimple10, so a change to the calculation has to be carried
  // into those lists too. Setting av_sync changes 8 to 10 in the third column and nothing else.
  struct Timing {
    LONG count, av_sync;
    LONG x;
    float f;
    LONGLONG t;
    LONG a, b;
  } timings[] = {{4, 0, 3, 0.775f, 1050000, 2, 1}, {10, 0, 8, 0.91f, 2100000, 6, 3}, {10, 1, 10, 0.91f, 2100000, 6, 3},
                 {2, 0, 1, 0.55f, 700000, 0, 0}};
  for (const Timing& t : timings) {
    const auto n = CQuenlarkCtrl::ComputeTiming(t.count, t.av_sync);
    EXPECT_EQ(n.x, t.x);
    // The fractions have no exact binary form, so the comparison allows for rounding in the last
    // places.
    EXPECT_FLOAT_EQ(n.f, t.f);
    EXPECT_EQ(n.t, t.t);
    EXPECT_EQ(n.a, t.a);
    EXPECT_EQ(n.b, t.b);
  }
}

TEST_F(MediaGraphTest, H264DecoderWithoutDecoder3SizesByTheViewAndStillSucceeds) {
  Configure(0, 2);
  ASSERT_EQ(c().put_MPEG4DecWidth(1000), S_OK);  // height 0: unset
  c().put_ViewWidth(800);
  fakes::Inject("qi H264 Decoder IDecoder3", E_NOINTERFACE);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  const Lines log = fakes::Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "H264 Decoder.put_OutputRect(1920,1080)"), log.end());
  EXPECT_TRUE(Traced("H264 Decorder3 QueryInterface Err : 0x80004002"));
  EXPECT_EQ(api().GetGraphState().step, 48);
  // The decoded picture size comes from the decoder's answer.
  EXPECT_EQ(api().GetGeometry().decoded_width, 1920);
  EXPECT_EQ(api().GetGeometry().decoded_height, 1080);
}

// ---- the properties ---------------------------------------------------------------------------------

HRESULT Invoke(IDispatch* d, const char16_t* name, WORD flags, VARIANT* value) {
  OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
  DISPID id = 0;
  HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  // Automation requires the new value of a property put to be passed as a named argument with this
  // DISPID. A get passes no arguments and receives its value through the result pointer.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{flags == DISPATCH_PROPERTYPUT ? value : nullptr, flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
               flags == DISPATCH_PROPERTYPUT ? 1u : 0u, flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  return d->Invoke(id, GUID_NULL, 0, flags, &p, flags == DISPATCH_PROPERTYGET ? value : nullptr, nullptr, nullptr);
}

// Reads lVal without looking at the type, so use it for LONG properties only.
LONG Get(IDispatch* d, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(Invoke(d, name, DISPATCH_PROPERTYGET, &v), S_OK);
  return v.lVal;
}

// Expects S_OK for refused values too: a setter that gets a value out of range keeps the old one
// and reports no error, so the tests have to read the property back.
void Put(IDispatch* d, const char16_t* name, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  EXPECT_EQ(Invoke(d, name, DISPATCH_PROPERTYPUT, &v), S_OK);
}

TEST_F(MediaGraphTest, GraphPropertiesKeepTheirDefaultsAndRefuseValuesOutsideTheirRange) {
  struct Row {
    const char16_t* name;
    LONG initial, low, high;  // accepted range ends; below and above are refused
  } rows[] = {
      {u"MPEG4FluctionCtrl", 0, 0, 2},     {u"MPEG4DecWidth", 0, 0, 0x7FFFFFFF},
      {u"MPEG4DecHeight", 0, 0, 0x7FFFFFFF}, {u"DecodeBufferCount", 4, 1, 20},
      {u"H264DecoderType", 0, 0, 4},       {u"H264DecoderErrorMode1", 1, 0, 1},
      {u"H264DecoderErrorMode2", 0, 0, 1}, {u"H264ColorRangeMode", 0, 0, 2},
      {u"H264DelayRecoveryMode", 0, 0, 1},
  };
  IDispatch* d = control_.get();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << &r - rows);
    EXPECT_EQ(Get(d, r.name), r.initial);
    Put(d, r.name, r.low - 1);
    EXPECT_EQ(Get(d, r.name), r.initial);
    if (r.high != 0x7FFFFFFF) {
      Put(d, r.name, r.high + 1);
      EXPECT_EQ(Get(d, r.name), r.initial);
    }
    Put(d, r.name, r.high);
    EXPECT_EQ(Get(d, r.name), r.high);
    Put(d, r.name, r.low);
    EXPECT_EQ(Get(d, r.name), r.low);
  }
  EXPECT_EQ(Get(d, u"MPEG4DecMode"), 0);
  Put(d, u"MPEG4DecMode", -7);  // any value
  EXPECT_EQ(Get(d, u"MPEG4DecMode"), -7);
  EXPECT_TRUE(Traced("MPEG4DecWidth=0"));
  // Not held while a graph runs: the next build takes the new value.
  Configure(0, 2);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  ASSERT_EQ(c().FilterRun(2), S_OK);
  Put(d, u"DecodeBufferCount", 7);
  EXPECT_EQ(Get(d, u"DecodeBufferCount"), 7);
  // AudioMode is a member of the audio area.
  OLECHAR* names[] = {const_cast<OLECHAR*>(u"AudioMode")};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 360);
}

// The control reads the source's mode first and writes only if it has to change. Playback serves
// here because its HTTP receiver has the decode mode calls.
TEST_F(MediaGraphTest, DecodeMode2AsksTheRunningSourceForKeyPicturesOnly) {
  Configure(0, 1);
  ASSERT_EQ(c().CreateFilterGraph(3), S_OK);
  c().put_MPEG4DecMode(2);  // not running: stored only
  // The last line is still one from the build, so storing the mode on an idle graph did not reach
  // the source.
  EXPECT_TRUE(fakes::Log().back().find("put_DecodeMode") == std::string::npos);
  ASSERT_EQ(c().FilterRun(3), S_OK);
  fakes::ClearLog();
  // The property already holds 2, yet the source is asked: the setter goes by the mode the source
  // reports and not by whether its own value changed.
  c().put_MPEG4DecMode(2);
  EXPECT_EQ(fakes::Log(), (Lines{"HTTP Receiver.get_DecodeMode()", "HTTP Receiver.put_DecodeMode(1)"}));
  fakes::ClearLog();
  c().put_MPEG4DecMode(2);  // already 1
  // The fake kept the 1 written before, so this time there is only the read.
  EXPECT_EQ(fakes::Log(), (Lines{"HTTP Receiver.get_DecodeMode()"}));
}

}  // namespace
}  // namespace quenlark
