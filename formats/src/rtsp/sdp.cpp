#include "quenlark/formats/sdp.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace quenlark::formats {
namespace {

using detail::ParseUint;
using detail::SplitOnce;
using detail::Trim;

constexpr size_t kMaxSdpBytes = 64 * 1024;
constexpr size_t kMaxMedia = 32;
constexpr double kMaxNptSeconds = 1e9;

// Seconds, "ss[.fff]" or "h:mm:ss[.fff]".
std::optional<double> ParseNptTime(std::string_view s) {
  if (s.empty() || s.size() > 32) return std::nullopt;
  double total = 0;
  int fields = 0;
  while (true) {
    auto [head, rest] = SplitOnce(s, ':');
    // SplitOnce leaves the second view's data null only when there is no separator. "10:"
    // therefore still counts as having a further field, and fails below on the empty seconds.
    bool last = rest.data() == nullptr;
    if (!last) {
      auto v = ParseUint(head, 1000000);
      if (!v || ++fields > 2) return std::nullopt;
      // Each colon field shifts the total by 60: "1:02:03.5" goes 1, then 62, then 62 * 60 + 3.5 =
      // 3723.5. A third colon is refused.
      total = total * 60 + static_cast<double>(*v);
      s = rest;
      continue;
    }
    // from_chars would accept a minus sign, so signs are refused before it runs.
    if (head.empty() || head.front() == '-' || head.front() == '+') return std::nullopt;
    double sec = 0;
    auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), sec, std::chars_format::fixed);
    // The whole field must be consumed, and from_chars also reads "inf" and "nan", which isfinite
    // turns away.
    if (ec != std::errc() || end != head.data() + head.size() || !std::isfinite(sec)) return std::nullopt;
    // Plain seconds may exceed 59 ("90"), but not after a minutes field.
    if (fields > 0 && sec >= 60) return std::nullopt;
    total = total * 60 + sec;
    break;
  }
  if (total > kMaxNptSeconds) return std::nullopt;
  return total;
}

bool IsMulticast(std::string_view type, std::string_view address) {
  if (detail::IEquals(type, "IP6")) return address.size() >= 2 && detail::IEquals(address.substr(0, 2), "ff");
  auto [first, rest] = SplitOnce(address, '.');
  auto octet = ParseUint(first, 255);
  return octet && *octet >= 224 && *octet <= 239;
}

// "IN IP4 239.1.1.1/16" or "IN IP6 ff15::1"
std::optional<SdpConnection> ParseConnection(std::string_view v) {
  SdpConnection c;
  auto [net, r1] = SplitOnce(Trim(v), ' ');
  auto [type, r2] = SplitOnce(Trim(r1), ' ');
  std::string_view addr = Trim(r2);
  if (net.empty() || type.empty() || addr.empty()) return std::nullopt;
  c.network_type = std::string(net);
  c.address_type = std::string(type);
  auto [host, suffix] = SplitOnce(addr, '/');
  c.address = std::string(host);
  c.multicast = IsMulticast(type, host);
  if (suffix.data() && detail::IEquals(type, "IP4")) {
    auto ttl = ParseUint(SplitOnce(suffix, '/').first, 255);
    if (ttl) c.ttl = static_cast<uint8_t>(*ttl);
  }
  return c;
}

// "96 H264/90000" or "97 MPEG4-GENERIC/44100/2"
void ParseRtpMap(std::string_view v, SdpMedia& m) {
  auto [pt_text, rest] = SplitOnce(Trim(v), ' ');
  auto pt = ParseUint(pt_text, 127);
  if (!pt) return;
  auto [encoding, r1] = SplitOnce(Trim(rest), '/');
  auto [rate, params] = SplitOnce(r1, '/');
  auto clock = ParseUint(Trim(rate), 0xffffffffu);
  // Nothing is stored without both a name and a clock rate; a later line for the same payload type
  // replaces the earlier one.
  if (encoding.empty() || !clock) return;
  m.rtpmap[static_cast<int>(*pt)] = SdpRtpMap{std::string(encoding), static_cast<uint32_t>(*clock), std::string(Trim(params))};
}

// "96 packetization-mode=1;profile-level-id=42e01f;sprop-parameter-sets=Z0LgH9oFB+hA,aM4wpIA="
void ParseFmtp(std::string_view v, SdpMedia& m) {
  auto [pt_text, rest] = SplitOnce(Trim(v), ' ');
  auto pt = ParseUint(pt_text, 127);
  if (!pt) return;
  // The entry exists even if no parameter follows, and a second fmtp line for the same payload
  // type adds to it, overwriting equal keys.
  auto& params = m.fmtp[static_cast<int>(*pt)];
  while (!rest.empty()) {
    auto [item, tail] = SplitOnce(rest, ';');
    rest = tail;
    item = Trim(item);
    if (item.empty()) continue;
    // Only the first '=' separates, so base64 padding stays in the value: "a=aM4wpIA=" gives
    // "aM4wpIA=". An item without '=' becomes a key with an empty value.
    auto eq = item.find('=');
    std::string_view key = Trim(item.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : Trim(item.substr(eq + 1));
    if (!key.empty()) params[detail::ToLower(key)] = std::string(value);
  }
}

// "video 0 RTP/AVP 96" or "video 5000/2 RTP/AVP 96 97"
std::optional<SdpMedia> ParseMediaLine(std::string_view v) {
  SdpMedia m;
  auto [media, r1] = SplitOnce(Trim(v), ' ');
  auto [port_text, r2] = SplitOnce(Trim(r1), ' ');
  auto [proto, r3] = SplitOnce(Trim(r2), ' ');
  auto [port, count] = SplitOnce(port_text, '/');
  auto port_value = ParseUint(port, 65535);
  if (media.empty() || proto.empty() || !port_value) return std::nullopt;
  m.media = std::string(media);
  m.port = static_cast<uint16_t>(*port_value);
  // Tests for the slash, not for text after it, so "5000/" is rejected instead of passing as a
  // line without a count.
  if (count.data()) {
    auto c = ParseUint(count, 65535);
    if (!c || *c == 0) return std::nullopt;
    m.port_count = static_cast<uint16_t>(*c);
  }
  m.proto = std::string(proto);
  std::string_view fmts = Trim(r3);
  while (!fmts.empty()) {
    auto [f, tail] = SplitOnce(fmts, ' ');
    if (!f.empty()) m.formats.emplace_back(f);
    fmts = Trim(tail);
  }
  return m;
}

}  // namespace

// The "npt=" prefix is optional; other units fail when their start is parsed as a number.
// "npt=10.5-" gives start 10.5 and no end, while an empty start is refused.
std::optional<NptRange> ParseNptRange(std::string_view text) {
  text = Trim(text);
  if (detail::IStartsWith(text, "npt=")) text.remove_prefix(4);
  else if (detail::IStartsWith(text, "npt ")) return std::nullopt;
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view start = Trim(text.substr(0, dash)), end = Trim(text.substr(dash + 1));
  NptRange r;
  if (detail::IEquals(start, "now")) {
    r.start_now = true;
  } else {
    auto s = ParseNptTime(start);
    if (!s) return std::nullopt;
    r.start_s = *s;
  }
  if (!end.empty()) {
    auto e = ParseNptTime(end);
    // An end equal to the start is allowed. With "now" there is no number to compare against.
    if (!e || (!r.start_now && *e < r.start_s)) return std::nullopt;
    r.end_s = e;
  }
  return r;
}

std::string FormatNptRange(const NptRange& range) {
  auto fmt = [](double s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    std::string t = buf;
    while (t.back() == '0') t.pop_back();
    // The dot stops the zero stripping, so 10.000 becomes "10." and then "10", while 12.500
    // becomes "12.5".
    if (t.back() == '.') t.pop_back();
    return t;
  };
  std::string out = "npt=";
  out += range.start_now ? "now" : fmt(range.start_s);
  out += '-';
  if (range.end_s) out += fmt(*range.end_s);
  return out;
}

std::optional<int> SdpMedia::FirstPayloadType() const {
  if (formats.empty()) return std::nullopt;
  auto pt = ParseUint(formats.front(), 127);
  if (!pt) return std::nullopt;
  return static_cast<int>(*pt);
}

// Keys were lowercased when stored, so the lookup lowercases too. A flag without a value returns
// an empty string, which differs from nullopt for a missing key.
std::optional<std::string> SdpMedia::Fmtp(int pt, std::string_view key) const {
  auto it = fmtp.find(pt);
  if (it == fmtp.end()) return std::nullopt;
  auto kv = it->second.find(detail::ToLower(key));
  if (kv == it->second.end()) return std::nullopt;
  return kv->second;
}

// Returns the first match as a pointer into this session's media, so it must not outlive the
// session or a change to that list.
const SdpMedia* SdpSession::Find(std::string_view media_kind) const {
  for (const auto& m : media)
    if (detail::IEquals(m.media, media_kind)) return &m;
  return nullptr;
}

std::optional<SdpSession> ParseSdp(std::string_view text) {
  if (text.size() > kMaxSdpBytes) return std::nullopt;
  SdpSession session;
  SdpMedia* current = nullptr;
  bool first = true;
  bool skipping = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() && first) continue;
    // Tolerated once the v= line has been seen; before it, a malformed line means the text is not
    // SDP.
    if (line.size() < 2 || line[1] != '=') {
      if (first) return std::nullopt;
      continue;
    }
    char type = line[0];
    std::string_view value = line.substr(2);
    if (first) {
      if (type != 'v') return std::nullopt;
      first = false;
      continue;
    }
    // With current null, these lines would otherwise land on the session, and a bad section's
    // control would overwrite the session's own.
    if (skipping && type != 'm') continue;
    switch (type) {
      case 's':
        if (!current) session.session_name = std::string(value);
        break;
      case 'c':
        if (auto c = ParseConnection(value)) (current ? current->connection : session.connection) = std::move(c);
        break;
      case 'm':
        if (session.media.size() >= kMaxMedia) return std::nullopt;
        if (auto m = ParseMediaLine(value)) {
          session.media.push_back(std::move(*m));
          // Taken afresh after each push_back, since growth may move the earlier sections.
          current = &session.media.back();
        } else {
          current = nullptr;
          skipping = true;  // the lines of an unreadable section belong to nobody
          continue;
        }
        skipping = false;
        break;
      case 'a': {
        auto [name, attr] = SplitOnce(value, ':');
        name = Trim(name);
        attr = Trim(attr);
        auto& attrs = current ? current->attributes : session.attributes;
        attrs.emplace_back(std::string(name), std::string(attr));
        if (detail::IEquals(name, "control")) {
          (current ? current->control : session.control) = std::string(attr);
        } else if (detail::IEquals(name, "range") && !current) {
          session.range = ParseNptRange(attr);
        } else if (current && detail::IEquals(name, "rtpmap")) {
          ParseRtpMap(attr, *current);
        } else if (current && detail::IEquals(name, "fmtp")) {
          ParseFmtp(attr, *current);
        }
        break;
      }
      default:
        break;
    }
  }
  // Empty text, or nothing but blank lines, never reached a v= line.
  if (first) return std::nullopt;
  return session;
}

std::string FormatMediaSection(const SdpMedia& media) {
  std::string out = "v=0\r\nm=" + media.media + " 0 " + media.proto;
  for (const auto& f : media.formats) out += " " + f;
  out += "\r\n";
  for (const auto& [name, value] : media.attributes) out += "a=" + name + (value.empty() ? "" : ":" + value) + "\r\n";
  return out;
}

std::string ResolveControlUrl(std::string_view base, std::string_view control) {
  control = Trim(control);
  if (control.empty() || control == "*") return std::string(base);
  if (detail::IStartsWith(control, "rtsp://") || detail::IStartsWith(control, "rtsps://") ||
      detail::IStartsWith(control, "rtspu://"))
    return std::string(control);
  std::string out(base);
  if (control.front() == '/') {
    // Absolute path: replaces the base's path.
    size_t scheme = out.find("://");
    size_t path = scheme == std::string::npos ? std::string::npos : out.find('/', scheme + 3);
    if (path != std::string::npos) out.erase(path);
    return out + std::string(control);
  }
  if (out.empty() || out.back() != '/') out += '/';
  return out + std::string(control);
}

}  // namespace quenlark::formats
