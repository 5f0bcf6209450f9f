// The models step positions, choose neighbourhoods and mix samples exactly as
// the variants' descriptions say, one scalar operation at a time:
//  - nearest and bilinear positions: variants 2-5 in double, as variant 0;
//    variant 1 in single precision from rounded steps and row bases;
//  - bilinear 8-bit: Q14 weights rounded to even, (p (16384 - w) + q w) >> 8
//    across, (t (16384 - wy) + b wy + 2^19) >> 20 down; 16-bit and float:
//    single precision, a + t (b - a) across then down, 16-bit rounded to even;
//  - cubic (all of 1-5): positions stepped in double and rounded to single
//    precision; the window from min(trunc(x), w - 3) - 1; 8-bit weights from
//    the Q14 table at round(512 (x - start)), row sums >> 8, (sum + 2^19) >> 20;
//    others from the single-precision polynomial ((c3 t + c2) t + c1) t + c0;
//  - spans and smoothing: those of variant 0, which every variant must match.
#include "variant_models.h"

#include <cmath>
#include <cstring>

#include "imagekernels/cubic.h"
#include "imagekernels/processor.h"
#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"

namespace kerneltest {
namespace ik = imagekernels;

namespace {

struct Layout {
  int type, element, planes, stride, written;
  explicit Layout(int t) : type(t) {
    element = ik::ElementBytes(t);
    planes = ik::IsPlanar(t) ? ik::PlaneCount(t) : 1;
    stride = ik::IsPlanar(t) ? 1 : ik::PixelChannels(t);
    written = ik::IsPlanar(t) ? ik::PlaneCount(t) : ik::PixelLayout(t) == 2 ? 3 : ik::PixelChannels(t);
  }
  // Byte offset of channel c of pixel (x, y) inside its plane (from the plane's origin).
  size_t At(int c, int x, int y, int step) const {
    const int in_pixel = planes > 1 ? 0 : c;
    return static_cast<size_t>(y) * step + (static_cast<size_t>(x) * stride + in_pixel) * element;
  }
  int Plane(int c) const { return planes > 1 ? c : 0; }
};

double Read(const Layout& l, const std::vector<std::vector<uint8_t>>& planes, int offset, int step, int c, int x,
            int y) {
  const uint8_t* p = planes[l.Plane(c)].data() + offset + l.At(c, x, y, step);
  if (l.element == 1) return *p;
  if (l.element == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void WriteInt(const Layout& l, std::vector<std::vector<uint8_t>>* planes, int offset, int step, int c, int x, int y,
              long v) {
  uint8_t* p = (*planes)[l.Plane(c)].data() + offset + l.At(c, x, y, step);
  if (l.element == 1) *p = static_cast<uint8_t>(v);
  if (l.element == 2) {
    const uint16_t u = static_cast<uint16_t>(v);
    std::memcpy(p, &u, 2);
  }
}

void WriteFloat(const Layout& l, std::vector<std::vector<uint8_t>>* planes, int offset, int step, int c, int x, int y,
                float f) {
  std::memcpy((*planes)[l.Plane(c)].data() + offset + l.At(c, x, y, step), &f, 4);
}

double Clamp(double s, int max) { return !(s >= 0) ? 0 : s <= max ? s : max; }
float Clamp(float s, int max) { return !(s >= 0) ? 0.0f : s <= static_cast<float>(max) ? s : static_cast<float>(max); }

int Q14(double f) {
  const long w = std::lrint(f * 16384.0);
  return static_cast<int>(w < 0 ? 0 : w > 16384 ? 16384 : w);
}
int Q14(float f) {
  const long w = std::lrintf(f * 16384.0f);
  return static_cast<int>(w < 0 ? 0 : w > 16384 ? 16384 : w);
}

struct Run {
  const WarpOutcome& o;
  Layout l;
  std::vector<std::vector<uint8_t>> out;
  double Src(int c, int x, int y) const { return Read(l, o.src, o.offset, o.src_step, c, x, y); }
};

// Nearest and bilinear pixels at one source position.
template <typename Pos>
void LinearPixel(Run& r, int method, int x, int y, Pos sx, Pos sy, int max_x, int max_y) {
  if (method == ik::kWarpNearest) {
    auto pick = [](Pos s, int max) {
      const Pos t = s + static_cast<Pos>(0.5);
      if (!(t >= 0)) return 0;
      if (!(t < static_cast<Pos>(max) + 1)) return max;
      return static_cast<int>(t);
    };
    const int cx = pick(sx, max_x), cy = pick(sy, max_y);
    for (int c = 0; c < r.l.written; ++c) {
      const size_t from = r.o.offset + r.l.At(c, cx, cy, r.o.src_step);
      const size_t to = r.o.offset + r.l.At(c, x, y, r.o.dst_step);
      std::memcpy(&r.out[r.l.Plane(c)][to], &r.o.src[r.l.Plane(c)][from], r.l.element);
    }
    return;
  }
  auto pair = [](Pos s, int max, Pos* f) {
    s = Clamp(s, max);
    int i = static_cast<int>(s);
    if (i >= max) i = max - 1;
    *f = s - static_cast<Pos>(i);
    return i;
  };
  Pos fx, fy;
  const int ix = pair(sx, max_x, &fx), iy = pair(sy, max_y, &fy);
  for (int c = 0; c < r.l.written; ++c) {
    const double p00 = r.Src(c, ix, iy), p10 = r.Src(c, ix + 1, iy);
    const double p01 = r.Src(c, ix, iy + 1), p11 = r.Src(c, ix + 1, iy + 1);
    if (r.l.element == 1) {
      const int wx = Q14(fx), wy = Q14(fy);
      const int top = (static_cast<int>(p00) * (16384 - wx) + static_cast<int>(p10) * wx) >> 8;
      const int bottom = (static_cast<int>(p01) * (16384 - wx) + static_cast<int>(p11) * wx) >> 8;
      WriteInt(r.l, &r.out, r.o.offset, r.o.dst_step, c, x, y, (top * (16384 - wy) + bottom * wy + 524288) >> 20);
    } else {
      const float gx = static_cast<float>(fx), gy = static_cast<float>(fy);
      const float a = static_cast<float>(p00), b = static_cast<float>(p10);
      const float d = static_cast<float>(p01), e = static_cast<float>(p11);
      const float top = a + gx * (b - a), bottom = d + gx * (e - d);
      const float v = top + gy * (bottom - top);
      if (r.l.element == 4) {
        WriteFloat(r.l, &r.out, r.o.offset, r.o.dst_step, c, x, y, v);
      } else {
        WriteInt(r.l, &r.out, r.o.offset, r.o.dst_step, c, x, y, std::lrintf(v));
      }
    }
  }
}

int CubicStart(float x, int w) {
  int s = static_cast<int>(x);
  if (s > w - 3) s = w - 3;
  if (s > 0) --s;
  return s < 0 ? 0 : s > w - 4 ? w - 4 : s;
}

void CubicPixel(Run& r, int x, int y, float fx, float fy, int w, int h) {
  if (!(fx >= -1.0f && fx <= static_cast<float>(w) && fy >= -1.0f && fy <= static_cast<float>(h))) return;
  const int sx0 = CubicStart(fx, w), sy0 = CubicStart(fy, h);
  if (r.l.element == 1) {
    auto weights = [](float p, int start, int wt[4]) {
      long k = std::lrintf(512.0f * (p - static_cast<float>(start)));
      k = k < 0 ? 0 : k > 1536 ? 1536 : k;
      int a, b, c, d;
      ik::CubicTableEntry(static_cast<int>(k), &a, &b);
      ik::CubicTableEntry(static_cast<int>(1536 - k), &d, &c);
      wt[0] = a, wt[1] = b, wt[2] = c, wt[3] = d;
    };
    int wx[4], wy[4];
    weights(fx, sx0, wx);
    weights(fy, sy0, wy);
    for (int c = 0; c < r.l.written; ++c) {
      int sum = 0;
      for (int row = 0; row < 4; ++row) {
        int rs = 0;
        for (int j = 0; j < 4; ++j) rs += wx[j] * static_cast<int>(r.Src(c, sx0 + j, sy0 + row));
        sum += wy[row] * (rs >> 8);
      }
      const int v = (sum + 524288) >> 20;
      WriteInt(r.l, &r.out, r.o.offset, r.o.dst_step, c, x, y, v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return;
  }
  auto weights = [](float p, int start, float wt[4]) {
    float t = (p - static_cast<float>(start)) - 1.0f;
    t = t < -1.0f ? -1.0f : t > 2.0f ? 2.0f : t;
    const auto& poly = ik::CubicWeightTable.poly;
    for (int lane = 0; lane < 4; ++lane) {
      const float v = ((poly[3][lane] * t + poly[2][lane]) * t + poly[1][lane]) * t + poly[0][lane];
      wt[3 - lane] = v;  // lanes hold (w3, w2, w1, w0)
    }
  };
  float wx[4], wy[4];
  weights(fx, sx0, wx);
  weights(fy, sy0, wy);
  for (int c = 0; c < r.l.written; ++c) {
    float v = 0;
    for (int row = 0; row < 4; ++row) {
      float acc = wx[0] * static_cast<float>(r.Src(c, sx0, sy0 + row));
      for (int j = 1; j < 4; ++j) acc = acc + wx[j] * static_cast<float>(r.Src(c, sx0 + j, sy0 + row));
      v = row == 0 ? wy[0] * acc : v + wy[row] * acc;
    }
    if (r.l.element == 4) {
      WriteFloat(r.l, &r.out, r.o.offset, r.o.dst_step, c, x, y, v);
    } else {
      const long q = std::lrintf(v);
      WriteInt(r.l, &r.out, r.o.offset, r.o.dst_step, c, x, y, q < 0 ? 0 : q > 65535 ? 65535 : q);
    }
  }
}

// The coefficients RotateByAngle uses off its direct copy, or false on the copy.
bool RotationCoefficients(const WarpCase& c, double coeffs[6]) {
  const double d = ik::NormaliseAngle(c.angle);
  const bool whole = c.x_shift == std::floor(c.x_shift) && c.y_shift == std::floor(c.y_shift) &&
                     std::fabs(c.x_shift) <= 4503599627370496.0 && std::fabs(c.y_shift) <= 4503599627370496.0;
  if ((d == 90 || d == 180 || d == 270) && whole) return false;
  const double a = d / 180 * 3.141592653589793;
  const double cs = d == 90 || d == 270 ? 0 : d == 180 ? -1 : std::cos(a);
  const double sn = d == 90 ? 1 : d == 270 ? -1 : d == 180 ? 0 : std::sin(a);
  const double r[6] = {cs, sn, c.x_shift, -sn, cs, c.y_shift};
  std::memcpy(coeffs, r, sizeof r);
  return true;
}

}  // namespace

double Element(const WarpOutcome& o, const std::vector<std::vector<uint8_t>>& planes, int step, int c, int x, int y) {
  return Read(Layout(o.used.type), planes, o.offset, step, c, x, y);
}

double SourceElement(const WarpOutcome& o, int c, int x, int y) { return Element(o, o.src, o.src_step, c, x, y); }

std::vector<std::vector<uint8_t>> ModelVariant(int variant, const WarpOutcome& o) {
  const WarpCase& c = o.used;
  Run r{o, Layout(c.type), {}};
  for (const auto& p : o.dst) r.out.emplace_back(p.size(), kGuardByte);
  double coeffs[6];
  std::memcpy(coeffs, c.coeffs, sizeof coeffs);
  if (c.rotate && !RotationCoefficients(c, coeffs)) return o.dst;  // the direct copy: variant 0's kernels

  const int w = c.src_size.width, h = c.src_size.height;
  int method = c.interpolation & 0x7fffffff;
  if (method == ik::kWarpCubic && (w < 4 || h < 4)) method = ik::kWarpLinear;
  const int x0 = c.src_roi.x, y0 = c.src_roi.y;
  const int cw = std::min(w - x0, c.src_roi.width), ch = std::min(h - y0, c.src_roi.height);
  ik::Quad q;
  ik::TransformedSourceQuad(x0, y0, cw, ch, q, coeffs);
  const double a = q[1].x - q[0].x, b = q[2].x - q[1].x, cc = q[1].y - q[0].y, d = q[2].y - q[1].y;
  const double m = 1 / (a * d - b * cc), n = (cw - 1) * m, om = (ch - 1) * m;
  double inv[6];
  inv[0] = d * n, inv[1] = -b * n, inv[2] = x0 - inv[0] * q[0].x - inv[1] * q[0].y;
  inv[3] = -cc * om, inv[4] = a * om, inv[5] = y0 - inv[3] * q[0].x - inv[4] * q[0].y;
  const int clockwise = m > 0;
  const ik::TransformRect& dr = c.dst_roi;
  int* spans = nullptr;
  int first = 0, last = -1;
  if (!ik::BuildRowSpans(q, dr.x, dr.y, dr.x + dr.width - 1, dr.y + dr.height - 1, clockwise, &spans, &first, &last))
    return r.out;
  for (int i = 0; i <= last - first; ++i) {
    const int bx = spans[2 * i], ex = spans[2 * i + 1], y = first + i;
    if (ex < bx) continue;
    if (method == ik::kWarpCubic) {
      // Row bases and positions in double, rounded to single precision.
      double row_x = first * inv[1] + inv[2], row_y = first * inv[4] + inv[5];
      for (int k = 0; k < i; ++k) row_x += inv[1], row_y += inv[4];
      double sx = bx * inv[0] + row_x, sy = bx * inv[3] + row_y;
      for (int x = bx; x <= ex; ++x, sx += inv[0], sy += inv[3])
        CubicPixel(r, x, y, static_cast<float>(sx), static_cast<float>(sy), w, h);
    } else if (variant == 1) {
      const float i00 = static_cast<float>(inv[0]), i01 = static_cast<float>(inv[1]);
      const float i10 = static_cast<float>(inv[3]), i11 = static_cast<float>(inv[4]);
      float row_x = static_cast<float>(first * inv[1] + inv[2]), row_y = static_cast<float>(first * inv[4] + inv[5]);
      for (int k = 0; k < i; ++k) row_x += i01, row_y += i11;
      float sx = static_cast<float>(bx) * i00 + row_x, sy = static_cast<float>(bx) * i10 + row_y;
      for (int x = bx; x <= ex; ++x, sx += i00, sy += i10) LinearPixel(r, method, x, y, sx, sy, w - 1, h - 1);
    } else {
      double row_x = first * inv[1] + inv[2], row_y = first * inv[4] + inv[5];
      for (int k = 0; k < i; ++k) row_x += inv[1], row_y += inv[4];
      double sx = bx * inv[0] + row_x, sy = bx * inv[3] + row_y;
      for (int x = bx; x <= ex; ++x, sx += inv[0], sy += inv[3]) LinearPixel(r, method, x, y, sx, sy, w - 1, h - 1);
    }
  }
  ik::AlignedFree(spans);
  if (c.interpolation & ik::kWarpSmoothEdges) {
    void* planes[4];
    for (size_t p = 0; p < r.out.size(); ++p) planes[p] = r.out[p].data() + o.offset;
    ik::SmoothTransformedEdges(ik::IsPlanar(c.type) ? static_cast<void*>(planes) : planes[0], o.dst_step, c.type, q,
                               dr.x, dr.y, dr.x + dr.width - 1, dr.y + dr.height - 1, clockwise);
  }
  return r.out;
}

std::string CheckVariantRun(WarpCase c) {
  if (!ik::ProcessorHasVariant(c.variant)) c.variant = 0;
  const WarpOutcome o = RunGuardedWarp(c);
  if (!o.guards_intact) return "variant " + std::to_string(c.variant) + ": " + o.fault;
  if (c.variant == 0) return "";
  WarpCase portable = c;
  portable.variant = 0;
  const WarpOutcome p = RunGuardedWarp(portable);
  if (!p.guards_intact) return "variant 0: " + p.fault;
  if (p.status != o.status)
    return "variant " + std::to_string(c.variant) + " status " + std::to_string(o.status) + ", variant 0 " +
           std::to_string(p.status);
  if (o.status == 0 && ModelVariant(c.variant, o) != o.dst)
    return "variant " + std::to_string(c.variant) + " differs from its model";
  return "";
}

}  // namespace kerneltest
