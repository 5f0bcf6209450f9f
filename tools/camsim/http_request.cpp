/*
 * Turns the text of an HTTP request into typed values in stages. ParseRequestHead splits off
 * method, path and raw query and settles whether the connection persists; ParseQuery breaks a
 * query into decoded pairs, and IntParam and ParseSize check single values through ParseLong.
 * Where input is rejected, the result is nullopt or false rather than an exception. The functions
 * share no state.
 */
#include "http_request.h"

#include <cctype>
#include <charconv>

namespace camsim {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' stands for a space in query values. Malformed
// escapes are kept as they are.
std::string Decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: in "a%2" the test is 1 + 2 < 3, so the '%' is copied
    // as it stands. "%41" gives 4 * 16 + 1 = 65, 'A'.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        // Skipping the '+' test below keeps an escaped plus (%2B) a plus, even where a bare one
        // means a space.
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<HttpRequest> ParseRequestHead(std::string_view head) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);

  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  if (target.empty() || target.front() != '/') return std::nullopt;

  HttpRequest req;
  req.method = std::string(line.substr(0, sp1));
  size_t q = target.find('?');
  // "/live&SKIP=2" yields path "/live" and query "SKIP=2"; when a '?' is present, an '&' before it
  // stays in the path.
  if (q == std::string_view::npos) q = target.find('&');
  std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  req.path = Decode(raw_path, false);
  // The version sets the default, which a Connection field below may override; with several such
  // fields the last recognised value wins.
  req.keep_alive = version == "HTTP/1.1";

  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view field = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    if (Lower(Trim(field.substr(0, colon))) != "connection") continue;
    std::string value = Lower(Trim(field.substr(colon + 1)));
    if (value == "close") req.keep_alive = false;
    if (value == "keep-alive") req.keep_alive = true;
  }
  return req;
}

QueryParams ParseQuery(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Decoding comes after the split, so an escaped '&' or '=' (%26, %3D) stays part of its key or
    // value.
    std::string key = Lower(Decode(pair.substr(0, eq), true));
    std::string value = eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true);
    params[key] = value;
  }
  return params;
}

std::optional<long> ParseLong(std::string_view text) {
  long value = 0;
  // from_chars skips no spaces and takes no leading '+', and an overflowing number sets ec;
  // comparing end with the end of the text turns away "12x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool ParseSize(std::string_view text, int& width, int& height) {
  size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  auto w = ParseLong(text.substr(0, x));
  auto h = ParseLong(text.substr(x + 1));
  if (!w || !h || *w < kMinSide || *w > kMaxSide || *h < kMinSide || *h > kMaxSide) return false;
  width = static_cast<int>(*w);
  height = static_cast<int>(*h);
  return true;
}

// The key must be given in lower case, since ParseQuery stores keys that way. With range 1..120, a
// value of "500" gives nullopt, not the fallback.
std::optional<long> IntParam(const QueryParams& params, const std::string& key, long fallback,
                             long min_value, long max_value) {
  auto it = params.find(key);
  if (it == params.end()) return fallback;
  auto value = ParseLong(it->second);
  if (!value || *value < min_value || *value > max_value) return std::nullopt;
  return value;
}

}  // namespace camsim
