// CFaceFrameView: face packets, the face slots and their frames and mosaics.
#include "overlay/face_frame_view.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

#include "plat/window.h"

namespace overlay {

namespace {

constexpr int kHeaderWords = 6;
constexpr int kRecordWords = 4;
constexpr std::uint32_t kThrottleSequences = 9;

std::uint32_t Word(const std::uint8_t* bytes, int index) {
  const std::uint8_t* p = bytes + static_cast<std::size_t>(index) * 4;
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

int ClampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

}  // namespace

bool ParseFacePacket(const std::uint8_t* bytes, std::size_t size_bytes, FacePacket* packet) {
  if (!bytes || !packet || size_bytes < kHeaderWords * 4) return false;
  FacePacket p;
  p.stream_word = Word(bytes, 1);
  p.sequence = Word(bytes, 2) & 0xFFFF;
  p.count = static_cast<int>((Word(bytes, 4) >> 10) & 0x3F);
  const std::uint32_t reference = Word(bytes, 5);
  p.reference_width = static_cast<int>(reference >> 16);
  p.reference_height = static_cast<int>(reference & 0xFFFF);
  if (p.count > kFaceRecordsMax) return false;
  if (size_bytes < static_cast<std::size_t>(kHeaderWords + kRecordWords * p.count) * 4) return false;
  if (p.reference_width == 0 || p.reference_height == 0) return false;
  for (int i = 0; i < p.count; ++i) {
    const int w = kHeaderWords + kRecordWords * i;
    FaceRecord& r = p.records[static_cast<std::size_t>(i)];
    const std::uint32_t w0 = Word(bytes, w), w1 = Word(bytes, w + 1), w2 = Word(bytes, w + 2);
    r.id = static_cast<int>(w0 >> 16);
    r.value3 = static_cast<int>((w0 >> 4) & 0x7);
    r.value4 = static_cast<int>(w0 & 0xF);
    r.x = static_cast<int>(w1 >> 16);
    r.y = static_cast<int>(w1 & 0xFFFF);
    r.width = static_cast<int>(w2 >> 16);
    r.height = static_cast<int>(w2 & 0xFFFF);
  }
  *packet = p;
  return true;
}

CFaceFrameView::CFaceFrameView() {
  plat::GdiplusStartupInput input;
  ready_ = plat::GdiplusStartup(&gdiplus_token_, &input, nullptr) == plat::Ok;
  if (!ready_) gdiplus_token_ = 0;
}

CFaceFrameView::~CFaceFrameView() {
  if (ready_) plat::GdiplusShutdown(gdiplus_token_);
  plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_ARROW));
}

int CFaceFrameView::SetFaceFrameValid(int mode) {
  if (!ready_ || mode < 0 || mode > 4) return -1;
  mode_ = mode;
  return 0;
}

int CFaceFrameView::GetFaceFrameValid() const { return ready_ ? mode_ : -1; }

int CFaceFrameView::SetFaceFrameColor(int color) {
  if (!ready_ || static_cast<std::uint32_t>(color) > 0xFFFFFFu) return -1;
  color_ = static_cast<plat::COLORREF>(color);
  return 0;
}

int CFaceFrameView::GetFaceFrameColor() const { return ready_ ? static_cast<int>(color_) : -1; }

int CFaceFrameView::SetFaceFrameEdgeSize(int size) {
  if (!ready_ || size < 1 || size > 5) return -1;
  edge_size_ = size;
  return 0;
}

int CFaceFrameView::GetFaceFrameEdgeSize() const { return ready_ ? edge_size_ : -1; }

int CFaceFrameView::SetDisplaySize(int width, int height) {
  if (!ready_ || width < 1 || width > 9999 || height < 1 || height > 9999) return -1;
  display_width_ = width;
  display_height_ = height;
  return 0;
}

void CFaceFrameView::SetOffset(int x, int y) {
  offset_x_ = x;
  offset_y_ = y;
}

void CFaceFrameView::FreeAll() {
  for (Face& f : slots_) f = Face{};
}

int CFaceFrameView::TakePacket(const FacePacket& packet) {
  const bool same_stream = packet.stream_word == last_stream_word_;
  if (same_stream && packet.sequence == last_sequence_) return 1;
  if (mode_ != 4 && same_stream && packet.sequence - last_sequence_ < kThrottleSequences) return 1;
  last_stream_word_ = packet.stream_word;
  last_sequence_ = packet.sequence;
  reference_width_ = packet.reference_width;
  reference_height_ = packet.reference_height;
  const auto records = std::span(packet.records.data(), static_cast<std::size_t>(packet.count));
  if (records.empty()) {
    FreeAll();
    return 0;
  }
  // Faces gone from the packet are freed; those left move up, in order.
  std::array<Face, kSlots> kept{};
  std::size_t n = 0;
  for (const Face& f : slots_) {
    if (f.id == kFreeId) continue;
    if (std::any_of(records.begin(), records.end(), [&](const FaceRecord& r) { return r.id == f.id; })) kept[n++] = f;
  }
  slots_ = kept;
  for (const FaceRecord& r : records) {
    auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Face& f) { return f.id == r.id || f.id == kFreeId; });
    if (slot == slots_.end()) continue;  // no room: dropped
    *slot = Face{r.id, r.height, r.width, r.x, r.y, r.value4, r.value3};
  }
  return 0;
}

int CFaceFrameView::Draw(plat::HDC dc, const std::uint8_t* packet, std::size_t size_bytes) {
  if (!ready_) return -1;
  if (packet && !dc) {
    FacePacket p;
    if (!ParseFacePacket(packet, size_bytes, &p)) return 1;
    return TakePacket(p);
  }
  if (!dc) {
    FreeAll();
    return 0;
  }
  plat::HGDIOBJ old_brush = plat::SelectObject(dc, plat::GetStockObject(plat::HOLLOW_BRUSH));
  plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, edge_size_, color_);
  plat::HGDIOBJ old_pen = pen ? plat::SelectObject(dc, pen) : nullptr;
  if (!old_brush || !old_pen) {
    if (old_brush) plat::SelectObject(dc, old_brush);
    if (pen) plat::DeleteObject(pen);
    return -1;
  }
  plat::SetTextColor(dc, 0xFFFFFF);
  plat::SetBkMode(dc, plat::TRANSPARENT);
  const float sx = static_cast<float>(display_width_) / static_cast<float>(reference_width_);
  const float sy = static_cast<float>(display_height_) / static_cast<float>(reference_height_);
  // Camera values are 16-bit and the scales at most 9999, so each scaled
  // value fits an int; the offset is added in 64 bits.
  // int() truncates toward zero, negative values too.
  auto at_x = [&](int v) { return ClampToInt(offset_x_ + static_cast<long long>(static_cast<int>(static_cast<float>(v) * sx))); };
  auto at_y = [&](int v) { return ClampToInt(offset_y_ + static_cast<long long>(static_cast<int>(static_cast<float>(v) * sy))); };
  int status = 0;
  for (const Face& f : slots_) {
    if (mode_ <= 0) break;
    if (f.id == kFreeId) continue;
    if (mode_ == 3) {
      const int m = mosaic_height_;
      const plat::RECT r{at_x(f.x - m), at_y(f.y - m), at_x(m + f.width + f.x), at_y(m + f.y + f.height)};
      status = DrawMosaic(dc, r, mosaic_width_, mosaic_height_);
      if (status != 0) break;
    } else if (!plat::Rectangle(dc, at_x(f.x), at_y(f.y), at_x(f.x + f.width), at_y(f.y + f.height))) {
      break;
    }
  }
  plat::SelectObject(dc, old_pen);
  plat::SelectObject(dc, old_brush);
  plat::DeleteObject(pen);
  return status;
}

int CFaceFrameView::DrawMosaic(plat::HDC dc, plat::RECT rect, int block_width, int block_height) {
  if (!dc || block_width <= 0 || block_height <= 0) return -1;
  // The DC's bitmaps are 32-bit; the 16-bit form of the classic layer is not
  // made by this one.
  if (plat::GetDeviceCaps(dc, plat::BITSPIXEL) < 16) return -1;
  const int dc_width = plat::GetDeviceCaps(dc, plat::HORZRES), dc_height = plat::GetDeviceCaps(dc, plat::VERTRES);
  // Clipped to the bitmap before anything is allocated; the blocks stay
  // aligned to the rectangle's own corner.
  const long long left = std::max<long long>(rect.left, 0), top = std::max<long long>(rect.top, 0);
  const long long right = std::min<long long>(rect.right, dc_width), bottom = std::min<long long>(rect.bottom, dc_height);
  if (left >= right || top >= bottom) return 0;
  const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
  plat::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = plat::BI_RGB;
  void* bits = nullptr;
  plat::HBITMAP copy = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
  plat::HDC memory = copy ? plat::CreateCompatibleDC(dc) : nullptr;
  if (!memory || !bits) {
    if (copy) plat::DeleteObject(copy);
    return -1;
  }
  plat::HGDIOBJ old = plat::SelectObject(memory, copy);
  plat::BitBlt(memory, 0, 0, w, h, dc, static_cast<int>(left), static_cast<int>(top), plat::SRCCOPY);
  auto* pixels = static_cast<std::uint8_t*>(bits);
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  // Block grid in copy coordinates: the first block starts at or before 0.
  const long long first_x = -((left - rect.left) % block_width);
  const long long first_y = -((top - rect.top) % block_height);
  for (long long by = first_y; by < h; by += block_height) {
    const int y0 = static_cast<int>(std::max<long long>(by, 0));
    const int y1 = static_cast<int>(std::min<long long>(by + block_height, h));
    for (long long bx = first_x; bx < w; bx += block_width) {
      const int x0 = static_cast<int>(std::max<long long>(bx, 0));
      const int x1 = static_cast<int>(std::min<long long>(bx + block_width, w));
      std::uint32_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = pixels + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const std::uint32_t count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
      const std::uint8_t mean[3] = {static_cast<std::uint8_t>(sum[0] / count), static_cast<std::uint8_t>(sum[1] / count),
                                    static_cast<std::uint8_t>(sum[2] / count)};
      for (int y = y0; y < y1; ++y) {
        std::uint8_t* p = pixels + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) std::memcpy(p, mean, 3);
      }
    }
  }
  plat::BitBlt(dc, static_cast<int>(left), static_cast<int>(top), w, h, memory, 0, 0, plat::SRCCOPY);
  plat::SelectObject(memory, old);
  plat::DeleteDC(memory);
  plat::DeleteObject(copy);
  return 0;
}

}  // namespace overlay
