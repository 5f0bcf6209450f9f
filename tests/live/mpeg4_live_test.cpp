// The MPEG-4 live start worker against camsim and openssl s_server on
// 127.0.0.1, and camsim's RTP live video received, depacketised and decoded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "live/mpeg4_live.h"
#include "pattern.h"
#include "peers.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"

using namespace httptest;
using media::CMpeg4Live;

namespace {

using Post = std::pair<plat::WPARAM, plat::LPARAM>;

// Stands in for the worker's owner and keeps each notification as a (code, value) pair in arrival
// order, so a test can compare the whole history at once. The mutex is needed because a post can
// arrive while the test thread is reading the list.
class FakeOwner : public media::IMpeg4LiveOwner {
 public:
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override {
    std::lock_guard<std::mutex> hold(mutex_);
    posts_.emplace_back(code, value);
    return true;
  }
  // Returns a copy made under the lock, so the caller can compare it at leisure while further
  // posts are added to the original.
  std::vector<Post> posts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::vector<Post> posts_;
};

// Start and Stop only hand over a command; its result is there once IsBusy is back to 0. Tests
// therefore wait here before they look at the posts or count lines in the camsim log.
bool WaitIdle(CMpeg4Live& live) { return WaitUntil([&] { return live.IsBusy() == 0; }); }

class Mpeg4Live : public ::testing::Test {
 protected:
  void SetUp() override {
    // camsim is looked for beside the test binary itself, so the tests do not depend on the
    // working directory.
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // The last argument is the stem of the output files: standard output is read below from
    // camsim.out, and the request log from camsim.err.
    ASSERT_TRUE(camsim_.Start({bin + "/camsim", "--size", "320x240"}, dir_.path(), dir_ / "camsim"));
    port_ = PortFromFirstLine(camsim_, dir_ / "camsim.out", "camsim listening on http://127.0.0.1:");
    ASSERT_NE(port_, 0) << ReadFile(dir_ / "camsim.err");
    // The URLs in these tests carry no port, so this setting is what leads them to camsim.
    live_.SetHttpPort(port_);
    // The default interval is 10 seconds; with 0 the cases that make several attempts do not wait
    // between them.
    live_.SetRetryTime(0);
  }
  std::string CamsimLog() { return ReadFile(dir_ / "camsim.err"); }

  // The order of these members matters. They are destroyed from the last to the first: the worker
  // goes before the owner it was given, and camsim before the directory that holds its output
  // files.
  TempDir dir_;
  Peer camsim_;
  int port_ = 0;
  FakeOwner owner_;
  CMpeg4Live live_{owner_};
};

// A UDP socket on 127.0.0.1 with a free port, read with a short time-out.
class UdpReceiver {
 public:
  UdpReceiver() {
    // Close-on-exec keeps peer processes started later from inheriting the socket and holding its
    // port open.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the kernel picks a free one, and getsockname reads
    // back which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Asks for 4 MiB (4 << 20 = 4194304 bytes), so that bursts of datagrams can queue while the
    // test is busy decoding. The kernel may grant less.
    const int bytes = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Half a second (500000 microseconds). After that recv fails with -1, which Receive turns into
    // an empty vector.
    timeval wait{0, 500000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~UdpReceiver() { close(fd_); }
  int port() const { return port_; }
  // One datagram; empty after the time-out.
  std::vector<uint8_t> Receive() {
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::vector<uint8_t> d(65536);
    const ssize_t n = recv(fd_, d.data(), d.size(), 0);
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Decodes elementary-stream pictures to packed RGB.
class Decoder {
 public:
  explicit Decoder(AVCodecID id) {
    codec_ = avcodec_alloc_context3(avcodec_find_decoder(id));
    // An EXPECT, because the fatal ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(avcodec_open2(codec_, avcodec_find_decoder(id), nullptr), 0);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Decoder() {
    sws_freeContext(scale_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
  }
  // The pictures the data completes, each as (width, height, RGB).
  struct Picture {
    int width, height;
    std::vector<uint8_t> rgb;
  };
  // Takes its own copy of the data because it has to lengthen it. The result may be empty, when
  // the decoder rejects the data or has no picture ready yet.
  std::vector<Picture> Decode(std::vector<uint8_t> data) {
    std::vector<Picture> out;
    // libavcodec may read past the end of its input, so zeroed padding must follow the data. The
    // packet size set below leaves the padding out.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet only borrows the vector's bytes; it has no buffer reference, so freeing the
    // packet does not free them.
    packet_->data = data.data();
    packet_->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(codec_, packet_) < 0) return out;
    // One packet can give no picture, one or several, so the decoder is emptied before the next
    // packet is sent.
    while (avcodec_receive_frame(codec_, frame_) == 0) {
      Picture p{frame_->width, frame_->height, std::vector<uint8_t>(static_cast<size_t>(frame_->width) * frame_->height * 3)};
      // The context is reused while size and format stay the same and replaced when they change,
      // so the returned pointer must be stored again. Input and output sizes are equal: only the
      // pixel format is converted.
      scale_ = sws_getCachedContext(scale_, p.width, p.height, static_cast<AVPixelFormat>(frame_->format), p.width,
                                    p.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t* dst[1] = {p.rgb.data()};
      // Rows are packed without padding, so a 320 x 240 picture is exactly 230400 bytes.
      const int stride[1] = {p.width * 3};
      sws_scale(scale_, frame_->data, frame_->linesize, 0, p.height, dst, stride);
      out.push_back(std::move(p));
    }
    return out;
  }

 private:
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scale_ = nullptr;
};

// Mean difference per byte: {10, 20} against {13, 16} gives (3 + 4) / 2 = 3.5. Empty or unequally
// sized input gives 1e9, so a check against an upper limit fails instead of passing by accident.
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
  return static_cast<double>(sum) / static_cast<double>(a.size());
}

}  // namespace

TEST(Mpeg4LiveUrl, PortParameterIsAppended) {
  // The separator is "?" for a URL without a query and "&" for one that has a query. An empty name
  // leaves the URL as it is, but an empty URL still gets the parameter.
  struct Case {
    const char* url;
    const char* name;
    int32_t value;
    const char* expected;
  } cases[] = {
      {"http://cam/cgi/start", "my_port", 5000, "http://cam/cgi/start?my_port=5000"},
      {"http://cam/cgi/start?codec=h264", "my_port", 5000, "http://cam/cgi/start?codec=h264&my_port=5000"},
      {"/cgi/start", "", 5000, "/cgi/start"},
      {"", "PORT", 6002, "?PORT=6002"},
  };
  for (const Case& c : cases) EXPECT_EQ(CMpeg4Live::RequestUrl(c.url, c.name, c.value), c.expected) << c.url;
  // No setter is called on this worker, so these are the defaults that the other tests rely on or
  // override.
  FakeOwner owner;
  CMpeg4Live live(owner);
  EXPECT_EQ(live.GetPortParamName(), "my_port");
  EXPECT_EQ(live.GetPortValue(), 5000);
  EXPECT_EQ(live.GetRetryCount(), 2);
  EXPECT_EQ(live.GetRetryTime(), 10);
  EXPECT_EQ(live.GetHttpTimeout(), 10);
  EXPECT_EQ(live.GetHttpPort(), 80);
  EXPECT_EQ(live.GetProxyPort(), 80);
  EXPECT_EQ(live.GetAccessType(), 0);
  EXPECT_EQ(live.GetIgnoreSSLError(), 0);
}

// The start request carries the receiver's port; camsim then sends RTP of its
// pattern there, which depacketises and decodes to the pattern's pictures. The
// stop request (with the port too) goes once, posts nothing, and the stream ends.
TEST_F(Mpeg4Live, StartsCamsimStreamThatDecodesAndStopsIt) {
  // The decoder id also selects the depacketiser below, so each row must name a matching pair of
  // codec and decoder.
  struct Case {
    const char* codec;
    AVCodecID decoder;
    uint8_t payload_type;
  } cases[] = {{"h264", AV_CODEC_ID_H264, 98}, {"mpeg4", AV_CODEC_ID_MPEG4, 96}};
  int round = 0;
  std::vector<Post> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    ++round;
    // Bound before the start request goes out, so the first datagrams already find an open port.
    // Each round has its own socket and port.
    UdpReceiver rx;
    live_.SetStartUrl(std::string("http://127.0.0.1/cgi/start?codec=") + c.codec + "&fps=25");
    live_.SetStopUrl("http://127.0.0.1/cgi/stop");
    live_.SetPortParamName("PORTNUM");
    live_.SetPortValue(rx.port());
    ASSERT_EQ(live_.Start(), 1);
    ASSERT_TRUE(WaitIdle(live_));
    // The owner keeps the posts of earlier rounds, so the expected list grows too: one entry after
    // the first round, two after the second.
    expected.emplace_back(media::kNotifyLiveStarted, 200);
    ASSERT_EQ(owner_.posts(), expected);
    // The URL already has a query, so the port is joined to it with "&". The log shows a space
    // where the URL has its question mark.
    EXPECT_NE(CamsimLog().find("/cgi/start codec=" + std::string(c.codec) + "&fps=25&PORTNUM=" +
                               std::to_string(rx.port())),
              std::string::npos);

    quenlark::formats::H264Depacketizer h264;
    quenlark::formats::Mpeg4Depacketizer mpeg4;
    Decoder decoder(c.decoder);
    int decoded = 0;
    // Fifteen pictures end the loop; the limit of 5000 datagrams ends it when packets keep coming
    // but do not decode.
    for (int datagrams = 0; decoded < 15 && datagrams < 5000; ++datagrams) {
      const std::vector<uint8_t> d = rx.Receive();
      ASSERT_FALSE(d.empty()) << "no RTP after " << decoded << " pictures";
      quenlark::formats::RtpPacket packet;
      ASSERT_EQ(quenlark::formats::ParseRtp(d, packet), quenlark::formats::RtpParse::kOk);
      ASSERT_EQ(packet.payload_type, c.payload_type);
      // Stays empty until a datagram completes a picture. Both depacketisers' results are brought
      // to the same form, timestamp and bytes, so that the decoding below is shared.
      std::optional<std::pair<uint32_t, std::vector<uint8_t>>> unit;
      if (c.decoder == AV_CODEC_ID_H264) {
        h264.Push(packet);
        if (auto au = h264.Pop()) unit.emplace(au->rtp_timestamp, std::move(au->annexb));
      } else {
        mpeg4.Push(packet);
        if (auto f = mpeg4.Pop()) unit.emplace(f->rtp_timestamp, std::move(f->es));
      }
      if (!unit) continue;
      for (const Decoder::Picture& p : decoder.Decode(std::move(unit->second))) {
        ASSERT_EQ(p.width, 320);
        ASSERT_EQ(p.height, 240);
        // Neither encoder delays pictures: this is picture timestamp / 3600 at 25 fps.
        const uint32_t frame = unit->first / 3600 % 100;
        // Video RTP runs at 90000 ticks a second, which is 3600 per picture at 25 fps, and the
        // picture number wraps at 100: timestamp 367200 is picture 102, compared with pattern 2.
        // The tolerance of 6 leaves room for coding and colour conversion losses.
        EXPECT_LT(MeanAbsDiff(p.rgb, camsim::RenderPattern(frame, 320, 240)), 6.0) << "picture " << frame;
        ++decoded;
      }
    }
    EXPECT_EQ(decoded, 15);

    ASSERT_EQ(live_.Stop(), plat::S_OK);
    ASSERT_TRUE(WaitIdle(live_));
    EXPECT_EQ(owner_.posts(), expected);  // a successful stop posts nothing
    // The newline in the search text makes the port match to its last digit. The second count
    // covers the stops of all rounds so far.
    EXPECT_EQ(CountOf(CamsimLog(), "/cgi/stop PORTNUM=" + std::to_string(rx.port()) + "\n"), 1);
    EXPECT_EQ(CountOf(CamsimLog(), "/cgi/stop"), round);
    // What was on its way drains; then nothing more arrives.
    int late = 0;
    while (!rx.Receive().empty() && late < 1000) ++late;
    // A stream that never ended would reach the cap of 1000 and fail here instead of looping
    // forever.
    EXPECT_LT(late, 1000);
    EXPECT_TRUE(rx.Receive().empty());
  }
}

// Failed requests: the attempts made, then what is posted (nothing for a start
// that failed without a certificate or scheme error; the client's code for a
// stop, 2010 when it recorded none).
TEST_F(Mpeg4Live, FailedRequestsRetryThenReport) {
  const int closed = FreePort();
  struct Case {
    const char* name;
    bool stop;
    std::string url;
    int port;  // 0: camsim's
    // The count is the total number of attempts, not the extra ones: 2 gives two requests in the
    // log, and 0 still gives one.
    int32_t retry_count, access_type;
    int attempts;  // requests camsim logs
    std::vector<Post> posts;
  } cases[] = {
      {"start 404 twice", false, "http://127.0.0.1/nothing", 0, 2, 0, 2, {}},
      {"start 404 once", false, "http://127.0.0.1/nothing", 0, 0, 0, 1, {}},
      {"start refused", false, "http://127.0.0.1/cgi/start", closed, 1, 0, 0, {}},
      {"start scheme", false, "ftp://127.0.0.1/cgi/start", 0, 1, 0, 0, {{media::kNotifyError, 4000}}},
      {"stop 404", true, "http://127.0.0.1/nothing", 0, 2, 0, 2, {{media::kNotifyError, 2006}}},
      // The connection is made when the request is sent.
      {"stop refused", true, "http://127.0.0.1/cgi/stop", closed, 1, 0, 0, {{media::kNotifyError, 2005}}},
      {"stop empty url", true, "", 0, 1, 0, 0, {{media::kNotifyError, 2002}}},
      // The client records nothing for a proxy mode it does not know.
      {"stop no code", true, "http://127.0.0.1/nothing", 0, 1, 7, 0, {{media::kNotifyError, 2010}}},
  };
  // One worker for all: a code left from an earlier request is never reported again.
  int logged = 0;
  // Neither the owner nor the log is cleared between cases, so both expectations are running
  // totals: after the first two rows, logged is 2 + 1 = 3.
  std::vector<Post> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live_.SetHttpPort(c.port ? c.port : port_);
    live_.SetRetryCount(c.retry_count);
    live_.SetAccessType(c.access_type);
    (c.stop ? live_.SetStopUrl(c.url) : live_.SetStartUrl(c.url));
    // With no parameter name the URLs go out unchanged. Under the default settings the empty stop
    // URL would become "?my_port=5000" and no longer test an empty one.
    live_.SetPortParamName("");
    if (c.stop) {
      ASSERT_EQ(live_.Stop(), plat::S_OK);
    } else {
      ASSERT_EQ(live_.Start(), 1);
    }
    ASSERT_TRUE(WaitIdle(live_));
    EXPECT_EQ(live_.IsRunning(), 0);
    expected.insert(expected.end(), c.posts.begin(), c.posts.end());
    EXPECT_EQ(owner_.posts(), expected);
    logged += c.attempts;
    // camsim logs one line per request, so counting newlines also reveals requests that a case
    // should not have made.
    EXPECT_EQ(CountOf(CamsimLog(), "\n"), logged);
  }
}

// Retry count -1 tries until a command ends it; the retry interval spaces the attempts.
TEST_F(Mpeg4Live, EndlessRetriesEndWithTheStopRequest) {
  live_.SetStartUrl("http://127.0.0.1/nothing");
  live_.SetStopUrl("http://127.0.0.1/cgi/stop");
  live_.SetRetryCount(-1);
  ASSERT_EQ(live_.Start(), 1);
  // Three attempts are more than the default count of 2 allows, which shows that -1 is in effect.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(CamsimLog(), "/nothing") >= 3; }));
  ASSERT_EQ(live_.Stop(), plat::S_OK);
  ASSERT_TRUE(WaitIdle(live_));
  // Counted only once the worker is idle, so the number is final and can serve as the base for the
  // second start.
  const int attempts = CountOf(CamsimLog(), "/nothing");
  EXPECT_EQ(CountOf(CamsimLog(), "/cgi/stop"), 1);
  EXPECT_TRUE(owner_.posts().empty());
  // A new start uses the new retry settings: two attempts a second apart.
  live_.SetRetryCount(2);
  live_.SetRetryTime(1);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(live_.Start(), 1);
  ASSERT_TRUE(WaitIdle(live_));
  // Two attempts have one interval of a second between them; 950 ms leaves some slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
  EXPECT_EQ(CountOf(CamsimLog(), "/nothing"), attempts + 2);
}

// Certificate errors of a start request give 4001..4003 after the last
// attempt; with the ignore setting the request succeeds.
TEST(Mpeg4LiveTls, CertificateErrorsOfTheStartAreReported) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificates(dir));
  // The environment belongs to the whole process, so the variable is set before the first worker
  // here exists and removed at the end.
  setenv("QUENLARK_CA_FILE", (dir / "ca.pem").c_str(), 1);
  struct Row {
    std::string cert;
    plat::LPARAM code;
  } rows[] = {{"selfsigned", 4001}, {"expired", 4002}, {"wrongname", 4003}};
  for (const Row& r : rows) {
    Peer server;
    const int port = FreePort();
    ASSERT_TRUE(StartTlsServer(server, dir, port, dir / (r.cert + ".pem"), dir / (r.cert + ".key"))) << r.cert;
    // The same server serves both runs, so the ignore setting alone turns the error into a
    // success. A new owner each time means that exactly one post is expected.
    for (int32_t ignore : {0, 1}) {
      SCOPED_TRACE(r.cert + (ignore ? " ignored" : ""));
      FakeOwner owner;
      CMpeg4Live live(owner);
      live.SetStartUrl("https://127.0.0.1/hello.txt");
      live.SetPortParamName("");
      live.SetHttpPort(port);
      live.SetRetryCount(1);
      live.SetIgnoreSSLError(ignore);
      ASSERT_EQ(live.Start(), 1);
      ASSERT_TRUE(WaitIdle(live));
      EXPECT_EQ(owner.posts(), (std::vector<Post>{ignore ? Post{media::kNotifyLiveStarted, 200}
                                                         : Post{media::kNotifyError, r.code}}));
    }
  }
  unsetenv("QUENLARK_CA_FILE");
}
