// Recorded R3I files as the program reads them.
//
// A file is a run of 2048-byte sectors holding JPEG pictures, a LIST block (one
// 80-byte entry per recorded list, a continuous stretch of recording), an INDEX
// block (one 32-byte entry per picture, each list's entries together in time
// order), an optional INDEXSUM block (one 32-bit value per INDEX entry) and the
// trailing 2048-byte R3BLOCK that locates the others. Every integer is big-endian.
// A picture fills whole sectors from its entry's data offset; its JPEG bytes begin
// 160 bytes in and run to the end of the last sector.
//
// Parsing records keep the reason of their last failure (a fixed UTF-8 text, also
// written to the trace); callers only act on success or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quenlark/formats/r3i/file.h"

namespace quenlark::r3i {

inline constexpr std::uint32_t kSectorBytes = 2048;
inline constexpr std::uint32_t kDataSkipBytes = 160;  // from a picture's first sector to its JPEG
inline constexpr std::uint32_t kR3BlockBytes = 2048;
inline constexpr std::uint32_t kListHeaderBytes = 80;
inline constexpr std::uint32_t kListEntryBytes = 80;
inline constexpr std::uint32_t kIndexHeaderBytes = 28;
inline constexpr std::uint32_t kIndexEntryBytes = 32;
inline constexpr std::uint32_t kIndexSumValueBytes = 4;

// Reasons of failure, exactly as the system records them.
namespace reason {
inline constexpr const char kNoData[] = "ポインタ異常";
inline constexpr const char kStartSignature[] = "開始シグネチャ異常";
inline constexpr const char kEndSignature[] = "終了シグネチャ異常";
inline constexpr const char kBlockSize[] = "ブロックサイズ異常";
inline constexpr const char kChecksum[] = "チェックサム異常";
inline constexpr const char kSignature[] = "シグネチャ異常";
inline constexpr const char kEntryData[] = "データ異常";
// Steps of loading a file's tables.
inline constexpr const char kFileSize[] = "ファイルサイズ異常";
inline constexpr const char kR3BlockRead[] = "R3BLOCK読み込み失敗";
inline constexpr const char kR3BlockData[] = "R3ブロックデータ異常";
inline constexpr const char kListHeaderRead[] = "LISTブロックヘッダ読み込み失敗";
inline constexpr const char kListHeaderData[] = "LISTブロックヘッダデータ異常";
inline constexpr const char kListRead[] = "LISTブロック読み込み失敗";
inline constexpr const char kListData[] = "LISTブロックデータ異常";
inline constexpr const char kIndexHeaderRead[] = "INDEXブロックヘッダ読み込み失敗";
inline constexpr const char kIndexHeaderData[] = "INDEXブロックヘッダデータ異常";
inline constexpr const char kIndexRead[] = "INDEXブロック読み込み失敗";
inline constexpr const char kIndexData[] = "INDEXブロックデータ異常";
inline constexpr const char kIndexSumRead[] = "INDEXSUMブロック読み込み失敗";
inline constexpr const char kFirstSeek[] = "開始位置設定失敗";
}  // namespace reason

// Byte order: reverses the bytes of a value.
std::uint16_t SwapBytes16(std::uint16_t value);
std::uint32_t SwapBytes32(std::uint32_t value);
// Big-endian loads from unaligned bytes.
std::uint16_t LoadBe16(const std::uint8_t* p);
std::uint32_t LoadBe32(const std::uint8_t* p);
std::uint64_t LoadBe64(const std::uint8_t* p);

// The checksum of a 2048-byte R3BLOCK: the sum modulo 2^32 of the big-endian
// words at offsets 12, 16, ..., 2044.
std::uint32_t R3BlockChecksum(const std::uint8_t* block);

// Holder of the last failure reason; Fail records it, traces it and returns false.
class CReasonRecord {
 public:
  const char* Reason() const { return reason_; }

 protected:
  bool Fail(const char* reason);
  void ClearReason() { reason_ = nullptr; }

 private:
  const char* reason_ = nullptr;
};

// The trailing R3BLOCK.
class CR3Block : public CReasonRecord {
 public:
  // Checks, in this order, each failure ending the check: a block is present,
  // "R3I" at 0, "R3I" at 2044, size field 2048, the checksum.
  bool CheckBlock(const std::uint8_t* block);
  // CheckBlock, then takes the fields. On failure the fields are left cleared.
  bool SetData(const std::uint8_t* block);
  void Clear();

  std::uint32_t block_size = 0;
  std::uint32_t checksum = 0;
  std::uint16_t unused_16 = 0;  // offset 16
  std::uint32_t unused_20 = 0;  // offset 20
  std::uint32_t sector_count_mode = 0;  // 1: byte at entry offset 2; else 16 bits at 14
  std::uint32_t index_sum_offset = 0;
  std::uint32_t index_sum_present = 0;
  std::uint32_t index_offset = 0;
  std::uint32_t unused_2028 = 0;
  std::uint32_t list_offset = 0;
  std::uint32_t list_count = 0;
  std::uint32_t file_size = 0;
};

// One INDEX entry: where a picture lies and when it was taken.
class CIndexBlock : public CReasonRecord {
 public:
  virtual ~CIndexBlock() = default;
  // Parses a 32-byte entry with the file's sector-count mode. Refused ("データ異常")
  // when the entry is missing, has no sectors, or its sectors do not lie inside a
  // file of file_length_bytes.
  bool SetData(const std::uint8_t* entry, std::uint32_t sector_count_mode, std::uint64_t file_length_bytes);
  // Sector count as the mode says.
  std::uint32_t SectorCount() const;
  // JPEG bytes of the picture: sectors x 2048 - 160.
  virtual std::uint32_t GetDataSize() const;
  // Reads GetDataSize() bytes into buffer (which holds that many); true when all were read.
  virtual bool ReadData(IR3File& file, std::uint8_t* buffer);
  // Picture time in milliseconds since 1970 (UTC).
  std::int64_t TimeMs() const { return static_cast<std::int64_t>(seconds) * 1000 + hundredths * 10; }

  std::uint8_t sector_count_byte = 0;   // entry offset 2
  std::uint32_t data_offset = 0;        // absolute offset of the first sector
  std::int64_t seconds = 0;             // since 1970
  std::uint8_t hundredths = 0;
  std::uint8_t raw_12_19[8] = {};       // entry offsets 12..19, as stored
  std::uint16_t sector_count_word = 0;  // entry offset 14
  std::uint8_t zone_sign = 0;           // 0 east, 1 west
  std::uint16_t zone_minutes = 0;
  std::uint16_t time_flags = 0;         // bit 7: time mode
  std::uint32_t index_sum = 0;
  std::uint32_t sector_count_mode = 0;
};

// The entries of one list, in time order.
class CIndexBlockMng {
 public:
  // Checks that an INDEX header begins with "INDX".
  static bool CheckSignature(const std::uint8_t* header);
  void Add(std::unique_ptr<CIndexBlock> entry) { entries_.push_back(std::move(entry)); }
  void Reserve(std::size_t count) { entries_.reserve(count); }
  std::size_t Count() const { return entries_.size(); }
  CIndexBlock* Get(std::size_t i) const { return i < entries_.size() ? entries_[i].get() : nullptr; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::unique_ptr<CIndexBlock>> entries_;
};

// One list: a recorded stretch read from the file. The setters, the link and the
// next-list entry serve lists that fill the gaps between recorded ones (derived
// classes); for a recorded list they do nothing.
class CListBlock : public CReasonRecord {
 public:
  virtual ~CListBlock() = default;
  // Parses an 80-byte LIST entry; the mode is handed to every entry added.
  bool SetData(const std::uint8_t* entry, std::uint32_t sector_count_mode);

  virtual std::uint64_t Value0() const { return value_0_; }
  virtual std::uint64_t Raw52() const { return raw_52_; }
  virtual std::uint16_t FrameRate() const { return frame_rate_; }
  virtual std::uint32_t IndexOffset() const { return index_offset_; }
  virtual std::uint32_t IndexCount() const { return index_count_; }
  virtual bool StopMark() const { return stop_mark_ == 1; }
  // Time of the first and last entry in ms since 1970; 0 without entries.
  virtual std::int64_t FirstTimeMs() const;
  virtual std::int64_t LastTimeMs() const;
  virtual void SetStartTime(std::int64_t) {}
  virtual void SetEndTime(std::int64_t) {}
  virtual void SetRecordGapTime(std::int64_t) {}
  virtual void SetSpeed(int) {}
  virtual void Link(CListBlock* /*previous*/, CListBlock* /*next*/) {}
  virtual CIndexBlock* NextListEntry() { return nullptr; }
  // Adds an entry, setting its sector-count mode to the list's.
  virtual void AddEntry(std::unique_ptr<CIndexBlock> entry);
  virtual std::size_t EntryCount() const { return entries_.Count(); }
  virtual CIndexBlock* Entry(std::size_t i) { return entries_.Get(i); }
  // Time of entry i in ms since 1970; 0 when there is none.
  virtual std::int64_t EntryTimeMs(std::size_t i) {
    const CIndexBlock* e = Entry(i);
    return e ? e->TimeMs() : 0;
  }
  CIndexBlock* FirstEntry() { return EntryCount() ? Entry(0) : nullptr; }
  CIndexBlock* LastEntry() { return EntryCount() ? Entry(EntryCount() - 1) : nullptr; }
  CIndexBlockMng& Entries() { return entries_; }

 protected:
  std::uint64_t value_0_ = 0;
  std::uint8_t unused_9_ = 0;
  std::uint16_t unused_10_ = 0, unused_12_ = 0, frame_rate_ = 0, unused_16_ = 0;
  std::uint8_t stop_mark_ = 0;
  std::uint16_t unused_20_ = 0, unused_22_ = 0;
  std::uint32_t unused_24_ = 0;
  std::uint16_t unused_28_ = 0, unused_30_ = 0, unused_32_ = 0, unused_34_ = 0;
  std::uint32_t index_offset_ = 0, index_count_ = 0;
  std::uint16_t unused_44_ = 0;
  std::uint32_t unused_48_ = 0;
  std::uint64_t raw_52_ = 0;
  std::uint32_t sector_count_mode_ = 0;
  CIndexBlockMng entries_;
};

// The list table.
class CListBlockMng {
 public:
  // Checks that a LIST header begins with "LIST".
  static bool CheckSignature(const std::uint8_t* header);
  void Add(std::unique_ptr<CListBlock> list) { lists_.push_back(std::move(list)); }
  std::size_t Count() const { return lists_.size(); }
  CListBlock* Get(std::size_t i) const { return i < lists_.size() ? lists_[i].get() : nullptr; }
  void Clear() { lists_.clear(); }

 private:
  std::vector<std::unique_ptr<CListBlock>> lists_;
};

// Reads a file's R3BLOCK, LIST, INDEX and INDEXSUM blocks into block and lists.
// When make_gap is given, the list it makes is added before the first recorded
// list and after each one (such lists read no entries). Every size and count the
// file gives is checked against its length before anything is allocated. On
// failure the tables are cleared and Reason() tells the step.
class CR3Tables : public CReasonRecord {
 public:
  using GapFactory = std::function<std::unique_ptr<CListBlock>()>;
  bool Load(IR3File& file, CR3Block& block, CListBlockMng& lists, const GapFactory& make_gap = {});
  // True when the block's check failed (the file is not an R3I file), as opposed to
  // a later step.
  bool BlockInvalid() const { return block_invalid_; }

 private:
  bool LoadSteps(IR3File& file, CR3Block& block, CListBlockMng& lists, const GapFactory& make_gap);
  bool block_invalid_ = false;
};

}  // namespace quenlark::r3i
