#include "plat/audio.h"

namespace plat {

const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

namespace {

MediaType AudioType(REFGUID subtype, WORD tag, WORD bits, DWORD rate_hz, WORD channels) {
  MediaType mt;
  AM_MEDIA_TYPE* m = mt.Put();
  WAVEFORMATEX wf{};
  wf.wFormatTag = tag;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate_hz;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wf.nAvgBytesPerSec = rate_hz * wf.nBlockAlign;
  m->majortype = MEDIATYPE_Audio;
  m->subtype = subtype;
  m->bFixedSizeSamples = TRUE;
  m->lSampleSize = wf.nBlockAlign;
  m->formattype = FORMAT_WaveFormatEx;
  if (FAILED(mt.SetFormat(&wf, sizeof wf))) return MediaType();
  return mt;
}

}  // namespace

MediaType AudioPcmType(DWORD rate_hz, WORD channels) {
  return AudioType(MEDIASUBTYPE_PCM, kWaveFormatPcm, 16, rate_hz, channels);
}

MediaType AudioMuLawType(DWORD rate_hz, WORD channels) {
  return AudioType(MEDIASUBTYPE_PCMU, kWaveFormatMuLaw, 8, rate_hz, channels);
}

}  // namespace plat
