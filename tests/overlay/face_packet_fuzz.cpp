// Face packets of any length and content: parsed within their bytes, taken
// in every mode, then drawn (frames and mosaics) into a memory DC.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "overlay/face_frame_view.h"
#include "overlay/side_item.h"
#include "plat/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: mode and display size; the rest in an exact-size copy so that
  // reads past the end are caught.
  const int mode = data[0] % 5;
  std::vector<std::uint8_t> block(data + 1, data + size);
  overlay::CFaceFrameView view;
  view.SetFaceFrameValid(mode);
  view.SetDisplaySize(64 + (data[0] >> 3) * 9, 48 + (data[0] >> 3) * 7);
  view.SetOffset(data[0] & 1 ? -7 : 3, data[0] & 2 ? -5 : 2);
  const std::size_t n = overlay::SideItemBytes(block.data(), block.size());
  view.Draw(nullptr, block.data(), n);
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::HBITMAP bitmap = plat::CreateCompatibleBitmap(dc, 96, 72);
  plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
  view.Draw(dc);
  view.SetFaceFrameValid(3);
  view.Draw(dc);
  plat::SelectObject(dc, old);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(dc);
  return 0;
}
