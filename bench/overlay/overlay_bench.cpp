// The overlays' drawing against outside libraries doing the same work in the
// same run, medians of interleaved runs on one thread:
//  - ALCmask::DrawMask over a 1920 x 1080 back buffer against cv::bitwise_or
//    then cv::bitwise_xor of two images of that size into the same buffer;
//  - CVMDAreaList::DrawAll of eight filled, labelled areas against pixman
//    fills of the same rectangles and cairo_show_text of the same labels;
//  - CTitleSuperimpose::Draw of six bold outlined 20-character titles of size
//    48 against cairo_show_text of the same 30 runs in the same face and size;
//  - CFaceFrameView::DrawMosaic of eight 200 x 200 rectangles against
//    cv::resize down (INTER_AREA) and back up (INTER_NEAREST) of the same
//    rectangles.
#include <cairo.h>
#include <pixman.h>

#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "../common/harness.h"
#include "overlay/alc_mask.h"
#include "overlay/face_frame_view.h"
#include "overlay/title_superimpose.h"
#include "overlay/vmd_area.h"
#include "plat/gdi.h"

using namespace plat;

namespace {

constexpr int kW = 1920, kH = 1080;

// Seconds of one call of f.
std::function<double()> Timed(std::function<void()> f) {
  return [f = std::move(f)] {
    const double t0 = bench::WallSeconds();
    f();
    return bench::WallSeconds() - t0;
  };
}

void Compare(const char* job, const char* reference_name, double goal, const std::function<void()>& ours,
             const std::function<void()>& reference) {
  ours();
  reference();
  bench::Report(bench::Row{job, "ms", reference_name, 1e3, goal}, bench::Interleave(61, Timed(ours), Timed(reference)));
}

// A DIB section of kW x kH, top-down, filled with a picture.
struct Buffer {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  std::uint32_t* pixels = nullptr;
  Buffer() {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels), nullptr, 0);
    SelectObject(dc, bitmap);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) pixels[y * kW + x] = static_cast<std::uint32_t>((x * 7) ^ (y * 3)) & 0xFFFFFF;
  }
  ~Buffer() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

}  // namespace

int main() {
  // ---- the mask grid ----
  {
    Buffer back;
    overlay::ALCmask mask;
    mask.SetMaskScale(0, 0, 16, 16, 120, 67, 2, 2, 1, kW, kH, back.dc);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c)
        if ((r * 16 + c) % 3 == 0) mask.SetMaskArea(c, r, 1);
    // The reference's images: the same size, white bands and cells on black.
    cv::Mat buffer(kH, kW, CV_8UC4, back.pixels), image1(kH, kW, CV_8UC4, cv::Scalar(0, 0, 0, 0)), image2;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (x % 120 < 4 || y % 67 < 4 || ((y / 67) * 16 + x / 120) % 3 == 0)
          image1.at<cv::Vec4b>(y, x) = cv::Vec4b(255, 255, 255, 0);
    image2 = image1.clone();
    const RECT all{0, 0, kW, kH};
    Compare("drawmask_1920x1080", "cv::bitwise_or+xor", 1.2, [&] { mask.DrawMask(back.dc, all); },
            [&] {
              cv::bitwise_or(buffer, image1, buffer);
              cv::bitwise_xor(buffer, image2, buffer);
            });
  }
  // ---- eight labelled areas ----
  {
    Buffer window;
    overlay::CVMDAreaList list;
    list.SetCount(8);
    std::vector<RECT> rects;
    for (int i = 0; i < 8; ++i) {
      const RECT r{40 + (i % 4) * 460, 60 + (i / 4) * 500, 40 + (i % 4) * 460 + 400, 60 + (i / 4) * 500 + 300};
      rects.push_back(r);
      list.SetAreaRect(i, r.left, r.top, r.right, r.bottom);
      list.GetAt(i)->SetInfoMode(2);
      list.GetAt(i)->SetColor(0x00FFFF);
    }
    pixman_image_t* image = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, window.pixels, kW * 4);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(window.pixels),
                                                                  CAIRO_FORMAT_RGB24, kW, kH, kW * 4);
    // The reference's labels: the face and em size of the areas' label font
    // (20 points, made as DrawInfo makes it).
    HFONT label_font =
        CreatePointFont(MulDiv(20 * 10, GetDeviceCaps(window.dc, LOGPIXELSY), 72), "Arial", window.dc);
    HGDIOBJ old_font = SelectObject(window.dc, label_font);
    TEXTMETRICA tm{};
    GetTextMetrics(window.dc, &tm);
    SelectObject(window.dc, old_font);
    DeleteObject(label_font);
    const ResolvedFace face = ResolveFontFace("Arial", FW_NORMAL, false);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, face.family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, tm.tmHeight - tm.tmInternalLeading);
    std::vector<pixman_rectangle16_t> boxes;
    for (const RECT& r : rects)
      boxes.push_back({static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                       static_cast<std::uint16_t>(r.right - r.left), static_cast<std::uint16_t>(r.bottom - r.top)});
    const pixman_color_t yellow{0xFFFF, 0xFFFF, 0, 0xFFFF};
    Compare("areas_8_labelled", "pixman fill+cairo text", 2.0,
               [&] {
                 list.DrawAll(window.dc);
                 SelectClipRgn(window.dc, nullptr);
               },
               [&] {
                 pixman_image_fill_rectangles(PIXMAN_OP_SRC, image, &yellow, static_cast<int>(boxes.size()),
                                              boxes.data());
                 cairo_set_source_rgb(cr, 0, 0, 0);
                 for (int i = 0; i < 8; ++i) {
                   const std::string label = std::to_string(i + 1);
                   cairo_text_extents_t e;
                   cairo_text_extents(cr, label.c_str(), &e);
                   cairo_move_to(cr, (rects[i].left + rects[i].right) / 2.0 - e.width / 2,
                                 (rects[i].top + rects[i].bottom) / 2.0 + e.height / 2);
                   cairo_show_text(cr, label.c_str());
                 }
                 cairo_surface_flush(surface);
               });
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    pixman_image_unref(image);
  }
  // ---- six titles ----
  {
    Buffer back;
    overlay::CTitleSuperimpose titles;
    const std::string text = "Camera 07 North Gate";  // 20 characters
    for (int n = 1; n <= 6; ++n)
      titles.SetTitle(kH, kW, n, text, 20 + (n - 1) % 2 * 300, 20 + (n - 1) * 75, 0, "Arial", 48, 0xFFFFFF, 0x000000, 1);
    // The reference: the face and em size the titles' font resolves to.
    SelectObject(back.dc, titles.title(1).font);
    TEXTMETRICA tm{};
    GetTextMetrics(back.dc, &tm);
    const double em = tm.tmHeight - tm.tmInternalLeading;
    const ResolvedFace face = ResolveFontFace("Arial", FW_BOLD, false);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(back.pixels),
                                                                  CAIRO_FORMAT_RGB24, kW, kH, kW * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, face.family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, em);
    Compare("titles_6_bold_1920x1080", "cairo 30 text runs", 1.5, [&] { titles.Draw(back.dc); },
            [&] {
              for (int n = 1; n <= 6; ++n) {
                const double x = titles.title(n).scaled_x, y = titles.title(n).scaled_y + tm.tmAscent;
                static constexpr int kOff[5][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {0, 0}};
                for (int k = 0; k < 5; ++k) {
                  const double c = k == 4 ? 1.0 : 0.0;
                  cairo_set_source_rgb(cr, c, c, c);
                  cairo_move_to(cr, x + kOff[k][0], y + kOff[k][1]);
                  cairo_show_text(cr, text.c_str());
                }
              }
              cairo_surface_flush(surface);
            });
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // ---- eight mosaics ----
  {
    Buffer back;
    overlay::CFaceFrameView faces;
    std::vector<RECT> rects;
    for (int i = 0; i < 8; ++i) {
      const LONG l = 60 + (i % 4) * 460, t = 100 + (i / 4) * 500;
      rects.push_back(RECT{l, t, l + 200, t + 200});
    }
    cv::Mat buffer(kH, kW, CV_8UC4, back.pixels), small;
    Compare("mosaic_8_200x200", "cv::resize AREA down+NEAREST up", 2.0,
            [&] {
              for (const RECT& r : rects) faces.DrawMosaic(back.dc, r, 10, 10);
            },
            [&] {
              for (const RECT& r : rects) {
                cv::Mat roi = buffer(cv::Rect(r.left, r.top, 200, 200));
                cv::resize(roi, small, cv::Size(20, 20), 0, 0, cv::INTER_AREA);
                cv::resize(small, roi, roi.size(), 0, 0, cv::INTER_NEAREST);
              }
            });
  }
  return 0;
}
