// The audio branch of the live graph with the recording fakes for the
// packet handler, decoders and receiver, and the platform's own converter
// and renderers on a private sound server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "../../common/pulse_server.h"
#include "media_graph_fixture.h"
#include "plat/audio.h"
#include "plat/media_types.h"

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
  // The lines of the log that start with prefix, in order.
  static Lines Starting(const Lines& log, const std::string& prefix) {
    Lines out;
    for (const std::string& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Trace lines that are exactly text (no date in front), from the last clear.
  int TraceLines(const std::string& text) {
    std::lock_guard<std::mutex> g(trace_lock_);
    return static_cast<int>(std::count(traces_.begin(), traces_.end(), text));
  }
  void ClearTraces() {
    std::lock_guard<std::mutex> g(trace_lock_);
    traces_.clear();
  }
  // A live RTSP graph (TransMethod 3) with the audio branch of voice_format.
  void BuildRtspAudio(LONG voice_format, HRESULT expected = S_OK) {
    Configure(3, 1);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(voice_format), S_OK);
    ASSERT_EQ(c().CreateFilterGraph(2), expected);
  }
  // Takes the filter of class clsid out of the control's graph behind its
  // back: the control's own removal of it then fails.
  void TakeOutOfGraph(REFCLSID clsid) {
    IGraphBuilder* graph = api().Graph();
    ASSERT_TRUE(graph);
    ComPtr<IBaseFilter> filter;
    for (ULONG i = 0; graph->GetFilter(i, filter.Put()) == S_OK; ++i) {
      CLSID id{};
      if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid) {
        ASSERT_EQ(graph->RemoveFilter(filter.get()), S_OK);
        return;
      }
    }
    FAIL() << "not in the graph";
  }
  // What the graph manager's basic-audio interface answers.
  void GraphVolume(LONG* volume, LONG* balance) {
    ComPtr<IBasicAudio> audio;
    ASSERT_TRUE(api().Graph());
    ASSERT_EQ(api().Graph()->QueryInterface(IID_IBasicAudio, audio.PutVoid()), S_OK);
    ASSERT_EQ(audio->get_Volume(volume), S_OK);
    ASSERT_EQ(audio->get_Balance(balance), S_OK);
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
    const char* failure;
    std::vector<LPARAM> errs;
  };
  // A decoder that was made but that the graph refused is no missing decoder.
  for (const Case& k : {Case{0, "create Audio Decoder", {621}}, Case{7, "create Audio Decoder 2", {622}},
                        Case{7, "join Audio Decoder 2", {}}}) {
    SCOPED_TRACE(k.failure);
    Configure(3, 1);
    PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(k.voice_format), S_OK);
    fakes::Inject(k.failure, E_FAIL);
    TakeErrPosts();
    ClearTraces();
    ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
    EXPECT_EQ(TakeErrPosts(), k.errs);
    EXPECT_EQ(TraceLines("AudioFilterSet Err"), 1) << "the plain text, once";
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

// Each voice kind's chain: the filters made and connected in order, the
// renderer by VoiceOutputStyle, the second decoder's three settings after
// the connections; kind 1's converter put out 8 kHz mono 16-bit PCM, and its
// refusal of that format is the build's result.
TEST_F(AudioGraphTest, EachVoiceKindBuildsAndConnectsItsChainInOrder) {
  struct Case {
    LONG voice_format, output_style, handler_rate;
    HRESULT result;
    Lines chain;  // from the handler's creation on, its puts left out
  };
  const Case cases[] = {
      {2, 0, 8000, S_OK,
       {"Audio RTP RPH.create()", "Audio Decoder 2.create()", "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)",
        "Audio RTP RPH.Connect(Output -> Audio Decoder 2)", "Audio Decoder 2.Connect(Output -> Wave-Out Renderer)",
        "Audio Decoder 2.put_StereoMode(0)", "Audio Decoder 2.put_OutputMode(1)",
        "Audio Decoder 2.put_MessagehWnd(wnd)"}},
      {8, 2, 8000, S_OK,
       {"Audio RTP RPH.create()", "Audio Decoder 2.create()", "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)",
        "Audio RTP RPH.Connect(Output -> Audio Decoder 2)",
        "Audio Decoder 2.Connect(Output -> Direct Sound Renderer)", "Audio Decoder 2.put_StereoMode(1)",
        "Audio Decoder 2.put_OutputMode(1)", "Audio Decoder 2.put_MessagehWnd(wnd)"}},
      {0, 1, 8000, S_OK,
       {"Audio RTP RPH.create()", "Audio Decoder.create()", "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)",
        "Audio RTP RPH.Connect(Output -> Audio Decoder)", "Audio Decoder.Connect(Output -> Wave-Out Renderer)"}},
      {1, 0, 8000, S_OK,
       {"Audio RTP RPH.create()", "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)",
        "Audio RTP RPH.Connect(Output -> Format Converter)"}},
      // The converter does not resample: 16 kHz in cannot come out at 8 kHz.
      {1, 0, 16000, GRAPH_E_TYPE_NOT_ACCEPTED,
       {"Audio RTP RPH.create()", "RTSP Receiver.Connect(Audio Out -> Audio RTP RPH)",
        "Audio RTP RPH.Connect(Output -> Format Converter)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "VoiceFormat " << k.voice_format << ", handler at " << k.handler_rate);
    ASSERT_EQ(c().put_VoiceOutputStyle(k.output_style), S_OK);
    fakes::SetAudioFormat(k.handler_rate, 1);
    fakes::ClearLog();
    BuildRtspAudio(k.voice_format, k.result);
    Lines chain;
    for (const std::string& line : From(fakes::Log(), "Audio RTP RPH.create()"))
      if (line.rfind("Audio RTP RPH.put_", 0) != 0) chain.push_back(line);
    EXPECT_EQ(chain, k.chain);
    if (k.voice_format == 1 && k.result == S_OK) {
      ASSERT_TRUE(api().AudioDecoderOutputPin());
      AM_MEDIA_TYPE mt{};
      ASSERT_EQ(api().AudioDecoderOutputPin()->ConnectionMediaType(&mt), S_OK);
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      ASSERT_TRUE(wf && mt.cbFormat >= sizeof(WAVEFORMATEX));
      EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
      EXPECT_EQ(wf->nChannels, 1);
      EXPECT_EQ(wf->nSamplesPerSec, 8000u);
      EXPECT_EQ(wf->wBitsPerSample, 16);
      EXPECT_EQ(wf->nBlockAlign, 2);
      EXPECT_EQ(wf->nAvgBytesPerSec, 16000u);
      FreeMediaType(mt);
    }
    fakes::ClearInjections();
    ASSERT_EQ(c().FilterStop(2), S_OK);
    ExpectNothingHeld();
  }
}

// The audio receiver's step: its calls by MultiCastMode, the Err it posts
// when the port or the socket fails, the audio delay value, and the socket
// flag that decides whether the stop closes it.
TEST_F(AudioGraphTest, AudioReceiverStepCallsPostsAndDelay) {
  constexpr HRESULT kHr = static_cast<HRESULT>(0x80049005u);
  const Lines multicast = {"put_UseMulticastFlag(1)", "put_IPAddress(\"239.0.0.5\")", "put_ReceivePort(6000)",
                           "open_Socket()"};
  const Lines unicast_fixed = {"put_UseMulticastFlag(0)", "put_FixUDPPort(1)", "put_ReceivePort(6000)",
                               "open_Socket()"};
  const Lines unicast = {"put_UseMulticastFlag(0)", "put_FixUDPPort(0)", "put_ReceivePort(6000)", "open_Socket()"};
  struct Case {
    const char* name;
    LONG multicast, fix_port, av_sync;
    const char* failure;  // injected; "" none
    HRESULT result;
    size_t calls;  // how many of the mode's calls are made
    std::vector<LPARAM> errs;
    LONG delay;  // -1: not checked
  };
  const Case cases[] = {
      {"unicast in lip sync", 0, 1, 1, "", S_OK, 4, {}, 300},
      {"multicast in lip sync", 1, 0, 1, "", S_OK, 4, {}, 0},
      {"unicast", 0, 0, 0, "", S_OK, 4, {}, 0},
      {"log interface", 0, 0, 0, "qi Audio RTP Receiver IReceiverLog", E_NOINTERFACE, 0, {}, -1},
      {"multicast port", 1, 0, 0, "Audio RTP Receiver.put_ReceivePort", kHr, 3, {35}, -1},
      {"unicast port", 0, 1, 0, "Audio RTP Receiver.put_ReceivePort", kHr, 3, {}, -1},
      {"multicast socket", 1, 0, 0, "Audio RTP Receiver.open_Socket", kHr, 4, {35}, -1},
      {"fixed-port socket", 0, 1, 0, "Audio RTP Receiver.open_Socket", kHr, 4, {36}, -1},
      {"free-port socket", 0, 0, 0, "Audio RTP Receiver.open_Socket", kHr, 4, {}, -1},
  };
  PutText(&IQuenlarkCtrl::put_MultiCastAddr, "239.0.0.5");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Configure(2, 1);
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(1), S_OK);
    ASSERT_EQ(c().put_MultiCastMode(k.multicast), S_OK);
    ASSERT_EQ(c().put_FixUDPPort(k.fix_port), S_OK);
    ASSERT_EQ(c().put_AVSyncMode(k.av_sync), S_OK);
    if (*k.failure) fakes::Inject(k.failure, k.result);
    fakes::ClearLog();
    TakeErrPosts();
    EXPECT_EQ(c().CreateFilterGraph(2), k.result);
    Lines calls;
    for (const std::string& line : Starting(fakes::Log(), "Audio RTP Receiver."))
      if (line.find(".put_") != std::string::npos || line.find(".open_") != std::string::npos)
        calls.push_back(line.substr(line.find('.') + 1));
    const Lines& mode = k.multicast ? multicast : k.fix_port ? unicast_fixed : unicast;
    EXPECT_EQ(calls, Lines(mode.begin(), mode.begin() + static_cast<long>(k.calls)));
    EXPECT_EQ(TakeErrPosts(), k.errs);
    if (k.delay >= 0) {
      EXPECT_EQ(api().AudioDelay(), k.delay);
    }
    fakes::ClearInjections();
    fakes::ClearLog();
    c().FilterStop(2);
    EXPECT_EQ(Has(fakes::Log(), "Audio RTP Receiver.close_Socket()"), k.result == S_OK) << "closed only when opened";
    ExpectNothingHeld();
  }
}

// The release disconnects down the chain, closes the receiver's socket, then
// takes each filter out of the graph in chain order; a refused disconnection
// or a failed removal ends it there with its result, the rest still held.
TEST_F(AudioGraphTest, ReleaseGoesDownTheChainAndEndsAtTheFirstFailure) {
  constexpr HRESULT kHr = static_cast<HRESULT>(0x80049006u);
  const std::string kGone = "taken out of the graph";
  struct Case {
    const char* failure;  // injected, or the handler taken out of the graph (kGone)
    HRESULT result;
    Lines log;
    Lines held;
  };
  const Lines all = {"m_pAudioRtpReceiver", "m_pAudioRph", "m_pAudioDecoder", "m_pAudioRender", "m_pIBasicAudio"};
  const Case cases[] = {
      {"",
       S_OK,
       {"Audio RTP Receiver.Disconnect(Output)", "Audio RTP RPH.Disconnect(Input)", "Audio RTP RPH.Disconnect(Output)",
        "Audio Decoder.Disconnect(Input)", "Audio Decoder.Disconnect(Output)", "Audio RTP Receiver.close_Socket()",
        "Audio RTP Receiver.leave()", "Audio RTP RPH.leave()", "Audio Decoder.leave()"},
       {}},
      {"Audio RTP RPH.Disconnect(Input)",
       kHr,
       {"Audio RTP Receiver.Disconnect(Output)", "Audio RTP RPH.Disconnect(Input)"},
       all},
      {"Audio Decoder.Disconnect(Output)",
       kHr,
       {"Audio RTP Receiver.Disconnect(Output)", "Audio RTP RPH.Disconnect(Input)", "Audio RTP RPH.Disconnect(Output)",
        "Audio Decoder.Disconnect(Input)", "Audio Decoder.Disconnect(Output)"},
       all},
      {kGone.c_str(),
       GRAPH_E_NOT_FOUND,
       {"Audio Decoder.Disconnect(Output)", "Audio RTP Receiver.close_Socket()", "Audio RTP Receiver.leave()"},
       {"m_pAudioRph", "m_pAudioDecoder", "m_pAudioRender", "m_pIBasicAudio"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(*k.failure ? k.failure : "no failure");
    Configure(2, 1);
    ASSERT_EQ(c().put_AudioMode(1), S_OK);
    ASSERT_EQ(c().put_VoiceFormat(0), S_OK);
    ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
    ASSERT_EQ(c().SetAudioVolume(5), 0);  // the basic-audio interface held
    if (k.failure == kGone)
      TakeOutOfGraph(filters::CLSID_AudioRph);
    else if (*k.failure)
      fakes::Inject(k.failure, kHr);
    fakes::ClearLog();
    EXPECT_EQ(c().AudioFilterRelease(2), k.result);
    EXPECT_EQ(Starting(fakes::Log(), "Audio "), k.log);
    for (const std::string& member : all) EXPECT_EQ(Holds(member), Has(k.held, member)) << member;
    fakes::ClearInjections();
    c().FilterStop(2);
    ExpectNothingHeld();
  }
}

// A stop whose audio release fails still lets go of the whole branch: no
// filter and no basic-audio interface keeps the old graph manager alive, and
// the next build's volume reaches the next graph's renderer.
TEST_F(AudioGraphTest, StopWithAFailedAudioReleaseStillReleasesTheBranch) {
  constexpr HRESULT kHr = static_cast<HRESULT>(0x80049007u);
  struct Case {
    const char* failure;  // injected, or "" for the decoder taken out of the graph
    HRESULT result;
  };
  for (const Case& k : {Case{"Audio RTP RPH.Disconnect(Output)", kHr}, Case{"", GRAPH_E_NOT_FOUND}}) {
    SCOPED_TRACE(*k.failure ? k.failure : "decoder taken out of the graph");
    BuildRtspAudio(0);
    ASSERT_EQ(c().SetAudioVolume(10), 0);
    if (*k.failure)
      fakes::Inject(k.failure, kHr);
    else
      TakeOutOfGraph(filters::CLSID_AudioDecoder);
    ClearTraces();
    EXPECT_EQ(c().FilterStop(2), k.result);
    char trace[64];
    std::snprintf(trace, sizeof trace, "Audio AudioFilterRelease Err : 0x%X", static_cast<unsigned>(k.result));
    EXPECT_TRUE(Traced(trace)) << trace;
    ExpectNothingHeld();  // the fakes of the old graph are gone too
    fakes::ClearInjections();
    BuildRtspAudio(0);
    ASSERT_EQ(c().SetAudioVolume(5), 0);
    LONG volume = 1, balance = 1;
    GraphVolume(&volume, &balance);
    EXPECT_EQ(volume, -5000);
    ASSERT_EQ(c().FilterStop(2), S_OK);
  }
}

// SetAudioVolume: -1 while there is no audio to set; else (v - 10) x 1000
// hundredths of a dB, v 0 while muted, and the balance centred.
TEST_F(AudioGraphTest, VolumeValuesReachTheRendererWithTheBalanceCentred) {
  EXPECT_EQ(c().SetAudioVolume(5), -1);  // no graph
  Configure(3, 1);
  PutText(&IQuenlarkCtrl::put_RTSPDstHost, "cam.local");
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);  // AudioMode 0: no audio branch
  EXPECT_EQ(c().SetAudioVolume(5), -1);
  EXPECT_FALSE(Holds("m_pIBasicAudio"));
  ASSERT_EQ(c().FilterStop(2), S_OK);

  BuildRtspAudio(1);
  ComPtr<IBasicAudio> graph_audio;
  ASSERT_EQ(api().Graph()->QueryInterface(IID_IBasicAudio, graph_audio.PutVoid()), S_OK);
  struct Case {
    LONG volume, mute, level;
  };
  for (const Case& k : {Case{5, 0, -5000}, Case{5, 1, -10000}, Case{10, 0, 0}, Case{0, 0, -10000}}) {
    SCOPED_TRACE(testing::Message() << "volume " << k.volume << ", mute " << k.mute);
    ASSERT_EQ(c().put_Mute(k.mute), S_OK);
    ASSERT_EQ(graph_audio->put_Balance(2500), S_OK);
    EXPECT_EQ(c().SetAudioVolume(k.volume), 0);
    LONG volume = 1, balance = 1;
    GraphVolume(&volume, &balance);
    EXPECT_EQ(volume, k.level);
    EXPECT_EQ(balance, 0);
  }
}

}  // namespace
}  // namespace quenlark
