/*
 * Reads RTSP messages from a connection's bytes and builds and parses the header values and
 * requests around them. RtspReader::Feed drives a state machine: between messages, '$' data goes
 * to the splitter, while other bytes gather into lines for TakeLine, which fills message_ up to a
 * blank line; a body follows if Content-Length announces one. A bad line or a broken limit puts
 * the reader in kFailed, where it stays until Reset. The free functions keep no state and answer
 * bad input with nullopt, an empty string or a skipped entry.
 */
#include "quenlark/formats/rtsp.h"

#include <cstring>

#include "quenlark/formats/base64.h"
#include "text.h"

namespace quenlark::formats {
namespace {

using detail::IEquals;
using detail::ParseUint;
using detail::SplitOnce;
using detail::Trim;

// A CR or LF inside a name or value would end the header line early and turn the rest into a line
// of its own, so the builders refuse such text.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

template <typename T>
std::optional<std::pair<T, T>> ParseRange(std::string_view v, uint64_t max) {
  auto [a, b] = SplitOnce(Trim(v), '-');
  auto first = ParseUint(Trim(a), max);
  if (!first) return std::nullopt;
  // A null b means the value had no dash. A lone 5000 then becomes the pair 5000 and 5001, and a
  // lone value equal to max is refused because its partner would not fit.
  if (!b.data()) {
    if (*first + 1 > max) return std::nullopt;
    return std::pair<T, T>{static_cast<T>(*first), static_cast<T>(*first + 1)};
  }
  auto second = ParseUint(Trim(b), max);
  if (!second) return std::nullopt;
  return std::pair<T, T>{static_cast<T>(*first), static_cast<T>(*second)};
}

// Writes nothing for an unset range and otherwise both ends, as in ";interleaved=0-1".
// std::to_string widens a uint8_t to int, so channels come out as digits and not as characters.
template <typename T>
void AppendRange(std::string& out, std::string_view name, const std::optional<std::pair<T, T>>& r) {
  if (!r) return;
  out += ';';
  out += name;
  out += '=';
  out += std::to_string(r->first);
  out += '-';
  out += std::to_string(r->second);
}

}  // namespace

// Replaces all fields of that name with one at the end of the list. The name must not be a view
// into a stored field, because Remove runs before it is copied.
void RtspHeaders::Set(std::string_view name, std::string value) {
  Remove(name);
  Add(std::string(name), std::move(value));
}

void RtspHeaders::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return IEquals(f.first, name); });
}

void RtspHeaders::ExtendLast(std::string_view more) {
  // With no field yet there is nothing to extend, and back() on an empty list would be undefined.
  if (fields_.empty()) return;
  fields_.back().second += ' ';
  fields_.back().second += more;
}

// Returns the first match as a view into the stored value, so it must not be used after the fields
// change. Names compare without regard to case.
std::optional<std::string_view> RtspHeaders::Get(std::string_view name) const {
  for (const auto& f : fields_)
    if (IEquals(f.first, name)) return std::string_view(f.second);
  return std::nullopt;
}

// Keeps the stored order, which matters for headers that may repeat, such as WWW-Authenticate. The
// views have the same lifetime as those from Get.
std::vector<std::string_view> RtspHeaders::GetAll(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_)
    if (IEquals(f.first, name)) out.emplace_back(f.second);
  return out;
}

std::optional<uint32_t> RtspMessage::cseq() const {
  auto v = headers.Get("CSeq");
  if (!v) return std::nullopt;
  auto n = ParseUint(Trim(*v), 0xffffffffu);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Picks the base for relative URLs in the reply: Content-Base first, then Content-Location, then
// the URL of the request. A blank header counts as absent.
std::string ContentBase(const RtspMessage& m, std::string_view request_url) {
  for (const char* name : {"Content-Base", "Content-Location"})
    if (auto v = m.headers.Get(name); v && !Trim(*v).empty()) return std::string(Trim(*v));
  return std::string(request_url);
}

std::string SerializeRtspRequest(const RtspRequest& r) {
  // The request line is split at spaces, so a space or line break in the method or URI would
  // change how the server reads it. The caller gets an empty string and must not send it.
  if (r.method.empty() || r.uri.empty() || r.method.find(' ') != std::string::npos ||
      r.uri.find(' ') != std::string::npos || HasLineBreak(r.method) || HasLineBreak(r.uri))
    return {};
  std::string out = r.method + " " + r.uri + " RTSP/1.0\r\nCSeq: " + std::to_string(r.cseq) + "\r\n";
  for (const auto& [name, value] : r.headers.fields()) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) return {};
    // These two are derived from r.cseq and the body size, so copies in the header list are
    // dropped to keep them from appearing twice or disagreeing.
    if (IEquals(name, "CSeq") || IEquals(name, "Content-Length")) continue;
    out += name + ": " + value + "\r\n";
  }
  if (!r.body.empty()) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

RtspReader::RtspReader(MessageFn on_message, FrameFn on_frame)
    : on_message_(std::move(on_message)), splitter_(std::move(on_frame)) {}

// This is the way out of kFailed, since Feed does not process anything in that state. A half-read
// message or frame is dropped.
void RtspReader::Reset() {
  state_ = State::kIdle;
  line_.clear();
  message_ = {};
  body_left_ = 0;
  splitter_.Reset();
}

// Takes one line without its LF and returns false when the message is malformed, which Feed turns
// into kFailed. The CR is optional, so bare LF line ends work too.
bool RtspReader::TakeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (state_ == State::kStartLine) {
    if (line.empty()) return true;  // blank lines between messages
    message_ = {};
    // The first word tells the two kinds apart: "RTSP/1.0 200 OK" is a response with status 200
    // and reason "OK", while a request starts with its method and ends with the version. HTTP/ is
    // accepted for responses but not for requests.
    if (detail::IStartsWith(line, "RTSP/") || detail::IStartsWith(line, "HTTP/")) {
      auto [version, rest] = SplitOnce(line, ' ');
      auto [code, reason] = SplitOnce(Trim(rest), ' ');
      auto status = ParseUint(code, 999);
      // Together with the limit of 999 above, this admits only three-digit status values.
      if (!status || *status < 100) return false;
      message_.is_response = true;
      message_.version = std::string(version);
      message_.status = static_cast<int>(*status);
      message_.reason = std::string(Trim(reason));
    } else {
      auto [method, rest] = SplitOnce(line, ' ');
      auto [uri, version] = SplitOnce(Trim(rest), ' ');
      if (method.empty() || uri.empty() || !detail::IStartsWith(Trim(version), "RTSP/")) return false;
      message_.is_response = false;
      message_.version = std::string(Trim(version));
      message_.method = std::string(method);
      message_.uri = std::string(uri);
    }
    state_ = State::kHeaders;
    return true;
  }
  // Headers.
  if (line.empty()) {
    body_left_ = 0;
    if (auto len = message_.headers.Get("Content-Length")) {
      // The limit is checked while parsing, so an oversized body is refused before any of it is
      // stored.
      auto n = ParseUint(Trim(*len), kMaxBodyBytes);
      if (!n) return false;
      body_left_ = static_cast<size_t>(*n);
    }
    // Without a body the message is complete now; going to kBody would hold it back until another
    // byte arrived.
    if (body_left_ == 0) {
      state_ = State::kIdle;
      on_message_(std::move(message_));
      message_ = {};
    } else {
      state_ = State::kBody;
    }
    return true;
  }
  // front() is valid because the empty line was handled above. A folded line adds to the last
  // value and not to the field count, so the joined size is held to kMaxLineBytes as well.
  if ((line.front() == ' ' || line.front() == '\t') && message_.headers.size() > 0) {
    // Folded continuation of the previous field.
    if (message_.headers.fields().back().second.size() + line.size() > kMaxLineBytes) return false;
    message_.headers.ExtendLast(Trim(line));
    return true;
  }
  if (message_.headers.size() >= kMaxHeaders) return false;
  // Only the first colon separates name from value, so later colons, as in a URL with a port, stay
  // in the value.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  message_.headers.Add(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  return true;
}

// A chunk may end anywhere, because line_, message_, body_left_ and the splitter keep what is
// unfinished. The result stays false after a failure, for later chunks too.
bool RtspReader::Feed(std::span<const uint8_t> chunk) {
  size_t pos = 0;
  while (pos < chunk.size() && state_ != State::kFailed) {
    if (state_ == State::kIdle) {
      // A frame cut off by the end of the previous chunk may go on with any byte value, so InFrame
      // has to be asked as well as looking for '$'.
      if (chunk[pos] == '$' || splitter_.InFrame()) {
        pos += splitter_.Feed(chunk.subspan(pos));
        continue;
      }
      // The byte is not consumed here; the line code below reads it as the first of the start
      // line.
      state_ = State::kStartLine;
      line_.clear();
    }
    if (state_ == State::kBody) {
      size_t take = std::min(body_left_, chunk.size() - pos);
      message_.body.append(reinterpret_cast<const char*>(chunk.data() + pos), take);
      pos += take;
      body_left_ -= take;
      if (body_left_ == 0) {
        // The state is idle again before the callback runs, and message_ is renewed after it
        // because its contents were moved out.
        state_ = State::kIdle;
        on_message_(std::move(message_));
        message_ = {};
      }
      continue;
    }
    // Start line or headers: collect up to LF.
    const uint8_t* start = chunk.data() + pos;
    const void* nl = std::memchr(start, '\n', chunk.size() - pos);
    size_t len = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - start) : chunk.size() - pos;
    // Counts what earlier chunks left in line_ too, and is tested before appending, so a peer that
    // never sends LF cannot make the line grow past kMaxLineBytes.
    if (line_.size() + len > kMaxLineBytes) {
      state_ = State::kFailed;
      break;
    }
    line_.append(reinterpret_cast<const char*>(start), len);
    pos += len;
    if (!nl) break;
    ++pos;
    std::string line = std::move(line_);
    line_.clear();
    // After a successful call, TakeLine leaves kStartLine in place only for a blank line, so the
    // state before and after tells the two cases apart.
    bool was_start = state_ == State::kStartLine;
    if (!TakeLine(line)) {
      state_ = State::kFailed;
      break;
    }
    // A blank line between messages returns to the idle state, where "$" may follow.
    if (was_start && state_ == State::kStartLine) state_ = State::kIdle;
  }
  return state_ != State::kFailed;
}

bool RtspTransport::tcp() const { return IEquals(protocol, "RTP/AVP/TCP"); }

// Writes one transport entry and leaves out unset parts, for example
// "RTP/AVP/TCP;unicast;interleaved=0-1". Values are written as they are, without quotes.
std::string FormatTransport(const RtspTransport& t) {
  std::string out = t.protocol;
  out += t.multicast ? ";multicast" : ";unicast";
  if (!t.destination.empty()) out += ";destination=" + t.destination;
  if (!t.source.empty()) out += ";source=" + t.source;
  AppendRange(out, "interleaved", t.interleaved);
  AppendRange(out, "client_port", t.client_port);
  AppendRange(out, "server_port", t.server_port);
  AppendRange(out, "port", t.port);
  if (t.ttl) out += ";ttl=" + std::to_string(*t.ttl);
  if (t.ssrc) {
    // Eight hex digits and the terminating null; the zero padding keeps the width fixed, so 0x1af
    // is written as 000001AF.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", *t.ssrc);
    out += ";ssrc=";
    out += buf;
  }
  if (!t.mode.empty()) out += ";mode=" + t.mode;
  return out;
}

std::optional<RtspTransport> ParseTransport(std::string_view value) {
  // Only the first of several comma-separated transports is read.
  std::string_view entry = Trim(SplitOnce(value, ',').first);
  auto [protocol, params] = SplitOnce(entry, ';');
  protocol = Trim(protocol);
  RtspTransport t;
  // RTP/AVP/UDP is another spelling of RTP/AVP and is stored in the short form, so later code has
  // just two protocol strings to compare.
  if (IEquals(protocol, "RTP/AVP") || IEquals(protocol, "RTP/AVP/UDP"))
    t.protocol = "RTP/AVP";
  else if (IEquals(protocol, "RTP/AVP/TCP"))
    t.protocol = "RTP/AVP/TCP";
  else
    return std::nullopt;
  // Parameters with unknown names are passed over, but a known numeric one that does not parse
  // rejects the whole header.
  while (!params.empty()) {
    auto [item, rest] = SplitOnce(params, ';');
    params = rest;
    auto [name, v] = SplitOnce(Trim(item), '=');
    name = Trim(name);
    v = Trim(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (IEquals(name, "unicast")) {
      t.multicast = false;
    } else if (IEquals(name, "multicast")) {
      t.multicast = true;
    } else if (IEquals(name, "destination")) {
      t.destination = std::string(v);
    } else if (IEquals(name, "source")) {
      t.source = std::string(v);
    } else if (IEquals(name, "mode")) {
      t.mode = std::string(v);
    } else if (IEquals(name, "client_port")) {
      if (!(t.client_port = ParseRange<uint16_t>(v, 65535))) return std::nullopt;
    } else if (IEquals(name, "server_port")) {
      if (!(t.server_port = ParseRange<uint16_t>(v, 65535))) return std::nullopt;
    } else if (IEquals(name, "port")) {
      if (!(t.port = ParseRange<uint16_t>(v, 65535))) return std::nullopt;
    } else if (IEquals(name, "interleaved")) {
      if (!(t.interleaved = ParseRange<uint8_t>(v, 255))) return std::nullopt;
    } else if (IEquals(name, "ttl")) {
      auto n = ParseUint(v, 255);
      if (!n) return std::nullopt;
      t.ttl = static_cast<uint8_t>(*n);
    } else if (IEquals(name, "ssrc")) {
      uint32_t s = 0;
      // The value is hex without a prefix, and more than 8 digits would overflow 32 bits.
      if (v.empty() || v.size() > 8) return std::nullopt;
      for (char c : v) {
        // Setting bit 0x20 folds upper case to lower case. "1aF" builds up as 1, then 26, then
        // 431, which is 0x1af.
        int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        s = s << 4 | static_cast<uint32_t>(d);
      }
      t.ssrc = s;
    }
  }
  return t;
}

// Splits a value such as "abc;timeout=60" into id and timeout. The id must not be empty; without a
// timeout parameter, the default in RtspSession stays.
std::optional<RtspSession> ParseSessionHeader(std::string_view value) {
  auto [id, params] = SplitOnce(Trim(value), ';');
  RtspSession s;
  s.id = std::string(Trim(id));
  if (s.id.empty()) return std::nullopt;
  while (!params.empty()) {
    auto [item, rest] = SplitOnce(params, ';');
    params = rest;
    auto [name, v] = SplitOnce(Trim(item), '=');
    if (IEquals(Trim(name), "timeout")) {
      // A timeout must lie between 1 and 86400 seconds, one day; zero would leave no time to
      // refresh the session.
      auto n = ParseUint(Trim(v), 86400);
      if (!n || *n == 0) return std::nullopt;
      s.timeout_s = static_cast<uint32_t>(*n);
    }
  }
  return s;
}

std::vector<RtpInfoEntry> ParseRtpInfo(std::string_view value) {
  std::vector<RtpInfoEntry> out;
  // A URL may hold commas, so entries are split only at a comma followed by "url=".
  while (!value.empty() && out.size() < 16) {
    value = Trim(value);
    size_t next = std::string_view::npos;
    // In "url=a,b;seq=1,url=c" the first comma is followed by "b", so the search moves on and cuts
    // at the second, giving "url=a,b;seq=1" and "url=c".
    for (size_t at = value.find(','); at != std::string_view::npos; at = value.find(',', at + 1))
      if (detail::IStartsWith(Trim(value.substr(at + 1)), "url=")) {
        next = at;
        break;
      }
    std::string_view entry = value.substr(0, next);
    value = next == std::string_view::npos ? std::string_view{} : value.substr(next + 1);
    RtpInfoEntry e;
    bool ok = true;
    while (!entry.empty()) {
      auto [item, rest] = SplitOnce(entry, ';');
      entry = rest;
      auto [name, v] = SplitOnce(Trim(item), '=');
      v = Trim(v);
      if (IEquals(name, "url")) {
        e.url = std::string(v);
      } else if (IEquals(name, "seq")) {
        auto n = ParseUint(v, 65535);
        // A bad number drops only this entry; the others are still returned, so the result may
        // hold fewer entries than the header.
        ok = ok && n.has_value();
        if (n) e.seq = static_cast<uint16_t>(*n);
      } else if (IEquals(name, "rtptime")) {
        auto n = ParseUint(v, 0xffffffffu);
        ok = ok && n.has_value();
        if (n) e.rtptime = static_cast<uint32_t>(*n);
      }
    }
    if (ok && !e.url.empty()) out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Both tunnel requests must carry the same cookie, since that is how the server pairs the two
// connections. Optional fields are left out when empty.
std::string TunnelCommon(const RtspTunnel& t) {
  std::string out;
  if (!t.host.empty()) out += "Host: " + t.host + "\r\n";
  if (!t.user_agent.empty()) out += "User-Agent: " + t.user_agent + "\r\n";
  out += "x-sessioncookie: " + t.cookie + "\r\n";
  if (!t.authorization.empty()) out += "Authorization: " + t.authorization + "\r\n";
  out += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
  return out;
}

// Path and cookie are required and the rest may be empty. No field may break the header lines, and
// a space in the path would split the request line.
bool TunnelOk(const RtspTunnel& t) {
  return !t.path.empty() && !t.cookie.empty() && !HasLineBreak(t.path) && !HasLineBreak(t.host) &&
         !HasLineBreak(t.cookie) && !HasLineBreak(t.user_agent) && !HasLineBreak(t.authorization) &&
         t.path.find(' ') == std::string::npos;
}

}  // namespace

// Answers requests that the server sends over the connection. OPTIONS and GET_PARAMETER get 200
// and other methods 501; the CSeq is echoed so that the server can match the answer, and left out
// if the request had no readable one.
std::string ReplyToServerRequest(const RtspMessage& request) {
  std::string answer = request.method == "OPTIONS" || request.method == "GET_PARAMETER"
                           ? "RTSP/1.0 200 OK\r\n"
                           : "RTSP/1.0 501 Not Implemented\r\n";
  if (auto cseq = request.cseq()) answer += "CSeq: " + std::to_string(*cseq) + "\r\n";
  return answer + "\r\n";
}

// Opens the connection on which the server sends its data; the one opened by BuildTunnelPost
// carries the client's requests. Returns an empty string if a field fails TunnelOk.
std::string BuildTunnelGet(const RtspTunnel& t) {
  if (!TunnelOk(t)) return {};
  return "GET " + t.path + " HTTP/1.0\r\n" + TunnelCommon(t) + "Accept: application/x-rtsp-tunnelled\r\n\r\n";
}

// The Content-Length is a fixed figure and is not computed from the data sent afterwards.
std::string BuildTunnelPost(const RtspTunnel& t) {
  if (!TunnelOk(t)) return {};
  return "POST " + t.path + " HTTP/1.0\r\n" + TunnelCommon(t) +
         "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n"
         "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n";
}

// The POST direction of the tunnel carries base64 text, so the bytes of a request pass through
// here before they are sent.
std::string EncodeTunnelData(std::string_view rtsp_bytes) { return Base64Encode(rtsp_bytes); }

// The record is a 4-byte count followed by slots of 228 bytes, 24 for the name and 204 for the
// value. Entry 2 thus starts at 4 + 2 * 228 = 460.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadExtraHeaderRecord(std::span<const uint8_t> record) {
  constexpr size_t kEntryBytes = 228, kNameBytes = 24, kValueBytes = 204, kEntries = 8;
  if (record.size() < kExtraHeaderRecordBytes) return std::nullopt;
  int32_t count = 0;
  // Copied with memcpy because the record may not be aligned for an int32_t. The count is read in
  // the byte order of the machine, and the check below keeps the slot offsets within the eight
  // entries.
  std::memcpy(&count, record.data(), sizeof count);
  if (count < 0 || count > static_cast<int32_t>(kEntries)) return std::nullopt;
  auto field = [](std::span<const uint8_t> slot) {
    // A text that fills its slot has no terminating null, so the slot size also ends the scan.
    size_t n = 0;
    while (n < slot.size() && slot[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(slot.data()), n);
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (int32_t i = 0; i < count; ++i) {
    auto entry = record.subspan(4 + kEntryBytes * static_cast<size_t>(i), kEntryBytes);
    std::string name = field(entry.first(kNameBytes));
    std::string value = field(entry.subspan(kNameBytes, kValueBytes));
    // SerializeRtspRequest would return nothing at all for such a field, so it is skipped here and
    // the other entries stay usable.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace quenlark::formats
