// Printer DCs on cairo PDF surfaces, sent through libcups or written to a
// file, and the print dialog's choice of a destination.
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "gdi/gdi_internal.h"
#include "plat/dialogs.h"
#include "plat/file_write.h"
#include "plat/print.h"
#include "plat/settings.h"
#include "plat/trace.h"

namespace plat {
namespace gdi {

constexpr int kDotsPerInch = 300;
constexpr int kConnectTimeout_ms = 5000;

// Media in hundredths of a millimetre, as CUPS gives it.
struct Media {
  int width = 21000, length = 29700;
  int left = 0, right = 0, top = 0, bottom = 0;
};

int HundredthsToDots(int hundredths_mm) {
  return static_cast<int>(std::lround(hundredths_mm * static_cast<double>(kDotsPerInch) / 2540.0));
}

struct PrinterDevice {
  std::string destination;
  bool to_file = false;
  Media media;
  HFONT font = nullptr;  // the DC's first font, owned here

  // CUPS destinations.
  cups_dest_t* dest = nullptr;
  http_t* http = nullptr;
  cups_dinfo_t* info = nullptr;
  int job_id = 0;

  // The document under way.
  bool doc_open = false, page_open = false;
  std::string doc_name;
  std::string pdf;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;

  ~PrinterDevice() {
    if (doc_open) Abort();
    Disconnect();
    if (dest) cupsFreeDests(1, dest);
    if (font) DeleteObject(font);
  }

  int width_dots() const { return HundredthsToDots(media.width - media.left - media.right); }
  int height_dots() const { return HundredthsToDots(media.length - media.top - media.bottom); }

  bool Connect() {
    if (http) return true;
    if (!dest) return false;
    const bool by_uri = cupsGetOption("device-uri", dest->num_options, dest->options) != nullptr;
    char resource[1024];
    http = cupsConnectDest(dest, by_uri ? CUPS_DEST_FLAGS_DEVICE : CUPS_DEST_FLAGS_NONE, kConnectTimeout_ms, nullptr,
                           resource, sizeof resource, nullptr, nullptr);
    if (!http) return false;
    info = cupsCopyDestInfo(http, dest);
    if (!info) {
      Disconnect();
      return false;
    }
    return true;
  }
  void Disconnect() {
    if (info) cupsFreeDestInfo(info);
    info = nullptr;
    if (http) httpClose(http);
    http = nullptr;
  }

  // The destination's default media; A4 without margins when it has none.
  void ReadMedia() {
    if (!Connect()) return;
    cups_size_t size{};
    if (cupsGetDestMediaDefault(http, dest, info, 0, &size) && size.width > 0 && size.length > 0 &&
        size.left + size.right < size.width && size.top + size.bottom < size.length)
      media = Media{size.width, size.length, size.left, size.right, size.top, size.bottom};
  }

  static cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }

  int Start(const std::string& name) {
    if (doc_open) return SP_ERROR;
    if (!to_file) {
      if (!Connect()) return SP_ERROR;
      int id = 0;
      if (cupsCreateDestJob(http, dest, info, &id, name.c_str(), 0, nullptr) != IPP_STATUS_OK || id <= 0) {
        TraceF("print: job not created on %s: %s", destination.c_str(), cupsLastErrorString());
        return SP_ERROR;
      }
      job_id = id;
    } else {
      job_id = 1;
    }
    pdf.clear();
    const double pt = 72.0 / 2540.0;
    surface = cairo_pdf_surface_create_for_stream(Collect, &pdf, media.width * pt, media.length * pt);
    cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      Abort();
      return SP_ERROR;
    }
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, name.c_str());
    // Device dots from the printable area's top left.
    cairo_scale(cr, 72.0 / kDotsPerInch, 72.0 / kDotsPerInch);
    cairo_translate(cr, HundredthsToDots(media.left), HundredthsToDots(media.top));
    doc_open = true;
    doc_name = name;
    return job_id;
  }

  void Abort() {
    if (!to_file && http && job_id > 0) cupsCancelDestJob(http, dest, job_id);
    Release();
  }
  void Release() {
    if (cr) cairo_destroy(cr);
    cr = nullptr;
    if (surface) cairo_surface_destroy(surface);
    surface = nullptr;
    doc_open = page_open = false;
    job_id = 0;
    pdf.clear();
  }

  int Finish() {
    cairo_destroy(cr);
    cr = nullptr;
    cairo_surface_finish(surface);
    const bool made = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    surface = nullptr;
    bool sent = false;
    if (made && to_file) {
      sent = ReplaceFile(destination, pdf.data(), pdf.size()) == ReplaceResult::kWritten;
    } else if (made) {
      sent = cupsStartDestDocument(http, dest, info, job_id, doc_name.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1) ==
                 HTTP_STATUS_CONTINUE &&
             cupsWriteRequestData(http, pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE &&
             cupsFinishDestDocument(http, dest, info) == IPP_STATUS_OK;
      if (!sent) {
        TraceF("print: document not sent to %s: %s", destination.c_str(), cupsLastErrorString());
        cupsCancelDestJob(http, dest, job_id);
      }
    }
    job_id = 0;
    doc_open = page_open = false;
    pdf.clear();
    return sent ? 1 : SP_ERROR;
  }

};

// Logical units of the DC's mapping mode to device dots.
struct Mapping {
  bool lometric;
  double X(double x) const { return lometric ? x * kDotsPerInch / 254.0 : x; }
  double Y(double y) const { return lometric ? -y * kDotsPerInch / 254.0 : y; }
  double Length(double v) const { return lometric ? v * kDotsPerInch / 254.0 : v; }
};

namespace {

PrinterDevice* PageOf(Dc& dc) {
  PrinterDevice* p = dc.printer.get();
  return p && p->doc_open && p->page_open ? p : nullptr;
}

bool EndsWithPdf(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".pdf") == 0;
}

}  // namespace

int PrinterDeviceCaps(const Dc& dc, int index) {
  const PrinterDevice& p = *dc.printer;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kDotsPerInch;
    case HORZRES:
      return p.width_dots();
    case VERTRES:
      return p.height_dots();
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

BOOL PrinterTextOut(Dc& dc, int x, int y, const std::string& utf8) {
  PrinterDevice* p = PageOf(dc);
  if (!p) return FALSE;
  cairo_t* cr = p->cr;
  const Mapping map{dc.s.map_mode == MM_LOMETRIC};
  const LOGFONTA& log = dc.s.font->log;
  cairo_save(cr);
  cairo_set_font_face(cr, FontFace(log));
  cairo_set_font_size(cr, map.Length(FontPixelSize(log)));
  cairo_font_extents_t fe;
  cairo_text_extents_t te;
  cairo_font_extents(cr, &fe);
  cairo_text_extents(cr, utf8.c_str(), &te);
  double dx = map.X(x), dy = map.Y(y);
  const UINT align = dc.s.text_align;
  if ((align & TA_CENTER) == TA_CENTER)
    dx -= te.x_advance / 2;
  else if (align & TA_RIGHT)
    dx -= te.x_advance;
  if ((align & TA_BASELINE) == TA_BASELINE) {
  } else if (align & TA_BOTTOM) {
    dy -= fe.descent;
  } else {
    dy += fe.ascent;
  }
  const COLORREF c = dc.s.text_color;
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
  cairo_move_to(cr, dx, dy);
  cairo_show_text(cr, utf8.c_str());
  cairo_restore(cr);
  return TRUE;
}

BOOL PrinterStretch(Dc& dc, int x, int y, int w, int h, const PixelView& src, int sx, int sy, int sw, int sh,
                    DWORD rop) {
  PrinterDevice* p = PageOf(dc);
  if (!p || rop != SRCCOPY || src.empty() || sw == 0 || sh == 0 || w == 0 || h == 0) return FALSE;
  // A negative source extent mirrors, as on other DCs.
  if (sw < 0) sx += sw, sw = -sw, x += w, w = -w;
  if (sh < 0) sy += sh, sh = -sh, y += h, h = -h;
  if (sx < 0 || sy < 0 || sx + static_cast<long long>(sw) > src.width || sy + static_cast<long long>(sh) > src.height)
    return FALSE;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return FALSE;
  }
  cairo_surface_flush(image);
  unsigned char* bits = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int r = 0; r < sh; ++r)
    std::memcpy(bits + static_cast<std::size_t>(r) * stride, src.Row(sy + r) + sx, static_cast<std::size_t>(sw) * 4);
  cairo_surface_mark_dirty(image);
  const Mapping map{dc.s.map_mode == MM_LOMETRIC};
  const double x0 = map.X(x), y0 = map.Y(y);
  const double x1 = map.X(static_cast<double>(x) + w), y1 = map.Y(static_cast<double>(y) + h);
  cairo_t* cr = p->cr;
  cairo_save(cr);
  cairo_translate(cr, x0, y0);
  cairo_scale(cr, (x1 - x0) / sw, (y1 - y0) / sh);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, sw, sh);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  return TRUE;
}

}  // namespace gdi

namespace {

gdi::PrinterDevice* DeviceOf(HDC hdc) {
  gdi::Dc* dc = gdi::LookupDc(hdc);
  return dc ? dc->printer.get() : nullptr;
}

}  // namespace

std::optional<std::string> PrintDlg(HWND) {
  if (std::optional<std::string> answer = TakeScriptedAnswer()) {
    if (*answer == "cancel" || answer->empty()) return std::nullopt;
    return answer;
  }
  std::string chosen = PrinterDestination();
  if (chosen.empty()) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest && dest->name) chosen = dest->name;
    if (dest) cupsFreeDests(1, dest);
  }
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

HDC CreatePrinterDC(const std::string& destination) {
  if (destination.empty()) return nullptr;
  auto device = std::make_shared<gdi::PrinterDevice>();
  device->destination = destination;
  if (gdi::EndsWithPdf(destination)) {
    device->to_file = true;
  } else {
    const bool uri = destination.rfind("ipp://", 0) == 0 || destination.rfind("ipps://", 0) == 0;
    device->dest = uri ? cupsGetDestWithURI(nullptr, destination.c_str())
                       : cupsGetNamedDest(CUPS_HTTP_DEFAULT, destination.c_str(), nullptr);
    if (!device->dest) return nullptr;
    device->ReadMedia();
  }
  // 42 logical units: 4.2 mm in MM_LOMETRIC, 10 points at the device's dots.
  device->font = CreateFont(-42, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
  HDC dc = gdi::NewPrinterDc(device);
  if (dc && device->font) SelectObject(dc, device->font);
  return dc;
}

int StartDoc(HDC dc, const DOCINFO& info) {
  gdi::PrinterDevice* p = DeviceOf(dc);
  return p ? p->Start(info.doc_name) : SP_ERROR;
}

int StartPage(HDC dc) {
  gdi::PrinterDevice* p = DeviceOf(dc);
  if (!p || !p->doc_open || p->page_open) return SP_ERROR;
  p->page_open = true;
  return 1;
}

int EndPage(HDC dc) {
  gdi::PrinterDevice* p = DeviceOf(dc);
  if (!p || !p->page_open) return SP_ERROR;
  cairo_show_page(p->cr);
  p->page_open = false;
  return 1;
}

int EndDoc(HDC dc) {
  gdi::PrinterDevice* p = DeviceOf(dc);
  if (!p || !p->doc_open || p->page_open) return SP_ERROR;
  return p->Finish();
}

int AbortDoc(HDC dc) {
  gdi::PrinterDevice* p = DeviceOf(dc);
  if (!p || !p->doc_open) return SP_ERROR;
  p->Abort();
  return 1;
}

}  // namespace plat
