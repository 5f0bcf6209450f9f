// Registered clipboard formats: names that drag and drop and the clipboard
// agree on. A name gets its identifier the first time it is registered in the
// process; the same name (ASCII case ignored) always answers the same
// identifier, and identifiers are 0xC000 and up, in registration order.
#pragma once

#include <string>

#include "plat/types.h"

namespace plat {

inline constexpr UINT kFirstRegisteredClipboardFormat = 0xC000;

// 0 for an empty name or when the identifiers are used up.
UINT RegisterClipboardFormat(const char* name);
// The name of a registered format; empty for any other identifier.
std::string GetClipboardFormatName(UINT format);

}  // namespace plat
