#pragma once

#include <cstdint>
#include <vector>

#include "quenlark/imagecorrection.h"

namespace quenlark::imagecorrection {

// FishEyeCorrection turns a fish-eye circle picture into pinhole views.
//
// Model. The source is W x H in top-down coordinates with pixel centres at
// +0.5 (its rows arrive bottom-up); the lens centre is (W/2, H/2). The focal
// length is f = lens value x W / the block's width (a block resolution of
// 0 x 0: f = lens value; no block or lens <= 0: f = min(W, H) / 4). In the lens
// frame (x right, y down, z the axis) the ray (sin t cos p, sin t sin p, cos t)
// lands stereographically at radius r = 2f tan(t/2) and azimuth
// p = atan2(y - cy, x - cx); the rim r = 2f is t = 90 degrees.
//
// A crop is a source point; it gives t0 and p0 (p0 = -90 degrees at the
// centre). Its view is a pinhole of horizontal field 90 degrees: pixel (i, j)
// of a w x h tile (top-down, centres at +0.5) looks along
// c = (i + 0.5 - w/2, j + 0.5 - h/2, w/2) turned by Rz(p0) [xv yv zv] with the
// columns xv = (0, 1, 0), yv = (-cos t0, 0, sin t0), zv = (sin t0, 0, cos t0).
// The view's up points away from the centre along the crop's azimuth, and a
// crop at the centre keeps the picture's orientation. Sampling is bilinear
// (flags 1) or nearest (flags 0) at 1/32 pixel; rays beyond 90 degrees and
// source pixels outside the picture are black.
//
// Styles: 1..4 one view of crop s, w x h; 7 crops 1..4 in the quarters of a
// 2w x 2h picture (1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right).
// The output is bottom-up.
//
// Crops 1..6: setCropPos takes source pixels (a point beyond the rim moves
// onto it); setCropPosResult takes a point of the crop's own tile of the last
// result, and the view re-centres on its ray; getCropPosResult answers that
// tile's centre. An unset crop 1..4 is the block's position when it is not
// (0, 0), else the point at r = f at azimuth -90, 0, 90, 180 degrees; an unset
// crop 5 or 6 is the centre.
//
// Speed: a table of source offsets and weights per output pixel is kept for
// (style, sizes, f, crops, flags) and rebuilt only when one changes; a frame
// allocates nothing. *result_info of getImageResult is 1 when the table was
// rebuilt for that call, else 0.
//
// The source pixels given to setImageSource are read, not copied, by the next
// getImageResult, which then forgets them; a refused setImageSource forgets
// an earlier source too. Not thread-safe.
class FishEyeCorrection final : public CImageCorrection {
 public:
  FishEyeCorrection();
  ~FishEyeCorrection() = default;

  std::int32_t setImageSource(const std::uint8_t* pixels, std::int32_t byte_count, std::int32_t width,
                              std::int32_t height) override;
  std::int32_t getImageResult(std::uint8_t* output, std::int32_t output_bytes, std::int32_t* result_info,
                              std::int32_t view_style, std::int32_t width, std::int32_t height,
                              std::int32_t flags) override;
  std::int32_t setFishEyeInfo(const std::uint8_t* block, std::int32_t length_bytes) override;
  std::int32_t setCropPos(std::int32_t crop, std::int32_t x, std::int32_t y) override;
  std::int32_t getCropPos(std::int32_t crop, std::int32_t* x, std::int32_t* y) override;
  std::int32_t setCropPosResult(std::int32_t crop, std::int32_t x, std::int32_t y) override;
  std::int32_t getCropPosResult(std::int32_t crop, std::int32_t* x, std::int32_t* y) override;
  std::int32_t reset() override;

  // Limits: a source of at most kMaxSourceSide a side and 2^28 pixels; an
  // output of at most kMaxOutputPixels.
  static constexpr std::int32_t kMaxSourceSide = 16384;
  static constexpr std::int64_t kMaxOutputPixels = std::int64_t{1} << 26;

 private:
  struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };
  struct Crop {
    bool set = false;
    Point at;  // source pixels
  };
  struct TableKey {
    std::int32_t style = 0, width = 0, height = 0, source_width = 0, source_height = 0, flags = -1;
    double focal = 0;
    Point crops[4];
    bool operator==(const TableKey&) const = default;
  };

  bool HasGeometry() const { return source_width_ > 0; }
  double Focal() const;
  // The crop's source point, moved onto the rim; needs the geometry.
  Point CropPoint(int crop) const;
  Point OntoRim(Point p) const;
  // The turn Rz(p0) [xv yv zv] of the view of a source point, row-major.
  struct Basis {
    double m[3][3];
  };
  Basis ViewBasis(Point p) const;
  // The source point (top-down) that a view shows along tile vector
  // (cx, cy, cz); false beyond 90 degrees (*p then the rim point).
  // Stereographic: r cos p = 2f dx / (|d| + dz), so no angle is computed.
  bool RayToSource(const Basis& b, double cx, double cy, double cz, Point* p) const;
  void BuildTile(int crop, int tile_x, int tile_y, int out_width, int out_height, int flags);

  // The information block (mode 0 values only).
  bool has_circle_ = false;
  std::int32_t lens_ = -1, block_width_ = 0, block_height_ = 0;
  std::int32_t block_x_[4] = {}, block_y_[4] = {};

  const std::uint8_t* pixels_ = nullptr;
  std::int32_t source_width_ = 0, source_height_ = 0;
  Crop crops_[6];
  std::int32_t tile_width_ = 0, tile_height_ = 0;  // of the last result, 0 before any

  bool table_valid_ = false;
  TableKey key_;
  std::vector<std::int32_t> offsets_;
  std::vector<std::uint16_t> weights_;
};

}  // namespace quenlark::imagecorrection
