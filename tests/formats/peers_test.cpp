// RTP from outside senders (ffmpeg, GStreamer) on loopback, depacketised and
// checked by having ffprobe decode what came out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quenlark/formats/base64.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"
#include "quenlark/formats/rtsp.h"
#include "quenlark/formats/rtsp_auth.h"
#include "quenlark/formats/sdp.h"
#include "../common/rtsp_server.h"

extern char** environ;

namespace quenlark::formats {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The shell's own lookup exits with 0 when the name resolves, which lets a test skip itself
// instead of failing. The name goes into the shell line unquoted, so it must be a plain program
// name.
bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A temporary folder removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the six X in place, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/quenlark-formats-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // Runs on a failed ASSERT as well, since that only returns from the test. The logs are gone
  // afterwards, so a test has to print what it needs from them before leaving.
  ~TempDir() { fs::remove_all(path); }
};

// A UDP socket on 127.0.0.1 with a port of the system's choosing.
struct UdpReceiver {
  int fd = -1;
  uint16_t port = 0;
  UdpReceiver() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Asks for 8 MiB, so that a burst of packets waits in the kernel while the test is busy; the
    // system may grant less.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialiser, which makes the kernel pick a free one;
    // getsockname then reads back which.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UdpReceiver() { close(fd); }
};

// Runs `argv` with its output into `log`, collecting datagrams until the
// process has ended and the socket stayed quiet for 300 ms, or 30 s passed.
std::vector<Bytes> Capture(UdpReceiver& rx, const std::vector<std::string>& argv, const fs::path& log) {
  // The pointers refer to the strings inside `argv`, which therefore has to stay unchanged until
  // the spawn. The closing null ends the list, as exec requires.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so standard error copies descriptor 1 only
  // after that has become the log. The other way round, error messages would miss the log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // Looks the program up in PATH and returns the error number directly. A failed start gives an
  // empty result, which the callers' checks on `datagrams` report.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  std::vector<Bytes> out;
  if (rc != 0) return out;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  bool exited = false;
  while (Clock::now() < deadline) {
    pollfd p{rx.fd, POLLIN, 0};
    // While the process runs, the short wait lets its exit be noticed soon. After the exit each
    // datagram starts a new 300 ms wait, so packets still queued in the socket are collected too.
    int n = poll(&p, 1, exited ? 300 : 50);
    if (n > 0) {
      // Larger than any UDP payload, so recv never cuts a datagram short. Each datagram becomes
      // one element of the result.
      Bytes buf(65536);
      ssize_t got = recv(rx.fd, buf.data(), buf.size(), 0);
      if (got > 0) out.emplace_back(buf.begin(), buf.begin() + got);
      continue;
    }
    if (exited) break;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. That call
    // also reaps it, so the pid must not be waited for or killed again.
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  // Reached only when the deadline passed with the child still running. The second waitpid blocks
  // until the killed process is reaped, so none is left behind as a zombie.
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return out;
}

// A file that can't be opened reads as an empty string, so this can be used directly in a failure
// message.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "width,height,frames" as ffprobe decodes the raw stream in `file` of format `format`.
std::string Probe(const fs::path& file, const char* format) {
  // -count_frames makes ffprobe decode the whole stream, so the last number counts decoded
  // pictures and not packets. The line end and a trailing comma are trimmed below, giving for
  // example "320,240,10". A failed popen gives an empty string, which matches no expectation.
  std::string cmd = std::string("ffprobe -v error -f ") + format + " -count_frames -select_streams v:0 "
                    "-show_entries stream=width,height,nb_read_frames -of csv=p=0 '" + file.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  if (f) pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Parses, reorders and hands every RTP packet of payload type `pt` to `push`.
template <typename Push>
size_t Depacketise(const std::vector<Bytes>& datagrams, int pt, Push push) {
  RtpReorderBuffer reorder;
  size_t taken = 0;
  // The packet given to `push` views the bytes held by `p`, so `push` must use or copy the payload
  // before it returns.
  auto drain = [&] {
    while (auto p = reorder.Pop()) {
      RtpPacket pkt;
      if (ParseRtp(p->bytes, pkt) == RtpParse::kOk) push(pkt);
    }
  };
  for (const auto& d : datagrams) {
    RtpPacket pkt;
    // Drops RTCP, broken packets and other payload types before they reach the reorder buffer,
    // where foreign sequence numbers would look like jumps.
    if (ParseRtp(d, pkt) != RtpParse::kOk || pkt.payload_type != pt) continue;
    ++taken;
    // The buffer takes the whole datagram under its sequence number, which is why `drain` parses
    // it a second time on the way out.
    reorder.Push(pkt.sequence, d);
    drain();
  }
  // Packets waiting behind a gap come out only when the gap is filled or given up. At the end of
  // the input nothing more can fill it, so without this they would be lost.
  reorder.Flush();
  drain();
  // Counts the packets accepted for this payload type, including duplicates that the reorder
  // buffer then drops.
  return taken;
}

std::vector<std::string> FfmpegSender(const char* codec, uint16_t port, const fs::path& sdp) {
  // One second at 10 pictures a second gives the ten frames the tests expect. -re sends them at
  // their natural pace instead of as one burst.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=10", "-t", "1", "-c:v", codec};
  if (std::string(codec) == "libx264") argv.insert(argv.end(), {"-tune", "zerolatency"});
  // These are the last seven arguments. Mpeg4FromFfmpeg inserts encoder flags at end() - 7, so a
  // change in their number must be made there too.
  argv.insert(argv.end(), {"-payload_type", "96", "-sdp_file", sdp.string(), "-f", "rtp",
                           "rtp://127.0.0.1:" + std::to_string(port)});
  return argv;
}

struct H264Result {
  std::string probe;
  size_t access_units = 0;
  size_t stap_a_packets = 0;
  std::optional<H264PictureInfo> picture;
  H264Depacketizer::Stats stats;
  // The Annex B bytes of each access unit in output order, kept so that H264FromFfmpeg can
  // packetise them again and compare.
  std::vector<Bytes> units;
};

// Sends the datagrams through reordering and depacketising into `out`, then has ffprobe decode
// that file. Without an `sdp` the parameter sets have to arrive in the stream itself.
H264Result RunH264(const std::vector<Bytes>& datagrams, const std::optional<SdpSession>& sdp, const fs::path& out) {
  H264Result r;
  H264Depacketizer d;
  if (sdp && sdp->Find("video"))
    if (auto sprop = sdp->Find("video")->Fmtp(96, "sprop-parameter-sets"))
      if (auto sets = ParseSpropParameterSets(*sprop)) d.SetParameterSets(std::move(*sets));
  std::ofstream file(out, std::ios::binary);
  auto write = [&] {
    while (auto au = d.Pop()) {
      ++r.access_units;
      r.units.push_back(au->annexb);
      file.write(reinterpret_cast<const char*>(au->annexb.data()), static_cast<std::streamsize>(au->annexb.size()));
    }
  };
  Depacketise(datagrams, 96, [&](const RtpPacket& p) {
    // The low five bits of the first payload byte are the NAL unit type: 0x78 & 0x1f is 24, a
    // STAP-A. This counts packets, not the units inside them.
    if (!p.payload.empty() && (p.payload[0] & 0x1f) == kH264StapA) ++r.stap_a_packets;
    d.Push(p);
    write();
  });
  d.Flush();
  write();
  // Closing writes out the stream's buffer. Probe reads the file from another process and would
  // otherwise miss the tail.
  file.close();
  r.picture = d.picture();
  r.stats = d.stats();
  r.probe = Probe(out, "h264");
  return r;
}

TEST(Peers, H264FromFfmpeg) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  UdpReceiver rx;
  auto datagrams = Capture(rx, FfmpegSender("libx264", rx.port, tmp.path / "s.sdp"), tmp.path / "ffmpeg.log");
  // The sender's own log is the failure text, because an empty capture usually means that it could
  // not start or refused its arguments.
  ASSERT_FALSE(datagrams.empty()) << ReadFile(tmp.path / "ffmpeg.log");
  auto sdp = ParseSdp(ReadFile(tmp.path / "s.sdp"));
  ASSERT_TRUE(sdp && sdp->Find("video"));
  EXPECT_EQ(sdp->Find("video")->rtpmap.at(96).encoding, "H264");

  H264Result r = RunH264(datagrams, sdp, tmp.path / "out.h264");
  ASSERT_TRUE(r.picture);
  EXPECT_EQ(r.picture->width, 320u);
  EXPECT_EQ(r.picture->height, 240u);
  EXPECT_EQ(r.access_units, 10u);
  EXPECT_EQ(r.stats.malformed, 0u);
  EXPECT_EQ(r.stats.sequence_gaps, 0u);
  EXPECT_EQ(r.probe, "320,240,10");

  // The same packets interleaved in an RTSP connection, between two replies,
  // read back in odd-sized chunks, give the same stream.
  std::string tcp = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n\r\n";
  // Channel 0 is the one the reader callback below keeps, so after unframing, the list must equal
  // `datagrams` byte for byte and in the same order.
  for (const auto& d : datagrams) {
    Bytes f = InterleavedSplitter::Frame(0, d);
    tcp.append(f.begin(), f.end());
  }
  tcp += "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n";
  std::vector<Bytes> unframed;
  size_t replies = 0;
  RtspReader reader([&](RtspMessage&&) { ++replies; },
                    [&](uint8_t channel, std::span<const uint8_t> data) {
                      if (channel == 0) unframed.emplace_back(data.begin(), data.end());
                    });
  // The chunk length has no relation to the message or frame sizes, so cuts fall inside headers
  // and payloads alike. substr shortens the last chunk to what is left.
  for (size_t pos = 0; pos < tcp.size(); pos += 1009) ASSERT_TRUE(reader.Feed(std::string_view(tcp).substr(pos, 1009)));
  EXPECT_EQ(replies, 2u);
  EXPECT_EQ(unframed, datagrams);

  // Our packetiser's FU-A, fed back, gives the very same access units.
  H264Depacketizer again;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (const Bytes& au : r.units) {
    // Video in RTP runs on a 90 kHz clock, so 9000 ticks are a tenth of a second, one picture at
    // this rate. Each access unit needs its own timestamp.
    ts += 9000;
    auto payloads = PacketizeH264(au, 300);
    for (size_t i = 0; i < payloads.size(); ++i) {
      Bytes raw;
      // Only the last payload of a unit carries the marker. With 3 payloads, i + 1 == 3 holds at i
      // = 2.
      AppendRtpHeader(raw, {96, i + 1 == payloads.size(), seq++, ts, 1});
      raw.insert(raw.end(), payloads[i].begin(), payloads[i].end());
      RtpPacket p;
      ASSERT_EQ(ParseRtp(raw, p), RtpParse::kOk);
      again.Push(p);
    }
    // Nothing is flushed here: the unit has to come out as soon as its last packet, the one with
    // the marker, has been pushed.
    auto back = again.Pop();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->annexb, au);
  }
}

TEST(Peers, H264StapAFromGstreamer) {
  if (!HaveProgram("gst-launch-1.0") || !HaveProgram("ffprobe")) GTEST_SKIP() << "GStreamer not installed";
  TempDir tmp;
  UdpReceiver rx;
  // config-interval=-1 sends SPS and PPS with each IDR, aggregated into STAP-A with it.
  auto datagrams = Capture(rx,
                           {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=10", "!",
                            "video/x-raw,width=320,height=240,framerate=10/1", "!", "x264enc", "!", "rtph264pay",
                            "aggregate-mode=zero-latency", "config-interval=-1", "!", "udpsink", "host=127.0.0.1",
                            "port=" + std::to_string(rx.port)},
                           tmp.path / "gst.log");
  ASSERT_FALSE(datagrams.empty()) << ReadFile(tmp.path / "gst.log");
  H264Result r = RunH264(datagrams, std::nullopt, tmp.path / "out.h264");
  // Proves that the sender really aggregated; without it the test could pass on single NAL units
  // alone.
  EXPECT_GT(r.stap_a_packets, 0u);
  ASSERT_TRUE(r.picture);
  EXPECT_EQ(r.picture->width, 320u);
  EXPECT_EQ(r.picture->height, 240u);
  EXPECT_EQ(r.access_units, 10u);
  EXPECT_EQ(r.stats.malformed, 0u);
  EXPECT_EQ(r.probe, "320,240,10");
}

// Without a global header the VOL travels in band; with one it comes only in
// the SDP's config, which the depacketiser puts before the first frame.
TEST(Peers, Mpeg4FromFfmpeg) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  for (bool global_header : {false, true}) {
    SCOPED_TRACE(global_header ? "config in the SDP" : "VOL in band");
    TempDir tmp;
    UdpReceiver rx;
    auto argv = FfmpegSender("mpeg4", rx.port, tmp.path / "s.sdp");
    // Goes just before the seven output arguments FfmpegSender adds last, and so after the codec
    // choice.
    if (global_header) argv.insert(argv.end() - 7, {"-flags", "+global_header"});
    auto datagrams = Capture(rx, argv, tmp.path / "ffmpeg.log");
    ASSERT_FALSE(datagrams.empty()) << ReadFile(tmp.path / "ffmpeg.log");
    auto sdp = ParseSdp(ReadFile(tmp.path / "s.sdp"));
    ASSERT_TRUE(sdp && sdp->Find("video"));
    const SdpMedia& video = *sdp->Find("video");
    EXPECT_EQ(video.rtpmap.at(96).encoding, "MP4V-ES");

    Mpeg4Depacketizer d;
    auto config = video.Fmtp(96, "config");
    // Confirms that each round tests what its trace says: the SDP has a config exactly when the
    // global header was asked for.
    ASSERT_EQ(config.has_value(), global_header);
    if (config) {
      d.SetConfig(*HexDecode(*config));
      // The picture size has to be known from the configuration alone, before any packet has been
      // pushed.
      ASSERT_TRUE(d.vol());
    }
    std::ofstream file(tmp.path / "out.m4v", std::ios::binary);
    size_t frames = 0, intra = 0;
    auto write = [&] {
      while (auto f = d.Pop()) {
        ++frames;
        // Adds 1 for an I-VOP and 0 otherwise; a frame without a type compares as false.
        intra += f->vop_type == Mpeg4VopType::kI;
        file.write(reinterpret_cast<const char*>(f->es.data()), static_cast<std::streamsize>(f->es.size()));
      }
    };
    Depacketise(datagrams, 96, [&](const RtpPacket& p) {
      d.Push(p);
      write();
    });
    d.Flush();
    write();
    file.close();
    ASSERT_TRUE(d.vol());
    EXPECT_EQ(d.vol()->width, 320u);
    EXPECT_EQ(d.vol()->height, 240u);
    EXPECT_EQ(frames, 10u);
    EXPECT_GE(intra, 1u);
    EXPECT_EQ(d.stats().malformed, 0u);
    EXPECT_EQ(Probe(tmp.path / "out.m4v", "m4v"), "320,240,10");
  }
}

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes a single blocking send and treats a partial one as failure. MSG_NOSIGNAL turns a
// connection closed by the server into an error return instead of a SIGPIPE that would end the
// test program.
bool SendAll(int fd, std::string_view bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A blocking RTSP client made only of our format code: one TCP connection, or
// with `tunnel` a GET connection for what the server sends and a POST
// connection for the requests, base64-encoded. RTP arrives interleaved on
// channel 0, or on `udp` when one is given.
class RtspTestClient {
 public:
  // The reader's callbacks hold `this`, so the client must stay where it was constructed. `udp` is
  // only borrowed and must outlive it.
  RtspTestClient(uint16_t port, bool tunnel, UdpReceiver* udp = nullptr)
      : udp_(udp),
        reader_([this](RtspMessage&& m) { replies_.push_back(std::move(m)); },
                [this](uint8_t channel, std::span<const uint8_t> data) {
                  if (channel == 0) packets_.emplace_back(data.begin(), data.end());
                }) {
    fd_ = ConnectLoopback(port);
    if (fd_ < 0 || !tunnel) return;
    RtspTunnel t{"/test", "127.0.0.1:" + std::to_string(port), "c0ffee42", "quenlark-test", ""};
    post_fd_ = ConnectLoopback(port);
    // The GET goes out first and its reply must be a 200 before the POST is sent. That reply
    // begins with HTTP/ instead of RTSP/, which is how it is told apart.
    if (post_fd_ < 0 || !SendAll(fd_, BuildTunnelGet(t))) return;
    auto reply = WaitFor([](const RtspMessage& m) { return m.version.starts_with("HTTP/"); });
    if (!reply || reply->status != 200 || !SendAll(post_fd_, BuildTunnelPost(t))) {
      close(fd_);
      // Setting -1 makes connected() false and keeps the destructor from closing the same
      // descriptor twice.
      fd_ = -1;
    }
  }
  ~RtspTestClient() {
    if (fd_ >= 0) close(fd_);
    if (post_fd_ >= 0) close(post_fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Sends the request (with authorization once challenged, retrying once per
  // challenge taken) and waits up to 10 s for its reply.
  std::optional<RtspMessage> Call(RtspRequest r) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Each attempt gets a new CSeq, so a reply to an earlier attempt can't be mistaken for the
      // answer to this one.
      r.cseq = ++cseq_;
      // No header is added while the authenticator returns an empty string, as for the first
      // request before any challenge.
      if (std::string a = auth.Authorization(r.method, r.uri); !a.empty()) r.headers.Set("Authorization", a);
      std::string wire = SerializeRtspRequest(r);
      if (wire.empty()) return std::nullopt;
      if (!(post_fd_ >= 0 ? SendAll(post_fd_, EncodeTunnelData(wire)) : SendAll(fd_, wire))) return std::nullopt;
      uint32_t cseq = r.cseq;
      auto reply = WaitFor([cseq](const RtspMessage& m) { return m.is_response && m.cseq() == cseq; });
      // Any status but 401 goes to the caller as it is, errors included; an empty result means
      // that no reply came or that sending failed.
      if (!reply || reply->status != 401) return reply;
      if (!auth.OnUnauthorized(reply->headers.GetAll("WWW-Authenticate"))) return reply;
    }
    // Three challenges in a row end here without a reply. The wrong-password case expects its 401
    // back, so OnUnauthorized has to refuse before that.
    return std::nullopt;
  }

  // Reads until `done` says so or nothing arrives for 3 s.
  template <typename Done>
  void Pump(Done done) {
    // `done` runs before every read, so packets that arrived together with an earlier reply are
    // looked at first. RtspSessions does its depacketising inside it.
    while (!done() && ReadSome(3000)) {
    }
  }
  // The RTP packets received so far.
  std::vector<Bytes>& packets() { return packets_; }

  RtspAuthenticator auth;

 private:
  bool ReadSome(int timeout_ms) {
    // poll ignores an entry with a negative descriptor, so without a UDP receiver the second slot
    // simply never becomes ready.
    pollfd p[2] = {{fd_, POLLIN, 0}, {udp_ ? udp_->fd : -1, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) <= 0) return false;
    uint8_t buf[65536];
    if (p[1].revents & POLLIN) {
      ssize_t n = recv(udp_->fd, buf, sizeof buf, 0);
      if (n > 0) packets_.emplace_back(buf, buf + n);
    }
    // With only UDP data ready this still counts as progress. A hang-up goes on to recv, which
    // returns 0 at the end of the connection and so makes the result false.
    if (!(p[0].revents & (POLLIN | POLLHUP))) return true;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 && reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  }
  template <typename Match>
  std::optional<RtspMessage> WaitFor(Match match) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      // The replies already queued are searched before reading, because one read can deliver
      // several messages. The match is taken out, and the others stay for later calls.
      for (auto it = replies_.begin(); it != replies_.end(); ++it)
        if (match(*it)) {
          RtspMessage m = std::move(*it);
          replies_.erase(it);
          return m;
        }
      // ReadSome is also false after 500 ms of silence, so that alone doesn't end the wait; only a
      // reader that has failed or the deadline does.
      if (!ReadSome(500) && reader_.failed()) break;
    }
    return std::nullopt;
  }

  int fd_ = -1, post_fd_ = -1;
  UdpReceiver* udp_;
  uint32_t cseq_ = 0;
  // Its callbacks fill the two lists declared below. That is in order because they run only from
  // Feed, after all members have been constructed.
  RtspReader reader_;
  std::vector<RtspMessage> replies_;
  std::vector<Bytes> packets_;
};

// DESCRIBE, SETUP, PLAY and TEARDOWN against an outside server, over UDP,
// interleaved and tunnelled through HTTP, with each kind of login; the H.264
// that comes back decodes to the server's ten pictures.
TEST(Peers, RtspSessions) {
  if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0')\" 2>/dev/null") != 0 ||
      !HaveProgram("ffprobe"))
    GTEST_SKIP() << "the GStreamer RTSP server for Python is not installed";
  enum Way { kUdp, kInterleaved, kTunnel };
  struct Case {
    Way way;
    const char* login;
    const char* password;  // what the client gives
    int describe_status;
  } cases[] = {{kUdp, "none", "", 200},          {kInterleaved, "none", "", 200},
               {kTunnel, "none", "", 200},       {kInterleaved, "basic", "secret", 200},
               {kInterleaved, "digest", "secret", 200}, {kInterleaved, "digest", "wrong", 401}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.way) + " " + c.login + " " + c.password);
    rtsptest::Server server({"testsrc", c.login, "viewer", "secret"});
    ASSERT_NE(server.port, 0);
    UdpReceiver rx;
    // The receiver is handed over only for UDP; otherwise RTP can reach packets() through channel
    // 0 alone.
    RtspTestClient client(server.port, c.way == kTunnel, c.way == kUdp ? &rx : nullptr);
    ASSERT_TRUE(client.connected());
    // An empty password stands for a client without credentials, so the authenticator is left as
    // constructed.
    if (*c.password) client.auth.SetCredentials("viewer", c.password);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/test";

    RtspRequest describe{"DESCRIBE", url, 0, {}, {}};
    describe.headers.Add("Accept", "application/sdp");
    auto reply = client.Call(describe);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, c.describe_status);
    // A refused login ends the case here, as there is no description to set up a session from.
    if (c.describe_status != 200) continue;
    auto sdp = ParseSdp(reply->body);
    ASSERT_TRUE(sdp && sdp->Find("video"));
    const SdpMedia& video = *sdp->Find("video");
    EXPECT_EQ(video.rtpmap.at(96).encoding, "H264");
    std::string base = ContentBase(*reply, url);

    // SETUP addresses the media's own control URL, while PLAY and TEARDOWN below use the
    // session's. Both are resolved against the base taken from the DESCRIBE reply.
    RtspRequest setup{"SETUP", ResolveControlUrl(base, video.control), 0, {}, {}};
    RtspTransport want;
    if (c.way == kUdp) {
      // RTP and RTCP take a pair of ports. Only the first belongs to `rx`, whose socket is the one
      // that gets read.
      want.client_port = std::pair<uint16_t, uint16_t>{rx.port, static_cast<uint16_t>(rx.port + 1)};
    } else {
      want.protocol = "RTP/AVP/TCP";
      want.interleaved = std::pair<uint8_t, uint8_t>{0, 1};
    }
    setup.headers.Add("Transport", FormatTransport(want));
    reply = client.Call(setup);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    auto transport = ParseTransport(reply->headers.Get("Transport").value_or(""));
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->tcp(), c.way != kUdp);
    if (c.way == kUdp) {
      // The server has to repeat the ports it was given and add its own.
      EXPECT_EQ(transport->client_port, want.client_port);
      EXPECT_TRUE(transport->server_port);
    } else {
      EXPECT_EQ(transport->interleaved, want.interleaved);
    }
    auto session = ParseSessionHeader(reply->headers.Get("Session").value_or(""));
    ASSERT_TRUE(session);

    RtspRequest play{"PLAY", ResolveControlUrl(base, sdp->control), 0, {}, {}};
    play.headers.Add("Session", session->id);
    play.headers.Add("Range", FormatNptRange(NptRange{}));
    reply = client.Call(play);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_FALSE(ParseRtpInfo(reply->headers.Get("RTP-Info").value_or("")).empty());

    H264Depacketizer d;
    if (auto sprop = video.Fmtp(96, "sprop-parameter-sets"))
      if (auto sets = ParseSpropParameterSets(*sprop)) d.SetParameterSets(std::move(*sets));
    RtpReorderBuffer reorder;
    std::vector<Bytes> units;
    // Lives outside the lambda so that each call goes on where the last one stopped. An index
    // stays valid when packets() grows and moves its storage, unlike an iterator.
    size_t used = 0;
    client.Pump([&] {
      for (; used < client.packets().size(); ++used) {
        RtpPacket p;
        if (ParseRtp(client.packets()[used], p) == RtpParse::kOk) reorder.Push(p.sequence, client.packets()[used]);
      }
      while (auto in_order = reorder.Pop()) {
        RtpPacket p;
        if (ParseRtp(in_order->bytes, p) == RtpParse::kOk) d.Push(p);
        while (auto au = d.Pop()) units.push_back(std::move(au->annexb));
      }
      // Ends the wait at the tenth picture. If fewer arrive, Pump gives up after 3 s of silence
      // and the count below fails.
      return units.size() >= 10;
    });
    RtspRequest teardown{"TEARDOWN", ResolveControlUrl(base, sdp->control), 0, {}, {}};
    teardown.headers.Add("Session", session->id);
    // The reply is not checked: the pictures are already collected, and the server is stopped with
    // the case.
    client.Call(teardown);

    TempDir tmp;
    std::ofstream file(tmp.path / "out.h264", std::ios::binary);
    for (const auto& u : units) file.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    file.close();
    EXPECT_EQ(units.size(), 10u);
    EXPECT_EQ(d.stats().malformed, 0u);
    ASSERT_TRUE(d.picture());
    EXPECT_EQ(d.picture()->width, 320u);
    EXPECT_EQ(Probe(tmp.path / "out.h264", "h264"), "320,240,10");
  }
}

}  // namespace
}  // namespace quenlark::formats
