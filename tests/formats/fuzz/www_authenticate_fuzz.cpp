// Parses the input as a WWW-Authenticate value and answers every challenge.
#include <cstdint>
#include <string_view>

#include "quenlark/formats/rtsp_auth.h"

using namespace quenlark::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The answers are dropped: a run fails only by crashing or through a sanitizer.
  for (const auto& c : ParseWwwAuthenticate(text)) DigestAuthorization(c, "u", "p", "DESCRIBE", "rtsp://cam/", 1, "c");
  RtspAuthenticator auth([] { return std::string("c"); });
  auth.SetCredentials("u", "p");
  // Authorization is reached only when the input holds a challenge that the authenticator agrees
  // to answer.
  if (auth.OnUnauthorized({text})) auth.Authorization("DESCRIBE", "rtsp://cam/");
  return 0;
}
