// H.264 over RTP (RFC 6184, packetization modes 0 and 1) into Annex-B access
// units, and the picture size from a sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quenlark/formats/rtp.h"

namespace quenlark::formats {

// What a sequence parameter set says about the picture.
struct H264PictureInfo {
  uint8_t profile_idc = 0;
  uint8_t level_idc = 0;
  uint32_t width = 0;   // luma samples after cropping
  uint32_t height = 0;
  bool frame_mbs_only = true;
};

// Parses a sequence parameter set NAL unit (with its one-byte header, emulation
// prevention bytes still in). nullopt for another NAL type, a truncated or
// inconsistent set (cropping larger than the picture, sizes beyond 16384).
std::optional<H264PictureInfo> ParseH264Sps(std::span<const uint8_t> nal);

// Removes emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> H264Unescape(std::span<const uint8_t> nal);

// The NAL units of an fmtp sprop-parameter-sets value: comma-separated base64.
// nullopt when any item does not decode or is empty.
std::optional<std::vector<std::vector<uint8_t>>> ParseSpropParameterSets(std::string_view value);

// The NAL units of an Annex-B byte stream (start codes of three or four bytes),
// without their start codes; empty units are skipped. The spans view `annexb`.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> annexb);

// The RTP payloads of one access unit (packetization mode 1, no aggregation):
// each NAL unit alone when it fits `max_payload_bytes`, else FU-A fragments.
// The caller sends them in order with one timestamp and the marker on the last.
// `max_payload_bytes` below 3 gives nothing.
std::vector<std::vector<uint8_t>> PacketizeH264(std::span<const uint8_t> annexb, size_t max_payload_bytes);

// NAL unit types used below.
enum : uint8_t {
  kH264NalSlice = 1,
  kH264NalIdr = 5,
  kH264NalSei = 6,
  kH264NalSps = 7,
  kH264NalPps = 8,
  kH264NalAud = 9,
  kH264StapA = 24,
  kH264FuA = 28,
};

// Turns the RTP packets of one H.264 stream, pushed in sequence order, into
// Annex-B access units (every NAL unit preceded by 00 00 00 01).
//
// An access unit ends at a packet with the marker bit, or when a packet with
// another timestamp arrives. Single NAL unit packets, STAP-A and FU-A are taken;
// other types (interleaved mode) are dropped and counted as unsupported. A
// sequence gap inside a FU-A drops that whole NAL unit and marks the access
// unit damaged. A malformed packet (forbidden bit, NAL type 0 or 30/31, a
// STAP-A size beyond its packet, a FU-A continuation that no gap explains)
// is dropped whole and counted. Units are bounded by `max_access_unit_bytes`;
// a larger one is dropped and counted as malformed.
//
// Parameter sets from SetParameterSets are put before the first IDR picture
// unless the stream carried its own SPS and PPS before it. An SPS or PPS that a
// sender repeats between the slices of one picture, identical to the last one,
// is left out (it would start a new access unit for a decoder). With
// `wait_for_idr`, access units before the first IDR are dropped (counted).
class H264Depacketizer {
 public:
  struct Options {
    bool wait_for_idr = true;
    size_t max_access_unit_bytes = 8u << 20;
  };
  struct AccessUnit {
    uint32_t rtp_timestamp = 0;
    bool idr = false;
    bool damaged = false;  // packets were lost inside it
    std::vector<uint8_t> annexb;
  };
  struct Stats {
    uint64_t packets = 0;
    uint64_t nal_units = 0;
    uint64_t access_units = 0;
    uint64_t malformed = 0;
    uint64_t unsupported = 0;
    uint64_t fragments_dropped = 0;  // NAL units lost to a gap inside a FU-A
    uint64_t sequence_gaps = 0;
    uint64_t skipped_before_idr = 0;
    uint64_t repeated_parameter_sets = 0;  // left out inside a picture
  };

  H264Depacketizer() : H264Depacketizer(Options{}) {}
  explicit H264Depacketizer(Options options) : options_(options) {}

  // Out-of-band parameter sets, for instance from ParseSpropParameterSets.
  // An SPS among them also sets picture().
  void SetParameterSets(std::vector<std::vector<uint8_t>> nal_units);

  // One RTP packet of this stream (the payload type is the caller's check).
  void Push(const RtpPacket& packet);
  // Ends the access unit under way (end of stream, a receive time-out).
  void Flush();
  // Starts over as for a new stream (a new sender or a restart): drops what is
  // under way or queued, waits for an IDR again; keeps the out-of-band
  // parameter sets, the picture and the counters.
  void Reset();
  std::optional<AccessUnit> Pop();

  // The picture of the last valid SPS seen, in band or out of band.
  const std::optional<H264PictureInfo>& picture() const { return picture_; }
  const Stats& stats() const { return stats_; }

 private:
  void AddNal(std::span<const uint8_t> nal);
  void AddNalParts(uint8_t header, std::span<const uint8_t> body);
  void FinishAccessUnit();
  void DropFragment();

  Options options_;
  std::vector<std::vector<uint8_t>> parameter_sets_;
  std::optional<H264PictureInfo> picture_;
  bool seen_sps_ = false, seen_pps_ = false;  // in band, before the first IDR
  bool seen_idr_ = false;

  RtpSequenceGap sequence_;
  bool au_open_ = false;
  AccessUnit au_;
  bool au_too_big_ = false;
  bool au_has_slice_ = false;
  std::vector<uint8_t> last_sps_, last_pps_;

  bool in_fragment_ = false;
  bool orphan_tail_ = false;  // continuations of a dropped unit may follow
  std::vector<uint8_t> fragment_;  // NAL header byte then the payload so far

  std::deque<AccessUnit> ready_;
  Stats stats_;
};

}  // namespace quenlark::formats
