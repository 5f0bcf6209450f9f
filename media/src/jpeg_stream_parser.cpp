#include "media/jpeg_stream_parser.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "media/trace.h"
#include "plat/sync.h"

namespace media {
namespace {

// High byte first, as in the header items and JPEG lengths: 01 02 gives 258.
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint64_t Be64(const std::uint8_t* p) { return (static_cast<std::uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

int SideBlockOfType(std::uint16_t type) {
  for (int i = 0; i < kSideBlockCount; ++i)
    if (kSideBlockItemType[i] == type) return i;
  return -1;
}

// Bytes of value each header item type needs; 0 for types without a value field.
std::size_t ValueBytes(std::uint16_t type) {
  // Each type read in the switch of ParseHeaderTlv needs its size here. With 0 a too short item
  // would pass, and its value would be read from beyond the item.
  switch (type) {
    case 4: case 5: case 8: case 9: case 10: case 18: case 12: case 13: return 2;
    case 6: return 4;
    case 7: case 17: case 11: return 8;
    default: return 0;
  }
}

}  // namespace

CJpegStreamParser::CJpegStreamParser(IJpegPlayerLink& player) : player_(player) {}

CJpegStreamParser::~CJpegStreamParser() { FreeBuffers(); }

// All buffers or none: one failed allocation frees the rest. Calling it again drops the old
// buffers and their contents first.
bool CJpegStreamParser::AllocBuffers() {
  FreeBuffers();
  window_ = static_cast<std::uint8_t*>(std::malloc(kWindow_bytes));
  assembly_ = static_cast<std::uint8_t*>(std::malloc(kAssembly_bytes));
  bool ok = window_ && assembly_;
  for (int i = 0; i < kSideBlockCount; ++i) {
    side_buffer_[i] = static_cast<std::uint8_t*>(std::calloc(1, kSideBlockLimit_bytes[i]));
    ok = ok && side_buffer_[i];
  }
  if (!ok) FreeBuffers();
  return ok;
}

// Pointers are nulled and free accepts null, so repeated calls do no harm. The side sizes go to 0
// as well, which keeps BuildRecord from copying out of a null buffer.
void CJpegStreamParser::FreeBuffers() {
  std::free(window_);
  std::free(assembly_);
  window_ = assembly_ = nullptr;
  window_count_ = assembly_count_ = 0;
  for (int i = 0; i < kSideBlockCount; ++i) {
    std::free(side_buffer_[i]);
    side_buffer_[i] = nullptr;
    side_size_[i] = 0;
  }
  pos_ = 0;
}

void CJpegStreamParser::BeginReply(int stream_mode) {
  stream_mode_ = stream_mode;
  EmptyWindow();
  assembly_count_ = 0;
  queued_in_reply_ = false;
  state_ = live() ? kSeekBoundary : kSeekPictureStart;
}

void CJpegStreamParser::EmptyWindow() {
  window_count_ = 0;
  pos_ = 0;
}

// Takes only what fits and returns that count; the caller has to offer the rest again after
// parsing has made room.
std::size_t CJpegStreamParser::Append(const std::uint8_t* bytes, std::size_t length) {
  std::size_t n = length < WindowFree() ? length : WindowFree();
  if (n) std::memcpy(WindowFreeStart(), bytes, n);
  Received(n);
  return n;
}

// The side buffers keep their old bytes; a size of 0 is what marks a block as absent.
void CJpegStreamParser::ResetHeader() {
  header_ = JpegFrameHeader{};
  for (std::uint32_t& size : side_size_) size = 0;
}

// Each item is a 2-byte type and a 2-byte length that includes these 4 bytes, then the value. 00
// 08 00 06 00 2A is type 8 with length 6 and sets frame_no to 42. Side blocks are stored whole,
// head included.
int CJpegStreamParser::ParseHeaderTlv(const std::uint8_t* payload, const std::uint8_t* bound,
                                      JpegFrameHeader* header, bool ignore_time) {
  // Blocks of these kinds from an earlier segment of the same picture do not outlast a later
  // segment.
  side_size_[kBlock14] = side_size_[kBlock19] = side_size_[kBlock33] = 0;
  const std::size_t available = bound > payload ? static_cast<std::size_t>(bound - payload) : 0;
  std::size_t o = 0;
  while (o + 4 <= available) {
    const std::uint8_t* item = payload + o;
    const std::uint16_t type = Be16(item);
    const std::uint16_t length = Be16(item + 2);
    if (length < 4 || length > available - o) break;  // 0 ends; short or overlong ends too
    const std::uint8_t* v = item + 4;
    // An item too short for its type is skipped, and the field keeps its earlier value.
    const bool has_value = static_cast<std::size_t>(length - 4) >= ValueBytes(type);
    const int side = SideBlockOfType(type);
    if (side >= 0) {
      // A block over its limit is treated as absent rather than cut.
      if (length > kSideBlockLimit_bytes[side]) {
        side_size_[side] = 0;
      } else if (side_buffer_[side]) {
        std::memcpy(side_buffer_[side], item, length);
        side_size_[side] = length;
      }
    } else if (has_value) {
      switch (type) {
        case 4: header->channel = Be16(v); break;
        case 5: header->compression = Be16(v); break;
        case 6: header->data_size = Be32(v); break;
        case 7:
        case 17:
          // The caller sets ignore_time once seconds is known, so the first segment with a time
          // wins.
          if (!ignore_time) {
            header->seconds = Be32(v);
            header->tz_sign = v[4];
            header->tz_hours = v[5];
            header->tz_minutes = v[6];
            header->time_mode = v[7];
          }
          break;
        case 8: header->frame_no = Be16(v); break;
        case 9: header->frame_rate = Be16(v); break;
        case 10:
        case 18:
          if (!ignore_time) header->hundredths = Be16(v);
          break;
        case 11: header->record_no = Be64(v); break;
        case 12: header->image_exist = Be16(v); break;
        case 13:
          header->status1 = v[0];
          header->status2 = v[1];
          break;
        default: break;  // unknown types are skipped by their length
      }
    }
    o += length;
  }
  return 1;
}

// Returns to when no whole boundary lies in the range. A real hit always starts before to, so the
// two cannot be confused.
std::size_t CJpegStreamParser::FindBoundary(std::size_t from, std::size_t to) const {
  // Also keeps the unsigned subtraction below from wrapping on short ranges.
  if (to < from + kBoundary_bytes) return to;
  const std::uint8_t* base = window_;
  const std::size_t last = to - kBoundary_bytes;  // the last start that fits whole
  std::size_t i = from;
  while (i <= last) {
    const void* hit = std::memchr(base + i, '-', last + 1 - i);
    if (!hit) return to;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (std::memcmp(base + i, kBoundary, kBoundary_bytes) == 0) return i;
    ++i;
  }
  return to;
}

std::size_t CJpegStreamParser::KeepTail(std::size_t from) {
  // A boundary cut by the end of the read begins within its last length-1 bytes.
  std::size_t keep = window_count_ - from;
  if (keep > kBoundary_bytes - 1) keep = kBoundary_bytes - 1;
  // The tail may overlap its new place at the front of the window, which memcpy does not allow.
  std::memmove(window_, window_ + window_count_ - keep, keep);
  window_count_ = keep;
  pos_ = 0;
  return keep;
}

// Bytes missing at the end of the window mean waiting in a live stream, but a plain no in a pulled
// reply, where no more are expected.
CJpegStreamParser::Peek CJpegStreamParser::PeekMarker(std::size_t at, std::uint8_t second) const {
  if (at + 2 > window_count_) return live() ? Peek::kNeedMore : Peek::kNo;
  return window_[at] == 0xFF && window_[at + 1] == second ? Peek::kYes : Peek::kNo;
}

// All or nothing: when the bytes do not fit, the assembly stays as it was. Testing against the
// room left avoids overflow in a sum.
bool CJpegStreamParser::AppendAssembly(const std::uint8_t* bytes, std::size_t length) {
  if (length > kAssembly_bytes - assembly_count_) return false;
  std::memcpy(assembly_ + assembly_count_, bytes, length);
  assembly_count_ += length;
  return true;
}

// The record gets its own copies of the side blocks, as the buffers here are reused for the next
// picture. If a copy cannot be allocated, that block stays empty and the picture still goes out.
void CJpegStreamParser::BuildRecord(JpegFrameRecord* record) const {
  *record = JpegFrameRecord{};
  static_cast<JpegFrameHeader&>(*record) = header_;
  for (int i = 0; i < kSideBlockCount; ++i) {
    record->blocks[i] = SideData{};
    if (side_size_[i] == 0) continue;
    std::uint8_t* copy = AllocSideBlock(side_size_[i]);
    if (!copy) continue;
    std::memcpy(copy, side_buffer_[i], side_size_[i]);
    record->blocks[i] = SideData{side_size_[i], copy};
  }
}

bool CJpegStreamParser::QueuePicture(JpegFrameRecord* queued) {
  CJpegBuffer& queue = player_.FrameQueue();
  std::uint8_t* data = queue.Alloc(assembly_count_);
  if (!data) {
    player_.PostError(kErrFrameBufferingFailed);
    return false;
  }
  std::memcpy(data, assembly_, assembly_count_);
  BuildRecord(queued);
  queued->owns_data = 1;
  queued->jpeg_size_bytes = static_cast<std::int32_t>(assembly_count_);
  queued->jpeg_data = data;
  if (queue.Push(*queued) != 0) {
    queue.FreeRecord(*queued);
    player_.PostError(kErrFrameBufferingFailed);
    return false;
  }
  queued_in_reply_ = true;
  return true;
}

void CJpegStreamParser::QueueHeaderOnly() {
  JpegFrameRecord record;
  static_cast<JpegFrameHeader&>(record) = header_;
  for (SideData& b : record.blocks) b = SideData{};
  if (player_.FrameQueue().Push(record) != 0)
    player_.PostError(kErrFrameBufferingFailed);
  else
    queued_in_reply_ = true;
}

// Returns 1 while the reply should go on and 0 when it is finished or given up. A pulled body
// should be in the window whole before the call, because all that follows its header is taken as
// the complete picture.
int CJpegStreamParser::AnalHttpSession() {
  int result = 1;
  if (!window_ || !assembly_) return result;
  try {
    ParseLoop(&result);
  } catch (const std::exception&) {
    Trace("Exception in AnalHttpSession\n");
    EmptyWindow();
    assembly_count_ = 0;
    state_ = live() ? kSeekBoundary : kSeekPictureStart;
  }
  return result;
}

// Runs the states until the window has no more to give. p is the working position; pos_ is set on
// each way out, through wait_at, EmptyWindow or KeepTail.
void CJpegStreamParser::ParseLoop(int* result) {
  std::size_t p = pos_;
  // Read once, so a branch that empties or shifts the window has to return at once; p and end no
  // longer fit it.
  const std::size_t end = window_count_;
  // Ends the call in the given state, going on at `at` next time.
  auto wait_at = [&](int state, std::size_t at) {
    state_ = state;
    pos_ = at;
  };
  // Live parsing goes on with the next boundary from at. A pulled reply is given up and its window
  // emptied, so the caller must then return.
  auto drop_picture = [&](std::size_t at) {
    assembly_count_ = 0;
    if (live()) {
      state_ = kSeekBoundary;
      p = at;
    } else {
      EmptyWindow();
      state_ = kSeekPictureStart;
      *result = 0;
    }
  };

  for (;;) {
    switch (state_) {
      case kSeekBoundary: {
        std::size_t q = FindBoundary(p, end);
        if (q == end) {
          // A full window without a boundary ends the reply, as nothing more could be received
          // into it.
          if (window_count_ >= kWindow_bytes) *result = 0;
          assembly_count_ = 0;
          if (p >= end) {
            EmptyWindow();
          } else {
            // The next call rescans only what may still begin a boundary.
            std::size_t from = end - p > kBoundary_bytes - 1 ? end - (kBoundary_bytes - 1) : p;
            wait_at(kSeekBoundary, from);
          }
          return;
        }
        // p stays on the boundary itself; the search for the picture start runs over it.
        p = q;
        state_ = kSeekPictureStart;
        break;
      }

      case kSeekPictureStart: {
        if (live()) {
          std::size_t i = p;
          bool found = false;
          for (; i < p + kPictureStartSearch; ++i) {
            // Waiting at p rather than i makes the next call search from the boundary again, so
            // the search limit is counted from the same place.
            if (i + 1 >= end) return wait_at(kSeekPictureStart, p);
            if (window_[i] == 0xFF && window_[i + 1] == 0xD8) {
              found = true;
              break;
            }
          }
          if (!found) {
            EmptyWindow();
            state_ = kSeekPictureStart;
            return;
          }
          p = i;
        } else if (p + 2 > end) {
          // A pulled reply is expected to begin with its marker, so there is no search, only a
          // wait for two bytes.
          return wait_at(kSeekPictureStart, p);
        }
        // Only pulled replies get here with FF 01, since the live search stops on FF D8. The whole
        // window goes to the image store instead of the frame queue.
        if (window_[p] == 0xFF && window_[p + 1] == 0x01) {
          if (stream_mode_ != kSizeProbeMode) {
            std::uint8_t* block = CImageManage::AllocStoreBlock(window_count_);
            if (block) {
              std::memcpy(block, window_, window_count_);
              // Once Push succeeds the store owns the block; otherwise it is freed here.
              if (player_.ImageStore().Push(block, window_count_) != 0) {
                CImageManage::FreeStoreBlock(block);
              } else {
                player_.SetStorePending(1);
              }
            }
            *result = 0;
          }
          EmptyWindow();
          state_ = kSeekPictureStart;
          return;
        }
        Peek comment = PeekMarker(p + 2, 0xFE);
        // Nothing has been consumed yet, so the next call reads the same start again.
        if (comment == Peek::kNeedMore) return wait_at(kSeekPictureStart, p);
        assembly_count_ = 0;
        AppendAssembly(window_ + p, 2);
        p += 2;
        if (comment == Peek::kYes) {
          ResetHeader();
          // A default for headers that do not say; an item of type 12 overrides it.
          header_.image_exist = 1;
          state_ = kHeaderSegments;
        } else {
          // Without a comment segment the header values of the picture before stay in force; only
          // these two blocks are dropped.
          side_size_[kBlock14] = side_size_[kBlock33] = 0;
          state_ = kPictureData;
        }
        break;
      }

      case kHeaderSegments: {
        // p is at a possible comment marker.
        Peek comment = PeekMarker(p, 0xFE);
        if (comment == Peek::kNeedMore) return wait_at(kHeaderSegments, p);
        if (comment == Peek::kNo) {
          state_ = kPictureData;
          break;
        }
        if (p + 4 > end) return wait_at(kHeaderSegments, p);
        // The length counts its own two bytes but not the marker: 16 means 18 bytes in all, 14 of
        // them items. Below 2 it cannot be valid.
        const std::size_t length = Be16(window_ + p + 2);
        if (length < 2) {
          drop_picture(p);
          if (!live()) return;
          break;
        }
        // The segment is parsed only once it is whole, so no items are handled twice.
        if (p + 2 + length > end) return wait_at(kHeaderSegments, p);
        const std::uint8_t* field = window_ + p + 2;
        ParseHeaderTlv(field + 2, field + length, &header_, header_.seconds != 0);
        // The segment also stays in the picture, so the delivered JPEG still has its comments.
        if (!AppendAssembly(window_ + p, 2 + length)) {
          drop_picture(p);
          if (!live()) return;
          break;
        }
        // The state stays the same, as another comment segment may follow.
        p += 2 + length;
        break;
      }

      case kPictureData: {
        if (live()) {
          std::size_t q = FindBoundary(p, end);
          if (q == end) {
            // Must match the tail that KeepTail leaves in the window; otherwise bytes would be
            // lost or appended twice.
            std::size_t keep = end - p < kBoundary_bytes - 1 ? end - p : kBoundary_bytes - 1;
            // Too large for the assembly: the picture is abandoned and parsing waits for the next
            // boundary.
            if (!AppendAssembly(window_ + p, end - p - keep)) {
              assembly_count_ = 0;
              state_ = kSeekBoundary;
            }
            KeepTail(p);
            return;
          }
          if (!AppendAssembly(window_ + p, q - p)) {
            // Going on at q finds the same boundary again, so the next picture is not lost with
            // this one.
            drop_picture(q);
            break;
          }
          if (header_.status1 == 0) header_.status1 = 1;
          JpegFrameRecord queued;
          // The hook or the player sees the record only if the queue took it; a set hook replaces
          // the call to the player.
          if (QueuePicture(&queued)) {
            if (live_hook_)
              live_hook_(queued);
            else
              player_.LiveFrameQueued(queued);
          }
          // Has to come before assembly_count_ is cleared. The bytes count even if queueing
          // failed, since they were received.
          player_.UpdateReceiveRate(static_cast<std::uint32_t>(assembly_count_));
          if (picture_pause_ms_) plat::Sleep(picture_pause_ms_);
          assembly_count_ = 0;
          // The boundary that ends this picture also opens the next.
          p = q;
          state_ = kSeekBoundary;
          break;
        }
        // A pulled reply: the rest of the body is the picture.
        const std::size_t n = end - p;
        // Cut to the room left, because AppendAssembly would refuse the whole piece otherwise.
        const std::size_t kept = n < kAssembly_bytes - assembly_count_ ? n : kAssembly_bytes - assembly_count_;
        AppendAssembly(window_ + p, kept);
        // The one-shot result is in place before its picture can be shown.
        if (stream_mode_ == kOneShotMode) player_.SetOneShotResult(static_cast<int>(assembly_count_));
        // The reply ended right after its header, so the player gets the header values without a
        // picture.
        if (n == 0) {
          QueueHeaderOnly();
        } else {
          const std::uint8_t s1 = header_.status1;
          // While the stream is not active, a record already on show is not queued again, unless
          // there is no image or the status is one of the three listed.
          const bool skip = player_.GetStreamActive() != 1 && header_.image_exist != 0 && s1 != 39 && s1 != 40 &&
                            s1 != 153 && header_.record_no == player_.GetShownRecordNo();
          if (!skip) {
            JpegFrameRecord queued;
            QueuePicture(&queued);
            if (stream_mode_ == kPullPlaybackMode && player_.GetRateEstimateMode() != 0 &&
                player_.GetMaxViewRate() != 0)
              player_.SetStreamActive(0);
          }
        }
        // Counted for skipped pictures too, as their bytes were received all the same.
        player_.UpdateReceiveRate(static_cast<std::uint32_t>(assembly_count_));
        if (picture_pause_ms_) plat::Sleep(picture_pause_ms_);
        assembly_count_ = 0;
        EmptyWindow();
        state_ = kSeekPictureStart;
        *result = 0;
        return;
      }

      default:
        // An unknown state starts over as at the beginning of a reply.
        state_ = live() ? kSeekBoundary : kSeekPictureStart;
        break;
    }
  }
}

}  // namespace media
