// Builds RTP packets for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "quenlark/formats/rtp.h"

namespace quenlark::formats::testing {

// Writes the 12-byte fixed header, all numbers with the high byte first, then the payload. 0x80
// means version 2 without padding, extension or CSRC. `pt` must stay below 128, as the top bit of
// its byte is the marker: 96 with the marker gives 0xe0.
inline std::vector<uint8_t> RtpBytes(uint16_t seq, uint32_t ts, bool marker, const std::vector<uint8_t>& payload,
                                     uint8_t pt = 96, uint32_t ssrc = 0x11223344) {
  std::vector<uint8_t> b = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
                            static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                            static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A parsed packet viewing `storage`, which must outlive it.
inline RtpPacket Parsed(const std::vector<uint8_t>& storage) {
  // The parse result is not passed on, so `storage` should hold a valid packet, as RtpBytes builds
  // it.
  RtpPacket p;
  ParseRtp(storage, p);
  return p;
}

// A packet for a depacketiser; its sequence number follows the one before
// (from 0) unless seq is given.
struct Pkt {
  uint32_t ts;
  bool marker;
  std::vector<uint8_t> payload;
  int seq = -1;
};

// Pushes the packets into the depacketiser d, then flushes it.
template <class Depacketizer>
void PushAll(Depacketizer& d, const std::vector<Pkt>& pkts) {
  uint16_t seq = 0;
  for (const auto& p : pkts) {
    if (p.seq >= 0) seq = static_cast<uint16_t>(p.seq);
    std::vector<uint8_t> raw = RtpBytes(seq++, p.ts, p.marker, p.payload);
    d.Push(Parsed(raw));
  }
  d.Flush();
}

}  // namespace quenlark::formats::testing
