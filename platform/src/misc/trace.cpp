/*
 * Writes debug lines to a sink or to stderr when tracing is on. TraceF formats its arguments and
 * passes the text to OutputDebugString, which drops one trailing newline, masks credentials in
 * URLs and delivers the line under a mutex. That mutex also guards the sink, so lines come out one
 * at a time.
 */
#include "plat/trace.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "plat/settings.h"

namespace plat {
namespace {

struct TraceState {
  std::mutex lock;
  TraceSink sink;
};

TraceState& State() {
  static TraceState state;
  return state;
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || std::isspace(static_cast<unsigned char>(c));
}

// The masked form of a user part: "***" per ':'-separated field (user, password).
std::string MaskedUserInfo(std::string_view userinfo) {
  return userinfo.find(':') == std::string_view::npos ? "***" : "***:***";
}

}  // namespace

std::string MaskUrlCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    // A scheme: a letter at a word start, then scheme characters, then ':'.
    std::size_t start = colon;
    while (start > copied && IsSchemeChar(text[start - 1])) --start;
    if (start == colon || !std::isalpha(static_cast<unsigned char>(text[start]))) continue;
    std::size_t user = colon + 1;
    if (text.substr(user, 2) == "//") user += 2;
    std::size_t end = user;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    // Searching backwards finds the last '@' of the authority, so a password that contains '@' is
    // masked whole.
    std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < user || at >= end) continue;
    out.append(text.substr(copied, user - copied));
    out += MaskedUserInfo(text.substr(user, at - user));
    // The '@' itself is copied with the next piece, and the search goes on behind it.
    copied = at;
    colon = at;
  }
  out.append(text.substr(copied));
  return out;
}

void OutputDebugString(std::string_view text) {
  if (!TraceEnabled()) return;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line = MaskUrlCredentials(text);
  TraceState& s = State();
  std::lock_guard guard(s.lock);
  // The sink runs with the mutex held, so it must not trace or replace the sink itself.
  if (s.sink) {
    s.sink(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void TraceF(const char* format, ...) {
  if (!TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    // vsnprintf also writes a terminating zero; the extra byte holds it and is then cut off.
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  OutputDebugString(text);
}

void SetTraceSink(TraceSink sink) {
  TraceState& s = State();
  std::lock_guard guard(s.lock);
  s.sink = std::move(sink);
}

}  // namespace plat
