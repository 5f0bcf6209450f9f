// What the library takes from the camera's replies, apart from the socket
// work: the media to set up from a DESCRIBE reply, and the session and
// transport from a SETUP reply. Pure functions, fuzzed on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quenlark/formats/rtsp.h"
#include "quenlark/rtsplib.h"

namespace quenlark::rtsplib {

struct MediaPlan {
  bool wanted = false;
  std::string control_url;
  DeliveryResult result{};  // payload type and clock rate filled from the SDP
  std::string description;  // the media's section of the SDP (formats::FormatMediaSection)
};

// The video (media[0]) and audio (media[1]) to set up and the URL for PLAY,
// from a DESCRIBE reply to request_url. The video is the first video section
// whose first payload type maps to video_encoding (case-insensitive, "H264",
// "MP4V-ES"), else the first video section. kRtspProtocol when the SDP does
// not parse, video is wanted and missing, or nothing is left to set up.
int32_t PlanFromDescribe(const formats::RtspMessage& reply, const std::string& request_url, bool video_wanted,
                         bool audio_wanted, MediaPlan media[2], std::string* play_url,
                         std::string_view video_encoding = {});

// Takes the session (when *session_id is still empty) and the transport of a
// SETUP reply into *result. kRtspProtocol for a missing or unreadable Session
// or Transport, or a transport over TCP.
int32_t TakeSetupReply(const formats::RtspMessage& reply, std::string* session_id, uint32_t* session_timeout_s,
                       DeliveryResult* result);

}  // namespace quenlark::rtsplib
