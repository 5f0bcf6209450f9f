// Diagnostic trace lines of the media code: written to stderr when the process
// setting QUENLARK_TRACE is 1, dropped otherwise.
#pragma once

namespace media {

void Trace(const char* text);

}  // namespace media
