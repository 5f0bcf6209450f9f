#include "r3i_writer.h"

#include <cstring>

namespace r3iw {
namespace {

// kSkip is the run of zero bytes before each JPEG, and it counts towards the picture's sectors.
constexpr std::uint32_t kSector = 2048, kSkip = 160, kTrailer = 2048;
constexpr std::uint32_t kListHeader = 80, kListEntry = 80, kIndexHeader = 28, kIndexEntry = 32;

// Stores the low 16 bits, high byte first; higher bits are dropped.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// Adds the big-endian words from offset 12 to the trailer's end, modulo 2^32, and stores the sum
// at 8. The words at 0 and 4 are not covered, so changing them leaves the checksum right. Call it
// again after any later change from 12 on.
void SetChecksum(std::uint8_t* trailer) {
  std::uint32_t sum = 0;
  for (std::uint32_t off = 12; off < kTrailer; off += 4) sum += Get32(trailer + off);
  Put32(trailer + 8, sum);
}

// Where the parts of a written file lie.
struct Layout {
  // Byte offsets from the start of the file.
  std::size_t list_offset = 0, index_offset = 0, index_sum_offset = 0, trailer = 0;
};

}  // namespace

// Each name here is matched by a string comparison in Write, so a new kind needs both a row and a
// branch there.
const std::vector<DamageKind>& DamageKinds() {
  static const std::vector<DamageKind> kinds = {
      {"checksum", "the trailer's checksum word is inverted"},
      {"start-signature", "the trailer's opening signature is changed"},
      {"end-signature", "the trailer's closing signature is changed (checksum kept right)"},
      {"block-size", "the trailer's block size reads 2047"},
      {"file-size", "the trailer's file size is one more than the length (checksum kept right)"},
      {"list-offset", "the LIST offset points at the end of the file (checksum kept right)"},
      {"index-offset", "the INDEX offset points at the end of the file (checksum kept right)"},
      {"list-count", "the LIST count reads 0x10000000 (checksum kept right)"},
      {"list-signature", "the LIST header's signature is changed"},
      {"index-signature", "the INDEX header's signature is changed"},
      {"index-count", "the first list's index count reads 0x10000000"},
      {"zero-sectors", "the first INDEX entry has 0 sectors"},
      {"data-offset", "the first INDEX entry's data offset is the file's length"},
      {"index-sum-offset", "the INDEXSUM offset points at the end of the file (needs --index-sum)"},
  };
  return kinds;
}

namespace {

// Start-code positions (of the first 00 00 01 byte) in an elementary stream.
std::vector<std::size_t> StartCodes(const std::vector<std::uint8_t>& s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i), i += 2;
  return at;
}

// A unit of bytes [begin, end) with the zero byte of a 4-byte start code kept
// with the unit after it.
struct Span {
  std::size_t begin, end;
};
std::vector<Span> Units(const std::vector<std::uint8_t>& s) {
  std::vector<Span> spans;
  const std::vector<std::size_t> at = StartCodes(s);
  for (std::size_t k = 0; k < at.size(); ++k) {
    std::size_t b = at[k];
    if (b > 0 && s[b - 1] == 0) --b;
    std::size_t e = k + 1 < at.size() ? at[k + 1] : s.size();
    if (k + 1 < at.size() && e > 0 && s[e - 1] == 0) --e;
    spans.push_back({b, e});
  }
  return spans;
}

std::uint8_t CodeAfter(const std::vector<std::uint8_t>& s, const Span& u, std::size_t extra = 0) {
  std::size_t i = u.begin;
  while (i < u.end && s[i] == 0) ++i;
  i += 1 + extra;  // past the 01
  return i < u.end ? s[i] : 0;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& s, const Span& u) {
  to.insert(to.end(), s.begin() + static_cast<std::ptrdiff_t>(u.begin), s.begin() + static_cast<std::ptrdiff_t>(u.end));
}

}  // namespace

std::vector<AccessUnit> SplitH264(const std::vector<std::uint8_t>& s) {
  std::vector<AccessUnit> out;
  std::vector<std::uint8_t> sps, pps;
  AccessUnit cur;
  bool cur_slice = false, cur_sps = false;
  auto finish = [&] {
    if (!cur_slice) return;
    if (cur.key && !cur_sps && !sps.empty()) {
      std::vector<std::uint8_t> with = sps;
      with.insert(with.end(), pps.begin(), pps.end());
      with.insert(with.end(), cur.bytes.begin(), cur.bytes.end());
      cur.bytes = std::move(with);
    }
    out.push_back(std::move(cur));
    cur = AccessUnit{};
    cur_slice = cur_sps = false;
  };
  for (const Span& u : Units(s)) {
    const std::uint8_t header = CodeAfter(s, u);
    const int type = header & 0x1F;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice is ue(v): 0 is the single bit 1.
    const bool first_mb_zero = slice && (CodeAfter(s, u, 1) & 0x80) != 0;
    if ((type == 6 || type == 7 || type == 8 || type == 9) || (slice && first_mb_zero)) finish();
    std::vector<std::uint8_t> nal;
    Append(nal, s, u);
    if (type == 7) sps = nal, pps.clear(), cur_sps = true;
    if (type == 8) pps.insert(pps.end(), nal.begin(), nal.end());
    if (type == 5) cur.key = true;
    cur_slice = cur_slice || slice;
    cur.bytes.insert(cur.bytes.end(), nal.begin(), nal.end());
  }
  finish();
  return out;
}

std::vector<AccessUnit> SplitMpeg4(const std::vector<std::uint8_t>& s) {
  std::vector<AccessUnit> out;
  std::vector<std::uint8_t> headers;  // the latest headers up to and with the VOL
  AccessUnit cur;
  bool cur_vol = false, collecting_headers = false;
  for (const Span& u : Units(s)) {
    const std::uint8_t code = CodeAfter(s, u);
    if (code == 0xB0 || code == 0xB5 || code <= 0x1F) {
      if (!collecting_headers) headers.clear();
      collecting_headers = true;
      Append(headers, s, u);
    } else if (code >= 0x20 && code <= 0x2F) {
      if (!collecting_headers) headers.clear();
      collecting_headers = false;
      Append(headers, s, u);
      cur_vol = true;
    } else {
      collecting_headers = false;
    }
    Append(cur.bytes, s, u);
    if (code == 0xB6) {
      cur.key = (CodeAfter(s, u, 1) >> 6) == 0;
      if (cur.key && !cur_vol && !headers.empty()) cur.bytes.insert(cur.bytes.begin(), headers.begin(), headers.end());
      out.push_back(std::move(cur));
      cur = AccessUnit{};
      cur_vol = false;
    }
  }
  return out;
}

// Rounds up to whole sectors: a JPEG of 1888 bytes makes 160 + 1888 = 2048 and takes 1 sector, one
// of 1889 bytes takes 2. Write calls this for the data and again for the INDEX, and both must
// agree.
std::uint32_t SectorsFor(const Picture& p) {
  const std::uint32_t need = static_cast<std::uint32_t>((kSkip + p.jpeg.size() + kSector - 1) / kSector);
  return need > p.min_sectors ? need : p.min_sectors;
}

bool Write(const std::vector<List>& lists, const Options& options, std::vector<std::uint8_t>* out,
           std::string* error) {
  std::vector<std::uint8_t>& f = *out;
  f.clear();
  const bool byte_mode = options.sector_mode == 1;
  // Pictures, remembering where each one starts.
  std::vector<std::uint32_t> data_offsets;
  std::size_t pictures = 0;
  for (const List& l : lists) {
    for (const Picture& p : l.pictures) {
      const std::uint32_t sectors = SectorsFor(p);
      if (sectors > (byte_mode ? 0xFFu : 0xFFFFu)) {
        *error = "picture too large for the sector count field";
        return false;
      }
      data_offsets.push_back(static_cast<std::uint32_t>(f.size()));
      const std::size_t at = f.size();
      f.resize(at + std::size_t{sectors} * kSector, 0);
      std::memcpy(f.data() + at + kSkip, p.jpeg.data(), p.jpeg.size());
      if (p.codec != 0) {
        std::uint8_t* pre = f.data() + at;
        std::memcpy(pre, "R3VU", 4);
        Put32(pre + 4, static_cast<std::uint32_t>(p.jpeg.size()));
        pre[8] = static_cast<std::uint8_t>(p.codec);
        pre[9] = p.key ? 1 : 0;
      }
      ++pictures;
    }
  }
  Layout lay;
  // LIST block.
  lay.list_offset = f.size();
  f.resize(f.size() + kListHeader + lists.size() * kListEntry, 0);
  std::memcpy(f.data() + lay.list_offset, "LIST", 4);
  std::uint32_t first_entry = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::uint8_t* e = f.data() + lay.list_offset + kListHeader + i * kListEntry;
    Put16(e + 14, lists[i].frame_rate);
    e[19] = lists[i].stop_mark ? 1 : 0;
    Put32(e + 36, kIndexHeader + first_entry * kIndexEntry);
    Put32(e + 40, static_cast<std::uint32_t>(lists[i].pictures.size()));
    first_entry += static_cast<std::uint32_t>(lists[i].pictures.size());
  }
  // INDEX block.
  lay.index_offset = f.size();
  f.resize(f.size() + kIndexHeader + pictures * kIndexEntry, 0);
  std::memcpy(f.data() + lay.index_offset, "INDX", 4);
  std::size_t n = 0;
  for (const List& l : lists) {
    for (const Picture& p : l.pictures) {
      std::uint8_t* e = f.data() + lay.index_offset + kIndexHeader + n * kIndexEntry;
      const std::uint32_t sectors = SectorsFor(p);
      if (byte_mode) e[2] = static_cast<std::uint8_t>(sectors);
      else Put16(e + 14, sectors);
      Put32(e + 4, data_offsets[n]);
      Put32(e + 8, static_cast<std::uint32_t>(p.seconds));
      e[12] = static_cast<std::uint8_t>(p.hundredths);
      e[25] = p.zone_minutes < 0 ? 1 : 0;
      Put16(e + 26, static_cast<std::uint32_t>(p.zone_minutes < 0 ? -p.zone_minutes : p.zone_minutes));
      Put16(e + 28, p.time_mode ? 0x80 : 0);
      ++n;
    }
  }
  // INDEXSUM block.
  lay.index_sum_offset = f.size();
  if (options.index_sum) {
    f.resize(f.size() + pictures * 4, 0);
    n = 0;
    for (const List& l : lists)
      for (const Picture& p : l.pictures)
        Put32(f.data() + lay.index_sum_offset + 4 * n++, static_cast<std::uint32_t>(p.jpeg.size()));
  }
  // Trailer.
  lay.trailer = f.size();
  f.resize(f.size() + kTrailer, 0);
  std::uint8_t* t = f.data() + lay.trailer;
  const auto length = static_cast<std::uint32_t>(f.size());
  std::memcpy(t, "R3I", 3);
  std::memcpy(t + 2044, "R3I", 3);
  Put32(t + 4, kTrailer);
  Put32(t + 24, options.sector_mode);
  Put32(t + 2004, static_cast<std::uint32_t>(lay.index_sum_offset));
  Put32(t + 2008, options.index_sum ? 1 : 0);
  Put32(t + 2024, static_cast<std::uint32_t>(lay.index_offset));
  Put32(t + 2032, static_cast<std::uint32_t>(lay.list_offset));
  Put32(t + 2036, static_cast<std::uint32_t>(lists.size()));
  Put32(t + 2040, length);
  SetChecksum(t);

  // Damage.
  const std::string& d = options.damage;
  std::uint8_t* first = f.data() + lay.index_offset + kIndexHeader;
  const bool has_entry = pictures > 0;
  if (d.empty()) {
  } else if (d == "checksum") {
    for (int i = 8; i < 12; ++i) t[i] ^= 0xFF;
  } else if (d == "start-signature") {
    t[0] = 'X';
  } else if (d == "end-signature") {
    t[2044] = 'X';
    SetChecksum(t);
  } else if (d == "block-size") {
    Put32(t + 4, kTrailer - 1);
  } else if (d == "file-size") {
    Put32(t + 2040, length + 1);
    SetChecksum(t);
  } else if (d == "list-offset" || d == "index-offset" || d == "index-sum-offset") {
    if (d == "index-sum-offset" && !options.index_sum) {
      *error = "index-sum-offset needs --index-sum";
      return false;
    }
    Put32(t + (d == "list-offset" ? 2032 : d == "index-offset" ? 2024 : 2004), length);
    SetChecksum(t);
  } else if (d == "list-count") {
    Put32(t + 2036, 0x10000000u);
    SetChecksum(t);
  } else if (d == "list-signature") {
    f[lay.list_offset] = 'X';
  } else if (d == "index-signature") {
    f[lay.index_offset] = 'X';
  } else if ((d == "index-count" || d == "zero-sectors" || d == "data-offset") && !has_entry) {
    *error = d + " needs a picture";
    return false;
  } else if (d == "index-count") {
    Put32(f.data() + lay.list_offset + kListHeader + 40, 0x10000000u);
  } else if (d == "zero-sectors") {
    if (byte_mode) first[2] = 0;
    else Put16(first + 14, 0);
  } else if (d == "data-offset") {
    Put32(first + 4, length);
  } else {
    *error = "unknown damage: " + d;
    return false;
  }
  for (std::uint32_t off : options.flip_trailer_bytes) {
    if (off >= kTrailer) {
      *error = "flip offset outside the trailer";
      return false;
    }
    t[off] ^= 0xFF;
  }
  return true;
}

}  // namespace r3iw
