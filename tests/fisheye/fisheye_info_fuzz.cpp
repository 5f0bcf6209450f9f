// The fish-eye information block: any bytes, any length, then every getter.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "overlay/fisheye_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  overlay::CFishEyeInfo info;
  // An exact-size copy, so that a read beyond the block is caught.
  const std::vector<std::uint8_t> block(data, data + size);
  info.Parse(block.empty() ? nullptr : block.data(), block.size());
  if (size > 1) info.Parse(block.data() + 1, block.size() - 1);
  std::int32_t a, b;
  info.GetMode(&a);
  info.GetMode1Type(&a);
  info.GetMode2Type(&a);
  info.GetLensValue(&a);
  info.GetResolution(&a, &b);
  for (int i = 0; i <= 7; ++i) info.GetPosition(i, &a, &b);
  info.ViewType();
  info.Clear();
  return 0;
}
