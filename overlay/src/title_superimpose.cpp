// CTitleSuperimpose: the six superimposed titles.
#include "overlay/title_superimpose.h"

#include <cstdint>
#include <utility>

namespace overlay {

namespace {

constexpr int kMaxText_bytes = 128;
constexpr int kFaceLimit_bytes = 30;  // a face name must be shorter
constexpr int kMinSize = 8, kMaxSize = 128;
constexpr plat::COLORREF kMaxColor = 0xFFFFFF;
constexpr int kOutPrecisionTrueTypeOnly = 7;
constexpr int kPitchAndFamily = 32;

struct FaceCharset {
  const char* face;
  int charset;
};
constexpr FaceCharset kFaceCharsets[] = {
    {"MS UI Gothic", 128}, {"Arial Unicode MS", 0}, {"SimSun", 134}, {"Times New Roman", 0}};
constexpr int kOtherCharset = 1;

constexpr unsigned kAlignFlags[] = {
    plat::TA_LEFT | plat::TA_TOP,     plat::TA_CENTER | plat::TA_TOP,    plat::TA_RIGHT | plat::TA_TOP,
    plat::TA_LEFT | plat::TA_BOTTOM,  plat::TA_CENTER | plat::TA_BOTTOM, plat::TA_RIGHT | plat::TA_BOTTOM};

// The outline: the text drawn one pixel off in each diagonal direction.
constexpr int kOutline[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

}  // namespace

CTitleSuperimpose::CTitleSuperimpose() = default;

CTitleSuperimpose::~CTitleSuperimpose() {
  for (Title& t : titles_) Clear(&t);
}

unsigned CTitleSuperimpose::AlignFlags(int alignment) {
  return alignment >= 0 && alignment <= 5 ? kAlignFlags[alignment] : 0;
}

int CTitleSuperimpose::CharsetOfFace(const std::string& face_name) {
  for (const FaceCharset& f : kFaceCharsets)
    if (face_name == f.face) return f.charset;
  return kOtherCharset;
}

int CTitleSuperimpose::SetTitle(int view_height, int view_width, int number, const std::string& text, int x, int y,
                                int alignment, const std::string& face_name, int size, plat::COLORREF text_color,
                                plat::COLORREF outline_color, int style) {
  if (number < 1 || number > kTitles) return -1;
  if (text.empty() || text.size() > static_cast<std::size_t>(kMaxText_bytes)) return -2;
  if (static_cast<std::uint32_t>(x) > static_cast<std::uint32_t>(kSpaceWidth)) return -3;
  if (static_cast<std::uint32_t>(y) > static_cast<std::uint32_t>(kSpaceHeight)) return -4;
  if (alignment < 0 || alignment > 5) return -5;
  if (face_name.size() >= static_cast<std::size_t>(kFaceLimit_bytes)) return -6;
  if (size < kMinSize || size > kMaxSize) return -7;
  if (text_color > kMaxColor) return -8;
  if (outline_color > kMaxColor) return -9;
  if (style < 0 || style > 3) return -10;
  Title& t = titles_[static_cast<std::size_t>(number - 1)];
  t.number = number;
  t.text = text;
  t.x = x;
  t.y = y;
  t.align_flags = AlignFlags(alignment);
  t.face_name = face_name;
  t.size = size;
  t.text_color = text_color;
  t.outline_color = outline_color;
  t.style = style;
  view_height_ = view_height;
  view_width_ = view_width;
  Scale(&t);
  MakeFont(&t);
  return 0;
}

int CTitleSuperimpose::DeleteTitle(int number) {
  if (number < 1 || number > kTitles) return -1;
  Title& t = titles_[static_cast<std::size_t>(number - 1)];
  if (t.number == 0) return -1;
  Clear(&t);
  return 0;
}

void CTitleSuperimpose::Resize(int view_height, int view_width) {
  const bool same = view_height == view_height_ && view_width == view_width_;
  view_height_ = view_height;
  view_width_ = view_width;
  if (same) return;  // the fonts already have this size
  for (Title& t : titles_) {
    if (t.number == 0) continue;
    Scale(&t);
    MakeFont(&t);
  }
}

void CTitleSuperimpose::Scale(Title* t) const {
  t->scaled_x = plat::MulDiv(view_width_, t->x, kSpaceWidth);
  t->scaled_y = plat::MulDiv(view_height_, t->y, kSpaceHeight);
  t->font_height = plat::MulDiv(view_height_, t->size, kSpaceHeight);
}

void CTitleSuperimpose::MakeFont(Title* t) {
  const bool bold = t->style == 1 || t->style == 3;
  const bool italic = t->style == 2 || t->style == 3;
  plat::HFONT font = plat::CreateFont(t->font_height, 0, 0, 0, bold ? plat::FW_BOLD : plat::FW_NORMAL, italic, 0, 0,
                                      static_cast<plat::DWORD>(CharsetOfFace(t->face_name)),
                                      kOutPrecisionTrueTypeOnly, 0, 0, kPitchAndFamily, t->face_name.c_str());
  if (t->font) plat::DeleteObject(t->font);
  t->font = font;
}

void CTitleSuperimpose::Clear(Title* t) {
  if (t->font) plat::DeleteObject(t->font);
  *t = Title{};
}

void CTitleSuperimpose::Draw(plat::HDC dc) {
  if (!dc) return;
  const int old_mode = plat::SetMapMode(dc, plat::MM_TEXT);
  for (int number = kTitles; number >= 1; --number) {
    const Title& t = title(number);
    if (t.number != 0) DrawTitle(dc, t);
  }
  if (old_mode) plat::SetMapMode(dc, old_mode);
}

void CTitleSuperimpose::DrawTitle(plat::HDC dc, const Title& t) {
  plat::HGDIOBJ old_font = t.font ? plat::SelectObject(dc, t.font) : nullptr;
  const int old_bk = plat::SetBkMode(dc, plat::TRANSPARENT);
  const plat::UINT old_align = plat::SetTextAlign(dc, t.align_flags);
  const plat::COLORREF old_color = plat::SetTextColor(dc, t.outline_color);
  const int length = static_cast<int>(t.text.size());
  for (const auto& d : kOutline) plat::TextOut(dc, t.scaled_x + d[0], t.scaled_y + d[1], t.text.data(), length);
  plat::SetTextColor(dc, t.text_color);
  plat::TextOut(dc, t.scaled_x, t.scaled_y, t.text.data(), length);
  plat::SetTextColor(dc, old_color);
  plat::SetTextAlign(dc, old_align);
  plat::SetBkMode(dc, old_bk);
  if (old_font) plat::SelectObject(dc, old_font);
}

}  // namespace overlay
