// RTSP 1.0 messages (RFC 2326): building requests, reading responses and
// interleaved data from a byte stream, the Transport, Session and Range
// headers, and the HTTP tunnelling pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenlark/formats/interleaved.h"

namespace quenlark::formats {

// Header fields in order; names compare case-insensitively.
class RtspHeaders {
 public:
  void Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name by one (or adds it).
  void Set(std::string_view name, std::string value);
  void Remove(std::string_view name);
  // The first field of that name.
  std::optional<std::string_view> Get(std::string_view name) const;
  std::vector<std::string_view> GetAll(std::string_view name) const;
  // Appends " " and `more` to the last field's value (a folded header line).
  void ExtendLast(std::string_view more);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct RtspRequest {
  std::string method;  // "DESCRIBE", "SETUP", ...
  std::string uri;
  uint32_t cseq = 0;
  RtspHeaders headers;  // CSeq and Content-Length are written by Serialize
  std::string body;
};

// "METHOD uri RTSP/1.0", "CSeq: n", the headers, "Content-Length" when there
// is a body, an empty line, the body. CR or LF inside a method, URI, name or
// value would split the message: such a request serialises to "" instead.
std::string SerializeRtspRequest(const RtspRequest& request);

// A message read from the server: a response, or a request the server sends
// (for instance ANNOUNCE or GET_PARAMETER).
struct RtspMessage {
  bool is_response = true;
  std::string version;  // "RTSP/1.0", or "HTTP/1.0" for a tunnel's reply
  int status = 0;       // responses
  std::string reason;   // responses
  std::string method;   // requests
  std::string uri;      // requests
  RtspHeaders headers;
  std::string body;
  std::optional<uint32_t> cseq() const;
};

// A client's reply to a request the server sent: 200 to OPTIONS and
// GET_PARAMETER, 501 to anything else, with the request's CSeq.
std::string ReplyToServerRequest(const RtspMessage& request);

// The base for the control URLs of a DESCRIBE response: its Content-Base, else
// its Content-Location, else the URL the request was sent to.
std::string ContentBase(const RtspMessage& describe_response, std::string_view request_url);

// Reads RTSP messages and interleaved "$" frames from the bytes of one
// connection, fed in chunks of any size.
//
// Between messages a "$" starts an interleaved frame, handed to the frame
// callback; anything else starts a message, handed to the message callback
// once its headers and its Content-Length body are in. Limits: a line of 8 KiB,
// 64 header fields, a body of 1 MiB. A start line that is not RTSP (or HTTP,
// for tunnelled replies) or a broken limit puts the reader into a failed state
// that only Reset leaves; Feed then returns false and takes nothing.
class RtspReader {
 public:
  using MessageFn = std::function<void(RtspMessage&&)>;
  using FrameFn = InterleavedSplitter::FrameFn;

  RtspReader(MessageFn on_message, FrameFn on_frame);

  bool Feed(std::span<const uint8_t> chunk);
  bool Feed(std::string_view chunk) {
    return Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
  }
  void Reset();
  bool failed() const { return state_ == State::kFailed; }

  static constexpr size_t kMaxLineBytes = 8 * 1024;
  static constexpr size_t kMaxHeaders = 64;
  static constexpr size_t kMaxBodyBytes = 1 << 20;

 private:
  enum class State { kIdle, kStartLine, kHeaders, kBody, kFailed };
  bool TakeLine(std::string_view line);

  MessageFn on_message_;
  InterleavedSplitter splitter_;
  State state_ = State::kIdle;
  std::string line_;
  RtspMessage message_;
  size_t body_left_ = 0;
};

// The Transport header (RFC 2326, 12.39), one transport entry.
struct RtspTransport {
  std::string protocol = "RTP/AVP";  // "RTP/AVP" or "RTP/AVP/TCP" (the lower transport folded in)
  bool multicast = false;
  std::optional<std::pair<uint16_t, uint16_t>> client_port;
  std::optional<std::pair<uint16_t, uint16_t>> server_port;
  std::optional<std::pair<uint8_t, uint8_t>> interleaved;
  std::optional<std::pair<uint16_t, uint16_t>> port;  // multicast
  std::string destination;
  std::string source;
  std::optional<uint8_t> ttl;
  std::optional<uint32_t> ssrc;
  std::string mode;  // "PLAY", "RECORD" or empty

  bool tcp() const;
};
// "RTP/AVP;unicast;client_port=5000-5001", "RTP/AVP/TCP;unicast;interleaved=0-1",
// "RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16".
std::string FormatTransport(const RtspTransport& transport);
// The first entry of a (comma-separated) Transport value. A single
// port "p" reads as p-(p+1). nullopt when the protocol is not RTP/AVP or a
// number is out of range.
std::optional<RtspTransport> ParseTransport(std::string_view value);

struct RtspSession {
  std::string id;
  uint32_t timeout_s = 60;  // the default when the server gives none
};
// "id" or "id;timeout=30"; nullopt for an empty id or a timeout outside 1..86400.
std::optional<RtspSession> ParseSessionHeader(std::string_view value);

// One entry of the RTP-Info header of a PLAY reply (RFC 2326, 12.33).
struct RtpInfoEntry {
  std::string url;
  std::optional<uint16_t> seq;
  std::optional<uint32_t> rtptime;
};
// The entries of an RTP-Info value ("url=...;seq=...;rtptime=..., url=..."); at
// most 16. An entry without url, or with a number out of range, is skipped.
std::vector<RtpInfoEntry> ParseRtpInfo(std::string_view value);

// HTTP tunnelling (one GET carrying the server's replies, one POST carrying the
// client's requests base64-encoded, tied together by x-sessioncookie).
struct RtspTunnel {
  std::string path;     // "/stream"
  std::string host;     // "camera:554"
  std::string cookie;   // a token unique to this tunnel
  std::string user_agent;
  std::string authorization;  // an Authorization value for a proxy or camera, or empty
};
std::string BuildTunnelGet(const RtspTunnel& tunnel);
// The POST announces a large body (32767 bytes) and is never answered; the
// requests follow as EncodeTunnelData output.
std::string BuildTunnelPost(const RtspTunnel& tunnel);
std::string EncodeTunnelData(std::string_view rtsp_bytes);

// The extra PLAY header record the control hands to its RTSP receiver: a
// 32-bit count (0..8) then eight entries of a 24-byte name and a 204-byte
// value, zero-padded. Reads the first `count` entries; a field is cut at its
// first zero or at the end of its slot; an entry with an empty name or with a
// CR or LF in it is skipped. nullopt when the record is shorter than 1828 bytes or the count is out of range.
inline constexpr size_t kExtraHeaderRecordBytes = 1828;
std::optional<std::vector<std::pair<std::string, std::string>>> ReadExtraHeaderRecord(std::span<const uint8_t> record);

}  // namespace quenlark::formats
