// Audio in the media graph: the wave format of PCM and µ-law types, the
// format converter and the two audio renderers, their volume interface and
// the stream-configuration interface of the converter's output pin.
//
// - CLSID_AudioFormatConverter: input Audio / PCMU (8-bit G.711 µ-law, any
//   rate, 1 or 2 channels), output Audio / PCM 16-bit at the same rate and
//   channel count. Its output pin answers IAMStreamConfig; SetFormat on a
//   connected pin reconnects it with the new type (a rate or channel count
//   other than the input's is refused: the converter does not resample).
// - CLSID_WaveOutRenderer and CLSID_DirectSoundRenderer: input Audio / PCM
//   16-bit (1 or 2 channels, 8 to 192 kHz), played to the sound server's
//   default sink through PulseAudio's asynchronous API. The two differ only
//   in the stream name the server lists ("Quenlark wave-out" and "Quenlark
//   direct sound"). Creation fails when no sound server answers within 2 s.
//   Samples are copied into a ring of kRendererBuffer_ms; what does not fit
//   (a server that stalls or went away) is dropped and counted, so neither
//   Receive nor Stop waits. A sample may carry a new PCM type (the decoders'
//   format changes): the stream is set up again for it.
// - IBasicAudio: the renderers' volume (hundredths of a dB, -10000 silence
//   .. 0 full) and balance (-10000 left only .. 10000 right only), applied
//   to the samples as they are queued. The graph manager answers it too and
//   passes each call to every renderer in its graph (E_NOTIMPL when it holds
//   none).
// - IAudioRendererControl: the start delay (the renderer plays silence for
//   that long when the graph next runs) and the renderer's clock, which the
//   Play Back filter follows for lip sync.
#pragma once

#include <cstdint>

#include "plat/com_base.h"
#include "plat/graph.h"

namespace plat {

#pragma pack(push, 1)
// The format block of an audio type (FORMAT_WaveFormatEx): 18 bytes.
struct WAVEFORMATEX {
  WORD wFormatTag;  // kWaveFormatPcm or kWaveFormatMuLaw
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of extra format data after the structure
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

inline constexpr WORD kWaveFormatPcm = 1;
inline constexpr WORD kWaveFormatMuLaw = 7;

// The wave format of an audio type when its format type is
// FORMAT_WaveFormatEx and its block is large enough; else nullptr.
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& mt);
// Audio / PCM (16-bit) or Audio / PCMU (8-bit) with its wave format.
MediaType AudioPcmType(DWORD rate_hz, WORD channels);
MediaType AudioMuLawType(DWORD rate_hz, WORD channels);

inline constexpr CLSID CLSID_AudioFormatConverter{0x3B6E26D0, 0x81C1, 0x4F0A, {0x9E, 0x7B, 0x52, 0x1D, 0x4E, 0x0C, 0x7A, 0x11}};
inline constexpr CLSID CLSID_WaveOutRenderer{0x4D0A81E5, 0x2C6F, 0x4B8E, {0xA1, 0x33, 0x6C, 0x2F, 0x90, 0xB4, 0x55, 0x21}};
inline constexpr CLSID CLSID_DirectSoundRenderer{0x8E71C4A2, 0x5F3D, 0x4D29, {0x8B, 0x6A, 0x0F, 0x93, 0x7E, 0x21, 0xC4, 0x3C}};

inline constexpr IID IID_IAMStreamConfig{0xC61A4B35, 0x77D2, 0x4E8B, {0x9F, 0x14, 0x2A, 0x65, 0xD1, 0x0E, 0x83, 0x47}};
inline constexpr IID IID_IBasicAudio{0x1F0E6D92, 0xB3A4, 0x4C57, {0x87, 0x2E, 0x6D, 0x11, 0xC0, 0x9A, 0x3E, 0x58}};
inline constexpr IID IID_IAudioRendererControl{0x6A2C8F14, 0x9D3B, 0x47E0, {0xB5, 0x61, 0x3E, 0x7A, 0x08, 0xD2, 0x94, 0x6F}};

// Stream names of the two renderers, as the sound server lists them.
inline constexpr char kWaveOutStreamName[] = "Quenlark wave-out";
inline constexpr char kDirectSoundStreamName[] = "Quenlark direct sound";
// What a renderer holds at most before it drops.
inline constexpr int kRendererBuffer_ms = 2000;

class IAMStreamConfig : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IAMStreamConfig;
  // The pin's current type (the connection's, else its first proposal): a
  // new copy the caller frees with DeleteMediaType.
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
  // The type the pin proposes from now on; a connected pin reconnects with it.
  virtual HRESULT SetFormat(const AM_MEDIA_TYPE* mt) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

class IBasicAudio : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IBasicAudio;
  virtual HRESULT put_Volume(LONG volume) = 0;  // -10000..0, else E_INVALIDARG
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;  // -10000..10000
  virtual HRESULT get_Balance(LONG* balance) = 0;

 protected:
  ~IBasicAudio() = default;
};

class IAudioRendererControl : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IAudioRendererControl;
  // Silence this long before the first sample when the graph next runs.
  virtual HRESULT put_StartDelay(LONG delay_ms) = 0;
  // The sample time now at the speaker (100 ns units): the time stamp of
  // the sample the server plays now (its latency counted), from the run of
  // continuous sample times it lies in (a gap or a jump of the times starts
  // a new run). S_FALSE and 0 while no timed sample plays.
  virtual HRESULT get_PlayingTime(REFERENCE_TIME* time_100ns) = 0;
  // Samples dropped because the ring was full, and underruns.
  virtual HRESULT get_Dropped(LONGLONG* samples, LONGLONG* underruns) = 0;

 protected:
  ~IAudioRendererControl() = default;
};

}  // namespace plat
