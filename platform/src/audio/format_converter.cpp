// The format converter: G.711 µ-law in, 16-bit PCM out at the same rate and
// channel count, on the upstream streaming thread. A sample without bytes
// stands for a gap upstream: silence of its media time's span (else its
// times') goes out in its place.
#include <algorithm>
#include <cstring>

#include "audio_internal.h"
#include "plat/audio.h"
#include "plat/com_create.h"
#include "plat/graph_base.h"

namespace plat {

int16_t MuLawToLinear(uint8_t code) {
  const unsigned u = static_cast<uint8_t>(~code);
  const int exponent = (u >> 4) & 7;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}

namespace {

class FormatConverter;

// The output pin with its stream configuration.
class ConverterOutputPin : public BaseOutputPin, public IAMStreamConfig {
 public:
  ConverterOutputPin(BaseFilter& filter, const char* name) : BaseOutputPin(filter, name) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMStreamConfig) return ComAnswer(static_cast<IAMStreamConfig*>(this), ppv);
    return BaseOutputPin::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return BaseOutputPin::AddRef(); }
  ULONG Release() override { return BaseOutputPin::Release(); }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override;
};

class FormatConverter : public BaseFilter {
 public:
  FormatConverter() : BaseFilter(CLSID_AudioFormatConverter) {}
  static ComModule& Module() { return PlatformModule(); }

  HRESULT CheckMediaType(BasePin& pin, const AM_MEDIA_TYPE& mt) override {
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    if (mt.majortype != MEDIATYPE_Audio || !wf || wf->nChannels < 1 || wf->nChannels > 2 || wf->nSamplesPerSec < 1000 ||
        wf->nSamplesPerSec > 192000)
      return GRAPH_E_TYPE_NOT_ACCEPTED;
    if (&pin == &in_) return mt.subtype == MEDIASUBTYPE_PCMU && wf->wBitsPerSample == 8 ? S_OK : GRAPH_E_TYPE_NOT_ACCEPTED;
    if (mt.subtype != MEDIASUBTYPE_PCM || wf->wBitsPerSample != 16) return GRAPH_E_TYPE_NOT_ACCEPTED;
    const MediaType input = in_.CurrentMediaType();
    const WAVEFORMATEX* in = input.empty() ? nullptr : WaveFormatOf(input.get());
    if (in && (in->nSamplesPerSec != wf->nSamplesPerSec || in->nChannels != wf->nChannels))
      return GRAPH_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  // The output proposes the type SetFormat gave, else PCM of the input's
  // rate and channels (8 kHz mono before the input is connected).
  HRESULT GetMediaType(BasePin& pin, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (&pin != &out_ || index != 0) return GRAPH_E_NO_MORE_ITEMS;
    const MediaType proposal = Proposal();
    return CopyMediaType(mt, &proposal.get());
  }

  HRESULT DecideBufferSize(BaseOutputPin&, LONG* count, LONG* size_bytes) override {
    *count = 4;
    *size_bytes = 2 * kChunkBytes;
    return S_OK;
  }

  HRESULT OnReceive(BaseInputPin&, IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = sample->GetTime(&start, &end) == S_OK;
    const bool gap = length == 0;
    if (gap) length = GapBytes(sample, timed ? end - start : 0);
    for (LONG done = 0; done < length; done += kChunkBytes) {
      const LONG n = std::min<LONG>(kChunkBytes, length - done);
      ComPtr<IMediaSample> out;
      HRESULT hr = out_.GetDeliveryBuffer(out.Put());
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      if (gap) {
        std::memset(dst, 0, 2 * static_cast<size_t>(n));
      } else {
        for (LONG i = 0; i < n; ++i) {
          const int16_t v = MuLawToLinear(data[done + i]);
          std::memcpy(dst + 2 * i, &v, 2);
        }
      }
      out->SetActualDataLength(2 * n);
      if (timed && done == 0) out->SetTime(&start, &end);
      if (done == 0 && sample->IsDiscontinuity() == S_OK) out->SetDiscontinuity(TRUE);
      if (FAILED(hr = out_.Deliver(out.get()))) return hr;
    }
    return S_OK;
  }

  // The µ-law bytes a gap of the sample's media time span (else span_100ns)
  // stands for, at the output's rate and channels, whole frames.
  LONG GapBytes(IMediaSample* sample, REFERENCE_TIME span_100ns) {
    LONGLONG position = 0, position_end = 0;
    if (sample->GetMediaTime(&position, &position_end) == S_OK) span_100ns = position_end - position;
    const MediaType output = out_.CurrentMediaType();
    const WAVEFORMATEX* wf = output.empty() ? nullptr : WaveFormatOf(output.get());
    if (!wf || span_100ns <= 0) return 0;
    const LONGLONG frames = std::min<LONGLONG>(span_100ns, 100000000) * wf->nSamplesPerSec / 10000000;
    return static_cast<LONG>(frames * wf->nChannels);
  }

  MediaType Proposal() {
    std::lock_guard<std::mutex> g(format_lock_);
    if (!wanted_.empty()) return wanted_;
    const MediaType input = in_.CurrentMediaType();
    const WAVEFORMATEX* in = input.empty() ? nullptr : WaveFormatOf(input.get());
    return in ? AudioPcmType(in->nSamplesPerSec, in->nChannels) : AudioPcmType(8000, 1);
  }

  HRESULT SetWanted(const AM_MEDIA_TYPE& mt) {
    HRESULT hr = CheckMediaType(out_, mt);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard<std::mutex> g(format_lock_);
      wanted_ = MediaType(mt);
    }
    // A connected output reconnects with the new type. The graph takes its
    // own lock before the filters', so it is called without ours.
    ComPtr<IPin> peer;
    IFilterGraph* g_manager = nullptr;
    {
      std::lock_guard<std::recursive_mutex> g(state_lock());
      if (FAILED(out_.ConnectedTo(peer.Put()))) return S_OK;
      if (state() != State_Stopped) return GRAPH_E_NOT_STOPPED;
      g_manager = graph();
    }
    if (!g_manager) return E_UNEXPECTED;
    g_manager->Disconnect(peer.get());
    g_manager->Disconnect(&out_);
    return g_manager->ConnectDirect(&out_, peer.get(), &mt);
  }

  // Samples of more µ-law bytes are cut into output samples of this many.
  static constexpr LONG kChunkBytes = 16384;

 private:
  std::mutex format_lock_;
  MediaType wanted_;
  BaseInputPin in_{*this, "In"};
  ConverterOutputPin out_{*this, "Out"};
};

HRESULT ConverterOutputPin::GetFormat(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  MediaType current = CurrentMediaType();
  if (current.empty()) current = static_cast<FormatConverter&>(filter()).Proposal();
  *mt = CreateMediaType(&current.get());
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConverterOutputPin::SetFormat(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return static_cast<FormatConverter&>(filter()).SetWanted(*mt);
}

template <class T>
HRESULT GetBuiltin(REFCLSID asked, REFIID riid, void** ppv) {
  return ClassFactory<T>::Get(asked, asked, riid, ppv);
}

const bool registered = [] {
  RegisterBuiltinClass(CLSID_AudioFormatConverter, &GetBuiltin<FormatConverter>);
  return true;
}();

}  // namespace

void RegisterFormatConverter() { (void)registered; }

}  // namespace plat
