// Fonts and text: face names resolved through fontconfig (with the project's
// aliases), glyphs drawn with cairo over FreeType.
//
// Metrics follow the classic cell model: the cell height is ascent + descent
// (rounded), a negative font height is the em size, a positive one the cell
// height. Advances are whole pixels (hinted metrics).
#include <cairo-ft.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "gdi_internal.h"

namespace plat {
namespace gdi {

// Held while fonts are matched and while the face cache is used. It is not recursive, so code that
// holds it must not call FontFace, nor UnitExtents, FontPixelSize or ScaledFont, which reach
// FontFace. It is never deleted and so stays valid during static destruction.
std::mutex& FontMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

namespace {

// Em size in pixels for a font whose lfHeight is 0.
constexpr double kDefaultEm = 12.0;

// Returns the first readable candidate: the environment override, the share directory next to the
// library, the source tree, then a path set at build time. An empty string means that none was
// readable.
std::string ConfigPath() {
  auto usable = [](const std::string& p) { return !p.empty() && access(p.c_str(), R_OK) == 0; };
  if (const char* env = std::getenv("QUENLARK_FONTS_CONF"); env && usable(env)) return env;
  Dl_info info{};
  // dladdr tells which binary holds this code. For /opt/app/lib/x.so the candidate becomes
  // /opt/app/lib/../share/quenlark/quenlark-fonts.conf, so an installed tree can be moved as a
  // whole.
  if (dladdr(reinterpret_cast<void*>(&LoadProjectFontConfig), &info) && info.dli_fname) {
    std::string lib = info.dli_fname;
    auto slash = lib.rfind('/');
    std::string dir = slash == std::string::npos ? "." : lib.substr(0, slash);
    std::string p = dir + "/../share/quenlark/quenlark-fonts.conf";
    if (usable(p)) return p;
  }
  if (const char* src = std::getenv("QUENLARK_SOURCE_DIR")) {
    std::string p = std::string(src) + "/platform/fonts/quenlark-fonts.conf";
    if (usable(p)) return p;
  }
#ifdef QUENLARK_FONTS_SOURCE_CONF
  if (usable(QUENLARK_FONTS_SOURCE_CONF)) return QUENLARK_FONTS_SOURCE_CONF;
#endif
  return {};
}

// Both callers hold FontMutex around this call. The caller owns the returned pattern and must
// destroy it; the result can be null. The project configuration is loaded first so that its
// aliases take part in the substitution below.
FcPattern* MatchFace(const char* face, int weight, bool italic) {
  LoadProjectFontConfig();
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(face && *face ? face : "Arial"));
  // There are just two weights: 600 and above is bold. FontFace builds its cache key with the same
  // threshold, and the two must change together, or fonts that differ would share a cache entry.
  FcPatternAddInteger(pat, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // FcFontMatch expects a pattern that has been through both substitutions, configuration rules
  // first and defaults second.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  return match;
}

// Checks the byte structure: the lead byte gives the length, and the bytes after it must look like
// 10xxxxxx. C3 A9 passes as a pair; E9 followed by a plain letter fails, because E9 announces
// three bytes.
bool ValidUtf8(const unsigned char* s, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    unsigned c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

struct Metrics {
  int ascent = 0, descent = 0;
  int height() const { return ascent + descent; }
};

// What the text calls need of one font (face, weight class, slant, height),
// made once: the unhinted unit extents, the em, the cell and the scaled font
// of the advances, with the advance and the glyph of every 7-bit character.
struct FontInfo {
  FontInfo() = default;
  FontInfo(const FontInfo&) = delete;
  FontInfo& operator=(const FontInfo&) = delete;
  ~FontInfo() {
    if (measure) cairo_scaled_font_destroy(measure);
  }
  cairo_font_extents_t unit{};
  double em = 0;
  Metrics metrics;
  cairo_scaled_font_t* measure = nullptr;
  double ascii[128] = {};
  unsigned long glyph[128] = {};
};

cairo_font_extents_t ComputeUnitExtents(cairo_font_face_t* face) {
  cairo_matrix_t unit, id;
  cairo_matrix_init_scale(&unit, 1000, 1000);
  cairo_matrix_init_identity(&id);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* f = cairo_scaled_font_create(face, &unit, &id, o);
  cairo_font_extents_t e;
  cairo_scaled_font_extents(f, &e);
  cairo_scaled_font_destroy(f);
  cairo_font_options_destroy(o);
  e.ascent /= 1000;
  e.descent /= 1000;
  e.height /= 1000;
  return e;
}

double EmOf(const LOGFONTA& log, const cairo_font_extents_t& unit) {
  if (log.lfHeight < 0) return -static_cast<double>(log.lfHeight);
  if (log.lfHeight == 0) return kDefaultEm;
  // Cell height: scale the em so that ascent + descent match.
  double cell = unit.ascent + unit.descent;
  return cell > 0 ? log.lfHeight / cell : log.lfHeight;
}

cairo_scaled_font_t* NewScaledFont(cairo_font_face_t* face, double em) {
  cairo_matrix_t m, id;
  cairo_matrix_init_scale(&m, em, em);
  cairo_matrix_init_identity(&id);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  cairo_scaled_font_t* f = cairo_scaled_font_create(face, &m, &id, o);
  cairo_font_options_destroy(o);
  return f;
}

// The shared description of log's font; kept for the process (a bounded set:
// dropped and remade when more than kMaxFonts are in use).
std::shared_ptr<const FontInfo> InfoOf(const LOGFONTA& log) {
  constexpr std::size_t kMaxFonts = 64;
  using Key = std::tuple<std::string, bool, bool, LONG>;
  static auto* cache = new std::map<Key, std::shared_ptr<const FontInfo>>;
  Key key{std::string(log.lfFaceName, strnlen(log.lfFaceName, LF_FACESIZE)), log.lfWeight >= 600,
          log.lfItalic != 0, log.lfHeight};
  {
    std::lock_guard<std::mutex> l(FontMutex());
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;
  }
  cairo_font_face_t* face = FontFace(log);
  auto info = std::make_shared<FontInfo>();
  info->unit = ComputeUnitExtents(face);
  info->em = EmOf(log, info->unit);
  info->metrics = {static_cast<int>(std::lround(info->unit.ascent * info->em)),
                   static_cast<int>(std::lround(info->unit.descent * info->em))};
  info->measure = NewScaledFont(face, info->em);
  for (int c = 1; c < 128; ++c) {
    const char one[2] = {static_cast<char>(c), 0};
    cairo_text_extents_t e;
    cairo_scaled_font_text_extents(info->measure, one, &e);
    info->ascii[c] = e.x_advance;
    cairo_glyph_t* glyphs = nullptr;
    int n = 0;
    if (cairo_scaled_font_text_to_glyphs(info->measure, 0, 0, one, 1, &glyphs, &n, nullptr, nullptr, nullptr) ==
            CAIRO_STATUS_SUCCESS &&
        n == 1)
      info->glyph[c] = glyphs[0].index;
    cairo_glyph_free(glyphs);
  }
  std::lock_guard<std::mutex> l(FontMutex());
  if (cache->size() >= kMaxFonts) cache->clear();
  return cache->emplace(key, std::move(info)).first->second;
}

void SetFont(cairo_t* cr, const LOGFONTA& log, double em) {
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    return o;
  }();
  cairo_set_font_face(cr, FontFace(log));
  cairo_set_font_size(cr, em);
  cairo_set_font_options(cr, options);
}

Metrics MetricsOf(const LOGFONTA& log) { return InfoOf(log)->metrics; }

// The advance of a line, in whole pixels: the sum of its glyphs' hinted
// advances (cairo lays text out without kerning), added in the same order as
// cairo's text extents add them.
int WidthOf(const FontInfo& f, const std::string& utf8) {
  if (utf8.empty()) return 0;
  double x = 0;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      cairo_text_extents_t e;
      cairo_scaled_font_text_extents(f.measure, utf8.c_str(), &e);
      return static_cast<int>(std::lround(e.x_advance));
    }
    x += f.ascii[c];
  }
  return static_cast<int>(std::lround(x));
}

int WidthOf(const LOGFONTA& log, const std::string& utf8) { return WidthOf(*InfoOf(log), utf8); }

// Draws one line with its cell's top-left at (x, top), into t (unused while
// a path is open).
void DrawLine(Dc& dc, Target* target, int x, int top, const std::string& utf8) {
  const LOGFONTA& log = dc.s.font->log;
  const std::shared_ptr<const FontInfo> info = InfoOf(log);
  const Metrics m = info->metrics;
  const int w = WidthOf(*info, utf8);
  if (dc.in_path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    SetFont(cr, log, info->em);
    cairo_move_to(cr, x, top + m.ascent);
    cairo_text_path(cr, utf8.c_str());
    cairo_path_t* path = cairo_copy_path_flat(cr);
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      const cairo_path_data_t* d = &path->data[i];
      switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
          dc.path.push_back({{{d[1].point.x, d[1].point.y}}, false});
          break;
        case CAIRO_PATH_LINE_TO:
          if (dc.path.empty()) dc.path.push_back({});
          dc.path.back().points.push_back({d[1].point.x, d[1].point.y});
          break;
        case CAIRO_PATH_CLOSE_PATH:
          if (!dc.path.empty()) dc.path.back().closed = true;
          break;
        default:
          break;
      }
    }
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return;
  }
  Target& t = *target;
  if (t.view().empty()) return;
  if (dc.s.bk_mode == OPAQUE) PaintRect(t, ColorPaint(ToPixel(dc.s.bk_color), R2_COPYPEN), x, top, x + w, top + m.height());
  cairo_t* cr = t.Cairo();
  // The target's bounds clip anyway: a clip of all of it is left out.
  const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(t.clip()));
  if (pixman_region32_n_rects(const_cast<pixman_region32_t*>(t.clip())) != 1 || e->x1 != 0 || e->y1 != 0 ||
      e->x2 != t.view().width || e->y2 != t.view().height)
    ClipCairo(cr, t.clip());
  SetFont(cr, log, info->em);
  COLORREF c = dc.s.text_color;
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  // Top-down targets (device space is user space) take the glyphs and
  // advances kept for 7-bit text, placed as cairo's text layout places them.
  constexpr std::size_t kMaxGlyphs = 64;
  const bool ascii = utf8.size() <= kMaxGlyphs && std::all_of(utf8.begin(), utf8.end(), [](char ch) {
                       return static_cast<unsigned char>(ch) < 0x80;
                     });
  if (ascii && t.view().stride_bytes > 0) {
    cairo_glyph_t glyphs[kMaxGlyphs];
    double gx = x;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const unsigned char ch = static_cast<unsigned char>(utf8[i]);
      glyphs[i] = {info->glyph[ch], gx, static_cast<double>(top + m.ascent)};
      gx += info->ascii[ch];
    }
    cairo_show_glyphs(cr, glyphs, static_cast<int>(utf8.size()));
  } else {
    cairo_move_to(cr, x, top + m.ascent);
    cairo_show_text(cr, utf8.c_str());
  }
  t.Touch(x - m.height(), top, x + w + m.height(), top + m.height());
}

}  // namespace

cairo_font_extents_t UnitExtents(const LOGFONTA& log) { return InfoOf(log)->unit; }

// A negative count means NUL-terminated text. With a count, the text still ends at the first NUL
// inside it.
std::string ToUtf8(const char* text, int count) {
  if (!text) return {};
  std::size_t n = count < 0 ? std::strlen(text) : static_cast<std::size_t>(count);
  auto* s = reinterpret_cast<const unsigned char*>(text);
  n = std::find(s, s + n, 0) - s;
  // The choice is made for the whole string: one malformed sequence makes each high byte count as
  // a Latin-1 character. E9 then becomes C3 A9.
  if (ValidUtf8(s, n)) return std::string(text, n);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < 0x80) {
      out += static_cast<char>(s[i]);
    } else {
      out += static_cast<char>(0xC0 | (s[i] >> 6));
      out += static_cast<char>(0x80 | (s[i] & 0x3F));
    }
  }
  return out;
}

// Returns a face owned by the cache, which keeps it for the life of the process; callers must not
// destroy it. Size is not part of the key, because the face is scaled later by the caller.
cairo_font_face_t* FontFace(const LOGFONTA& log) {
  std::lock_guard<std::mutex> l(FontMutex());
  static auto* cache = new std::map<std::tuple<std::string, bool, bool>, cairo_font_face_t*>;
  // The name may fill the whole array without a terminator, hence the bounded length.
  std::string face(log.lfFaceName, strnlen(log.lfFaceName, LF_FACESIZE));
  auto key = std::make_tuple(face, log.lfWeight >= 600, log.lfItalic != 0);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  FcPattern* match = MatchFace(face.c_str(), log.lfWeight, log.lfItalic != 0);
  cairo_font_face_t* f = match ? cairo_ft_font_face_create_for_pattern(match)
                               : cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                                            CAIRO_FONT_WEIGHT_NORMAL);
  if (match) FcPatternDestroy(match);
  cache->emplace(key, f);
  return f;
}

double FontPixelSize(const LOGFONTA& log) { return InfoOf(log)->em; }

cairo_scaled_font_t* ScaledFont(const LOGFONTA& log) { return NewScaledFont(FontFace(log), FontPixelSize(log)); }

}  // namespace gdi

using namespace gdi;

// The static initializer runs once, even with several threads, and its result is kept: a failed
// first attempt is not repeated, and later changes to the environment variables have no effect.
bool LoadProjectFontConfig() {
  static bool loaded = [] {
    std::string path = ConfigPath();
    if (path.empty()) return false;
    FcConfig* config = FcConfigGetCurrent();
    return FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) == FcTrue;
  }();
  return loaded;
}

ResolvedFace ResolveFontFace(const char* face_name, int weight, bool italic) {
  ResolvedFace r;
  std::lock_guard<std::mutex> l(FontMutex());
  FcPattern* match = MatchFace(face_name, weight, italic);
  if (!match) return r;
  FcChar8* s = nullptr;
  // The strings point into match, so they must be read before it is destroyed. A property that is
  // absent leaves its field at the default.
  if (FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch) r.family = reinterpret_cast<char*>(s);
  if (FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch) r.file = reinterpret_cast<char*>(s);
  FcPatternDestroy(match);
  return r;
}

HFONT CreateFontIndirect(const LOGFONTA* font) {
  if (!font) return nullptr;
  auto f = std::make_shared<Font>();
  f->log = *font;
  // Forces a terminator, which cuts a name that fills the whole array.
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  return Register(f);
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision,
                 DWORD quality, DWORD pitch_and_family, const char* face_name) {
  // The values are matched to the LOGFONTA fields by position, so their order must follow the
  // declaration. The empty last initializer zeroes the name, which leaves a terminator after the
  // strncpy below.
  LOGFONTA lf{height,
              width,
              escapement,
              orientation,
              weight,
              static_cast<BYTE>(italic ? 1 : 0),
              static_cast<BYTE>(underline ? 1 : 0),
              static_cast<BYTE>(strike_out ? 1 : 0),
              static_cast<BYTE>(char_set),
              static_cast<BYTE>(out_precision),
              static_cast<BYTE>(clip_precision),
              static_cast<BYTE>(quality),
              static_cast<BYTE>(pitch_and_family),
              {}};
  if (face_name) std::strncpy(lf.lfFaceName, face_name, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

HFONT CreatePointFontIndirect(const LOGFONTA* font, HDC dc) {
  if (!font) return nullptr;
  LOGFONTA lf = *font;
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  // lfHeight arrives in tenths of a point, and 720 of these make an inch: 120 at 96 dpi gives 16.
  // The result is made negative so that it is read as an em size, whatever sign came in.
  lf.lfHeight = -std::abs(MulDiv(dpi, font->lfHeight, 720));
  return CreateFontIndirect(&lf);
}

HFONT CreatePointFont(int tenths_of_point, const char* face_name, HDC dc) {
  LOGFONTA lf{};
  lf.lfHeight = tenths_of_point;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = 1;
  if (face_name) std::strncpy(lf.lfFaceName, face_name, LF_FACESIZE - 1);
  return CreatePointFontIndirect(&lf, dc);
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRICA* tm) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !tm) return FALSE;
  const LOGFONTA& log = dc->s.font->log;
  Metrics m = MetricsOf(log);
  // The difference between cell height and em is reported as the internal leading. The widths of
  // "x" and "W" stand for the average and maximum character width.
  int em = static_cast<int>(std::lround(FontPixelSize(log)));
  *tm = {m.height(), m.ascent, m.descent, m.height() - em, 0, WidthOf(log, "x"), WidthOf(log, "W"),
         log.lfWeight ? log.lfWeight : FW_NORMAL};
  return TRUE;
}

BOOL GetTextExtentPoint32(HDC hdc, const char* text, int count, SIZE* size) {
  Dc* dc = LookupDc(hdc);
  // Null text is accepted with a count of 0 and measures as width 0 with a full cell height.
  if (!dc || !size || (!text && count != 0)) return FALSE;
  const LOGFONTA& log = dc->s.font->log;
  *size = {WidthOf(log, ToUtf8(text, count)), MetricsOf(log).height()};
  return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, const char* text, int count) {
  Dc* dc = LookupDc(hdc);
  if (!dc || (!text && count != 0)) return FALSE;
  std::string s = ToUtf8(text, count);
  if (dc->printer) return PrinterTextOut(*dc, x, y, s);
  const LOGFONTA& log = dc->s.font->log;
  Metrics m = MetricsOf(log);
  int w = WidthOf(log, s);
  UINT a = dc->s.text_align;
  x = Lim(x);
  y = Lim(y);
  if (a & TA_UPDATECP) {
    x = dc->s.pos.x;
    y = dc->s.pos.y;
  }
  int left = (a & TA_CENTER) == TA_CENTER ? x - w / 2 : (a & TA_RIGHT) ? x - w : x;
  int top = (a & TA_BASELINE) == TA_BASELINE ? y - m.ascent : (a & TA_BOTTOM) ? y - m.height() : y;
  std::optional<Target> t;
  if (!dc->in_path) t.emplace(*dc);
  DrawLine(*dc, t ? &*t : nullptr, left, top, s);
  if (a & TA_UPDATECP) dc->s.pos.x = (a & TA_CENTER) == TA_CENTER ? x : (a & TA_RIGHT) ? x - w : x + w;
  return TRUE;
}

int DrawText(HDC hdc, const char* text, int count, RECT* rect, UINT format) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !rect || (!text && count != 0)) return 0;
  std::string s = ToUtf8(text, count);
  const RECT rc{Lim(rect->left), Lim(rect->top), Lim(rect->right), Lim(rect->bottom)};
  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    for (char& c : s)
      if (c == '\r' || c == '\n') c = ' ';
    lines.push_back(s);
  } else {
    std::size_t start = 0;
    while (true) {
      std::size_t nl = s.find('\n', start);
      std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  const LOGFONTA& log = dc->s.font->log;
  Metrics m = MetricsOf(log);
  int line_h = m.height();
  int total_h = line_h * static_cast<int>(lines.size());
  std::vector<int> widths;
  int max_w = 0;
  for (auto& l : lines) {
    widths.push_back(WidthOf(log, l));
    max_w = std::max(max_w, widths.back());
  }
  if (format & DT_CALCRECT) {
    rect->right = rc.left + max_w;
    rect->bottom = rc.top + total_h;
    return total_h;
  }
  int top = rc.top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      top = rc.top + (rc.bottom - rc.top - line_h) / 2;
    else if (format & DT_BOTTOM)
      top = rc.bottom - line_h;
  }
  std::optional<Target> t;
  if (!dc->in_path) t.emplace(*dc, format & DT_NOCLIP ? nullptr : &rc);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int w = widths[i];
    int x = (format & DT_CENTER)  ? rc.left + (rc.right - rc.left - w) / 2
            : (format & DT_RIGHT) ? rc.right - w
                                  : rc.left;
    DrawLine(*dc, t ? &*t : nullptr, x, top + static_cast<int>(i) * line_h, lines[i]);
  }
  return (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? top - rc.top + total_h : total_h;
}

}  // namespace plat
