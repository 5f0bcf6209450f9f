// The correction library: its exports loaded by full path, the sampling
// kernel's variants, refusals, the table cache, crops and the quad layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fisheye_correction.h"
#include "plat/dll.h"
#include "quenlark/imagecorrection.h"
#include "remap_rows.h"

namespace quenlark::imagecorrection {
namespace {

// A bottom-up BGRx picture with smooth colours.
std::vector<std::uint8_t> SmoothPicture(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
      q[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 19.0));
      q[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y / 23.0));
      q[2] = static_cast<std::uint8_t>((x + y) / 8);
      q[3] = 0;
    }
  return p;
}

std::vector<std::uint8_t> CircleBlock(int lens, int resolution_code, std::vector<int> xy = {}) {
  std::vector<std::uint8_t> b(24, 0);
  b[1] = 24;
  b[3] = 24;
  b[5] = static_cast<std::uint8_t>(resolution_code << 4);
  b[6] = static_cast<std::uint8_t>(lens >> 8);
  b[7] = static_cast<std::uint8_t>(lens);
  for (std::size_t i = 0; i < xy.size() && i < 8; ++i) {
    b[8 + 2 * i] = static_cast<std::uint8_t>(xy[i] >> 8);
    b[9 + 2 * i] = static_cast<std::uint8_t>(xy[i]);
  }
  return b;
}

class Corrector : public ::testing::Test {
 protected:
  static constexpr int kW = 320, kH = 240;
  std::vector<std::uint8_t> src_ = SmoothPicture(kW, kH);
  FishEyeCorrection lib_;

  // One result of style s (each view w x h); the status in *status.
  std::vector<std::uint8_t> Result(int style, int w, int h, std::int32_t* info = nullptr, int* status = nullptr) {
    const int k = style == 7 ? 2 : 1;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4 * k * k, 0xab);
    EXPECT_EQ(lib_.setImageSource(src_.data(), static_cast<std::int32_t>(src_.size()), kW, kH), 0);
    std::int32_t scratch = -7;
    const int s = lib_.getImageResult(out.data(), static_cast<std::int32_t>(out.size()), info ? info : &scratch, style,
                                      w, h, 1);
    if (status) *status = s;
    else EXPECT_EQ(s, 0);
    return out;
  }
  // The pixel (x, y), top-down, of a bottom-up picture w wide, h high.
  static const std::uint8_t* At(const std::vector<std::uint8_t>& p, int w, int h, int x, int y) {
    return &p[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
  }
};

TEST(ImageCorrectionExports, OnlyTheIdentifierMakesAnObject) {
  const char* build = std::getenv("QUENLARK_BUILD_DIR");
  plat::HMODULE m = plat::LoadLibrary(std::string(build ? build : "build") + "/lib/libImageCorrection.so");
  ASSERT_NE(m, nullptr) << plat::LoadLibraryError();
  auto get = reinterpret_cast<GetInstanceFn>(plat::GetProcAddress(m, kGetInstanceExport));
  auto release = reinterpret_cast<ReleaseInstanceFn>(plat::GetProcAddress(m, kReleaseInstanceExport));
  ASSERT_TRUE(get && release);
  for (const char* wrong : {static_cast<const char*>(nullptr), "", "QuenlarkFishEye", "QuenlarkFishEye12",
                            "quenlarkfisheye1"})
    EXPECT_EQ(get(wrong), nullptr) << (wrong ? wrong : "null");
  CImageCorrection* c = get(kInstanceIdentifier);
  ASSERT_NE(c, nullptr);
  std::int32_t x = 0, y = 0;
  EXPECT_EQ(c->setCropPos(2, 10, 20), 0);
  EXPECT_EQ(c->getCropPos(2, &x, &y), 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  release(c);
  EXPECT_TRUE(plat::FreeLibrary(m));
}

TEST(RemapKernel, Sse2AgreesWithPortable) {
  constexpr int kSw = 37, kSh = 11;
  std::mt19937 rng(5);
  std::vector<std::uint8_t> src(kSw * kSh * 4);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
    std::vector<std::int32_t> off(count);
    std::vector<std::uint16_t> w(count);
    for (std::size_t k = 0; k < count; ++k) {
      off[k] = static_cast<std::int32_t>(rng() % (kSh - 1)) * kSw + static_cast<std::int32_t>(rng() % (kSw - 1));
      w[k] = static_cast<std::uint16_t>(rng() % kWeightEntries);
    }
    std::vector<std::uint8_t> a(count * 4 + 1, 1), b(count * 4 + 1, 1);
    RemapRowsPortable(src.data(), kSw * 4, off.data(), w.data(), count, a.data());
    RemapRowsSse2(src.data(), kSw * 4, off.data(), w.data(), count, b.data());
    EXPECT_EQ(a, b) << count;
    EXPECT_EQ(b.back(), 1) << "wrote past the end";
  }
  // A full block of one colour gives that colour at every fraction.
  const std::vector<std::uint8_t> flat = {200, 7, 255, 0, 200, 7, 255, 0, 200, 7, 255, 0, 200, 7, 255, 0};
  for (int fx = 0; fx < kFractionSteps; ++fx) {
    const std::int32_t off = 0;
    const std::uint16_t w = WeightIndex(kBothInside, fx, kBothInside, (fx * 7) % kFractionSteps);
    std::uint8_t out[4];
    RemapRows(flat.data(), 8, &off, &w, 1, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(flat.begin(), flat.begin() + 4));
  }
}

TEST_F(Corrector, RefusesBadArgumentsAndWritesNothing) {
  const auto n = static_cast<std::int32_t>(src_.size());
  EXPECT_EQ(lib_.setImageSource(nullptr, n, kW, kH), -1);
  EXPECT_EQ(lib_.setImageSource(src_.data(), n - 4, kW, kH), -1);
  EXPECT_EQ(lib_.setImageSource(src_.data(), 4, 1, 1), -1);
  EXPECT_EQ(lib_.setImageSource(src_.data(), n, 0, kH), -1);
  EXPECT_EQ(lib_.setImageSource(src_.data(), n, 65536, 65536), -1);
  std::vector<std::uint8_t> out(100 * 80 * 4 * 4, 0xab);
  const std::vector<std::uint8_t> untouched = out;
  const auto bytes = static_cast<std::int32_t>(out.size());
  std::int32_t info = 0;
  // No source yet.
  EXPECT_EQ(lib_.getImageResult(out.data(), bytes, &info, 1, 100, 80, 1), -1);
  struct Case {
    int style, w, h, bytes, flags;
  } cases[] = {
      {0, 100, 80, bytes, 1},  {5, 100, 80, bytes, 1},       {8, 100, 80, bytes, 1},
      {1, 0, 80, bytes, 1},    {1, 100, -1, bytes, 1},       {1, 100, 80, 100 * 80 * 4 - 1, 1},
      {7, 100, 80, bytes - 1, 1}, {1, 100, 80, bytes, 2},    {7, 50000, 50000, bytes, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lib_.setImageSource(src_.data(), n, kW, kH), 0);
    EXPECT_EQ(lib_.getImageResult(out.data(), c.bytes, &info, c.style, c.w, c.h, c.flags), -1)
        << c.style << " " << c.w << "x" << c.h << " " << c.bytes;
    EXPECT_EQ(lib_.getImageResult(nullptr, c.bytes, &info, 1, 100, 80, 1), -1);
  }
  EXPECT_EQ(out, untouched);
  // A refused source leaves none behind (the earlier one may be gone).
  ASSERT_EQ(lib_.setImageSource(src_.data(), n, kW, kH), 0);
  ASSERT_EQ(lib_.setImageSource(src_.data(), n - 1, kW, kH), -1);
  EXPECT_EQ(lib_.getImageResult(out.data(), bytes, &info, 1, 100, 80, 1), -1);
  // The source is used by one result only.
  ASSERT_EQ(lib_.setImageSource(src_.data(), n, kW, kH), 0);
  EXPECT_EQ(lib_.getImageResult(out.data(), bytes, &info, 1, 100, 80, 1), 0);
  EXPECT_EQ(lib_.getImageResult(out.data(), bytes, &info, 1, 100, 80, 1), -1);
}

TEST_F(Corrector, TableIsRebuiltOnlyWhenSomethingChanges) {
  std::int32_t info = -1;
  const auto first = Result(1, 160, 120, &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(Result(1, 160, 120, &info), first);
  EXPECT_EQ(info, 0);
  struct Step {
    const char* what;
    std::function<void()> change;
    int style, w, h;
  } steps[] = {
      {"size", [] {}, 1, 161, 120},
      {"style", [] {}, 2, 161, 120},
      {"crop", [this] { lib_.setCropPos(2, 100, 100); }, 2, 161, 120},
      {"lens", [this] { lib_.setFishEyeInfo(CircleBlock(50, 0).data(), 24); }, 2, 161, 120},
  };
  for (const Step& s : steps) {
    s.change();
    Result(s.style, s.w, s.h, &info);
    EXPECT_EQ(info, 1) << s.what;
    Result(s.style, s.w, s.h, &info);
    EXPECT_EQ(info, 0) << s.what;
  }
  // Moving a crop that the style does not show keeps the table.
  lib_.setCropPos(3, 10, 10);
  Result(2, 161, 120, &info);
  EXPECT_EQ(info, 0);
}

TEST_F(Corrector, QuadViewIsTheFourSingleViews) {
  lib_.setCropPos(1, 100, 90);
  lib_.setCropPos(4, 200, 200);
  for (auto [w, h] : {std::pair{80, 60}, std::pair{81, 61}}) {
    const auto quad = Result(7, w, h);
    EXPECT_EQ(quad.size(), static_cast<std::size_t>(4 * w * h * 4));
    for (int n = 1; n <= 4; ++n) {
      const auto single = Result(n, w, h);
      const int tx = (n - 1) % 2, ty = (n - 1) / 2;
      int differ = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          differ += std::memcmp(At(quad, 2 * w, 2 * h, tx * w + x, ty * h + y), At(single, w, h, x, y), 4) != 0;
      EXPECT_EQ(differ, 0) << "quarter " << n << " at " << w << "x" << h;
    }
  }
}

TEST_F(Corrector, CropsDefaultsRimAndBlockPositions) {
  std::int32_t x = 0, y = 0;
  // No geometry yet: an unset crop has no position.
  EXPECT_EQ(lib_.getCropPos(1, &x, &y), -1);
  for (int bad : {0, 7, -1}) {
    EXPECT_EQ(lib_.setCropPos(bad, 1, 1), -1);
    EXPECT_EQ(lib_.getCropPos(bad, &x, &y), -1);
  }
  EXPECT_EQ(lib_.getCropPos(1, nullptr, &y), -1);
  Result(1, 40, 30);
  const double f = kH / 4.0;  // the default focal length
  struct Expect {
    int crop, x, y;
  } defaults[] = {{1, kW / 2, static_cast<int>(kH / 2 - f)}, {2, static_cast<int>(kW / 2 + f), kH / 2},
                  {3, kW / 2, static_cast<int>(kH / 2 + f)}, {4, static_cast<int>(kW / 2 - f), kH / 2},
                  {5, kW / 2, kH / 2},                       {6, kW / 2, kH / 2}};
  for (const Expect& e : defaults) {
    ASSERT_EQ(lib_.getCropPos(e.crop, &x, &y), 0);
    EXPECT_EQ(x, e.x) << e.crop;
    EXPECT_EQ(y, e.y) << e.crop;
  }
  // Beyond the rim (r = 2f = 120): onto it, along the same azimuth.
  ASSERT_EQ(lib_.setCropPos(2, kW / 2 + 300, kH / 2), 0);
  lib_.getCropPos(2, &x, &y);
  EXPECT_EQ(x, kW / 2 + 120);
  EXPECT_EQ(y, kH / 2);
  // Block positions (in the block's 640 x 480) replace the defaults of unset
  // crops; (0, 0) keeps the default; the lens scales too (f = 100 / 2 = 50).
  ASSERT_EQ(lib_.setFishEyeInfo(CircleBlock(100, 2, {400, 200, 999, 999, 0, 0, 100, 440}).data(), 24), 0);
  lib_.getCropPos(1, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  lib_.getCropPos(2, &x, &y);  // set by the host, kept
  EXPECT_EQ(x, kW / 2 + 100);  // but now onto the smaller rim (2f = 100)
  lib_.getCropPos(3, &x, &y);
  EXPECT_EQ(x, kW / 2);
  EXPECT_EQ(y, kH / 2 + 50);
  lib_.getCropPos(4, &x, &y);  // (50, 220) lies beyond the rim: onto it
  EXPECT_NEAR(std::hypot(x - kW / 2, y - kH / 2), 100, 1);
  lib_.reset();
  EXPECT_EQ(lib_.getCropPos(2, &x, &y), -1);
}

TEST_F(Corrector, ResultPositionRecentresTheView) {
  std::int32_t x = 0, y = 0;
  EXPECT_EQ(lib_.setCropPosResult(1, 10, 10), -1);
  EXPECT_EQ(lib_.getCropPosResult(1, &x, &y), -1);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  constexpr int w = 160, h = 120;
  lib_.setCropPos(1, 200, 80);
  const auto before = Result(1, w, h);
  ASSERT_EQ(lib_.getCropPosResult(1, &x, &y), 0);
  EXPECT_EQ(x, w / 2);
  EXPECT_EQ(y, h / 2);
  // The centre point leaves the crop where it is.
  std::int32_t sx0, sy0, sx1, sy1;
  lib_.getCropPos(1, &sx0, &sy0);
  ASSERT_EQ(lib_.setCropPosResult(1, w / 2, h / 2), 0);
  lib_.getCropPos(1, &sx1, &sy1);
  EXPECT_EQ(sx0, sx1);
  EXPECT_EQ(sy0, sy1);
  // What the view showed at (30, 100) is at the centre of the next one.
  ASSERT_EQ(lib_.setCropPosResult(1, 30, 100), 0);
  const auto after = Result(1, w, h);
  const std::uint8_t* was = At(before, w, h, 30, 100);
  const std::uint8_t* now = At(after, w, h, w / 2, h / 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(was[c], now[c], 6) << c;
  EXPECT_EQ(lib_.setCropPosResult(1, w + 1, 0), -1);
  EXPECT_EQ(lib_.setCropPosResult(7, 1, 1), -1);
}

TEST_F(Corrector, RefusedBlockKeepsTheEarlierCircle) {
  ASSERT_EQ(lib_.setFishEyeInfo(CircleBlock(40, 0).data(), 24), 0);
  const auto small = Result(1, 64, 48);
  auto type25 = CircleBlock(90, 0);
  type25[1] = 25;
  const auto lens90 = CircleBlock(90, 0);
  EXPECT_EQ(lib_.setFishEyeInfo(type25.data(), 24), -1);
  EXPECT_EQ(lib_.setFishEyeInfo(lens90.data(), 23), -1);  // a mode-0 block needs 24 bytes
  EXPECT_EQ(lib_.setFishEyeInfo(lens90.data(), 5), -1);
  EXPECT_EQ(lib_.setFishEyeInfo(nullptr, 24), -1);
  EXPECT_EQ(lib_.setFishEyeInfo(lens90.data(), -24), -1);
  std::int32_t info;
  EXPECT_EQ(Result(1, 64, 48, &info), small);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(lib_.setFishEyeInfo(lens90.data(), 24), 0);
  EXPECT_NE(Result(1, 64, 48), small);
  // Beyond 90 degrees is black: a view on the rim looks past it in its upper
  // half, and sees the picture in its lower half.
  ASSERT_EQ(lib_.setFishEyeInfo(CircleBlock(10, 0).data(), 24), 0);
  lib_.setCropPos(1, kW / 2 + 100, kH / 2);
  const auto rim = Result(1, 64, 48);
  EXPECT_EQ(std::memcmp(At(rim, 64, 48, 32, 2), "\0\0\0\0", 4), 0);
  EXPECT_NE(std::memcmp(At(rim, 64, 48, 32, 45), "\0\0\0\0", 4), 0);
}

}  // namespace
}  // namespace quenlark::imagecorrection
