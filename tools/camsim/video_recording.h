#pragma once
// The recording as video for /video: the pictures /pull serves (pattern
// frame index mod cycle), encoded once per codec and size at 10 pictures a
// second with a key picture every kVideoGop, no B-pictures; and the parts of
// a GOP reply (docs/camsim.md, "Recorded video").

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "picture_header.h"
#include "recorder.h"
#include "video_encoder.h"

namespace camsim {

inline constexpr int kVideoGop = 10;
inline constexpr char kVideoCameraName[] = "camsim";

class RecordedVideo {
 public:
  RecordedVideo(const RecordingLayout& layout, int cycle) : layout_(layout), cycle_(cycle) {}
  // The access units of the recording, one per picture in order; null when
  // no encoder opens.
  std::shared_ptr<const std::vector<EncodedUnit>> Get(bool h264, int width, int height);

 private:
  RecordingLayout layout_;
  int cycle_;
  std::mutex mutex_;
  std::map<std::tuple<bool, int, int>, std::shared_ptr<const std::vector<EncodedUnit>>> cache_;
};

// One part: "QVAU", the items' and the unit's byte counts (big-endian 32-bit),
// the header items of h, the camera name (40), codec (41: 1 MPEG-4, 2 H.264)
// and key flag (42), then the unit.
Bytes BuildVideoPart(const PictureHeader& h, uint8_t codec, bool key, const Bytes& unit);

}  // namespace camsim
