// The audio renderers: 16-bit PCM to the sound server's default sink through
// PulseAudio's threaded main loop. Receive runs on the upstream streaming
// thread; it writes what the stream can take without waiting (the rest is
// dropped and counted), under the main loop's lock, which no callback holds
// for long. The volume and balance are the stream's own volume on the
// server, so a change is heard at once, not after what is already buffered.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "audio_internal.h"
#include "plat/com_create.h"
#include "plat/graph_base.h"

namespace plat {

double VolumeGain(LONG volume) { return volume <= -10000 ? 0.0 : std::pow(10.0, volume / 2000.0); }

namespace {

constexpr auto kConnectWait = std::chrono::seconds(2);
// How old the server's timing may be before a reading of the playing time
// asks for more; between updates the library interpolates.
constexpr auto kTimingRefresh = std::chrono::milliseconds(100);

class AudioRenderer : public BaseFilter, public IBasicAudio, public IAudioRendererControl {
 public:
  AudioRenderer(REFCLSID clsid, const char* stream_name) : BaseFilter(clsid), stream_name_(stream_name) {}
  ~AudioRenderer() override { Shutdown(); }

  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IBasicAudio) return static_cast<IBasicAudio*>(this);
    if (riid == IID_IAudioRendererControl) return static_cast<IAudioRendererControl*>(this);
    return BaseFilter::InternalQueryInterface(riid);
  }

  // Reaches the sound server (PULSE_SERVER, else the default); a failure
  // when none answers within kConnectWait.
  HRESULT Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return E_OUTOFMEMORY;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quenlark");
    if (!context_) return E_OUTOFMEMORY;
    pa_context_set_state_callback(context_, &AudioRenderer::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return E_FAIL;
    if (pa_threaded_mainloop_start(loop_) < 0) return E_FAIL;
    const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
    pa_threaded_mainloop_lock(loop_);
    pa_context_state_t s;
    while ((s = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(s) &&
           std::chrono::steady_clock::now() < deadline) {
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pa_threaded_mainloop_lock(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
    return s == PA_CONTEXT_READY ? S_OK : E_FAIL;
  }

  // IBasicAudio
  HRESULT put_Volume(LONG volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_ = volume;
    SendVolume();
    return S_OK;
  }
  HRESULT get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
  }
  HRESULT put_Balance(LONG balance) override {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    balance_ = balance;
    SendVolume();
    return S_OK;
  }
  HRESULT get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    *balance = balance_;
    return S_OK;
  }

  // IAudioRendererControl
  HRESULT put_StartDelay(LONG delay_ms) override {
    if (delay_ms < 0) return E_INVALIDARG;
    start_delay_ms_ = delay_ms;
    return S_OK;
  }
  HRESULT get_PlayingTime(REFERENCE_TIME* time_100ns) override {
    if (!time_100ns) return E_POINTER;
    *time_100ns = 0;
    if (!loop_) return S_FALSE;
    pa_threaded_mainloop_lock(loop_);
    HRESULT hr = S_FALSE;
    pa_usec_t played = 0;
    // The stream's time counts from its start, silence of the start delay
    // included; the piece of the stream it falls in gives the sample time.
    const uint64_t rate = format_rate_.load();
    if (stream_) RefreshTiming();
    if (stream_ && rate > 0 && !pieces_.empty() && pa_stream_get_time(stream_, &played) == 0) {
      const uint64_t at = played * rate / 1000000;  // in frames
      while (pieces_.size() > 1 && pieces_[1].frame <= at) pieces_.pop_front();
      const Piece& p = pieces_.front();
      if (p.timed && p.frame <= at) {
        *time_100ns = p.start + static_cast<REFERENCE_TIME>((at - p.frame) * 10000000 / rate);
        hr = S_OK;
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return hr;
  }
  HRESULT get_Dropped(LONGLONG* samples, LONGLONG* underruns) override {
    if (!samples || !underruns) return E_POINTER;
    *samples = dropped_;
    *underruns = underruns_;
    return S_OK;
  }

  // Filter hooks.
  HRESULT CheckMediaType(BasePin&, const AM_MEDIA_TYPE& mt) override {
    return Playable(mt) ? S_OK : GRAPH_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT OnActive() override {
    const MediaType mt = in_.CurrentMediaType();
    if (mt.empty()) return S_OK;
    return OpenStream(*WaveFormatOf(mt.get()), start_delay_ms_.exchange(0));
  }
  void OnInactive() override { CloseStream(); }
  HRESULT OnReceive(BaseInputPin&, IMediaSample* sample) override {
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
      const bool ok = Playable(*attached);
      WAVEFORMATEX wf{};
      if (ok) wf = *WaveFormatOf(*attached);
      DeleteMediaType(attached);
      if (!ok) return GRAPH_E_INVALIDMEDIATYPE;
      if (wf.nSamplesPerSec != format_.nSamplesPerSec || wf.nChannels != format_.nChannels) {
        CloseStream();
        OpenStream(wf, 0);
      }
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const size_t frame = 2u * format_.nChannels;
    if (frame == 0) return S_OK;
    const size_t bytes = static_cast<size_t>(std::max<LONG>(0, sample->GetActualDataLength())) / frame * frame;
    if (bytes == 0) return S_OK;
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = sample->GetTime(&start, &end) == S_OK;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      const size_t room = pa_stream_writable_size(stream_);
      const size_t n = std::min(bytes, room / frame * frame);
      if (n > 0) {
        // Where this sample starts in the stream, and its time (a gap or a
        // jump of the times starts a new piece).
        const uint64_t at = written_bytes_ / frame;
        const Piece& last = pieces_.empty() ? Piece{} : pieces_.back();
        const bool follows = !pieces_.empty() && last.timed == timed &&
                             (!timed || std::llabs(last.start + static_cast<REFERENCE_TIME>((at - last.frame) * 10000000 /
                                                                                            format_.nSamplesPerSec) -
                                                   start) < 20000);
        if (!follows) {
          if (pieces_.size() >= kMaxPieces) pieces_.pop_front();
          pieces_.push_back({at, timed, start});
        }
      }
      if (n > 0 && pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) == 0) written_bytes_ += n;
      if (n < bytes) dropped_ += static_cast<LONGLONG>((bytes - n) / frame);
    } else {
      dropped_ += static_cast<LONGLONG>(bytes / frame);
    }
    pa_threaded_mainloop_unlock(loop_);
    return S_OK;
  }

 private:
  static bool Playable(const AM_MEDIA_TYPE& mt) {
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && wf && wf->wBitsPerSample == 16 &&
           wf->nChannels >= 1 && wf->nChannels <= 2 && wf->nSamplesPerSec >= 8000 && wf->nSamplesPerSec <= 192000;
  }

  // The stream's volume of volume_ and balance_ for its channels (mono
  // takes the left gain).
  pa_cvolume StreamVolume(uint8_t channels) const {
    const double gain = VolumeGain(volume_);
    const LONG b = balance_;
    const double left = gain * (b > 0 ? VolumeGain(-b) : 1.0), right = gain * (b < 0 ? VolumeGain(b) : 1.0);
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    cv.channels = channels;
    for (uint8_t c = 0; c < channels; ++c) cv.values[c] = pa_sw_volume_from_linear(c == 1 ? right : left);
    return cv;
  }
  // Hands the volume to the server's copy of a playing stream; no wait.
  void SendVolume() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      const pa_cvolume cv = StreamVolume(pa_stream_get_sample_spec(stream_)->channels);
      if (pa_operation* op =
              pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &cv, nullptr, nullptr))
        pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  static void OnContextState(pa_context*, void*) {}

  static void OnUnderflow(pa_stream*, void* self) { ++static_cast<AudioRenderer*>(self)->underruns_; }
  static void OnTimingDone(pa_stream*, int, void* self) { static_cast<AudioRenderer*>(self)->timing_pending_ = false; }

  // Asks the server for the stream's timing when what the library holds is
  // older than kTimingRefresh and no request is under way (main loop's lock).
  // Only readers of the playing time ask: updates of their own would wake the
  // main loop every few ms after each write.
  void RefreshTiming() {
    const auto now = std::chrono::steady_clock::now();
    if (timing_pending_ || now - timing_asked_ < kTimingRefresh || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return;
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &AudioRenderer::OnTimingDone, this)) {
      pa_operation_unref(op);
      timing_pending_ = true;
      timing_asked_ = now;
    }
  }

  // A playback stream of the format; silence of delay_ms goes first.
  HRESULT OpenStream(const WAVEFORMATEX& wf, LONG delay_ms) {
    if (!loop_) return E_UNEXPECTED;
    pa_threaded_mainloop_lock(loop_);
    format_ = wf;
    pa_sample_spec spec{PA_SAMPLE_S16LE, wf.nSamplesPerSec, static_cast<uint8_t>(wf.nChannels)};
    HRESULT hr = E_FAIL;
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
      stream_ = pa_stream_new(context_, stream_name_, &spec, nullptr);
      if (stream_) {
        const uint32_t per_ms = static_cast<uint32_t>(pa_bytes_per_second(&spec) / 1000);
        pa_buffer_attr attr{};
        attr.maxlength = per_ms * kRendererBuffer_ms;
        attr.tlength = per_ms * kRendererBuffer_ms;
        attr.prebuf = per_ms * 20;  // starts at once: the packet handler's queue is the jitter buffer
        // Requests for more come in steps of 250 ms, not the server's 20 ms: the
        // samples are written as they arrive, so this only spares wake-ups.
        attr.minreq = per_ms * 250;
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_underflow_callback(stream_, &AudioRenderer::OnUnderflow, this);
        // Timing interpolated between the updates a reading of the playing
        // time asks for (RefreshTiming).
        const auto flags = PA_STREAM_INTERPOLATE_TIMING;
        const pa_cvolume cv = StreamVolume(spec.channels);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, &cv, nullptr) == 0) hr = S_OK;
      }
    }
    written_bytes_ = 0;
    pieces_.clear();
    timing_pending_ = false;  // the stream before may have left one unanswered
    timing_asked_ = {};
    format_rate_ = wf.nSamplesPerSec;
    pa_threaded_mainloop_unlock(loop_);
    if (FAILED(hr)) {
      CloseStream();
      return S_OK;  // no server: samples are dropped, the graph still runs
    }
    WaitStreamReady();
    if (delay_ms > 0) {
      std::vector<uint8_t> silence(static_cast<size_t>(delay_ms) * wf.nSamplesPerSec / 1000 * 2 * wf.nChannels);
      pa_threaded_mainloop_lock(loop_);
      if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY &&
          pa_stream_write(stream_, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE) == 0)
        written_bytes_ += silence.size();
      pa_threaded_mainloop_unlock(loop_);
    }
    return S_OK;
  }

  void WaitStreamReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    pa_threaded_mainloop_lock(loop_);
    while (stream_ && pa_stream_get_state(stream_) == PA_STREAM_CREATING && std::chrono::steady_clock::now() < deadline) {
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  void CloseStream() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pieces_.clear();
    pa_threaded_mainloop_unlock(loop_);
  }

  void Shutdown() {
    CloseStream();
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  const char* stream_name_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Under the main loop's lock:
  pa_stream* stream_ = nullptr;
  uint64_t written_bytes_ = 0;
  bool timing_pending_ = false;  // a timing update under way
  std::chrono::steady_clock::time_point timing_asked_{};
  // The stream in pieces of continuous sample times (or untimed), by the
  // frame each starts at; the oldest is the one playing.
  struct Piece {
    uint64_t frame = 0;
    bool timed = false;
    REFERENCE_TIME start = 0;
  };
  static constexpr size_t kMaxPieces = 256;
  std::deque<Piece> pieces_;
  std::atomic<uint64_t> format_rate_{0};
  // The streaming thread's:
  WAVEFORMATEX format_{};
  // Any thread:
  std::atomic<LONG> volume_{0}, balance_{0}, start_delay_ms_{0};
  std::atomic<LONGLONG> dropped_{0}, underruns_{0};

  BaseInputPin in_{*this, "Audio Input pin (rendered)"};
};

class WaveOutRenderer : public AudioRenderer {
 public:
  WaveOutRenderer() : AudioRenderer(CLSID_WaveOutRenderer, kWaveOutStreamName) {}
  static ComModule& Module() { return PlatformModule(); }
};

class DirectSoundRenderer : public AudioRenderer {
 public:
  DirectSoundRenderer() : AudioRenderer(CLSID_DirectSoundRenderer, kDirectSoundStreamName) {}
  static ComModule& Module() { return PlatformModule(); }
};

// Creation reaches the sound server first: without one there is no renderer.
template <class T>
class RendererFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return 2; }  // static
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComObject<T>* object = new (std::nothrow) ComObject<T>();
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr = object->Connect();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

template <class T>
HRESULT GetRendererFactory(REFCLSID, REFIID riid, void** ppv) {
  static RendererFactory<T> factory;
  return factory.QueryInterface(riid, ppv);
}

const bool registered = [] {
  RegisterBuiltinClass(CLSID_WaveOutRenderer, &GetRendererFactory<WaveOutRenderer>);
  RegisterBuiltinClass(CLSID_DirectSoundRenderer, &GetRendererFactory<DirectSoundRenderer>);
  return true;
}();

}  // namespace

void RegisterAudioRenderers() { (void)registered; }

}  // namespace plat
