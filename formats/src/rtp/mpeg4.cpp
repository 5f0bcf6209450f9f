#include "quenlark/formats/mpeg4.h"

#include <algorithm>
#include <utility>

#include "bit_reader.h"
#include "take_front.h"

namespace quenlark::formats {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Offset of the first start code 00 00 01 xx with xx in [first, last] at or
// after `from`, or npos. The returned offset points at the code value byte.
size_t FindStartCode(std::span<const uint8_t> es, uint8_t first, uint8_t last, size_t from = 0) {
  for (size_t i = from; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] >= first && es[i + 3] <= last) return i + 3;
  return kNone;
}

bool HasVol(std::span<const uint8_t> es) { return FindStartCode(es, kMpeg4VolFirst, kMpeg4VolLast) != kNone; }

}  // namespace

std::optional<Mpeg4VolInfo> ParseMpeg4Vol(std::span<const uint8_t> es) {
  size_t at = FindStartCode(es, kMpeg4VolFirst, kMpeg4VolLast);
  if (at == kNone) return std::nullopt;
  detail::BitReader r(es.subspan(at + 1));
  Mpeg4VolInfo info;
  r.Skip(1 + 8);  // random_accessible_vol, video_object_type_indication
  uint32_t verid = 1;
  if (r.Bit()) {  // is_object_layer_identifier
    verid = r.Bits(4);
    r.Skip(3);
  }
  if (r.Bits(4) == 15) r.Skip(16);  // extended pixel aspect ratio
  if (r.Bit()) {                    // vol_control_parameters
    r.Skip(2);                      // chroma_format
    info.low_delay = r.Bit() != 0;
    if (r.Bit()) {  // vbv_parameters, each part followed by a marker bit
      const int parts[] = {15, 15, 15, 3, 11, 15};
      for (int bits : parts) {
        r.Skip(static_cast<size_t>(bits));
        // The 3-bit part runs straight into the 11-bit one, so no marker is read after it.
        if (bits != 3 && r.Bit() != 1) return std::nullopt;
      }
    }
  }
  uint32_t shape = r.Bits(2);
  if (shape == 3 && verid != 1) r.Skip(4);
  if (r.Bit() != 1) return std::nullopt;
  info.vop_time_increment_resolution = r.Bits(16);
  if (r.Bit() != 1 || info.vop_time_increment_resolution == 0) return std::nullopt;
  if (r.Bit()) {  // fixed_vop_rate
    // The skipped increment takes the fewest bits, at least one, that can count below the
    // resolution: 25 needs 5, since 16 is too small and 32 is enough.
    int bits = 1;
    while ((1u << bits) < info.vop_time_increment_resolution) ++bits;
    r.Skip(static_cast<size_t>(bits));
  }
  if (shape != 0) return std::nullopt;
  if (r.Bit() != 1) return std::nullopt;
  info.width = r.Bits(13);
  if (r.Bit() != 1) return std::nullopt;
  info.height = r.Bits(13);
  if (r.Bit() != 1) return std::nullopt;
  if (r.failed() || info.width == 0 || info.height == 0) return std::nullopt;
  return info;
}

std::optional<Mpeg4VopType> FindMpeg4VopType(std::span<const uint8_t> es) {
  size_t at = FindStartCode(es, kMpeg4Vop, kMpeg4Vop);
  if (at == kNone || at + 1 >= es.size()) return std::nullopt;
  // The coding type is the top two bits of the byte after the start code, so 0x56 gives 1.
  return static_cast<Mpeg4VopType>(es[at + 1] >> 6);
}

std::vector<std::vector<uint8_t>> PacketizeMpeg4(std::span<const uint8_t> es, size_t max_payload_bytes) {
  std::vector<std::vector<uint8_t>> out;
  // A zero step would never move pos forward. With a limit of 1400, 3000 bytes become pieces of
  // 1400, 1400 and 200.
  if (max_payload_bytes == 0) return out;
  for (size_t pos = 0; pos < es.size(); pos += max_payload_bytes) {
    auto piece = es.subspan(pos, std::min(max_payload_bytes, es.size() - pos));
    out.emplace_back(piece.begin(), piece.end());
  }
  return out;
}

void Mpeg4Depacketizer::SetConfig(std::vector<uint8_t> config) {
  // Parsing has to come before the move below. Bytes that do not parse leave vol_ as it was but
  // are still stored.
  if (auto info = ParseMpeg4Vol(config)) vol_ = info;
  config_ = std::move(config);
  config_sent_ = false;
}

void Mpeg4Depacketizer::FinishFrame() {
  if (!open_) return;
  open_ = false;
  Frame f = std::move(frame_);
  frame_ = {};
  bool too_big = too_big_;
  too_big_ = false;
  if (too_big) {
    ++stats_.malformed;
    return;
  }
  if (f.es.empty()) return;
  f.vop_type = FindMpeg4VopType(f.es);
  bool intra = f.vop_type == Mpeg4VopType::kI;
  if (options_.wait_for_intra && !seen_intra_ && !intra) {
    ++stats_.skipped_before_intra;
    return;
  }
  if (intra) seen_intra_ = true;
  bool own_vol = HasVol(f.es);
  if (own_vol) {
    if (auto info = ParseMpeg4Vol(f.es)) vol_ = info;
  }
  // The announced configuration goes before the first I-VOP: a frame before it
  // may be dropped by a reader waiting for one, and the configuration with it.
  if (!config_sent_ && intra && !own_vol && !config_.empty() &&
      f.es.size() + config_.size() <= options_.max_frame_bytes)
    f.es.insert(f.es.begin(), config_.begin(), config_.end());
  if (own_vol || (intra && !config_.empty())) config_sent_ = true;
  ++stats_.frames;
  ready_.push_back(std::move(f));
}

void Mpeg4Depacketizer::Push(const RtpPacket& packet) {
  ++stats_.packets;
  if (sequence_.Next(packet.sequence)) {
    ++stats_.sequence_gaps;
    if (open_) frame_.damaged = true;
  }
  if (open_ && packet.timestamp != frame_.rtp_timestamp) FinishFrame();
  if (packet.payload.empty()) {
    ++stats_.malformed;
  } else {
    if (!open_) {
      open_ = true;
      frame_.rtp_timestamp = packet.timestamp;
      frame_.damaged = false;
    }
    if (too_big_ || frame_.es.size() + packet.payload.size() > options_.max_frame_bytes)
      too_big_ = true;
    else
      frame_.es.insert(frame_.es.end(), packet.payload.begin(), packet.payload.end());
  }
  if (packet.marker) FinishFrame();
}

void Mpeg4Depacketizer::Flush() { FinishFrame(); }

void Mpeg4Depacketizer::Reset() {
  // Config, vol_ and statistics survive; the open frame, the queued frames and the sequence
  // tracking do not.
  Mpeg4Depacketizer fresh(options_);
  fresh.config_ = std::move(config_);
  fresh.vol_ = vol_;
  fresh.stats_ = stats_;
  *this = std::move(fresh);
}

std::optional<Mpeg4Depacketizer::Frame> Mpeg4Depacketizer::Pop() { return detail::TakeFront(ready_); }

}  // namespace quenlark::formats
