/*
 * Loads the tables of an R3I file from big-endian records. The block in the last bytes of the file
 * locates the LIST and INDEX blocks, and each list entry names a run of index entries.
 * CR3Tables::Load drives this through LoadSteps and empties the block and the lists when a step
 * fails, so a caller gets complete tables or none. The SetData methods decode one raw record each,
 * and a refused record leaves its reason through Fail.
 */
#include "quenlark/formats/r3i/r3i.h"

#include <cstring>

#include "plat/trace.h"

namespace quenlark::r3i {

std::uint16_t SwapBytes16(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }

std::uint32_t SwapBytes32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// memcpy allows an unaligned p. The swap is unconditional, so the result is right on a
// little-endian host: bytes 12 34 load as 0x3412 and become 0x1234.
std::uint16_t LoadBe16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return SwapBytes16(v);
}

std::uint32_t LoadBe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return SwapBytes32(v);
}

std::uint64_t LoadBe64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(LoadBe32(p)) << 32) | LoadBe32(p + 4);
}

// Adds the big-endian words modulo 2^32. The sum starts at byte 12, behind the signature, the size
// and the stored checksum at byte 8, so the checksum does not cover itself.
std::uint32_t R3BlockChecksum(const std::uint8_t* block) {
  std::uint32_t sum = 0;
  for (std::uint32_t off = 12; off < kR3BlockBytes; off += 4) sum += LoadBe32(block + off);
  return sum;
}

// The constant false lets a check record its reason and leave in one statement.
bool CReasonRecord::Fail(const char* reason) {
  reason_ = reason;
  plat::TraceF("r3i: %s", reason);
  return false;
}

// ---- R3BLOCK

bool CR3Block::CheckBlock(const std::uint8_t* block) {
  ClearReason();
  if (!block) return Fail(reason::kNoData);
  if (std::memcmp(block, "R3I", 3) != 0) return Fail(reason::kStartSignature);
  if (std::memcmp(block + 2044, "R3I", 3) != 0) return Fail(reason::kEndSignature);
  if (LoadBe32(block + 4) != kR3BlockBytes) return Fail(reason::kBlockSize);
  if (LoadBe32(block + 8) != R3BlockChecksum(block)) return Fail(reason::kChecksum);
  return true;
}

void CR3Block::Clear() {
  block_size = checksum = unused_20 = sector_count_mode = index_sum_offset = index_sum_present = 0;
  index_offset = unused_2028 = list_offset = list_count = file_size = 0;
  unused_16 = 0;
}

// The fields are filled only after CheckBlock passes. On failure they become zero, so values of an
// earlier block cannot linger, while the recorded reason stays.
bool CR3Block::SetData(const std::uint8_t* block) {
  if (!CheckBlock(block)) {
    Clear();
    return false;
  }
  block_size = LoadBe32(block + 4);
  checksum = LoadBe32(block + 8);
  unused_16 = LoadBe16(block + 16);
  unused_20 = LoadBe32(block + 20);
  sector_count_mode = LoadBe32(block + 24);
  index_sum_offset = LoadBe32(block + 2004);
  index_sum_present = LoadBe32(block + 2008);
  index_offset = LoadBe32(block + 2024);
  unused_2028 = LoadBe32(block + 2028);
  list_offset = LoadBe32(block + 2032);
  list_count = LoadBe32(block + 2036);
  file_size = LoadBe32(block + 2040);
  return true;
}

// ---- INDEX

bool CIndexBlock::SetData(const std::uint8_t* entry, std::uint32_t mode, std::uint64_t file_length_bytes) {
  ClearReason();
  if (!entry) return Fail(reason::kEntryData);
  sector_count_byte = entry[2];
  data_offset = LoadBe32(entry + 4);
  seconds = LoadBe32(entry + 8);
  hundredths = entry[12];
  // This raw copy overlaps two decoded fields: hundredths at byte 12 and the sector count word at
  // bytes 14 and 15.
  std::memcpy(raw_12_19, entry + 12, 8);
  sector_count_word = LoadBe16(entry + 14);
  zone_sign = entry[25];
  zone_minutes = LoadBe16(entry + 26);
  time_flags = LoadBe16(entry + 28);
  sector_count_mode = mode;
  // SectorCount chooses its source by sector_count_mode, so the mode has to be stored before this
  // call.
  const std::uint64_t sectors = SectorCount();
  if (sectors == 0) return Fail(reason::kEntryData);
  // The 64-bit sector count makes the whole sum 64-bit, so a large data_offset cannot wrap and
  // slip under the file length.
  if (data_offset + sectors * kSectorBytes > file_length_bytes) return Fail(reason::kEntryData);
  return true;
}

// Mode 1 takes the byte at offset 2 of the entry, and other modes take the 16-bit word at offset
// 14.
std::uint32_t CIndexBlock::SectorCount() const {
  return sector_count_mode == 1 ? sector_count_byte : sector_count_word;
}

// The first kDataSkipBytes of the sectors are not payload. The test for zero sectors keeps the
// unsigned subtraction from wrapping to a huge size.
std::uint32_t CIndexBlock::GetDataSize() const {
  const std::uint32_t sectors = SectorCount();
  return sectors ? sectors * kSectorBytes - kDataSkipBytes : 0;
}

// The buffer must hold GetDataSize() bytes. The start moves forward by the same kDataSkipBytes
// that the size leaves out, so the read ends exactly at the end of the last sector.
bool CIndexBlock::ReadData(IR3File& file, std::uint8_t* buffer) {
  const std::uint32_t size = GetDataSize();
  return size && file.ReadExact(static_cast<std::uint64_t>(data_offset) + kDataSkipBytes, buffer, size);
}

bool CIndexBlockMng::CheckSignature(const std::uint8_t* header) {
  return header && std::memcmp(header, "INDX", 4) == 0;
}

// ---- LIST

bool CListBlock::SetData(const std::uint8_t* e, std::uint32_t mode) {
  ClearReason();
  if (!e) return Fail(reason::kEntryData);
  value_0_ = LoadBe64(e);
  unused_9_ = e[9];
  unused_10_ = LoadBe16(e + 10);
  unused_12_ = LoadBe16(e + 12);
  frame_rate_ = LoadBe16(e + 14);
  unused_16_ = LoadBe16(e + 16);
  stop_mark_ = e[19];
  unused_20_ = LoadBe16(e + 20);
  unused_22_ = LoadBe16(e + 22);
  unused_24_ = LoadBe32(e + 24);
  unused_28_ = LoadBe16(e + 28);
  unused_30_ = LoadBe16(e + 30);
  unused_32_ = LoadBe16(e + 32);
  unused_34_ = LoadBe16(e + 34);
  index_offset_ = LoadBe32(e + 36);
  index_count_ = LoadBe32(e + 40);
  unused_44_ = LoadBe16(e + 44);
  unused_48_ = LoadBe32(e + 48);
  // These eight bytes stay in file order, unlike the swapped fields above.
  std::memcpy(&raw_52_, e + 52, 8);
  sector_count_mode_ = mode;
  return true;
}

std::int64_t CListBlock::FirstTimeMs() const {
  const CIndexBlock* e = entries_.Get(0);
  return e ? e->TimeMs() : 0;
}

std::int64_t CListBlock::LastTimeMs() const {
  // An empty list has no index Count() - 1, so it is caught first and gives time 0.
  const CIndexBlock* e = entries_.Count() ? entries_.Get(entries_.Count() - 1) : nullptr;
  return e ? e->TimeMs() : 0;
}

// The list's mode replaces the one in the entry, so SectorCount works alike for the entries added
// to one list.
void CListBlock::AddEntry(std::unique_ptr<CIndexBlock> entry) {
  entry->sector_count_mode = sector_count_mode_;
  entries_.Add(std::move(entry));
}

bool CListBlockMng::CheckSignature(const std::uint8_t* header) {
  return header && std::memcmp(header, "LIST", 4) == 0;
}

// ---- Loading

bool CR3Tables::Load(IR3File& file, CR3Block& block, CListBlockMng& lists, const GapFactory& make_gap) {
  ClearReason();
  block_invalid_ = false;
  lists.Clear();
  block.Clear();
  if (LoadSteps(file, block, lists, make_gap)) return true;
  // block_invalid_ and the reason outlive this cleanup, so a caller can still tell a bad trailer
  // block from other failures.
  lists.Clear();
  block.Clear();
  return false;
}

namespace {
// True when [offset, offset + size) lies inside a file of length bytes.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
  // Comparing with the remaining length avoids an overflowing offset + size. With length 100 and
  // offset 90, a size of 20 fails because only 10 bytes remain.
  return offset <= length && size <= length - offset;
}
}  // namespace

bool CR3Tables::LoadSteps(IR3File& file, CR3Block& block, CListBlockMng& lists, const GapFactory& make_gap) {
  const std::uint64_t length = file.LengthBytes();
  if (length < kR3BlockBytes) return Fail(reason::kFileSize);
  std::uint8_t trailer[kR3BlockBytes];
  if (!file.ReadExact(length - kR3BlockBytes, trailer, sizeof trailer)) return Fail(reason::kR3BlockRead);
  if (!block.SetData(trailer)) {
    block_invalid_ = true;
    return Fail(reason::kR3BlockData);
  }
  // Even a block with a good checksum is refused when the length it records differs from the real
  // one.
  if (block.file_size != length) return Fail(reason::kFileSize);

  // LIST block.
  std::uint8_t header[kListHeaderBytes];
  if (!file.ReadExact(block.list_offset, header, kListHeaderBytes)) return Fail(reason::kListHeaderRead);
  if (!CListBlockMng::CheckSignature(header)) return Fail(reason::kListHeaderData);
  const std::uint64_t list_start = static_cast<std::uint64_t>(block.list_offset) + kListHeaderBytes;
  // Checking the whole table here also bounds list_count, and with it the loop below, by the file
  // length.
  if (!Inside(list_start, static_cast<std::uint64_t>(block.list_count) * kListEntryBytes, length))
    return Fail(reason::kListRead);
  // Gaps surround the lists: two lists give gap, list, gap, list, gap. Linking at the end relies
  // on this order.
  if (make_gap) lists.Add(make_gap());
  std::uint64_t total_entries = 0;
  for (std::uint32_t i = 0; i < block.list_count; ++i) {
    std::uint8_t entry[kListEntryBytes];
    if (!file.ReadExact(list_start + std::uint64_t{i} * kListEntryBytes, entry, kListEntryBytes))
      return Fail(reason::kListRead);
    auto list = std::make_unique<CListBlock>();
    if (!list->SetData(entry, block.sector_count_mode)) return Fail(reason::kListData);
    // All lists' entries together cannot outnumber what the file could hold.
    total_entries += list->IndexCount();
    // The runs of different lists may overlap in the file, so the range check made later for each
    // list alone would not bound this total.
    if (total_entries * kIndexEntryBytes > length) return Fail(reason::kListData);
    lists.Add(std::move(list));
    if (make_gap) lists.Add(make_gap());
  }

  // INDEX block.
  std::uint8_t index_header[kIndexHeaderBytes];
  if (!file.ReadExact(block.index_offset, index_header, kIndexHeaderBytes)) return Fail(reason::kIndexHeaderRead);
  if (!CIndexBlockMng::CheckSignature(index_header)) return Fail(reason::kIndexHeaderData);
  std::vector<std::uint8_t> buffer;
  for (std::size_t l = 0; l < lists.Count(); ++l) {
    CListBlock* list = lists.Get(l);
    const std::uint32_t count = list->IndexCount();
    if (count == 0) continue;
    // IndexOffset counts from the start of the INDEX header, not from the first entry behind it.
    const std::uint64_t entries_at = std::uint64_t{block.index_offset} + list->IndexOffset();
    if (!Inside(entries_at, std::uint64_t{count} * kIndexEntryBytes, length)) return Fail(reason::kIndexRead);
    buffer.resize(std::size_t{count} * kIndexEntryBytes);
    if (!file.ReadExact(entries_at, buffer.data(), buffer.size())) return Fail(reason::kIndexRead);
    list->Entries().Reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto entry = std::make_unique<CIndexBlock>();
      if (!entry->SetData(buffer.data() + std::size_t{i} * kIndexEntryBytes, block.sector_count_mode, length))
        return Fail(reason::kIndexData);
      list->AddEntry(std::move(entry));
    }
    // An IndexOffset of 5 * kIndexEntryBytes puts the first value 5 values, or 20 bytes, past
    // index_sum_offset. The integer division drops any part of an entry. The buffer can be reused
    // because the entries are already decoded.
    if (block.index_sum_present) {
      // A list's values start at the value of its first entry (one 4-byte value per
      // INDEX entry, in the INDEX block's order).
      const std::uint64_t at =
          std::uint64_t{block.index_sum_offset} + list->IndexOffset() / kIndexEntryBytes * kIndexSumValueBytes;
      if (!Inside(at, std::uint64_t{count} * kIndexSumValueBytes, length)) return Fail(reason::kIndexSumRead);
      buffer.resize(std::size_t{count} * kIndexSumValueBytes);
      if (!file.ReadExact(at, buffer.data(), buffer.size())) return Fail(reason::kIndexSumRead);
      // Value i belongs to entry i, which holds only if the list had no entries before the loop
      // above.
      for (std::uint32_t i = 0; i < count; ++i) list->Entry(i)->index_sum = LoadBe32(buffer.data() + 4 * i);
    }
  }
  // Linking waits until the blocks are all in place, since each needs both neighbours. The last
  // block asks Get for index Count(), one past the end.
  for (std::size_t l = 0; l < lists.Count(); ++l)
    lists.Get(l)->Link(l ? lists.Get(l - 1) : nullptr, lists.Get(l + 1));
  return true;
}

}  // namespace quenlark::r3i
