// One overlay pass of the advanced motion-detection view at 1920x1080:
// sixteen areas, each of four 16-point polygons and four rectangles in its
// tile of the picture, translucent fills and 3-pixel outlines, against cairo
// filling and stroking the same shapes into a picture of the same size
// (aliased rectangles, anti-aliased polygons, as the view draws them).
//   ratio avmd_pass_unchanged: nothing changed since the last pass (the
//     rasters are kept) against cairo drawing the shapes;
//   ratio avmd_pass_rasterise: every area's raster made again against cairo
//     drawing the shapes and also filling each area into an A8 mask of the
//     picture's size.
//   ratio avmd_metadata_pass: 56 class-1 objects with full traces (99
//     segments each), their labels and 32 line-crossing counts drawn by the
//     view against cairo drawing the same rectangles, segments and texts
//     (aliased, same widths and joins, texts in the same face and size with
//     the same four outline copies, each measured for its placement).
// The two sides run interleaved in 21 rounds; the table row gives the median,
// minimum and maximum of the per-round ratios.
#include <cairo.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/harness.h"
#include "overlay/avmd_view.h"
#include "plat/gdi.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrontW = 160, kFrontH = 120;

struct Shape {
  bool rectangle;
  std::vector<std::pair<int, int>> front;  // front units
};

// Area a's figures in its tile of the 4 x 4 grid of the front area.
std::vector<Shape> AreaShapes(int a) {
  const int tx = (a - 1) % 4 * 40, ty = (a - 1) / 4 * 30;
  std::vector<Shape> shapes;
  for (int i = 0; i < 8; ++i) {
    const int cx = tx + 6 + (i % 4) * 9, cy = ty + 8 + (i / 4) * 14;
    Shape s;
    s.rectangle = i % 2 == 1;
    if (s.rectangle) {
      s.front = {{cx - 4, cy - 6}, {cx + 4, cy - 6}, {cx + 4, cy + 6}, {cx - 4, cy + 6}};
    } else {
      for (int k = 0; k < 16; ++k) {
        const double t = k * 2 * M_PI / 16, r = k % 2 ? 4.0 : 6.5;
        s.front.push_back({cx + static_cast<int>(r * std::cos(t) * 0.8), cy + static_cast<int>(r * std::sin(t))});
      }
    }
    shapes.push_back(s);
  }
  return shapes;
}

std::string Text(const Shape& s) {
  std::string t;
  char buf[16];
  for (auto [x, y] : s.front) {
    std::snprintf(buf, sizeof buf, "%04d%04d", x, y);
    t += buf;
  }
  return t;
}

double Ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Cairo drawing the same shapes with the same colours, widths and smoothing.
void CairoShapes(cairo_t* cr, const std::vector<std::vector<Shape>>& areas, const overlay::CAvmdView& view) {
  const double sx = double(kW) / kFrontW, sy = double(kH) / kFrontH;
  cairo_set_line_width(cr, 3.0);
  for (int a = 1; a <= 16; ++a) {
    const overlay::AvmdColor fill = view.GetFillColor(a), edge = view.GetEdgeColor(a);
    auto set = [&](const overlay::AvmdColor& c) {
      const std::uint32_t rgb = c.Rgb();
      cairo_set_source_rgba(cr, (rgb >> 16) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                            c.alpha / 255.0);
    };
    for (const Shape& s : areas[static_cast<std::size_t>(a - 1)]) {
      cairo_set_antialias(cr, s.rectangle ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
      cairo_new_path(cr);
      if (s.rectangle) {
        const double x0 = int(s.front[0].first * sx), y0 = int(s.front[0].second * sy);
        const double x1 = int(s.front[2].first * sx) + 1, y1 = int(s.front[2].second * sy) + 1;
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        set(fill);
        cairo_fill(cr);
        cairo_rectangle(cr, x0 + 1.5, y0 + 1.5, x1 - x0 - 3, y1 - y0 - 3);  // the outline inside
      } else {
        for (auto [x, y] : s.front) cairo_line_to(cr, int(x * sx) + 0.5, int(y * sy) + 0.5);
        cairo_close_path(cr);
        set(fill);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill_preserve(cr);
      }
      set(edge);
      cairo_stroke(cr);
    }
  }
}

// Cairo filling each area's shapes into an A8 mask of the picture's size.
void CairoMasks(cairo_surface_t* mask, const std::vector<std::vector<Shape>>& areas) {
  const double sx = double(kW) / kFrontW, sy = double(kH) / kFrontH;
  for (const auto& shapes : areas) {
    cairo_t* cr = cairo_create(mask);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (const Shape& s : shapes) {
      for (auto [x, y] : s.front) cairo_line_to(cr, int(x * sx), int(y * sy));
      cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
  }
}

// A kind-14 packet of 56 class-1 objects (same stamp, sequence seq), each
// moved by step pixels per packet.
std::vector<std::uint8_t> ObjectPacket(int seq) {
  std::vector<std::uint8_t> p;
  auto put = [&](std::uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(w >> s));
  };
  put(14u << 16);
  put(1);
  put(static_cast<std::uint32_t>(seq));
  put(0);
  put(56u << 10);
  put(static_cast<std::uint32_t>(kW) << 16 | kH);
  for (int i = 0; i < 56; ++i) {
    const int x = 20 + (i % 8) * 230 + seq, y = 40 + (i / 8) * 150;
    put(static_cast<std::uint32_t>(i + 1) << 16 | 1);
    put(static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y));
    put(60u << 16 | 90u);
  }
  return p;
}

std::vector<std::uint8_t> CountPacket() {
  std::vector<std::uint8_t> p;
  auto put = [&](std::uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(w >> s));
  };
  put(33u << 16);
  put(1);
  put(1);
  put(0);
  put(32u << 10);
  put(0);
  for (int i = 0; i < 32; ++i) {
    put(static_cast<std::uint32_t>(i) << 16 | 3);
    put(static_cast<std::uint32_t>(100 + i) << 16 | static_cast<std::uint32_t>(200 + i));
  }
  return p;
}

// The face and em of the DC's default font (SYSTEM_FONT: "Arial" bold with a
// 16-pixel cell), as the layer resolves them.
struct LabelFont {
  cairo_font_face_t* face = nullptr;
  double em = 0;
};
LabelFont DefaultDcFont() {
  const plat::ResolvedFace r = plat::ResolveFontFace("Arial", plat::FW_BOLD, false);
  LabelFont f;
  f.face = cairo_toy_font_face_create(r.family.empty() ? "Arial" : r.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                                      CAIRO_FONT_WEIGHT_BOLD);
  cairo_matrix_t unit, id;
  cairo_matrix_init_scale(&unit, 1000, 1000);
  cairo_matrix_init_identity(&id);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* sf = cairo_scaled_font_create(f.face, &unit, &id, o);
  cairo_font_extents_t e;
  cairo_scaled_font_extents(sf, &e);
  cairo_scaled_font_destroy(sf);
  cairo_font_options_destroy(o);
  f.em = 16.0 / ((e.ascent + e.descent) / 1000);
  std::printf("label font: %s (%s), em %.3f px\n", r.family.c_str(), r.file.c_str(), f.em);
  return f;
}

// What the view draws for the metadata, drawn by cairo: the same frames,
// trace pens (round joins and caps, as the layer's wide pens), and texts in
// the same face, em and grey smoothing, each measured to be placed as the
// view places it.
void CairoMetadata(cairo_t* cr, const overlay::CAvmdView& view, const LabelFont& font) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, fo);
  cairo_set_font_face(cr, font.face);
  cairo_set_font_size(cr, font.em);
  cairo_text_extents_t te;
  auto outlined = [&](const char* text, double x, double y) {
    static constexpr int kShifts[4][2] = {{1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
    cairo_text_extents(cr, text, &te);
    x -= te.x_advance / 2;
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& s : kShifts) {
      cairo_move_to(cr, x + s[0], y + s[1]);
      cairo_show_text(cr, text);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
  };
  char text[24];
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int n = 0; n < 56; ++n) {
    const overlay::AvmdObject o = view.GetMetadataObject(0, n);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, o.x, o.y, o.width, o.height);
    cairo_stroke(cr);
    std::snprintf(text, sizeof text, "ID:%d", o.id);
    cairo_text_extents(cr, text, &te);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, o.x, o.y - 2 - (te.height + te.y_bearing));
    cairo_show_text(cr, text);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_move_to(cr, o.centre_x[0], o.centre_y[0]);
    for (int k = 1; k < 100; ++k) cairo_line_to(cr, o.centre_x[static_cast<std::size_t>(k)], o.centre_y[static_cast<std::size_t>(k)]);
    cairo_stroke(cr);
  }
  for (int i = 0; i < 31; ++i) {
    std::snprintf(text, sizeof text, "%d", 200 + i);
    outlined(text, 100 + i * 50, 900);
    std::snprintf(text, sizeof text, "%d", 100 + i);
    outlined(text, 100 + i * 50, 960);
  }
  cairo_font_options_destroy(fo);
}

}  // namespace

int main(int argc, char** argv) {
  // "metadata [ROUNDS]": the metadata pass alone (for profiles).
  const bool metadata_only = argc > 1 && std::string(argv[1]) == "metadata";
  const int metadata_rounds = metadata_only && argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  auto view = std::make_unique<overlay::CAvmdView>();
  if (!view->IsReady() || view->SetSensingConfigValid(1) != 0 || view->SetSensingDisplaySize(kW, kH) != 0 ||
      view->SetAvmdSensingEditArea(1) != 0)
    return 1;
  std::vector<std::vector<Shape>> areas;
  for (int a = 1; a <= 16; ++a) {
    areas.push_back(AreaShapes(a));
    for (int f = 1; f <= 8; ++f) {
      const Shape& s = areas.back()[static_cast<std::size_t>(f - 1)];
      if (view->SetAvmdSensingImageDraw(a, f, s.rectangle ? 1 : 0, static_cast<int>(s.front.size()),
                                        Text(s).c_str()) != 0)
        return 2;
    }
  }
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::BITMAPINFO info{};
  info.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), kW, -kH, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  plat::HBITMAP bitmap = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
  plat::SelectObject(dc, bitmap);
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(kW) * kH, 0x00406080);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, kW, kH);
  auto reset_picture = [&] { std::copy(picture.begin(), picture.end(), static_cast<std::uint32_t*>(bits)); };
  auto reset_target = [&] {
    cairo_surface_flush(target);
    std::copy(picture.begin(), picture.end(), reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target)));
    cairo_surface_mark_dirty(target);
  };
  std::array<int, 16> all{};
  all.fill(1);
  std::vector<double> ours_kept, ours_made, cairo_draw, cairo_masks;
  view->DrawSensingFigure(dc);  // warm: rasters made once
  for (int run = 0; run < (metadata_only ? 0 : 21); ++run) {
    reset_picture();
    ours_kept.push_back(Ms([&] { view->DrawSensingFigure(dc); }));
    reset_target();
    cairo_draw.push_back(Ms([&] {
      cairo_t* cr = cairo_create(target);
      CairoShapes(cr, areas, *view);
      cairo_destroy(cr);
      cairo_surface_flush(target);
    }));
    reset_picture();
    view->SetAvmdSensingValidArea(all);  // every raster is due again
    ours_made.push_back(Ms([&] { view->DrawSensingFigure(dc); }));
    cairo_masks.push_back(Ms([&] {
      CairoMasks(mask, areas);
      cairo_surface_flush(mask);
    }));
  }
  // The metadata pass: objects, traces, labels and counts of 31 lines.
  auto meta = std::make_unique<overlay::CAvmdView>();
  meta->SetFrameDisplaySize(kW, kH);
  meta->SetSensingDisplaySize(kW, kH);
  meta->SetAvmdSensingDrawFigureMax(32);
  meta->SetAvmdFrameValid(1);
  meta->SetTraceLineValid(60);
  meta->SetAvmdFrameConfig(2, 2);
  meta->SetLineCrossModes(0, 1);
  for (int f = 1; f <= 31; ++f) {
    char line[17];
    std::snprintf(line, sizeof line, "%04d%04d%04d%04d", 2 + (f - 1) * 5, 100, 4 + (f - 1) * 5, 110);
    meta->SetAvmdSensingImageDraw(2, f, 2, 2, line);
  }
  for (int seq = 1; seq <= 100; ++seq) {
    const std::vector<std::uint8_t> p = ObjectPacket(seq);
    meta->SetMetadata(nullptr, p.data(), p.size(), nullptr);
  }
  const std::vector<std::uint8_t> counts = CountPacket();
  meta->SetMetadata(nullptr, counts.data(), counts.size(), nullptr);
  const LabelFont label_font = DefaultDcFont();
  const bench::Comparison c = bench::Interleave(
      metadata_rounds,
      [&] {
        reset_picture();
        return Ms([&] { meta->DrawMetadata(dc, nullptr, 0); }) * 1e-3;
      },
      [&] {
        reset_target();
        return Ms([&] {
                 cairo_t* cr = cairo_create(target);
                 CairoMetadata(cr, *meta, label_font);
                 cairo_destroy(cr);
                 cairo_surface_flush(target);
               }) *
               1e-3;
      });
  bench::Report({"avmd_metadata_pass", "ms", "cairo", 1e3, 1.5}, c);
  if (metadata_only) {
    cairo_font_face_destroy(label_font.face);
    cairo_surface_destroy(target);
    cairo_surface_destroy(mask);
    plat::DeleteDC(dc);
    plat::DeleteObject(bitmap);
    return 0;
  }
  // Per round: ours against cairo's shapes, and the rasterising pass against
  // cairo's shapes plus its masks.
  bench::Comparison unchanged{ours_kept, cairo_draw}, rasterise{ours_made, {}};
  for (std::size_t i = 0; i < cairo_draw.size(); ++i) rasterise.reference.push_back(cairo_draw[i] + cairo_masks[i]);
  bench::Report({"avmd_pass_unchanged", "ms", "cairo", 1, 1.3}, unchanged);
  bench::Report({"avmd_pass_rasterise", "ms", "cairo + A8 masks", 1, 1.5}, rasterise);
  cairo_font_face_destroy(label_font.face);
  cairo_surface_destroy(target);
  cairo_surface_destroy(mask);
  plat::DeleteDC(dc);
  plat::DeleteObject(bitmap);
  return 0;
}
