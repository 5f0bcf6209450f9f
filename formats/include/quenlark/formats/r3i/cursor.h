// Playing position in a recorded file, shared by the JPEG reader and the
// video file receiver.
//
// CR3Cursor loads a file's tables with a gap list before, between and after
// the recorded lists (2n + 1 lists for n recorded ones: gap, list 0, gap,
// list 1, ..., gap) and keeps a position (list, entry) in them. A gap list
// fills the time before, between or after recorded lists with the blank
// picture once per second, so gaps play as time passing; a gap shorter than
// the record gap time between two recorded lists gets no pictures.
//
// Seek positions at the picture at or before a time (marking the requested
// time when it lies between pictures), Step moves across lists, and the rate
// stretch thins a running read to rate factor / 10 x 307200 / pixel budget
// pictures per second. The cursor takes no lock: its owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quenlark/formats/r3i/r3i.h"

namespace quenlark::r3i {

inline constexpr std::uint32_t kDefaultPixelBudget = 307200;

// An entry of a gap list: the blank picture at a computed time.
class CVirtualIndexBlock : public CIndexBlock {
 public:
  CVirtualIndexBlock(const std::uint8_t* blank, std::size_t blank_bytes) : blank_(blank), blank_bytes_(blank_bytes) {}
  std::uint32_t GetDataSize() const override { return static_cast<std::uint32_t>(blank_bytes_); }
  bool ReadData(IR3File& file, std::uint8_t* buffer) override;

 private:
  const std::uint8_t* blank_;
  std::size_t blank_bytes_;
};

// A list between, before or after recorded lists (see the file comment).
class CVirtualListBlock : public CListBlock {
 public:
  CVirtualListBlock(const std::uint8_t* blank, std::size_t blank_bytes) : blank_(blank), blank_bytes_(blank_bytes) {}
  std::uint16_t FrameRate() const override { return 0; }
  std::uint32_t IndexOffset() const override { return 0; }
  std::uint32_t IndexCount() const override { return 0; }
  std::int64_t FirstTimeMs() const override { return start_ms_; }
  std::int64_t LastTimeMs() const override { return end_ms_; }
  void SetStartTime(std::int64_t ms) override { start_ms_ = ms; }
  void SetEndTime(std::int64_t ms) override { end_ms_ = ms; }
  void SetRecordGapTime(std::int64_t ms) override {
    if (ms >= 0) gap_ms_ = ms;
  }
  void SetSpeed(int speed) override {
    if (speed != 0) speed_ = speed;
  }
  // Start: the previous list's last time + 1 ms (without one, the next list's first
  // time); end: the next list's first time - 1 ms (without one, the previous list's last).
  void Link(CListBlock* previous, CListBlock* next) override;
  // Playing backwards the previous list's last entry (or this list's first), else
  // the next list's first entry (or this list's last).
  CIndexBlock* NextListEntry() override;
  // Whole seconds from the start (rounded up) to the end, plus the start and the
  // end themselves when they have milliseconds and no neighbour on their side;
  // none when the gap between two recorded lists is shorter than the record gap time.
  std::size_t EntryCount() const override;
  // Built on demand; valid until four more entries of this list are built.
  CIndexBlock* Entry(std::size_t i) override;
  std::int64_t EntryTimeMs(std::size_t i) override;

 private:
  const std::uint8_t* blank_;
  std::size_t blank_bytes_;
  std::int64_t start_ms_ = 0, end_ms_ = 0, gap_ms_ = 1000;
  int speed_ = 1;
  CListBlock* previous_ = nullptr;
  CListBlock* next_ = nullptr;
  std::unique_ptr<CVirtualIndexBlock> built_[4];
  std::size_t next_slot_ = 0;
};

class CR3Cursor {
 public:
  struct Position {
    int list = -1, entry = -1;
  };

  // Loads the tables of file with gap lists of the blank picture and
  // positions at the start of the range. False (tables cleared, Reason() set)
  // when the tables do not load (BlockInvalid() tells a bad trailer) or the
  // file holds no recorded picture.
  bool Open(std::unique_ptr<IR3File> file, const std::uint8_t* blank, std::size_t blank_bytes);
  void Reset();
  bool IsOpen() const { return file_ != nullptr; }
  bool BlockInvalid() const { return block_invalid_; }
  const char* Reason() const { return reason_; }
  IR3File* File() { return file_.get(); }

  // The picture at or before time t in ms (0: the start of the range). Between
  // two pictures the earlier one, with the requested time marked.
  bool Seek(std::int64_t t);
  // Moves the position by n pictures across lists; false when it was already
  // at that end. A pending requested time is dropped first (a step back then
  // starts one entry later). Crossing into another list restarts the rate stretch.
  bool Step(int n);

  bool SetSpeed(int speed);  // -200..200 except 0
  int speed() const { return speed_; }
  void SetRecordGapTime(int ms);  // stores max(ms, 1000)
  bool SetRateFactor(int factor);  // refuses a negative value
  int rate_factor() const { return rate_factor_; }
  void set_pixel_budget(std::uint32_t pixels) { pixel_budget_ = pixels ? pixels : kDefaultPixelBudget; }
  std::uint32_t pixel_budget() const { return pixel_budget_; }
  // Pictures per second a running read delivers at most (0: no limit).
  double RateLimit() const;
  // Restarts the rate stretch.
  void ClearStretch() {
    last_delivered_ms_ = 0;
    delivered_count_ = 0;
  }
  // A running read's picture at frame_ms: true when the rate limit drops it;
  // else it counts as delivered.
  bool ThinByRate(std::int64_t frame_ms);

  bool Range(std::int64_t* first_ms, std::int64_t* last_ms);
  std::int64_t VirtualTop();
  std::int64_t VirtualEnd();
  bool SetVirtualTop(std::int64_t ms);
  bool SetVirtualEnd(std::int64_t ms);
  bool IsAtTop();
  bool IsAtEnd();

  Position position() const { return pos_; }
  void set_position(Position p) { pos_ = p; }
  bool requested_mark() const { return requested_mark_; }
  std::int64_t requested_ms() const { return requested_ms_; }
  void ClearRequestedTime() { requested_mark_ = false; }
  CListBlock* List(int i) { return i >= 0 ? table_.Get(static_cast<std::size_t>(i)) : nullptr; }
  int ListCount() const { return static_cast<int>(table_.Count()); }
  // The list and entry at the position (null when none).
  CListBlock* CurrentList() { return List(pos_.list); }
  CIndexBlock* CurrentEntry();
  // A gap list (even table index).
  static bool IsGap(int list) { return list % 2 == 0; }
  Position FirstDeliverable();
  Position LastDeliverable();

 private:
  std::unique_ptr<IR3File> file_;
  CR3Block block_;
  CListBlockMng table_;
  Position pos_;
  int speed_ = 1;
  int rate_factor_ = 0;
  std::uint32_t pixel_budget_ = kDefaultPixelBudget;
  int record_gap_ms_ = 1000;
  std::int64_t last_delivered_ms_ = 0;
  std::int64_t delivered_count_ = 0;
  bool requested_mark_ = false;
  std::int64_t requested_ms_ = 0;
  bool block_invalid_ = false;
  const char* reason_ = nullptr;
};

}  // namespace quenlark::r3i
