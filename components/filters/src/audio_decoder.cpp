#include "audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plat/audio.h"

namespace quenlark::filters {

namespace {

constexpr LONG kMaxOutputBytes = 65536;

int16_t ToS16(float v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

// One sample of channel c at index i of a decoded frame, as a float.
float SampleAt(const AVFrame* f, int c, int i) {
  const int ch = f->ch_layout.nb_channels;
  switch (f->format) {
    case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float*>(f->extended_data[c])[i];
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(f->extended_data[0])[i * ch + c];
    case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const int16_t*>(f->extended_data[c])[i] / 32768.0f;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(f->extended_data[0])[i * ch + c] / 32768.0f;
    case AV_SAMPLE_FMT_S32P: return reinterpret_cast<const int32_t*>(f->extended_data[c])[i] / 2147483648.0f;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(f->extended_data[0])[i * ch + c] / 2147483648.0f;
    default: return 0.0f;
  }
}

}  // namespace

AudioDecoderBase::AudioDecoderBase(plat::REFCLSID clsid, const plat::GUID& input_subtype)
    : BaseFilter(clsid), input_subtype_(input_subtype) {}

AudioDecoderBase::~AudioDecoderBase() { Close(); }

HRESULT AudioDecoderBase::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *counters = counters_;
  return plat::S_OK;
}

void AudioDecoderBase::OutputFormat(const plat::AM_MEDIA_TYPE& mt, int* rate, int* channels) const {
  const plat::WAVEFORMATEX* wf = plat::WaveFormatOf(mt);
  *rate = 0;
  *channels = 0;
  if (!wf) return;
  if (input_subtype_ == plat::MEDIASUBTYPE_VoiceKind0) {
    *rate = 8000;
    *channels = 1;
    return;
  }
  *rate = static_cast<int>(wf->nSamplesPerSec);
  *channels = stereo_ == 1 && wf->nChannels == 2 ? 2 : 1;
}

HRESULT AudioDecoderBase::CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) {
  const plat::WAVEFORMATEX* wf = plat::WaveFormatOf(mt);
  if (mt.majortype != plat::MEDIATYPE_Audio || !wf) return plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  if (&pin == &in_) {
    if (mt.subtype != input_subtype_ || wf->nChannels < 1 || wf->nChannels > 2 || wf->nSamplesPerSec < 7350 ||
        wf->nSamplesPerSec > 96000)
      return plat::GRAPH_E_TYPE_NOT_ACCEPTED;
    if (input_subtype_ == plat::MEDIASUBTYPE_VoiceKind0 && (wf->wBitsPerSample < 2 || wf->wBitsPerSample > 5))
      return plat::GRAPH_E_TYPE_NOT_ACCEPTED;
    return plat::S_OK;
  }
  return mt.subtype == plat::MEDIASUBTYPE_PCM && wf->wBitsPerSample == 16 ? plat::S_OK : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioDecoderBase::GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) {
  if (&pin != &out_ || index != 0) return plat::GRAPH_E_NO_MORE_ITEMS;
  const plat::MediaType input = in_.CurrentMediaType();
  int rate = 8000, channels = 1;
  if (!input.empty()) OutputFormat(input.get(), &rate, &channels);
  const plat::MediaType pcm = plat::AudioPcmType(static_cast<plat::DWORD>(rate), static_cast<plat::WORD>(channels));
  return pcm.empty() ? plat::E_OUTOFMEMORY : plat::CopyMediaType(mt, &pcm.get());
}

HRESULT AudioDecoderBase::DecideBufferSize(plat::BaseOutputPin&, LONG* count, LONG* size_bytes) {
  *count = 8;
  *size_bytes = kMaxOutputBytes;
  return plat::S_OK;
}

HRESULT AudioDecoderBase::OnActive() {
  const plat::MediaType out = out_.CurrentMediaType();
  const plat::WAVEFORMATEX* wf = out.empty() ? nullptr : plat::WaveFormatOf(out.get());
  out_rate_ = sent_rate_ = wf ? static_cast<int>(wf->nSamplesPerSec) : 0;
  out_channels_ = sent_channels_ = wf ? wf->nChannels : 0;
  const plat::MediaType in = in_.CurrentMediaType();
  if (!in.empty()) Open(in.get());
  return plat::S_OK;
}

void AudioDecoderBase::OnInactive() { Close(); }

bool AudioDecoderBase::Open(const plat::AM_MEDIA_TYPE& mt) {
  Close();
  const plat::WAVEFORMATEX* wf = plat::WaveFormatOf(mt);
  if (!wf) return false;
  const bool g726 = input_subtype_ == plat::MEDIASUBTYPE_VoiceKind0;
  const AVCodec* c = avcodec_find_decoder(g726 ? AV_CODEC_ID_ADPCM_G726LE : AV_CODEC_ID_AAC);
  if (!c) return false;
  codec_ = avcodec_alloc_context3(c);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!codec_ || !frame_ || !packet_) return Close(), false;
  codec_->sample_rate = g726 ? 8000 : static_cast<int>(wf->nSamplesPerSec);
  av_channel_layout_default(&codec_->ch_layout, g726 ? 1 : wf->nChannels);
  if (g726) {
    codec_->bits_per_coded_sample = wf->wBitsPerSample;
  } else if (wf->cbSize > 0 && mt.cbFormat >= sizeof(plat::WAVEFORMATEX) + wf->cbSize) {
    codec_->extradata = static_cast<uint8_t*>(av_mallocz(wf->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec_->extradata) return Close(), false;
    std::memcpy(codec_->extradata, mt.pbFormat + sizeof(plat::WAVEFORMATEX), wf->cbSize);
    codec_->extradata_size = wf->cbSize;
  }
  if (avcodec_open2(codec_, c, nullptr) != 0) return Close(), false;
  codec_type_ = plat::MediaType(mt);
  return true;
}

void AudioDecoderBase::Close() {
  avcodec_free_context(&codec_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  codec_type_ = plat::MediaType();
}

HRESULT AudioDecoderBase::OnReceive(plat::BaseInputPin&, plat::IMediaSample* sample) {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.received;
  }
  plat::AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == plat::S_OK && attached) {
    const bool ok = CheckMediaType(in_, *attached) == plat::S_OK;
    if (ok && (codec_type_.empty() || !plat::MediaTypesEqual(codec_type_.get(), *attached))) Open(*attached);
    plat::DeleteMediaType(attached);
  }
  plat::REFERENCE_TIME start = 0, end = 0;
  bool timed = sample->GetTime(&start, &end) == plat::S_OK;
  // The length the frame stands for: its media time's span, else its times'.
  int64_t span_100ns = timed ? end - start : 0;
  LONGLONG position = 0, position_end = 0;
  if (sample->GetMediaTime(&position, &position_end) == plat::S_OK) span_100ns = position_end - position;
  plat::BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (length == 0) return DeliverSilence(start, timed, span_100ns);  // a gap upstream
  if (!codec_ || plat::FAILED(sample->GetPointer(&data)) || !data || length < 0) return plat::S_OK;
  av_packet_unref(packet_);
  if (av_new_packet(packet_, length) != 0) return plat::S_OK;
  std::memcpy(packet_->data, data, static_cast<size_t>(length));
  if (avcodec_send_packet(codec_, packet_) < 0) {
    {
      std::lock_guard<std::mutex> g(lock_);
      ++counters_.decode_errors;
    }
    return DeliverSilence(start, timed, span_100ns);
  }
  bool decoded = false;
  for (;;) {
    const int rc = avcodec_receive_frame(codec_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      {
        std::lock_guard<std::mutex> g(lock_);
        ++counters_.decode_errors;
      }
      if (!decoded) return DeliverSilence(start, timed, span_100ns);
      break;
    }
    const HRESULT hr = DeliverFrame(start, timed);
    av_frame_unref(frame_);
    if (plat::FAILED(hr)) return hr;
    decoded = true;
    timed = false;  // a later frame of the same packet has no time of its own
  }
  return plat::S_OK;
}

HRESULT AudioDecoderBase::DeliverSilence(plat::REFERENCE_TIME start, bool timed, int64_t span_100ns) {
  const int rate = sent_rate_, channels = sent_channels_;
  if (rate <= 0 || channels <= 0 || span_100ns <= 0) return plat::S_OK;
  int64_t left = std::min<int64_t>(span_100ns, 100000000) * rate / 10000000;  // 10 s at most
  const int64_t per_sample = static_cast<int64_t>(kMaxOutputBytes) / (2 * channels);
  while (left > 0) {
    const int64_t n = std::min(left, per_sample);
    plat::ComPtr<plat::IMediaSample> out;
    HRESULT hr = out_.GetDeliveryBuffer(out.Put());
    if (plat::FAILED(hr)) return hr;
    plat::BYTE* dst = nullptr;
    out->GetPointer(&dst);
    const size_t bytes = static_cast<size_t>(n) * 2 * channels;
    std::memset(dst, 0, bytes);
    out->SetActualDataLength(static_cast<LONG>(bytes));
    if (timed) {
      plat::REFERENCE_TIME stop = start + n * 10000000 / rate;
      out->SetTime(&start, &stop);
      start = stop;
    }
    if (plat::FAILED(hr = out_.Deliver(out.get()))) return hr;
    left -= n;
  }
  return plat::S_OK;
}

HRESULT AudioDecoderBase::DeliverFrame(plat::REFERENCE_TIME start, bool timed) {
  const int in_channels = frame_->ch_layout.nb_channels;
  const int n = frame_->nb_samples;
  if (in_channels < 1 || n <= 0 || frame_->sample_rate <= 0) return plat::S_OK;
  const int channels = stereo_ == 1 && in_channels >= 2 ? 2 : 1;
  pcm_.resize(static_cast<size_t>(n) * channels);
  for (int i = 0; i < n; ++i) {
    if (channels == 2) {
      pcm_[2 * i] = ToS16(SampleAt(frame_, 0, i));
      pcm_[2 * i + 1] = ToS16(SampleAt(frame_, 1, i));
    } else {
      float sum = 0;
      for (int c = 0; c < in_channels; ++c) sum += SampleAt(frame_, c, i);
      pcm_[i] = ToS16(sum / static_cast<float>(in_channels));
    }
  }
  const size_t bytes = pcm_.size() * 2;
  if (bytes > static_cast<size_t>(kMaxOutputBytes)) return plat::S_OK;
  plat::ComPtr<plat::IMediaSample> out;
  HRESULT hr = out_.GetDeliveryBuffer(out.Put());
  if (plat::FAILED(hr)) return hr;
  plat::BYTE* dst = nullptr;
  out->GetPointer(&dst);
  std::memcpy(dst, pcm_.data(), bytes);
  out->SetActualDataLength(static_cast<LONG>(bytes));
  if (timed) {
    plat::REFERENCE_TIME stop = start + static_cast<plat::REFERENCE_TIME>(n) * 10000000 / frame_->sample_rate;
    out->SetTime(&start, &stop);
  }
  if (frame_->sample_rate != sent_rate_ || channels != sent_channels_) {
    const plat::MediaType type =
        plat::AudioPcmType(static_cast<plat::DWORD>(frame_->sample_rate), static_cast<plat::WORD>(channels));
    out->SetMediaType(&type.get());
    sent_rate_ = frame_->sample_rate;
    sent_channels_ = channels;
  }
  hr = out_.Deliver(out.get());
  std::lock_guard<std::mutex> g(lock_);
  ++counters_.delivered;
  return hr;
}

G726DecoderFilter::G726DecoderFilter() : AudioDecoderBase(CLSID_AudioDecoder, plat::MEDIASUBTYPE_VoiceKind0) {}

plat::IUnknown* G726DecoderFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

AacDecoderFilter::AacDecoderFilter() : AudioDecoderBase(CLSID_AudioDecoder2, plat::MEDIASUBTYPE_VoiceKind2) {}

plat::IUnknown* AacDecoderFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IAudioDecoder2) return static_cast<IAudioDecoder2*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

HRESULT AacDecoderFilter::put_StereoMode(LONG stereo) {
  if (stereo != 0 && stereo != 1) return plat::E_INVALIDARG;
  stereo_ = stereo;
  return plat::S_OK;
}

HRESULT AacDecoderFilter::get_StereoMode(LONG* stereo) {
  if (!stereo) return plat::E_POINTER;
  *stereo = stereo_;
  return plat::S_OK;
}

}  // namespace quenlark::filters
