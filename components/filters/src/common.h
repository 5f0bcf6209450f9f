// Helpers shared by the video filters: the module's lock count, media types,
// stream notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "plat/com_ptr.h"
#include "plat/graph_base.h"
#include "plat/media_types.h"
#include "plat/surface.h"
#include "quenlark/filters/kept_pictures.h"

namespace quenlark::filters {

plat::ComModule& FiltersModule();

// Fills mt with a type of the given subtype. Video types carry a VideoInfo
// block of width x height (RGB32: 32-bit bottom-up, image size set).
plat::HRESULT MakeVideoType(plat::AM_MEDIA_TYPE* mt, const plat::GUID& subtype, long width, long height);
plat::HRESULT MakeRtpType(plat::AM_MEDIA_TYPE* mt);
// An RtpPacket type of FORMAT_RtpSdp whose format block is sdp (at most 64 KiB).
plat::HRESULT MakeDescribedRtpType(plat::AM_MEDIA_TYPE* mt, const std::string& sdp);
// Attaches the description to sample when description is not empty, then
// clears it (the first packet of a session carries it).
void AttachDescription(plat::IMediaSample* sample, std::string& description);

// A source whose output pins carry RtpPacket samples (whole RTP packets): the
// media type, its check and the buffers both receivers use.
class RtpPacketSource : public plat::SourceFilter {
 public:
  using SourceFilter::SourceFilter;
  plat::HRESULT GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) override;
  plat::HRESULT CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) override;
  plat::HRESULT DecideBufferSize(plat::BaseOutputPin& pin, plat::LONG* count, plat::LONG* size_bytes) override;

  // The queue bounds the filter behind pin asks for (IRtpQueueBounds), else
  // the defaults given.
  struct QueueBounds {
    size_t reorder, queue;
  };
  static QueueBounds DownstreamQueueBounds(plat::BasePin& pin, QueueBounds defaults);
};

// The RTP the playback receivers send the MPEG-4 packet handler behind them:
// payload type 96, each access unit its own time stamp on the 90 kHz clock of
// the send (strictly increasing), the marker on its last packet.
class PlaybackPacketizer {
 public:
  explicit PlaybackPacketizer(uint32_t ssrc) : ssrc_(ssrc) {}
  // The packets of one unit (codec 2 H.264, else MPEG-4); empty when it gives none.
  std::vector<std::vector<uint8_t>> Packetize(const std::vector<uint8_t>& unit, uint8_t codec);

 private:
  uint32_t ssrc_;
  uint16_t sequence_ = 0;
  uint32_t last_ts_ = 0;
};
// The playback receivers' side of the pictures the decoder behind them keeps
// (quenlark/filters/kept_pictures.h): the decoder, found along the output's
// connections when the graph starts, and the run it keeps, named by the key
// picture the run starts at. The receiver's lock guards it.
class KeptPictureRun {
 public:
  // The first filter downstream of output (within a few) that keeps pictures.
  static plat::ComPtr<IKeptPictures> FindDecoder(plat::IPin* output);
  void Attach(plat::ComPtr<IKeptPictures> decoder);
  // Whether the decoder holds the picture offset after the key picture key_id.
  bool Holds(int64_t key_id, int offset);
  // A new run from the key picture key_id: its number, 0 without a decoder.
  uint64_t Begin(int64_t key_id);
  uint64_t run() const { return run_; }
  // Forgets the run; the decoder frees its pictures.
  void Clear();
  // Forgets the run (a unit of it could not be sent), its pictures freed at
  // the next run.
  void Abandon() { run_ = 0; }
  IKeptPictures* decoder() const { return decoder_.get(); }

 private:
  plat::ComPtr<IKeptPictures> decoder_;
  uint64_t run_ = 0, serial_ = 0;
  int64_t key_id_ = 0;
};

// An empty sample from a playback receiver is the blank picture of a record
// gap: the packet handler passes it on empty and the decoder shows black at its
// output size.
// Copies a packet into sample with its preroll flag and, when number >= 0, that
// number as its media time; false when it does not fit.
bool FillPacketSample(plat::IMediaSample* sample, const std::vector<uint8_t>& packet, bool preroll,
                      int64_t number = -1);

// The stream notification code posted to the control window (WM_USER + 1).
inline constexpr long kNotifyPictureArrived = 110;
inline constexpr long kNotifyStreamOff = 111;
void PostStreamNotification(plat::HWND window, long code, plat::LPARAM value = 0);
inline constexpr long kNotifyError = 10;  // value: an Err code

// A UDP socket of the family (AF_INET or AF_INET6) bound to port on any
// address, with a large receive buffer; reuse allows other sockets on the
// port (multicast). -1 when the port is taken.
int BindUdpSocket(int family, int port, bool reuse);

// The longest a receiver holds packets back for a missing one.
inline constexpr uint32_t kReorderWaitMs = 100;
// A receiver's queue bounds when the filter behind it asks for none
// (IRtpQueueBounds): later packets held behind a gap, packets waiting for delivery.
inline constexpr size_t kReorderPackets = 32, kQueuePackets = 4096;

// Milliseconds of the monotonic clock (the receivers' reorder ages).
inline uint64_t MonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A setting taken only within [lo, hi]: stored and S_OK, else E_INVALIDARG.
template <class T, class V>
plat::HRESULT StoreInRange(std::atomic<T>& field, V value, std::type_identity_t<V> lo, std::type_identity_t<V> hi) {
  if (!(value >= lo && value <= hi)) return plat::E_INVALIDARG;
  field = value;
  return plat::S_OK;
}

// Ties a stream's RTP time stamps to the session's common clock (lip sync)
// through the sender reports that come in band with its packets (RTCP
// multiplexed as RFC 5761 has it; the RTSP receiver also makes one of a PLAY
// reply's RTP-Info). The first report is taken at once; later ones only once
// the re-take interval has passed since the last taken (0: the first only),
// which follows a sender whose clocks drift. Not thread-safe: the handler's
// lock guards it.
class SenderClock {
 public:
  // Takes an RTCP packet; true when its sender report became the anchor.
  bool Take(std::span<const uint8_t> rtcp, uint64_t now_ms);
  void set_interval_s(long seconds) { interval_ms_ = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0; }
  // The common-clock time (100 ns) of an RTP time stamp of a clock_hz
  // stream; nullopt before the first report.
  std::optional<int64_t> Map(uint32_t rtp_timestamp, int clock_hz) const;
  void Reset() { anchored_ = false; }
  bool anchored() const { return anchored_; }

 private:
  bool anchored_ = false;
  uint32_t rtp_ = 0;
  int64_t time_100ns_ = 0;
  uint64_t taken_ms_ = 0, interval_ms_ = 0;
};

// 90 kHz RTP time to 100 ns units.
inline int64_t RtpTicksTo100ns(int64_t ticks) { return ticks * 1000 / 9; }

}  // namespace quenlark::filters
