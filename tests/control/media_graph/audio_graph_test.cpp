// The audio branch of the live graph with the recording fakes for the
// packet handler, decoders and receiver, and the platform's own converter
// and renderers on a private sound server.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../common/pulse_server.h"
#include "media_graph_fixture.h"

namespace quenlark {
namespace {

using namespace plat;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;  // the sound server's client library is not instrumented
#else
constexpr bool kThreadSanitizer = false;
#endif

class AudioGraphTest : public MediaGraphTest {
 protected:
  void SetUp() override {
    MediaGraphTest::SetUp();
    if (kThreadSanitizer || !pulsetest::HavePulse()) GTEST_SKIP() << "no sound server for this build";
    ASSERT_TRUE(server_.Start(8000, 1));
  }
  // The log lines from the first that starts with prefix on.
  static Lines From(const Lines& log, const std::string& prefix) {
    auto it = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return Lines(it, log.end());
  }
  static bool Has(const Lines& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  pulsetest::Server server_;
};

TEST_F(AudioGraphTest, BuildConfiguresTheBranchAndStopReleasesItFromTheRecord) {
  Configure(2, 1);
  ASSERT_EQ(c().put_AudioMode(1), S_OK);
  ASSERT_EQ(c().put_VoiceFormat(1), S_OK);  // G.711 through the platform's converter
  ASSERT_EQ(c().put_VoiceBitRate(2), S_OK);
  ASSERT_EQ(c().put_VoiceBuffer(30), S_OK);  // below one interval: the queue still holds one
  ASSERT_EQ(c().put_VoiceInterval(40), S_OK);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  const Lines log = fakes::Log();
  const Lines expected = {
      "Audio RTP Receiver.create()",
      "Audio RTP RPH.create()",
      "Audio RTP Receiver.put_UseMulticastFlag(0)",
      "Audio RTP Receiver.put_FixUDPPort(0)",
      "Audio RTP Receiver.put_ReceivePort(6000)",
      "Audio RTP Receiver.open_Socket()",
      "Audio RTP RPH.put_PayloadType(0)",
      "Audio RTP RPH.put_BitRate(64)",
      "Audio RTP RPH.put_FramesPerSample(1)",
      "Audio RTP RPH.put_PacketInterval(40)",
      "Audio RTP RPH.put_SilenceSuppression(0)",
      "Audio RTP RPH.put_MessagehWnd(wnd)",
      "Audio RTP RPH.put_MaxQueuingCount(2)",
      "Audio RTP RPH.put_MinQueuingCount(1)",
      "Audio RTP RPH.put_LongIntervalFlag(1)",
      "Audio RTP RPH.put_ReceiveWaitTime(0)",
      "Audio RTP RPH.put_StatusReportInterval(0)",
      "Audio RTP RPH.put_SyncReportInterval(5)",
      "Audio RTP RPH.put_AVSyncMode(0)",
      "Audio RTP RPH.put_LatencyMode(0)",
      "Audio RTP Receiver.Connect(Output -> Audio RTP RPH)",
  };
  const Lines audio = From(log, "Audio RTP Receiver.create()");
  ASSERT_GE(audio.size(), expected.size());
  EXPECT_EQ(Lines(audio.begin(), audio.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_TRUE(Holds("m_pAudioRender")) << api().HeldGraphParts();
  // The volume reaches the renderer through the graph manager.
  EXPECT_EQ(c().SetAudioVolume(5), 0);
  EXPECT_TRUE(Holds("m_pIBasicAudio"));

  // Neither AudioMode nor TransMethod is held while a graph exists: the stop
  // goes by what was built, and each receiver closes its own socket.
  ASSERT_EQ(c().put_AudioMode(0), S_OK);
  fakes::ClearLog();
  ASSERT_EQ(c().FilterStop(2), S_OK);
  const Lines stop = fakes::Log();
  EXPECT_TRUE(Has(stop, "Audio RTP Receiver.close_Socket()"));
  EXPECT_TRUE(Has(stop, "RTP Receiver.close_Socket()"));
  for (const char* member : {"m_pAudioRtpReceiver", "m_pAudioRph", "m_pAudioDecoder", "m_pAudioRender", "m_pIBasicAudio"})
    EXPECT_FALSE(Holds(member)) << member;
  EXPECT_EQ(c().SetAudioVolume(5), -1);  // no graph
}

TEST_F(AudioGraphTest, MissingDecodersPostTheirErrAndLeaveTheVideo) {
  struct Case {
    LONG voice_format;
    const char* decoder;
    LPARAM err;
  };
  for (const Case& k : {Case{0, "Audio Decoder", 621}, Case{7, "Audio Decoder 2", 622}}) {
    SCOPED_TRACE(k.decoder);
    Configure(3, 1);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(k.voice_format), S_OK);
    fakes::Inject(std::string("create ") + k.decoder, E_FAIL);
    TakeErrPosts();
    ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
    EXPECT_EQ(TakeErrPosts(), std::vector<LPARAM>{k.err});
    EXPECT_TRUE(Traced("AudioFilterSet Err"));
    EXPECT_FALSE(Holds("m_pAudioRph"));
    EXPECT_TRUE(Holds("m_pPlayBack"));
    EXPECT_EQ(c().FilterRun(2), S_OK);
    EXPECT_EQ(c().FilterStop(2), S_OK);
    fakes::ClearInjections();
  }
  // A decoder that is there: stereo with VoiceFormat 7, then the stop.
  Configure(3, 1);
  ASSERT_EQ(c().put_VoiceFormat(7), S_OK);
  fakes::ClearLog();
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  const Lines log = fakes::Log();
  EXPECT_TRUE(Has(log, "Audio Decoder 2.put_StereoMode(1)"));
  EXPECT_TRUE(Has(log, "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)"));
  ASSERT_EQ(c().FilterRun(2), S_OK);
  LONG stereo = -2;
  EXPECT_EQ(c().get_AudioStereoMode(&stereo), S_OK);
  EXPECT_EQ(stereo, 1);
}

// Showing the stream status asks the audio handler for reports every 5 s,
// hiding it stops them; in lip sync the handler keeps its own.
TEST_F(AudioGraphTest, StreamStatusSetsTheAudioHandlersReports) {
  for (LONG sync : {0, 1}) {
    SCOPED_TRACE(sync);
    Configure(3, 1);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(1), S_OK);
    ASSERT_EQ(c().put_AVSyncMode(sync), S_OK);
    ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
    ASSERT_EQ(c().FilterRun(2), S_OK);
    for (LONG shown : {1, 0}) {
      fakes::ClearLog();
      ASSERT_EQ(c().put_ShowStreamStatus(shown), S_OK);
      const std::string put = "Audio RTP RPH.put_StatusReportInterval(" + std::to_string(shown ? 5 : 0) + ")";
      EXPECT_EQ(Has(fakes::Log(), put), sync == 0) << put;
    }
    c().FilterStop(2);
  }
}

// A failed video connection is the build's result and no audio branch is made.
TEST_F(AudioGraphTest, FailedVideoConnectionMakesNoAudioBranch) {
  Configure(3, 1);
  PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
  ASSERT_EQ(c().put_AudioMode(1), S_OK);
  ASSERT_EQ(c().put_VoiceFormat(1), S_OK);
  fakes::Inject("connect PLAY BACK", E_FAIL);
  fakes::ClearLog();
  EXPECT_TRUE(FAILED(c().CreateFilterGraph(2)));
  EXPECT_FALSE(Has(fakes::Log(), "Audio RTP RPH.create()"));
  EXPECT_FALSE(Holds("m_pAudioRph"));
  EXPECT_FALSE(Holds("m_pAudioRender"));
  fakes::ClearInjections();
  c().FilterStop(2);
}

// The handler's puts run in order and the first failure ends the step, its
// result the build's; the report intervals count for nothing, the sync mode
// is the result and the latency put still follows it.
TEST_F(AudioGraphTest, HandlerStepEndsAtTheFirstFailingPut) {
  struct Case {
    const char* failing;
    HRESULT result;
    const char* last_call;  // the last of the handler's puts made
  };
  const Case cases[] = {
      {"put_PayloadType", E_FAIL, "put_PayloadType"},
      {"put_BitRate", E_FAIL, "put_BitRate"},
      {"put_MinQueuingCount", E_FAIL, "put_MinQueuingCount"},
      {"put_ReceiveWaitTime", E_FAIL, "put_ReceiveWaitTime"},
      {"put_StatusReportInterval", S_OK, "put_LatencyMode"},
      {"put_SyncReportInterval", S_OK, "put_LatencyMode"},
      {"put_AVSyncMode", E_FAIL, "put_LatencyMode"},
      {"put_LatencyMode", S_OK, "put_LatencyMode"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failing);
    Configure(3, 1);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(1), S_OK);
    fakes::Inject(std::string("Audio RTP RPH.") + k.failing, E_FAIL);
    fakes::ClearLog();
    EXPECT_EQ(c().CreateFilterGraph(2), k.result);
    Lines puts;
    for (const std::string& line : fakes::Log())
      if (line.rfind("Audio RTP RPH.put_", 0) == 0) puts.push_back(line.substr(14, line.find('(') - 14));
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts.back(), k.last_call);
    EXPECT_EQ(Has(fakes::Log(), "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)"), SUCCEEDED(k.result));
    fakes::ClearInjections();
    c().FilterStop(2);
  }
}

// Releasing the branch lets go of the RTSP receiver's audio pin, unplugged,
// while the video chain keeps the receiver; the next build plugs it in again.
TEST_F(AudioGraphTest, ReleaseUnplugsTheRtspAudioPinAndTheNextBuildUsesItAgain) {
  for (LONG trans_method : {3, 4}) {
    SCOPED_TRACE(trans_method);
    Configure(trans_method, 2);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(1), S_OK);
    for (int build = 0; build < 2; ++build) {
      fakes::ClearLog();
      ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
      EXPECT_TRUE(Has(fakes::Log(), "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)"));
      ComPtr<IPin> pin(api().RtspAudioPin()), peer;
      ASSERT_TRUE(pin);
      ASSERT_EQ(pin->ConnectedTo(peer.Put()), S_OK);
      peer.Reset();
      ASSERT_EQ(c().AudioFilterRelease(2), S_OK);
      EXPECT_FALSE(Holds("m_pRTSPReceiverOutputPin_Audio")) << api().HeldGraphParts();
      EXPECT_FALSE(Holds("m_pAudioRph"));
      EXPECT_TRUE(Holds("m_pRTSPReceiverOutputPin_Video"));
      EXPECT_NE(pin->ConnectedTo(peer.Put()), S_OK) << "still plugged into the released handler";
      pin.Reset();
      ASSERT_EQ(c().FilterStop(2), S_OK);
      ExpectNothingHeld();
    }
  }
}

}  // namespace
}  // namespace quenlark
