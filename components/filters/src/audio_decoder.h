// The audio decoders: the packet handler's frames in, 16-bit PCM out, with
// libavcodec on the upstream streaming thread.
//   kind 0 (CLSID_AudioDecoder): G.726 in RFC 3551 packing (Audio /
//     VoiceKind0; the code-word size in the wave format's wBitsPerSample),
//     8 kHz mono out.
//   kind 2 (CLSID_AudioDecoder2, IAudioDecoder2): AAC (Audio / VoiceKind2;
//     the AudioSpecificConfig after the wave format), out at the stream's
//     rate; stereo mode 1 keeps two channels, 0 mixes them to one.
// The output type of the connection is the one the input type gives; a
// sample whose format differs (a new configuration in mid-stream) carries
// its own PCM type. A frame without bytes (a gap the packet handler found)
// and a frame the codec refuses, counted, leave silence of their length (the
// media time's span, else the times') in their place; decoding goes on with
// the next.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quenlark::filters {

class AudioDecoderBase : public plat::BaseFilter, public IVideoFilterCounters {
 public:
  AudioDecoderBase(plat::REFCLSID clsid, const plat::GUID& input_subtype);
  ~AudioDecoderBase() override;

  HRESULT GetCounters(VideoFilterCounters* counters) override;

  HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(plat::BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(plat::BaseInputPin& pin, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;
  void OnInactive() override;

 protected:
  std::atomic<LONG> stereo_{0};

 private:
  // The codec for an input type; false when it cannot be opened.
  bool Open(const plat::AM_MEDIA_TYPE& mt);
  void Close();
  // Rate and channels out for an input type (0, 0 when it says none).
  void OutputFormat(const plat::AM_MEDIA_TYPE& mt, int* rate, int* channels) const;
  HRESULT DeliverFrame(plat::REFERENCE_TIME start, bool timed);
  HRESULT DeliverSilence(plat::REFERENCE_TIME start, bool timed, int64_t span_100ns);

  const plat::GUID input_subtype_;
  std::mutex lock_;  // counters
  VideoFilterCounters counters_;
  // The streaming thread's:
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  plat::MediaType codec_type_;  // the input type the codec was opened for
  int out_rate_ = 0, out_channels_ = 0;  // of the connection's type
  int sent_rate_ = 0, sent_channels_ = 0;  // of the last sample out
  std::vector<int16_t> pcm_;

  plat::BaseInputPin in_{*this, "Input"};
  plat::BaseOutputPin out_{*this, "Output"};
};

class G726DecoderFilter : public AudioDecoderBase {
 public:
  G726DecoderFilter();
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);
};

class AacDecoderFilter : public AudioDecoderBase, public IAudioDecoder2 {
 public:
  AacDecoderFilter();
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  HRESULT put_StereoMode(LONG stereo) override;
  HRESULT get_StereoMode(LONG* stereo) override;
  // 1 only: 16-bit PCM is the one output.
  HRESULT put_OutputMode(LONG mode) override { return mode == 1 ? plat::S_OK : plat::E_INVALIDARG; }
  // No effect: the decoder posts nothing.
  HRESULT put_MessagehWnd(HWND) override { return plat::S_OK; }
};

}  // namespace quenlark::filters
