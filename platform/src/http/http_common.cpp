// URL cracking, the process's credential store, trace output with masking, and
// the per-thread last internet error.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "plat/http.h"
#include "plat/settings.h"
#include "plat/trace.h"

namespace plat {

namespace {
// Provides the process-wide helpers that HTTP requests lean on: URL splitting, remembered
// credentials, numeric options, masked trace lines and an error code kept per thread. CrackUrl and
// the option calls return false on failure and leave the reason in that code, which must be read
// on the same thread; success does not reset it. Credentials share one map behind a mutex, while
// each option is a lone atomic that needs no lock.
thread_local DWORD g_last_error = 0;

std::mutex g_cred_mutex;
struct Credential {
  std::string user;
  std::string password;
};
// Built on first use, so it does not depend on the order in which static objects are set up.
// Callers hold g_cred_mutex for as long as they use the reference.
std::map<std::string, Credential>& CredentialMap() {
  static std::map<std::string, Credential> map;
  return map;
}

// Host keys ignore case and IPv6 brackets.
std::string HostKey(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string key(host);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

DWORD GetLastInternetError() { return g_last_error; }
void SetLastInternetError(DWORD error) { g_last_error = error; }
DWORD InternetAttemptConnect(DWORD) { return ERROR_SUCCESS; }

namespace {
std::atomic<DWORD> g_max_conns_per_server{0}, g_max_conns_per_1_0_server{0};
// Maps an option number to its storage. Null means the option is not supported, which both callers
// turn into ERROR_INTERNET_INVALID_OPTION.
std::atomic<DWORD>* ProcessOption(DWORD option) {
  if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) return &g_max_conns_per_server;
  if (option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) return &g_max_conns_per_1_0_server;
  return nullptr;
}
}  // namespace

bool InternetSetOption(DWORD option, DWORD value) {
  std::atomic<DWORD>* slot = ProcessOption(option);
  if (!slot) {
    SetLastInternetError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  slot->store(value);
  return true;
}

bool InternetQueryOption(DWORD option, DWORD* value) {
  std::atomic<DWORD>* slot = ProcessOption(option);
  if (!slot || !value) {
    SetLastInternetError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  *value = slot->load();
  return true;
}

bool CrackUrl(std::string_view url, UrlComponents& out, size_t max_component_chars) {
  // Cleared before url is read, so url must not point into the strings of out. On failure out is
  // left empty, with no half-filled fields.
  out = UrlComponents{};
  auto fail = [&](DWORD error) {
    out = UrlComponents{};
    SetLastInternetError(error);
    return false;
  };
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  }
  UrlComponents c;
  c.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  const size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  // The npos case is handled apart because substr would throw on a start past the end.
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  // The last '@' ends the user part and the first ':' within it ends the user name, so
  // "u:p:q@x@host" gives user "u", password "p:q@x" and host "host". Nothing is percent-decoded.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t sep = userinfo.find(':');
    c.user = std::string(userinfo.substr(0, sep));
    if (sep != std::string_view::npos) c.password = std::string(userinfo.substr(sep + 1));
  }
  // The port follows the last ':' that is not inside an IPv6 literal.
  std::string_view host = authority;
  const size_t close = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  const size_t colons = static_cast<size_t>(std::count(authority.begin(), authority.end(), ':'));
  // Two or more colons without brackets are read as an IPv6 address with no port, so "::1" stays
  // whole. In "[::1]:8080" the last colon lies after the bracket and splits off port 8080.
  const bool bare_ipv6 = close == std::string_view::npos && colons >= 2;
  if (port_colon != std::string_view::npos && !bare_ipv6 &&
      (close == std::string_view::npos || port_colon > close)) {
    std::string_view digits = authority.substr(port_colon + 1);
    host = authority.substr(0, port_colon);
    // A colon with nothing after it is accepted and leaves the port at its default.
    if (!digits.empty()) {
      unsigned long value = 0;
      for (char d : digits) {
        if (!std::isdigit(static_cast<unsigned char>(d))) return fail(ERROR_INTERNET_INVALID_URL);
        value = value * 10 + static_cast<unsigned long>(d - '0');
        // Tested after each digit, so a long run of digits is refused before value can overflow.
        if (value > 65535) return fail(ERROR_INTERNET_INVALID_URL);
      }
      c.port = static_cast<WORD>(value);
    }
  }
  c.host = std::string(host);
  // The path stops at the first '?' or '#', and extra keeps that character: "/a?x=1#f" gives "/a"
  // and "?x=1#f".
  const size_t extra_at = tail.find_first_of("?#");
  c.path = std::string(tail.substr(0, extra_at));
  if (extra_at != std::string_view::npos) c.extra = std::string(tail.substr(extra_at));
  for (const std::string* s : {&c.scheme, &c.host, &c.user, &c.password, &c.path, &c.extra})
    if (s->size() > max_component_chars) return fail(ERROR_INSUFFICIENT_BUFFER);
  out = std::move(c);
  return true;
}

void RememberCredentials(std::string_view host, WORD port, std::string_view user,
                         std::string_view password) {
  if (host.empty() || user.empty()) return;
  std::lock_guard<std::mutex> lock(g_cred_mutex);
  const std::string key = HostKey(host);
  const Credential cred{std::string(user), std::string(password)};
  // Stored twice: under host and port, and under the host alone as a fallback for other ports. The
  // bare entry holds whatever was stored last for that host.
  CredentialMap()[key + ":" + std::to_string(port)] = cred;
  CredentialMap()[key] = cred;
}

void RememberUrlCredentials(const UrlComponents& url, WORD port) {
  if (url.user.empty()) return;
  if (port == 0) port = url.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  RememberCredentials(url.host, port, PercentDecoded(url.user), PercentDecoded(url.password));
}

bool FindCredentials(std::string_view host, WORD port, std::string& user, std::string& password) {
  std::lock_guard<std::mutex> lock(g_cred_mutex);
  const std::string key = HostKey(host);
  auto& map = CredentialMap();
  auto it = map.find(key + ":" + std::to_string(port));
  // An exact port match wins over the host-wide entry. When neither exists, user and password are
  // left untouched.
  if (it == map.end()) it = map.find(key);
  if (it == map.end()) return false;
  user = it->second.user;
  password = it->second.password;
  return true;
}

void ForgetAllCredentialsForTesting() {
  std::lock_guard<std::mutex> lock(g_cred_mutex);
  CredentialMap().clear();
}

std::string MaskCredentials(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           !std::isspace(static_cast<unsigned char>(text[end])))
      ++end;
    const size_t at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(pos, start - pos));
    if (at != std::string_view::npos) {
      out.append("***@");
      out.append(text.substr(start + at + 1, end - start - at - 1));
    } else {
      out.append(text.substr(start, end - start));
    }
    // Goes on after this authority, so a line with several URLs has each one handled; the text
    // after the last is copied below.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

void HttpTrace(std::string_view line) {
  // The process trace masks URL user parts too; this pass also masks the
  // credential forms that only HTTP lines carry.
  if (TraceEnabled()) OutputDebugString(MaskCredentials(line));
}

}  // namespace plat
