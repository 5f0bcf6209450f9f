// The loopback GStreamer RTSP server of rtsp_server.py for the tests of the
// RTSP code (formats, the delivery library, the live worker, the receiver):
// started with its source and login, its request log collected by a reader
// thread, stopped by the destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rtsptest {

inline bool HaveGstServer() {
  return std::getenv("QUENLARK_SOURCE_DIR") &&
         std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0')\" 2>/dev/null") ==
             0 &&
         std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// ffmpeg's test source at 320x240, 25 pictures a second, encoded by
// `encode` (ffmpeg's output options) into a temporary file named by the
// process and `extension`; an empty path when ffmpeg failed. Never
// destroyed: a static with a destructor would make the compiler declare
// __dso_handle, which plat/dll.h declares otherwise.
inline std::filesystem::path* EncodeTestSource(const char* extension, const std::string& encode) {
  auto* p = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("quenlark-rtsp-" + std::to_string(getpid()) + extension));
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 " + encode + " " +
      p->string();
  if (std::system(cmd.c_str()) != 0) p->clear();
  return p;
}

// Four seconds of H.264 (a key picture every 25, no B pictures), made once
// per process.
inline const std::filesystem::path& H264File() {
  static const std::filesystem::path* file = [] {
    auto* p = EncodeTestSource(".h264", "-t 4 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -f h264");
    std::atexit([] { std::filesystem::remove(H264File()); });
    return p;
  }();
  return *file;
}

// The same in MP4, as ffmpeg writes it by default: the parameter sets in the
// file's header only.
inline const std::filesystem::path& H264Mp4File() {
  static const std::filesystem::path* file = [] {
    auto* p = EncodeTestSource(".mp4", "-t 4 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p");
    std::atexit([] { std::filesystem::remove(H264Mp4File()); });
    return p;
  }();
  return *file;
}

// Eight seconds of MPEG-4 part 2 (a key picture every 10), made once per
// process.
inline const std::filesystem::path& Mpeg4File() {
  static const std::filesystem::path* file = [] {
    auto* p = EncodeTestSource(".m4v", "-t 8 -c:v mpeg4 -g 10 -bf 0 -q:v 4 -f m4v");
    std::atexit([] { std::filesystem::remove(Mpeg4File()); });
    return p;
  }();
  return *file;
}

// Ten seconds of a flash and a beep at the same instants, each whole second:
// one white picture (else black, H.264, a key picture every 25, no B
// pictures, 25 a second) and 100 ms of a 1 kHz tone (else silence, 16-bit
// PCM at 8 kHz), in Matroska; made once per process.
// 10 s of H.264 and 8 kHz PCM: at each second k (0..9) a picture white over
// its left (k + 1) tenths and a 1 kHz beep of (k + 1) * 40 ms, black and
// silence in between, so a flash and a beep tell which second they are.
inline const std::filesystem::path& FlashBeepFile() {
  static const std::filesystem::path* file = [] {
    auto* p = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("quenlark-flashbeep-" + std::to_string(getpid()) + ".mkv"));
    std::string video = "color=c=black:s=320x240:r=25";
    for (int k = 0; k < 10; ++k) {
      video.append(",drawbox=x=0:y=0:w=").append(std::to_string(32 * (k + 1)));
      video.append(":h=ih:color=white:t=fill:enable='eq(n,").append(std::to_string(25 * k)).append(")'");
    }
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"";
    cmd.append(video).append("\" -f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.04*(floor(t)+1)),0.5*sin(2*PI*1000*t),0)'");
    cmd.append(":s=8000\" -t 10 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_s16le ").append(p->string());
    if (std::system(cmd.c_str()) != 0) p->clear();
    std::atexit([] { std::filesystem::remove(FlashBeepFile()); });
    return p;
  }();
  return *file;
}

struct Server {
  pid_t pid = -1;
  uint16_t port = 0;
  int out = -1;
  std::thread reader;
  std::mutex lock;
  std::vector<std::string> lines;

  // args: the source (a file, or "testsrc"), then the login as rtsp_server.py takes them.
  explicit Server(const std::vector<std::string>& args) {
    const char* source = std::getenv("QUENLARK_SOURCE_DIR");
    if (!source) return;
    std::string script = std::string(source) + "/tests/common/rtsp_server.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn(&pid, c[0], &fa, nullptr, c.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    out = p[0];
    std::string line;
    char ch;
    pollfd pf{out, POLLIN, 0};
    while (poll(&pf, 1, 10000) > 0 && read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    port = static_cast<uint16_t>(std::atoi(line.c_str()));
    reader = std::thread([this] {
      std::string l;
      char ch2;
      while (read(out, &ch2, 1) == 1) {
        if (ch2 != '\n') {
          l += ch2;
          continue;
        }
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(l);
        l.clear();
      }
    });
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Server() {
    Kill();
    if (reader.joinable()) reader.join();
    if (out >= 0) close(out);
  }
  // Times (ms) of the logged requests of that method; their Transport values.
  std::vector<long> Times(const std::string& method, std::vector<std::string>* transports = nullptr) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<long> t;
    for (const auto& l : lines) {
      std::istringstream in(l);
      std::string tag, m, transport;
      long ms = 0;
      in >> tag >> ms >> m >> transport;
      if (tag != "REQ" || m != method) continue;
      t.push_back(ms);
      if (transports) transports->push_back(transport);
    }
    return t;
  }
  // The logged "name: value" headers of that method's requests, in order.
  std::vector<std::string> Headers(const std::string& method) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> h;
    const std::string prefix = "HDR " + method + " ";
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) h.push_back(l.substr(prefix.size()));
    return h;
  }
  // The RTP packets of the first stream that carried a decoder configuration in band.
  size_t InBandConfigurations() {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind("CFG ", 0) == 0;
    return n;
  }
  // The report blocks of the receiver reports the server took, in order:
  // media index, fraction lost, packets lost, extended highest sequence, jitter.
  std::vector<std::array<long, 5>> Reports() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::array<long, 5>> r;
    for (const auto& l : lines) {
      std::istringstream in(l);
      std::string tag;
      std::array<long, 5> v{};
      if (in >> tag && tag == "RR" && in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4]) r.push_back(v);
    }
    return r;
  }
  // The methods of every logged request, in order.
  std::vector<std::string> Methods() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> m;
    for (const auto& l : lines) {
      std::istringstream in(l);
      std::string tag, method;
      long ms = 0;
      in >> tag >> ms >> method;
      if (tag == "REQ") m.push_back(method);
    }
    return m;
  }
};

// An RTP and RTCP socket pair on 127.0.0.1 (consecutive ports).
struct UdpPair {
  int rtp = -1, rtcp = -1;
  uint16_t port = 0;
  UdpPair() {
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
      int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in s{};
      s.sin_family = AF_INET;
      s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(a, reinterpret_cast<sockaddr*>(&s), sizeof s);
      socklen_t len = sizeof s;
      getsockname(a, reinterpret_cast<sockaddr*>(&s), &len);
      uint16_t p = ntohs(s.sin_port);
      int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      s.sin_port = htons(static_cast<uint16_t>(p + 1));
      if (p < 65535 && bind(b, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0) {
        rtp = a, rtcp = b, port = p;
      } else {
        close(a), close(b);
      }
    }
  }
  ~UdpPair() { close(rtp), close(rtcp); }
  // RTP packets (version 2) arriving within `wait`: count, payload types and SSRCs seen.
  size_t Count(std::chrono::milliseconds wait, std::set<int>* types = nullptr, std::set<uint32_t>* ssrcs = nullptr) {
    size_t n = 0;
    auto end = std::chrono::steady_clock::now() + wait;
    uint8_t buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{rtp, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t got = recv(rtp, buf, sizeof buf, 0);
      if (got < 12 || (buf[0] >> 6) != 2) continue;
      ++n;
      if (types) types->insert(buf[1] & 0x7F);
      if (ssrcs) ssrcs->insert((uint32_t(buf[8]) << 24) | (buf[9] << 16) | (buf[10] << 8) | buf[11]);
    }
    return n;
  }
};

// A TCP listener on loopback that takes connections and the bytes sent and
// never answers.
struct SilentServer {
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        if (::recv(c, buffer, sizeof buffer, 0) > 0) ++requests;
        clients.push_back(c);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    if (thread.joinable()) thread.join();
    for (int c : clients) ::close(c);
  }
  int fd = -1;
  uint16_t port = 0;
  std::atomic<int> requests{0};
  std::vector<int> clients;
  std::thread thread;
};

}  // namespace rtsptest
