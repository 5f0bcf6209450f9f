// Camera audio end to end: the control with the real filters registered,
// driven by name through IDispatch, against the GStreamer RTSP server's
// audio as its payloaders announce it at their defaults, played into a
// private PulseAudio null sink whose monitor is recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/audio_files.h"
#include "../common/pulse_server.h"
#include "../common/rtsp_server.h"
#include "control_fixture.h"
#include "dispatch_host.h"
#include "plat/audio.h"
#include "plat/com_create.h"
#include "plat/settings.h"
#include "plat/trace.h"
#include "quenlark/filters.h"
#include "sample_grabber_cb.h"

namespace quenlark {
namespace {

using namespace plat;
using test::DispatchHost;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;  // the sound server's client library is not instrumented
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr int kRate = 48000, kChannels = 2;
// The server's tone, half full scale: its RMS in dB of a 16-bit sample.
const double kToneRmsDb = 20 * std::log10(0.5 * 32767 / std::sqrt(2.0));

double Db(double rms) { return 20 * std::log10(rms + 1e-9); }

class AudioLiveTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    if (kThreadSanitizer) GTEST_SKIP() << "the sound server's client library is not instrumented";
    if (!pulsetest::HavePulse() || !rtsptest::HaveGstServer()) GTEST_SKIP() << "pulseaudio or GStreamer missing";
    ASSERT_TRUE(pulse_.Start(kRate, kChannels));
    recorder_ = std::make_unique<pulsetest::Recorder>(pulse_, kRate, kChannels);
    char dir_template[] = "/tmp/audio_live_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    const std::filesystem::path registry = dir_ / "registry";
    {
      std::ofstream out(registry);
      for (const NamedGuid& n : filters::kFilterClasses)
        out << "[HKCR\\CLSID\\" << GuidToString(*n.id) << "\\InprocServer32]\n@=\"" << QUENLARK_FILTERS_MODULE
            << "\"\n";
    }
    OverrideSetting(Setting::Registry, registry.string());
    OverrideSetting(Setting::Trace, "1");
    SetTraceSink([this](std::string_view line) {
      std::lock_guard<std::mutex> g(trace_lock_);
      traces_.emplace_back(line);
    });
    ActiveControlTest::SetUp();
    Activate();
    host_ = std::make_unique<DispatchHost>(control_.get());
    set_up_ = true;
    for (const auto& [name, value] : std::vector<std::pair<std::string, LONG>>{
             {"ImageFormat", 2}, {"ViewWidth", 320}, {"ViewHeight", 240}, {"H264DecoderType", 0},
             {"UDPPort", 32000 + static_cast<LONG>(getpid() % 1000) * 4}, {"RetryTime", 1},
             {"HealthCheckTime", 0}, {"AudioMode", 1}, {"Volume", 10}})
      ASSERT_EQ(host_->Put(name, value), S_OK) << name;
  }
  void TearDown() override {
    if (!set_up_) return;
    host_->Run("StopLive", {});
    host_.reset();
    ActiveControlTest::TearDown();
    SetTraceSink({});
    ClearSettingOverride(Setting::Trace);
    ClearSettingOverride(Setting::Registry);
    server_.reset();
    recorder_.reset();
    pulse_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The server with the audio kind of rtsp_server.py (its tone, or the
  // encoded sound of file) beside endless H.264 at payload type 98, and the
  // control set to view it over trans_method.
  void Serve(const char* audio, LONG trans_method, LONG voice_format, const std::filesystem::path& file = {}) {
    ::setenv("RTSP_SERVER_AUDIO", audio, 1);
    ::setenv("RTSP_SERVER_VIDEO_PT", "98", 1);
    if (!file.empty()) ::setenv("RTSP_SERVER_AUDIO_FILE", file.c_str(), 1);
    server_ = std::make_unique<rtsptest::Server>(std::vector<std::string>{"livesrc", "none"});
    ::unsetenv("RTSP_SERVER_AUDIO");
    ::unsetenv("RTSP_SERVER_VIDEO_PT");
    ::unsetenv("RTSP_SERVER_AUDIO_FILE");
    ASSERT_NE(server_->port, 0);
    ASSERT_EQ(host_->Put("TransMethod", trans_method), S_OK);
    ASSERT_EQ(host_->Put("RTSPDstHost", std::string("127.0.0.1")), S_OK);
    ASSERT_EQ(host_->Put("RTSPPort", static_cast<LONG>(server_->port)), S_OK);
    ASSERT_EQ(host_->Put("RTSPPathName", std::string("/test")), S_OK);
    ASSERT_EQ(host_->Put("VoiceFormat", voice_format), S_OK);
  }
  // Waits until the monitor's first samples reach the recording, which
  // starts a while after the recorder.
  void WaitRecording() {
    for (int i = 0; i < 200 && recorder_->Size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Waits (pumping) until the recording from interleaved sample `from` on
  // holds sound followed by a second of silence, at most timeout_ms.
  bool WaitPlayedOut(size_t from, DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    do {
      PumpFor(250);
      const std::vector<int16_t> s = recorder_->Since(from);
      size_t last = s.size();
      for (size_t i = s.size(); i-- > 0;)
        if (std::abs(s[i]) > 300) {
          last = i;
          break;
        }
      if (last < s.size() && (s.size() - last) / kChannels > static_cast<size_t>(kRate)) return true;
    } while (timeGetTime() - start < timeout_ms);
    return false;
  }
  // What the sink played for about ms from now, the window pumped meanwhile.
  std::vector<int16_t> Record(DWORD ms) {
    const size_t from = recorder_->Size();
    PumpFor(ms);
    return recorder_->Since(from);
  }
  // Waits (pumping) until the sink plays the tone, at most timeout_ms.
  bool WaitTone(DWORD timeout_ms) {
    const DWORD start = timeGetTime();
    do {
      const std::vector<double> left = pulsetest::Channel(Record(600), kChannels, 0);
      if (Db(pulsetest::Rms(left)) > kToneRmsDb - 10) return true;
    } while (timeGetTime() - start < timeout_ms);
    return false;
  }
  int TraceCount(const std::string& text) {
    std::lock_guard<std::mutex> g(trace_lock_);
    int n = 0;
    for (const std::string& line : traces_) n += line.find(text) != std::string::npos;
    return n;
  }

  std::filesystem::path dir_;
  pulsetest::Server pulse_;
  std::unique_ptr<pulsetest::Recorder> recorder_;
  std::unique_ptr<rtsptest::Server> server_;
  std::unique_ptr<DispatchHost> host_;
  bool set_up_ = false;
  std::mutex trace_lock_;
  std::vector<std::string> traces_;
};

// One voice kind served from a file as ffmpeg encoded it: the server's
// RTSP_SERVER_AUDIO, ffmpeg's output options, the container, VoiceFormat.
struct FileKind {
  const char* audio;
  const char* encode;
  const char* extension;
  LONG voice_format;
  int channels;
};
const FileKind kFileKinds[] = {
    {"pcmu", "-c:a pcm_mulaw -ar 8000 -ac 1", ".wav", 1, 1},
    // Matroska: the WAV parser's pad does not announce G.726, so a launch
    // line cannot link it to the payloader.
    {"g726", "-c:a g726 -b:a 32k -ar 8000 -ac 1", ".mkv", 0, 1},
    {"aac", "-c:a aac -b:a 64k -ar 16000 -ac 1", ".m4a", 2, 1},
    {"aac-stereo", "-c:a aac -b:a 128k -ar 48000 -ac 2", ".m4a", 7, 2},
};

// The encoded sound of a file as the server's payloaders send it (G.726-32
// and AAC-hbr at dynamic types, AAC configured only by the SDP's fmtp) over
// the delivery library and the receiver filter's own session, beside H.264:
// the sink plays what ffmpeg decodes from the same file, each channel its
// own, while the pictures show.
TEST_F(AudioLiveTest, EachKindOverEachTransportPlaysWhatFfmpegDecodes) {
  WaitRecording();
  for (const FileKind& kind : kFileKinds) {
    std::filesystem::path file = dir_ / kind.audio;
    file += kind.extension;
    ASSERT_TRUE(audiotest::EncodeTestSound(file, kind.encode)) << kind.audio;
    // ffmpeg's decode resampled to the sink's rate; mono on both channels.
    std::vector<double> want[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      want[c] = audiotest::DecodeWithFfmpeg(file, "", kRate, kind.channels, kind.channels == 2 ? c : 0);
      ASSERT_GT(want[c].size(), static_cast<size_t>(2 * kRate)) << kind.audio;
    }
    for (LONG trans_method : {2, 3, 4}) {
      SCOPED_TRACE(std::string(kind.audio) + " over " + std::to_string(trans_method));
      Serve(kind.audio, trans_method, kind.voice_format, file);
      const size_t from = recorder_->Size();
      ASSERT_EQ(host_->Run("StartLive", {}), S_OK);
      EXPECT_TRUE(WaitPictures(5, 15000));
      EXPECT_TRUE(WaitPlayedOut(from, 30000)) << "the sound did not come and end";
      const std::vector<int16_t> played = recorder_->Since(from);
      for (int c = 0; c < kChannels; ++c) {
        double gain = 0;
        // The middle second, found in the recording by cross-correlation.
        const double snr = audiotest::StretchSnr(want[c], pulsetest::Channel(played, kChannels, c), kRate, 1, 2,
                                                 &gain);
        EXPECT_GE(snr, 30.0) << (c ? "right" : "left");
        EXPECT_NEAR(Db(gain), 0, 1) << (c ? "right" : "left") << " level";
      }
      if (kind.channels == 2) {  // the file's channels differ, so a swap fails above
        EXPECT_LT(audiotest::StretchSnr(want[0], pulsetest::Channel(played, kChannels, 1), kRate, 1, 2), 10.0);
      }
      if (kind.voice_format == 7) {
        LONG stereo = -2;
        EXPECT_EQ(ctrl()->get_AudioStereoMode(&stereo), S_OK);
        EXPECT_EQ(stereo, 1);
      }
      EXPECT_TRUE(WaitPictures(5, 15000)) << "no pictures after the sound";
      ASSERT_EQ(host_->Run("StopLive", {}), S_OK);
      server_.reset();
    }
  }
}

// Mute 1 silences the sink within half a second and 0 brings the tone back;
// Volume 5 plays it 50 dB below Volume 10, both measured in this run.
TEST_F(AudioLiveTest, MuteAndVolumeActWhileTheSoundPlays) {
  Serve("pcmu", 3, 1);
  ASSERT_EQ(host_->Run("StartLive", {}), S_OK);
  ASSERT_TRUE(WaitTone(15000));
  ASSERT_EQ(host_->Put("Mute", LONG{1}), S_OK);
  PumpFor(500);
  const std::vector<double> muted = pulsetest::Channel(Record(700), kChannels, 0);
  ASSERT_FALSE(muted.empty());
  EXPECT_LT(Db(pulsetest::Rms(muted)), kToneRmsDb - 60) << "still playing 0.5 s after Mute 1";
  ASSERT_EQ(host_->Put("Mute", LONG{0}), S_OK);
  PumpFor(500);
  const double full = Db(pulsetest::Rms(pulsetest::Channel(Record(1000), kChannels, 0)));
  EXPECT_NEAR(full, kToneRmsDb, 3) << "Mute 0 brings the tone back";
  ASSERT_EQ(host_->Put("Volume", LONG{5}), S_OK);
  PumpFor(500);
  const double lower = Db(pulsetest::Rms(pulsetest::Channel(Record(1000), kChannels, 0)));
  EXPECT_NEAR(full - lower, 50, 1) << "Volume 10 to 5";
}

// VoiceOutputStyle picks the renderer: 0 and 1 the wave-out one, 2 the
// other; the sound server names the stream that plays.
TEST_F(AudioLiveTest, VoiceOutputStyleTwoPlaysThroughTheOtherRenderer) {
  for (LONG style : {0, 2}) {
    SCOPED_TRACE(style);
    ASSERT_EQ(host_->Put("VoiceOutputStyle", style), S_OK);
    Serve("pcmu", 2, 1);
    ASSERT_EQ(host_->Run("StartLive", {}), S_OK);
    ASSERT_TRUE(WaitTone(15000));
    const std::string inputs = pulse_.Output("pactl list sink-inputs");
    const bool other = style == 2;
    EXPECT_NE(inputs.find(other ? kDirectSoundStreamName : kWaveOutStreamName), std::string::npos) << inputs;
    EXPECT_EQ(inputs.find(other ? kWaveOutStreamName : kDirectSoundStreamName), std::string::npos) << inputs;
    ASSERT_EQ(host_->Run("StopLive", {}), S_OK);
    server_.reset();
  }
}

// Without a sound server the live view still shows pictures: the audio
// branch is given up once ("AudioFilterSet Err") and StopLive returns at once.
TEST_F(AudioLiveTest, NoSoundServerShowsThePicturesWithoutSound) {
  recorder_.reset();
  pulse_.Stop();
  ::setenv("PULSE_SERVER", "unix:/nonexistent/quenlark-no-server", 1);
  for (LONG trans_method : {2, 4}) {
    SCOPED_TRACE(trans_method);
    Serve("pcmu", trans_method, 1);
    const int errs = TraceCount("AudioFilterSet Err");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(host_->Run("StartLive", {}), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(WaitPictures(5, 15000));
    EXPECT_EQ(TraceCount("AudioFilterSet Err"), errs + 1);
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(host_->Run("StopLive", {}), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
    server_.reset();
  }
}

}  // namespace
}  // namespace quenlark
