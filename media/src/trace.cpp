/*
 * Writes diagnostic text to stderr when QUENLARK_TRACE is exactly "1".
 */
#include "media/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace media {

void Trace(const char* text) {
  // Evaluated once, on the first call; later environment changes have no effect.
  static const bool enabled = [] {
    const char* v = std::getenv("QUENLARK_TRACE");
    return v && std::strcmp(v, "1") == 0;
  }();
  if (enabled) std::fputs(text, stderr);
}

}  // namespace media
