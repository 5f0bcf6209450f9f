// Parses the input as SDP and resolves every control attribute.
#include <cstdint>
#include <string_view>

#include "quenlark/formats/sdp.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view is not null-terminated; its size is the only bound the parsers have.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto sdp = ParseSdp(text)) {
    for (const auto& m : sdp->media) {
      ResolveControlUrl("rtsp://cam/stream", m.control);
      if (auto pt = m.FirstPayloadType()) m.Fmtp(*pt, "config");
    }
    if (sdp->range) FormatNptRange(*sdp->range);
  }
  // The range parser also gets the raw input, so it is reached even when the SDP is refused.
  ParseNptRange(text);
  return 0;
}
