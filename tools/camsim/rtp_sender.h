#pragma once
// The simulated camera's RTP live video: the test pattern encoded with
// libavcodec (H.264 through libx264 when present, else the first other H.264
// encoder that opens; MPEG-4 part 2 with "mpeg4") and sent as RTP to one port
// on 127.0.0.1, H.264 packetised per RFC 6184 (single NAL unit and FU-A) with
// payload type 98 and MPEG-4 per RFC 3016 with payload type 96. One stream at a time, paced on a
// steady clock at fps, a key picture every second.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace camsim {

enum class RtpCodec { kH264, kMpeg4 };

struct RtpStreamConfig {
  RtpCodec codec = RtpCodec::kH264;
  int port = 0;  // destination UDP port on 127.0.0.1
  int width = 640, height = 480;
  int fps = 10;
  int cycle = 100;  // pattern numbers run 0..cycle-1
};

inline constexpr uint8_t kRtpPayloadTypeH264 = 98;
inline constexpr uint8_t kRtpPayloadTypeMpeg4 = 96;
// Largest RTP payload sent.
inline constexpr size_t kRtpMaxPayloadBytes = 1400;

class RtpSender {
 public:
  RtpSender() = default;
  ~RtpSender();
  RtpSender(const RtpSender&) = delete;
  RtpSender& operator=(const RtpSender&) = delete;

  // Stops a stream under way, opens the encoder and starts sending. False (with
  // the reason in *error) when no encoder opens or no socket can be made.
  bool Start(const RtpStreamConfig& config, std::string* error);
  // Ends the stream; true when one was running.
  bool Stop();

 private:
  struct Stream;
  void Join();

  std::mutex mutex_;  // serialises Start and Stop
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace camsim
