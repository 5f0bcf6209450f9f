// The RTSP receiver against the GStreamer RTSP server on loopback: its video
// output through the H.264 packet handler and decoder shows the served file's
// pictures (compared with ffmpeg's decode of the same file) over UDP,
// interleaved and tunnelled through tinyproxy; PAUSE and resume; the extra
// PLAY headers; logins with the stored credentials.
#include <gtest/gtest.h>

#include <malloc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/rtsp_server.h"
#include "../http/peers.h"
#include "live_graph.h"
#include "plat/http.h"
#include "plat/settings.h"
#include "plat/trace.h"
#include "plat/window.h"
#include "quenlark/filters.h"
#include "quenlark/formats/rtp.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of the bytes allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace filtertest;
using namespace std::chrono_literals;

constexpr int kWidth = 320, kHeight = 240;
constexpr size_t kPictureBytes = kWidth * kHeight * 4;

// ffmpeg's decode of the served file, top-down BGRA, made once.
const std::vector<uint8_t>& Reference() {
  static std::vector<uint8_t> frames = [] {
    TempDir tmp;
    const fs::path out = tmp.path / "ref.bgra";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + rtsptest::H264File().string() +
                            " -f rawvideo -pix_fmt bgra " + out.string();
    return std::system(cmd.c_str()) == 0 ? ReadAll(out) : std::vector<uint8_t>();
  }();
  return frames;
}

// PSNR (dB) of our bottom-up B, G, R, 0 picture against reference picture i.
double Psnr(const std::vector<uint8_t>& mine, size_t i) {
  const uint8_t* ref = Reference().data() + i * kPictureBytes;
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* a = mine.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4;
    const uint8_t* b = ref + static_cast<size_t>(y) * kWidth * 4;
    for (int x = 0; x < kWidth * 4; x += 4)
      for (int ch = 0; ch < 3; ++ch) sum += (a[x + ch] - b[x + ch]) * (a[x + ch] - b[x + ch]);
  }
  const double mse = sum / (kWidth * kHeight * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The worst PSNR of pictures that are each one of the file's, in order (the
// best match within the next 8 of the one before); 0 for a wrong size.
double WorstPsnrInOrder(const std::vector<std::vector<uint8_t>>& pictures) {
  size_t from = 0;
  double worst = 99;
  for (const auto& picture : pictures) {
    if (picture.size() != kPictureBytes) return 0;
    double best = 0;
    size_t at = from;
    for (size_t i = from; i < std::min<size_t>(from + 8, 100); ++i)
      if (double q = Psnr(picture, i); q > best) best = q, at = i;
    worst = std::min(worst, best);
    from = at;
  }
  return worst;
}

// Receiver (video output) -> H.264 handler -> decoder -> Play Back -> grabber,
// with a window for the receiver's notifications.
struct RtspGraph {
  // audio: the "Audio" output goes to a second grabber (audio_sink) too.
  explicit RtspGraph(bool audio = false) : g(CLSID_H264RtpRph, CLSID_H264Decoder, CLSID_RtspReceiver) {
    rx = Query<IRtspReceiver>(g.chain[0].get(), IID_IRtspReceiver);
    // What the control sets: the session's SDP must bring the server's 96.
    Query<IH264Rph>(g.chain[1].get(), IID_IH264Rph)->put_PayloadType(98);
    window = CreateWindowWithProc(DefWindowProc, 0, 0, "notifications", 0, 0, 0, 10, 10, nullptr);
    rx->put_RtspMessagehWnd(window);
    rx->put_RtspDstHost("127.0.0.1");
    rx->put_RtspPathName("/test");
    rx->put_RtspTimeOut(5);
    rx->put_RtspRetryCount(0);
    EXPECT_EQ(g.Connect(), S_OK);
    if (audio) {
      EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 audio_grabber.PutVoid()),
                S_OK);
      EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 audio_null.PutVoid()),
                S_OK);
      g.graph->AddFilter(audio_grabber.get(), nullptr);
      g.graph->AddFilter(audio_null.get(), nullptr);
      Query<ISampleGrabber>(audio_grabber.get(), IID_ISampleGrabber)->SetCallback(&audio_sink, 0);
      ComPtr<IPin> out;
      EXPECT_EQ(g.chain[0]->FindPin("Audio", out.Put()), S_OK);
      EXPECT_EQ(g.graph->ConnectDirect(out.get(), PinOf(audio_grabber.get(), PINDIR_INPUT).get(), nullptr), S_OK);
      EXPECT_EQ(g.graph->ConnectDirect(PinOf(audio_grabber.get(), PINDIR_OUTPUT).get(),
                                       PinOf(audio_null.get(), PINDIR_INPUT).get(), nullptr),
                S_OK);
    }
    control = Query<IMediaControl>(g.graph.get(), IID_IMediaControl);
    EXPECT_EQ(control->Run(), S_OK);
  }
  ~RtspGraph() {
    rx->StopSession();
    control->Stop();
    DestroyWindow(window);
  }
  // The Err values of the stream notifications 10 posted so far.
  std::vector<LPARAM> Errs() {
    std::vector<LPARAM> errs;
    MSG msg;
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE))
      if (msg.message == WM_USER + 1 && msg.wParam == 10) errs.push_back(msg.lParam);
    return errs;
  }
  // The Err values once `count` have come (at most 5 s), and any that follow
  // within 200 ms.
  std::vector<LPARAM> ErrsAfter(size_t count) {
    std::vector<LPARAM> errs;
    WaitFor([&] {
      for (LPARAM e : Errs()) errs.push_back(e);
      return errs.size() >= count;
    }, 5000);
    std::this_thread::sleep_for(200ms);
    for (LPARAM e : Errs()) errs.push_back(e);
    return errs;
  }
  PictureSink audio_sink;  // RTP packets of the audio, outlives the grabber
  LiveGraph g;
  ComPtr<IBaseFilter> audio_grabber, audio_null;
  ComPtr<IRtspReceiver> rx;
  ComPtr<IMediaControl> control;
  HWND window = nullptr;
};

bool NeedPeers() {
  return rtsptest::HaveGstServer() && !rtsptest::H264File().empty() && HaveProgram("tinyproxy") &&
         Reference().size() == 100 * kPictureBytes;
}

PlayExtParam Record(const std::vector<std::pair<std::string, std::string>>& headers) {
  PlayExtParam p{};
  p.count = static_cast<LONG>(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    std::snprintf(p.entries[i].name, sizeof p.entries[i].name, "%s", headers[i].first.c_str());
    std::snprintf(p.entries[i].value, sizeof p.entries[i].value, "%s", headers[i].second.c_str());
  }
  return p;
}

// Bytes of the heap in use: the sanitizers' count (what their quarantine
// holds of freed blocks is not in use), else malloc's.
long HeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
#endif
}

// A camera that answers the first request with a flood without end: replies
// (none with the request's CSeq) end the session as unreadable before its
// time-out; interleaved RTP frames (which the receiver queues, bounded) end
// it at the time-out. Either way the receiver's error code comes and its
// memory stays flat.
TEST(RtspReceiver, AFloodOfRepliesOrInterleavedFramesEndsTheSessionWithMemoryFlat) {
  std::string replies, frames;
  for (int i = 0; i < 200; ++i) replies += "RTSP/1.0 200 OK\r\nCSeq: 9999\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";
  for (uint16_t i = 0; i < 64; ++i) {
    std::vector<uint8_t> rtp;
    quenlark::formats::AppendRtpHeader(rtp, {96, false, i, 0, 0x1234});
    rtp.resize(rtp.size() + 1400, 0x5A);
    frames += '$';
    frames += '\0';
    frames += static_cast<char>(rtp.size() >> 8);
    frames += static_cast<char>(rtp.size() & 0xFF);
    frames.append(rtp.begin(), rtp.end());
  }
  struct Case {
    const char* name;
    const std::string* flood;
    LONG timeout_s;
    LPARAM err;
  } cases[] = {{"replies", &replies, 30, kErrRtspReceiverMedia}, {"interleaved frames", &frames, 2, kErrRtspReceiverTimeout}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::atomic<bool> done{false};
    std::thread flood([&] {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      char request[4096];
      [[maybe_unused]] ssize_t got = ::recv(c, request, sizeof request, 0);
      while (!done && ::send(c, k.flood->data(), k.flood->size(), MSG_NOSIGNAL) > 0) {
      }
      ::close(c);
    });
    ComPtr<IBaseFilter> f = Make(CLSID_RtspReceiver);
    auto rx = Query<IRtspReceiver>(f.get(), IID_IRtspReceiver);
    HWND window = CreateWindowWithProc(DefWindowProc, 0, 0, "notifications", 0, 0, 0, 10, 10, nullptr);
    rx->put_RtspMessagehWnd(window);
    rx->put_RtspDstHost("127.0.0.1");
    rx->put_RtspPort(ntohs(a.sin_port));
    rx->put_RtspTransMethod(4);
    rx->put_RtspTimeOut(k.timeout_s);
    rx->put_RtspRetryCount(0);
    const long before = HeapBytes();
    ASSERT_EQ(rx->StartSession(), S_OK);
    std::vector<LPARAM> errs;
    WaitFor([&] {
      MSG msg;
      while (PeekMessage(&msg, window, 0, 0, PM_REMOVE))
        if (msg.message == WM_USER + 1 && msg.wParam == 10) errs.push_back(msg.lParam);
      return !errs.empty();
    }, 25000);
    const long after = HeapBytes();
    done = true;
    rx->StopSession();
    flood.join();
    ::close(listener);
    DestroyWindow(window);
    EXPECT_EQ(errs, std::vector<LPARAM>{k.err});
    EXPECT_LT(after - before, 64l << 20);
  }
}

TEST(RtspReceiver, SettingsPinsAndCommandsWithoutASession) {
  ComPtr<IBaseFilter> f = Make(CLSID_RtspReceiver);
  auto rx = Query<IRtspReceiver>(f.get(), IID_IRtspReceiver);
  EXPECT_EQ(rx->put_RtspTransMethod(2), E_INVALIDARG);
  EXPECT_EQ(rx->put_RtspTransMethod(3), S_OK);
  EXPECT_EQ(rx->put_RtspPort(70000), E_INVALIDARG);
  EXPECT_EQ(rx->put_RtspDstHost(std::string(256, 'h').c_str()), E_INVALIDARG);
  EXPECT_EQ(rx->put_RtspDstHost(nullptr), E_POINTER);
  EXPECT_EQ(rx->put_PlayExtParam(nullptr), E_POINTER);
  PlayExtParam bad{};
  bad.count = 9;
  EXPECT_EQ(rx->put_PlayExtParam(&bad), E_INVALIDARG);
  EXPECT_EQ(rx->StartSession(), E_UNEXPECTED);  // no host
  EXPECT_EQ(rx->PauseSession(), E_UNEXPECTED);
  EXPECT_EQ(rx->StopSession(), S_FALSE);  // a stop before any start
  std::vector<std::string> names;
  ComPtr<IPin> p;
  for (ULONG i = 0; f->GetPin(i, p.Put()) == S_OK; ++i) {
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    names.push_back(info.achName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Video", "Audio"}));
}

TEST(RtspReceiver, ShowsTheServersPicturesOverEachTransport) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  struct Case {
    const char* name;
    LONG trans_method;
    bool proxy;
    const char* transport;  // in the SETUP request
  } cases[] = {{"udp", 3, false, "RTP/AVP;unicast;client_port="},
               {"interleaved", 4, false, "RTP/AVP/TCP;unicast;interleaved=0-1"},
               {"tunnelled through the proxy", 4, true, "RTP/AVP/TCP;unicast;interleaved=0-1"}};
  setenv("RTSP_SERVER_LOG_HEADERS", "Range", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtsptest::Server server({rtsptest::H264File().string(), "none"});
    ASSERT_NE(server.port, 0);
    httptest::TempDir dir;
    httptest::Peer proxy;
    const int proxy_port = httptest::FreePort();
    if (c.proxy) {
      ASSERT_TRUE(httptest::StartTinyproxy(proxy, dir, proxy_port));
    }
    RtspGraph graph;
    graph.rx->put_RtspTransMethod(c.trans_method);
    graph.rx->put_RtspPort(server.port);
    graph.rx->put_RtspHealthCheckTime(1);
    if (c.proxy) {
      graph.rx->put_RtspAccessType(2);
      graph.rx->put_RtspHttpPort(server.port);  // the server answers tunnels on its RTSP port
      graph.rx->put_RtspHttpProxyName("127.0.0.1");
      graph.rx->put_RtspHttpProxyPort(proxy_port);
    }
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    WaitFor([&] { return graph.g.sink.count() >= 100; }, 9000);
    ASSERT_EQ(graph.rx->StopSession(), S_OK);
    graph.control->Stop();

    EXPECT_GE(graph.g.sink.pictures.size(), 90u);
    EXPECT_GE(WorstPsnrInOrder(graph.g.sink.pictures), 35.0);

    std::vector<std::string> transports;
    ASSERT_EQ(server.Times("SETUP", &transports).size(), 1u);
    EXPECT_EQ(transports[0].rfind(c.transport, 0), 0u) << transports[0];
    EXPECT_EQ(server.Headers("PLAY"), std::vector<std::string>{"Range: npt=now-"});
    EXPECT_GE(server.Times("OPTIONS").size(), 2u);  // keep-alives each second
    EXPECT_TRUE(WaitFor([&] { return server.Times("TEARDOWN").size() == 1; }, 2000));
    if (c.proxy) {
      EXPECT_NE(httptest::ReadFile(dir / "tinyproxy.log").find("http://127.0.0.1:" + std::to_string(server.port) + "/test"),
                std::string::npos);
    }
    EXPECT_TRUE(graph.Errs().empty());
  }
  unsetenv("RTSP_SERVER_LOG_HEADERS");
}

// The receiver sends RTCP receiver reports over each transport (the RTCP
// port of the SETUP, or the interleaved channel 1), and the server's RTP
// session reads their report block: its own stream, nothing lost on
// loopback, the highest sequence number it sent, a small jitter.
TEST(RtspReceiver, SendsReceiverReportsTheServerReads) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  for (const LONG trans_method : {3, 4}) {
    SCOPED_TRACE(trans_method);
    rtsptest::Server server({rtsptest::H264File().string(), "none"});
    ASSERT_NE(server.port, 0);
    RtspGraph graph;
    graph.rx->put_RtspTransMethod(trans_method);
    graph.rx->put_RtspPort(server.port);
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return !server.Reports().empty(); }, 10000));
    ASSERT_EQ(graph.rx->StopSession(), S_OK);
    graph.control->Stop();
    const auto reports = server.Reports();
    ASSERT_FALSE(reports.empty());
    const auto& [media, fraction, lost, highest, jitter] = reports.front();
    EXPECT_EQ(media, 0);
    EXPECT_EQ(fraction, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_GT(highest, 0);
    EXPECT_LT(jitter, 90000);  // under a second of the 90 kHz clock
    EXPECT_GT(graph.g.sink.count(), 0u);
    EXPECT_TRUE(graph.Errs().empty());
  }
}

// Over UDP the receiver takes the datagrams of the server's address and
// ports only: strangers sending RTP of another payload type to its client
// port, from the server's address on another port and from another loopback
// address, never reach the packet handler, and the pictures are the file's.
TEST(RtspReceiver, OverUdpTakesOnlyTheServersDatagrams) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  rtsptest::Server server({rtsptest::H264File().string(), "none"});
  ASSERT_NE(server.port, 0);
  RtspGraph graph;
  graph.rx->put_RtspTransMethod(3);
  graph.rx->put_RtspPort(server.port);
  ASSERT_EQ(graph.rx->StartSession(), S_OK);
  std::vector<std::string> transports;
  ASSERT_TRUE(WaitFor([&] { return server.Times("SETUP", &transports).size() == 1; }, 5000));
  const size_t at = transports[0].find("client_port=");
  ASSERT_NE(at, std::string::npos) << transports[0];
  const int client_port = std::atoi(transports[0].c_str() + at + 12);
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread strangers([&] {
    const char* from[] = {"127.0.0.1", "127.0.0.2"};
    int fds[2];
    for (int i = 0; i < 2; ++i) {
      fds[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in b{};
      b.sin_family = AF_INET;
      ::inet_pton(AF_INET, from[i], &b.sin_addr);
      ::bind(fds[i], reinterpret_cast<sockaddr*>(&b), sizeof b);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(client_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (uint16_t seq = 0; !done; ++seq) {
      std::vector<uint8_t> rtp;
      quenlark::formats::AppendRtpHeader(rtp, {111, true, seq, seq * 3000u, 0x5151});
      rtp.insert(rtp.end(), {0x41, 0x9A, 0x02, 0x03});
      for (int fd : fds)
        if (::sendto(fd, rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
      std::this_thread::sleep_for(5ms);
    }
    for (int fd : fds) ::close(fd);
  });
  WaitFor([&] { return graph.g.sink.count() >= 60; }, 9000);
  done = true;
  strangers.join();
  ASSERT_EQ(graph.rx->StopSession(), S_OK);
  graph.control->Stop();
  EXPECT_GT(sent.load(), 20);
  const VideoFilterCounters h = CountersOf(graph.g.chain[1].get());
  EXPECT_EQ(h.wrong_payload_type, 0u);
  EXPECT_EQ(h.malformed, 0u);
  ASSERT_GE(graph.g.sink.pictures.size(), 60u);
  EXPECT_GE(WorstPsnrInOrder(graph.g.sink.pictures), 35.0);
}

// A server at its defaults: payload type 96 and the parameter sets only in
// the SDP's sprop-parameter-sets (none in band, as the server logs); the
// pictures decode from the first one.
TEST(RtspReceiver, TakesThePayloadTypeAndParameterSetsFromTheSdp) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  ASSERT_FALSE(rtsptest::H264Mp4File().empty());
  rtsptest::Server server({rtsptest::H264Mp4File().string(), "none"});
  ASSERT_NE(server.port, 0);
  RtspGraph graph;
  graph.rx->put_RtspTransMethod(4);
  graph.rx->put_RtspPort(server.port);
  ASSERT_EQ(graph.rx->StartSession(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 8; }, 8000)) << graph.g.sink.count();
  EXPECT_EQ(server.InBandConfigurations(), 0u);
  std::lock_guard<std::mutex> g(graph.g.sink.lock);
  for (const auto& picture : graph.g.sink.pictures) ASSERT_EQ(picture.size(), kPictureBytes);
}

// A camera offering MPEG-4 and then H.264: the image format picks the video
// stream set up, so the H.264 chain shows pictures with format 2 only
// (unset, the first stream, MPEG-4, is set up).
TEST(RtspReceiver, TheImageFormatPicksTheVideoStream) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  for (LONG image_format : {0, 2}) {
    SCOPED_TRACE(image_format);
    rtsptest::Server server({"mpeg4+h264", "none"});
    ASSERT_NE(server.port, 0);
    RtspGraph graph;
    graph.rx->put_RtspTransMethod(4);
    graph.rx->put_RtspPort(server.port);
    graph.rx->put_RtspImageFormat(image_format);
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    std::vector<std::string> transports;
    ASSERT_TRUE(WaitFor([&] { return server.Times("PLAY").size() == 1; }, 5000));
    EXPECT_EQ(server.Times("SETUP", &transports).size(), 1u);
    const bool shown = WaitFor([&] { return graph.g.sink.count() >= 5; }, image_format == 2 ? 8000 : 2000);
    EXPECT_EQ(shown, image_format == 2) << graph.g.sink.count();
  }
}

// The extra headers go with the first PLAY; PauseSession pauses the stream
// and the live range (put_PlayExtParam while paused) resumes it.
TEST(RtspReceiver, PausesAndResumesThroughTheLiveRange) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  setenv("RTSP_SERVER_LOG_HEADERS", "Range,X-Quenlark-Test", 1);
  rtsptest::Server server({rtsptest::H264File().string(), "none"});
  unsetenv("RTSP_SERVER_LOG_HEADERS");
  ASSERT_NE(server.port, 0);
  RtspGraph graph;
  graph.rx->put_RtspTransMethod(4);
  graph.rx->put_RtspPort(server.port);
  const PlayExtParam extra = Record({{"X-Quenlark-Test", "7"}});
  ASSERT_EQ(graph.rx->put_PlayExtParam(&extra), S_OK);  // no session yet: kept for its PLAY
  ASSERT_EQ(graph.rx->StartSession(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 10; }, 5000));
  EXPECT_EQ(server.Headers("PLAY"), std::vector<std::string>{"X-Quenlark-Test: 7"});

  ASSERT_EQ(graph.rx->PauseSession(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return server.Times("PAUSE").size() == 1; }, 2000));
  std::this_thread::sleep_for(300ms);
  const size_t paused = graph.g.sink.count();
  std::this_thread::sleep_for(700ms);
  EXPECT_LE(graph.g.sink.count(), paused + 1);

  const PlayExtParam live = Record({{"Range", "npt=now-"}});
  ASSERT_EQ(graph.rx->put_PlayExtParam(&live), S_OK);
  EXPECT_TRUE(WaitFor([&] { return graph.g.sink.count() >= paused + 10; }, 3000));
  EXPECT_EQ(server.Headers("PLAY"), (std::vector<std::string>{"X-Quenlark-Test: 7", "Range: npt=now-"}));
  EXPECT_TRUE(graph.Errs().empty());
}

// The audio media is set up (interleaved on channels 2-3) and delivered on
// the "Audio" output only in audio mode 1.
TEST(RtspReceiver, SetsUpAudioOnlyInAudioMode1) {
  if (!NeedPeers()) GTEST_SKIP() << "peers missing";
  setenv("RTSP_SERVER_AUDIO", "1", 1);
  for (LONG mode : {0, 1}) {
    SCOPED_TRACE(mode);
    rtsptest::Server server({rtsptest::H264File().string(), "none"});
    ASSERT_NE(server.port, 0);
    RtspGraph graph(true);
    graph.rx->put_RtspTransMethod(4);
    graph.rx->put_RtspPort(server.port);
    graph.rx->put_RtspAudioMode(mode);
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 10 && graph.audio_sink.count() >= 10u * mode; }, 5000))
        << graph.g.sink.count() << " pictures, " << graph.audio_sink.count() << " audio packets";
    std::vector<std::string> transports;
    server.Times("SETUP", &transports);
    ASSERT_EQ(transports.size(), mode == 1 ? 2u : 1u);
    if (mode == 1) {
      EXPECT_NE(transports[1].find("interleaved=2-3"), std::string::npos) << transports[1];
    } else {
      EXPECT_EQ(graph.audio_sink.count(), 0u);
    }
  }
  unsetenv("RTSP_SERVER_AUDIO");
}

// A session longer than the server's time-out keeps itself alive: the
// keep-alives come at half the time-out when the health-check interval is
// longer, so the session still answers PAUSE.
TEST(RtspReceiver, KeepsASessionAlivePastTheServersTimeOut) {
  if (!NeedPeers()) GTEST_SKIP() << "peers missing";
  rtsptest::Server server({rtsptest::H264File().string(), "none", "-", "-", "2"});
  ASSERT_NE(server.port, 0);
  RtspGraph graph;
  graph.rx->put_RtspTransMethod(4);
  graph.rx->put_RtspPort(server.port);
  graph.rx->put_RtspHealthCheckTime(30);
  ASSERT_EQ(graph.rx->StartSession(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 10; }, 5000));
  std::this_thread::sleep_for(5s);
  EXPECT_GE(server.Times("OPTIONS").size(), 4u);
  EXPECT_EQ(graph.rx->PauseSession(), S_OK);
  EXPECT_TRUE(graph.Errs().empty());
}

// RTSP over TLS: the session runs when certificate errors are ignored; with
// the check on, the test authority's certificate is refused.
TEST(RtspReceiver, RunsOverTls) {
  if (!NeedPeers() || !HaveProgram("openssl")) GTEST_SKIP() << "peers missing";
  httptest::TempDir dir;
  ASSERT_TRUE(httptest::MakeCertificates(dir));
  setenv("RTSP_SERVER_TLS_CERT", (dir / "good.pem").c_str(), 1);
  setenv("RTSP_SERVER_TLS_KEY", (dir / "good.key").c_str(), 1);
  for (LONG ignore : {1, 0}) {
    SCOPED_TRACE(ignore);
    rtsptest::Server server({rtsptest::H264File().string(), "none"});
    ASSERT_NE(server.port, 0);
    RtspGraph graph;
    graph.rx->put_RtspTransMethod(4);
    graph.rx->put_RtspPort(server.port);
    graph.rx->put_RtspSecurityMode(1);
    graph.rx->put_RtspIgnoreSSLError(ignore);
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    if (ignore) {
      EXPECT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 10; }, 5000));
      EXPECT_TRUE(graph.Errs().empty());
    } else {
      EXPECT_EQ(graph.ErrsAfter(1), std::vector<LPARAM>{kErrRtspReceiverConnect});
      EXPECT_TRUE(server.Methods().empty());
    }
  }
  unsetenv("RTSP_SERVER_TLS_CERT");
  unsetenv("RTSP_SERVER_TLS_KEY");
}

// RTSP over TLS through the named proxy: a CONNECT tunnel of tinyproxy to the
// camera, TLS inside it, for the HTTP tunnel of method 4 and the RTSP
// connection of method 3.
TEST(RtspReceiver, RunsOverTlsThroughTheProxy) {
  if (!NeedPeers() || !HaveProgram("openssl")) GTEST_SKIP() << "peers missing";
  httptest::TempDir dir;
  ASSERT_TRUE(httptest::MakeCertificates(dir));
  setenv("RTSP_SERVER_TLS_CERT", (dir / "good.pem").c_str(), 1);
  setenv("RTSP_SERVER_TLS_KEY", (dir / "good.key").c_str(), 1);
  for (LONG trans_method : {4, 3}) {
    SCOPED_TRACE(trans_method);
    rtsptest::Server server({rtsptest::H264File().string(), "none"});
    ASSERT_NE(server.port, 0);
    httptest::TempDir proxy_dir;
    httptest::Peer proxy;
    const int proxy_port = httptest::FreePort();
    ASSERT_TRUE(httptest::StartTinyproxy(proxy, proxy_dir, proxy_port));
    RtspGraph graph;
    graph.rx->put_RtspTransMethod(trans_method);
    graph.rx->put_RtspPort(server.port);
    graph.rx->put_RtspHttpPort(server.port);  // the server answers tunnels on its RTSP port
    graph.rx->put_RtspSecurityMode(1);
    graph.rx->put_RtspIgnoreSSLError(1);
    graph.rx->put_RtspAccessType(2);
    graph.rx->put_RtspHttpProxyName("127.0.0.1");
    graph.rx->put_RtspHttpProxyPort(proxy_port);
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 10; }, 10000)) << graph.g.sink.count();
    EXPECT_TRUE(graph.Errs().empty());
    EXPECT_NE(httptest::ReadFile(proxy_dir / "tinyproxy.log").find("CONNECT"), std::string::npos);
  }
  unsetenv("RTSP_SERVER_TLS_CERT");
  unsetenv("RTSP_SERVER_TLS_KEY");
}

// Basic and Digest logins with what the process stored for the camera; a
// wrong password posts the login code; no credential reaches the trace.
TEST(RtspReceiver, LogsInWithTheStoredCredentials) {
  if (!NeedPeers()) GTEST_SKIP() << "GStreamer RTSP server, ffmpeg or tinyproxy missing";
  std::mutex trace_lock;
  std::string trace;
  OverrideSetting(Setting::Trace, "1");
  SetTraceSink([&](std::string_view line) {
    std::lock_guard<std::mutex> g(trace_lock);
    trace.append(line).append("\n");
  });
  struct Case {
    const char* login;
    const char* password;
    bool ok;
  } cases[] = {{"basic", "s3cret", true}, {"digest", "s3cret", true}, {"digest", "wrongpass", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + " " + c.password);
    ForgetAllCredentialsForTesting();
    rtsptest::Server server({rtsptest::H264File().string(), c.login, "viewer", "s3cret"});
    ASSERT_NE(server.port, 0);
    RememberCredentials("127.0.0.1", static_cast<WORD>(server.port), "viewer", c.password);
    RtspGraph graph;
    graph.rx->put_RtspTransMethod(4);
    graph.rx->put_RtspPort(server.port);
    graph.rx->put_RtspRetryCount(1);  // a refused login is tried once more
    graph.rx->put_RtspRetryTime(0);
    ASSERT_EQ(graph.rx->StartSession(), S_OK);
    if (c.ok) {
      EXPECT_TRUE(WaitFor([&] { return graph.g.sink.count() >= 10; }, 5000));
      EXPECT_TRUE(graph.Errs().empty());
    } else {
      EXPECT_EQ(graph.ErrsAfter(2), (std::vector<LPARAM>{kErrRtspReceiverLogin, kErrRtspReceiverLogin}));
      EXPECT_EQ(graph.g.sink.count(), 0u);
    }
  }
  SetTraceSink({});
  ClearSettingOverride(Setting::Trace);
  ForgetAllCredentialsForTesting();
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  EXPECT_EQ(trace.find("wrongpass"), std::string::npos);
}

}  // namespace
