// The video packet handlers: RTP packets in, one elementary-stream frame out
// per sample (H.264: an Annex-B access unit; MPEG-4: a VOP with the headers
// before it). The input path runs on the upstream streaming thread: the
// packet's payload type is checked, the depacketiser assembles frames and each
// finished one is delivered at once. RTCP packets in the stream (RFC 5761)
// feed the sender clock (SenderClock, common.h): once a sender report came,
// the output times are the session's common clock (lip sync). A watchdog thread of the handler posts
// 111 to the control window when no packet came for the stream-off time, and
// again after each further stream-off time while the silence lasts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"
#include "quenlark/formats/sdp.h"

namespace quenlark::filters {

// A depacketised frame, common to both payload formats.
struct ElementaryFrame {
  uint32_t rtp_timestamp = 0;
  bool key = false;
  bool damaged = false;
  std::vector<uint8_t> bytes;
};

// The payload-format part of a handler.
class Depacketizer {
 public:
  virtual ~Depacketizer() = default;
  virtual void Push(const formats::RtpPacket& packet) = 0;
  virtual std::optional<ElementaryFrame> Pop() = 0;
  virtual void Reset() = 0;
  // The picture size known from the stream, 0 x 0 before.
  virtual void PictureSize(long* width, long* height) const = 0;
  // The rtpmap encoding name of the payload format ("H264", "MP4V-ES").
  virtual const char* encoding() const = 0;
  // Takes the out-of-band configuration that the media's fmtp of payload_type
  // announces (kept across Reset).
  virtual void Describe(const formats::SdpMedia& media, int payload_type) = 0;
  // Whether a payload can be this format's: an undescribed stream's dynamic
  // payload type is taken only from such a packet.
  virtual bool Recognises(std::span<const uint8_t> payload) const = 0;
  // Whether a payload holds a decoder configuration (an SPS, a VOL).
  virtual bool CarriesConfiguration(std::span<const uint8_t> payload) const = 0;
};

std::unique_ptr<Depacketizer> MakeH264Depacketizer();
std::unique_ptr<Depacketizer> MakeMpeg4Depacketizer();

// What both handlers share; Face is the private interface of one of them.
class PacketHandlerBase : public plat::BaseFilter, public IVideoFilterCounters, public IRtpQueueBounds {
 public:
  PacketHandlerBase(plat::REFCLSID clsid, const plat::GUID& subtype, LONG payload_type,
                    std::unique_ptr<Depacketizer> depacketizer, bool passes_h264 = false);
  ~PacketHandlerBase() override;

  HRESULT GetCounters(VideoFilterCounters* counters) override;
  // The receiver's reorder window is the minimum queuing count, its queue the maximum.
  HRESULT GetQueueBounds(LONG* reorder, LONG* queue) override;

  HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(plat::BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(plat::BaseInputPin& pin, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;
  void OnInactive() override;

  // One datagram through the input path (also the fuzz entry). A preroll
  // packet's picture goes out as a preroll sample (decoded, not shown).
  // media_time: the sender's number for the packet's unit (the sample's media
  // time), passed on with the unit; -1 none.
  HRESULT HandlePacket(const uint8_t* bytes, size_t size, bool preroll = false, int64_t media_time = -1);
  HRESULT CompleteConnect(plat::BasePin& pin, plat::IPin* peer) override;
  // A handler that passes H.264 (the MPEG-4 handler) takes that format's
  // packets from now on (h264) or its own; what joining the decoder does.
  void SelectOutputFormat(bool h264);
  // A session's description (FORMAT_RtpSdp): the payload type whose rtpmap
  // names this handler's format (else the section's first) becomes the one
  // taken, its fmtp configuration goes to the depacketiser, and the stream
  // starts over as a new one, from the packets of that type that came before
  // the description. False when the text holds no media section.
  bool Describe(std::string_view sdp);
  // Hands the packets kept before a description to HandlePacket again; those
  // already taken under a locked-on type go again too, as preroll (decoded,
  // not shown twice) when they brought their configuration in band.
  void ReplayUnannounced();

 protected:
  static constexpr size_t kMaxUnannounced = 256, kMaxUnannouncedBytes = 4096;
  // Shared settings (any thread).
  std::atomic<LONG> payload_type_;
  std::atomic<LONG> receive_wait_ms_{0};
  std::atomic<LONG> timeout_s_{0};
  std::atomic<LONG> decode_mode_{0};      // 1: key frames only
  std::atomic<LONG> ts_mode_{1};          // 0 none, 1 RTP, 2 arrival-corrected
  std::atomic<double> ts_correction_{1.0};  // factor on the RTP clock
  std::atomic<LONG> restart_delay_ms_{0};   // pictures dropped this long after a start
  std::atomic<bool> strip_start_codes_{false};  // H.264: 4-byte lengths instead of start codes
  std::atomic<bool> delay_recovery_{false};  // behind by more than 1 s: skip to the next key picture
  std::atomic<bool> recovering_{false};      // skipping
  std::atomic<size_t> max_unannounced_{kMaxUnannounced};
  std::atomic<LONG> min_queuing_{32}, max_queuing_{4096};  // the receiver's queue bounds
  std::atomic<uint32_t> active_ms_{0};      // when the graph last started
  std::atomic<LONG> av_sync_mode_{0};     // 1: anchored times are not drawn back to arrival
  std::atomic<bool> one_picture_{false};  // PrepareOnePicture under way
  std::atomic<LONG> picture_arrived_{0};
  std::atomic<plat::HWND> window_{nullptr};

  // The frame last delivered (for IFrameStatus).
  std::atomic<LONG> frame_number_{0};
  std::atomic<LONG> frame_bytes_{0};
  std::atomic<LONG> frame_rate_{0};

  // The configured type: taken again in place of a description's, and the
  // dynamic type locked onto is given up.
  void SetPayloadType(LONG payload_type);
  // The picture size the depacketiser knows, 0 x 0 before.
  void StreamPictureSize(long* width, long* height);
  void SetStatusPeriod(LONG seconds) { status_period_ms_ = seconds > 0 ? seconds * 1000 : 1000; }
  void SetSenderClockInterval(LONG seconds) {
    std::lock_guard<std::mutex> g(lock_);
    sender_clock_.set_interval_s(seconds);
  }
  HRESULT ReceiveStatus(LONG* kbit_per_s, LONG* frames_per_1000_s);

  HRESULT FrameStatusLong(LONG* out, LONG value) {
    if (!out) return plat::E_POINTER;
    *out = value;
    return plat::S_OK;
  }
  static HRESULT EmptyText(char* buffer, LONG bytes) {
    if (!buffer) return plat::E_POINTER;
    if (bytes > 0) buffer[0] = 0;
    return plat::S_OK;
  }

 private:
  HRESULT DeliverFrame(ElementaryFrame& frame);
  // An empty input sample (a playback receiver's blank picture) goes on empty.
  HRESULT DeliverBlank();
  // Delay recovery: true for a picture to drop while behind (no key picture yet).
  bool SkipWhileBehind(const ElementaryFrame& frame);
  static void StripStartCodes(std::vector<uint8_t>& annexb);
  // Whether the packet's payload type is the stream's (under lock_).
  bool TakesPayloadType(const formats::RtpPacket& packet);
  void Watchdog();

  const plat::GUID subtype_;
  // The MPEG-4 handler behind a playback receiver passes H.264 when its
  // output joins an H.264 decoder: its depacketiser is then H.264's.
  const bool passes_h264_;
  std::mutex lock_;  // depacketiser, counters, timing
  std::deque<uint32_t> preroll_timestamps_;  // RTP times of preroll packets (the last 64)
  std::deque<std::pair<uint32_t, int64_t>> media_times_;  // RTP time -> media time of units (the last 64)
  std::unique_ptr<Depacketizer> depacketizer_;
  VideoFilterCounters counters_;
  // Without a description the configured type is taken, else the first
  // dynamic type (96..127) of a packet the depacketiser recognises, and then
  // only that one; a packet of the configured type ends the lock for the run.
  bool described_ = false;
  bool configured_seen_ = false;
  int locked_type_ = -1;
  bool locked_in_band_ = false;  // a configuration came under the locked-on type
  bool replay_as_preroll_ = false;  // for ReplayUnannounced, set by Describe
  // Packets of another payload type, kept (the last max_unannounced_ of at
  // most kMaxUnannouncedBytes each) until a description names their type: a
  // session's first packets may come before it. The first ones taken under a
  // locked-on type are kept too (taken), for a description that adds the
  // decoder's configuration.
  struct Held {
    std::vector<uint8_t> bytes;
    bool taken;
  };
  std::deque<Held> unannounced_;
  // Sender reports in the stream: once one came, the output times are the
  // common clock's (lip sync) instead of counting from the first picture.
  SenderClock sender_clock_;
  std::optional<uint32_t> first_timestamp_;
  uint32_t first_arrival_ms_ = 0;
  std::optional<int64_t> least_lag_ms_;  // arrival minus RTP time, the least seen
  int64_t ts_offset_100ns_ = 0;  // ts mode 2: the arrival clock's correction
  uint32_t last_timestamp_ = 0;
  bool have_last_timestamp_ = false;

  // Receive status: the period under way and what the last one gave (lock_).
  struct StatusWindow {
    bool open = false;
    uint32_t start_ms = 0;
    uint64_t bytes = 0;
    uint32_t frames = 0;
    uint32_t first_ts = 0, last_ts = 0;
  };
  void CountPacket(size_t bytes);    // under lock_
  void CountFrame(uint32_t rtp_ts);  // under lock_
  std::atomic<LONG> status_period_ms_{1000};
  StatusWindow status_window_;
  LONG kbit_per_s_ = 0, frames_per_1000_s_ = 0;
  uint32_t last_packet_status_ms_ = 0;

  std::mutex watch_lock_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;
  std::thread watchdog_;
  std::atomic<uint32_t> last_packet_ms_{0};

  plat::BaseInputPin in_{*this, "Input"};
  plat::BaseOutputPin out_{*this, "Output"};
};

// Implements the IFrameStatus and IVideoRph methods of Face over the base.
template <class Face>
class PacketHandler : public PacketHandlerBase, public Face {
 public:
  using PacketHandlerBase::PacketHandlerBase;
  static plat::ComModule& Module() { return FiltersModule(); }

  HRESULT put_PayloadType(LONG payload_type) override {
    SetPayloadType(payload_type);
    return plat::S_OK;
  }
  HRESULT put_MaxQueuingCount(LONG packets) override {
    if (packets < 1 || packets > 100'000) return plat::E_INVALIDARG;
    max_queuing_ = packets;
    max_unannounced_ = static_cast<size_t>(std::min<LONG>(packets, kMaxUnannounced));
    return plat::S_OK;
  }
  HRESULT put_MinQueuingCount(LONG packets) override { return StoreInRange(min_queuing_, packets, 0, 100'000); }
  HRESULT put_ReceiveWaitTime(LONG wait_ms) override {
    if (wait_ms < 0) return plat::E_INVALIDARG;
    receive_wait_ms_ = wait_ms;
    return plat::S_OK;
  }
  HRESULT SetWindowHandle(HWND window) override {
    window_ = window;
    return plat::S_OK;
  }
  HRESULT put_StatusReportInterval(LONG seconds) override {
    if (seconds < 0) return plat::E_INVALIDARG;
    SetStatusPeriod(seconds);
    return plat::S_OK;
  }
  HRESULT get_ReceiveStatus(LONG* kbit_per_s, LONG* frames_per_1000_s) override {
    return ReceiveStatus(kbit_per_s, frames_per_1000_s);
  }
  HRESULT put_SyncReportInterval(LONG seconds) override {
    if (seconds < 0) return plat::E_INVALIDARG;
    SetSenderClockInterval(seconds);
    return plat::S_OK;
  }

  HRESULT get_FrameDate(char* b, LONG n) override { return EmptyText(b, n); }
  HRESULT get_FrameMsec(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_FrameTimeZone(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_TimeMode(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_Compression(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_ImageExist(LONG* v) override { return FrameStatusLong(v, frame_number_ > 0 ? 1 : 0); }
  HRESULT get_FrameNumber(LONG* v) override { return FrameStatusLong(v, frame_number_); }
  HRESULT get_FrameRate(LONG* v) override { return FrameStatusLong(v, frame_rate_); }
  HRESULT get_DataSize(LONG* v) override { return FrameStatusLong(v, frame_bytes_); }
  HRESULT get_CameraChannel(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_Status1(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_Status2(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_CameraName(char* b, LONG n) override { return EmptyText(b, n); }
  HRESULT get_RecordNo(plat::ULONGLONG* v) override {
    if (!v) return plat::E_POINTER;
    *v = 0;
    return plat::S_OK;
  }
  HRESULT get_NextFrameDate(char* b, LONG n) override { return EmptyText(b, n); }
  HRESULT get_NextFrameTimeZone(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_NextFrameTimeMode(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_RecordGap(LONG* v) override { return FrameStatusLong(v, 0); }
  HRESULT get_NextListFrameDate(char* b, LONG n) override { return EmptyText(b, n); }
  HRESULT get_VirtualFrameDate(char* b, LONG n) override { return EmptyText(b, n); }
  HRESULT get_PlayFileStatus(LONG* v) override { return FrameStatusLong(v, 0); }

  plat::IUnknown* InternalQueryInterface(plat::REFIID riid) {
    if (riid == Face::kIid) return static_cast<Face*>(this);
    if (riid == IID_IFrameStatus) return static_cast<IFrameStatus*>(static_cast<Face*>(this));
    if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
    if (riid == IID_IRtpQueueBounds) return static_cast<IRtpQueueBounds*>(this);
    return BaseFilter::InternalQueryInterface(riid);
  }
};

class Mpeg4RtpHandlerFace : public IMP4RTPRPH {
 public:
  static constexpr const plat::IID& kIid = IID_IMP4RTPRPH;
};
class H264RtpHandlerFace : public IH264Rph {
 public:
  static constexpr const plat::IID& kIid = IID_IH264Rph;
};

class Mpeg4PacketHandler : public PacketHandler<Mpeg4RtpHandlerFace> {
 public:
  Mpeg4PacketHandler();
  HRESULT put_DecodeMode(LONG mode) override;
  HRESULT get_DecodeMode(LONG* mode) override;
  HRESULT PrepareOnePicture() override;
  HRESULT get_PictureArrived(LONG* arrived) override;
  HRESULT get_PictureSize(LONG* width, LONG* height) override;
};

class H264PacketHandler : public PacketHandler<H264RtpHandlerFace> {
 public:
  H264PacketHandler();
  HRESULT put_Timeout(LONG seconds) override;
  HRESULT put_StripStartCodeFlag(LONG strip) override {
    if (strip != 0 && strip != 1) return plat::E_INVALIDARG;
    strip_start_codes_ = strip == 1;
    return plat::S_OK;
  }
  HRESULT set_OutputTSMode(LONG mode) override;
  HRESULT set_TSCorrection(double factor) override;
  // No effect, each for the reason filters.h gives beside it.
  HRESULT set_ReadAdditionalInfoMode(LONG) override { return plat::S_OK; }
  HRESULT put_AVSyncMode(LONG mode) override { return StoreInRange(av_sync_mode_, mode, 0, 1); }
  HRESULT put_LatencyMode(LONG) override { return plat::S_OK; }
  HRESULT put_MotionCountMode(LONG) override { return plat::S_OK; }
  HRESULT put_DelayRecoveryMode(LONG mode) override {
    if (mode != 0 && mode != 1) return plat::E_INVALIDARG;
    delay_recovery_ = mode == 1;
    return plat::S_OK;
  }
  HRESULT get_DelayRecoveryState(LONG* state) override { return FrameStatusLong(state, recovering_ ? 1 : 0); }
  HRESULT put_RestartDelay(LONG delay_ms) override;
};

}  // namespace quenlark::filters
