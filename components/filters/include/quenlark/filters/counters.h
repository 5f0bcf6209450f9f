// What flows on the RTP pins, and the counters the video filters keep.
//
// A sample on an RtpPacket pin (plat/media_types.h) holds one whole RTP
// packet as it came off the wire: fixed header, CSRC list, extension, payload
// and padding. Its time stamps are not set; the packet handlers take time,
// sequence number and marker from the header itself. RTCP packets of the
// stream come on the same pin (told apart as RFC 5761 does): their sender
// reports tie the stream's RTP times to the session's common clock.
#pragma once

#include <cstdint>

#include "plat/com_base.h"

namespace quenlark::filters {

// Format type of the RtpPacket types the video receiver proposes (no format
// block). The packet handlers take RtpPacket samples of any format type.
inline constexpr plat::GUID FORMAT_RtpPacket{0x5B2C7A90, 0x1D4E, 0x4A63, {0x9F, 0x08, 0xC1, 0x3E, 0x77, 0x2A, 0x64, 0xD5}};

// Format type of an RtpPacket type attached to a sample (IMediaSample::
// SetMediaType) by a receiver that learnt the stream's description from its
// RTSP session: the format block is the media section's SDP text (formats/
// FormatMediaSection), not zero-terminated. It comes with the first packet of
// each session; a packet handler takes the announced payload type and the
// out-of-band configuration (H.264 sprop-parameter-sets, MPEG-4 config) from it.
inline constexpr plat::GUID FORMAT_RtpSdp{0x7A41C3E2, 0x58B0, 0x4D1F, {0xA2, 0x6E, 0x13, 0xC9, 0x4B, 0x80, 0x2D, 0x71}};

// Largest RTP packet a receiver delivers (the largest UDP payload).
inline constexpr long kMaxRtpPacketBytes = 65536;

inline constexpr plat::IID IID_IVideoFilterCounters{0x3E0A52C1, 0x9B7D, 0x4F21, {0x8C, 0x44, 0x6A, 0x1B, 0xD2, 0x90, 0x5E, 0x17}};

// Counters of a video filter, for diagnostics and tests. Every filter fills
// what it counts and leaves the rest 0.
struct VideoFilterCounters {
  uint64_t received = 0;   // datagrams (receiver) / samples in (others)
  uint64_t delivered = 0;  // samples out
  uint64_t malformed = 0;  // dropped as not parsing
  uint64_t rtcp = 0;       // RTCP datagrams passed on in band
  uint64_t lost = 0;       // sequence numbers never received
  uint64_t discarded = 0;  // packets dropped for their sequence number: duplicates, too late, lone strays
  uint64_t wrong_payload_type = 0;
  uint64_t decode_errors = 0;
  uint64_t overflow = 0;  // frames dropped beyond a jitter queue's maximum
  uint64_t synced = 0;    // pictures held to the sound's clock (lip sync)
};

class IVideoFilterCounters : public plat::IUnknown {
 public:
  virtual plat::HRESULT GetCounters(VideoFilterCounters* counters) = 0;

 protected:
  ~IVideoFilterCounters() = default;
};

inline constexpr plat::IID IID_IRtpQueueBounds{0x6C1F93D4, 0x2A87, 0x4E5B, {0x91, 0x3D, 0x5E, 0xA2, 0x08, 0xC7, 0x4B, 0x36}};

// Answered by the filter behind an RTP receiver's output pin (the packet
// handlers): how many packets the receiver's queues of that pin hold. A gap
// in the sequence is given up once `reorder` later packets wait behind it
// (or it is 100 ms old); at most `queue` packets wait for delivery, the
// oldest dropped beyond (counted as overflow). A receiver asks when its graph
// starts; a pin whose peer does not answer keeps the receiver's own bounds.
class IRtpQueueBounds : public plat::IUnknown {
 public:
  virtual plat::HRESULT GetQueueBounds(plat::LONG* reorder, plat::LONG* queue) = 0;

 protected:
  ~IRtpQueueBounds() = default;
};

}  // namespace quenlark::filters
