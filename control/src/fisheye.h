// FishEyeState: the control's side of fish-eye correction. It owns the
// correction library (module, exports, instance), the output buffer and the
// crop table, and turns view coordinates into the library's units.
//
// Units: crop records keep view coordinates; mode 0 is a point of the circle
// picture, mode 1 a point of a corrected view (of its quarter in style 7).
// They reach the library as source pixels (mode 0: x * source width / view
// width) or as corrected pixels (mode 1: x * output width / view width). A
// zero divisor refuses the call; nothing infinite is ever cut to an integer.
//
// A record stays pending while the library cannot take it (no output buffer
// yet, a picture that is not a circle, a refused resend); every corrected
// frame sends whatever is pending, and a refused record does not hold back
// those after it.
//
// Threads: the window thread (members, notifications) and the drawing threads
// (Correct) both call in; every operation takes the frame lock, since the
// library is not thread-safe. The lock is recursive, so DrawImage calls in
// with it held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/dll.h"
#include "plat/surface.h"
#include "plat/sync.h"
#include "quenlark/imagecorrection.h"

namespace quenlark {

// Geometry of the crop frames and of the quad view, in view pixels.
namespace fisheye {

// The point where the line from (x1, y1) through (x2, y2) leaves the circle
// of radius r about (cx, cy), ahead in the direction of the second point,
// each coordinate cut to an integer. False, *x and *y untouched, for two
// equal points or a line that misses the circle.
bool IntersectLineCircle(long x1, long y1, long x2, long y2, long cx, long cy, long r, long* x, long* y);

// Moves *frame (left, top, right, bottom) back inside the circle of a lens
// value about the view centre (radius 2 x lens x tan 45 degrees in stream
// pixels, view_width / stream_width of that in view pixels) when its corner
// farthest from the centre lies outside. 1 when moved; 0 when inside, and
// 0 with the frame unchanged when stream_width is 0 or the fit has no answer.
int CalcFishEyeCropFrame(plat::RECT* frame, long view_width, long view_height, long lens, long stream_width);

// The corrected view under a view point: styles 1..4 that view, the point
// unchanged; style 7 the quarter (1 top-left, 2 top-right, 3 bottom-left, 4
// bottom-right; the split lines belong to the right and lower quarters) and
// the point made relative to it. 1 when found; 0 for other styles or a
// missing argument.
int GetQuadViewIndex(long style, long view_width, long view_height, int* index, long* x, long* y);

}  // namespace fisheye

class FishEyeState {
 public:
  // What the conversions read, given at each call.
  struct Geometry {
    long view_width = 0, view_height = 0;      // ViewWidth, ViewHeight
    long source_width = 0, source_height = 0;  // the decoded picture
    int info_mode = -1;                        // the information block's mode
    long style = 0;                            // FishEyeDecodeMode
  };
  struct CropRecord {
    bool pending = false;
    long x = 0, y = 0;
    int mode = 0;
  };

  explicit FishEyeState(plat::CriticalSection& frame_lock) : lock_(frame_lock) {}
  ~FishEyeState();
  FishEyeState(const FishEyeState&) = delete;
  FishEyeState& operator=(const FishEyeState&) = delete;

  // Loads the library file at path unless one is loaded; looks up both
  // exports and makes the instance. Answers how many pieces are missing (the
  // file, an export, the instance), each worth one (10, 7001) notification.
  // A file that does not load is tried again by the next call.
  int Load(const std::string& path);
  // Uses these exports instead of a file (a recording fake); as Load.
  int UseExports(imagecorrection::GetInstanceFn get, imagecorrection::ReleaseInstanceFn release);
  // ReleaseInstance with the instance, the module freed; the buffer goes.
  void Unload();
  bool ModuleLoaded() const;
  bool HasInstance() const;

  // The corrected picture of a bottom-up 32-bit width x height picture, or
  // nullptr: see the class comment. *out_width, *out_height: its size
  // (2 * (w / 2) x 2 * (h / 2) in style 7).
  const std::uint8_t* Correct(const std::uint8_t* pixels, long width, long height, const Geometry& g,
                              long* out_width, long* out_height);
  // Crop 1..6 takes (x, y, mode) and is sent (or kept pending); crop 0
  // resends every pending record. 1 when everything asked went through.
  int SetCrop(int number, long x, long y, int mode, const Geometry& g);
  // GetFishEyeCropPos: x (xy 0) or y (xy 1) of crop number, in view
  // coordinates (mode 0) or corrected pixels (mode 1); -9999 when the
  // library does not answer or a divisor is 0.
  long GetCropPos(int number, int xy, int mode, const Geometry& g);
  // The instance's setFishEyeInfo and reset, when it exists.
  void HandBlock(const std::uint8_t* block, std::size_t length_bytes);
  void ResetLibrary();
  // Zeroes the crop table.
  void ClearCrops();

  // The output size, 640 x 480 at start; SetOutputSize takes 1..9999 each.
  bool SetOutputSize(long width, long height);
  long OutputWidth() const;
  long OutputHeight() const;

  static constexpr long kCropPosFailed = -9999;

 private:
  // One record to the library (the lock held): 1 accepted, 0 refused, -1
  // not sent (a style without views, a zero divisor).
  int Send(int number, const CropRecord& r, const Geometry& g);
  int MakeInstance();

  plat::CriticalSection& lock_;
  plat::HMODULE module_ = nullptr;
  imagecorrection::GetInstanceFn get_ = nullptr;
  imagecorrection::ReleaseInstanceFn release_ = nullptr;
  imagecorrection::CImageCorrection* instance_ = nullptr;
  long out_width_ = 640, out_height_ = 480;
  std::vector<std::uint8_t> output_;
  std::array<CropRecord, 6> crops_{};
};

}  // namespace quenlark
