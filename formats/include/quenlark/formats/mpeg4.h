// MPEG-4 Visual elementary streams over RTP (RFC 3016, MP4V-ES): VOP
// assembly, and the picture size from a video object layer header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "quenlark/formats/rtp.h"

namespace quenlark::formats {

// Start code values (the byte after 00 00 01).
enum : uint8_t {
  kMpeg4VisualObjectSequence = 0xb0,
  kMpeg4VolFirst = 0x20,  // video_object_layer_start_code 0x20..0x2f
  kMpeg4VolLast = 0x2f,
  kMpeg4Vop = 0xb6,
};

enum class Mpeg4VopType : uint8_t { kI = 0, kP = 1, kB = 2, kS = 3 };

struct Mpeg4VolInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t vop_time_increment_resolution = 0;
  bool low_delay = false;
};

// Finds the first video object layer header in `es` (configuration or stream
// bytes) and parses it up to the picture size. nullopt when there is none, it
// is truncated, a marker bit is wrong, the shape is not rectangular or a side is 0.
std::optional<Mpeg4VolInfo> ParseMpeg4Vol(std::span<const uint8_t> es);

// The coding type of the first VOP in `es`, nullopt when there is none.
std::optional<Mpeg4VopType> FindMpeg4VopType(std::span<const uint8_t> es);

// The RTP payloads of one frame: consecutive pieces of at most
// `max_payload_bytes` (0 gives nothing); the marker goes on the last.
std::vector<std::vector<uint8_t>> PacketizeMpeg4(std::span<const uint8_t> es, size_t max_payload_bytes);

// Turns the RTP packets of one MP4V-ES stream, pushed in sequence order, into
// whole VOPs (with any headers that precede them).
//
// A frame ends at a packet with the marker bit or when a packet with another
// timestamp arrives; a sequence gap marks it damaged. The configuration from
// SetConfig (the fmtp "config" value) is put before the first frame unless that
// frame carries its own VOL header. With `wait_for_intra`, frames before the
// first I-VOP are dropped (counted). Frames beyond `max_frame_bytes` and empty
// payloads are dropped and counted as malformed.
class Mpeg4Depacketizer {
 public:
  struct Options {
    bool wait_for_intra = true;
    size_t max_frame_bytes = 8u << 20;
  };
  struct Frame {
    uint32_t rtp_timestamp = 0;
    std::optional<Mpeg4VopType> vop_type;  // nullopt: headers only, no VOP
    bool damaged = false;
    std::vector<uint8_t> es;
  };
  struct Stats {
    uint64_t packets = 0;
    uint64_t frames = 0;
    uint64_t malformed = 0;
    uint64_t sequence_gaps = 0;
    uint64_t skipped_before_intra = 0;
  };

  Mpeg4Depacketizer() : Mpeg4Depacketizer(Options{}) {}
  explicit Mpeg4Depacketizer(Options options) : options_(options) {}

  // Out-of-band configuration bytes; a VOL among them also sets vol().
  void SetConfig(std::vector<uint8_t> config);

  void Push(const RtpPacket& packet);
  void Flush();
  // Starts over as for a new stream: drops what is under way or queued, waits
  // for an I-VOP and sends the configuration again; keeps it, vol() and the counters.
  void Reset();
  std::optional<Frame> Pop();

  // The layer of the last valid VOL header seen, in band or out of band.
  const std::optional<Mpeg4VolInfo>& vol() const { return vol_; }
  const Stats& stats() const { return stats_; }

 private:
  void FinishFrame();

  Options options_;
  std::vector<uint8_t> config_;
  std::optional<Mpeg4VolInfo> vol_;
  bool config_sent_ = false;
  bool seen_intra_ = false;
  RtpSequenceGap sequence_;
  bool open_ = false;
  bool too_big_ = false;
  Frame frame_;
  std::deque<Frame> ready_;
  Stats stats_;
};

}  // namespace quenlark::formats
