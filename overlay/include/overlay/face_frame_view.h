// CFaceFrameView keeps up to eight faces a camera reported in its face
// packets (side data of type 15) and draws a rectangle around each, or
// pixelates it, over the picture.
//
// Packets give the faces in the camera's reference coordinates; drawing
// scales them to the display size (the shown picture size) and moves them by
// the image offset. Packets of the same stream arriving closer than nine
// sequence numbers apart are skipped unless the mode is 4.
//
// Ready only when the anti-aliased layer started; otherwise every operation
// answers -1 and nothing is drawn. Not locked: the control calls it under its
// frame lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plat/gdi.h"
#include "plat/gdiplus.h"

namespace overlay {

inline constexpr int kFaceRecordsMax = 16;

struct FaceRecord {
  int id = 0;  // 16 bits
  int x = 0, y = 0, width = 0, height = 0;
  int value4 = 0, value3 = 0;  // the record's 4-bit and 3-bit values, kept
};

struct FacePacket {
  std::uint32_t stream_word = 0;
  std::uint32_t sequence = 0;  // 16 bits
  int count = 0;
  int reference_width = 0, reference_height = 0;
  std::array<FaceRecord, kFaceRecordsMax> records{};
};

// Reads the face packet in the first size_bytes of bytes (big-endian words:
// item header, stream word, sequence, unused, record count in bits 15-10,
// reference width and height, then four words a record). False when the
// packet announces more than 16 records, is shorter than its header and
// records, or has a reference width or height of 0; nothing is read past
// size_bytes.
bool ParseFacePacket(const std::uint8_t* bytes, std::size_t size_bytes, FacePacket* packet);

class CFaceFrameView {
 public:
  static constexpr int kSlots = 8;
  static constexpr int kFreeId = 0x10000;

  CFaceFrameView();
  ~CFaceFrameView();
  CFaceFrameView(const CFaceFrameView&) = delete;
  CFaceFrameView& operator=(const CFaceFrameView&) = delete;

  // Mode 0 off, 1 and 2 frames, 3 mosaic, 4 frames without throttling: 0, or
  // -1 for another value (nothing stored).
  int SetFaceFrameValid(int mode);
  int GetFaceFrameValid() const;
  // Colour up to 0xFFFFFF (COLORREF): 0, else -1.
  int SetFaceFrameColor(int color);
  int GetFaceFrameColor() const;
  // Pen width 1..5: 0, else -1.
  int SetFaceFrameEdgeSize(int size);
  int GetFaceFrameEdgeSize() const;
  // The shown picture size, each 1..9999: 0, else -1.
  int SetDisplaySize(int width, int height);
  // Added to every drawn rectangle.
  void SetOffset(int x, int y);

  // With a packet and no DC the packet is taken: 0 accepted, 1 skipped (a
  // skipped packet changes nothing). With a DC and no packet the faces are
  // drawn: 0, or -1 when the DC cannot take the pen and brush. With neither
  // every face is forgotten: 0. Not ready: -1.
  int Draw(plat::HDC dc, const std::uint8_t* packet = nullptr, std::size_t size_bytes = 0);

  // Replaces each block_width x block_height block of rect (from its top-left
  // corner) by the mean of its pixels inside the DC's bitmap: 0, or -1 when
  // the DC's bitmap has fewer than 16 bits a pixel or a block size is not
  // positive.
  int DrawMosaic(plat::HDC dc, plat::RECT rect, int block_width, int block_height);

  struct Face {
    int id = kFreeId;
    int height = 0, width = 0, x = 0, y = 0;
    int value4 = 0, value3 = 0;
  };
  const Face& face(int slot) const { return slots_[static_cast<std::size_t>(slot)]; }
  bool ready() const { return ready_; }

 private:
  int TakePacket(const FacePacket& packet);
  void FreeAll();

  bool ready_ = false;
  int mosaic_width_ = 10, mosaic_height_ = 10;
  int mode_ = 0;
  int display_width_ = 320, display_height_ = 240;
  plat::COLORREF color_ = 0xFF0000;
  int edge_size_ = 3;
  int offset_x_ = 0, offset_y_ = 0;
  plat::ULONG_PTR gdiplus_token_ = 0;
  std::array<Face, kSlots> slots_{};
  std::uint32_t last_stream_word_ = 0;
  std::uint32_t last_sequence_ = 0;
  int reference_width_ = 0, reference_height_ = 0;
};

}  // namespace overlay
