#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http_request.h"
#include "picture_header.h"

namespace camsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSendTimeoutS = 10;
// In seconds, applied as the receive timeout, so an idle keep-alive connection is dropped after a
// minute without data.
constexpr int kIdleTimeoutS = 60;
constexpr int kMaxFps = 1000;
constexpr const char kBoundary[] = "myboundary";

std::mutex g_log_mutex;

void LogRequest(const std::string& path, const std::string& query) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::fprintf(stderr, "%s %s\n", path.c_str(), query.c_str());
  std::fflush(stderr);
}

// send may take only part of the data, so the loop advances until all is out. A peer that stops
// reading makes send fail once the timeout set in Run expires, and the caller then drops the
// connection.
bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would by default
    // end the whole process.
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendText(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

bool Respond(int fd, int status, const char* content_type, const void* body, size_t size,
             bool keep_alive) {
  char head[512];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                "Cache-Control: no-cache\r\nConnection: %s\r\n\r\n",
                status, Reason(status), content_type, size, keep_alive ? "keep-alive" : "close");
  return SendText(fd, head) && (size == 0 || SendAll(fd, body, size));
}

bool RespondText(int fd, int status, const std::string& body, bool keep_alive) {
  return Respond(fd, status, "text/plain", body.data(), body.size(), keep_alive);
}

// Waits until deadline; false as soon as the peer has closed or reset.
bool WaitWhileConnected(int fd, Clock::time_point deadline) {
  for (;;) {
    // Truncated to whole milliseconds, so less than 1 ms left counts as reached. A deadline
    // already past returns without polling, and a closed peer then shows up only as a failed send.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return false;
    char scratch[4096];
    // Input that arrives during the wait is read and thrown away; left in the socket, it would
    // make each poll return at once.
    ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
  }
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 1622505600250 ms becomes 1622505600 seconds and 25 hundredths.
void SetTime(PictureHeader& h, int64_t ms) {
  h.seconds = static_cast<uint32_t>(ms / 1000);
  h.hundredths = static_cast<uint16_t>(ms % 1000 / 10);
}

// The further side data of the picture with record number r (1 and up).
Bytes SideDataFor(const ServerConfig& config, uint64_t record_number) {
  if (config.side_data_lines.empty() || record_number == 0) return {};
  return config.side_data_lines[(record_number - 1) % config.side_data_lines.size()];
}

// The options a picture request may carry: size and blocks.
struct PictureOptions {
  int width, height;
  std::vector<int> blocks;
};

// Starts from the configured size, so a request without size keeps it; returns false as soon as a
// given value does not parse.
bool ReadPictureOptions(const QueryParams& params, const ServerConfig& config, PictureOptions& out) {
  out.width = config.width;
  out.height = config.height;
  auto size = params.find("size");
  if (size != params.end() && !ParseSize(size->second, out.width, out.height)) return false;
  auto blocks = params.find("blocks");
  if (blocks != params.end() && !ParseBlockList(blocks->second, out.blocks)) return false;
  return true;
}

}  // namespace

Server::Server(ServerConfig config, PictureSource& pictures, Recorder& recorder)
    : config_(std::move(config)), pictures_(pictures), recorder_(recorder), video_(recorder.layout(), config_.cycle) {}

Server::~Server() {
  if (listen_fd_ >= 0) close(listen_fd_);
}

// Returns the port really bound: with port 0 the kernel picks one, and getsockname reads it back.
// When bind or listen fails, the socket stays in listen_fd_ for the destructor to close.
int Server::Listen() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(config_.port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  if (listen(listen_fd_, 64) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void Server::Run() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Errors such as running out of descriptors can persist; the pause keeps the loop from
      // spinning while other connections finish.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    timeval send_to{kSendTimeoutS, 0}, idle_to{kIdleTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_to, sizeof send_to);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle_to, sizeof idle_to);
    std::thread([this, fd] {
      Serve(fd);
      close(fd);
    }).detach();
  }
}

// Returns the HTTP status for /cgi/start. Everything is validated before rtp_.Start, so a request
// rejected with 400 leaves a running stream alone.
int Server::StartRtp(const std::string& query) {
  QueryParams params = ParseQuery(query);
  RtpStreamConfig stream;
  stream.width = config_.width;
  stream.height = config_.height;
  stream.cycle = config_.cycle;
  const std::string codec = params["codec"];
  if (codec == "h264") {
    stream.codec = RtpCodec::kH264;
  } else if (codec == "mpeg4") {
    stream.codec = RtpCodec::kMpeg4;
  } else {
    return 400;
  }
  auto size = params.find("size");
  if (size != params.end() && !ParseSize(size->second, stream.width, stream.height)) return 400;
  // Both encoders take only even sides.
  if (stream.width % 2 || stream.height % 2) return 400;
  auto fps = IntParam(params, "fps", std::min(config_.fps, 120), 1, 120);
  if (!fps) return 400;
  stream.fps = static_cast<int>(*fps);
  // The port comes under whatever name the camera's client gives it: the one
  // other parameter whose value is a port.
  int ports = 0;
  for (const auto& [key, value] : params) {
    // These names are skipped because their values could pass for ports: codec=h264&fps=10&x=5004
    // leaves x as the one candidate and gives port 5004. Two candidates, or none, end in 400.
    if (key == "codec" || key == "size" || key == "fps") continue;
    auto port = ParseLong(value);
    if (port && *port >= 1 && *port <= 65535) {
      stream.port = static_cast<int>(*port);
      ++ports;
    }
  }
  if (ports != 1) return 400;
  std::string error;
  if (!rtp_.Start(stream, &error)) {
    // The reason goes to stderr only; the client gets a general message with the 500.
    LogRequest("camsim: rtp", error);
    return 500;
  }
  return 200;
}

bool Server::ServeVideo(int fd, QueryParams& params, bool keep) {
  std::optional<int64_t> start_ms;
  const std::string dir = params.count("dir") ? params["dir"] : std::string("fwd");
  const std::string codec = params.count("codec") ? params["codec"] : std::string();
  auto start = params.find("start");
  if (start != params.end()) start_ms = ParseStartTime(start->second);
  PictureOptions opt;
  if ((start != params.end() && !start_ms) || (dir != "fwd" && dir != "rev") || (codec != "h264" && codec != "mpeg4") ||
      !ReadPictureOptions(params, config_, opt) || opt.width % 2 || opt.height % 2)
    return RespondText(fd, 400, "bad codec, size, start or dir\n", keep);
  const bool h264 = codec == "h264";
  const auto units = video_.Get(h264, opt.width, opt.height);
  if (!units) return RespondText(fd, 500, "no encoder\n", keep);
  const bool reverse = dir == "rev";
  const PullStep gop = recorder_.NextGop(params["session"], start_ms, reverse, kVideoGop);
  const RecordingLayout& layout = recorder_.layout();
  PictureHeader h;
  h.channel = static_cast<uint16_t>(config_.channel);
  h.compression = h264 ? 2 : 1;
  h.tz_sign = config_.tz_sign;
  h.tz_hours = config_.tz_hours;
  h.tz_minutes = config_.tz_minutes;
  h.frame_rate = 1000 / kRecordIntervalMs;
  Bytes body;
  if (gop.past_end) {
    // One part without a picture: the edge's time, status 34.
    const int edge = gop.index < 0 ? 0 : layout.frames - 1;
    SetTime(h, RecordedTimeMs(layout, edge));
    h.image_exist = 0;
    h.status1 = gop.status1;
    h.status2 = gop.status2;
    body = BuildVideoPart(h, h264 ? 2 : 1, false, {});
  } else {
    for (int i = gop.index; i < std::min(gop.index + kVideoGop, layout.frames); ++i) {
      const PullStep step = recorder_.Describe(i, reverse);
      const EncodedUnit& u = (*units)[static_cast<size_t>(i)];
      SetTime(h, RecordedTimeMs(layout, i));
      h.status1 = step.status1;
      h.status2 = step.status2;
      h.frame_number = static_cast<uint16_t>(i % config_.cycle);
      h.record_number = static_cast<uint64_t>(i) + 1;
      h.data_size = static_cast<uint32_t>(u.bytes.size());
      const Bytes part = BuildVideoPart(h, h264 ? 2 : 1, u.key, u.bytes);
      body.insert(body.end(), part.begin(), part.end());
    }
  }
  return Respond(fd, 200, "application/octet-stream", body.data(), body.size(), keep);
}

void Server::Serve(int fd) {
  static std::atomic<uint32_t> still_count{0};
  std::string buffer;
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxRequestHeadBytes) {
        RespondText(fd, 431, "", false);
        return;
      }
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    auto req = ParseRequestHead(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    if (!req) {
      RespondText(fd, 400, "bad request line\n", false);
      return;
    }
    LogRequest(req->path, req->query);
    const bool keep = req->keep_alive;
    if (req->method != "GET") {
      RespondText(fd, 405, "", false);
      return;
    }
    QueryParams params = ParseQuery(req->query);
    PictureOptions opt;
    const bool picture_path = req->path == "/live" || req->path == "/pull" || req->path == "/still";
    if (picture_path && !ReadPictureOptions(params, config_, opt)) {
      if (!RespondText(fd, 400, "bad size or blocks\n", keep) || !keep) return;
      continue;
    }

    PictureHeader h;
    h.channel = static_cast<uint16_t>(config_.channel);
    h.tz_sign = config_.tz_sign;
    h.tz_hours = config_.tz_hours;
    h.tz_minutes = config_.tz_minutes;
    h.blocks = opt.blocks;
    bool ok = true;
    if (req->path == "/live") {
      // fps=0: unpaced, as fast as the client reads.
      auto fps = IntParam(params, "fps", config_.fps, 0, kMaxFps);
      auto skip = IntParam(params, "skip", 0, 0, 1000);
      if (!fps || !skip) {
        ok = RespondText(fd, 400, "bad fps or skip\n", keep);
      } else {
        std::string head =
            std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=") +
            kBoundary + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
        if (!SendText(fd, head)) return;
        const auto t0 = Clock::now();
        const int64_t wall0_ms = WallClockMs();
        h.frame_rate = static_cast<uint16_t>(*fps);
        for (uint64_t n = 0;; n += static_cast<uint64_t>(*skip) + 1) {
          const bool paced = *fps > 0;
          auto deadline = paced ? t0 + std::chrono::microseconds(static_cast<int64_t>(n * 1000000 / *fps))
                                : Clock::now();
          if (!WaitWhileConnected(fd, deadline)) return;
          uint32_t frame = static_cast<uint32_t>(n % static_cast<uint64_t>(config_.cycle));
          Picture jpeg = pictures_.Get(frame, opt.width, opt.height);
          SetTime(h, paced ? wall0_ms + static_cast<int64_t>(n * 1000 / *fps) : WallClockMs());
          h.frame_number = static_cast<uint16_t>(frame);
          h.record_number = n + 1;
          h.data_size = static_cast<uint32_t>(jpeg->size());
          h.block_seed = static_cast<uint32_t>(n);
          h.side_data = SideDataFor(config_, h.record_number);
          Bytes picture = WithHeader(*jpeg, h);
          char part[160];
          std::snprintf(part, sizeof part, "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n",
                        kBoundary, picture.size());
          if (!SendText(fd, part) || !SendAll(fd, picture.data(), picture.size()) || !SendText(fd, "\r\n"))
            return;
        }
      }
    } else if (req->path == "/pull") {
      std::optional<int64_t> start_ms;
      auto dir = params.count("dir") ? params["dir"] : std::string("fwd");
      auto start = params.find("start");
      if (start != params.end()) start_ms = ParseStartTime(start->second);
      if ((start != params.end() && !start_ms) || (dir != "fwd" && dir != "rev")) {
        ok = RespondText(fd, 400, "bad start or dir\n", keep);
      } else {
        PullStep step = recorder_.Next(params["session"], start_ms, dir == "rev");
        const RecordingLayout& layout = recorder_.layout();
        int index = std::max(0, std::min(step.index, layout.frames - 1));
        SetTime(h, RecordedTimeMs(layout, index));
        h.frame_rate = 1000 / kRecordIntervalMs;
        h.status1 = step.status1;
        h.status2 = step.status2;
        h.block_seed = static_cast<uint32_t>(index);
        Bytes picture;
        if (step.past_end) {
          h.image_exist = 0;
          h.blocks.clear();
          picture = HeaderOnly(h);
        } else {
          uint32_t frame = static_cast<uint32_t>(index % config_.cycle);
          Picture jpeg = pictures_.Get(frame, opt.width, opt.height);
          h.frame_number = static_cast<uint16_t>(frame);
          h.record_number = static_cast<uint64_t>(index) + 1;
          h.data_size = static_cast<uint32_t>(jpeg->size());
          h.side_data = SideDataFor(config_, h.record_number);
          picture = WithHeader(*jpeg, h);
        }
        ok = Respond(fd, 200, "image/jpeg", picture.data(), picture.size(), keep);
      }
    } else if (req->path == "/video") {
      ok = ServeVideo(fd, params, keep);
    } else if (req->path == "/still") {
      // frame=N: the picture of that frame number; else the next in turn.
      uint32_t n = still_count.fetch_add(1);
      auto asked = IntParam(params, "frame", -1, -1, config_.cycle - 1);
      uint32_t frame = asked && *asked >= 0 ? static_cast<uint32_t>(*asked) : n % static_cast<uint32_t>(config_.cycle);
      Picture jpeg = pictures_.Get(frame, opt.width, opt.height);
      SetTime(h, WallClockMs());
      h.frame_number = static_cast<uint16_t>(frame);
      h.frame_rate = static_cast<uint16_t>(config_.fps);
      h.record_number = n + 1;
      h.data_size = static_cast<uint32_t>(jpeg->size());
      h.block_seed = n;
      h.side_data = SideDataFor(config_, h.record_number);
      Bytes picture = WithHeader(*jpeg, h);
      ok = Respond(fd, 200, "image/jpeg", picture.data(), picture.size(), keep);
    } else if (req->path == "/rate") {
      char key[32];
      // The camera asked for (CAM=N), else the channel of this camera.
      auto cam = IntParam(params, "cam", config_.channel, 0, 99);
      if (!cam) cam = config_.channel;
      std::snprintf(key, sizeof key, "LIVE_RATE_%02dCH=", static_cast<int>(*cam));
      ok = RespondText(fd, 200, key + config_.rate, keep);
    } else if (req->path == "/stop") {
      ok = RespondText(fd, 200, "", keep);
    } else if (req->path == "/cgi/start") {
      const int status = StartRtp(req->query);
      ok = RespondText(fd, status, status == 200 ? "" : "bad codec, port, size or fps, or no encoder\n", keep);
    } else if (req->path == "/cgi/stop") {
      rtp_.Stop();
      ok = RespondText(fd, 200, "", keep);
    } else {
      ok = RespondText(fd, 404, "not found\n", keep);
    }
    if (!ok || !keep) return;
  }
}

}  // namespace camsim
