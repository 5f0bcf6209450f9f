#include "replies.h"

#include <algorithm>
#include <cctype>

#include "quenlark/formats/sdp.h"

namespace quenlark::rtsplib {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first video section carrying `encoding`, else the first video section.
const formats::SdpMedia* FindVideo(const formats::SdpSession& sdp, std::string_view encoding) {
  if (!encoding.empty()) {
    for (const formats::SdpMedia& m : sdp.media) {
      if (!SameText(m.media, "video")) continue;
      const auto pt = m.FirstPayloadType();
      const auto map = pt ? m.rtpmap.find(*pt) : m.rtpmap.end();
      if (map != m.rtpmap.end() && SameText(map->second.encoding, encoding)) return &m;
    }
  }
  return sdp.Find("video");
}

}  // namespace

int32_t PlanFromDescribe(const formats::RtspMessage& reply, const std::string& request_url, bool video_wanted,
                         bool audio_wanted, MediaPlan media[2], std::string* play_url, std::string_view video_encoding) {
  auto sdp = formats::ParseSdp(reply.body);
  if (!sdp) return kRtspProtocol;
  std::string base = formats::ContentBase(reply, request_url);
  const formats::SdpMedia* found[2] = {video_wanted ? FindVideo(*sdp, video_encoding) : nullptr,
                                       audio_wanted ? sdp->Find("audio") : nullptr};
  if ((video_wanted && !found[0]) || (!found[0] && !found[1])) return kRtspProtocol;
  for (int i = 0; i < 2; ++i) {
    media[i] = MediaPlan{};
    if (!found[i]) continue;
    media[i].wanted = true;
    auto pt = found[i]->FirstPayloadType();
    media[i].result.payload_type = static_cast<uint8_t>(pt.value_or(0));
    if (pt) {
      auto map = found[i]->rtpmap.find(*pt);
      if (map != found[i]->rtpmap.end()) media[i].result.clock_rate = map->second.clock_rate;
    }
    media[i].control_url = formats::ResolveControlUrl(base, found[i]->control);
    media[i].description = formats::FormatMediaSection(*found[i]);
  }
  *play_url = formats::ResolveControlUrl(base, sdp->control);
  return kRtspOk;
}

int32_t TakeSetupReply(const formats::RtspMessage& reply, std::string* session_id, uint32_t* session_timeout_s,
                       DeliveryResult* result) {
  // Only the first SETUP reply has to name the session. For the second medium the id is already
  // set, so its Session header is not looked at and the first timeout stays.
  if (session_id->empty()) {
    auto s = reply.headers.Get("Session");
    auto parsed = s ? formats::ParseSessionHeader(*s) : std::nullopt;
    if (!parsed) return kRtspProtocol;
    *session_id = parsed->id;
    *session_timeout_s = parsed->timeout_s;
  }
  auto value = reply.headers.Get("Transport");
  auto got = value ? formats::ParseTransport(*value) : std::nullopt;
  if (!got || got->tcp()) return kRtspProtocol;
  result->set_up = 1;
  result->ssrc = got->ssrc.value_or(0);
  // server_port may be absent; the two server ports then keep the values they had, 0 in a fresh
  // plan.
  if (got->server_port) {
    result->server_rtp_port = got->server_port->first;
    result->server_rtcp_port = got->server_port->second;
  }
  return kRtspOk;
}

}  // namespace quenlark::rtsplib
