// CSoundDetectionView: the sound level meter.
#include "overlay/sound_detection_view.h"

#include <memory>
#include <string>

namespace overlay {

namespace {

constexpr int kSoundType = 25;
constexpr int kMinBlock_bytes = 6;
constexpr int kSegments = 10;
constexpr plat::ARGB kFrameColor = 0xFF8F8F8F;
constexpr plat::ARGB kWhite = 0xFFFFFFFF;
constexpr plat::REAL kFontSize_pt = 14.0f;

struct GraphicsDeleter {
  void operator()(plat::GpGraphics* g) const { plat::GdipDeleteGraphics(g); }
};
struct BrushDeleter {
  void operator()(plat::GpBrush* b) const { plat::GdipDeleteBrush(b); }
};
using BrushPtr = std::unique_ptr<plat::GpBrush, BrushDeleter>;

// Each call answers true when it drew.
class Painter {
 public:
  explicit Painter(plat::GpGraphics* g) : g_(g) {}
  bool Fill(plat::ARGB color, int x, int y, int w, int h) {
    plat::GpSolidFill* brush = nullptr;
    if (plat::GdipCreateSolidFill(color, &brush) != plat::Ok) return false;
    BrushPtr owner(brush);
    return plat::GdipFillRectangleI(g_, brush, x, y, w, h) == plat::Ok;
  }
  // Top to bottom from `from` to `to`.
  bool Gradient(plat::ARGB from, plat::ARGB to, int x, int y, int w, int h) {
    const plat::GpRect r{x, y, w, h};
    plat::GpLineGradient* brush = nullptr;
    if (plat::GdipCreateLineBrushFromRectI(&r, from, to, plat::LinearGradientModeVertical, plat::WrapModeTile, &brush) !=
        plat::Ok)
      return false;
    BrushPtr owner(brush);
    return plat::GdipFillRectangleI(g_, brush, x, y, w, h) == plat::Ok;
  }
  bool Frame(plat::ARGB color, int x, int y, int w, int h) {
    plat::GpPen* pen = nullptr;
    if (plat::GdipCreatePen1(color, 1.0f, plat::UnitPixel, &pen) != plat::Ok) return false;
    const bool ok = plat::GdipDrawRectangleI(g_, pen, x, y, w, h) == plat::Ok;
    plat::GdipDeletePen(pen);
    return ok;
  }
  bool Triangle(plat::ARGB color, const plat::GpPoint (&points)[3]) {
    plat::GpSolidFill* brush = nullptr;
    if (plat::GdipCreateSolidFill(color, &brush) != plat::Ok) return false;
    BrushPtr owner(brush);
    return plat::GdipFillPolygonI(g_, brush, points, 3, plat::FillModeAlternate) == plat::Ok;
  }
  // text centred on x, its top at y, in white Arial.
  bool Number(int value, int x, int y) {
    const std::u16string text = [&] {
      std::u16string t;
      for (char c : std::to_string(value)) t.push_back(static_cast<char16_t>(c));
      return t;
    }();
    plat::GpFontFamily* family = nullptr;
    if (plat::GdipCreateFontFamilyFromName(u"Arial", nullptr, &family) != plat::Ok) return false;
    plat::GpFont* font = nullptr;
    plat::GpStringFormat* format = nullptr;
    plat::GpSolidFill* brush = nullptr;
    bool ok = plat::GdipCreateFont(family, kFontSize_pt, plat::FontStyleRegular, plat::UnitPoint, &font) == plat::Ok &&
              plat::GdipCreateStringFormat(0, 0, &format) == plat::Ok &&
              plat::GdipSetStringFormatAlign(format, plat::StringAlignmentCenter) == plat::Ok &&
              plat::GdipCreateSolidFill(kWhite, &brush) == plat::Ok;
    if (ok) {
      const plat::GpRectF layout{static_cast<plat::REAL>(x), static_cast<plat::REAL>(y), 0, 0};
      ok = plat::GdipDrawString(g_, text.c_str(), -1, font, &layout, format, brush) == plat::Ok;
    }
    if (brush) plat::GdipDeleteBrush(brush);
    if (format) plat::GdipDeleteStringFormat(format);
    if (font) plat::GdipDeleteFont(font);
    plat::GdipDeleteFontFamily(family);
    return ok;
  }

 private:
  plat::GpGraphics* g_;
};

}  // namespace

bool ParseSoundBlock(const std::uint8_t* bytes, std::size_t size_bytes, SoundBlock* block) {
  if (!bytes || !block || size_bytes < kMinBlock_bytes) return false;
  if (((bytes[0] << 8) | bytes[1]) != kSoundType) return false;
  block->level = bytes[4];
  block->threshold = bytes[5];
  return true;
}

CSoundDetectionView::CSoundDetectionView() {
  plat::GdiplusStartupInput input;
  ready_ = plat::GdiplusStartup(&gdiplus_token_, &input, nullptr) == plat::Ok;
  if (!ready_) gdiplus_token_ = 0;
}

CSoundDetectionView::~CSoundDetectionView() {
  if (ready_) plat::GdiplusShutdown(gdiplus_token_);
}

int CSoundDetectionView::SetMode(int mode) {
  if (mode == mode_) return 0;
  if (mode < 0 || mode > 2) return -1;
  mode_ = mode;
  if (mode != 2) {
    threshold_ = -1;
    level_ = 0;
  }
  return 0;
}

int CSoundDetectionView::SetLevelData(const std::uint8_t* block, std::size_t size_bytes) {
  if (mode_ != 2) return 0;
  if (!block) {
    level_ = 0;
    threshold_ = -1;
    return 0;
  }
  SoundBlock b;
  if (!ParseSoundBlock(block, size_bytes, &b) || b.level > kSegments) return -1;
  level_ = b.level * 10;
  if (b.threshold > kSegments) return -1;
  threshold_ = b.threshold * 10;
  return 0;
}

int CSoundDetectionView::SetPosition(int left, int top, int right, int bottom) {
  if (left < 0 || top < 0 || right < left || bottom < top) return -1;
  rect_ = plat::RECT{left, top, right, bottom};
  return 0;
}

int CSoundDetectionView::Draw(plat::HDC dc) {
  if (!dc) return -2;
  if (mode_ == 0 || !ready_) return 0;
  plat::GpGraphics* raw = nullptr;
  if (plat::GdipCreateFromHDC(dc, &raw) != plat::Ok) return -3;
  std::unique_ptr<plat::GpGraphics, GraphicsDeleter> graphics(raw);
  Painter paint(raw);
  if (mode_ == 1) level_ = 0;
  const int left = rect_.left, top = rect_.top;
  if (!paint.Fill(panel_color_, left, top, rect_.right - left, rect_.bottom - top)) return -3;
  const int x0 = left + 30, y0 = top + 10;
  const int h = rect_.bottom - top - 30, w = rect_.right - left - 60;
  const int s = w / kSegments, half = h / 2, middle = y0 + h / 2;
  int x = x0 + 3;
  for (int v = 0; v < kSegments * 10; v += 10, x += s) {
    plat::ARGB solid = unlit_color_;
    if (v < level_) {
      solid = v < threshold_ ? below_color_ : above_color_;
      if (!paint.Gradient(panel_color_, solid, x, y0, s - 3, half) ||
          !paint.Gradient(solid, panel_color_, x, middle, s - 3, half))
        return -3;
    } else if (!paint.Fill(unlit_color_, x, y0, s - 3, half) || !paint.Fill(unlit_color_, x, middle, s - 3, half)) {
      return -3;
    }
    if (!paint.Fill(solid, x, middle - 1, s - 3, 2)) return -3;
  }
  if (!paint.Frame(kFrameColor, x0, y0, w + 2, h)) return -3;
  if (threshold_ != -1) {
    const int t = x0 + threshold_ * s / 10 + 1;
    const plat::GpPoint mark[3] = {{t, y0}, {t - 6, y0 - 6}, {t + 6, y0 - 6}};
    if (!paint.Fill(kWhite, t, y0, 1, h) || !paint.Triangle(kWhite, mark) || !paint.Number(threshold_ / 10, t + 6, y0 + h))
      return -3;
  }
  return 0;
}

}  // namespace overlay
