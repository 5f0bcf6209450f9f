// Session descriptions (RFC 4566) as RTSP DESCRIBE returns them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlark::formats {

// A normal play time range (RFC 2326, 3.6): "npt=now-", "npt=0-", "npt=1.5-20",
// "npt=00:01:02.5-". Seconds as double; no end means open.
struct NptRange {
  bool start_now = false;
  double start_s = 0;
  std::optional<double> end_s;
};
// Parses the value after "npt=" or the whole "npt=..." text; nullopt when malformed.
std::optional<NptRange> ParseNptRange(std::string_view text);
// "npt=now-", "npt=1.5-", "npt=0-20" (shortest decimal text, at most 3 decimals).
std::string FormatNptRange(const NptRange& range);

struct SdpRtpMap {
  std::string encoding;  // as written, for instance "H264" or "MP4V-ES"
  uint32_t clock_rate = 0;
  std::string parameters;  // channels for audio, else empty
};

struct SdpConnection {
  std::string network_type;  // "IN"
  std::string address_type;  // "IP4" or "IP6"
  std::string address;       // without the "/ttl" and "/count" parts
  std::optional<uint8_t> ttl;
  bool multicast = false;    // 224.0.0.0/4 or ff00::/8
};

struct SdpMedia {
  std::string media;  // "video", "audio", ...
  uint16_t port = 0;
  uint16_t port_count = 1;
  std::string proto;                  // "RTP/AVP"
  std::vector<std::string> formats;   // payload type numbers for RTP
  std::optional<SdpConnection> connection;
  std::string control;                // a=control as written
  std::map<int, SdpRtpMap> rtpmap;    // by payload type
  std::map<int, std::map<std::string, std::string>> fmtp;  // by payload type; keys lower-case
  std::vector<std::pair<std::string, std::string>> attributes;  // every a= line, name and value

  // The first payload type of the m= line, nullopt when it is not a number 0..127.
  std::optional<int> FirstPayloadType() const;
  // The fmtp value for `key` (case-insensitive) of payload type `pt`, or nullopt.
  std::optional<std::string> Fmtp(int pt, std::string_view key) const;
};

struct SdpSession {
  std::string session_name;
  std::optional<SdpConnection> connection;
  std::string control;
  std::optional<NptRange> range;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<SdpMedia> media;

  // The first media section of the given kind, or none.
  const SdpMedia* Find(std::string_view media_kind) const;
};

// Parses an SDP text, CRLF or LF line ends. Lines that do not parse are skipped;
// only a text with no "v=" line first, more than 64 KiB, or more than 32 media
// sections gives nullopt. Every number is range-checked.
std::optional<SdpSession> ParseSdp(std::string_view text);

// One media section as an SDP text of its own ("v=0", its m= line with port 0
// and its a= lines), which ParseSdp reads back with the same payload types,
// rtpmap and fmtp: how a session's description travels to a depacketiser.
std::string FormatMediaSection(const SdpMedia& media);

// The URL for a control attribute: "*" or empty means the base itself, an
// absolute rtsp:// URL stays as it is, anything else is relative to the base
// (joined with exactly one "/"). The base is the Content-Base (or
// Content-Location, or the request URL) of the DESCRIBE response.
std::string ResolveControlUrl(std::string_view base, std::string_view control);

}  // namespace quenlark::formats
