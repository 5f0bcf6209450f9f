// The Motion JPEG stream parser: turns received reply bytes into frame records.
//
// Live replies (stream mode 1) are multipart: each part starts with the boundary
// "--myboundary" (these exact bytes), its header lines are skipped (the picture
// starts at the first FF D8 among the next 128 positions) and the picture runs up
// to the byte before the next boundary (the line end before it stays in the
// picture). Pulled replies (every other mode) hold one picture from the first
// byte; a body starting FF 01 goes to the image store instead (dropped in mode 12).
//
// Header segments are the comment segments (FF FE, 16-bit big-endian length L that
// counts itself) right after the start-of-image marker; their payload is a chain
// of items {type 16, length 16 (whole item), value}. Six item types are side-data
// blocks kept whole, up to a size limit each; the others fill header fields. The
// first time in a picture wins.
//
// Model: the parser owns the receive window (2 MB, the worker reads into its free
// end), the assembly buffer (2 MB, the picture being collected), the current
// header and the six side buffers. AnalHttpSession parses what the window holds
// and keeps what it could not finish (an unfinished header segment, a possible
// boundary cut by the end of a read) for the next call, so the result does not
// depend on how the bytes were split into reads. Camera-supplied lengths are
// checked against the bytes received and against their segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "media/jpeg_buffer.h"
#include "media/jpeg_player_link.h"

namespace media {

class CJpegStreamParser {
 public:
  static constexpr std::size_t kWindow_bytes = 2 * 1024 * 1024;
  static constexpr std::size_t kAssembly_bytes = 2 * 1024 * 1024;
  static constexpr char kBoundary[] = "--myboundary";
  static constexpr std::size_t kBoundary_bytes = sizeof(kBoundary) - 1;
  static constexpr std::size_t kPictureStartSearch = 128;  // positions after the boundary
  static constexpr int kLiveMode = 1;
  static constexpr int kSizeProbeMode = 12;
  static constexpr int kPullPlaybackMode = 3;
  static constexpr int kOneShotMode = 10;

  enum ParseState { kSeekBoundary = 0, kSeekPictureStart = 1, kHeaderSegments = 2, kPictureData = 3 };

  explicit CJpegStreamParser(IJpegPlayerLink& player);
  ~CJpegStreamParser();
  CJpegStreamParser(const CJpegStreamParser&) = delete;
  CJpegStreamParser& operator=(const CJpegStreamParser&) = delete;

  // Receive window, assembly (2 MB each) and the six zeroed side buffers. False
  // when memory is short (nothing kept).
  bool AllocBuffers();
  void FreeBuffers();

  // The connect step: window, assembly and position emptied; parse state 0 in the
  // live mode, else 1.
  void BeginReply(int stream_mode);
  int stream_mode() const { return stream_mode_; }
  void set_stream_mode(int mode) { stream_mode_ = mode; }

  // The receive window: the worker reads into WindowFreeStart() at most
  // WindowFree() bytes and reports them with Received().
  std::uint8_t* WindowFreeStart() { return window_ + window_count_; }
  std::size_t WindowFree() const { return window_ ? kWindow_bytes - window_count_ : 0; }
  void Received(std::size_t bytes) { window_count_ += bytes; }
  std::size_t WindowCount() const { return window_count_; }
  void EmptyWindow();
  // Copies bytes into the window (as a read would), at most WindowFree(); returns
  // the count copied.
  std::size_t Append(const std::uint8_t* bytes, std::size_t length);

  // Parses from the saved position to the end of the received bytes, appending
  // frame records to the player's frame queue. 1: go on receiving this reply;
  // 0: a pulled picture is complete, the window filled without a boundary, or an
  // FF 01 body went to the image store.
  int AnalHttpSession();
  // Whether a frame record went to the queue since the last BeginReply.
  bool QueuedInReply() const { return queued_in_reply_; }

  // Applies the items of one header segment's payload [payload, bound) to header
  // and the side buffers. Blocks 14, 19 and 33 are cleared first. An item shorter
  // than 4 bytes or running past bound ends the payload; ignore_time skips the time
  // items (7, 17, 10, 18). Returns 1.
  int ParseHeaderTlv(const std::uint8_t* payload, const std::uint8_t* bound, JpegFrameHeader* header,
                     bool ignore_time);
  // Every header field 0 and every side-buffer size 0.
  void ResetHeader();

  const JpegFrameHeader& header() const { return header_; }
  JpegFrameHeader& header() { return header_; }
  // The side item held for a block kind (size 0: none).
  SideData side_buffer(SideBlock kind) const { return {side_size_[kind], side_buffer_[kind]}; }
  int parse_state() const { return state_; }
  // Runs after each queued live picture instead of the player's LiveFrameQueued
  // (the owner's bookkeeping, which then tells the player).
  void set_live_frame_hook(std::function<void(const JpegFrameRecord&)> hook) { live_hook_ = std::move(hook); }
  // Milliseconds slept after each picture (1 by default; wall time, not CPU).
  void set_picture_pause_ms(plat::DWORD ms) { picture_pause_ms_ = ms; }

 private:
  enum class Peek { kYes, kNo, kNeedMore };
  bool live() const { return stream_mode_ == kLiveMode; }
  // Position of the first whole boundary in [from, to), or to when none.
  std::size_t FindBoundary(std::size_t from, std::size_t to) const;
  Peek PeekMarker(std::size_t at, std::uint8_t second) const;
  bool AppendAssembly(const std::uint8_t* bytes, std::size_t length);
  // Fills a record from the current header and copies of the held side items.
  void BuildRecord(JpegFrameRecord* record) const;
  // Allocates, copies and queues the assembled picture; posts 1011 on failure.
  bool QueuePicture(JpegFrameRecord* queued);
  void QueueHeaderOnly();
  void ParseLoop(int* result);
  // Keeps the last bytes of the window that may begin a boundary; returns how many.
  std::size_t KeepTail(std::size_t from);

  IJpegPlayerLink& player_;
  std::uint8_t* window_ = nullptr;
  std::size_t window_count_ = 0;
  std::uint8_t* assembly_ = nullptr;
  std::size_t assembly_count_ = 0;
  bool queued_in_reply_ = false;  // a record went to the queue since BeginReply
  std::uint8_t* side_buffer_[kSideBlockCount] = {};
  std::uint32_t side_size_[kSideBlockCount] = {};
  JpegFrameHeader header_;
  int state_ = kSeekBoundary;
  std::size_t pos_ = 0;  // where the next call goes on (0: the window's start)
  int stream_mode_ = kLiveMode;
  plat::DWORD picture_pause_ms_ = 1;
  std::function<void(const JpegFrameRecord&)> live_hook_;
};

}  // namespace media
