/*
 * Feeds arbitrary bytes to DecodePpm and traps if a successful decode yields a pixel count other
 * than width times height.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "viewer_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  if (viewer::DecodePpm(std::string_view(reinterpret_cast<const char*>(data), size), &w, &h, &pixels) &&
      pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    __builtin_trap();
  return 0;
}
