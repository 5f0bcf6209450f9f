// The frame display: DrawImage, the view-mode layout, the electronic zoom and
// its panning, the view-size operations, the stream-status counters and the
// properties that set them. All drawing state is guarded by m_csFrame
// (re-entrant on one thread).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;

namespace {

// Truncation is toward zero, so -7.9 gives -7. The pixel arithmetic below relies on this for
// negative offsets as well as for sizes.
LONG Trunc(double v) { return static_cast<LONG>(std::trunc(v)); }
constexpr LONG Width(const RECT& r) { return r.right - r.left; }
constexpr LONG Height(const RECT& r) { return r.bottom - r.top; }
// Exact comparison works because whole numbers this small have exact double values.
// SetEleZoomFactor uses the answer to tell a factor from a step.
constexpr bool IsZoomFactor(double v) { return v == 1.0 || v == 2.0 || v == 3.0 || v == 4.0; }

// An offset not above 0 is raised to -trunc(limit) at least; above 0 it is
// 0. A negative limit (the view wider than the zoomed picture) gives 0, never
// a positive offset.
LONG ClampOffset(LONG offset, double limit) { return offset > 0 ? 0 : std::min<LONG>(0, std::max(offset, -Trunc(limit))); }

void FillColor(HDC dc, const RECT& rect, LONG color) {
  HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(color));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

// ---- layout ------------------------------------------------------------------

RECT CQuenlarkCtrl::ZoomedRect(const RECT& r, LONG w, LONG h, double zoom) {
  // The zoomed size is centred on r and cut off at its edges. With r 640x480 at the origin, a
  // 640x360 picture gives {0, 60, 640, 420} at zoom 1 and all of r at zoom 2. The halves are whole
  // numbers, so an odd size comes out one pixel smaller.
  const LONG a = Trunc(w * zoom) / 2, f = Trunc(h * zoom);
  const LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  return RECT{std::max(r.left, cx - a), std::max(r.top, cy - f / 2), std::min(r.right, cx + a),
              std::min(r.bottom, cy + f / 2)};
}

// On false neither output is written, so callers must keep their previous layout. The rectangle
// says where the picture goes on screen; mode_size is its size before zoom and, in modes 3 and 4,
// before clipping, which the offset limits build on.
bool CQuenlarkCtrl::ViewModeLayout(const RECT& r, SIZE picture, int mode, double zoom, RECT* out, SIZE* mode_size) {
  const LONG W = picture.cx, H = picture.cy, rw = Width(r), rh = Height(r);
  if (W <= 0 || H <= 0 || mode < 1 || mode > 4) return false;
  const LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  switch (mode) {
    case 1:
      *out = r;
      *mode_size = SIZE{rw, rh};
      return true;
    case 2: {
      // Mode 2 keeps the aspect ratio, trying the full width first and turning to the full height
      // if the result is too tall. In an 800x600 area a 640x320 picture gets h = 400 and the rows
      // 100 to 500; a 320x640 picture would need h = 1600, so d = 300 and the columns are 250 to
      // 550. Writing the far edge as d - d / 2 keeps odd sizes whole.
      const LONG h = Trunc(static_cast<double>(rw) / W * H);
      if (rh < h) {
        const LONG d = Trunc(static_cast<double>(rh) / H * W);
        *out = RECT{cx - d / 2, r.top, cx + d - d / 2, r.bottom};
      } else {
        *out = RECT{r.left, cy - h / 2, r.right, cy + h - h / 2};
      }
      *mode_size = SIZE{Width(*out), Height(*out)};
      return true;
    }
    case 3: {
      // Mode 3 starts from the same fit as mode 2, then enlarges it by the zoom. The size reported
      // stays the unzoomed fit, because the pan and zoom code multiplies it by the factor itself.
      LONG g = rw, h = Trunc(static_cast<double>(g) / W * H);
      if (rh < h) {
        g = Trunc(static_cast<double>(rh) / H * W);
        h = rh;
      }
      *out = ZoomedRect(r, g, h, zoom);
      *mode_size = SIZE{g, h};
      return true;
    }
    // Mode 4 shows picture pixels one to one, centred and clipped to the area. Zoom plays no part
    // here.
    default:
      *out = RECT{std::max(r.left, cx - W / 2), std::max(r.top, cy - H / 2), std::min(r.right, cx + W / 2),
                  std::min(r.bottom, cy + H / 2)};
      *mode_size = SIZE{W, H};
      return true;
  }
}

// This is the displayed size at zoom 1. In a view mode it must come from m_szMode, since the view
// members may already hold the zoomed and clipped rectangle.
void CQuenlarkCtrl::GetImageSize(LONG* width, LONG* height) {
  AutoLock lock(m_csFrame);
  // The JPEG player's view size for JPEG arrives with the player; until then
  // the control's view size serves every codec.
  const bool mode = m_nViewMode >= 1 && m_nViewMode <= 4;
  *width = mode ? m_szMode.cx : m_nViewWidth;
  *height = mode ? m_szMode.cy : m_nViewHeight;
}

// Values other than 0 and 6 go to GDI unchanged as stretch modes, which is why
// put_InterpolationMode limits what can be stored. Value 6 chooses by image format: COLORONCOLOR
// for 0, HALFTONE for the rest.
int CQuenlarkCtrl::GetStretchMode() const {
  if (m_nInterpolationMode == 0) return COLORONCOLOR;
  if (m_nInterpolationMode == 6) return m_nImageFormat == 0 ? COLORONCOLOR : HALFTONE;
  return static_cast<int>(m_nInterpolationMode);
}

// Finds the part of the frame bitmap to be stretched into the picture rectangle. On false the
// source is left untouched and DrawImage skips the stretch.
bool CQuenlarkCtrl::SourceRect(const RECT& picture, RECT* source) {
  // Nothing for JPEG without a player. The player mirrors the control's
  // offset and zoom (written together), so both codecs read the control's.
  if (m_nImageFormat == 0 && !m_pJpegView) return false;
  LONG dw = 0, dh = 0;
  GetImageSize(&dw, &dh);
  // These checks also protect the divisions below: sx and sy can't be zero once the display size,
  // the zoom and the picture size are all non-zero.
  if (m_nImageWidth <= 0 || m_nImageHeight <= 0 || dw <= 0 || dh <= 0 || m_dZoom == 0 || m_nPictureWidth <= 0 ||
      m_nPictureHeight <= 0)
    return false;
  // In object-frame layout the back buffer receives the unzoomed, unpanned picture, and
  // BlitBackBuffer applies zoom and offset afterwards. Applying them here too would count them
  // twice.
  const bool frames = ObjectFrameLayout();
  const double zoom = frames ? 1.0 : m_dZoom;
  const POINT off = frames ? POINT{0, 0} : m_ptImageOffset;
  const LONG pw = Width(picture), ph = Height(picture);
  if (m_nViewMode == 4) {
    *source = RECT{-off.x, -off.y, pw - off.x, ph - off.y};
  } else if (zoom > 1.0) {
    // sx and sy are screen pixels per picture pixel. With a display width of 640, zoom 2 and a
    // 1280-pixel picture, sx is 1, so an offset of -320 and a 640-pixel rectangle select columns
    // 320 to 960. Adding 0.5 makes the truncation round to nearest for offsets at or below 0.
    const double sx = dw * zoom / m_nPictureWidth, sy = dh * zoom / m_nPictureHeight;
    const LONG left = Trunc(0.5 - off.x / sx), top = Trunc(0.5 - off.y / sy);
    *source = RECT{left, top, left + Trunc(pw / sx), top + Trunc(ph / sy)};
  } else {
    *source = RECT{0, 0, m_nPictureWidth, m_nPictureHeight};
  }
  return true;
}

// ---- DrawImage -----------------------------------------------------------------

LONG CQuenlarkCtrl::DrawImage(const BITMAPINFOHEADER* caller_header, const void* pixels, int new_frame) {
  return DrawImageOf(caller_header, pixels, new_frame,
                     caller_header ? SIZE{caller_header->biWidth, caller_header->biHeight} : SIZE{0, 0});
}

int CQuenlarkCtrl::DecodeEighthsFor(LONG width, LONG height) {
  AutoLock lock(m_csFrame);
  if (m_nFishEyeDecodeEnabled == 1) return 8;
  // A size not drawn yet: the smallest, which the drawing refuses when the
  // view needs more (its layout then gives the scale).
  if (width != m_szScaleSource.cx || height != m_szScaleSource.cy) return 1;
  return static_cast<int>(m_nDecodeEighths);
}

LONG CQuenlarkCtrl::DrawImageOf(const BITMAPINFOHEADER* caller_header, const void* pixels, int new_frame,
                                SIZE source_size) {
  AutoLock lock(m_csFrame);
  // 1. The target window and its client rectangle.
  const bool view_window = m_hViewWnd && IsWindow(m_hViewWnd);
  HWND target = view_window ? m_hViewWnd : m_hWnd;
  if (!target || !IsWindow(target)) return 1;
  RECT client{};
  GetClientRect(target, &client);
  HDC window = GetDC(target);
  if (!window) return 1;
  // A local copy: the caller's header stays as it was.
  BITMAPINFO info{};
  const bool picture = caller_header && pixels && caller_header->biWidth > 0 && caller_header->biHeight > 0 &&
                       caller_header->biBitCount == 32;
  if (picture) info.bmiHeader = *caller_header;
  // A smaller picture stands for one of source_size: that is the picture
  // size, and its pixels cover the same rectangles scaled.
  const bool reduced =
      picture && source_size.cx > 0 && source_size.cy > 0 &&
      (source_size.cx != info.bmiHeader.biWidth || source_size.cy != info.bmiHeader.biHeight);
  auto give_up = [&] {
    ReleaseDC(target, window);
    return 0;
  };
  // Fish-eye correction works on the full picture.
  if (reduced && m_nFishEyeDecodeEnabled == 1) return give_up();
  // 2. (The motion-detection areas and the stream status counters follow the
  //    layout, so that a picture too small for it leaves no trace; the areas
  //    keep the view position from before it.)
  const POINT areas_at{m_nViewWidthPos, m_nViewHeightPos};
  // 4. The back context.
  HDC back = CreateCompatibleDC(window);
  // 5. The picture: its size becomes the picture size. A corrected picture
  //    replaces the pixels and the local header's size. It is stretched
  //    straight from the caller's pixels (step 8): a repaint brings them again.
  bool have_pixels = false;
  if (picture) {
    m_nImageWidth = reduced ? source_size.cx : info.bmiHeader.biWidth;
    m_nImageHeight = reduced ? source_size.cy : info.bmiHeader.biHeight;
    if (m_nFishEyeDecodeEnabled == 1) {
      long cw = 0, ch = 0;
      if (const std::uint8_t* corrected = m_fishEye.Correct(static_cast<const std::uint8_t*>(pixels), m_nImageWidth,
                                                            m_nImageHeight, FishEyeGeometry(), &cw, &ch)) {
        pixels = corrected;
        info.bmiHeader.biWidth = cw;
        info.bmiHeader.biHeight = ch;
        info.bmiHeader.biSizeImage = 0;
      }
    }
    m_nPictureWidth = reduced ? source_size.cx : info.bmiHeader.biWidth;
    m_nPictureHeight = reduced ? source_size.cy : info.bmiHeader.biHeight;
    have_pixels = info.bmiHeader.biSize >= sizeof(BITMAPINFOHEADER) && info.bmiHeader.biCompression == BI_RGB &&
                  m_nPictureWidth > 0 && m_nPictureHeight > 0;
  }
  // 6. The picture rectangle.
  RECT rect{m_nViewWidthPos, m_nViewHeightPos, m_nViewWidthPos + m_nViewWidth, m_nViewHeightPos + m_nViewHeight};
  if (view_window && m_nViewMode >= 1 && m_nViewMode <= 4) {
    RECT laid{};
    SIZE mode_size{};
    if (ViewModeLayout(client, SIZE{m_nPictureWidth, m_nPictureHeight}, m_nViewMode,
                       ObjectFrameLayout() ? 1.0 : m_dZoom, &laid, &mode_size)) {
      m_szMode = mode_size;
      rect = laid;
      m_nViewWidthPos = laid.left;
      m_nViewHeightPos = laid.top;
      if (Width(laid) != m_nViewWidth) ApplyViewWidth(Width(laid));
      if (Height(laid) != m_nViewHeight) ApplyViewHeight(Height(laid));
      if (ObjectFrameLayout() && m_nViewMode == 4) {
        ResizeBackBuffer(std::max(m_nPictureWidth, Width(client)), std::max(m_nPictureHeight, Height(client)));
        const LONG left = m_nPictureWidth <= m_nClientWidth ? (m_nClientWidth - m_nPictureWidth) / 2 : 0;
        const LONG top = m_nPictureHeight <= m_nClientHeight ? (m_nClientHeight - m_nPictureHeight) / 2 : 0;
        rect = RECT{left, top, left + m_nPictureWidth, top + m_nPictureHeight};
      }
    }
  }
  // In object-frame layout the overlays learn the picture display size.
  if (ObjectFrameLayout()) {
    LONG dw = 0, dh = 0;
    GetImageSize(&dw, &dh);
    TellAvmdDisplaySize(dw, dh);
    TellOverlayLayout(true);
  }
  // 7. The source rectangle; the back buffer (made at the client size when
  //    no resize made it yet).
  RECT source{};
  const bool drawable = SourceRect(rect, &source);
  if (!m_hBackBuffer) ResizeBackBuffer(Width(client), Height(client));
  if (m_hBackBuffer) SelectObject(back, m_hBackBuffer);
  if (have_pixels && drawable) {
    // The scale a decoder may give the next picture of this size: the
    // fewest eighths that keep a picture pixel per view pixel in both axes.
    const long long sw = Width(source), sh = Height(source), vw = Width(rect), vh = Height(rect);
    int eighths = 1;
    while (eighths < 8 && (eighths * sw < 8 * vw || eighths * sh < 8 * vh)) ++eighths;
    m_nDecodeEighths = eighths;
    m_szScaleSource = SIZE{m_nPictureWidth, m_nPictureHeight};
    if (reduced && (sw * info.bmiHeader.biWidth < vw * m_nPictureWidth ||
                    sh * info.bmiHeader.biHeight < vh * m_nPictureHeight)) {
      DeleteDC(back);
      return give_up();
    }
  }
  // 2. The motion-detection areas, onto the window before the picture: what
  //    they paint leaves the clip, so the picture never covers them.
  if (m_nVmdEnable != 0) m_vmdAreaList.DrawAll(window, areas_at);
  // 3. The stream status counters.
  if (new_frame == 1 && m_nShowStreamStatus != 0) {
    UpdateStreamStatus();
    CountDisplayRate();
  }
  // 8. Stretch, then the overlay pass into the back buffer.
  if (have_pixels && drawable && m_hBackBuffer) {
    SetStretchBltMode(back, GetStretchMode());
    // The source rectangle is top-down, in picture coordinates; the pixels'
    // own rectangle is the same part of them (scaled when reduced). A
    // bottom-up DIB's source y counts from its bottom row.
    const LONG pw = info.bmiHeader.biWidth, ph = info.bmiHeader.biHeight;
    auto scale = [](LONG v, LONG to, LONG from) {
      return to == from ? v : static_cast<LONG>(std::lround(static_cast<double>(v) * to / from));
    };
    const LONG left = scale(source.left, pw, m_nPictureWidth), right = scale(source.right, pw, m_nPictureWidth);
    const LONG top = scale(source.top, ph, m_nPictureHeight), bottom = scale(source.bottom, ph, m_nPictureHeight);
    StretchDIBits(back, 0, 0, Width(rect), Height(rect), left, ph - bottom, right - left, bottom - top, pixels, &info,
                  DIB_RGB_COLORS, SRCCOPY);
    m_szDrawn = SIZE{m_nViewWidth, m_nViewHeight};
    DrawOverlayPass(back, rect);
    DrawMicMark(back);
  }
  // 9. The blit, or BackColor in the back buffer while its size is stale.
  if (m_szDrawn.cx == m_nViewWidth) {
    BlitBackBuffer(window, back, rect);
    m_nVisibleRight = std::min(m_nViewWidthPos + m_nViewWidth, m_nClientWidth);
    m_nVisibleBottom = std::min(m_nViewHeightPos + m_nViewHeight, m_nClientHeight);
    ExcludeClipRect(window, rect.left, rect.top, rect.right, rect.bottom);
  } else {
    FillColor(back, RECT{0, 0, Width(rect), Height(rect)}, m_nBackColor);
  }
  // 10. BackColor around the picture.
  FillColor(window, client, m_nBackColor);
  SelectClipRgn(window, nullptr);
  DeleteDC(back);
  ReleaseDC(target, window);
  return 1;
}

void CQuenlarkCtrl::DrawOverlayPass(HDC back, const RECT& picture) {
  // In drawing order, each given the back buffer and the picture rectangle:
  // the advanced motion-detection view, face frames, sound meter, titles,
  // then the mask grid.
  using OverlayPainter = void (CQuenlarkCtrl::*)(HDC, const RECT&);
  static constexpr OverlayPainter kOverlayPass[] = {&CQuenlarkCtrl::DrawAvmd, &CQuenlarkCtrl::DrawFaceFrames,
                                                    &CQuenlarkCtrl::DrawSoundMeter, &CQuenlarkCtrl::DrawTitles,
                                                    &CQuenlarkCtrl::DrawMask};
  for (OverlayPainter paint : kOverlayPass) (this->*paint)(back, picture);
}

void CQuenlarkCtrl::BlitBackBuffer(HDC window, HDC back, const RECT& p) {
  const LONG pw = Width(p), ph = Height(p);
  const bool frames = ObjectFrameLayout();
  if (frames && m_nViewMode == 4) {
    // The offset is zero or negative after clamping, so its negation is the first buffer column
    // and row to show.
    BitBlt(window, p.left, p.top, pw, ph, back, -m_ptImageOffset.x, -m_ptImageOffset.y, SRCCOPY);
  } else if (!frames || m_dZoom == 1.0) {
    // Outside object-frame layout the buffer already contains the zoomed and panned picture, so it
    // is copied one to one from the origin.
    BitBlt(window, p.left, p.top, pw, ph, back, 0, 0, SRCCOPY);
  } else {
    // Zoom is applied here by reading a smaller part of the buffer. At zoom 2 with an offset of
    // -320 and a width of 640, columns 160 to 480 are stretched over the destination.
    RECT dst = p;
    LONG w = m_szDrawn.cx, h = m_szDrawn.cy;
    if (m_nViewMode == 3 && m_hViewWnd) {
      RECT view{};
      GetClientRect(m_hViewWnd, &view);
      // The rectangle passed in was laid out at zoom 1 for this case, so the zoomed destination is
      // computed again. Source and destination use the same size, which keeps the scale equal to
      // the zoom.
      dst = ZoomedRect(view, m_szMode.cx, m_szMode.cy, m_dZoom);
      w = Width(dst);
      h = Height(dst);
    }
    SetStretchBltMode(window, GetStretchMode());
    StretchBlt(window, dst.left, dst.top, Width(dst), Height(dst), back, -Trunc(m_ptImageOffset.x / m_dZoom),
               -Trunc(m_ptImageOffset.y / m_dZoom), Trunc(w / m_dZoom), Trunc(h / m_dZoom), SRCCOPY);
  }
  // The text is drawn on the window after the blit, so it is neither stretched with the picture
  // nor left in the back buffer for later repaints.
  if (m_nShowStreamStatus == 2) DrawStreamStatus(window, p);
}

void CQuenlarkCtrl::DrawStreamStatus(HDC window, const RECT& p) {
  HFONT font = CreatePointFont(MulDiv(140, 72, GetDeviceCaps(window, LOGPIXELSY)), "Arial", window);
  HGDIOBJ old_font = font ? SelectObject(window, font) : nullptr;
  SetBkMode(window, TRANSPARENT);
  SetTextColor(window, 0xFF00FF);
  char rows[7][48];
  std::snprintf(rows[0], sizeof rows[0], "%s", m_nImageFormat == 1 ? "MPEG4" : m_nImageFormat == 2 ? "H.264" : "JPEG");
  std::snprintf(rows[1], sizeof rows[1], "%.0f fps", static_cast<double>(m_nMaxViewRate));
  std::snprintf(rows[2], sizeof rows[2], "%.1f fps", static_cast<double>(m_status.receive_rate_fps));
  std::snprintf(rows[3], sizeof rows[3], "%.1f fps", static_cast<double>(m_status.draw_rate_fps));
  // MaxBitRate: for JPEG only the player keeps it.
  const LONG max_bit_rate = m_nImageFormat == 0 && m_pJpegView ? m_pJpegView->GetMaxBitRate() : m_nMaxBitRate;
  std::snprintf(rows[4], sizeof rows[4], "%.0f kbps", static_cast<double>(max_bit_rate));
  std::snprintf(rows[5], sizeof rows[5], "%.0f kbps", static_cast<double>(m_status.bit_rate_kbps));
  std::snprintf(rows[6], sizeof rows[6], "0");
  const LONG band = Height(p) / 7;
  for (int i = 0; i < 7; ++i) {
    RECT r{p.left, i * Height(p) / 7, p.right, i * Height(p) / 7 + band};
    DrawText(window, rows[i], -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  }
  if (old_font) SelectObject(window, old_font);
  if (font) DeleteObject(font);
}

LONG CQuenlarkCtrl::ResizeBackBuffer(LONG width, LONG height) {
  AutoLock lock(m_csFrame);
  // A size that isn't positive changes nothing and still gives 1. The result is 0 only when the
  // existing bitmap can't be queried.
  if (width <= 0 || height <= 0) return 1;
  HDC window = m_hWnd ? GetDC(m_hWnd) : nullptr;
  LONG result = 1;
  if (!m_hBackBuffer) {
    m_hBackBuffer = CreateCompatibleBitmap(window, width, height);
  } else {
    BITMAP old{};
    if (GetObject(m_hBackBuffer, sizeof old, &old) != sizeof old) {
      result = 0;
    } else if (old.bmWidth != width || old.bmHeight != height) {
      HBITMAP resized = CreateCompatibleBitmap(window, width, height);
      HDC from = CreateCompatibleDC(window), to = CreateCompatibleDC(window);
      if (resized && SelectObject(from, m_hBackBuffer) && SelectObject(to, resized)) {
        SetStretchBltMode(to, GetStretchMode());
        // The old contents are stretched into the new bitmap, so a repaint before the next frame
        // still has a picture to show.
        StretchBlt(to, 0, 0, width, height, from, 0, 0, old.bmWidth, old.bmHeight, SRCCOPY);
      }
      // Both contexts go before the old bitmap is deleted, which releases it from its selection.
      // If the new bitmap couldn't be created, the old one stays in use.
      DeleteDC(from);
      DeleteDC(to);
      if (resized) {
        DeleteObject(m_hBackBuffer);
        m_hBackBuffer = resized;
      }
    }
  }
  if (window) ReleaseDC(m_hWnd, window);
  return result;
}

void CQuenlarkCtrl::Redraw() {
  // This only marks the control's window for repainting; nothing is drawn during the call.
  if (m_hWnd && IsWindow(m_hWnd)) InvalidateRect(m_hWnd, nullptr, TRUE);
}

// ---- zoom and pan -----------------------------------------------------------------

LONG CQuenlarkCtrl::ZoomOffset(LONG o, LONG b, LONG c, LONG d, double e, double f) {
  // o is the old offset, b the unzoomed size, c and d the new and old view sizes, e and f the new
  // and old zoom. From zoom 1 the picture is centred: 640 wide at zoom 2 in a 640 view gives -320.
  // Otherwise the point at the view's centre is kept: going from 2 to 4 at offset -320, (320 + 320
  // - 1) / 2 * 4 - 320 = 958, which gives -959.
  const LONG g = f == 1.0 ? Trunc((b * e - c) * -0.5) : -Trunc((d * 0.5 - o - 1) / f * e - c * 0.5) - 1;
  return ClampOffset(g, b * e - d);
}

void CQuenlarkCtrl::ChangeEleZoom(double value) {
  if (m_nViewMode == 4 || IsRotatedJpeg()) return;
  SetEleZoomFactor(value);
  Redraw();
}

void CQuenlarkCtrl::SetEleZoomFactor(double value) {
  AutoLock lock(m_csFrame);
  const double old = m_dZoom;
  const double z = IsZoomFactor(value) ? value : old + value;
  if (z < 1.0 || z > 4.0) return;
  const LONG old_w = m_nViewWidth, old_h = m_nViewHeight;
  RECT view{};
  const bool view_window = m_hViewWnd && IsWindow(m_hViewWnd);
  if (view_window) GetClientRect(m_hViewWnd, &view);
  if (m_nViewMode == 3 && view_window) {
    RECT laid{};
    SIZE mode_size{};
    if (ViewModeLayout(view, SIZE{m_nPictureWidth, m_nPictureHeight}, 3, ObjectFrameLayout() ? 1.0 : z, &laid,
                       &mode_size)) {
      m_szMode = mode_size;
      m_nViewWidthPos = laid.left;
      m_nViewHeightPos = laid.top;
      ApplyViewWidth(Width(laid));
      ApplyViewHeight(Height(laid));
    }
  }
  const bool mode = m_nViewMode >= 1 && m_nViewMode <= 4;
  const SIZE base = mode ? m_szMode : SIZE{m_nViewWidth, m_nViewHeight};
  SIZE now{m_nViewWidth, m_nViewHeight}, before{old_w, old_h};
  if (m_nViewMode == 3 && ObjectFrameLayout()) {
    const RECT a = ZoomedRect(view, m_szMode.cx, m_szMode.cy, z), b = ZoomedRect(view, m_szMode.cx, m_szMode.cy, old);
    now = SIZE{Width(a), Height(a)};
    before = SIZE{Width(b), Height(b)};
  }
  const LONG x = ClampOffset(ZoomOffset(m_ptImageOffset.x, base.cx, now.cx, before.cx, z, old), base.cx * z - now.cx);
  const LONG y = ClampOffset(ZoomOffset(m_ptImageOffset.y, base.cy, now.cy, before.cy, z, old), base.cy * z - now.cy);
  SetImageOffset(x, y);
  m_dZoom = z;
  m_nEleZoom = static_cast<LONG>(z);
  if (m_pJpegView) m_pJpegView->SetEleZoom(z);
  Redraw();
}

void CQuenlarkCtrl::PanEleZoom(int x, int y) {
  AutoLock lock(m_csFrame);
  LONG dw = 0, dh = 0;
  GetImageSize(&dw, &dh);
  POINT off = m_ptImageOffset;
  if (m_nViewMode == 3 && ObjectFrameLayout() && m_dZoom != 1.0 && m_hViewWnd) {
    RECT view{};
    GetClientRect(m_hViewWnd, &view);
    const RECT r = ZoomedRect(view, m_szMode.cx, m_szMode.cy, m_dZoom);
    if (x < r.left || x > r.right || y < r.top || y > r.bottom) return;
    SetImageOffset(ClampOffset(off.x + Width(r) / 2 - x, dw * m_dZoom - Width(r)),
                   ClampOffset(off.y + Height(r) / 2 - y, dh * m_dZoom - Height(r)));
    return;
  }
  // A click outside the visible part of the picture is ignored. Inside it, the offset moves so
  // that the clicked point comes to the centre, as far as the limits allow.
  if (x < m_nViewWidthPos || x > m_nVisibleRight || y < m_nViewHeightPos || y > m_nVisibleBottom) return;
  const LONG px = x - m_nViewWidthPos, py = y - m_nViewHeightPos;
  if (m_nViewMode == 4) {
    // Mode 4 has no zoom, so the limit is the view size minus the picture size. The outer minimum
    // keeps the offset at or below 0 when the picture is smaller than the view.
    off.x = std::min<LONG>(0, std::max(off.x + m_nViewWidth / 2 - px, m_nViewWidth - m_nPictureWidth));
    off.y = std::min<LONG>(0, std::max(off.y + m_nViewHeight / 2 - py, m_nViewHeight - m_nPictureHeight));
  } else if (m_dZoom != 1.0) {
    const LONG vw = m_nVisibleRight - m_nViewWidthPos, vh = m_nVisibleBottom - m_nViewHeightPos;
    // With a 640-pixel visible width, an offset of -320 and a click at 480, the new offset is -320
    // + 320 - 480 = -480, which moves that point 160 pixels left to the centre. At zoom 2 of a 640
    // display the limit is -640, so it stands.
    off.x = ClampOffset(off.x + vw / 2 - px, dw * m_dZoom - vw);
    off.y = ClampOffset(off.y + vh / 2 - py, dh * m_dZoom - vh);
  }
  if (off.x != m_ptImageOffset.x || off.y != m_ptImageOffset.y) SetImageOffset(off.x, off.y);
  Redraw();
}

void CQuenlarkCtrl::SetImageOffset(int x, int y) {
  AutoLock lock(m_csFrame);
  m_ptImageOffset = POINT{x, y};
  if (m_pJpegView) m_pJpegView->SetImageOffset(x, y);
  TellOverlayLayout(false);
}

void CQuenlarkCtrl::ApplyViewWidth(LONG width) {
  AutoLock lock(m_csFrame);
  m_nViewWidth = width;
  if (m_pJpegView) m_pJpegView->SetViewWidth(width);
  TellAvmdViewSize();
  TellOverlayLayout(false);
}

void CQuenlarkCtrl::ApplyViewHeight(LONG height) {
  AutoLock lock(m_csFrame);
  m_nViewHeight = height;
  if (m_pJpegView) m_pJpegView->SetViewHeight(height);
  TellAvmdViewSize();
  TellOverlayLayout(false);
}

void CQuenlarkCtrl::TellAvmdViewSize() { TellAvmdDisplaySize(m_nViewWidth, m_nViewHeight); }

void CQuenlarkCtrl::TellAvmdDisplaySize(LONG width, LONG height) {
  AutoLock lock(m_csFrame);
  if (!m_pAvmdView) return;
  m_pAvmdView->SetFrameDisplaySize(width, height);
  m_pAvmdView->SetSensingDisplaySize(width, height);
  m_pAvmdView->SetDepthDisplaySize(width, height);
}

bool CQuenlarkCtrl::ObjectFrameLayout() const {
  return m_pAvmdView && (m_pAvmdView->GetAvmdFrameValid() == 1 || m_pAvmdView->GetTraceLineValid() > 0);
}

void CQuenlarkCtrl::DrawAvmd(HDC back, const RECT&) {
  if (!m_pAvmdView) return;
  overlay::CAvmdView& v = *m_pAvmdView;
  // The metadata while frames, traces or auto tracking are on; then the
  // sensing figures while sensing editing is on, else the depth view while
  // depth editing is on.
  if (v.GetAvmdFrameValid() == 1 || v.GetTraceLineValid() > 0 || v.GetAutoTrackEnabled() == 1)
    v.DrawMetadata(back, nullptr, 0);
  if (v.GetSensingConfigValid() == 1)
    v.DrawSensingFigure(back);
  else if (v.GetDepthConfigValid() == 1)
    v.DrawDepth(back);
}

void CQuenlarkCtrl::ScaleImageOffset(LONG old_width, LONG old_height, LONG new_width, LONG new_height) {
  AutoLock lock(m_csFrame);
  // Zero old sizes would divide by zero, and zero new sizes would wipe out the offset for good.
  if (old_width == 0 || old_height == 0 || new_width == 0 || new_height == 0) return;
  if (m_hViewWnd && IsWindowVisible(m_hViewWnd)) return;
  // The offset keeps its proportion to the view: -100 at width 400 becomes -200 at width 800.
  m_ptImageOffset.x = Trunc(static_cast<double>(m_ptImageOffset.x) / old_width * new_width);
  m_ptImageOffset.y = Trunc(static_cast<double>(m_ptImageOffset.y) / old_height * new_height);
}

// ---- stream status ---------------------------------------------------------------

void CQuenlarkCtrl::UpdateStreamStatus() {
  // JPEG: the player's receive rates. MPEG-4 and H.264: the codec's packet
  // handler is asked. The handler pointers change only while no picture is
  // drawn (FilterStop detaches the grabber first).
  if (m_nImageFormat == 0) {
    if (!m_pJpegView) return;
    AutoLock lock(m_csFrame);
    m_status.bit_rate_kbps = m_pJpegView->GetReceiveBitRate();
    m_status.receive_rate_fps = m_pJpegView->GetReceiveFrameRate();
    return;
  }
  filters::IVideoRph* rph = nullptr;
  ComPtr<filters::IH264Rph> h264;
  if (m_nImageFormat == 1) {
    rph = m_pIMP4RTPRPH;
  } else if (m_nImageFormat == 2 && m_pH264Rph &&
             SUCCEEDED(m_pH264Rph->QueryInterface(filters::IID_IH264Rph, h264.PutVoid()))) {
    rph = h264.get();
  }
  LONG kbps = 0, mfps = 0;
  if (!rph || FAILED(rph->get_ReceiveStatus(&kbps, &mfps))) return;
  AutoLock lock(m_csFrame);
  m_status.bit_rate_kbps = kbps;
  m_status.receive_rate_fps = static_cast<float>(mfps) / 1000.0f;
}

void CQuenlarkCtrl::ClearStreamStatus() {
  AutoLock lock(m_csFrame);
  // The ring's stored rates survive the reset, while all other fields return to their defaults.
  const auto ring = m_status.ring;
  m_status = StreamStatus{};
  m_status.ring = ring;
}

void CQuenlarkCtrl::CountDisplayRate() { CountDisplayRate(timeGetTime()); }

void CQuenlarkCtrl::CountDisplayRate(DWORD now_ms) {
  AutoLock lock(m_csFrame);
  StreamStatus& s = m_status;
  ++s.window_frames;
  // The first frame only opens the measuring window and isn't counted, so the count is the number
  // of frame intervals since the start.
  if (!s.window_open) {
    s.window_open = true;
    s.window_start_ms = now_ms;
    s.window_frames = 0;
  }
  // Unsigned subtraction stays correct when the millisecond clock wraps: from 0xFFFFFF00 to
  // 0x00000100 it gives 512.
  const DWORD elapsed_ms = now_ms - s.window_start_ms;
  if (elapsed_ms < 1000) return;
  // A window closes with the first frame at or after one second, so the count is divided by the
  // real duration: 30 frames in 1200 ms make 25 fps. The displayed rate is the mean of up to five
  // such windows.
  s.ring[static_cast<std::size_t>(s.ring_next)] = static_cast<float>(s.window_frames / (elapsed_ms / 1000.0));
  s.ring_fill = std::min(s.ring_fill + 1, 5);
  s.ring_next = (s.ring_next + 1) % 5;
  float sum = 0;
  for (int i = 0; i < s.ring_fill; ++i) sum += s.ring[static_cast<std::size_t>(i)];
  s.draw_rate_fps = sum / static_cast<float>(s.ring_fill);
  s.window_start_ms = now_ms;
  s.window_frames = 0;
}

// ---- the test picture entry -------------------------------------------------------

HRESULT CQuenlarkCtrl::DrawPicture(const BITMAPINFOHEADER* header, const void* pixels) {
  if (!header || !pixels) return E_POINTER;
  constexpr LONG kMaxSide = 16384;
  // Top-down pictures, which have a negative height, are refused. The side limit keeps the pixel
  // data within 16384 * 16384 * 4 bytes, or 1 GiB, which still fits a LONG.
  if (header->biSize != sizeof(BITMAPINFOHEADER) || header->biBitCount != 32 || header->biPlanes != 1 ||
      header->biCompression != BI_RGB || header->biWidth <= 0 || header->biHeight <= 0 ||
      header->biWidth > kMaxSide || header->biHeight > kMaxSide)
    return E_INVALIDARG;
  // S_OK means that the header was accepted; it doesn't say that anything was drawn, as DrawImage
  // returns the same value when there is no window.
  DrawImage(header, pixels, 1);
  return S_OK;
}

// ---- properties --------------------------------------------------------------------

namespace {

// A getter's answer: the member under the frame lock (DrawImage may write
// the view members on a decoder's thread).
HRESULT Read(CriticalSection& frame_lock, const LONG& member, LONG* out) {
  // The member comes in by reference so that it is read after the lock is taken; passed by value,
  // it would be read before.
  if (!out) return E_POINTER;
  AutoLock lock(frame_lock);
  *out = member;
  return S_OK;
}

}  // namespace

HRESULT CQuenlarkCtrl::get_ImageFormat(LONG* value) { return Read(m_csFrame, m_nImageFormat, value); }
HRESULT CQuenlarkCtrl::put_ImageFormat(LONG value) {
  // Invalid values, and any change while m_nRunningGraph is non-zero, are ignored with S_OK, so a
  // caller has to read the property back to see whether it took effect.
  if (value < 0 || value > 2 || m_nRunningGraph != 0) return S_OK;
  AutoLock lock(m_csFrame);
  m_nImageFormat = value;
  return S_OK;
}

// The JPEG player's view size answers for JPEG once the player exists.
HRESULT CQuenlarkCtrl::get_ViewWidth(LONG* value) { return Read(m_csFrame, m_nViewWidth, value); }
HRESULT CQuenlarkCtrl::get_ViewHeight(LONG* value) { return Read(m_csFrame, m_nViewHeight, value); }

HRESULT CQuenlarkCtrl::put_ViewWidth(LONG value) { return PutViewSide(true, value); }
HRESULT CQuenlarkCtrl::put_ViewHeight(LONG value) { return PutViewSide(false, value); }

HRESULT CQuenlarkCtrl::PutViewSide(bool width, LONG value) {
  if (value < 0) return S_OK;
  AutoLock lock(m_csFrame);
  const LONG pos = width ? m_nViewWidthPos : m_nViewHeightPos;
  if (pos + value > (width ? m_nClientWidth : m_nClientHeight)) {
    LONG dw = 0, dh = 0;
    GetImageSize(&dw, &dh);
    LONG& offset = width ? m_ptImageOffset.x : m_ptImageOffset.y;
    offset = ClampOffset(offset, (width ? dw : dh) * m_dZoom - value);
  } else {
    ScaleImageOffset(m_nViewWidth, m_nViewHeight, width ? value : m_nViewWidth, width ? m_nViewHeight : value);
  }
  SetImageOffset(m_ptImageOffset.x, m_ptImageOffset.y);
  if (width)
    ApplyViewWidth(value);
  else
    ApplyViewHeight(value);
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_ViewWidthPos(LONG* value) { return Read(m_csFrame, m_nViewWidthPos, value); }
HRESULT CQuenlarkCtrl::get_ViewHeightPos(LONG* value) { return Read(m_csFrame, m_nViewHeightPos, value); }

HRESULT CQuenlarkCtrl::put_ViewWidthPos(LONG value) {
  if (value < 0 || value > 9999) return S_OK;
  AutoLock lock(m_csFrame);
  m_nViewWidthPos = value;
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::put_ViewHeightPos(LONG value) {
  if (value < 0 || value > 9999) return S_OK;
  AutoLock lock(m_csFrame);
  m_nViewHeightPos = value;
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_EleZoom(LONG* value) { return Read(m_csFrame, m_nEleZoom, value); }
HRESULT CQuenlarkCtrl::put_EleZoom(LONG value) {
  if (value < 1 || value > 4) return S_OK;
  ChangeEleZoom(static_cast<double>(value));
  TellOverlayLayout(false);
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_BackColor(LONG* value) { return Read(m_csFrame, m_nBackColor, value); }
HRESULT CQuenlarkCtrl::put_BackColor(LONG value) {
  AutoLock lock(m_csFrame);
  m_nBackColor = value;
  Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_InterpolationMode(LONG* value) { return Read(m_csFrame, m_nInterpolationMode, value); }
HRESULT CQuenlarkCtrl::put_InterpolationMode(LONG value) {
  // The gap at 5 matters because GetStretchMode hands 1 to 4 directly to GDI and treats 0 and 6
  // itself.
  if (value < 0 || value > 6 || value == 5) return S_OK;
  AutoLock lock(m_csFrame);
  m_nInterpolationMode = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_ShowStreamStatus(LONG* value) { return Read(m_csFrame, m_nShowStreamStatus, value); }
HRESULT CQuenlarkCtrl::put_ShowStreamStatus(LONG value) {
  if (value < 0 || value > 2) return S_OK;
  {
    AutoLock lock(m_csFrame);
    m_nShowStreamStatus = value;
  }
  // The packet handlers' status reports: every 5 s while shown.
  const LONG interval = value != 0 ? 5 : 0;
  if (m_nAVSyncMode != 1) {
    if (m_nImageFormat == 1 && m_pIMP4RTPRPH) m_pIMP4RTPRPH->put_StatusReportInterval(interval);
    if (m_nImageFormat == 2 && m_pIH264Rph) m_pIH264Rph->put_StatusReportInterval(interval);
  }
  filters::IAudioRph* audio = nullptr;
  if (m_nAVSyncMode == 0 && m_pAudioRph &&
      SUCCEEDED(m_pAudioRph->QueryInterface(filters::IID_IAudioRph, reinterpret_cast<void**>(&audio)))) {
    audio->put_StatusReportInterval(interval);
    audio->Release();
  }
  if (value == 0) {
    AutoLock lock(m_csFrame);
    ClearStreamStatus();
  }
  return S_OK;
}

}  // namespace quenlark
