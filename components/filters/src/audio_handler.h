// The audio packet handler: RTP packets of one payload type in, decoder
// frames out, by the voice decoder kind its payload type names:
//   0 (PT 0)   G.711 µ-law: Audio / PCMU, the payload bytes as they are
//   97         G.726 in RFC 3551 packing: Audio / VoiceKind0, the payload
//              bytes; the wave format's wBitsPerSample is the code-word size
//   99         AAC-hbr (RFC 3640): Audio / VoiceKind2, one access unit a
//              sample; the wave format is followed by the AudioSpecificConfig
// RTCP packets in the stream (RFC 5761) feed the sender clock (lip sync).
// The payload type set is the one taken until a description (FORMAT_RtpSdp)
// names the encoding under another. Packets are put in order by a reorder
// buffer (duplicates, late packets, strays dropped; a gap is given up once
// the packets behind it hold kReorderWaitMs of sound); AAC is configured from
// the description's fmtp (config, sizeLength, indexLength,
// indexDeltaLength), else as AAC-LC at kDefaultAacRate_hz, mono.
//
// A frame's media time is its place in the stream (100 ns from the first
// packet), whatever its sample time. Time that the packets in order leave
// out (lost or undecodable packets, up to kMaxConcealed_ms) goes out as a
// frame without bytes whose media time spans it: the decoder plays silence
// of that length in its place, so what follows stays in time.
//
// The jitter queue: after a start (and after the output ran dry) frames are
// held until the minimum count is queued, then passed on at once; from then
// on each frame goes out as it comes, unless the output would be more than
// the maximum count of frames (at most 1.5 s) ahead of real time (measured on the handler's
// clock from the moment it started), when it is dropped. The output running
// dry (real time catching up with what went out) starts the hold again.
//
// Everything runs on the upstream streaming thread inside Receive.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"
#include "quenlark/formats/audio.h"
#include "quenlark/formats/rtp.h"

namespace quenlark::filters {

// The AAC configuration taken without a description: AAC-LC at this rate,
// mono.
inline constexpr int kDefaultAacRate_hz = 16000;
// The longest gap of the time stamps kept as silence; a longer one is taken
// as a jump of the stream.
inline constexpr int64_t kMaxConcealed_ms = 1000;

class AudioPacketHandler : public plat::BaseFilter,
                           public IAudioRph,
                           public IReceiverLog,
                           public IVideoFilterCounters {
 public:
  using Clock = uint64_t (*)();  // milliseconds
  AudioPacketHandler();
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  // IAudioRph
  HRESULT put_PayloadType(LONG payload_type) override;
  HRESULT put_BitRate(LONG kbit_per_s) override;
  // No effect: a sample holds one packet's frames, whatever their count.
  HRESULT put_FramesPerSample(LONG) override { return plat::S_OK; }
  // No effect: frame times come from the RTP time stamps, not the sender's
  // packet interval.
  HRESULT put_PacketInterval(LONG interval_ms) override { return interval_ms <= 0 ? plat::E_INVALIDARG : plat::S_OK; }
  // No effect: the formats here send no comfort noise to expand.
  HRESULT put_SilenceSuppression(LONG) override { return plat::S_OK; }
  // No effect: the handler posts nothing.
  HRESULT put_MessagehWnd(HWND) override { return plat::S_OK; }
  HRESULT put_MaxQueuingCount(LONG packets) override;
  HRESULT put_MinQueuingCount(LONG packets) override;
  // No effect: long and short packet intervals are handled alike (frame
  // times come from the RTP time stamps).
  HRESULT put_LongIntervalFlag(LONG) override { return plat::S_OK; }
  // No effect: the handler posts no stream-off notification (video's
  // watchdog does).
  HRESULT put_ReceiveWaitTime(LONG wait_ms) override { return wait_ms < 0 ? plat::E_INVALIDARG : plat::S_OK; }
  HRESULT put_StatusReportInterval(LONG seconds) override;
  // The sender clock's re-take interval (SenderClock, common.h).
  HRESULT put_SyncReportInterval(LONG seconds) override;
  // 0: sample times count from the stream's first packet; 1 (lip sync): they
  // are the common clock's (SenderClock), and samples before the first
  // sender report go out untimed, so the renderer's clock reads nothing of
  // another base.
  HRESULT put_AVSyncMode(LONG mode) override;
  // No effect: the jitter queue's counts set the latency.
  HRESULT put_LatencyMode(LONG) override { return plat::S_OK; }
  HRESULT get_ReceiveBitRate(LONG* bit_per_s) override;
  HRESULT GetCounters(VideoFilterCounters* counters) override;

  // Filter hooks.
  HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(plat::BaseOutputPin& pin, LONG* count, LONG* size_bytes) override;
  HRESULT OnReceive(plat::BaseInputPin& pin, plat::IMediaSample* sample) override;
  HRESULT OnActive() override;

  // One datagram through the input path (also the fuzz entry); frames go to
  // the output when it is connected.
  HRESULT HandlePacket(const uint8_t* bytes, size_t size);
  // A session's description (FORMAT_RtpSdp media section).
  void Describe(std::string_view sdp);
  void set_clock(Clock clock) { clock_ = clock; }

  // A frame for the decoder.
  struct Frame {
    bool timed = true;
    int64_t time_100ns = 0;
    int64_t duration_100ns = 0;
    std::vector<uint8_t> bytes;  // none: a gap, silence of the duration
    int64_t position_100ns = 0;  // the media time
  };
  // Frames made and not yet delivered (tests and the fuzz target read them
  // when the output is not connected).
  std::deque<Frame> TakeUnsent();

 private:
  int Kind() const;  // voice decoder kind of the payload type taken
  int ClockHz() const;  // of the RTP time stamps (under lock_)
  plat::MediaType OutputType() const;  // under lock_
  void Depacketize(const formats::RtpPacket& packet, std::vector<Frame>* out);  // under lock_
  void Queue(std::vector<Frame> frames, std::vector<Frame>* send);             // under lock_
  HRESULT Send(std::vector<Frame>& frames, bool with_type);

  std::mutex lock_;
  Clock clock_;
  std::atomic<LONG> payload_type_{0};
  std::atomic<LONG> kbit_per_s_{32};
  std::atomic<LONG> max_count_{24}, min_count_{12};
  std::atomic<LONG> status_period_s_{1};
  std::atomic<LONG> av_sync_mode_{0};

  // Stream state (lock_).
  formats::RtpReorderBuffer reorder_{16, kReorderWaitMs};
  SenderClock sender_clock_;
  std::optional<uint32_t> first_ts_;
  std::optional<uint32_t> next_ts_;  // where the frames out so far end
  int64_t ts_unwrapped_ = 0;
  uint32_t last_ts_ = 0;
  int g726_bits_ = 0;
  formats::AuHeaderLayout au_layout_;
  std::optional<formats::AacConfig> aac_;
  bool type_changed_ = true;  // the next frame out carries the output type
  std::deque<Frame> held_;     // the jitter queue's hold
  bool flowing_ = false;
  uint64_t flow_start_ms_ = 0;
  int64_t sent_100ns_ = 0;
  int64_t frame_100ns_ = 0;  // the last frame's length (not a gap's)
  std::deque<Frame> unsent_;  // output not connected
  VideoFilterCounters counters_;
  // Bit rate: bytes of the period under way and the last period's rate.
  uint64_t rate_start_ms_ = 0, rate_bytes_ = 0;
  std::atomic<LONG> bit_per_s_{0};

  plat::BaseInputPin in_{*this, "Input"};
  plat::BaseOutputPin out_{*this, "Output"};
};

}  // namespace quenlark::filters
