/*
 * Gives clipboard format names numeric identifiers and maps them back. One process-wide list,
 * guarded by a mutex, keeps the names in registration order; an identifier is the base constant
 * plus the index, so names are appended and not removed or reordered.
 */
#include "plat/clipboard.h"

#include <mutex>
#include <strings.h>
#include <vector>

namespace plat {
namespace {

std::mutex g_formats_mutex;
std::vector<std::string>& Formats() {
  static std::vector<std::string> names;  // index + 0xC000 is the identifier
  return names;
}

}  // namespace

UINT RegisterClipboardFormat(const char* name) {
  if (!name || !*name) return 0;
  std::lock_guard<std::mutex> lock(g_formats_mutex);
  auto& names = Formats();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (::strcasecmp(names[i].c_str(), name) == 0) return kFirstRegisteredClipboardFormat + static_cast<UINT>(i);
  // Identifiers have to stay below 0x10000; a full list refuses new names with 0.
  if (names.size() >= 0x10000 - kFirstRegisteredClipboardFormat) return 0;
  names.emplace_back(name);
  return kFirstRegisteredClipboardFormat + static_cast<UINT>(names.size() - 1);
}

std::string GetClipboardFormatName(UINT format) {
  std::lock_guard<std::mutex> lock(g_formats_mutex);
  const auto& names = Formats();
  if (format < kFirstRegisteredClipboardFormat || format - kFirstRegisteredClipboardFormat >= names.size()) return {};
  return names[format - kFirstRegisteredClipboardFormat];
}

}  // namespace plat
