// The media graph: filters with named, directed pins, connected output to
// input with an agreed media type, passing media samples downstream on the
// streaming thread of the filter that delivers them, driven by a graph manager.
//
// Model:
// - A filter (IBaseFilter) has pins numbered 0..n-1 (GetPin), each an input or
//   an output with a name (QueryPinInfo, FindPin). Pins are not objects of
//   their own: their AddRef/Release count their filter.
// - A connection joins one output pin to one input pin. The output pin drives
//   it: Connect tries media types (the one given, else its own proposals, then
//   the input pin's) until the input pin accepts one in ReceiveConnection.
//   Both pins then hold each other, so a connected pair keeps both filters
//   alive: the graph manager breaks connections when a filter is removed and
//   when it is destroyed.
// - Samples (IMediaSample) travel through IMemInputPin::Receive of the input
//   pin on the thread of the upstream filter. A sample may carry a media type
//   when the format changes from that sample on.
// - The graph manager (CLSID_FilterGraph: IGraphBuilder and IMediaControl)
//   holds the filters by name, connects pins and changes the state of every
//   filter at once, downstream filters first (renderers first): Run passes
//   through Paused, Stop ends in Stopped. When Stop returns, no filter of the
//   graph is inside Receive any more and no streaming thread delivers. Stop
//   and the other state changes must not be called from a streaming thread
//   (a callback), which they would wait for.
// - Built-in filters: CLSID_SampleGrabber (ISampleGrabber, passes samples
//   through to its output and calls back on the streaming thread) and
//   CLSID_NullRenderer (discards). Both and the graph manager are created by
//   CoCreateInstance without a registered module; other filters come from
//   their registered modules (plat/com_create.h).
// - Names are UTF-8 texts. Times are REFERENCE_TIME, 100 ns units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/bitmap.h"
#include "plat/com_base.h"
#include "plat/media_types.h"
#include "plat/surface.h"
#include "plat/types.h"

namespace plat {

using REFERENCE_TIME = LONGLONG;

// Result codes of the media graph.
inline constexpr HRESULT GRAPH_S_DUPLICATE_NAME = 0x0004022D;  // AddFilter renamed the filter
inline constexpr HRESULT GRAPH_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
inline constexpr HRESULT GRAPH_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT GRAPH_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT GRAPH_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
inline constexpr HRESULT GRAPH_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT GRAPH_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040248u);
inline constexpr HRESULT GRAPH_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
inline constexpr HRESULT GRAPH_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT GRAPH_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
inline constexpr HRESULT GRAPH_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x80040210u);
inline constexpr HRESULT GRAPH_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
inline constexpr HRESULT GRAPH_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
inline constexpr HRESULT GRAPH_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249u);
inline constexpr HRESULT GRAPH_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);
inline constexpr HRESULT GRAPH_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022Du);
inline constexpr HRESULT GRAPH_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT GRAPH_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
inline constexpr HRESULT GRAPH_E_NO_MORE_ITEMS = static_cast<HRESULT>(0x80040103u);

// ---------------------------------------------------------------------------
// Media types.

#pragma pack(push, 4)
// What flows over a connection. The format block (pbFormat, cbFormat bytes) is
// owned by the structure: it is allocated with AllocFormatBlock and released
// by FreeMediaType. pUnk, when set, holds a reference.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
#pragma pack(pop)

// Format block of MEDIATYPE_Video with FORMAT_VideoInfo: 88 bytes.
#pragma pack(push, 1)
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
#pragma pack(pop)
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// A zero-filled format block of size bytes for a media type (nullptr when
// memory is short); FreeMediaType releases it.
BYTE* AllocFormatBlock(ULONG size_bytes);
// Releases the format block and pUnk and zeroes those fields.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Deep copy into dst (whose old contents are not freed). E_OUTOFMEMORY leaves
// dst zeroed.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A new heap copy (nullptr when memory is short or src is null); release with
// DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
void DeleteMediaType(AM_MEDIA_TYPE* mt);

// Whether full satisfies partial: each of partial's major type, subtype and
// format type is GUID_NULL or equal to full's.
bool MediaTypeMatches(const AM_MEDIA_TYPE& partial, const AM_MEDIA_TYPE& full);
// Same major type, subtype, format type and format block bytes.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// The video information header of a media type when its format type is
// FORMAT_VideoInfo and its block is large enough; else nullptr.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& mt);

// Bytes of a 32-bit picture, computed in 64 bits; 0 when a side is not
// positive or the result exceeds 2^31 - 1.
ULONG Rgb32ImageBytes(LONG width, LONG height);

// An owning media type: copies deeply, frees on destruction.
class MediaType {
 public:
  MediaType();
  MediaType(const AM_MEDIA_TYPE& mt);  // copies (empty when memory is short)
  MediaType(const MediaType& o);
  MediaType(MediaType&& o) noexcept;
  MediaType& operator=(const MediaType& o);
  MediaType& operator=(MediaType&& o) noexcept;
  ~MediaType();

  // Video / RGB32 / FORMAT_VideoInfo with bottom-up rows (positive height),
  // 32 bits, BI_RGB, the image size in biSizeImage and lSampleSize, fixed-size
  // samples. Empty (major type GUID_NULL) when the size is refused.
  static MediaType VideoRgb32(LONG width, LONG height, REFERENCE_TIME frame_time_100ns = 0);
  // All zero but the major type and subtype (what the Sample Grabber is given).
  static MediaType Partial(REFGUID majortype, REFGUID subtype);

  const AM_MEDIA_TYPE& get() const { return mt_; }
  AM_MEDIA_TYPE* operator->() { return &mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }
  AM_MEDIA_TYPE* Put();  // frees and returns the zeroed structure to fill
  bool empty() const { return mt_.majortype == GUID_NULL; }
  // Replaces the format block by a copy of size bytes.
  HRESULT SetFormat(const void* block, ULONG size_bytes);

 private:
  AM_MEDIA_TYPE mt_;
};

// ---------------------------------------------------------------------------
// Samples.

inline constexpr IID IID_IMediaSample{0x6DE31C6E, 0xFFF1, 0x4341, {0xAF, 0x7C, 0xB7, 0x8E, 0xCF, 0x6B, 0x83, 0x55}};

// One buffer of media data with its properties. A sample from a pool goes
// back to its pool, its properties cleared, when its last reference is
// released.
class IMediaSample : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IMediaSample;
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // Capacity of the buffer in bytes.
  virtual LONG GetSize() = 0;
  // GRAPH_E_SAMPLE_TIME_NOT_SET when no time was set.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // A null start clears the times; a null end sets end = start.
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) = 0;
  // S_OK when a sync point (key picture), else S_FALSE.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  // Bytes of valid data.
  virtual LONG GetActualDataLength() = 0;
  // E_INVALIDARG when negative or above GetSize.
  virtual HRESULT SetActualDataLength(LONG length_bytes) = 0;
  // The media type attached at a format change: S_OK with a new copy the
  // caller frees with DeleteMediaType, or S_FALSE and null when none.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  // Attaches a copy; null detaches.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // S_OK for a preroll sample: decoded for the pictures after it, not shown.
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  // The media time (a position the sender numbers its units by, carried
  // along with the data): GRAPH_E_MEDIA_TIME_NOT_SET when none was set.
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  // A null start clears it; a null end sets end = start.
  virtual HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* end) = 0;

 protected:
  ~IMediaSample() = default;
};

// A sample of its own buffer (size_bytes, zero-filled, 64-byte aligned), not
// from a pool. E_OUTOFMEMORY, E_INVALIDARG for a negative size.
HRESULT CreateMediaSample(LONG size_bytes, IMediaSample** sample);

// ---------------------------------------------------------------------------
// Filters and pins.

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

class IBaseFilter;
class IFilterGraph;

inline constexpr int kMaxNameChars = 128;

// What QueryPinInfo writes. pFilter is not counted.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  char achName[kMaxNameChars];  // cut to fit, zero-terminated
};

// What QueryFilterInfo writes. pGraph is not counted (null outside a graph).
struct FILTER_INFO {
  char achName[kMaxNameChars];
  IFilterGraph* pGraph;
};

inline constexpr IID IID_IPin{0xF7C4AA2B, 0x49FA, 0x4C7E, {0xB4, 0x4B, 0x70, 0x10, 0x4F, 0x74, 0x02, 0xFD}};
inline constexpr IID IID_IMemInputPin{0x8005F0AC, 0x2BFA, 0x4D04, {0x8E, 0xEB, 0xEF, 0x7C, 0xC6, 0x7F, 0xE4, 0xA2}};
inline constexpr IID IID_IBaseFilter{0xA641F617, 0xE262, 0x4398, {0x93, 0x6A, 0x5F, 0xA3, 0x1C, 0xA3, 0x3D, 0x63}};

class IPin : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IPin;
  // Output pins: connects to receive with mt (null or partial: negotiated).
  // GRAPH_E_ALREADY_CONNECTED, GRAPH_E_NOT_STOPPED, GRAPH_E_INVALID_DIRECTION,
  // GRAPH_E_NO_ACCEPTABLE_TYPES when no proposal is accepted,
  // GRAPH_E_TYPE_NOT_ACCEPTED when a full mt is refused.
  virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  // Input pins: accepts connector with the full type mt, or refuses it.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks this side of the connection; S_FALSE when not connected.
  virtual HRESULT Disconnect() = 0;
  // The peer, counted; GRAPH_E_NOT_CONNECTED.
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // A copy of the connection's type into mt (caller frees with FreeMediaType).
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // S_OK when the pin would accept mt, else S_FALSE.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  // The pin's index-th preferred type into mt (caller frees);
  // GRAPH_E_NO_MORE_ITEMS past the last.
  virtual HRESULT EnumMediaType(ULONG index, AM_MEDIA_TYPE* mt) = 0;
  // Input pins: no more samples until the next stop or flush.
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  ~IPin() = default;
};

// The sample path of an input pin.
class IMemInputPin : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IMemInputPin;
  // Called on the upstream streaming thread. GRAPH_E_WRONG_STATE while the
  // filter is stopped, S_FALSE while flushing (the sample is dropped),
  // GRAPH_E_SAMPLE_REJECTED_EOS after end of stream, GRAPH_E_INVALIDMEDIATYPE
  // for an attached type the pin refuses.
  virtual HRESULT Receive(IMediaSample* sample) = 0;

 protected:
  ~IMemInputPin() = default;
};

class IBaseFilter : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IBaseFilter;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) = 0;
  // The index-th pin, counted; S_FALSE and null past the last.
  virtual HRESULT GetPin(ULONG index, IPin** pin) = 0;
  // The pin named id (exact match), counted; GRAPH_E_NOT_FOUND.
  virtual HRESULT FindPin(const char* id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called by the graph manager: the graph (not counted) and the filter's
  // name in it, or null and null when it leaves.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) = 0;

 protected:
  ~IBaseFilter() = default;
};

// ---------------------------------------------------------------------------
// The graph manager.

inline constexpr IID IID_IFilterGraph{0x42ED770D, 0x6A11, 0x4C61, {0x85, 0x35, 0xCD, 0xB9, 0x39, 0xBE, 0x23, 0x3D}};
inline constexpr IID IID_IGraphBuilder{0x4421BB66, 0xCD3C, 0x4E32, {0xB6, 0x0E, 0x53, 0xE3, 0x65, 0x6F, 0xD5, 0xDA}};
inline constexpr IID IID_IMediaControl{0x1AFA2C0F, 0xE6FB, 0x488E, {0x9F, 0xF4, 0x31, 0x53, 0x5A, 0xA2, 0x8B, 0xCF}};
inline constexpr CLSID CLSID_FilterGraph{0x5981CD85, 0x5F69, 0x427E, {0x9D, 0x63, 0x57, 0x43, 0x70, 0x0C, 0x3D, 0xC0}};

class IFilterGraph : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IFilterGraph;
  // Holds the filter (counted) under name. A null or empty name gets a
  // generated one; a name in use gets a suffix (GRAPH_S_DUPLICATE_NAME).
  // E_INVALIDARG when the filter is already in this graph;
  // GRAPH_E_NOT_STOPPED while the graph is not stopped.
  virtual HRESULT AddFilter(IBaseFilter* filter, const char* name) = 0;
  // Stops the filter when needed, disconnects its pins (both sides) and lets
  // it go. GRAPH_E_NOT_FOUND when it is not in the graph.
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  // Counted; GRAPH_E_NOT_FOUND.
  virtual HRESULT FindFilterByName(const char* name, IBaseFilter** filter) = 0;
  // The index-th filter in order of addition, counted; S_FALSE past the last.
  virtual HRESULT GetFilter(ULONG index, IBaseFilter** filter) = 0;
  // Connects an output pin to an input pin of filters in this graph, with mt
  // or negotiated (null). E_POINTER, GRAPH_E_NOT_IN_GRAPH,
  // GRAPH_E_INVALID_DIRECTION, GRAPH_E_NOT_STOPPED, or the pins' result.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks one side of a connection (disconnect both pins of a pair).
  // S_FALSE when the pin was not connected; GRAPH_E_NOT_STOPPED.
  virtual HRESULT Disconnect(IPin* pin) = 0;

 protected:
  ~IFilterGraph() = default;
};

class IGraphBuilder : public IFilterGraph {
 public:
  static constexpr const IID& kIid = IID_IGraphBuilder;
  // ConnectDirect with a negotiated type.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;

 protected:
  ~IGraphBuilder() = default;
};

using OAFilterState = LONG;  // a FILTER_STATE

class IMediaControl : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IMediaControl;
  // Runs (through Paused) every filter, downstream first. On a failure the
  // graph is stopped again and the failure returned.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Stops every filter, downstream first; when it returns no streaming thread
  // of the graph delivers any more.
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeout_ms, OAFilterState* state) = 0;

 protected:
  ~IMediaControl() = default;
};

// ---------------------------------------------------------------------------
// The Sample Grabber and the Null Renderer.

inline constexpr IID IID_ISampleGrabber{0x259BF7FA, 0x1AC2, 0x4A03, {0xB0, 0xF3, 0x2B, 0x3D, 0xC7, 0xA3, 0xC2, 0xDB}};
inline constexpr IID IID_ISampleGrabberCB{0xBB26B47F, 0xDBDD, 0x44AD, {0x93, 0xB9, 0x0C, 0x4D, 0x26, 0xA4, 0xA8, 0x90}};
inline constexpr CLSID CLSID_SampleGrabber{0x7BD4E647, 0x4534, 0x4788, {0xB6, 0xEA, 0xB7, 0xE5, 0x7F, 0x29, 0x7E, 0xC7}};
inline constexpr CLSID CLSID_NullRenderer{0x5FFC4EE7, 0x731F, 0x4EB8, {0x96, 0x0C, 0xED, 0x4B, 0x1D, 0x71, 0xE5, 0xCC}};

// Called by the Sample Grabber on the streaming thread of the filter upstream,
// before the sample goes on downstream. sample_time is the sample's start time
// in seconds (0 when it has none).
class ISampleGrabberCB : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ISampleGrabberCB;
  virtual HRESULT SampleCB(double sample_time, IMediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sample_time, BYTE* buffer, LONG length_bytes) = 0;

 protected:
  ~ISampleGrabberCB() = default;
};

// The Sample Grabber: input pin "Input", output pin "Output". Its input
// accepts the types that match the type set with SetMediaType (GUID_NULL
// fields match anything); its output offers the input's type.
class ISampleGrabber : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ISampleGrabber;
  // TRUE: after the first sample, further samples are dropped and end of
  // stream goes downstream, until the filter is stopped.
  virtual HRESULT SetOneShot(BOOL one_shot) = 0;
  // The type later connections must match (a copy is kept); null: any.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // The input connection's type (caller frees); GRAPH_E_NOT_CONNECTED.
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) = 0;
  // TRUE: keep a copy of the last sample's data for GetCurrentBuffer.
  virtual HRESULT SetBufferSamples(BOOL buffer) = 0;
  // buffer null: *size_bytes := the bytes held. Else copies them into buffer
  // of *size_bytes (E_OUTOFMEMORY when smaller). E_INVALIDARG when not
  // buffering, GRAPH_E_WRONG_STATE when nothing arrived yet.
  virtual HRESULT GetCurrentBuffer(LONG* size_bytes, LONG* buffer) = 0;
  // which 0: SampleCB, 1: BufferCB (E_INVALIDARG otherwise). Null detaches.
  // The callback is counted. This does not wait: a sample already being
  // handled may still call the old callback after it returns (a caller that
  // must know keeps a busy flag in its callback). Once the filter is stopped
  // no callback runs.
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) = 0;

 protected:
  ~ISampleGrabber() = default;
};

// Creates a filter by class identifier for its IBaseFilter (the built-ins and
// registered modules alike).
HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter);

}  // namespace plat
