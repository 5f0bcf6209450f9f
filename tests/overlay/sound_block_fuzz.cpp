// Sound blocks of any length and content: taken in mode 2 and drawn into a
// memory DC.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "overlay/side_item.h"
#include "overlay/sound_detection_view.h"
#include "plat/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> block(data, data + size);  // exact size: reads past it are caught
  overlay::CSoundDetectionView view;
  view.SetMode(2);
  view.SetPosition(4, 10, 200, 60);
  view.SetLevelData(block.data(), overlay::SideItemBytes(block.data(), block.size()));
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::HBITMAP bitmap = plat::CreateCompatibleBitmap(dc, 220, 80);
  plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
  view.Draw(dc);
  plat::SelectObject(dc, old);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(dc);
  return 0;
}
