// CJpegReadThread plays recorded files: it opens one, keeps a table of lists with
// their picture entries and a reading position (list, entry), and delivers frame
// records with their JPEG data into the player's frame queue. A picture's sectors
// hold its JPEG followed by padding, and the file tells only the sector count:
// the reader delivers the bytes up to the JPEG's end-of-image marker (the whole
// payload when it finds none).
//
// The table holds 2n + 1 lists for n recorded ones: a virtual list, list 0, a
// virtual list, list 1, ..., a virtual list. A virtual list fills the time before,
// between or after recorded lists with the blank picture once per second, so
// gaps play as time passing; a gap shorter than the record gap time between two
// recorded lists gets no pictures.
//
// While its thread runs (Start) the reader reads ahead 5 frames per cycle until
// the queue holds 10 MB, stepping by its speed and thinning frames to the rate
// limit (rate factor / 10 x 307200 / pixel budget per second). While it is idle
// the player positions it (SeekTime, Step) and has it read (Read).
//
// One lock guards the table, position, file and counters; OpenFile and Close stop
// the thread before taking it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/frame_time.h"
#include "media/jpeg_reader_link.h"
#include "media/thread_base.h"
#include "quenlark/formats/r3i/cursor.h"

namespace media {

// Largest picture the reader delivers: the player's work buffer.
inline constexpr std::uint32_t kMaxFilePictureBytes = 2u * 1024 * 1024;
inline constexpr std::int64_t kReadAheadLimitBytes = 0xA00000;
inline constexpr std::uint32_t kDefaultPixelBudget = quenlark::r3i::kDefaultPixelBudget;

// Reasons of reading failures, as the system records them.
namespace read_reason {
inline constexpr const char kOpen[] = "ファイルのオープンに失敗しました";
inline constexpr const char* kFirstSeek = quenlark::r3i::reason::kFirstSeek;
inline constexpr const char kNoList[] = "LISTブロック取得失敗";
inline constexpr const char kNoEntry[] = "INDEXブロック取得失敗";
inline constexpr const char kAlloc[] = "メモリ確保失敗";
inline constexpr const char kRead[] = "GOP読み込み失敗";
inline constexpr const char kDeliver[] = "JPEGデータ出力失敗";
inline constexpr const char kEnd[] = "読込終了";
}  // namespace read_reason

// The gap lists live with the cursor the video file receiver shares.
using quenlark::r3i::CVirtualIndexBlock;
using quenlark::r3i::CVirtualListBlock;

class CJpegReadThread : public CThreadBase {
 public:
  explicit CJpegReadThread(IJpegReaderLink* link);
  ~CJpegReadThread() override;

  // Virtual operations, in their slot order after the base's.
  // Only with an open file: clears the rate stretch and starts the thread.
  int Start() override;
  // Reads ahead until a command is pending or a pass ends (see the class comment).
  void Run() override;

  // Opens and parses a file; positions at the start of the virtual range. Posts
  // Err 1013 when the file cannot be opened and 1014 when its trailer is invalid;
  // other failures only fail. Any failure leaves the reader closed.
  bool OpenFile(const std::string& path);
  // Opens an already-open file (tests, fuzzing); as OpenFile after its open step.
  bool OpenFile(std::unique_ptr<quenlark::r3i::IR3File> file);
  void Close();
  bool IsOpen();

  // Player's read: false when no file is open or the thread runs; else clears the
  // list-edge values, runs ReadGop and returns true.
  bool Read(int count, int direction, int end_code, bool force);
  // Reads count frames at the position into the queue. False when the pass ended
  // (a stop mark without force, the last frame of the data while running, a failure).
  bool ReadGop(int count, int direction, int end_code, bool force);
  // Positions at the picture at or before the time (0: the start of the range).
  bool SeekTime(const CFrameTime& time);
  bool SeekTimeMs(std::int64_t time_ms);
  // Moves the position by n pictures across lists; false when already at that end.
  bool Step(int n);

  bool SetSpeed(int speed);  // -200..200 except 0
  int GetSpeed();
  void SetRecordGapTime(int ms);  // stores max(ms, 1000)
  bool SetRateFactor(int factor);  // refuses a negative value
  int GetRateFactor();
  std::uint32_t GetPixelBudget();
  // Frames per second the running reader delivers at most (0: no limit).
  double RateLimit();

  // The first recorded list's first time and the last one's last time (ms).
  bool GetRange(std::int64_t* first_ms, std::int64_t* last_ms);
  std::int64_t GetVirtualTop();
  std::int64_t GetVirtualEnd();
  bool SetVirtualTop(std::int64_t ms);
  bool SetVirtualEnd(std::int64_t ms);
  bool IsAtTop();
  bool IsAtEnd();
  std::uint32_t GetBytesRead();
  void ClearRequestedTime();
  // The position (list index, entry index); -1, -1 when reset.
  void GetPosition(int* list, int* entry);
  // Reason of the last failure (a fixed text), null when none.
  const char* LastReason();

 private:
  bool OpenLocked(std::unique_ptr<quenlark::r3i::IR3File> file);
  bool Fail(const char* reason);
  bool ReadGopLocked(int count, int direction, int end_code, bool force, bool running);

  IJpegReaderLink* link_;
  plat::CriticalSection reader_lock_;
  quenlark::r3i::CR3Cursor cursor_;  // the file, its tables, the position
  std::uint32_t last_frame_bytes_ = 0;
  const char* reason_ = nullptr;
};

}  // namespace media
