// What flows on the RTP pins, and the counters the video filters keep.
//
// A sample on an RtpPacket pin (plat/media_types.h) holds one whole RTP
// packet as it came off the wire: fixed header, CSRC list, extension, payload
// and padding. Its time stamps are not set; the packet handlers take time,
// sequence number and marker from the header itself.
#pragma once

#include <cstdint>

#include "plat/com_base.h"

namespace quenlark::filters {

// Format type of the RtpPacket types the video receiver proposes (no format
// block). The packet handlers take RtpPacket samples of any format type.
inline constexpr plat::GUID FORMAT_RtpPacket{0x5B2C7A90, 0x1D4E, 0x4A63, {0x9F, 0x08, 0xC1, 0x3E, 0x77, 0x2A, 0x64, 0xD5}};

// Largest RTP packet a receiver delivers (the largest UDP payload).
inline constexpr long kMaxRtpPacketBytes = 65536;

inline constexpr plat::IID IID_IVideoFilterCounters{0x3E0A52C1, 0x9B7D, 0x4F21, {0x8C, 0x44, 0x6A, 0x1B, 0xD2, 0x90, 0x5E, 0x17}};

// Counters of a video filter, for diagnostics and tests. Every filter fills
// what it counts and leaves the rest 0.
struct VideoFilterCounters {
  uint64_t received = 0;   // datagrams (receiver) / samples in (others)
  uint64_t delivered = 0;  // samples out
  uint64_t malformed = 0;  // dropped as not parsing
  uint64_t rtcp = 0;       // RTCP datagrams ignored on the RTP port
  uint64_t lost = 0;       // sequence numbers never received
  uint64_t wrong_payload_type = 0;
  uint64_t decode_errors = 0;
};

class IVideoFilterCounters : public plat::IUnknown {
 public:
  virtual plat::HRESULT GetCounters(VideoFilterCounters* counters) = 0;

 protected:
  ~IVideoFilterCounters() = default;
};

}  // namespace quenlark::filters
