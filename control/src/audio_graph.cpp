// The audio branch of the live graph, its configuration steps, the volume,
// the audio properties and the synchronisation log (see the "audio branch"
// block of quenlark_ctrl.h).
#include <sys/time.h>

#include <cstdio>
#include <fstream>

#include "ctrl_window.h"
#include "media_graph_internal.h"
#include "plat/com_create.h"
#include "plat/paths.h"
#include "property_access.h"
#include "rtsp_live/rtsp_live.h"

namespace quenlark {

using namespace plat;
using namespace quenlark::filters;
using graph::Query;

namespace {

constexpr const char kAVSyncLogFile[] = "C:\\AVSync_log.txt";


// Creates the filter and adds it to graph; *created tells a filter that could
// not be created from one the graph refused.
HRESULT CreateAudioFilter(IGraphBuilder* graph, REFCLSID clsid, ComPtr<IBaseFilter>* out, bool* created = nullptr) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->PutVoid());
  if (SUCCEEDED(hr) && !*out) hr = E_POINTER;
  if (created) *created = SUCCEEDED(hr);
  if (SUCCEEDED(hr)) hr = graph ? graph->AddFilter(out->get(), nullptr) : E_UNEXPECTED;
  if (FAILED(hr)) out->Reset();
  return hr;
}

}  // namespace

LONG CQuenlarkCtrl::AudioQueueMinimum(LONG voice_buffer_ms, LONG voice_interval_ms) {
  const LONG n = voice_interval_ms > 0 ? voice_buffer_ms / voice_interval_ms : 1;
  return n < 1 ? 1 : n;
}

// ---- building -------------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::AudioFilterSet(int kind) {
  if (kind != kGraphLive) return S_OK;
  IGraphBuilder* graph = m_pGraph.get();
  HRESULT hr;
  m_nAudioBuilt = 1;  // from here on FilterStop releases what is held
  // 1. TransMethod 2: the audio RTP receiver.
  if (m_nTransMethod == 2) {
    if (FAILED(hr = CreateAudioFilter(graph, CLSID_AudioRtpReceiver, &m_pAudioRtpReceiver))) return hr;
    if (FAILED(hr = SetupPins(m_pAudioRtpReceiver.get(), nullptr, &m_pAudioReceiverOutputPin))) return hr;
  }
  // 2. The packet handler.
  if (FAILED(hr = CreateAudioFilter(graph, CLSID_AudioRph, &m_pAudioRph))) return hr;
  if (FAILED(hr = SetupPins(m_pAudioRph.get(), &m_pAudioRphInputPin, &m_pAudioRphOutputPin))) return hr;
  // 3. The decoder by the voice kind; the two of our own are shown to the host when they
  //    cannot be created.
  static const CLSID* const kDecoders[] = {&CLSID_AudioDecoder, &CLSID_AudioFormatConverter, &CLSID_AudioDecoder2};
  const LONG voice_kind = m_nVoiceKind >= 0 && m_nVoiceKind <= 2 ? m_nVoiceKind : 0;
  bool created = false;
  if (FAILED(hr = CreateAudioFilter(graph, *kDecoders[voice_kind], &m_pAudioDecoder, &created))) {
    if (!created && voice_kind != 1 && m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, voice_kind == 0 ? 621 : 622);
    return hr;
  }
  if (FAILED(hr = SetupPins(m_pAudioDecoder.get(), &m_pAudioDecoderInputPin, &m_pAudioDecoderOutputPin))) return hr;
  // 4. The renderer by the output style.
  const CLSID& renderer = m_nVoiceOutputStyle == 0 || m_nVoiceOutputStyle == 1 ? CLSID_WaveOutRenderer
                                                                               : CLSID_DirectSoundRenderer;
  if (FAILED(hr = CreateAudioFilter(graph, renderer, &m_pAudioRender))) return hr;
  return SetupPins(m_pAudioRender.get(), &m_pAudioRenderInputPin, nullptr);
}

HRESULT CQuenlarkCtrl::AudioFilterConnect(int kind) {
  if (kind != kGraphLive) return S_OK;
  if (!m_pGraph) return E_UNEXPECTED;
  IPin* source = m_nTransMethod == 2 ? m_pAudioReceiverOutputPin.get() : m_pRTSPReceiverOutputPin_Audio.get();
  const std::pair<IPin*, IPin*> links[] = {{source, m_pAudioRphInputPin.get()},
                                           {m_pAudioRphOutputPin.get(), m_pAudioDecoderInputPin.get()},
                                           {m_pAudioDecoderOutputPin.get(), m_pAudioRenderInputPin.get()}};
  HRESULT hr = S_OK;
  for (const auto& [out, in] : links)
    if (FAILED(hr = m_pGraph->ConnectDirect(out, in, nullptr))) return hr;
  if (m_nVoiceKind == 1) {
    // The converter's output: 8 kHz mono 16-bit PCM.
    ComPtr<IAMStreamConfig> config;
    if (FAILED(hr = Query(m_pAudioDecoderOutputPin.get(), IID_IAMStreamConfig, &config))) return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(hr = config->GetFormat(&mt)) || !mt) return FAILED(hr) ? hr : E_POINTER;
    if (WAVEFORMATEX* wf = mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX)
                               ? reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)
                               : nullptr) {
      wf->nChannels = 1;
      wf->nSamplesPerSec = 8000;
      wf->wBitsPerSample = 16;
      wf->nBlockAlign = 2;
      wf->nAvgBytesPerSec = 16000;
    }
    hr = config->SetFormat(mt);
    DeleteMediaType(mt);
    return hr;
  }
  if (m_nVoiceKind == 2) {
    ComPtr<IAudioDecoder2> decoder;
    if (SUCCEEDED(Query(m_pAudioDecoder.get(), IID_IAudioDecoder2, &decoder))) {
      decoder->put_StereoMode(m_byVoiceFormat >= 6 && m_byVoiceFormat <= 8 ? 1 : 0);
      decoder->put_OutputMode(1);
      decoder->put_MessagehWnd(m_hWnd);
    }
  }
  return hr;
}

// ---- dismantling -------------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::AudioFilterDisconnect(int) {
  const bool source_held = m_pAudioReceiverOutputPin || (m_pRTSPReceiverOutputPin_Audio && m_nAudioBuilt);
  IPin* const pins[] = {m_pAudioReceiverOutputPin.get(),
                        m_nAudioBuilt ? m_pRTSPReceiverOutputPin_Audio.get() : nullptr,
                        source_held ? m_pAudioRphInputPin.get() : nullptr,
                        m_pAudioRphOutputPin.get(),
                        m_pAudioRphOutputPin ? m_pAudioDecoderInputPin.get() : nullptr,
                        m_pAudioDecoderOutputPin.get(),
                        m_pAudioRenderInputPin.get()};
  for (IPin* pin : pins) {
    if (!pin) continue;
    const HRESULT hr = m_pGraph ? m_pGraph->Disconnect(pin) : E_FAIL;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CQuenlarkCtrl::AudioFilterRelease(int kind) { return ReleaseAudioBranch(kind, false); }

HRESULT CQuenlarkCtrl::ReleaseAudioBranch(int kind, bool past_failures) {
  HRESULT first = AudioFilterDisconnect(kind);
  if (FAILED(first) && !past_failures) return first;
  // Out of the graph and released. A failed removal ends the release, the
  // filter and what follows held, unless going past failures: then it goes
  // all the same (the graph's own reference goes with the graph manager).
  auto remove = [&](ComPtr<IBaseFilter>& filter) {
    const HRESULT hr = filter && m_pGraph ? m_pGraph->RemoveFilter(filter.get()) : S_OK;
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    if (SUCCEEDED(hr) || past_failures) filter.Reset();
    return SUCCEEDED(hr) || past_failures;
  };
  if (m_pAudioRtpReceiver) {
    ComPtr<IRtpReceiver> receiver;
    if (SUCCEEDED(Query(m_pAudioRtpReceiver.get(), IID_IRtpReceiver, &receiver)) && m_nAudioSocketOpen) {
      receiver->close_Socket();
      m_nAudioSocketOpen = 0;  // its own flag: the video receiver's stays
    }
    m_pAudioReceiverOutputPin.Reset();
    if (!remove(m_pAudioRtpReceiver)) return first;
  }
  m_nAudioSocketOpen = 0;  // no receiver, or its socket went with it
  // The RTSP receiver's audio pin, disconnected above: the receiver itself
  // stays with the video chain.
  if (m_nAudioBuilt) m_pRTSPReceiverOutputPin_Audio.Reset();
  m_pAudioRphInputPin.Reset();
  m_pAudioRphOutputPin.Reset();
  if (!remove(m_pAudioRph)) return first;
  m_pAudioDecoderInputPin.Reset();
  m_pAudioDecoderOutputPin.Reset();
  if (!remove(m_pAudioDecoder)) return first;
  m_pAudioRenderInputPin.Reset();
  if (!remove(m_pAudioRender)) return first;
  m_pIBasicAudio.Reset();
  m_nAudioBuilt = 0;
  m_nAudioOn = 0;
  return first;
}

// ---- configuration -------------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::set_AudioReceiver() {
  if (!m_pAudioRtpReceiver) return E_FAIL;
  ComPtr<IReceiverLog> log;
  HRESULT hr = Query(m_pAudioRtpReceiver.get(), IID_IReceiverLog, &log);
  if (FAILED(hr)) return hr;
  log.Reset();
  ComPtr<IRtpReceiver> rx;
  if (FAILED(hr = Query(m_pAudioRtpReceiver.get(), IID_IRtpReceiver, &rx))) return hr;
  const bool multicast = m_nMultiCastMode == 1;
  if (FAILED(hr = rx->put_UseMulticastFlag(m_nMultiCastMode))) return hr;
  if (multicast) {
    if (FAILED(hr = rx->put_IPAddress(props::CutUtf8(m_strMultiCastAddr, 255).c_str()))) return hr;
    m_nAudioDelay = 0;
  } else {
    if (FAILED(hr = rx->put_FixUDPPort(m_nFixUDPPort))) return hr;
    m_nAudioDelay = m_nAVSyncMode != 0 ? 300 : 0;
  }
  if (FAILED(hr = rx->put_ReceivePort(m_nAudioUDPPort))) {
    if (multicast && m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, 35);
    return hr;
  }
  if (FAILED(hr = rx->open_Socket())) {
    const LPARAM err = multicast ? 35 : m_nFixUDPPort == 1 ? 36 : 0;
    if (err && m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, err);
    return hr;
  }
  m_nAudioSocketOpen = 1;
  return hr;
}

HRESULT CQuenlarkCtrl::set_AudioRph() {
  if (!m_pAudioRph) return E_FAIL;
  ComPtr<IReceiverLog> log;
  HRESULT hr = Query(m_pAudioRph.get(), IID_IReceiverLog, &log);
  if (FAILED(hr)) return hr;
  log.Reset();
  ComPtr<IAudioRph> rph;
  if (FAILED(hr = Query(m_pAudioRph.get(), IID_IAudioRph, &rph))) return hr;
  static const LONG kPayloadTypes[] = {97, 0, 99};
  const LONG n = AudioQueueMinimum(m_nVoiceBuffer, m_nVoiceInterval);
  // Each put in order; the first failure ends the step.
  if (FAILED(hr = rph->put_PayloadType(kPayloadTypes[m_nVoiceKind >= 0 && m_nVoiceKind <= 2 ? m_nVoiceKind : 0])) ||
      FAILED(hr = rph->put_BitRate(m_nVoiceBitRate == 1 ? 16 : m_nVoiceBitRate == 2 ? 64 : 32)) ||
      FAILED(hr = rph->put_FramesPerSample(1)) || FAILED(hr = rph->put_PacketInterval(m_nVoiceInterval)) ||
      FAILED(hr = rph->put_SilenceSuppression(0)) || FAILED(hr = rph->put_MessagehWnd(m_hWnd)) ||
      FAILED(hr = rph->put_MaxQueuingCount(2 * n)) || FAILED(hr = rph->put_MinQueuingCount(n)) ||
      FAILED(hr = rph->put_LongIntervalFlag(m_nVoiceLongInterval)) ||
      FAILED(hr = rph->put_ReceiveWaitTime(m_nReceiveWaitTime)))
    return hr;
  rph->put_StatusReportInterval(m_nShowStreamStatus != 0 ? 5 : 0);
  rph->put_SyncReportInterval(m_nAVSyncMode == 1 && m_nAVSyncPeriod_s == 0 ? 10 : m_nAVSyncPeriod_s);
  hr = rph->put_AVSyncMode(m_nAVSyncMode);
  rph->put_LatencyMode(0);
  return hr;
}

// ---- volume ------------------------------------------------------------------------------

LONG CQuenlarkCtrl::SetAudioVolume(LONG volume) {
  if (!m_pIBasicAudio) {
    if (!m_pGraph || m_nAudioMode != 1 || FAILED(Query(m_pGraph.get(), IID_IBasicAudio, &m_pIBasicAudio))) {
      m_pIBasicAudio.Reset();
      return -1;
    }
  }
  const LONG v = m_nMute ? 0 : volume;
  m_pIBasicAudio->put_Volume((v - 10) * 1000);
  m_pIBasicAudio->put_Balance(0);
  return 0;
}

// ---- synchronisation log ---------------------------------------------------------------------

void CQuenlarkCtrl::CheckAVSyncLog() {
  const auto path = MapHostPath(kAVSyncLogFile);
  m_bAVSyncLog = path && std::ifstream(*path).good();
  if (m_pJpegView) m_pJpegView->SetAVSyncLog(m_bAVSyncLog ? &CQuenlarkCtrl::AppendAVSyncLog : nullptr);
}

std::string CQuenlarkCtrl::FormatAVSyncLine(const std::tm& t, int msec, const char* text) {
  char line[64];
  std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%03d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, msec);
  return std::string(line).append(text).append("\n");
}

void CQuenlarkCtrl::WriteAVSyncLog(const char* text) const {
  if (m_bAVSyncLog) AppendAVSyncLog(text);
}

void CQuenlarkCtrl::AppendAVSyncLog(const char* text) {
  const auto path = MapHostPath(kAVSyncLogFile);
  if (!path) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  const std::string line = FormatAVSyncLine(local, static_cast<int>(now.tv_usec / 1000), text);
  // One write of the whole line in append mode: lines of several threads do
  // not interleave.
  if (FILE* f = std::fopen(path->c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// ---- properties ------------------------------------------------------------------------------

namespace {

HRESULT Out(LONG value, LONG* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

HRESULT CQuenlarkCtrl::get_AudioMode(LONG* value) { return Out(m_nAudioMode, value); }
HRESULT CQuenlarkCtrl::put_AudioMode(LONG value) {
  if (value != 0 && value != 1) return S_OK;
  m_nAudioMode = value;
  if (m_pRTSPLive) m_pRTSPLive->SetAudioMode(value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_Volume(LONG* value) { return Out(m_nVolume, value); }
HRESULT CQuenlarkCtrl::put_Volume(LONG value) {
  if (value < 0 || value > 10) return S_OK;
  m_nVolume = value;
  if (m_nAudioOn) SetAudioVolume(value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_Mute(LONG* value) { return Out(m_nMute, value); }
HRESULT CQuenlarkCtrl::put_Mute(LONG value) {
  if (value != 0 && value != 1) return S_OK;
  m_nMute = value;
  if (m_nAudioOn) SetAudioVolume(m_nVolume);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VoiceFormat(LONG* value) { return Out(m_nVoiceKind, value); }
HRESULT CQuenlarkCtrl::put_VoiceFormat(LONG value) {
  if (value >= 0 && value <= 2)
    m_nVoiceKind = value;
  else if (value >= 6 && value <= 8)
    m_nVoiceKind = 2;
  else
    return S_OK;
  m_byVoiceFormat = static_cast<unsigned char>(value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VoiceBitRate(LONG* value) { return Out(m_nVoiceBitRate, value); }
HRESULT CQuenlarkCtrl::put_VoiceBitRate(LONG value) {
  if (value >= 0 && value <= 2) m_nVoiceBitRate = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VoiceInterval(LONG* value) { return Out(m_nVoiceInterval, value); }
HRESULT CQuenlarkCtrl::put_VoiceInterval(LONG value) {
  if (value != 20 && value != 40 && value != 80 && value != 160) return S_OK;
  m_nVoiceInterval = value;
  m_nVoiceLongInterval = 1;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VoiceBuffer(LONG* value) { return Out(m_nVoiceBuffer, value); }
HRESULT CQuenlarkCtrl::put_VoiceBuffer(LONG value) {
  m_nVoiceBuffer = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_VoiceOutputStyle(LONG* value) { return Out(m_nVoiceOutputStyle, value); }
HRESULT CQuenlarkCtrl::put_VoiceOutputStyle(LONG value) {
  if (value >= 0 && value <= 2) m_nVoiceOutputStyle = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_AudioStereoMode(LONG* value) {
  if (!value) return E_POINTER;
  if (RunningGraphKind() == 0) return Out(-1, value);
  if (m_nVoiceKind != 2) return Out(0, value);
  ComPtr<IAudioDecoder2> decoder;
  LONG stereo = -1;
  if (FAILED(Query(m_pAudioDecoder.get(), IID_IAudioDecoder2, &decoder)) || decoder->get_StereoMode(&stereo) == E_FAIL)
    stereo = -1;
  return Out(stereo, value);
}

HRESULT CQuenlarkCtrl::get_AVSyncMode(LONG* value) { return Out(m_nAVSyncMode, value); }
HRESULT CQuenlarkCtrl::put_AVSyncMode(LONG value) {
  if (value != 0 && value != 1) return S_OK;
  m_nAVSyncMode = value;
  if (media::CJpegView* player = m_pJpegView) player->SetAVSyncMode(value);
  if (m_bAVSyncLog) {
    WriteAVSyncLog(value == 1 ? "V AVsync:ON" : "V AVsync:OFF");
    m_nMPEG4FluctionCtrl = value;
  }
  if (value == 1) {
    if (media::CJpegView* player = m_pJpegView) player->SetAVSyncPeriod(10);
    m_nAVSyncPeriod_s = 10;
    m_nMPEG4FluctionCtrl = 1;
  }
  return S_OK;
}

// The adjustment members: read here, handed to the JPEG player by ReStartLive.
HRESULT CQuenlarkCtrl::get_AVSyncVideoAdjustTime(LONG* value) { return Out(m_nAVSyncVideoAdjust_ms, value); }
// No effect: the adjustment is the control's own measure, not the host's.
HRESULT CQuenlarkCtrl::put_AVSyncVideoAdjustTime(LONG) { return S_OK; }
HRESULT CQuenlarkCtrl::get_AVSyncAudioAdjustTime(LONG* value) { return Out(m_nAVSyncAudioAdjust_ms, value); }
// No effect, as put_AVSyncVideoAdjustTime.
HRESULT CQuenlarkCtrl::put_AVSyncAudioAdjustTime(LONG) { return S_OK; }
// No totals are kept: 0.
HRESULT CQuenlarkCtrl::get_AVSyncVideoTotalTime(LONG* value) { return Out(0, value); }
HRESULT CQuenlarkCtrl::get_AVSyncAudioTotalTime(LONG* value) { return Out(0, value); }

HRESULT CQuenlarkCtrl::get_AudioReceiveBitRate(LONG* value) {
  if (!value) return E_POINTER;
  *value = 0;
  ComPtr<IAudioRph> rph;
  LONG bits = 0;
  if (SUCCEEDED(Query(m_pAudioRph.get(), IID_IAudioRph, &rph)) && SUCCEEDED(rph->get_ReceiveBitRate(&bits)))
    *value = bits;
  return S_OK;
}

}  // namespace quenlark
