// The media graph: building, running and dismantling the one graph of the
// control (see the "Media graph" block of quenlark_ctrl.h for the model and
// the contract the commands rely on).
//
// Every step that fails records its step code (SetGraphStep) and writes a
// trace line "<label> <operation> Err : 0x%X" through TraceLog. Tear-down
// works from what is held, never from the current settings: every filter,
// pin and interface member is null when absent, and the video RTP receiver's
// socket flag records how its socket was opened.
#include <cstring>

#include "ctrl_window.h"
#include "media_graph_internal.h"
#include "plat/com_create.h"
#include "plat/sync.h"
#include "plat/trace.h"
#include "sample_grabber_cb.h"

namespace quenlark {

using namespace plat;
using namespace quenlark::filters;
using graph::StepFailed;

namespace {

// Longest wait in FilterStop for a sample callback under way. The trace text there spells out 2000
// ms, so change both together.
constexpr DWORD kCallbackWait_ms = 2000;

// TransMethod splits into two receivers: 0, 1, 2 and 5 use the RTP receiver, 3 and 4 the RTSP
// receiver. FilterSet, FilterConf and FilterConnect must agree on the split, since the second
// configures and the third joins what the first created.
bool IsRtpTransport(LONG trans_method) {
  return trans_method == 0 || trans_method == 1 || trans_method == 2 || trans_method == 5;
}
bool IsRtspTransport(LONG trans_method) { return trans_method == 3 || trans_method == 4; }

// What one filter of the chain is to FilterSet: its label and step codes.
struct FilterStep {
  const char* label;
  // Step codes for creating the filter, adding it to the graph and finding its pins.
  int create_code, add_code, pins_code;
};

// The codes name a stage of the chain rather than one filter: 5 is shared by three receivers, and
// 9 is the creation of the RTSP receiver as well as of a packet handler. The label in the trace
// line tells them apart.
constexpr FilterStep kRtpReceiver{"RTP Receiver", 5, 6, 7};
constexpr FilterStep kRtspReceiver{"RTSP Receiver", 9, 6, 7};
constexpr FilterStep kHttpReceiver{"HTTP Receiver", 5, 6, 7};
constexpr FilterStep kFileReceiver{"FILE Receiver", 5, 6, 7};
constexpr FilterStep kRph{"RTP RPH", 9, 10, 11};
constexpr FilterStep kH264Rph{"H264 RTP RPH", 9, 10, 11};
constexpr FilterStep kMpeg4Decoder{"MPEG4 Decoder", 13, 14, 15};
constexpr FilterStep kH264Decoder{"H264 Decoder", 13, 14, 15};
constexpr FilterStep kPlayBackStep{"PLAY BACK", 13, 14, 15};
constexpr FilterStep kRender{"Render", 17, 18, 19};
constexpr FilterStep kGrabber{"SampleGrabber", 139, 140, 144};

// Creates the filter of clsid into *out. A failure is traced and recorded.
HRESULT CreateFilterOf(CQuenlarkCtrl& c, REFCLSID clsid, const FilterStep& step, ComPtr<IBaseFilter>* out) {
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->PutVoid());
  // A success without an object counts as a failure too and becomes E_POINTER, so callers that
  // test FAILED never go on with an empty pointer.
  if (FAILED(hr) || !*out) {
    out->Reset();
    return StepFailed(c, step.create_code, step.label, "CoCreateInstance", FAILED(hr) ? hr : E_POINTER);
  }
  return hr;
}

// Adds the created filter to the graph; one that cannot be added is let go
// at once (it holds nothing of the graph).
HRESULT AddToGraph(CQuenlarkCtrl& c, IGraphBuilder* graph, const FilterStep& step, ComPtr<IBaseFilter>* filter,
                   const char* name = nullptr) {
  const HRESULT hr = graph ? graph->AddFilter(filter->get(), name) : E_UNEXPECTED;
  if (FAILED(hr)) {
    filter->Reset();
    return StepFailed(c, step.add_code, step.label, "AddFilter", hr);
  }
  return hr;
}

HRESULT CreateAndAdd(CQuenlarkCtrl& c, IGraphBuilder* graph, REFCLSID clsid, const FilterStep& step, ComPtr<IBaseFilter>* out,
                     const char* name = nullptr) {
  const HRESULT hr = CreateFilterOf(c, clsid, step, out);
  return FAILED(hr) ? hr : AddToGraph(c, graph, step, out, name);
}

// S_OK means that the pins were walked to the end, not that both kinds were found: a pin the
// filter lacks leaves its pointer untouched. After a failure the filter stays in its member and in
// the graph until the next FilterStop.
HRESULT FindPins(CQuenlarkCtrl& c, const FilterStep& step, IBaseFilter* filter, ComPtr<IPin>* in, ComPtr<IPin>* out) {
  const HRESULT hr = CQuenlarkCtrl::SetupPins(filter, in, out);
  return FAILED(hr) ? StepFailed(c, step.pins_code, step.label, "SetupPins", hr) : hr;
}

// The private interface of a filter into a counted raw member.
template <class I>
HRESULT KeepInterface(CQuenlarkCtrl& c, IBaseFilter* filter, REFIID iid, I** member, const char* label) {
  ComPtr<I> face;
  const HRESULT hr = graph::Query(filter, iid, &face);
  if (FAILED(hr)) return StepFailed(c, 7, label, "QueryInterface", hr);
  // The member is a raw pointer that owns one reference. The old one is given back before Detach
  // hands over the new one without a further AddRef; ReleaseInterface gives that one back at
  // tear-down.
  if (*member) (*member)->Release();
  *member = face.Detach();
  return hr;
}

template <class I>
void ReleaseInterface(I** member) {
  // The member is cleared before Release, so nothing that runs during the release can reach the
  // interface through it.
  if (I* p = *member) {
    *member = nullptr;
    p->Release();
  }
}

// An MPEG-4 packet handler behind a receiver (kinds 3 and 4): its input into
// *in, its output into *shared_out unless that is held already, its private
// interface into *face.
HRESULT SetPlaybackHandler(CQuenlarkCtrl& c, IGraphBuilder* graph, ComPtr<IBaseFilter>* handler, ComPtr<IPin>* in,
                           ComPtr<IPin>* shared_out, IMP4RTPRPH** face) {
  HRESULT hr = CreateAndAdd(c, graph, CLSID_Mp4RtpRph, kRph, handler);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> out;
  if (FAILED(hr = FindPins(c, kRph, handler->get(), in, &out))) return hr;
  if (!*shared_out) *shared_out = std::move(out);
  return KeepInterface(c, handler->get(), IID_IMP4RTPRPH, face, "MP4RTPRPH");
}

}  // namespace

void CQuenlarkCtrl::SetGraphStep(int code, const char*) {
  // Code 0 keeps the last recorded step. It serves failures that are traced but should not replace
  // the code of an earlier one, such as a failing Stop during tear-down. The second argument is
  // not used.
  if (code != 0) m_nGraphStep = code;
}

// Gives 0 when no graph runs. The value is read under m_csFrame, the lock under which FilterRun
// and FilterStop write it, but it may be out of date once the lock is released.
int CQuenlarkCtrl::RunningGraphKind() {
  AutoLock lock(m_csFrame);
  return m_nRunningGraph;
}

// ---- pins --------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::SetupPins(IBaseFilter* filter, ComPtr<IPin>* in, ComPtr<IPin>* out) {
  // The null audio argument switches off the sorting by pin name, so an output pin goes to *out
  // whatever it is called.
  return SetupRtspPins(filter, in, out, nullptr);
}

// Walks the pins by index and sorts them by direction and, for outputs, by name. in may be null
// when the caller wants no input pin. Where several pins fit the same place, the last one stays,
// because each assignment replaces the one before.
HRESULT CQuenlarkCtrl::SetupRtspPins(IBaseFilter* filter, ComPtr<IPin>* in, ComPtr<IPin>* video,
                                     ComPtr<IPin>* audio) {
  if (!filter) return E_POINTER;
  // audio null: SetupPins, every output goes to *video.
  for (ULONG i = 0;; ++i) {
    ComPtr<IPin> pin;
    const HRESULT hr = filter->GetPin(i, pin.Put());
    if (FAILED(hr)) return hr;
    // A success code other than S_OK, or no pin, marks the end of the list. This is the normal way
    // out, also for a filter without pins.
    if (hr != S_OK || !pin) return S_OK;
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir))) continue;
    ComPtr<IPin>* place = nullptr;
    if (dir == PINDIR_INPUT) {
      place = in;
    } else if (!audio) {
      place = video;
    } else {
      PIN_INFO info{};
      pin->QueryPinInfo(&info);
      // The match is case-sensitive and "Video" is tried first, so a name with both words counts
      // as video. An output with neither word has no place and is let go at the end of the turn.
      if (std::strstr(info.achName, "Video"))
        place = video;
      else if (std::strstr(info.achName, "Audio"))
        place = audio;
    }
    if (place) *place = std::move(pin);
  }
}

// ---- building --------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::CreateFilterGraph(int kind) {
  if (kind < kGraphLive || kind > kGraphFile) return E_INVALIDARG;
  if (m_nGraphBuilt) {
    if (m_nBuiltKind == kind || RunningGraphKind() != 0) return S_OK;
    FilterStop(m_nBuiltKind);  // built for another kind and idle: replaced
  } else if (m_pGraph || m_nBuiltKind != 0) {
    FilterStop(kind);  // what a failed build left
  }
  HRESULT hr = FilterSet(kind);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FilterConf(kind))) {
    SetGraphStep(49);
    return hr;
  }
  hr = FilterConnect(kind);
  if (SUCCEEDED(hr)) m_nGraphBuilt = 1;
  // 5. The audio branch. A failed video connection stays the result: no
  //    audio branch is made then.
  if (FAILED(hr) || kind != kGraphLive || !m_pGraph || m_nTransMethod < 2 || m_nTransMethod > 4 ||
      m_nAudioMode != 1)
    return hr;
  if (FAILED(AudioFilterSet(kind))) {
    plat::OutputDebugString("AudioFilterSet Err");
    AudioFilterRelease(kind);
    return S_OK;  // the video runs without sound
  }
  if (m_nTransMethod == 2 && FAILED(hr = set_AudioReceiver())) return hr;
  if (FAILED(hr = set_AudioRph())) return hr;
  return AudioFilterConnect(kind);
}

HRESULT CQuenlarkCtrl::FilterSet(int kind) {
  HRESULT hr;
  // 1. The graph manager and its media control.
  if (!m_pGraph) {
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_pGraph.PutVoid());
    if (FAILED(hr) || !m_pGraph) {
      m_pGraph.Reset();
      return StepFailed(*this, 1, "FilterGraph", "CoCreateInstance", FAILED(hr) ? hr : E_POINTER);
    }
  }
  if (!m_pMediaControl) {
    hr = graph::Query(m_pGraph.get(), IID_IMediaControl, &m_pMediaControl);
    if (FAILED(hr)) return StepFailed(*this, 2, "IMediaControl", "QueryInterface", hr);
  }
  m_nBuiltKind = kind;
  const LONG codec = m_nImageFormat;
  // 2 to 4. Source and packet handler by kind.
  if (kind == kGraphLive) {
    if (IsRtpTransport(m_nTransMethod)) {
      if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_RtpReceiver, kRtpReceiver, &m_pRtpReceiver))) return hr;
      if (FAILED(hr = FindPins(*this, kRtpReceiver, m_pRtpReceiver.get(), nullptr, &m_pRtpReceiverOutputPin)))
        return hr;
    } else if (IsRtspTransport(m_nTransMethod)) {
      if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_RtspReceiver, kRtspReceiver, &m_pRTSPReceiver))) return hr;
      hr = SetupRtspPins(m_pRTSPReceiver.get(), nullptr, &m_pRTSPReceiverOutputPin_Video,
                         &m_pRTSPReceiverOutputPin_Audio);
      if (FAILED(hr)) return StepFailed(*this, kRtspReceiver.pins_code, kRtspReceiver.label, "SetupPins", hr);
    }
    if (codec == 1) {
      if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_Mp4RtpRph, kRph, &m_pRtpRph1))) return hr;
      if (FAILED(hr = FindPins(*this, kRph, m_pRtpRph1.get(), &m_pRtpRphInputPin1, &m_pRtpRphOutputPin))) return hr;
      if (FAILED(hr = KeepInterface(*this, m_pRtpRph1.get(), IID_IMP4RTPRPH, &m_pIMP4RTPRPH, "MP4RTPRPH"))) return hr;
    } else if (codec == 2) {
      if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_H264RtpRph, kH264Rph, &m_pH264Rph))) return hr;
      if (FAILED(hr = FindPins(*this, kH264Rph, m_pH264Rph.get(), &m_pH264RphInputPin, &m_pH264RphOutputPin)))
        return hr;
      if (FAILED(hr = KeepInterface(*this, m_pH264Rph.get(), IID_IH264Rph, &m_pIH264Rph, "IH264 RTP RPH"))) return hr;
    } else {
      return E_FAIL;
    }
  } else if (kind == kGraphPlayback) {
    if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_HttpReceiver, kHttpReceiver, &m_pHttpReceiver))) return hr;
    if (FAILED(hr = FindPins(*this, kHttpReceiver, m_pHttpReceiver.get(), nullptr, &m_pHttpReceiverOutputPin)))
      return hr;
    if (FAILED(hr = KeepInterface(*this, m_pHttpReceiver.get(), IID_IHTTPReceiver, &m_pIHTTPReceiver,
                                  "HTTP Receiver")))
      return hr;
    if (FAILED(hr = SetPlaybackHandler(*this, m_pGraph.get(), &m_pRtpRph2, &m_pRtpRphInputPin2, &m_pRtpRphOutputPin, &m_pIMP4RTPRPH))) return hr;
  } else if (kind == kGraphFile) {
    if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_R3iFileReceiver, kFileReceiver, &m_pR3iReceiver))) return hr;
    if (FAILED(hr = FindPins(*this, kFileReceiver, m_pR3iReceiver.get(), nullptr, &m_pR3iReceiverOutputPin)))
      return hr;
    if (FAILED(hr = KeepInterface(*this, m_pR3iReceiver.get(), IID_IR3IFileReader, &m_pIR3IFileReader,
                                  "R3I File Reader")))
      return hr;
    if (FAILED(hr = SetPlaybackHandler(*this, m_pGraph.get(), &m_pRtpRph3, &m_pRtpRphInputPin3, &m_pRtpRphOutputPin, &m_pIMP4RTPRPH))) return hr;
  } else {
    return E_INVALIDARG;
  }
  // 5. The decoder by codec. A missing decoder is shown to the host (Err 602
  //    for MPEG-4, 601 for H.264).
  if (codec == 1) {
    hr = CoCreateInstance(CLSID_Mpeg4Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          m_pMpegDecoder.PutVoid());
    m_nMpegDecoderClass = SUCCEEDED(hr) && m_pMpegDecoder ? 1 : 0;
    if (!m_nMpegDecoderClass)
      hr = CoCreateInstance(CLSID_Mpeg4DecoderAlt, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            m_pMpegDecoder.PutVoid());
    if (FAILED(hr) || !m_pMpegDecoder) {
      m_pMpegDecoder.Reset();
      StepFailed(*this, kMpeg4Decoder.create_code, kMpeg4Decoder.label, "CoCreateInstance", FAILED(hr) ? hr : E_POINTER);
      if (m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, 602);
      return FAILED(hr) ? hr : E_POINTER;
    }
    if (FAILED(hr = AddToGraph(*this, m_pGraph.get(), kMpeg4Decoder, &m_pMpegDecoder))) return hr;
    if (FAILED(hr = FindPins(*this, kMpeg4Decoder, m_pMpegDecoder.get(), &m_pMpegDecoderInputPin,
                             &m_pMpegDecoderOutputPin)))
      return hr;
  } else if (codec == 2) {
    if (FAILED(hr = CreateFilterOf(*this, CLSID_H264Decoder, kH264Decoder, &m_pH264Dec))) {
      if (m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, 601);
      return hr;
    }
    if (FAILED(hr = AddToGraph(*this, m_pGraph.get(), kH264Decoder, &m_pH264Dec))) return hr;
    if (FAILED(hr = FindPins(*this, kH264Decoder, m_pH264Dec.get(), &m_pH264DecInputPin, &m_pH264DecOutputPin)))
      return hr;
  } else {
    return E_FAIL;
  }
  // 6. Play Back, the Null Renderer, the Sample Grabber.
  if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_PlayBack, kPlayBackStep, &m_pPlayBack))) return hr;
  if (FAILED(hr = FindPins(*this, kPlayBackStep, m_pPlayBack.get(), &m_pPlayBackInputPin, &m_pPlayBackOutputPin)))
    return hr;
  if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_NullRenderer, kRender, &m_pRender))) return hr;
  if (FAILED(hr = FindPins(*this, kRender, m_pRender.get(), &m_pRenderInputPin, nullptr))) return hr;
  if (FAILED(hr = CreateAndAdd(*this, m_pGraph.get(), CLSID_SampleGrabber, kGrabber, &m_pSampleGrabber, "Sample Grabber Filter")))
    return hr;
  if (FAILED(hr = FindPins(*this, kGrabber, m_pSampleGrabber.get(), &m_pSampleGrabberInputPin,
                           &m_pSampleGrabberOutputPin)))
    return hr;
  // 7. The grabber: no buffering, RGB32 video, our sample callback.
  if (FAILED(hr = graph::Query(m_pSampleGrabber.get(), IID_ISampleGrabber, &m_pISampleGrabber)))
    return StepFailed(*this, 141, kGrabber.label, "QueryInterface", hr);
  if (FAILED(hr = m_pISampleGrabber->SetBufferSamples(FALSE)))
    return StepFailed(*this, 142, kGrabber.label, "SetBufferSamples", hr);
  const MediaType rgb32 = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  if (FAILED(hr = m_pISampleGrabber->SetMediaType(&rgb32.get())))
    return StepFailed(*this, 143, kGrabber.label, "SetMediaType", hr);
  hr = m_pSampleGrabberCB ? m_pISampleGrabber->SetCallback(m_pSampleGrabberCB, 0) : E_UNEXPECTED;
  if (FAILED(hr)) return StepFailed(*this, 142, kGrabber.label, "SetCallback", hr);
  return S_OK;
}

// Hands the settings to the created filters, source first and Play Back last, and stops at the
// first failure. It has to run between FilterSet, which supplies the filters, and FilterConnect.
HRESULT CQuenlarkCtrl::FilterConf(int kind) {
  HRESULT hr = S_OK;
  const LONG codec = m_nImageFormat;
  auto step = [&](HRESULT result, int code) {
    if (FAILED(result)) SetGraphStep(code);
    return result;
  };
  if (kind == kGraphLive) {
    if (IsRtpTransport(m_nTransMethod))
      hr = step(set_RtpReceiver(), 8);
    else if (IsRtspTransport(m_nTransMethod))
      hr = step(set_RtspReceiver(), 8);
    if (FAILED(hr)) return hr;
    if (codec == 1)
      hr = step(set_Rph(), 12);
    else if (codec == 2)
      hr = step(set_H264Rph(), 12);
  } else if (kind == kGraphPlayback || kind == kGraphFile) {
    if (FAILED(hr = step(kind == kGraphPlayback ? set_HTTPReceiver() : set_R3IReceiver(), 8))) return hr;
    // No test of the codec here: both playback kinds hold the MPEG-4 handler, whichever decoder
    // follows.
    hr = step(set_Rph(), 12);
  } else {
    return E_INVALIDARG;
  }
  if (FAILED(hr)) return hr;
  if (codec == 1)
    hr = step(set_Decoder(), 16);
  else if (codec == 2)
    hr = step(set_H264Decorder(), 16);
  if (FAILED(hr)) return hr;
  return step(set_PlayBack(), 16);
}

// Joins the pins found by FilterSet from source to renderer and returns at the first failure.
// Joins already made stay until FilterStop.
HRESULT CQuenlarkCtrl::FilterConnect(int kind) {
  auto connect = [&](IPin* out, const char* out_name, IPin* in, const char* in_name, int code) {
    // ConnectDirect joins exactly these two pins and adds no filter in between. The null media
    // type leaves the format to the pins.
    const HRESULT hr = m_pGraph ? m_pGraph->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
    if (FAILED(hr)) {
      SetGraphStep(code);
      char line[160];
      std::snprintf(line, sizeof line, " ConnectDirect %s - %s Err : 0x%X", out_name, in_name,
                    static_cast<unsigned>(hr));
      TraceLog(line);
    }
    return hr;
  };
  const LONG codec = m_nImageFormat;
  HRESULT hr = S_OK;
  // 1 and 2. Source to packet handler.
  if (kind == kGraphLive) {
    // For a codec other than 1 this picks the H.264 pin, but the pin is used only inside the codec
    // test below.
    IPin* in = codec == 1 ? m_pRtpRphInputPin1.get() : m_pH264RphInputPin.get();
    const char* in_name = codec == 1 ? "m_pRtpRphInputPin" : "m_pH264RphInputPin";
    if (codec == 1 || codec == 2) {
      if (m_nTransMethod == 0 || m_nTransMethod == 2 || m_nTransMethod == 5)
        hr = connect(m_pRtpReceiverOutputPin.get(), "m_pRtpReceiverOutputPin", in, in_name, 73);
      else if (IsRtspTransport(m_nTransMethod))
        hr = connect(m_pRTSPReceiverOutputPin_Video.get(), "m_pRTSPReceiverOutputPin_Video", in, in_name, 73);
    }
  } else if (kind == kGraphPlayback) {
    hr = connect(m_pHttpReceiverOutputPin.get(), "m_pHttpReceiverOutputPin", m_pRtpRphInputPin2.get(),
                 "m_pRtpRphInputPin2", 75);
  } else if (kind == kGraphFile) {
    hr = connect(m_pR3iReceiverOutputPin.get(), "m_pR3iReceiverOutputPin", m_pRtpRphInputPin3.get(),
                 "m_pRtpRphInputPin3", 75);
  } else {
    return E_INVALIDARG;
  }
  if (FAILED(hr)) return hr;
  // 3. Handler to decoder to Play Back. H.264 playback (kinds 3, 4) comes
  //    out of the MPEG-4 handler.
  if (codec == 1) {
    if (FAILED(hr = connect(m_pRtpRphOutputPin.get(), "m_pRtpRphOutputPin", m_pMpegDecoderInputPin.get(),
                            "m_pMpegDecoderInputPin", 74)))
      return hr;
    if (FAILED(hr = connect(m_pMpegDecoderOutputPin.get(), "m_pMpegDecoderOutputPin", m_pPlayBackInputPin.get(),
                            "m_pPlayBackInputPin", 74)))
      return hr;
  } else if (codec == 2) {
    // Example for codec 2: live runs m_pH264RphOutputPin to the decoder, while kinds 3 and 4 run
    // m_pRtpRphOutputPin to the same decoder input.
    const bool live = kind == kGraphLive;
    if (FAILED(hr = connect(live ? m_pH264RphOutputPin.get() : m_pRtpRphOutputPin.get(),
                            live ? "m_pH264RphOutputPin" : "m_pRtpRphOutputPin", m_pH264DecInputPin.get(),
                            "m_pH264DecInputPin", 74)))
      return hr;
    if (FAILED(hr = connect(m_pH264DecOutputPin.get(), "m_pH264DecOutputPin", m_pPlayBackInputPin.get(),
                            "m_pPlayBackInputPin", 74)))
      return hr;
  } else {
    SetGraphStep(74);
    return E_FAIL;
  }
  // 4. Play Back to the grabber to the renderer.
  if (FAILED(hr = connect(m_pPlayBackOutputPin.get(), "m_pPlayBackOutputPin", m_pSampleGrabberInputPin.get(),
                          "m_pSampleGrabberInputPin", 74)))
    return hr;
  return connect(m_pSampleGrabberOutputPin.get(), "m_pSampleGrabberOutputPin", m_pRenderInputPin.get(),
                 "m_pRenderInputPin", 74);
}

// ---- running -----------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::FilterRun(int kind) {
  // One graph runs at a time: a second start, even of the same kind, fails until FilterStop has
  // set the running kind back to 0.
  if (RunningGraphKind() != 0) return E_FAIL;
  if (!m_nGraphBuilt || m_nBuiltKind != kind || !m_pMediaControl) return E_FAIL;
  const HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) return StepFailed(*this, 49, "IMediaControl", "Run", hr);
  // The lock is taken only after Run has returned, so it is not held while the filters start. A
  // failed Run leaves the running kind at 0, and the built graph stays for another try.
  AutoLock lock(m_csFrame);
  m_nRunningGraph = kind;
  return S_OK;
}

HRESULT CQuenlarkCtrl::FilterStop(int kind) {
  // 1 to 3. From now on the callback draws nothing; wait for one under way.
  m_nGrabberStop.store(1);
  m_csFrame.Wake();  // a callback waiting for the frame lock gives up
  if (m_pISampleGrabber) {
    const HRESULT hr = m_pISampleGrabber->SetCallback(nullptr, 0);
    if (FAILED(hr)) StepFailed(*this, 142, "SampleGrabber", "SetCallback", hr);
  }
  if (m_pSampleGrabberCB && !m_pSampleGrabberCB->WaitIdle(kCallbackWait_ms))
    TraceLog("SampleGrabberCB SampleCB still busy after 2000 ms");
  // 4. Stop: when Stop returns no streaming thread delivers any more.
  if (m_pMediaControl) {
    const HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr)) StepFailed(*this, 0, "IMediaControl", "Stop", hr);
  }
  // 5. The audio branch, from the record of the build (the settings may
  //    have changed since). Like the rest it goes whatever failed: a filter
  //    or the basic-audio interface kept would keep the graph manager alive.
  HRESULT hr = m_nAudioBuilt ? ReleaseAudioBranch(kind, true) : S_OK;
  if (FAILED(hr)) StepFailed(*this, 0, "Audio", "AudioFilterRelease", hr);
  // 6 and 7. Everything held goes; the state is reset whatever failed.
  const HRESULT released = FilterRelease(kind);
  if (SUCCEEDED(hr)) hr = released;
  m_nGraphBuilt = 0;
  {
    AutoLock lock(m_csFrame);
    m_nRunningGraph = 0;
  }
  m_nGrabberStop.store(0);
  return FAILED(hr) ? hr : S_OK;
}

// ---- dismantling -----------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::FilterDisconnect(int) {
  // The graph's Disconnect breaks one end only, which is why both pins of a connection are in the
  // list. For a live H.264 graph over RTP it starts with the receiver's output, the handler's
  // input and the handler's output. The kind is ignored; null entries are skipped.
  HRESULT first = S_OK;
  // Pins in chain order; a handler's input only when its source's output is
  // held (what FilterConnect joined).
  const struct {
    IPin* pin;
    const char* name;
    int code;
  } pins[] = {
      {m_pRtpReceiverOutputPin.get(), "m_pRtpReceiverOutputPin", 67},
      {m_pRTSPReceiverOutputPin_Video.get(), "m_pRTSPReceiverOutputPin_Video", 67},
      {m_pRtpReceiverOutputPin || m_pRTSPReceiverOutputPin_Video ? m_pRtpRphInputPin1.get() : nullptr,
       "m_pRtpRphInputPin1", 68},
      {m_pRtpReceiverOutputPin || m_pRTSPReceiverOutputPin_Video ? m_pH264RphInputPin.get() : nullptr,
       "m_pH264RphInputPin", 68},
      {m_pHttpReceiverOutputPin.get(), "m_pHttpReceiverOutputPin", 69},
      {m_pHttpReceiverOutputPin ? m_pRtpRphInputPin2.get() : nullptr, "m_pRtpRphInputPin2", 70},
      {m_pR3iReceiverOutputPin.get(), "m_pR3iReceiverOutputPin", 69},
      {m_pR3iReceiverOutputPin ? m_pRtpRphInputPin3.get() : nullptr, "m_pRtpRphInputPin3", 70},
      {m_pRtpRphOutputPin.get(), "m_pRtpRphOutputPin", 67},
      {m_pH264RphOutputPin.get(), "m_pH264RphOutputPin", 67},
      {m_pMpegDecoderInputPin.get(), "m_pMpegDecoderInputPin", 68},
      {m_pMpegDecoderOutputPin.get(), "m_pMpegDecoderOutputPin", 67},
      {m_pH264DecInputPin.get(), "m_pH264DecInputPin", 68},
      {m_pH264DecOutputPin.get(), "m_pH264DecOutputPin", 67},
      {m_pPlayBackInputPin.get(), "m_pPlayBackInputPin", 68},
      {m_pPlayBackOutputPin.get(), "m_pPlayBackOutputPin", 67},
      {m_pSampleGrabberInputPin.get(), "m_pSampleGrabberInputPin", 146},
      {m_pSampleGrabberOutputPin.get(), "m_pSampleGrabberOutputPin", 146},
      {m_pRenderInputPin.get(), "m_pRenderInputPin", 68},
  };
  for (const auto& p : pins) {
    if (!p.pin) continue;
    const HRESULT hr = m_pGraph ? m_pGraph->Disconnect(p.pin) : E_FAIL;
    if (FAILED(hr)) {
      SetGraphStep(p.code);
      char line[160];
      std::snprintf(line, sizeof line, "Disconnect %s Err : 0x%X", p.name, static_cast<unsigned>(hr));
      TraceLog(line);
      // The loop goes on after a failure so that the remaining pins are still tried. The first
      // error is returned, whereas the step code is that of the last pin that failed.
      if (SUCCEEDED(first)) first = hr;
    }
  }
  return first;
}

// Gives back everything the build acquired, going on past failures and returning the first one
// kept. It does not touch m_nGraphBuilt or the running kind; FilterStop resets those, so a graph
// should be taken down through FilterStop.
HRESULT CQuenlarkCtrl::FilterRelease(int kind) {
  HRESULT first = FilterDisconnect(kind);
  auto keep = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  // The video RTP receiver's socket, closed the way it was opened.
  if (m_pRtpReceiver) {
    ComPtr<IRtpReceiver> receiver;
    HRESULT hr = graph::Query(m_pRtpReceiver.get(), IID_IRtpReceiver, &receiver);
    if (FAILED(hr)) {
      keep(StepFailed(*this, 31, "RTP Receiver", "QueryInterface", hr));
    } else if (m_nRtpSocketOpen) {
      // 2 means the socket was opened under kSharedSocketId and must be closed with the same id;
      // another nonzero value means it was opened without one. 0 skips the call.
      hr = m_nRtpSocketOpen == 2 ? receiver->close_Socket(kSharedSocketId) : receiver->close_Socket();
      if (FAILED(hr)) keep(StepFailed(*this, 62, "RTP Receiver", "close_Socket", hr));
    }
  }
  // Cleared even when closing failed, because the receiver that owns the socket is released below.
  m_nRtpSocketOpen = 0;
  // These interfaces hold references to their filters, so they go first; otherwise a filter would
  // outlive the reset of its own member.
  ReleaseInterface(&m_pIMP4RTPRPH);
  ReleaseInterface(&m_pIH264Rph);
  ReleaseInterface(&m_pIHTTPReceiver);
  ReleaseInterface(&m_pIR3IFileReader);
  // Each filter of the chain: its pins, then out of the graph, then released.
  auto release = [&](ComPtr<IBaseFilter>& filter, std::initializer_list<ComPtr<IPin>*> pins, const char* label,
                     int code) {
    // The pins are reset before the filter is tested, because a pin may belong to another filter:
    // m_pRtpRphOutputPin is listed with m_pRtpRph1, but in a playback or file graph it came from
    // m_pRtpRph2 or m_pRtpRph3.
    for (ComPtr<IPin>* pin : pins) pin->Reset();
    if (!filter) return;
    if (m_pGraph) {
      const HRESULT hr = m_pGraph->RemoveFilter(filter.get());
      if (FAILED(hr)) keep(StepFailed(*this, code, label, "RemoveFilter", hr));
    }
    // Our reference goes even if RemoveFilter failed, so the member is null for the next build.
    filter.Reset();
  };
  release(m_pRtpReceiver, {&m_pRtpReceiverOutputPin}, "RTP Receiver", 53);
  release(m_pRTSPReceiver, {&m_pRTSPReceiverOutputPin_Video, &m_pRTSPReceiverOutputPin_Audio}, "RTSP Receiver", 54);
  release(m_pHttpReceiver, {&m_pHttpReceiverOutputPin}, "HTTP Receiver", 55);
  release(m_pR3iReceiver, {&m_pR3iReceiverOutputPin}, "FILE Receiver", 56);
  release(m_pRtpRph1, {&m_pRtpRphInputPin1, &m_pRtpRphOutputPin}, "RTP RPH", 57);
  release(m_pRtpRph2, {&m_pRtpRphInputPin2}, "RTP RPH", 58);
  release(m_pRtpRph3, {&m_pRtpRphInputPin3}, "RTP RPH", 59);
  release(m_pH264Rph, {&m_pH264RphInputPin, &m_pH264RphOutputPin}, "H264 RTP RPH", 60);
  release(m_pMpegDecoder, {&m_pMpegDecoderInputPin, &m_pMpegDecoderOutputPin}, "MPEG4 Decoder", 61);
  release(m_pH264Dec, {&m_pH264DecInputPin, &m_pH264DecOutputPin}, "H264 Decoder", 63);
  release(m_pPlayBack, {&m_pPlayBackInputPin, &m_pPlayBackOutputPin}, "PLAY BACK", 64);
  release(m_pRender, {&m_pRenderInputPin}, "Render", 65);
  m_pISampleGrabber.Reset();
  release(m_pSampleGrabber, {&m_pSampleGrabberInputPin, &m_pSampleGrabberOutputPin}, "SampleGrabber", 146);
  if (m_pMediaControl) {
    // FilterStop has normally stopped the graph by now; this covers a release that did not come
    // through it. The result is traced but not kept.
    const HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr)) StepFailed(*this, 0, "IMediaControl", "Stop", hr);
  }
  m_pMediaControl.Reset();
  // The graph manager goes after its filters, since RemoveFilter above needs it. The media control
  // is an interface of the same object and is let go just before.
  m_pGraph.Reset();
  // With the kind at 0 and no graph manager, CreateFilterGraph finds nothing left over and starts
  // afresh.
  m_nBuiltKind = 0;
  return first;
}

}  // namespace quenlark
