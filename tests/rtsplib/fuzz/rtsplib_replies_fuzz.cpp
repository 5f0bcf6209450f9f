// The delivery library's handling of camera replies: bytes read as RTSP
// messages, each taken as a DESCRIBE, a SETUP and a 401 reply in turn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quenlark/formats/rtsp.h"
#include "quenlark/formats/rtsp_auth.h"
#include "replies.h"

using namespace quenlark;

// The first byte steers the run: bits 0 and 1 go to PlanFromDescribe and bit 2 clears the session
// id before each SETUP reply. The remaining bytes are the camera's side of the connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<formats::RtspMessage> messages;
  formats::RtspReader reader([&](formats::RtspMessage&& m) { messages.push_back(std::move(m)); },
                             [](uint8_t, std::span<const uint8_t>) {});
  reader.Feed(std::span<const uint8_t>(data + 1, size - 1));
  // A constant string keeps the outcome dependent on the input alone, so a finding can be
  // repeated.
  formats::RtspAuthenticator auth([] { return std::string("0123456789abcdef"); });
  auth.SetCredentials("user", "password");
  std::string session_id;
  for (const auto& m : messages) {
    rtsplib::MediaPlan media[2];
    std::string play_url;
    rtsplib::PlanFromDescribe(m, "rtsp://camera:554/test", flags & 1, flags & 2, media, &play_url);
    uint32_t timeout_s = 0;
    rtsplib::DeliveryResult result{};
    // The id outlives the loop pass, so without bit 2 a later reply meets the session set by an
    // earlier one.
    if (flags & 4) session_id.clear();
    rtsplib::TakeSetupReply(m, &session_id, &timeout_s, &result);
    if (auth.OnUnauthorized(m.headers.GetAll("WWW-Authenticate"))) auth.Authorization("DESCRIBE", play_url);
  }
  return 0;
}
