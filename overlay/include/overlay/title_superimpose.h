// CTitleSuperimpose holds up to six text titles drawn over the picture, each
// with its position, alignment, face, size, colours and style, and a
// one-pixel outline in a second colour. Positions and sizes are given in a
// fixed 640 x 480 space and scaled to the view size; each title's font is made
// when the title is set or the view size changes, never while drawing.
//
// Texts and face names are UTF-8; their limits count bytes. Not locked: the
// control calls it under its frame lock (a title set on one thread deletes the
// font another may be drawing with).
#pragma once

#include <array>
#include <string>

#include "plat/gdi.h"

namespace overlay {

class CTitleSuperimpose {
 public:
  static constexpr int kTitles = 6;
  static constexpr int kSpaceWidth = 640;
  static constexpr int kSpaceHeight = 480;

  CTitleSuperimpose();
  virtual ~CTitleSuperimpose();
  CTitleSuperimpose(const CTitleSuperimpose&) = delete;
  CTitleSuperimpose& operator=(const CTitleSuperimpose&) = delete;

  // Sets title `number`. Checks in this order, answering the first failure:
  // number 1..6 (-1), text 1..128 bytes (-2), x at most 640 and y at most 480
  // as unsigned values (-3, -4), alignment 0..5 (-5), face name under 30
  // bytes (-6), size 8..128 (-7), text and outline colour at most 0xFFFFFF
  // (-8, -9), style 0 normal, 1 bold, 2 italic, 3 bold italic (-10). On
  // success the slot takes the values, its font is made anew, the view size
  // becomes the reference size; 0. A failure changes nothing.
  int SetTitle(int view_height, int view_width, int number, const std::string& text, int x, int y, int alignment,
               const std::string& face_name, int size, plat::COLORREF text_color, plat::COLORREF outline_color,
               int style);
  // 0 when title `number` was set (it is cleared), else -1.
  int DeleteTitle(int number);
  // Rescales every title to the view size and remakes its font (nothing to
  // remake when the size did not change).
  void Resize(int view_height, int view_width);
  // Draws the titles from 6 down to 1 (title 1 on top) in MM_TEXT; the DC's
  // mapping mode, text colour, alignment and background mode are restored.
  void Draw(plat::HDC dc);

  // What a slot holds, for tests and the control: number 0 when free.
  struct Title {
    int number = 0;
    std::string text;
    int x = 0, y = 0;
    int scaled_x = 0, scaled_y = 0;
    unsigned align_flags = 0;
    std::string face_name;
    int size = 0;
    int font_height = 0;
    plat::COLORREF text_color = 0, outline_color = 0;
    int style = 0;
    plat::HFONT font = nullptr;
  };
  const Title& title(int number) const { return titles_[static_cast<std::size_t>(number - 1)]; }
  int view_height() const { return view_height_; }
  int view_width() const { return view_width_; }

  // The text-alignment flags of alignment 0..5: left/centre/right at the top,
  // then at the bottom.
  static unsigned AlignFlags(int alignment);
  // The character set a face name is made with.
  static int CharsetOfFace(const std::string& face_name);

 private:
  void MakeFont(Title* t);
  void Scale(Title* t) const;
  static void Clear(Title* t);
  static void DrawTitle(plat::HDC dc, const Title& t);

  std::array<Title, kTitles> titles_{};
  int view_height_ = kSpaceHeight;
  int view_width_ = kSpaceWidth;
};

}  // namespace overlay
