// CAvmdView: the text forms of figures and paint rasters, and base64.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "overlay/avmd_view.h"

namespace overlay {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A display coordinate in front units, as the four digits of the text forms.
int FrontUnits(int display, double scale) {
  const double v = std::trunc(display / scale);
  return static_cast<int>(std::clamp(v, 0.0, 9999.0));
}

int Digits4(const char* p) { return (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0'); }

}  // namespace

std::size_t Base64Encode(const std::uint8_t* data, std::size_t size, char* out) {
  std::size_t n = 0;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[n++] = kAlphabet[v >> 18];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = kAlphabet[(v >> 6) & 63];
    out[n++] = kAlphabet[v & 63];
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (two ? std::uint32_t{data[i + 1]} << 8 : 0);
    out[n++] = kAlphabet[v >> 18];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = two ? kAlphabet[(v >> 6) & 63] : '=';
    out[n++] = '=';
  }
  return n;
}

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string text((size + 2) / 3 * 4, '\0');
  text.resize(Base64Encode(data, size, text.data()));
  return text;
}

void CAvmdView::StoreFigureText(int area, int figure) {
  AvmdFigure& f = Fig(area, figure);
  char* p = f.text;
  for (int i = 0; i < f.count && i < kAvmdMaxPoints; ++i) {
    const AvmdPoint pt = f.points[static_cast<std::size_t>(i)];
    std::snprintf(p, 9, "%04d%04d", FrontUnits(pt.x, sensing_scale_[0]), FrontUnits(pt.y, sensing_scale_[1]));
    p += 8;
  }
  *p = '\0';
}

void CAvmdView::RescaleFigureText() {
  for (int a = 1; a <= kAvmdAreas; ++a) {
    for (int n = 1; n <= figure_max_; ++n) {
      if (Peek(a, n).text[0] == '\0') continue;
      AvmdFigure& f = Fig(a, n);
      const int points = std::min<int>(f.count, static_cast<int>(std::strlen(f.text) / 8));
      for (int i = 0; i < points; ++i) {
        const char* p = f.text + 8 * i;
        f.points[static_cast<std::size_t>(i)] = {static_cast<int>(std::trunc(Digits4(p) * sensing_scale_[0])),
                                                 static_cast<int>(std::trunc(Digits4(p + 4) * sensing_scale_[1]))};
      }
    }
  }
}

std::string CAvmdView::GetAvmdSensingDraw(int area, int figure) const {
  Lock lock(mutex_);
  if (area < 1 || area > kAvmdAreas || figure < 1 || figure > figure_max_) return {};
  const AvmdFigure& f = Peek(area, figure);
  if (!f.Complete() || f.count < 1 || f.count > kAvmdMaxPoints) return {};
  char head[48];
  std::snprintf(head, sizeof head, "%02d%d%d%x000", area, figure, HostTypeFromFigureType(f.type), f.count - 1);
  std::string text = head;
  for (int i = 0; i < f.count; ++i) {
    const AvmdPoint p = f.points[static_cast<std::size_t>(i)];
    char xy[24];
    std::snprintf(xy, sizeof xy, "%04d%04d", p.x < 1 ? 0 : FrontUnits(p.x, sensing_scale_[0]),
                  p.y < 1 ? 0 : FrontUnits(p.y, sensing_scale_[1]));
    text += xy;
  }
  return text;
}

int CAvmdView::SetAvmdSensingImageDraw(int area, int figure, int host_type, int count, const char* text) {
  Lock lock(mutex_);
  if (!ready_) return -1;
  const int type = FigureTypeFromHostType(host_type);
  if (area < 1 || area > kAvmdAreas || figure < 1 || figure > figure_max_ || type == kFigureNone || count < 2 ||
      count > kAvmdMaxPoints || !text || std::strlen(text) != static_cast<std::size_t>(count) * 8)
    return -3;
  // A rectangle is its four corners.
  if (type == kFigureRectangle && count != 4) return -3;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return -1;
  AvmdPoint front[kAvmdMaxPoints];
  for (int i = 0; i < count; ++i) front[i] = {Digits4(text + 8 * i), Digits4(text + 8 * i + 4)};
  if (type == kFigureRectangle && (front[0].x == front[2].x || front[0].y == front[2].y)) return -1;
  if (type == kFigureLine && front[0] == front[1]) return -1;
  const int points = type == kFigureLine ? 2 : count;
  if (drawing_ == 1 && area == edit_area_ && figure == drawn_figure_) CancelDrawing();
  AvmdFigure& f = Fig(area, figure);
  ClearFigureBody(&f, true);
  f.type = type;
  f.count = points;
  std::memcpy(f.text, text, static_cast<std::size_t>(points) * 8);
  f.text[points * 8] = '\0';
  for (int i = 0; i < points; ++i)
    f.points[static_cast<std::size_t>(i)] = {static_cast<int>(std::trunc(front[i].x * sensing_scale_[0])),
                                             static_cast<int>(std::trunc(front[i].y * sensing_scale_[1]))};
  (type == kFigureRectangle ? f.rect_state : type == kFigurePolygon ? f.poly_state : f.line_state) = 1;
  f.in_use = 1;
  return 0;
}

std::string CAvmdView::GetAvmdSensingPaint(int type) {
  Lock lock(mutex_);
  if (type != 0) return {};
  if (ready_) RasteriseChangedAreas();
  std::vector<std::uint8_t> grid;
  try {
    grid.assign(kAvmdPaintCells * 2, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  const int rw = RasterWidth(), rh = RasterHeight();
  const int cells = std::min(rw * rh, kAvmdPaintCells);
  for (int a = 1; a <= kAvmdAreas; ++a) {
    if (areas_[a].valid != 1 || raster_stamp_[a].geometry == 0) continue;
    const std::uint8_t* raster = rasters_[a].data();
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << (a - 1));
    for (int i = 0; i < cells; ++i) {
      if (!raster[i]) continue;
      grid[2 * i] |= static_cast<std::uint8_t>(bit & 0xFF);
      grid[2 * i + 1] |= static_cast<std::uint8_t>(bit >> 8);
    }
  }
  try {
    return Base64Encode(grid.data(), grid.size());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string CAvmdView::GetAvmdSensingPaintByArea(int type, int area) {
  Lock lock(mutex_);
  if ((type != 0 && type != 1) || !ValidArea(area)) return {};
  if (ready_) RasteriseChangedAreas();
  const int rw = RasterWidth(), rh = RasterHeight();
  const std::size_t pixels = static_cast<std::size_t>(rw) * rh, bytes = pixels / 8;
  try {
    std::vector<std::uint8_t> bits(bytes, 0);
    if (raster_stamp_[area].geometry != 0) {
      const std::uint8_t* raster = rasters_[area].data();
      for (std::size_t i = 0; i < bytes * 8; ++i)
        if (raster[i]) bits[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
    return Base64Encode(bits.data(), bits.size());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace overlay
