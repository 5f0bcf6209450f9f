#include "decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace quenlark::filters {
namespace {

constexpr long kMaxSide = 8192;
constexpr long kDefaultWidth = 1920, kDefaultHeight = 1080;
// Preroll times remembered for keeping, at most (a run longer than this keeps its last ones).
constexpr size_t kMaxKeepTimes = 1024;

int64_t Now100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace

DecoderBase::DecoderBase(plat::REFCLSID clsid, const plat::GUID& input_subtype)
    : BaseFilter(clsid), input_subtype_(input_subtype) {}

DecoderBase::~DecoderBase() {
  CloseCodec();
  ClearKeptLocked();
  av_frame_free(&show_frame_);
}

HRESULT DecoderBase::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *counters = counters_;
  return plat::S_OK;
}

HRESULT DecoderBase::SetRectMode(LONG mode) {
  if (mode != 0 && mode != 1) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  // Read again for each picture, so a change during streaming shows from the next picture on.
  rect_mode_ = mode == 1;
  return plat::S_OK;
}

HRESULT DecoderBase::SetRect(LONG width, LONG height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  rect_width_ = width;
  rect_height_ = height;
  return plat::S_OK;
}

void DecoderBase::OutputSizeLocked(long* width, long* height) const {
  if (rect_mode_ && rect_width_ > 0 && large_output_ && stream_width_ > 0) {
    // The stream's size, scaled down (aspect kept, even sides) only to fit the bound.
    if (stream_width_ <= rect_width_ && stream_height_ <= rect_height_) {
      *width = stream_width_;
      *height = stream_height_;
      return;
    }
    const bool by_width = stream_width_ * rect_height_ >= stream_height_ * rect_width_;
    long w = by_width ? rect_width_ : stream_width_ * rect_height_ / stream_height_;
    long h = by_width ? stream_height_ * rect_width_ / stream_width_ : rect_height_;
    *width = std::max(2L, w & ~1L);
    *height = std::max(2L, h & ~1L);
  } else if ((rect_mode_ || stream_width_ == 0) && rect_width_ > 0) {
    *width = rect_width_;
    *height = rect_height_;
  } else {
    *width = stream_width_;
    *height = stream_height_;
  }
}

HRESULT DecoderBase::OutputSize(LONG* width, LONG* height) {
  if (!width || !height) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  long w, h;
  OutputSizeLocked(&w, &h);
  *width = w;
  *height = h;
  return plat::S_OK;
}

HRESULT DecoderBase::CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) {
  if (mt.majortype != plat::MEDIATYPE_Video) return plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  if (&pin == &in_) return mt.subtype == input_subtype_ ? plat::S_OK : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  return mt.subtype == plat::MEDIASUBTYPE_RGB32 ? plat::S_OK : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
}

HRESULT DecoderBase::GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) {
  if (index != 0 || &pin != &out_) return plat::GRAPH_E_NO_MORE_ITEMS;
  long w, h;
  {
    std::lock_guard<std::mutex> g(lock_);
    OutputSizeLocked(&w, &h);
  }
  // Neither a rectangle nor a decoded picture has given a size yet. If the input type has none
  // either, the proposed type carries 0 x 0, and DeliverPicture attaches the real size to the
  // sample later.
  if (w == 0) {
    // The size the upstream type announces, if any.
    const plat::MediaType input = in_.CurrentMediaType();
    const plat::VIDEOINFOHEADER* vih = input.empty() ? nullptr : plat::VideoInfoOf(input.get());
    if (vih && vih->bmiHeader.biWidth > 0 && vih->bmiHeader.biHeight > 0) {
      w = vih->bmiHeader.biWidth;
      h = vih->bmiHeader.biHeight;
    }
  }
  return MakeVideoType(mt, plat::MEDIASUBTYPE_RGB32, w, h);
}

HRESULT DecoderBase::DecideBufferSize(plat::BaseOutputPin&, LONG* count, LONG* size_bytes) {
  long w, h;
  {
    std::lock_guard<std::mutex> g(lock_);
    OutputSizeLocked(&w, &h);
  }
  const int64_t wanted = static_cast<int64_t>(w) * h;
  // Room for a stream of up to 1920 x 1080 when the output follows the stream.
  *count = buffer_count_;
  *size_bytes = static_cast<LONG>(4 * std::max<int64_t>(wanted, kDefaultWidth * kDefaultHeight));
  return plat::S_OK;
}

bool DecoderBase::OpenCodec() {
  const AVCodec* c = avcodec_find_decoder(input_subtype_ == plat::MEDIASUBTYPE_H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  if (!c) return false;
  codec_ = avcodec_alloc_context3(c);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!codec_ || !frame_ || !packet_) return false;
  // One thread: each picture out as soon as it is decoded. More: pictures
  // decoded in parallel, each out threads - 1 pictures later (those held
  // come out at the end of the stream when the end-of-input mode asks).
  codec_->thread_count = threads_;
  if (threads_ == 1) codec_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (!deblocking_) codec_->skip_loop_filter = AVDISCARD_ALL;
  waiting_for_key_ = false;
  output_count_ = 0;
  return avcodec_open2(codec_, c, nullptr) == 0;
}

void DecoderBase::CloseCodec() {
  avcodec_free_context(&codec_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  sws_src_range_ = -1;
}

HRESULT DecoderBase::OnActive() {
  CloseCodec();
  preroll_pts_.clear();
  keeping_ = false;
  keep_pts_.clear();
  last_in_pts_ = last_out_pts_ = INT64_MIN;
  ClearKept();
  return OpenCodec() ? plat::S_OK : plat::E_FAIL;
}

void DecoderBase::OnInactive() {
  // Codec state is freed at the next start or destruction: a Receive may still
  // be finishing until Stop takes the stream lock. Kept pictures go now (a
  // picture being shown holds its own reference).
  ClearKept();
}

HRESULT DecoderBase::OnReceive(plat::BaseInputPin&, plat::IMediaSample* sample) {
  if (!codec_) return plat::S_OK;
  const LONG length = sample->GetActualDataLength();
  if (length == 0) return DeliverBlank();
  plat::BYTE* data = nullptr;
  if (plat::FAILED(sample->GetPointer(&data)) || !data) return plat::S_OK;
  if (length < 0) return plat::S_OK;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.received;
  }
  av_packet_unref(packet_);
  if (av_new_packet(packet_, length) != 0) return plat::S_OK;
  std::memcpy(packet_->data, data, static_cast<size_t>(length));
  plat::REFERENCE_TIME start = 0, end = 0;
  packet_->pts = sample->GetTime(&start, &end) == plat::S_OK ? start : AV_NOPTS_VALUE;
  const bool preroll = sample->IsPreroll() == plat::S_OK;
  if (preroll && packet_->pts != AV_NOPTS_VALUE) {
    if (preroll_pts_.size() >= 64) preroll_pts_.pop_front();
    preroll_pts_.push_back(packet_->pts);
  }
  if (keeping_ && !preroll) keeping_ = false;  // the run's pictures end at the one shown
  if (keeping_) {
    // Kept under the number the receiver gave the unit: one missing (dropped
    // on the way) ends the run, the pictures after it lack their reference.
    LONGLONG number = -1, number_end = -1;
    if (sample->GetMediaTime(&number, &number_end) != plat::S_OK || number != keep_next_) keeping_ = false;
  }
  if (keeping_ && packet_->pts != AV_NOPTS_VALUE) {
    if (keep_pts_.size() >= kMaxKeepTimes) keep_pts_.pop_front();
    keep_pts_.emplace_back(packet_->pts, keep_next_);
  }
  if (keeping_) ++keep_next_;
  if (packet_->pts != AV_NOPTS_VALUE) {
    last_in_pts_ = packet_->pts;
    last_in_100ns_ = Now100ns();
  }
  if (avcodec_send_packet(codec_, packet_) < 0) {
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.decode_errors;
    if (key_after_error_) waiting_for_key_ = true;
  }
  return Drain();
}

HRESULT DecoderBase::OnEndOfStream(plat::BaseInputPin& pin) {
  if (codec_ && flush_at_end_ && avcodec_send_packet(codec_, nullptr) == 0) Drain();
  return BaseFilter::OnEndOfStream(pin);
}

HRESULT DecoderBase::Drain() {
  for (;;) {
    const int rc = avcodec_receive_frame(codec_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return plat::S_OK;
    if (rc < 0) {
      std::lock_guard<std::mutex> g(lock_);
      ++counters_.decode_errors;
      if (key_after_error_) waiting_for_key_ = true;
      return plat::S_OK;
    }
    const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    if (damaged && key_after_error_) waiting_for_key_ = true;
    if (waiting_for_key_ && frame_->key_frame && !damaged) waiting_for_key_ = false;
    if ((damaged && drop_damaged_) || waiting_for_key_) {
      std::lock_guard<std::mutex> g(lock_);
      ++counters_.decode_errors;
      av_frame_unref(frame_);
      continue;
    }
    // A preroll picture is decoded for those after it, not shown.
    if (auto pre = std::find(preroll_pts_.begin(), preroll_pts_.end(), frame_->pts); pre != preroll_pts_.end()) {
      preroll_pts_.erase(pre);
      const auto keep = std::find_if(keep_pts_.begin(), keep_pts_.end(),
                                     [&](const auto& k) { return k.first == frame_->pts; });
      if (keep != keep_pts_.end()) {
        KeepPicture(frame_, keep->second);
        keep_pts_.erase(keep);
      }
      av_frame_unref(frame_);
      continue;
    }
    const HRESULT hr = DeliverPicture(frame_);
    av_frame_unref(frame_);
    if (plat::FAILED(hr)) return hr == plat::GRAPH_E_WRONG_STATE ? plat::S_OK : hr;
  }
}

HRESULT DecoderBase::DeliverPicture(AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) return plat::S_OK;
  long w, h;
  {
    std::lock_guard<std::mutex> g(lock_);
    stream_width_ = frame->width;
    stream_height_ = frame->height;
    OutputSizeLocked(&w, &h);
  }
  if (state() == plat::State_Stopped || !out_.IsConnected()) return plat::S_OK;
  plat::ComPtr<plat::IMediaSample> out;
  HRESULT hr = out_.GetDeliveryBuffer(out.Put());
  if (plat::FAILED(hr)) return hr;
  const LONG image_bytes = static_cast<LONG>(plat::Rgb32ImageBytes(w, h));
  if (image_bytes > out->GetSize()) {
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.decode_errors;
    return plat::S_OK;
  }
  int flags = interpolation_ == 0 ? SWS_POINT : SWS_BILINEAR;
  // Scaling rounds exactly; a conversion at the stream's size takes the
  // library's fast converter, as ffmpeg's own "-pix_fmt bgra" decode does.
  if (w != frame->width || h != frame->height) flags |= SWS_ACCURATE_RND | SWS_BITEXACT;
  // A context made anew (other sizes, format or flags) starts with the default ranges.
  const std::array<int64_t, 6> sws_key = {frame->width, frame->height, frame->format, w, h, flags};
  if (sws_key != sws_key_) sws_src_range_ = -1;
  sws_key_ = sws_key;
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                              static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGR0, flags, nullptr, nullptr,
                              nullptr);
  if (!sws_) return plat::S_OK;
  const int range_mode = color_range_;
  const int src_full = range_mode == 2 || (range_mode == 0 && frame->color_range == AVCOL_RANGE_JPEG) ? 1 : 0;
  if (src_full != sws_src_range_) {
    int* inv_table = nullptr;
    int* table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws_, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                 &saturation) >= 0)
      sws_setColorspaceDetails(sws_, inv_table, src_full, table, 1, brightness, contrast, saturation);
    sws_src_range_ = src_full;
  }
  plat::BYTE* data = nullptr;
  out->GetPointer(&data);
  // Bottom-up: the first row written is the buffer's last.
  const int stride = static_cast<int>(w) * 4;
  uint8_t* dst[4] = {data + static_cast<ptrdiff_t>(stride) * (h - 1), nullptr, nullptr, nullptr};
  int dst_stride[4] = {-stride, 0, 0, 0};
  // The conversion fills the unused byte with 255; ours is 0. It runs in
  // slices of source rows, and the rows each slice put out are cleared while
  // they are still in cache.
  static_assert(std::endian::native == std::endian::little, "the unused byte is the high byte of a pixel word");
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int chroma_shift = desc ? desc->log2_chroma_h : 0;
  constexpr int kSliceRows = 32;  // a multiple of every chroma subsampling
  auto clear_rows = [&](int from, int to) {
    for (int r = from; r < to; ++r) {
      uint32_t* pixel = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(stride) * (h - 1 - r));
      for (LONG x = 0; x < w; ++x) pixel[x] &= 0x00FFFFFFu;
    }
  };
  int rows_out = 0;
  for (int y = 0; y < frame->height; y += kSliceRows) {
    const uint8_t* slice[4] = {};
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
      const int plane_y = (p == 1 || p == 2) ? y >> chroma_shift : y;
      slice[p] = frame->data[p] + static_cast<ptrdiff_t>(plane_y) * frame->linesize[p];
    }
    const int got = sws_scale(sws_, slice, frame->linesize, y, std::min(kSliceRows, frame->height - y), dst, dst_stride);
    if (got <= 0) continue;
    const int to = std::min(static_cast<int>(h), rows_out + got);
    clear_rows(rows_out, to);
    rows_out = to;
  }
  clear_rows(rows_out, static_cast<int>(h));
  out->SetActualDataLength(image_bytes);
  out->SetSyncPoint(frame->key_frame);
  if (const LONG interval_ms = frame_interval_ms_; interval_ms > 0) {
    plat::REFERENCE_TIME start = output_count_ * interval_ms * 10'000, end = start + 1;
    out->SetTime(&start, &end);
  } else if (frame->pts != AV_NOPTS_VALUE) {
    plat::REFERENCE_TIME start = frame->pts, end = frame->pts + 1;
    out->SetTime(&start, &end);
  }
  ++output_count_;
  if (frame->pts != AV_NOPTS_VALUE) last_out_pts_ = std::max(last_out_pts_, static_cast<int64_t>(frame->pts));
  return DeliverOutput(out.get(), w, h);
}

HRESULT DecoderBase::DeliverBlank() {
  long w, h;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stream_width_ <= 0 || stream_height_ <= 0) return plat::S_OK;  // no size known yet
    OutputSizeLocked(&w, &h);
  }
  if (state() == plat::State_Stopped || !out_.IsConnected()) return plat::S_OK;
  plat::ComPtr<plat::IMediaSample> out;
  const HRESULT hr = out_.GetDeliveryBuffer(out.Put());
  if (plat::FAILED(hr)) return hr;
  const LONG image_bytes = static_cast<LONG>(plat::Rgb32ImageBytes(w, h));
  if (image_bytes > out->GetSize()) return plat::S_OK;
  plat::BYTE* data = nullptr;
  out->GetPointer(&data);
  std::memset(data, 0, static_cast<size_t>(image_bytes));
  out->SetActualDataLength(image_bytes);
  out->SetSyncPoint(plat::TRUE);
  return DeliverOutput(out.get(), w, h);
}

HRESULT DecoderBase::DeliverOutput(plat::IMediaSample* out, long w, long h) {
  const plat::MediaType current = out_.CurrentMediaType();
  const plat::VIDEOINFOHEADER* vih = current.empty() ? nullptr : plat::VideoInfoOf(current.get());
  if (!vih || vih->bmiHeader.biWidth != w || vih->bmiHeader.biHeight != h) {
    plat::AM_MEDIA_TYPE mt;
    if (plat::SUCCEEDED(MakeVideoType(&mt, plat::MEDIASUBTYPE_RGB32, w, h))) {
      out->SetMediaType(&mt);
      plat::FreeMediaType(mt);
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.delivered;
  }
  return out_.Deliver(out);
}

// ---- Pictures kept for backward play

void DecoderBase::ClearKeptLocked() {
  for (KeptPicture& k : kept_) av_frame_free(&k.frame);
  kept_.clear();
  kept_bytes_ = 0;
}

void DecoderBase::TrimKeptLocked(int64_t bytes) {
  // The run's oldest go first: they are the last to be shown backward.
  while (!kept_.empty() && kept_bytes_ > bytes) {
    kept_bytes_ -= kept_.front().bytes;
    av_frame_free(&kept_.front().frame);
    kept_.erase(kept_.begin());
  }
}

HRESULT DecoderBase::KeepRun(uint64_t run) {
  std::lock_guard<std::mutex> stream(stream_lock());  // the keeping state is the streaming side's
  {
    std::lock_guard<std::mutex> g(kept_lock_);
    ClearKeptLocked();
    kept_run_ = run;
  }
  keeping_ = run != 0;
  keep_run_ = run;
  keep_next_ = 0;
  keep_pts_.clear();
  return plat::S_OK;
}

void DecoderBase::KeepPicture(const AVFrame* frame, int index) {
  int64_t limit;
  {
    std::lock_guard<std::mutex> g(kept_lock_);
    if (kept_run_ != keep_run_ || kept_run_ == 0) return;  // cleared meanwhile
    limit = kept_limit_;
  }
  const int64_t estimate = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                                    frame->height, 1);
  if (estimate <= 0 || estimate > limit) return;
  AVFrame* copy = av_frame_alloc();
  if (!copy) return;
  copy->format = frame->format;
  copy->width = frame->width;
  copy->height = frame->height;
  if (av_frame_get_buffer(copy, 0) < 0 || av_frame_copy(copy, frame) < 0 || av_frame_copy_props(copy, frame) < 0) {
    av_frame_free(&copy);
    return;
  }
  int64_t bytes = 0;
  for (AVBufferRef* b : copy->buf)
    if (b) bytes += static_cast<int64_t>(b->size);
  std::lock_guard<std::mutex> g(kept_lock_);
  if (kept_run_ != keep_run_ || bytes > kept_limit_) {
    av_frame_free(&copy);
    return;
  }
  TrimKeptLocked(kept_limit_ - bytes);
  kept_.push_back({index, copy, bytes});
  kept_bytes_ += bytes;
  kept_peak_ = std::max(kept_peak_, kept_bytes_);
}

HRESULT DecoderBase::ShowKept(uint64_t run, int index) {
  // As a sample would be handled: under the stream lock, while not stopped.
  std::lock_guard<std::mutex> stream(stream_lock());
  if (!codec_ || state() == plat::State_Stopped) return plat::S_FALSE;
  if (!show_frame_ && !(show_frame_ = av_frame_alloc())) return plat::E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> g(kept_lock_);
    const auto k = std::find_if(kept_.begin(), kept_.end(), [&](const KeptPicture& p) { return p.index == index; });
    if (run == 0 || run != kept_run_ || k == kept_.end() || av_frame_ref(show_frame_, k->frame) < 0)
      return plat::S_FALSE;
  }
  keeping_ = false;
  // Pictures still inside a frame-threaded codec come out first.
  if (codec_->active_thread_type & FF_THREAD_FRAME) {
    if (avcodec_send_packet(codec_, nullptr) == 0) Drain();
    avcodec_flush_buffers(codec_);
  }
  int64_t pts = AV_NOPTS_VALUE;
  if (last_in_pts_ != INT64_MIN) pts = std::max(last_in_pts_ + (Now100ns() - last_in_100ns_), last_out_pts_ + 1);
  show_frame_->pts = pts;
  const HRESULT hr = DeliverPicture(show_frame_);
  av_frame_unref(show_frame_);
  return plat::FAILED(hr) && hr != plat::GRAPH_E_WRONG_STATE ? hr : plat::S_OK;
}

HRESULT DecoderBase::IsKept(uint64_t run, int index) {
  std::lock_guard<std::mutex> g(kept_lock_);
  if (run == 0 || run != kept_run_) return plat::S_FALSE;
  for (const KeptPicture& k : kept_)
    if (k.index == index) return plat::S_OK;
  return plat::S_FALSE;
}

HRESULT DecoderBase::ClearKept() {
  std::lock_guard<std::mutex> g(kept_lock_);
  ClearKeptLocked();
  kept_run_ = 0;
  return plat::S_OK;
}

HRESULT DecoderBase::SetKeptLimit(int64_t bytes) {
  if (bytes < 0) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(kept_lock_);
  kept_limit_ = bytes;
  TrimKeptLocked(kept_limit_);
  kept_peak_ = kept_bytes_;
  return plat::S_OK;
}

HRESULT DecoderBase::GetKeptBytes(int64_t* now, int64_t* peak) {
  if (!now || !peak) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(kept_lock_);
  *now = kept_bytes_;
  *peak = kept_peak_;
  return plat::S_OK;
}

plat::IUnknown* Mpeg4DecoderFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IMpeg4Decoder) return static_cast<IMpeg4Decoder*>(this);
  if (riid == IID_IKeptPictures) return static_cast<IKeptPictures*>(this);
  if (riid == IID_IDecoderLog) return static_cast<IDecoderLog*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

plat::IUnknown* H264DecoderFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IH264Decoder) return static_cast<IH264Decoder*>(this);
  if (riid == IID_IZRTK264DecodeFilter3A) return static_cast<IZRTK264DecodeFilter3A*>(this);
  if (riid == IID_IDecoder3) return static_cast<IDecoder3*>(this);
  if (riid == IID_IKeptPictures) return static_cast<IKeptPictures*>(this);
  if (riid == IID_IDecoderLog) return static_cast<IDecoderLog*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

HRESULT H264DecoderFilter::set_InterpolationMode(LONG mode) {
  if (mode != 0 && mode != 1) return plat::E_INVALIDARG;
  // 0 picks nearest-point scaling and 1 bilinear. DeliverPicture reads it for each picture, so a
  // change needs no restart.
  interpolation_ = mode;
  return plat::S_OK;
}

HRESULT H264DecoderFilter::set_SupportOutputFormat_RGB32(LONG on) { return on == 1 ? plat::S_OK : plat::E_INVALIDARG; }
HRESULT H264DecoderFilter::set_SupportOutputFormat_YV12(LONG on) { return on == 0 ? plat::S_OK : plat::E_INVALIDARG; }
HRESULT H264DecoderFilter::set_DPBSize(LONG frames) { return frames == 0 ? plat::S_OK : plat::E_INVALIDARG; }

HRESULT H264DecoderFilter::set_FrameIntervalTime(LONG interval_ms) {
  return StoreInRange(frame_interval_ms_, interval_ms, 0, 10'000);
}

#define QL_SWITCH(method, field)                     \
  HRESULT H264DecoderFilter::method(LONG mode) {     \
    if (mode != 0 && mode != 1) return plat::E_INVALIDARG; \
    field = mode == 1;                               \
    return plat::S_OK;                               \
  }
QL_SWITCH(set_FilterMode, deblocking_)
QL_SWITCH(set_EndOfInputDecodeMode, flush_at_end_)
QL_SWITCH(set_DecErrorCheck1, drop_damaged_)
QL_SWITCH(set_DecErrorCheck2, key_after_error_)
#undef QL_SWITCH

HRESULT H264DecoderFilter::set_ThreadNum(LONG threads) {
  if (threads < 0 || threads > 64) return plat::E_INVALIDARG;
  // libavcodec takes a thread count of 0 as a request to choose for itself, so 0 is turned into
  // one thread.
  threads_ = threads == 0 ? 1 : threads;
  return plat::S_OK;
}

HRESULT H264DecoderFilter::put_ColorRangeMode(LONG mode) {
  if (mode < 0 || mode > 2) return plat::E_INVALIDARG;
  color_range_ = mode;
  return plat::S_OK;
}

HRESULT H264DecoderFilter::put_DecodeBufferCount(LONG pictures) {
  if (pictures < 1 || pictures > 20) return plat::E_INVALIDARG;
  buffer_count_ = std::max<LONG>(2, pictures);  // one downstream, one being filled
  return plat::S_OK;
}

HRESULT H264DecoderFilter::put_LargeOutputMode(LONG on) {
  large_output_ = on != 0;
  return plat::S_OK;
}

}  // namespace quenlark::filters
