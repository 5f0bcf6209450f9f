#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "pattern.h"

namespace camsim {

struct PatternEncoder::Codec {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  int width = 0, height = 0;

  ~Codec() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scale);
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

  bool OpenEncoder(const AVCodec* encoder, int fps, int gop) {
    context = avcodec_alloc_context3(encoder);
    if (context == nullptr) return false;
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, fps};
    context->framerate = AVRational{fps, 1};
    context->gop_size = gop;
    context->max_b_frames = 0;
    context->thread_count = 1;
    if (encoder->id == AV_CODEC_ID_H264) {
      av_opt_set(context->priv_data, "preset", "ultrafast", 0);
      av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    } else {
      context->bit_rate = static_cast<int64_t>(width) * height * fps / 4;
    }
    return avcodec_open2(context, encoder, nullptr) == 0;
  }
};

PatternEncoder::PatternEncoder() = default;
PatternEncoder::~PatternEncoder() = default;

bool PatternEncoder::Open(bool h264, int width, int height, int fps, int gop, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    codec_.reset();
    return false;
  };
  av_log_set_level(AV_LOG_QUIET);  // stderr is the request log: one line per request
  codec_ = std::make_unique<Codec>();
  codec_->width = width;
  codec_->height = height;
  bool opened = false;
  for (const AVCodec* encoder : Codec::Encoders(h264)) {
    if (codec_->OpenEncoder(encoder, fps, gop)) {
      opened = true;
      break;
    }
    avcodec_free_context(&codec_->context);
  }
  if (!opened) return fail("no encoder opens");
  codec_->frame = av_frame_alloc();
  codec_->packet = av_packet_alloc();
  codec_->frame->format = AV_PIX_FMT_YUV420P;
  codec_->frame->width = width;
  codec_->frame->height = height;
  if (av_frame_get_buffer(codec_->frame, 0) < 0) return fail("no frame buffer");
  codec_->scale = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
  if (codec_->scale == nullptr) return fail("no colour conversion");
  return true;
}

void PatternEncoder::Encode(int64_t n, uint32_t pattern_number, std::vector<EncodedUnit>* out) {
  if (!codec_) return;
  Codec& c = *codec_;
  const std::vector<uint8_t> rgb = RenderPattern(pattern_number, c.width, c.height);
  const uint8_t* src[1] = {rgb.data()};
  const int src_stride[1] = {c.width * 3};
  if (av_frame_make_writable(c.frame) < 0) return;
  sws_scale(c.scale, src, src_stride, 0, c.height, c.frame->data, c.frame->linesize);
  c.frame->pts = n;
  if (avcodec_send_frame(c.context, c.frame) < 0) return;
  while (avcodec_receive_packet(c.context, c.packet) == 0) {
    out->push_back({std::vector<uint8_t>(c.packet->data, c.packet->data + c.packet->size),
                    (c.packet->flags & AV_PKT_FLAG_KEY) != 0, c.packet->pts});
    av_packet_unref(c.packet);
  }
}

}  // namespace camsim
