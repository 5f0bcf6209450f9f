#include "fisheye_correction.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "quenlark/formats/fisheye_block.h"
#include "remap_rows.h"

namespace quenlark::imagecorrection {
namespace {

constexpr double kPi = std::numbers::pi;
// Farther than any rim a valid geometry has: such points are black.
constexpr double kFarAway = 1e7;

bool ValidCrop(std::int32_t crop) { return crop >= 1 && crop <= 6; }

// A column (or memory row) of a sample at fixed-point position q (1/32
// pixel) against a picture of n columns: the block's first column and case.
int EdgeOf(long q, std::int32_t n, long* base) {
  const long i = q >> 5;  // floor
  if (i >= 0 && i + 1 <= n - 1) return *base = i, kBothInside;
  if (i == -1) return *base = 0, kFirstOutside;
  if (i == n - 1) return *base = n - 2, kSecondOutside;
  return *base = 0, kNoneInside;
}

}  // namespace

FishEyeCorrection::FishEyeCorrection() = default;

std::int32_t FishEyeCorrection::setImageSource(const std::uint8_t* pixels, std::int32_t byte_count,
                                               std::int32_t width, std::int32_t height) {
  pixels_ = nullptr;  // a refused source leaves none, never the one before
  if (pixels == nullptr || width < 2 || height < 2 || width > kMaxSourceSide || height > kMaxSourceSide) return -1;
  const std::int64_t count = std::int64_t{width} * height;
  if (count > (std::int64_t{1} << 28) || std::int64_t{byte_count} != count * 4) return -1;
  pixels_ = pixels;
  source_width_ = width;
  source_height_ = height;
  return 0;
}

double FishEyeCorrection::Focal() const {
  if (has_circle_ && lens_ > 0)
    return block_width_ > 0 ? static_cast<double>(lens_) * source_width_ / block_width_ : lens_;
  return std::min(source_width_, source_height_) / 4.0;
}

FishEyeCorrection::Point FishEyeCorrection::OntoRim(Point p) const {
  const double cx = source_width_ / 2.0, cy = source_height_ / 2.0, rim = 2 * Focal();
  const double r = std::hypot(p.x - cx, p.y - cy);
  if (r <= rim) return p;
  return {cx + (p.x - cx) * rim / r, cy + (p.y - cy) * rim / r};
}

FishEyeCorrection::Point FishEyeCorrection::CropPoint(int crop) const {
  const Crop& c = crops_[crop - 1];
  if (c.set) return OntoRim(c.at);
  const double cx = source_width_ / 2.0, cy = source_height_ / 2.0;
  if (crop > 4) return {cx, cy};
  const int i = crop - 1;
  if (has_circle_ && (block_x_[i] != 0 || block_y_[i] != 0)) {
    const double sx = block_width_ > 0 ? static_cast<double>(source_width_) / block_width_ : 1.0;
    const double sy = block_height_ > 0 ? static_cast<double>(source_height_) / block_height_ : 1.0;
    return OntoRim({block_x_[i] * sx, block_y_[i] * sy});
  }
  const double phi = (i - 1) * kPi / 2;  // -90, 0, 90, 180 degrees
  const double f = Focal();
  return {cx + f * std::cos(phi), cy + f * std::sin(phi)};
}

FishEyeCorrection::Basis FishEyeCorrection::ViewBasis(Point p) const {
  const double dx = p.x - source_width_ / 2.0, dy = p.y - source_height_ / 2.0;
  const double r = std::hypot(dx, dy);
  const double theta0 = 2 * std::atan(r / (2 * Focal())), phi0 = r > 0 ? std::atan2(dy, dx) : -kPi / 2;
  const double ct = std::cos(theta0), st = std::sin(theta0), cp = std::cos(phi0), sp = std::sin(phi0);
  // Rz(p0) times the columns xv = (0, 1, 0), yv = (-ct, 0, st), zv = (st, 0, ct).
  return {{{-sp, -cp * ct, cp * st}, {cp, -sp * ct, sp * st}, {0, st, ct}}};
}

bool FishEyeCorrection::RayToSource(const Basis& b, double cx, double cy, double cz, Point* p) const {
  const double dx = b.m[0][0] * cx + b.m[0][1] * cy + b.m[0][2] * cz;
  const double dy = b.m[1][0] * cx + b.m[1][1] * cy + b.m[1][2] * cz;
  const double dz = b.m[2][0] * cx + b.m[2][1] * cy + b.m[2][2] * cz;
  const double two_f = 2 * Focal(), ox = source_width_ / 2.0, oy = source_height_ / 2.0;
  if (dz >= 0) {
    const double k = two_f / (std::sqrt(dx * dx + dy * dy + dz * dz) + dz);
    *p = {ox + k * dx, oy + k * dy};
    return true;
  }
  const double rho = std::hypot(dx, dy);  // > 0 when dz < 0 and the ray is not straight back
  *p = rho > 0 ? Point{ox + two_f * dx / rho, oy + two_f * dy / rho} : Point{ox, oy - two_f};
  return false;
}

void FishEyeCorrection::BuildTile(int crop, int tile_x, int tile_y, int out_width, int out_height, int flags) {
  const int w = key_.width, h = key_.height;
  const Basis basis = ViewBasis(CropPoint(crop));
  const long last_row_q = static_cast<long>(source_height_ - 1) * kFractionSteps;
  for (int j = 0; j < h; ++j) {
    const std::size_t row = static_cast<std::size_t>(out_height - 1 - (tile_y * h + j)) * out_width + tile_x * w;
    for (int i = 0; i < w; ++i) {
      std::int32_t offset = 0;
      std::uint16_t weight = kBlackWeight;
      Point s;
      if (RayToSource(basis, i + 0.5 - w / 2.0, j + 0.5 - h / 2.0, w / 2.0, &s) && std::abs(s.x) < kFarAway &&
          std::abs(s.y) < kFarAway) {
        // Sample positions in 1/32 pixel: columns left to right, memory rows
        // bottom-up.
        long u, m;
        if (flags == 1) {
          u = std::lrint((s.x - 0.5) * kFractionSteps);
          m = last_row_q - std::lrint((s.y - 0.5) * kFractionSteps);
        } else {
          u = std::lrint(s.x - 0.5) * kFractionSteps;
          m = last_row_q - std::lrint(s.y - 0.5) * kFractionSteps;
        }
        long x0, m0;
        const int xc = EdgeOf(u, source_width_, &x0), mc = EdgeOf(m, source_height_, &m0);
        if (xc != kNoneInside && mc != kNoneInside) {
          offset = static_cast<std::int32_t>(m0 * source_width_ + x0);
          weight = WeightIndex(xc, static_cast<int>(u & 31), mc, static_cast<int>(m & 31));
        }
      }
      offsets_[row + i] = offset;
      weights_[row + i] = weight;
    }
  }
}

std::int32_t FishEyeCorrection::getImageResult(std::uint8_t* output, std::int32_t output_bytes,
                                               std::int32_t* result_info, std::int32_t view_style,
                                               std::int32_t width, std::int32_t height, std::int32_t flags) {
  if (pixels_ == nullptr || output == nullptr || width < 1 || height < 1 || (flags != 0 && flags != 1)) return -1;
  const bool quad = view_style == 7;
  if (!quad && (view_style < 1 || view_style > 4)) return -1;
  const std::int64_t out_width = std::int64_t{width} * (quad ? 2 : 1), out_height = std::int64_t{height} * (quad ? 2 : 1);
  const std::int64_t pixels = out_width * out_height;
  if (pixels > kMaxOutputPixels || std::int64_t{output_bytes} < pixels * 4) return -1;

  TableKey key;
  key.style = view_style;
  key.width = width;
  key.height = height;
  key.source_width = source_width_;
  key.source_height = source_height_;
  key.flags = flags;
  key.focal = Focal();
  for (int n = 0; n < (quad ? 4 : 1); ++n) key.crops[n] = CropPoint(quad ? n + 1 : view_style);
  const bool rebuild = !table_valid_ || !(key == key_);
  if (rebuild) {
    table_valid_ = false;
    try {
      offsets_.resize(static_cast<std::size_t>(pixels));
      weights_.resize(static_cast<std::size_t>(pixels));
    } catch (const std::bad_alloc&) {
      offsets_ = {};
      weights_ = {};
      return -1;
    }
    key_ = key;
    if (quad) {
      for (int n = 0; n < 4; ++n)
        BuildTile(n + 1, n % 2, n / 2, static_cast<int>(out_width), static_cast<int>(out_height), flags);
    } else {
      BuildTile(view_style, 0, 0, width, height, flags);
    }
    table_valid_ = true;
  }
  // In blocks of the output: a turned view walks the source across its rows,
  // and a block keeps the source lines it touches in the cache.
  constexpr std::int64_t kBlockRows = 16, kBlockColumns = 128;
  const std::ptrdiff_t stride = std::ptrdiff_t{source_width_} * 4;
  for (std::int64_t r0 = 0; r0 < out_height; r0 += kBlockRows)
    for (std::int64_t c0 = 0; c0 < out_width; c0 += kBlockColumns) {
      const std::size_t n = static_cast<std::size_t>(std::min(kBlockColumns, out_width - c0));
      for (std::int64_t r = r0; r < std::min(r0 + kBlockRows, out_height); ++r) {
        const std::size_t k = static_cast<std::size_t>(r * out_width + c0);
        RemapRows(pixels_, stride, offsets_.data() + k, weights_.data() + k, n, output + 4 * k);
      }
    }
  if (result_info != nullptr) *result_info = rebuild ? 1 : 0;
  tile_width_ = width;
  tile_height_ = height;
  pixels_ = nullptr;
  return 0;
}

std::int32_t FishEyeCorrection::setFishEyeInfo(const std::uint8_t* block, std::int32_t length_bytes) {
  if (length_bytes < 0) return -1;
  formats::FishEyeBlock b;
  if (formats::DecodeFishEyeBlock(block, static_cast<std::size_t>(length_bytes), &b) != formats::kFishEyeBlockOk)
    return -1;
  has_circle_ = b.mode == 0;
  lens_ = b.lens;
  block_width_ = b.width;
  block_height_ = b.height;
  std::copy(std::begin(b.x), std::end(b.x), block_x_);
  std::copy(std::begin(b.y), std::end(b.y), block_y_);
  return 0;
}

std::int32_t FishEyeCorrection::setCropPos(std::int32_t crop, std::int32_t x, std::int32_t y) {
  if (!ValidCrop(crop)) return -1;
  Point p{static_cast<double>(x), static_cast<double>(y)};
  crops_[crop - 1] = {true, HasGeometry() ? OntoRim(p) : p};
  return 0;
}

std::int32_t FishEyeCorrection::getCropPos(std::int32_t crop, std::int32_t* x, std::int32_t* y) {
  if (!ValidCrop(crop) || x == nullptr || y == nullptr) return -1;
  const Crop& c = crops_[crop - 1];
  if (!HasGeometry() && !c.set) return -1;
  const Point p = HasGeometry() ? CropPoint(crop) : c.at;
  *x = static_cast<std::int32_t>(std::lround(p.x));
  *y = static_cast<std::int32_t>(std::lround(p.y));
  return 0;
}

std::int32_t FishEyeCorrection::setCropPosResult(std::int32_t crop, std::int32_t x, std::int32_t y) {
  if (!ValidCrop(crop) || tile_width_ == 0 || !HasGeometry() || x < 0 || y < 0 || x > tile_width_ ||
      y > tile_height_)
    return -1;
  Point p;
  RayToSource(ViewBasis(CropPoint(crop)), x - tile_width_ / 2.0, y - tile_height_ / 2.0, tile_width_ / 2.0, &p);
  crops_[crop - 1] = {true, OntoRim(p)};
  return 0;
}

std::int32_t FishEyeCorrection::getCropPosResult(std::int32_t crop, std::int32_t* x, std::int32_t* y) {
  if (!ValidCrop(crop) || x == nullptr || y == nullptr) return -1;
  if (tile_width_ == 0) {
    *x = *y = -1;
    return -1;
  }
  *x = tile_width_ / 2;
  *y = tile_height_ / 2;
  return 0;
}

std::int32_t FishEyeCorrection::reset() {
  has_circle_ = false;
  lens_ = -1;
  block_width_ = block_height_ = 0;
  std::fill(std::begin(block_x_), std::end(block_x_), 0);
  std::fill(std::begin(block_y_), std::end(block_y_), 0);
  pixels_ = nullptr;
  source_width_ = source_height_ = 0;
  for (Crop& c : crops_) c = {};
  tile_width_ = tile_height_ = 0;
  table_valid_ = false;
  return 0;
}

}  // namespace quenlark::imagecorrection
