// Feeds arbitrary bytes through camsim's request parsing: the request head,
// its query, and the values a picture request reads from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_request.h"
#include "picture_header.h"
#include "recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto req = camsim::ParseRequestHead(text.substr(0, camsim::kMaxRequestHeadBytes));
  if (!req) return 0;
  camsim::QueryParams params = camsim::ParseQuery(req->query);
  int width = 0, height = 0;
  std::vector<int> blocks;
  for (const auto& [key, value] : params) {
    camsim::ParseSize(value, width, height);
    camsim::ParseBlockList(value, blocks);
    camsim::ParseStartTime(value);
    camsim::IntParam(params, key, 0, -1000, 1000);
  }
  camsim::PictureHeader header;
  header.blocks = blocks;
  camsim::Bytes seg = camsim::BuildHeaderSegment(header);
  return seg.size() < 4 ? 1 : 0;
}
