#include "rtp_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "video_encoder.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"

namespace camsim {

// Everything one stream owns; made by Start, used by the sending thread only.
struct RtpSender::Stream {
  RtpStreamConfig config;
  PatternEncoder encoder;
  int fd = -1;
  sockaddr_in to{};
  uint16_t sequence = 0;
  uint32_t ssrc = 0;

  ~Stream() {
    if (fd >= 0) close(fd);
  }

  bool Open(std::string* error) {
    if (!encoder.Open(config.codec == RtpCodec::kH264, config.width, config.height, config.fps, config.fps, error))
      return false;
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (error) *error = "no socket";
      return false;
    }
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another address
    to.sin_port = htons(static_cast<uint16_t>(config.port));
    ssrc = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return true;
  }

  // Encodes picture n and sends what the encoder gives back.
  void SendFrame(uint32_t n, uint32_t pattern_number) {
    std::vector<EncodedUnit> units;
    encoder.Encode(n, pattern_number, &units);
    for (const EncodedUnit& u : units) {
      const auto payloads = config.codec == RtpCodec::kH264 ? quenlark::formats::PacketizeH264(u.bytes, kRtpMaxPayloadBytes)
                                                           : quenlark::formats::PacketizeMpeg4(u.bytes, kRtpMaxPayloadBytes);
      const uint32_t timestamp = static_cast<uint32_t>(static_cast<uint64_t>(u.pts) * 90000 / config.fps);
      for (size_t i = 0; i < payloads.size(); ++i) {
        std::vector<uint8_t> datagram;
        quenlark::formats::AppendRtpHeader(
            datagram, {config.codec == RtpCodec::kH264 ? kRtpPayloadTypeH264 : kRtpPayloadTypeMpeg4,
                       i + 1 == payloads.size(), sequence++, timestamp, ssrc});
        datagram.insert(datagram.end(), payloads[i].begin(), payloads[i].end());
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    }
  }
};

RtpSender::~RtpSender() { Stop(); }

// Clears the flag again after the join, otherwise the next thread would leave its loop at once.
// Start and Stop call it with mutex_ held.
void RtpSender::Join() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
}

bool RtpSender::Start(const RtpStreamConfig& config, std::string* error) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The old stream ends before the new one is opened, so a failed Start leaves nothing running.
  Join();
  auto stream = std::make_unique<Stream>();
  stream->config = config;
  if (!stream->Open(error)) return false;
  thread_ = std::thread([this, s = std::move(stream)] {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    for (uint32_t n = 0; !stop_; ++n) {
      s->SendFrame(n, n % static_cast<uint32_t>(s->config.cycle));
      // Due times count from t0, so delays do not add up: at 10 fps the picture with n 4 is due
      // 400 ms in. The wait sleeps in 5 ms slices so that Stop is answered quickly.
      const auto next = t0 + std::chrono::microseconds(static_cast<int64_t>(n + 1) * 1000000 / s->config.fps);
      while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  return true;
}

bool RtpSender::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  const bool running = thread_.joinable();
  Join();
  return running;
}

}  // namespace camsim
