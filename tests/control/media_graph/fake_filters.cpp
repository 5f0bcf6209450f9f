#include "fake_filters.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "plat/audio.h"
#include "plat/graph_base.h"
#include "quenlark/filters.h"

namespace fakes {
namespace {

using namespace plat;
using namespace quenlark::filters;

std::mutex g_lock;  // the log, the injections, the record
std::vector<std::string> g_log;
std::map<std::string, HRESULT> g_inject;
std::vector<std::uint8_t> g_play_ext;
std::atomic<LONG> g_width{64}, g_height{48};
std::atomic<DWORD> g_interval_ms{5};
std::atomic<bool> g_streaming{false};
std::atomic<long> g_delivered{0};
std::atomic<int> g_live{0};
std::atomic<LONG> g_status_number{0};
std::atomic<LONG> g_audio_rate{8000}, g_audio_channels{1};
std::string g_status_text;  // under g_lock

// Takes the line by value so that the text is built before the lock is taken and only moved under
// it.
void Add(std::string line) {
  std::lock_guard<std::mutex> g(g_lock);
  g_log.push_back(std::move(line));
}

// Returns a copy, so the getters format the text into the caller's buffer after the lock is
// released.
std::string StatusAnswerText() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_status_text;
}

HRESULT Injected(const std::string& key, bool once = false) {
  std::lock_guard<std::mutex> g(g_lock);
  const auto it = g_inject.find(key);
  if (it == g_inject.end()) return S_OK;
  const HRESULT hr = it->second;
  if (once) g_inject.erase(it);
  return hr;
}

// Built on first use, and shared by all fakes and factories so that they count against the same
// module.
ComModule& TheModule() {
  static ComModule m;
  return m;
}

const char* ClassName(REFCLSID clsid) {
  for (const NamedGuid& n : kFilterClasses)
    if (*n.id == clsid) return n.name;
  if (clsid == CLSID_SampleGrabber) return "Sample Grabber";
  if (clsid == CLSID_NullRenderer) return "Null Renderer";
  if (clsid == CLSID_AudioFormatConverter) return "Format Converter";
  if (clsid == CLSID_WaveOutRenderer) return "Wave-Out Renderer";
  if (clsid == CLSID_DirectSoundRenderer) return "Direct Sound Renderer";
  return "?";
}

// Values as the log shows them.
std::string Arg(LONG v) { return std::to_string(v); }
std::string Arg(LONGLONG v) { return std::to_string(v); }
// %g keeps six significant digits: 2.0 is logged as 2, 0.5 as 0.5 and 1234567.0 as 1.23457e+06.
// Values that differ only beyond that look the same in the log.
std::string Arg(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}
// The quotes keep an empty text, logged as "", apart from a null pointer, logged as null.
std::string Arg(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
// Handles and pointers differ from run to run, so only whether one was given is logged; that keeps
// expected lines fixed.
std::string Arg(HWND h) { return h ? "wnd" : "0"; }
std::string Arg(IUnknown* u) { return u ? "filter" : "0"; }
// For methods without arguments. The template below stops by itself at its last argument and does
// not end here.
inline std::string Args() { return ""; }
// Joins with commas and no spaces: Args(640, 480) gives 640,480. The Arg overloads must stay above
// it, since for built-in types such as double a template finds only overloads declared before it.
template <class A, class... R>
std::string Args(A a, R... rest) {
  std::string s = Arg(a);
  if constexpr (sizeof...(R) > 0) s += "," + Args(rest...);
  return s;
}

MediaType StreamType(REFGUID major, REFGUID sub) {
  MediaType t = MediaType::Partial(major, sub);
  t->formattype = sub;  // a full type without a format block
  return t;
}

// A pin of an audio fake: each disconnection of a connection it has is
// recorded as "<class name>.Disconnect(<pin>)"; that key injected refuses
// the next one.
template <class Pin>
class AudioPin : public Pin {
 public:
  AudioPin(BaseFilter& filter, const char* name, const std::string& owner, bool recorded = true)
      : Pin(filter, name), owner_(owner), recorded_(recorded) {}
  HRESULT Disconnect() override {
    if (recorded_ && this->IsConnected()) {
      const std::string line = std::string(owner_).append(".Disconnect(").append(this->name()).append(")");
      Add(line);
      if (const HRESULT hr = Injected(line, true); FAILED(hr)) return hr;
    }
    return Pin::Disconnect();
  }

 private:
  const std::string owner_;
  const bool recorded_;
};

// The common part of every fake: its class name, the log, the injections.
template <class Base>
class Fake : public Base {
 public:
  explicit Fake(REFCLSID clsid) : Base(clsid), name_(ClassName(clsid)) { ++g_live; }
  // Joining a graph may be refused; the audio fakes record leaving it.
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) override {
    if (graph) {
      if (const HRESULT hr = Injected("join " + name_); FAILED(hr)) return hr;
    } else if (Base::graph() && audio()) {
      Add(name_ + ".leave()");
    }
    return Base::JoinFilterGraph(graph, name);
  }
  ~Fake() override { --g_live; }
  static ComModule& Module() { return TheModule(); }

  HRESULT Rec(const char* method, const std::string& args) {
    Add(name_ + "." + method + "(" + args + ")");
    return Injected(name_ + "." + method);
  }
  // An interface unless its query is injected to fail.
  IUnknown* Face(IUnknown* face, const char* interface_name) {
    return Injected("qi " + name_ + " " + interface_name) == S_OK ? face : nullptr;
  }
  HRESULT GetPin(ULONG index, IPin** pin) override {
    const HRESULT hr = Injected("pins " + name_);
    return FAILED(hr) ? hr : Base::GetPin(index, pin);
  }
  HRESULT CheckMediaType(BasePin& pin, const AM_MEDIA_TYPE& mt) override {
    if (pin.direction() == PINDIR_INPUT) return Injected("connect " + name_) == S_OK ? S_OK : E_FAIL;
    return Base::CheckMediaType(pin, mt);
  }
  HRESULT GetMediaType(BasePin& pin, ULONG index, AM_MEDIA_TYPE* mt) override {
    if (pin.direction() != PINDIR_OUTPUT || index != 0) return GRAPH_E_NO_MORE_ITEMS;
    const MediaType t = OutputType();
    return CopyMediaType(mt, &t.get());
  }
  HRESULT DecideBufferSize(BaseOutputPin&, LONG* count, LONG* size) override {
    *count = 1;
    *size = 16;
    return S_OK;
  }
  HRESULT CompleteConnect(BasePin& pin, IPin* peer) override {
    if (pin.direction() == PINDIR_OUTPUT) {
      PIN_INFO info{};
      CLSID peer_class{};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) info.pFilter->GetClassID(&peer_class);
      Add(name_ + ".Connect(" + pin.name() + " -> " + ClassName(peer_class) + ")");
    }
    return Base::CompleteConnect(pin, peer);
  }
  virtual MediaType OutputType() { return StreamType(MEDIATYPE_Stream, MEDIASUBTYPE_RtpPacket); }
  bool audio() const { return name_.rfind("Audio", 0) == 0; }

 protected:
  const std::string name_;
};

// Frame status getters of the sources and handlers: the answer of
// SetStatusAnswer (0 and an empty text unless set).
#define FAKE_FRAME_STATUS                                                              \
  HRESULT Text(char* b, LONG n) {                                                      \
    if (!b) return E_POINTER;                                                          \
    if (n > 0) std::snprintf(b, static_cast<std::size_t>(n), "%s", StatusAnswerText().c_str()); \
    return S_OK;                                                                       \
  }                                                                                    \
  template <class T>                                                                   \
  HRESULT Zero(T* v) {                                                                 \
    if (!v) return E_POINTER;                                                          \
    *v = 0;                                                                            \
    return S_OK;                                                                       \
  }                                                                                    \
  template <class T>                                                                   \
  HRESULT Number(T* v) {                                                               \
    if (!v) return E_POINTER;                                                          \
    *v = static_cast<T>(g_status_number.load());                                       \
    return S_OK;                                                                       \
  }                                                                                    \
  HRESULT get_FrameDate(char* b, LONG n) override { return Text(b, n); }               \
  HRESULT get_FrameMsec(LONG* v) override { return Number(v); }                        \
  HRESULT get_FrameTimeZone(LONG* v) override { return Number(v); }                    \
  HRESULT get_TimeMode(LONG* v) override { return Number(v); }                         \
  HRESULT get_Compression(LONG* v) override { return Number(v); }                      \
  HRESULT get_ImageExist(LONG* v) override { return Number(v); }                       \
  HRESULT get_FrameNumber(LONG* v) override { return Number(v); }                      \
  HRESULT get_FrameRate(LONG* v) override { return Number(v); }                        \
  HRESULT get_DataSize(LONG* v) override { return Number(v); }                         \
  HRESULT get_CameraChannel(LONG* v) override { return Number(v); }                    \
  HRESULT get_Status1(LONG* v) override { return Number(v); }                          \
  HRESULT get_Status2(LONG* v) override { return Number(v); }                          \
  HRESULT get_CameraName(char* b, LONG n) override { return Text(b, n); }              \
  HRESULT get_RecordNo(ULONGLONG* v) override { return Number(v); }                    \
  HRESULT get_NextFrameDate(char* b, LONG n) override { return Text(b, n); }           \
  HRESULT get_NextFrameTimeZone(LONG* v) override { return Number(v); }                \
  HRESULT get_NextFrameTimeMode(LONG* v) override { return Number(v); }                \
  HRESULT get_RecordGap(LONG* v) override { return Number(v); }                        \
  HRESULT get_NextListFrameDate(char* b, LONG n) override { return Text(b, n); }       \
  HRESULT get_VirtualFrameDate(char* b, LONG n) override { return Text(b, n); }        \
  HRESULT get_PlayFileStatus(LONG* v) override { return Number(v); }

// A recording method of one argument list.
#define FAKE_REC(method, params, ...) \
  HRESULT method params override { return Rec(#method, Args(__VA_ARGS__)); }

#define FAKE_PLAYBACK_RECEIVER                                         \
  FAKE_FRAME_STATUS                                                    \
  FAKE_REC(put_MessagehWnd, (HWND w), w)                               \
  FAKE_REC(put_FastPlay, (double v), v)                                \
  FAKE_REC(put_ShowMode, (LONG v), v)                                  \
  HRESULT get_ShowMode(LONG* v) override { return Zero(v); }           \
  FAKE_REC(put_RecordGapTime, (LONG v), v)                             \
  HRESULT get_RecordGapTime(LONG* v) override { return Zero(v); }      \
  FAKE_REC(put_UseRecordGapEvent, (LONG v), v)                         \
  HRESULT get_UseRecordGapEvent(LONG* v) override { return Zero(v); }  \
  FAKE_REC(put_SyncPlayAdjust, (double v), v)                          \
  HRESULT put_DecodeMode(LONG v) override {                            \
    decode_mode_ = v;                                                  \
    return Rec("put_DecodeMode", Args(v));                             \
  }                                                                    \
  HRESULT get_DecodeMode(LONG* v) override {                           \
    if (!v) return E_POINTER;                                          \
    *v = decode_mode_;                                                 \
    return Rec("get_DecodeMode", "");                                  \
  }                                                                    \
  FAKE_REC(Suspend, ())                                                \
  FAKE_REC(ShowImage, ())                                              \
  FAKE_REC(NextImage, ())                                              \
  FAKE_REC(PrevImage, ())                                              \
  FAKE_REC(PrevImageSync, ())                                          \
  FAKE_REC(ClearBuffer, ())                                            \
  FAKE_REC(ClearImage, ())                                             \
  LONG decode_mode_ = 0;

#define FAKE_VIDEO_RPH                                  \
  FAKE_FRAME_STATUS                                     \
  FAKE_REC(put_PayloadType, (LONG v), v)                \
  FAKE_REC(put_MaxQueuingCount, (LONG v), v)            \
  FAKE_REC(put_MinQueuingCount, (LONG v), v)            \
  FAKE_REC(put_ReceiveWaitTime, (LONG v), v)            \
  FAKE_REC(SetWindowHandle, (HWND w), w)                \
  FAKE_REC(put_StatusReportInterval, (LONG v), v)       \
  FAKE_REC(put_SyncReportInterval, (LONG v), v)       \
  HRESULT get_ReceiveStatus(LONG* kbps, LONG* mfps) override { \
    if (!kbps || !mfps) return E_POINTER;               \
    *kbps = 0;                                          \
    *mfps = 0;                                          \
    return Rec("get_ReceiveStatus", "");                \
  }

#define FAKE_DECODER_OUTPUT                                  \
  FAKE_REC(put_OutputRectMode, (LONG v), v)                  \
  HRESULT put_OutputRect(LONG w, LONG h) override {          \
    width_ = w;                                              \
    height_ = h;                                             \
    return Rec("put_OutputRect", Args(w, h));                \
  }                                                          \
  HRESULT get_OutputSize(LONG* w, LONG* h) override {        \
    if (!w || !h) return E_POINTER;                          \
    *w = width_;                                             \
    *h = height_;                                            \
    return Rec("get_OutputSize", "");                        \
  }                                                          \
  FAKE_REC(put_FlipFlapMode, (LONG v), v)                    \
  MediaType OutputType() override { return MediaType::VideoRgb32(width_, height_); } \
  LONG width_ = 64, height_ = 48;

class RtpReceiver : public Fake<BaseFilter>, public IReceiverLog, public IRtpReceiver {
 public:
  explicit RtpReceiver(REFCLSID clsid = CLSID_RtpReceiver) : Fake(clsid) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IReceiverLog) return Face(static_cast<IReceiverLog*>(this), "IReceiverLog");
    if (riid == IID_IRtpReceiver) return Face(static_cast<IRtpReceiver*>(this), "IRtpReceiver");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_REC(put_UseMulticastFlag, (LONG v), v)
  FAKE_REC(put_IPAddress, (const char* v), v)
  FAKE_REC(put_FixUDPPort, (LONG v), v)
  FAKE_REC(put_ReceivePort, (LONG v), v)
  HRESULT get_ReceivePort(LONG* v) override {
    if (!v) return E_POINTER;
    *v = 0;
    return Rec("get_ReceivePort", "");
  }
  FAKE_REC(put_SocketOwner, (LONG m, IUnknown* f), m, f)
  FAKE_REC(open_Socket, ())
  FAKE_REC(open_Socket, (const char* id), id)
  FAKE_REC(close_Socket, ())
  FAKE_REC(close_Socket, (const char* id), id)
  FAKE_REC(put_StreamDescription, (const char* v), v)

  AudioPin<BaseOutputPin> out_{*this, "Output", name_, audio()};
};

class RtspReceiver : public Fake<BaseFilter>, public IRtspReceiver {
 public:
  RtspReceiver() : Fake(CLSID_RtspReceiver) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IRtspReceiver) return Face(static_cast<IRtspReceiver*>(this), "IRtspReceiver");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_REC(put_RtspTransMethod, (LONG v), v)
  FAKE_REC(put_RtspAudioMode, (LONG v), v)
  FAKE_REC(put_RtspTimeOut, (LONG v), v)
  FAKE_REC(put_RtspRetryCount, (LONG v), v)
  FAKE_REC(put_RtspRetryTime, (LONG v), v)
  FAKE_REC(put_RtspDstHost, (const char* v), v)
  FAKE_REC(put_RtspPort, (LONG v), v)
  FAKE_REC(put_RtspHttpPort, (LONG v), v)
  FAKE_REC(put_RtspHealthCheckTime, (LONG v), v)
  FAKE_REC(put_RtspMessagehWnd, (HWND v), v)
  FAKE_REC(put_RtspAccessType, (LONG v), v)
  FAKE_REC(put_RtspHttpProxyPort, (LONG v), v)
  FAKE_REC(put_RtspHttpProxyName, (const char* v), v)
  FAKE_REC(put_RtspImageFormat, (LONG v), v)
  FAKE_REC(put_RtspSecurityMode, (LONG v), v)
  FAKE_REC(put_RtspIgnoreSSLError, (LONG v), v)
  FAKE_REC(put_RtspPathName, (const char* v), v)
  HRESULT put_PlayExtParam(const PlayExtParam* p) override {
    if (!p) return E_POINTER;
    {
      // The inner scope ends the lock before Rec, which takes g_lock again to log and to look up
      // the injection.
      std::lock_guard<std::mutex> g(g_lock);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
      g_play_ext.assign(bytes, bytes + sizeof *p);
    }
    // Only the count goes into the log; the remaining fields are checked through LastPlayExtParam.
    return Rec("put_PlayExtParam", Args(p->count));
  }
  FAKE_REC(StartSession, ())
  FAKE_REC(PauseSession, ())
  FAKE_REC(StopSession, ())

  BaseOutputPin video_{*this, "Video Out"};
  AudioPin<BaseOutputPin> audio_{*this, "Audio Out", name_};
};

class HttpReceiver : public Fake<BaseFilter>, public IHTTPReceiver {
 public:
  HttpReceiver() : Fake(CLSID_HttpReceiver) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IHTTPReceiver) return Face(static_cast<IHTTPReceiver*>(this), "IHTTPReceiver");
    if (riid == IID_IFrameStatus) return Face(static_cast<IFrameStatus*>(this), "IFrameStatus");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_PLAYBACK_RECEIVER
  FAKE_REC(put_MPEG4Url, (const char* v), v)
  FAKE_REC(put_HttpTimuout, (LONG v), v)
  FAKE_REC(put_RetryCount, (LONG v), v)
  FAKE_REC(put_RetryTime, (LONG v), v)
  FAKE_REC(put_AccessType, (LONG v), v)
  FAKE_REC(put_HttpPort, (LONG v), v)
  FAKE_REC(put_ProxyName, (const char* v), v)
  FAKE_REC(put_ProxyPort, (LONG v), v)
  FAKE_REC(put_ExtendPullInterval, (LONG v), v)
  FAKE_REC(put_StartTime, (const char* v), v)
  FAKE_REC(StartPlay, (const char* v), v)
  FAKE_REC(StopPlay, ())
  FAKE_REC(NextImageSync, ())

  BaseOutputPin out_{*this, "Output"};
};

class FileReceiver : public Fake<BaseFilter>, public IR3IFileReader {
 public:
  FileReceiver() : Fake(CLSID_R3iFileReceiver) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IR3IFileReader) return Face(static_cast<IR3IFileReader*>(this), "IR3IFileReader");
    if (riid == IID_IFrameStatus) return Face(static_cast<IFrameStatus*>(this), "IFrameStatus");
    return BaseFilter::InternalQueryInterface(riid);
  }
  // Nothing given to OpenFile or the virtual file setters is kept: get_FileName,
  // get_VirtualFileTop and get_VirtualFileEnd answer the text of SetStatusAnswer. get_PlayState
  // stays 0 even after StartFile.
  FAKE_PLAYBACK_RECEIVER
  FAKE_REC(OpenFile, (const char* v, LONG f), v, f)
  FAKE_REC(CloseFile, ())
  HRESULT get_FileName(char* b, LONG n) override { return Text(b, n); }
  FAKE_REC(StartFile, ())
  FAKE_REC(StopFile, ())
  HRESULT get_PlayState(LONG* v) override { return Zero(v); }
  FAKE_REC(Jump, (const char* v), v)
  FAKE_REC(put_VirtualFileTop, (const char* v), v)
  HRESULT get_VirtualFileTop(char* b, LONG n) override { return Text(b, n); }
  FAKE_REC(put_VirtualFileEnd, (const char* v), v)
  HRESULT get_VirtualFileEnd(char* b, LONG n) override { return Text(b, n); }

  BaseOutputPin out_{*this, "Output"};
};

class Mp4Rph : public Fake<BaseFilter>, public IMP4RTPRPH {
 public:
  Mp4Rph() : Fake(CLSID_Mp4RtpRph) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IMP4RTPRPH) return Face(static_cast<IMP4RTPRPH*>(this), "IMP4RTPRPH");
    if (riid == IID_IFrameStatus) return Face(static_cast<IFrameStatus*>(this), "IFrameStatus");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_VIDEO_RPH
  HRESULT put_DecodeMode(LONG v) override {
    // Stored before the injected answer is looked up, so get_DecodeMode returns the new value even
    // if this call reports a failure.
    decode_mode_ = v;
    return Rec("put_DecodeMode", Args(v));
  }
  HRESULT get_DecodeMode(LONG* v) override {
    if (!v) return E_POINTER;
    *v = decode_mode_;
    return Rec("get_DecodeMode", "");
  }
  // Has no effect on get_PictureArrived, which stays 0; code that polls for the picture runs into
  // its own time limit.
  FAKE_REC(PrepareOnePicture, ())
  HRESULT get_PictureArrived(LONG* v) override { return Zero(v); }
  HRESULT get_PictureSize(LONG* w, LONG* h) override {
    Zero(w);
    return Zero(h);
  }
  MediaType OutputType() override { return StreamType(MEDIATYPE_Video, MEDIASUBTYPE_MP4V); }
  LONG decode_mode_ = 0;

  BaseInputPin in_{*this, "Input"};
  BaseOutputPin out_{*this, "Output"};
};

class H264Rph : public Fake<BaseFilter>, public IH264Rph {
 public:
  H264Rph() : Fake(CLSID_H264RtpRph) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IH264Rph) return Face(static_cast<IH264Rph*>(this), "IH264Rph");
    if (riid == IID_IFrameStatus) return Face(static_cast<IFrameStatus*>(this), "IFrameStatus");
    return BaseFilter::InternalQueryInterface(riid);
  }
  // All settings are logged and dropped; get_DelayRecoveryState answers 0 whatever mode was put.
  FAKE_VIDEO_RPH
  FAKE_REC(put_Timeout, (LONG v), v)
  FAKE_REC(put_StripStartCodeFlag, (LONG v), v)
  FAKE_REC(set_OutputTSMode, (LONG v), v)
  FAKE_REC(set_TSCorrection, (double v), v)
  FAKE_REC(set_ReadAdditionalInfoMode, (LONG v), v)
  FAKE_REC(put_AVSyncMode, (LONG v), v)
  FAKE_REC(put_LatencyMode, (LONG v), v)
  FAKE_REC(put_MotionCountMode, (LONG v), v)
  FAKE_REC(put_DelayRecoveryMode, (LONG v), v)
  HRESULT get_DelayRecoveryState(LONG* v) override { return Zero(v); }
  FAKE_REC(put_RestartDelay, (LONG v), v)
  MediaType OutputType() override { return StreamType(MEDIATYPE_Video, MEDIASUBTYPE_H264); }

  BaseInputPin in_{*this, "Input"};
  BaseOutputPin out_{*this, "Output"};
};

// One body serves two class ids. The id is a template argument because CreateComInstance builds
// the filter without arguments; it also picks the name, so the two decoders stay apart in the log.
template <const CLSID& kClass>
class Mpeg4Decoder : public Fake<BaseFilter>, public IDecoderLog, public IMpeg4Decoder {
 public:
  Mpeg4Decoder() : Fake<BaseFilter>(kClass) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IDecoderLog) return Face(static_cast<IDecoderLog*>(this), "IDecoderLog");
    if (riid == IID_IMpeg4Decoder) return Face(static_cast<IMpeg4Decoder*>(this), "IMpeg4Decoder");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_DECODER_OUTPUT

  BaseInputPin in_{*this, "Input"};
  BaseOutputPin out_{*this, "Output"};
};

class H264Decoder : public Fake<BaseFilter>, public IH264Decoder, public IZRTK264DecodeFilter3A {
 public:
  H264Decoder() : Fake(CLSID_H264Decoder) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IH264Decoder) return Face(static_cast<IH264Decoder*>(this), "IH264Decoder");
    if (riid == IID_IZRTK264DecodeFilter3A)
      return Face(static_cast<IZRTK264DecodeFilter3A*>(this), "IZRTK264DecodeFilter3A");
    // A member object and not another base: if the filter derived from IDecoder3 too, one
    // put_OutputRect would override both interfaces' methods, and the log could not show which was
    // called.
    if (riid == IID_IDecoder3) return Face(&dec3_, "IDecoder3");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_DECODER_OUTPUT
  FAKE_REC(set_SupportOutputFormat_RGB32, (LONG v), v)
  FAKE_REC(set_SupportOutputFormat_YV12, (LONG v), v)
  FAKE_REC(set_FrameIntervalTime, (LONG v), v)
  FAKE_REC(set_InterpolationMode, (LONG v), v)
  FAKE_REC(set_DPBSize, (LONG v), v)
  FAKE_REC(set_FilterMode, (LONG v), v)
  FAKE_REC(set_EndOfInputDecodeMode, (LONG v), v)
  FAKE_REC(set_DecErrorCheck1, (LONG v), v)
  FAKE_REC(set_DecErrorCheck2, (LONG v), v)
  FAKE_REC(set_ThreadNum, (LONG v), v)
  FAKE_REC(put_ColorRangeMode, (LONG v), v)

  // IDecoder3 answers for the filter, with its own output rectangle.
  class Decoder3 : public IDecoder3 {
   public:
    explicit Decoder3(H264Decoder& f) : f_(f) {}
    // Identity and reference count are the filter's own, so a pointer to IDecoder3 keeps the whole
    // filter alive and can be queried for its other interfaces.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return f_.QueryInterfaceOuter(riid, ppv); }
    ULONG AddRef() override { return f_.AddRefOuter(); }
    ULONG Release() override { return f_.ReleaseOuter(); }
    // The extra prefix is part of the injection key as well, so a call through IDecoder3 can fail
    // while the filter's own methods succeed.
    HRESULT put_DecodeBufferCount(LONG v) override { return f_.Rec("Decoder3.put_DecodeBufferCount", Args(v)); }
    HRESULT put_LargeOutputMode(LONG v) override { return f_.Rec("Decoder3.put_LargeOutputMode", Args(v)); }
    HRESULT put_OutputRect(LONG w, LONG h) override {
      // Writes the same width and height as the filter's own put_OutputRect, so the last call
      // through either interface decides the offered type and what get_OutputSize answers.
      f_.width_ = w;
      f_.height_ = h;
      return f_.Rec("Decoder3.put_OutputRect", Args(w, h));
    }

   private:
    // A plain reference without a count: this object lives inside the filter, and a counted one
    // would keep the filter from ever being released.
    H264Decoder& f_;
  };
  // The filter has IUnknown among its bases several times; going through IBaseFilter picks one
  // path, and the virtual call still lands in the final override.
  HRESULT QueryInterfaceOuter(REFIID riid, void** ppv) { return static_cast<IBaseFilter*>(this)->QueryInterface(riid, ppv); }
  ULONG AddRefOuter() { return static_cast<IBaseFilter*>(this)->AddRef(); }
  ULONG ReleaseOuter() { return static_cast<IBaseFilter*>(this)->Release(); }
  Decoder3 dec3_{*this};

  BaseInputPin in_{*this, "Input"};
  BaseOutputPin out_{*this, "Output"};
};

// Play Back: records its settings and streams pictures while running.
class PlayBack : public Fake<SourceFilter>, public IPlayBack, public ITimingControl {
 public:
  PlayBack() : Fake(CLSID_PlayBack) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IPlayBack) return Face(static_cast<IPlayBack*>(this), "IPlayBack");
    if (riid == IID_ITimingControl) return Face(static_cast<ITimingControl*>(this), "ITimingControl");
    return BaseFilter::InternalQueryInterface(riid);
  }
  HRESULT put_FrameRate(LONG v) override {
    const HRESULT hr = Rec("put_FrameRate", Args(v));
    if (SUCCEEDED(hr)) frame_rate_ = v;
    return hr;
  }
  HRESULT get_FrameRate(LONG* v) override {
    if (!v) return E_POINTER;
    *v = frame_rate_;
    return S_OK;
  }
  FAKE_REC(put_MessagehWnd, (HWND v), v)
  FAKE_REC(put_AVSyncMode, (LONG v), v)
  FAKE_REC(put_VideoDelay, (LONG v), v)
  FAKE_REC(put_TimingMode, (LONG v), v)
  FAKE_REC(put_TargetLatency, (LONGLONG v), v)
  FAKE_REC(put_LatencyControlMode, (LONG v), v)
  FAKE_REC(put_DropMode, (LONG v), v)
  FAKE_REC(put_SkipMode, (LONG v), v)
  FAKE_REC(put_SpeedUpEnable, (LONG v), v)
  FAKE_REC(put_SpeedUpThreshold, (LONG v), v)
  FAKE_REC(put_SpeedUpPeriod, (LONG v), v)
  FAKE_REC(put_SlowDownEnable, (LONG v), v)
  FAKE_REC(put_SlowDownThreshold, (LONG v), v)
  FAKE_REC(put_SlowDownPeriod, (LONG v), v)
  FAKE_REC(put_RateFactor, (double v), v)
  FAKE_REC(put_BufferCount, (LONG v), v)
  FAKE_REC(put_StartThreshold, (LONG v), v)

  MediaType OutputType() override { return MediaType::VideoRgb32(g_width.load(), g_height.load()); }
  HRESULT DecideBufferSize(BaseOutputPin& pin, LONG* count, LONG* size) override {
    BaseFilter::DecideBufferSize(pin, count, size);
    *count = 3;
    return S_OK;
  }
  HRESULT FillBuffer(SourceStream& stream, IMediaSample* s) override {
    while (!g_streaming.load())
      if (stream.WaitForStop(5)) return E_ABORT;
    if (stream.WaitForStop(g_interval_ms.load())) return E_ABORT;
    const LONG bytes = static_cast<LONG>(Rgb32ImageBytes(g_width.load(), g_height.load()));
    if (bytes <= 0 || bytes > s->GetSize()) return E_FAIL;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const std::uint32_t value = static_cast<std::uint32_t>(++sequence_) & 0x00FFFFFF;
    for (LONG i = 0; i < bytes / 4; ++i) std::memcpy(p + 4 * i, &value, 4);
    s->SetActualDataLength(bytes);
    ++g_delivered;
    return S_OK;
  }
  long sequence_ = 0;
  LONG frame_rate_ = 0;  // the last put_FrameRate

  // Lets the filter sit behind a decoder in the graph; the pictures sent on are made in FillBuffer
  // and owe nothing to this input.
  BaseInputPin in_{*this, "Input"};
  SourceStream out_{*this, "Output"};
};

class AudioRtpReceiver : public RtpReceiver {
 public:
  AudioRtpReceiver() : RtpReceiver(CLSID_AudioRtpReceiver) {}
};

// The audio packet handler: G.711 out, which the platform's converter takes.
class AudioRph : public Fake<BaseFilter>, public IReceiverLog, public IAudioRph {
 public:
  AudioRph() : Fake(CLSID_AudioRph) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IReceiverLog) return Face(static_cast<IReceiverLog*>(this), "IReceiverLog");
    if (riid == IID_IAudioRph) return Face(static_cast<IAudioRph*>(this), "IAudioRph");
    return BaseFilter::InternalQueryInterface(riid);
  }
  FAKE_REC(put_PayloadType, (LONG v), v)
  FAKE_REC(put_BitRate, (LONG v), v)
  FAKE_REC(put_FramesPerSample, (LONG v), v)
  FAKE_REC(put_PacketInterval, (LONG v), v)
  FAKE_REC(put_SilenceSuppression, (LONG v), v)
  FAKE_REC(put_MessagehWnd, (HWND v), v)
  FAKE_REC(put_MaxQueuingCount, (LONG v), v)
  FAKE_REC(put_MinQueuingCount, (LONG v), v)
  FAKE_REC(put_LongIntervalFlag, (LONG v), v)
  FAKE_REC(put_ReceiveWaitTime, (LONG v), v)
  FAKE_REC(put_StatusReportInterval, (LONG v), v)
  FAKE_REC(put_SyncReportInterval, (LONG v), v)
  FAKE_REC(put_AVSyncMode, (LONG v), v)
  FAKE_REC(put_LatencyMode, (LONG v), v)
  HRESULT get_ReceiveBitRate(LONG* v) override {
    if (!v) return E_POINTER;
    *v = 32000;
    return Rec("get_ReceiveBitRate", "");
  }
  MediaType OutputType() override {
    return AudioMuLawType(static_cast<DWORD>(g_audio_rate.load()), static_cast<WORD>(g_audio_channels.load()));
  }

  AudioPin<BaseInputPin> in_{*this, "Input", name_};
  AudioPin<BaseOutputPin> out_{*this, "Output", name_};
};

// The audio decoders: 8 kHz mono PCM out, for the platform's renderers.
template <const CLSID& kClass>
class AudioDecoder : public Fake<BaseFilter>, public IAudioDecoder2 {
 public:
  AudioDecoder() : Fake<BaseFilter>(kClass) {}
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IAudioDecoder2 && &kClass == &CLSID_AudioDecoder2)
      return Face(static_cast<IAudioDecoder2*>(this), "IAudioDecoder2");
    return BaseFilter::InternalQueryInterface(riid);
  }
  HRESULT put_StereoMode(LONG v) override {
    stereo_ = v;
    return Rec("put_StereoMode", Args(v));
  }
  HRESULT get_StereoMode(LONG* v) override {
    if (!v) return E_POINTER;
    *v = stereo_;
    return S_OK;
  }
  FAKE_REC(put_OutputMode, (LONG v), v)
  FAKE_REC(put_MessagehWnd, (HWND v), v)
  MediaType OutputType() override { return AudioPcmType(8000, 1); }
  LONG stereo_ = 0;

  AudioPin<BaseInputPin> in_{*this, "Input", name_};
  AudioPin<BaseOutputPin> out_{*this, "Output", name_};
};

// The factory of one class; creation may be injected to fail.
template <class T>
class Factory final : public IClassFactory {
 public:
  explicit Factory(REFCLSID clsid) : clsid_(clsid) { TheModule().Lock(); }
  ~Factory() { TheModule().Unlock(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because no member may be touched after delete this.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    const std::string name = ClassName(clsid_);
    // The log line reads "X.create()" while the injection key is "create X". Logging comes first,
    // so refused creations can be counted too.
    Add(name + ".create()");
    const HRESULT hr = Injected("create " + name);
    if (FAILED(hr)) {
      // The out pointer is cleared on failure, so the caller is not left with a stale pointer to
      // release.
      if (ppv) *ppv = nullptr;
      return hr;
    }
    return CreateComInstance<T>(outer, riid, ppv);
  }
  // Needs no count, since DllCanUnloadNow never lets the module go.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  const CLSID clsid_;
  std::atomic<ULONG> refs_{0};
};

template <class T>
HRESULT MakeFactory(REFCLSID clsid, REFIID riid, void** ppv) {
  auto* f = new Factory<T>(clsid);
  // A new factory starts at a count of 0. This reference holds it during the query; if the query
  // fails, the Release below deletes the factory, otherwise the caller's reference remains.
  f->AddRef();
  const HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

}  // namespace

// Also forgets the last PlayExtParam, but leaves injections, the status answer and the stream as
// they are.
void ClearLog() {
  std::lock_guard<std::mutex> g(g_lock);
  g_log.clear();
  g_play_ext.clear();
}

// A copy, so the caller can walk through it while filters go on logging.
std::vector<std::string> Log() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_log;
}

// Replaces an earlier answer for the key; S_OK restores the default for that key alone. Keys are
// not checked, so a misspelt one silently has no effect.
void Inject(const std::string& key, HRESULT hr) {
  std::lock_guard<std::mutex> g(g_lock);
  g_inject[key] = hr;
}

void ClearInjections() {
  std::lock_guard<std::mutex> g(g_lock);
  g_inject.clear();
  g_status_number = 0;
  g_status_text.clear();
  g_audio_rate = 8000;
  g_audio_channels = 1;
}

void SetAudioFormat(LONG rate_hz, LONG channels) {
  g_audio_rate = rate_hz;
  g_audio_channels = channels;
}

// One number and one text serve all the status getters: after SetStatusAnswer(7, "a"),
// get_FrameMsec and get_RecordGap both answer 7. Texts are cut to fit the caller's buffer, with
// the closing zero counted in.
void SetStatusAnswer(LONG number, const std::string& text) {
  std::lock_guard<std::mutex> g(g_lock);
  g_status_number = number;
  g_status_text = text;
}

std::vector<std::uint8_t> LastPlayExtParam() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_play_ext;
}

// The switch is set last, so a FillBuffer waiting on it starts with the new size and interval and
// with the counter already at 0.
void StartStream(LONG width, LONG height, DWORD interval_ms) {
  g_width = width;
  g_height = height;
  g_interval_ms = interval_ms;
  g_delivered = 0;
  g_streaming = true;
}

// Takes effect before the next picture: one already past the check in FillBuffer is still
// completed, so Delivered may rise once more after this returns.
void StopStream() { g_streaming = false; }
// Summed over all PlayBack filters of the module since the last StartStream.
long Delivered() { return g_delivered.load(); }
int LiveFilters() { return g_live.load(); }

}  // namespace fakes

extern "C" FAKES_API plat::HRESULT DllGetClassObject(plat::REFCLSID clsid, plat::REFIID riid, void** ppv) {
  using namespace quenlark::filters;
  using namespace fakes;
  if (!ppv) return plat::E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_RtpReceiver) return MakeFactory<RtpReceiver>(clsid, riid, ppv);
  if (clsid == CLSID_RtspReceiver) return MakeFactory<RtspReceiver>(clsid, riid, ppv);
  if (clsid == CLSID_HttpReceiver) return MakeFactory<HttpReceiver>(clsid, riid, ppv);
  if (clsid == CLSID_R3iFileReceiver) return MakeFactory<FileReceiver>(clsid, riid, ppv);
  if (clsid == CLSID_Mp4RtpRph) return MakeFactory<Mp4Rph>(clsid, riid, ppv);
  if (clsid == CLSID_H264RtpRph) return MakeFactory<H264Rph>(clsid, riid, ppv);
  if (clsid == CLSID_Mpeg4Decoder) return MakeFactory<Mpeg4Decoder<CLSID_Mpeg4Decoder>>(clsid, riid, ppv);
  if (clsid == CLSID_Mpeg4DecoderAlt) return MakeFactory<Mpeg4Decoder<CLSID_Mpeg4DecoderAlt>>(clsid, riid, ppv);
  if (clsid == CLSID_H264Decoder) return MakeFactory<H264Decoder>(clsid, riid, ppv);
  if (clsid == CLSID_PlayBack) return MakeFactory<PlayBack>(clsid, riid, ppv);
  if (clsid == CLSID_AudioRtpReceiver) return MakeFactory<AudioRtpReceiver>(clsid, riid, ppv);
  if (clsid == CLSID_AudioRph) return MakeFactory<AudioRph>(clsid, riid, ppv);
  if (clsid == CLSID_AudioDecoder) return MakeFactory<AudioDecoder<CLSID_AudioDecoder>>(clsid, riid, ppv);
  if (clsid == CLSID_AudioDecoder2) return MakeFactory<AudioDecoder<CLSID_AudioDecoder2>>(clsid, riid, ppv);
  return plat::CLASS_E_CLASSNOTAVAILABLE;
}

// Always refuses, since unloading the module would lose the log, the injections and the counters
// kept in it.
extern "C" FAKES_API plat::HRESULT DllCanUnloadNow() { return plat::S_FALSE; }
