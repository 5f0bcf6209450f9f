#include "quenlark/formats/h264.h"

#include <algorithm>
#include <utility>

#include "bit_reader.h"
#include "take_front.h"
#include "quenlark/formats/base64.h"

namespace quenlark::formats {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint32_t kMaxPictureSide = 16384;

// For these profiles the SPS carries extra chroma, bit depth and scaling fields. A profile missing
// here would make ParseH264Sps read every later field from the wrong bit.
bool IsHighProfile(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// The values are dropped; the point is to move the reader past the list. Once next becomes 0, as
// with last 8 and a delta of -8, the list holds no further deltas and the remaining turns read
// nothing.
void SkipScalingList(detail::BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r.failed(); ++j) {
    // delta_scale is -128..127 in a valid stream; computed in 64 bits so any value is safe.
    if (next != 0) next = static_cast<int>(((static_cast<int64_t>(last) + r.Se()) % 256 + 256) % 256);
    if (next != 0) last = next;
  }
}

// A NAL unit type that may travel on its own or inside an aggregation packet.
bool IsSingleNalType(uint8_t type) { return type >= 1 && type <= 23; }

}  // namespace

std::vector<uint8_t> H264Unescape(std::span<const uint8_t> nal) {
  std::vector<uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (uint8_t b : nal) {
    // A 3 after two zeros is an escape byte that keeps start codes out of the data: 00 00 03 01
    // becomes 00 00 01. Resetting the count lets 00 00 03 00 00 03 lose both escapes.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

std::optional<H264PictureInfo> ParseH264Sps(std::span<const uint8_t> nal) {
  if (nal.size() < 4 || (nal[0] & 0x1f) != kH264NalSps) return std::nullopt;
  std::vector<uint8_t> rbsp = H264Unescape(nal.subspan(1));
  detail::BitReader r(rbsp);
  H264PictureInfo info;
  info.profile_idc = static_cast<uint8_t>(r.Bits(8));
  r.Skip(8);  // constraint flags
  info.level_idc = static_cast<uint8_t>(r.Bits(8));
  if (r.Ue() > 31) return std::nullopt;
  uint32_t chroma_format = 1;
  bool separate_planes = false;
  if (IsHighProfile(info.profile_idc)) {
    chroma_format = r.Ue();
    if (chroma_format > 3) return std::nullopt;
    if (chroma_format == 3) separate_planes = r.Bit() != 0;
    // If the first depth is in range, the second is read too, so the reader stays in step.
    if (r.Ue() > 6 || r.Ue() > 6) return std::nullopt;  // bit depths
    r.Skip(1);                                          // qpprime_y_zero_transform_bypass
    if (r.Bit()) {
      // The first six lists have 16 coefficients and the others 64. Each is preceded by a flag
      // telling whether it is present.
      int lists = chroma_format != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.failed(); ++i)
        if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  if (r.Ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
  uint32_t poc_type = r.Ue();
  if (poc_type == 0) {
    if (r.Ue() > 12) return std::nullopt;
  } else if (poc_type == 1) {
    r.Skip(1);
    r.Se();
    r.Se();
    uint32_t cycle = r.Ue();
    // The limit bounds the loop below, whose values are read only to reach the picture size.
    if (cycle > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle && !r.failed(); ++i) r.Se();
  } else if (poc_type != 2) {
    return std::nullopt;
  }
  r.Ue();     // max_num_ref_frames
  r.Skip(1);  // gaps_in_frame_num_value_allowed_flag
  // 64-bit values keep the multiplications and crop sums below from wrapping, so the final size
  // check sees the true numbers.
  uint64_t width_mbs = uint64_t{r.Ue()} + 1;
  uint64_t height_map_units = uint64_t{r.Ue()} + 1;
  info.frame_mbs_only = r.Bit() != 0;
  if (!info.frame_mbs_only) r.Skip(1);  // mb_adaptive_frame_field_flag
  r.Skip(1);                            // direct_8x8_inference_flag
  uint64_t crop[4] = {0, 0, 0, 0};      // left, right, top, bottom
  if (r.Bit())
    for (uint64_t& c : crop) c = r.Ue();
  // The reader's failure flag is sticky, so this one test covers all reads above, which yield
  // zeros past the end.
  if (r.failed()) return std::nullopt;

  // Without frame_mbs_only a map unit spans two macroblock rows, so height and vertical crop both
  // double.
  uint64_t frame_factor = info.frame_mbs_only ? 1 : 2;
  uint64_t width = width_mbs * 16;
  uint64_t height = height_map_units * 16 * frame_factor;
  // Crop offsets count chroma sample steps, not pixels. With chroma format 1 and frame_mbs_only,
  // 68 map units give 1088 lines, and a bottom crop of 4 cuts 2 * 4 = 8, leaving 1080.
  uint64_t crop_x = 1, crop_y = frame_factor;
  if (chroma_format != 0 && !separate_planes) {
    crop_x = chroma_format == 3 ? 1 : 2;
    crop_y = (chroma_format == 1 ? 2 : 1) * frame_factor;
  }
  uint64_t cut_x = crop_x * (crop[0] + crop[1]);
  uint64_t cut_y = crop_y * (crop[2] + crop[3]);
  // A crop as large as the picture is refused, since the subtractions below would give zero or
  // wrap.
  if (width > kMaxPictureSide || height > kMaxPictureSide || cut_x >= width || cut_y >= height) return std::nullopt;
  info.width = static_cast<uint32_t>(width - cut_x);
  info.height = static_cast<uint32_t>(height - cut_y);
  return info;
}

std::optional<std::vector<std::vector<uint8_t>>> ParseSpropParameterSets(std::string_view value) {
  std::vector<std::vector<uint8_t>> out;
  while (true) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    std::optional<std::vector<uint8_t>> nal = Base64Decode(item);
    // One bad item fails the whole value. A trailing comma does so too, as it leaves an empty item
    // that decodes to no bytes.
    if (!nal || nal->empty()) return std::nullopt;
    out.push_back(std::move(*nal));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The returned spans point into b, so they are valid only as long as its bytes. Anything before
// the first start code is ignored. For 00 00 00 01 65 88 00 00 00 01 41 the units are 65 88 and
// 41.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> b) {
  std::vector<std::span<const uint8_t>> out;
  constexpr size_t kNoStart = static_cast<size_t>(-1);
  size_t start = kNoStart;  // first byte of the unit under way
  size_t i = 0;
  while (i + 2 < b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (start != kNoStart) {
        size_t end = i;
        while (end > start && b[end - 1] == 0) --end;  // zero of a four-byte code, trailing zeros
        if (end > start) out.push_back(b.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != kNoStart && start < b.size()) out.push_back(b.subspan(start));
  return out;
}

std::vector<std::vector<uint8_t>> PacketizeH264(std::span<const uint8_t> annexb, size_t max_payload_bytes) {
  std::vector<std::vector<uint8_t>> out;
  // A fragment needs two header bytes and at least one byte of data.
  if (max_payload_bytes < 3) return out;
  for (std::span<const uint8_t> nal : SplitAnnexB(annexb)) {
    if (nal.size() <= max_payload_bytes) {
      out.emplace_back(nal.begin(), nal.end());
      continue;
    }
    // The NAL header byte is not sent itself: its top three bits go into the indicator and its
    // type into the second byte, so the data starts at index 1. Header 0x65 gives indicator 0x7C,
    // then 0x85 on the first fragment and 0x45 on the last.
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xe0) | kH264FuA), type = nal[0] & 0x1f;
    const size_t step = max_payload_bytes - 2;
    for (size_t pos = 1; pos < nal.size(); pos += step) {
      size_t n = std::min(step, nal.size() - pos);
      uint8_t fu = type;
      if (pos == 1) fu |= 0x80;
      if (pos + n == nal.size()) fu |= 0x40;
      std::vector<uint8_t> p = {indicator, fu};
      p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(pos),
               nal.begin() + static_cast<std::ptrdiff_t>(pos + n));
      out.push_back(std::move(p));
    }
  }
  return out;
}

void H264Depacketizer::SetParameterSets(std::vector<std::vector<uint8_t>> nal_units) {
  parameter_sets_.clear();
  for (auto& nal : nal_units) {
    if (nal.empty()) continue;
    if ((nal[0] & 0x1f) == kH264NalSps)
      if (auto info = ParseH264Sps(nal)) picture_ = info;
    // The move comes last because the SPS parse above still reads the bytes. AddNal falls back on
    // these sets at the first IDR.
    parameter_sets_.push_back(std::move(nal));
  }
}

void H264Depacketizer::AddNalParts(uint8_t header, std::span<const uint8_t> body) {
  if (au_too_big_) return;
  // The limit counts the start code and header too. After one NAL unit fails to fit, later ones
  // are ignored and FinishAccessUnit discards the whole unit, rather than passing it on with a
  // hole.
  if (au_.annexb.size() + sizeof kStartCode + 1 + body.size() > options_.max_access_unit_bytes) {
    au_too_big_ = true;
    return;
  }
  au_.annexb.insert(au_.annexb.end(), kStartCode, kStartCode + sizeof kStartCode);
  au_.annexb.push_back(header);
  au_.annexb.insert(au_.annexb.end(), body.begin(), body.end());
}

// The unit must not be empty, since its first byte is read at once.
void H264Depacketizer::AddNal(std::span<const uint8_t> nal) {
  ++stats_.nal_units;
  uint8_t type = nal[0] & 0x1f;
  if (type == kH264NalSps || type == kH264NalPps) {
    std::vector<uint8_t>& last = type == kH264NalSps ? last_sps_ : last_pps_;
    bool same = std::equal(nal.begin(), nal.end(), last.begin(), last.end());
    // Only an exact repeat behind a slice of the same access unit is left out. A changed set, or a
    // repeat ahead of the slices, goes through.
    if (same && au_has_slice_) {
      ++stats_.repeated_parameter_sets;
      return;
    }
    if (!same) last.assign(nal.begin(), nal.end());
  }
  if (type >= kH264NalSlice && type <= kH264NalIdr) au_has_slice_ = true;
  if (type == kH264NalSps) {
    if (auto info = ParseH264Sps(nal)) picture_ = info;
    if (!seen_idr_) seen_sps_ = true;
  } else if (type == kH264NalPps) {
    if (!seen_idr_) seen_pps_ = true;
  } else if (type == kH264NalIdr) {
    // A decoder needs both parameter sets before the first IDR, so the sets given in advance go in
    // ahead of it if the stream has not brought both. Setting the flags stops further slices of
    // the same IDR picture from inserting them again, as seen_idr_ changes only when the unit is
    // finished.
    if (!seen_idr_ && !(seen_sps_ && seen_pps_)) {
      for (const auto& ps : parameter_sets_) AddNalParts(ps[0], std::span(ps).subspan(1));
      seen_sps_ = seen_pps_ = true;
    }
    au_.idr = true;
  }
  AddNalParts(nal[0], nal.subspan(1));
}

void H264Depacketizer::DropFragment() {
  if (!in_fragment_) return;
  in_fragment_ = false;
  // Later pieces of the dropped unit are then skipped without being counted as malformed.
  orphan_tail_ = true;
  fragment_.clear();
  ++stats_.fragments_dropped;
  au_.damaged = true;
}

void H264Depacketizer::FinishAccessUnit() {
  if (!au_open_) return;
  au_open_ = false;
  // This has to come before au_ is moved out, because an unfinished fragment marks that unit as
  // damaged.
  DropFragment();
  AccessUnit au = std::move(au_);
  au_ = {};
  au_has_slice_ = false;
  bool too_big = au_too_big_;
  au_too_big_ = false;
  if (too_big) {
    ++stats_.malformed;
    return;
  }
  if (au.annexb.empty()) return;
  if (options_.wait_for_idr && !seen_idr_ && !au.idr) {
    ++stats_.skipped_before_idr;
    return;
  }
  // An IDR unit discarded for its size does not get here, so waiting for an IDR goes on.
  if (au.idr) seen_idr_ = true;
  ++stats_.access_units;
  ready_.push_back(std::move(au));
}

void H264Depacketizer::Push(const RtpPacket& packet) {
  ++stats_.packets;
  if (sequence_.Next(packet.sequence)) {
    ++stats_.sequence_gaps;
    DropFragment();
    orphan_tail_ = true;
    if (au_open_) au_.damaged = true;
  }
  if (au_open_ && packet.timestamp != au_.rtp_timestamp) FinishAccessUnit();
  if (!au_open_) {
    au_open_ = true;
    au_.rtp_timestamp = packet.timestamp;
  }

  std::span<const uint8_t> p = packet.payload;
  uint8_t type = p.empty() ? 0 : p[0] & 0x1f;
  if (p.empty() || (p[0] & 0x80) || type == 0 || type >= 30) {
    ++stats_.malformed;
  } else if (IsSingleNalType(type)) {
    orphan_tail_ = false;
    AddNal(p);
  } else if (type == kH264StapA) {
    // Check every size first so that a bad packet adds nothing.
    size_t pos = 1;
    bool ok = p.size() > 1;
    while (ok && pos < p.size()) {
      size_t n = p.size() - pos >= 2 ? static_cast<size_t>(p[pos] << 8 | p[pos + 1]) : 0;
      ok = n > 0 && n <= p.size() - pos - 2 && !(p[pos + 2] & 0x80) && IsSingleNalType(p[pos + 2] & 0x1f);
      pos += 2 + n;
    }
    if (!ok) {
      ++stats_.malformed;
    } else {
      for (pos = 1; pos < p.size();) {
        size_t n = static_cast<size_t>(p[pos] << 8 | p[pos + 1]);
        AddNal(p.subspan(pos + 2, n));
        pos += 2 + n;
      }
    }
  } else if (type == kH264FuA) {
    uint8_t fu = p.size() >= 2 ? p[1] : 0;
    bool start = fu & 0x80, end = fu & 0x40;
    uint8_t nal_type = fu & 0x1f;
    if (p.size() < 2 || !IsSingleNalType(nal_type)) {
      ++stats_.malformed;
      DropFragment();
    } else if (!start && !in_fragment_) {
      if (!orphan_tail_) ++stats_.malformed;  // else the tail of a unit already dropped
    } else if (!start && (fragment_[0] & 0x1f) != nal_type) {
      ++stats_.malformed;
      DropFragment();
    } else {
      if (start) {
        DropFragment();
        orphan_tail_ = false;
        fragment_.assign(1, static_cast<uint8_t>((p[0] & 0xe0) | nal_type));
        in_fragment_ = true;
      }
      if (fragment_.size() + p.size() - 2 > options_.max_access_unit_bytes) {
        ++stats_.malformed;
        DropFragment();
      } else {
        fragment_.insert(fragment_.end(), p.begin() + 2, p.end());
        if (end) {
          in_fragment_ = false;
          AddNal(fragment_);
          fragment_.clear();
        }
      }
    }
  } else {
    ++stats_.unsupported;  // STAP-B, MTAP, FU-B: interleaved mode
  }
  if (packet.marker) FinishAccessUnit();
}

void H264Depacketizer::Flush() { FinishAccessUnit(); }

// Options, parameter sets, picture info and statistics survive. The open unit, queued units and
// sequence tracking are lost, so the next packet cannot count as a gap.
void H264Depacketizer::Reset() {
  H264Depacketizer fresh(options_);
  fresh.parameter_sets_ = std::move(parameter_sets_);
  fresh.picture_ = picture_;
  fresh.stats_ = stats_;
  *this = std::move(fresh);
}

std::optional<H264Depacketizer::AccessUnit> H264Depacketizer::Pop() { return detail::TakeFront(ready_); }

}  // namespace quenlark::formats
