// Reads a fuzz input as RTP payloads, each a length byte, a flags byte (bit 0
// marker, bit 1 new timestamp, bit 2 skip a sequence number) and the payload,
// and hands each packet to on_packet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quenlark/formats/rtp.h"

template <class OnPacket>
void ForEachFuzzRtpPayload(std::span<const uint8_t> in, OnPacket on_packet) {
  uint16_t seq = 0;
  uint32_t ts = 0;
  while (in.size() >= 2) {
    uint8_t flags = in[1];
    size_t n = std::min<size_t>(in[0], in.size() - 2);
    quenlark::formats::RtpPacket p;
    p.payload = in.subspan(2, n);
    in = in.subspan(2 + n);
    if (flags & 2) ts += 3000;
    if (flags & 4) ++seq;
    p.sequence = seq++;
    p.timestamp = ts;
    p.marker = flags & 1;
    on_packet(p);
  }
}
