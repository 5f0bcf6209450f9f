// CSoundDetectionView shows a camera's sound level and detection threshold
// (side data of type 25) as a meter over the picture: a translucent panel,
// ten segments lit up to the level (one colour below the threshold, another
// from it), a frame, and the threshold's mark with its number.
//
// Mode 0 hides the meter, 1 shows it empty, 2 shows the received values.
// Drawing goes through the anti-aliased layer; without it (start-up failed)
// nothing is drawn. Not locked: the control calls it under its frame lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/gdi.h"
#include "plat/gdiplus.h"

namespace overlay {

struct SoundBlock {
  int level = 0;      // byte 4, 0..10 when valid
  int threshold = 0;  // byte 5, 0..10 when valid
};

// Reads the sound block in the first size_bytes of bytes: false when it is
// shorter than 6 bytes or its type is not 25. The level and threshold bytes
// are given as read.
bool ParseSoundBlock(const std::uint8_t* bytes, std::size_t size_bytes, SoundBlock* block);

class CSoundDetectionView {
 public:
  CSoundDetectionView();
  virtual ~CSoundDetectionView();
  CSoundDetectionView(const CSoundDetectionView&) = delete;
  CSoundDetectionView& operator=(const CSoundDetectionView&) = delete;

  // 0 or 1: the mode, with no threshold and level 0; 2: the mode. The
  // current mode answers 0 without change; other values -1.
  int SetMode(int mode);
  int mode() const { return mode_; }

  // Takes a block in mode 2: -1 for a short block, a type other than 25 or a
  // level byte above 10 (nothing changes); else the level becomes byte 4 x 10,
  // then a threshold byte above 10 answers -1 (the level stays taken), else
  // the threshold becomes byte 5 x 10; 0. Without a block the meter empties
  // (level 0, no threshold), as when the camera stops reporting; 0. In other
  // modes nothing; 0.
  int SetLevelData(const std::uint8_t* block, std::size_t size_bytes);

  // The meter rectangle in view pixels: 0 when left and top are at least 0,
  // right >= left and bottom >= top (stored), else -1.
  int SetPosition(int left, int top, int right, int bottom);

  // Draws the meter: 0 (also in mode 0, drawing nothing), -2 without a DC, -3
  // when a drawing call fails.
  int Draw(plat::HDC dc);

  int level() const { return level_; }
  int threshold() const { return threshold_; }
  plat::RECT position() const { return rect_; }
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
  plat::ULONG_PTR gdiplus_token_ = 0;
  int mode_ = 0;
  plat::ARGB panel_color_ = 0xAF000000;
  plat::ARGB unlit_color_ = 0xFF000000;
  plat::ARGB below_color_ = 0xFF6699CC;
  plat::ARGB above_color_ = 0xFFCC6600;
  int threshold_ = -1;
  int level_ = 0;
  plat::RECT rect_{100, 300, 540, 350};
};

}  // namespace overlay
