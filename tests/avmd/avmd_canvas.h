// Test helpers of the view's drawing: a memory DC over a top-down 32-bit
// picture, and a builder of metadata packets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plat/gdi.h"

namespace avmd_test {

// A top-down picture of one colour (0x00RRGGBB) in a memory DC.
class Canvas {
 public:
  explicit Canvas(std::uint32_t color, int width = 320, int height = 240) : w_(width), h_(height) {
    dc_ = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO info{};
    info.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), w_, -h_, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = plat::CreateDIBSection(dc_, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    old_ = plat::SelectObject(dc_, bitmap_);
    std::fill(bits_, bits_ + w_ * h_, color);
  }
  ~Canvas() {
    plat::SelectObject(dc_, old_);
    plat::DeleteObject(bitmap_);
    plat::DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  plat::HDC dc() const { return dc_; }
  int width() const { return w_; }
  int height() const { return h_; }
  std::uint32_t at(int x, int y) const { return bits_[y * w_ + x] & 0xFFFFFF; }
  const std::uint32_t* bits() const { return bits_; }
  int Changed(std::uint32_t color) const {
    int n = 0;
    for (int i = 0; i < w_ * h_; ++i) n += (bits_[i] & 0xFFFFFF) != color;
    return n;
  }
  // The box (left, top, right, bottom; right and bottom exclusive) of the
  // pixels of a colour; all 0 when there is none.
  plat::RECT BoxOf(std::uint32_t color) const {
    plat::RECT r{w_, h_, -1, -1};
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (at(x, y) == color) r = {std::min<int>(r.left, x), std::min<int>(r.top, y), std::max<int>(r.right, x + 1),
                                    std::max<int>(r.bottom, y + 1)};
    return r.right < 0 ? plat::RECT{0, 0, 0, 0} : r;
  }

 private:
  int w_, h_;
  plat::HDC dc_;
  plat::HBITMAP bitmap_;
  plat::HGDIOBJ old_;
  std::uint32_t* bits_;
};

// A metadata packet as a camera sends it: six big-endian header words, then
// the records. The item length (word 0's low half) is the packet's size.
struct Packet {
  std::vector<std::uint8_t> bytes;
  int kind;
  explicit Packet(int k, std::uint32_t stamp, int sequence, int source_w = 320, int source_h = 240,
                  int marker = 0)
      : kind(k) {
    Put(static_cast<std::uint32_t>(k) << 16);
    Put(stamp);
    Put(static_cast<std::uint32_t>(sequence) & 0xFFFF);
    Put(static_cast<std::uint32_t>(marker) << 16);
    Put(0);
    Put(static_cast<std::uint32_t>(source_w) << 16 | (static_cast<std::uint32_t>(source_h) & 0xFFFF));
  }
  // Kinds 14 and 19: an object of a class 0..3 at (x, y) of w x h.
  Packet& Object(int id, int object_class, int x, int y, int w, int h) {
    Put(static_cast<std::uint32_t>(id) << 16 | static_cast<std::uint32_t>(object_class));
    Put(static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y));
    Put(static_cast<std::uint32_t>(w) << 16 | static_cast<std::uint32_t>(h));
    return Count(1);
  }
  // Kind 33: the counts of line figure id + 1.
  Packet& Counts(int id, int mode, int count_b, int count_a) {
    Put(static_cast<std::uint32_t>(id) << 16 | static_cast<std::uint32_t>(mode));
    Put(static_cast<std::uint32_t>(count_b) << 16 | static_cast<std::uint32_t>(count_a));
    return Count(1);
  }
  // Sets the record count to n whatever the records.
  Packet& SetCount(int n) {
    bytes[18] = static_cast<std::uint8_t>((bytes[18] & 0x03) | (n << 2));
    return Length();
  }
  const std::uint8_t* data() const { return bytes.data(); }
  std::size_t size() const { return bytes.size(); }

 private:
  void Put(std::uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(w >> s));
    Length();
  }
  Packet& Length() {
    bytes[2] = static_cast<std::uint8_t>(bytes.size() >> 8);
    bytes[3] = static_cast<std::uint8_t>(bytes.size());
    return *this;
  }
  Packet& Count(int more) { return SetCount(((bytes[18] >> 2) & 0x3F) + more); }
};

}  // namespace avmd_test
