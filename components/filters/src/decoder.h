// The video decoders: elementary-stream frames in (H.264 Annex B, or MPEG-4
// visual), 32-bit bottom-up RGB pictures out (B, G, R, 0) at the output
// size: the put_OutputRect size in rectangle mode, else the stream's own.
// Decoding runs on the upstream streaming thread inside OnReceive. The output
// pool is sized at connection for the output rectangle (at least 1920 x 1080);
// a picture whose size differs from the connection's type carries its own
// type, and one larger than the pool's samples is dropped (counted). Rectangles
// up to 8192 x 8192 are taken. With the large-output mode on (IDecoder3) the
// rectangle is a bound: pictures keep the stream's own size, scaled down only
// to fit inside it (aspect kept), so a stream within the bound is converted
// without scaling.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"
#include "quenlark/filters/kept_pictures.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quenlark::filters {

// Pictures kept for backward play (IKeptPictures) are copies of the decoded
// pictures (the codec's own buffers go back to it), shown through the same
// conversion as a decoded one, with a time stamp that goes on from the last
// sample's as the time since it came. They are freed at a new run, on
// ClearKept and when the graph stops.
class DecoderBase : public plat::BaseFilter, public IVideoFilterCounters, public IDecoderLog, public IKeptPictures {
 public:
  DecoderBase(plat::REFCLSID clsid, const plat::GUID& input_subtype);
  ~DecoderBase() override;

  HRESULT GetCounters(VideoFilterCounters* counters) override;

  HRESULT KeepRun(uint64_t run) override;
  HRESULT ShowKept(uint64_t run, int index) override;
  HRESULT IsKept(uint64_t run, int index) override;
  HRESULT ClearKept() override;
  HRESULT SetKeptLimit(int64_t bytes) override;
  HRESULT GetKeptBytes(int64_t* now, int64_t* peak) override;

  HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(plat::BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(plat::BaseInputPin& pin, plat::IMediaSample* sample) override;
  HRESULT OnEndOfStream(plat::BaseInputPin& pin) override;
  HRESULT OnActive() override;
  void OnInactive() override;

 protected:
  // IVideoDecoderOutput, shared.
  HRESULT SetRectMode(LONG mode);
  HRESULT SetRect(LONG width, LONG height);
  HRESULT OutputSize(LONG* width, LONG* height);

  std::atomic<bool> large_output_{false};
  std::atomic<int> interpolation_{1};
  // How the pictures' YUV is read: 0 by the stream's own range flag, 1 as
  // limited (16..235, expanded), 2 as full range.
  std::atomic<int> color_range_{0};
  std::atomic<int> threads_{1};
  // Output pictures that may be under way downstream at once (the pool).
  std::atomic<int> buffer_count_{3};
  std::atomic<bool> deblocking_{true};       // the in-loop filter (off: faster, blockier)
  std::atomic<bool> flush_at_end_{true};     // pictures held by the codec come out at end of stream
  std::atomic<bool> drop_damaged_{false};    // pictures the codec marks damaged are not passed on
  std::atomic<bool> key_after_error_{false}; // after an error, nothing until the next key picture
  std::atomic<LONG> frame_interval_ms_{0};   // > 0: output times n x this, else the stream's

 private:
  bool OpenCodec();
  void CloseCodec();
  HRESULT Drain();
  HRESULT DeliverPicture(AVFrame* frame);
  // An empty input sample: a black picture at the output size (once a size is known).
  HRESULT DeliverBlank();
  // Sets the output's media type when the size changed, then delivers.
  HRESULT DeliverOutput(plat::IMediaSample* out, long w, long h);
  void OutputSizeLocked(long* width, long* height) const;
  // A preroll picture of the run being kept: copied in under its index.
  void KeepPicture(const AVFrame* frame, int index);
  void ClearKeptLocked();
  // Lets the oldest kept pictures go until at most bytes are kept.
  void TrimKeptLocked(int64_t bytes);

  const plat::GUID input_subtype_;
  mutable std::mutex lock_;  // settings, sizes, counters
  bool rect_mode_ = false;
  long rect_width_ = 0, rect_height_ = 0;
  long stream_width_ = 0, stream_height_ = 0;
  VideoFilterCounters counters_;

  // Codec state: the streaming thread's (OnReceive), set up in OnActive.
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  bool waiting_for_key_ = false;  // key_after_error_ after an error
  std::deque<int64_t> preroll_pts_;  // times of preroll samples still to come out (the last 64)
  int64_t output_count_ = 0;      // pictures out since the start (frame_interval_ms_)
  int sws_src_range_ = -1;  // the range sws_ was told, -1 none yet
  std::array<int64_t, 6> sws_key_{};  // the sizes, format and flags sws_ was made for
  // Keeping (streaming thread): the run, the next index and the times of the
  // preroll samples whose pictures are to be kept.
  bool keeping_ = false;
  uint64_t keep_run_ = 0;
  int keep_next_ = 0;
  std::deque<std::pair<int64_t, int>> keep_pts_;
  int64_t last_in_pts_ = INT64_MIN, last_in_100ns_ = 0, last_out_pts_ = INT64_MIN;
  AVFrame* show_frame_ = nullptr;

  struct KeptPicture {
    int index;
    AVFrame* frame;
    int64_t bytes;
  };
  std::mutex kept_lock_;  // the pictures kept, their run, bytes and limit
  uint64_t kept_run_ = 0;  // 0: none
  std::vector<KeptPicture> kept_;  // ascending index
  int64_t kept_bytes_ = 0, kept_peak_ = 0, kept_limit_ = kDefaultKeptBytes;

  plat::BaseInputPin in_{*this, "Input"};
  plat::BaseOutputPin out_{*this, "Output"};
};

template <class Face>
class VideoDecoder : public DecoderBase, public Face {
 public:
  using DecoderBase::DecoderBase;
  static plat::ComModule& Module() { return FiltersModule(); }
  HRESULT put_OutputRectMode(LONG mode) override { return SetRectMode(mode); }
  HRESULT put_OutputRect(LONG width, LONG height) override { return SetRect(width, height); }
  HRESULT get_OutputSize(LONG* width, LONG* height) override { return OutputSize(width, height); }
  // Rows are always bottom-up: 1 is taken, 0 refused (E_INVALIDARG).
  HRESULT put_FlipFlapMode(LONG mode) override { return mode == 1 ? plat::S_OK : plat::E_INVALIDARG; }
};

class Mpeg4DecoderFilter : public VideoDecoder<IMpeg4Decoder> {
 public:
  Mpeg4DecoderFilter() : Mpeg4DecoderFilter(CLSID_Mpeg4Decoder) {}
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

 protected:
  explicit Mpeg4DecoderFilter(plat::REFCLSID clsid) : VideoDecoder(clsid, plat::MEDIASUBTYPE_MP4V) {}
};

// The second MPEG-4 decoder class: the same decoder under its own identifier.
class Mpeg4DecoderAltFilter : public Mpeg4DecoderFilter {
 public:
  Mpeg4DecoderAltFilter() : Mpeg4DecoderFilter(CLSID_Mpeg4DecoderAlt) {}
};

class H264DecoderFilter : public VideoDecoder<IH264Decoder>, public IZRTK264DecodeFilter3A, public IDecoder3 {
 public:
  H264DecoderFilter() : VideoDecoder(CLSID_H264Decoder, plat::MEDIASUBTYPE_H264) {}
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  // RGB32 is the one output: 1 is taken, 0 refused (E_INVALIDARG); YV12 the
  // other way round.
  HRESULT set_SupportOutputFormat_RGB32(LONG on) override;
  HRESULT set_SupportOutputFormat_YV12(LONG on) override;
  HRESULT set_FrameIntervalTime(LONG interval_ms) override;
  HRESULT set_InterpolationMode(LONG mode) override;
  // 0 only (the stream's own picture buffer); the decoder sizes it from the
  // SPS, so any other count is refused with E_INVALIDARG.
  HRESULT set_DPBSize(LONG frames) override;
  HRESULT set_FilterMode(LONG mode) override;
  HRESULT set_EndOfInputDecodeMode(LONG mode) override;
  HRESULT set_DecErrorCheck1(LONG mode) override;
  HRESULT set_DecErrorCheck2(LONG mode) override;
  HRESULT set_ThreadNum(LONG threads) override;
  HRESULT put_ColorRangeMode(LONG mode) override;
  HRESULT put_DecodeBufferCount(LONG pictures) override;
  HRESULT put_LargeOutputMode(LONG on) override;
  // Both IH264Decoder's and IDecoder3's.
  HRESULT put_OutputRect(LONG width, LONG height) override { return SetRect(width, height); }
};

}  // namespace quenlark::filters
