// Trace output for diagnostics.
//
// While TraceEnabled() (QUENLARK_TRACE=1, plat/settings.h) each trace call
// writes one line to stderr; otherwise nothing. Every line passes through
// MaskUrlCredentials first, so a user name or password given in a URL never
// reaches the output. Lines from several threads never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plat {

// Writes text as one line (a newline is added unless it ends with one).
void OutputDebugString(std::string_view text);

// printf-style OutputDebugString.
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the user part of every URL in text:
//   "scheme://user:pass@host" -> "scheme://***:***@host"
//   "scheme://user@host"      -> "scheme://***@host"
//   "scheme:user:pass@host"   -> "scheme:***:***@host" (no "//")
// The user part ends at the last "@" before the first "/", "?", "#", blank or
// quote after the scheme; text without one is returned unchanged.
std::string MaskUrlCredentials(std::string_view text);

// Test hook: while set, lines (masked, without their newline) go to the sink
// instead of stderr, still only while tracing is enabled. An empty function
// restores stderr. The sink is called under the trace lock.
using TraceSink = std::function<void(std::string_view line)>;
void SetTraceSink(TraceSink sink);

}  // namespace plat
