// Fuzzes the two parsers of host text: drive-letter path mapping and the URL
// credential mask. Checks that a mapped drive path stays inside its drive
// folder and that masking is stable (masking a masked text changes nothing).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plat/paths.h"
#include "plat/settings.h"
#include "plat/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    plat::OverrideSetting(plat::Setting::DriveRoot, "/drives");
    return true;
  }();
  (void)once;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (std::optional<std::string> mapped = plat::MapHostPath(text)) {
    bool drive = size >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z');
    if (drive) {
      std::string folder = "/drives/";
      folder += static_cast<char>(text[0] & ~0x20);
      if (mapped->compare(0, folder.size(), folder) != 0) std::abort();
      if (mapped->size() > folder.size() && (*mapped)[folder.size()] != '/') std::abort();
      if (mapped->find("/../") != std::string::npos || mapped->ends_with("/..")) std::abort();
    }
  }

  std::string masked = plat::MaskUrlCredentials(text);
  if (plat::MaskUrlCredentials(masked) != masked) std::abort();
  return 0;
}
