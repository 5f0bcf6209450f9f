/*
 * Encodes a moving pattern on a background thread and sends each picture as a burst of UDP
 * datagrams over loopback. Start opens every resource on the caller's thread, so failures can be
 * reported, and then hands the Stream to the new thread, which keeps it until it ends. The atomic
 * stop_ flag is the only signal to that thread; Start and Stop share a mutex, and both go through
 * Join before the thread object is reused or left idle.
 */
#include "rtp_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <memory>
#include <vector>

#include "pattern.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"

namespace camsim {

// Everything one stream owns; made by Start, used by the sending thread only.
struct RtpSender::Stream {
  RtpStreamConfig config;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  int fd = -1;
  sockaddr_in to{};
  uint16_t sequence = 0;
  uint32_t ssrc = 0;

  // Copes with a half-opened stream: the libav free calls accept null pointers, and fd stays -1
  // until a socket exists.
  ~Stream() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scale);
    if (fd >= 0) close(fd);
  }

  bool Open(std::string* error) {
    av_log_set_level(AV_LOG_QUIET);  // stderr is the request log: one line per request
    const bool h264 = config.codec == RtpCodec::kH264;
    bool opened = false;
    for (const AVCodec* encoder : Encoders(h264)) {
      if (OpenEncoder(encoder)) {
        opened = true;
        break;
      }
      // A context that failed to open is released here because the next OpenEncoder call
      // overwrites the pointer.
      avcodec_free_context(&codec);
    }
    if (!opened) return Fail(error, "no encoder opens");
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    // av_frame_get_buffer sizes its planes from these three fields, so they have to be set first.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = config.width;
    frame->height = config.height;
    if (av_frame_get_buffer(frame, 0) < 0) return Fail(error, "no frame buffer");
    scale = sws_getContext(config.width, config.height, AV_PIX_FMT_RGB24, config.width, config.height,
                           AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scale == nullptr) return Fail(error, "no colour conversion");
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, "no socket");
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another address
    to.sin_port = htons(static_cast<uint16_t>(config.port));
    ssrc = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return true;
  }

  // libx264 or mpeg4 first; for H.264 then every other H.264 encoder there is.
  static std::vector<const AVCodec*> Encoders(bool h264) {
    std::vector<const AVCodec*> out;
    if (const AVCodec* named = avcodec_find_encoder_by_name(h264 ? "libx264" : "mpeg4")) out.push_back(named);
    void* at = nullptr;
    while (const AVCodec* c = h264 ? av_codec_iterate(&at) : nullptr)
      if (av_codec_is_encoder(c) && c->id == AV_CODEC_ID_H264 && (out.empty() || c != out.front())) out.push_back(c);
    return out;
  }

  bool OpenEncoder(const AVCodec* encoder) {
    codec = avcodec_alloc_context3(encoder);
    if (codec == nullptr) return false;
    codec->width = config.width;
    codec->height = config.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which lets SendFrame use the picture number as pts.
    codec->time_base = AVRational{1, config.fps};
    codec->framerate = AVRational{config.fps, 1};
    codec->gop_size = config.fps;
    codec->max_b_frames = 0;
    codec->thread_count = 1;
    if (encoder->id == AV_CODEC_ID_H264) {
      av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
      av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
    } else {
      // A quarter bit per pixel: 640 x 480 at 10 fps gives 768000 bits per second.
      codec->bit_rate = static_cast<int64_t>(config.width) * config.height * config.fps / 4;
    }
    return avcodec_open2(codec, encoder, nullptr) == 0;
  }

  static bool Fail(std::string* error, const char* what) {
    if (error) *error = what;
    return false;
  }

  // Encodes picture n and sends what the encoder gives back.
  void SendFrame(uint32_t n, uint32_t pattern_number) {
    const std::vector<uint8_t> rgb = RenderPattern(pattern_number, config.width, config.height);
    const uint8_t* src[1] = {rgb.data()};
    const int src_stride[1] = {config.width * 3};
    // The encoder may still hold a reference to the last picture's planes; this gives the frame
    // its own copy before sws_scale overwrites them.
    if (av_frame_make_writable(frame) < 0) return;
    sws_scale(scale, src, src_stride, 0, config.height, frame->data, frame->linesize);
    frame->pts = n;
    if (avcodec_send_frame(codec, frame) < 0) return;
    while (avcodec_receive_packet(codec, packet) == 0) {
      const std::span<const uint8_t> es(packet->data, static_cast<size_t>(packet->size));
      const auto payloads = config.codec == RtpCodec::kH264 ? quenlark::formats::PacketizeH264(es, kRtpMaxPayloadBytes)
                                                           : quenlark::formats::PacketizeMpeg4(es, kRtpMaxPayloadBytes);
      // RTP video runs on a 90 kHz clock: at 10 fps picture 25 gets 225000. The product is formed
      // in 64 bits and then cut to 32, so the timestamp wraps as RTP expects.
      const uint32_t timestamp = static_cast<uint32_t>(static_cast<uint64_t>(packet->pts) * 90000 / config.fps);
      // All datagrams of a packet share one timestamp, and only the last has the marker set, which
      // tells a receiver the picture is complete.
      for (size_t i = 0; i < payloads.size(); ++i) {
        std::vector<uint8_t> datagram;
        quenlark::formats::AppendRtpHeader(
            datagram, {config.codec == RtpCodec::kH264 ? kRtpPayloadTypeH264 : kRtpPayloadTypeMpeg4,
                       i + 1 == payloads.size(), sequence++, timestamp, ssrc});
        datagram.insert(datagram.end(), payloads[i].begin(), payloads[i].end());
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      av_packet_unref(packet);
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
