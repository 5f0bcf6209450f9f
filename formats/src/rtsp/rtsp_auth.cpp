/*
 * Answers Basic and Digest login challenges for RTSP requests. OnUnauthorized parses the
 * WWW-Authenticate values of a refusal, keeps one challenge and says whether another try makes
 * sense; PrepareClientRequest then asks Authorization for a header built from that challenge and
 * the stored credentials. challenge_, nc_ and cnonce_ belong together and are renewed as a set,
 * while sent_ records whether the current challenge has been answered. Credentials have to be set
 * before OnUnauthorized, which refuses to go on without a user name.
 */
#include "quenlark/formats/rtsp_auth.h"

#include <cstdio>
#include <random>

#include "quenlark/formats/base64.h"
#include "text.h"

namespace quenlark::formats {
namespace {

using detail::IEquals;
using detail::Trim;

constexpr size_t kMaxChallenges = 8;

bool IsTokenChar(char c) {
  // The bounds shut out spaces, control characters and bytes above 126, and the listed characters
  // are the separators the parser stops at.
  return c > 32 && c < 127 && c != ',' && c != '=' && c != '"' && c != ';';
}

std::string_view Token(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && detail::IsSpace(s.front())) s.remove_prefix(1);
}

// A token or a quoted string with backslash escapes; nullopt for an unterminated quote.
std::optional<std::string> Value(std::string_view& s) {
  // An unquoted value may come back empty, which is not an error; nullopt is kept for a missing
  // closing quote.
  if (s.empty() || s.front() != '"') return std::string(Token(s));
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the string.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

bool HasAuthQop(std::string_view qop) {
  while (!qop.empty()) {
    // Items are compared whole, so "auth-int,auth" matches on its second item and "auth-int" alone
    // does not.
    auto [item, rest] = detail::SplitOnce(qop, ',');
    if (IEquals(Trim(item), "auth")) return true;
    qop = rest;
  }
  return false;
}

// A quoted-string body: backslash and quote escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void WipeSecret(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // not read again. The loop must run before clear(), which sets the size to 0.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::vector<AuthChallenge> ParseWwwAuthenticate(std::string_view s) {
  std::vector<AuthChallenge> out;
  while (out.size() < kMaxChallenges) {
    while (!s.empty() && (detail::IsSpace(s.front()) || s.front() == ',')) s.remove_prefix(1);
    std::string_view scheme = Token(s);
    if (scheme.empty()) break;
    AuthChallenge c;
    c.scheme = IEquals(scheme, "Basic")    ? AuthChallenge::Scheme::kBasic
               : IEquals(scheme, "Digest") ? AuthChallenge::Scheme::kDigest
                                           : AuthChallenge::Scheme::kOther;
    // auth-params until a token not followed by "=" (the next scheme).
    bool broken = false;
    while (true) {
      while (!s.empty() && (detail::IsSpace(s.front()) || s.front() == ',')) s.remove_prefix(1);
      // Commas separate both parameters and challenges, so a name is read on trial. In 'Digest
      // realm="a", Basic realm="b"' no '=' follows Basic, so s is put back and the outer loop
      // reads Basic as the next scheme.
      std::string_view save = s;
      std::string_view name = Token(s);
      SkipSpace(s);
      if (name.empty() || s.empty() || s.front() != '=') {
        s = save;
        break;
      }
      s.remove_prefix(1);
      SkipSpace(s);
      std::optional<std::string> v = Value(s);
      if (!v) {
        broken = true;
        break;
      }
      if (IEquals(name, "realm")) c.realm = std::move(*v);
      else if (IEquals(name, "nonce")) c.nonce = std::move(*v);
      else if (IEquals(name, "opaque")) c.opaque = std::move(*v);
      else if (IEquals(name, "algorithm")) c.algorithm = std::move(*v);
      else if (IEquals(name, "qop")) c.qop_auth = HasAuthQop(*v);
      else if (IEquals(name, "stale")) c.stale = IEquals(*v, "true");
    }
    // A challenge with an unterminated quote is dropped and parsing stops, as its end cannot be
    // found; those before it are still returned.
    if (broken) break;
    out.push_back(std::move(c));
    if (!s.empty() && !IsTokenChar(s.front()) && s.front() != ',' && !detail::IsSpace(s.front())) break;
  }
  return out;
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string plain;
  // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
  // password in freed memory that WipeSecret cannot reach.
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);
  // User "a" with password "b" gives "Basic YTpi".
  std::string out = "Basic " + Base64Encode(plain);
  WipeSecret(plain);
  return out;
}

// Hashes user, realm and password into ha1 and method and URI into ha2, then joins both with the
// nonce for the response. The method and URI must equal those on the request line, because the
// server repeats the calculation. Returns nullopt for an empty nonce or an algorithm other than
// MD5 and MD5-sess; no algorithm means MD5.
std::optional<std::string> DigestAuthorization(const AuthChallenge& c, std::string_view user,
                                               std::string_view password, std::string_view method,
                                               std::string_view uri, uint32_t nc, std::string_view cnonce) {
  bool sess = IEquals(c.algorithm, "MD5-sess");
  if (c.nonce.empty() || !(c.algorithm.empty() || IEquals(c.algorithm, "MD5") || sess)) return std::nullopt;
  std::string a1;
  a1.append(user).append(":").append(c.realm).append(":").append(password);
  std::string ha1 = Md5Hex(a1);
  WipeSecret(a1);
  // The session variant hashes ha1 again with both nonces.
  if (sess) ha1 = Md5Hex(ha1 + ":" + c.nonce + ":" + std::string(cnonce));
  std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
  char nc_text[9];
  // The count is eight hex digits, so 1 becomes 00000001. The same text goes into the hash and the
  // header, as the two must agree.
  std::snprintf(nc_text, sizeof nc_text, "%08x", nc);
  std::string response = c.qop_auth ? Md5Hex(ha1 + ":" + c.nonce + ":" + nc_text + ":" + std::string(cnonce) +
                                             ":auth:" + ha2)
                                    : Md5Hex(ha1 + ":" + c.nonce + ":" + ha2);
  WipeSecret(ha1);
  std::string out = "Digest username=" + Quote(user) + ", realm=" + Quote(c.realm) + ", nonce=" + Quote(c.nonce) +
                    ", uri=" + Quote(uri) + ", response=" + Quote(response);
  if (!c.algorithm.empty()) out += ", algorithm=" + c.algorithm;
  if (!c.opaque.empty()) out += ", opaque=" + Quote(c.opaque);
  if (c.qop_auth) out += std::string(", qop=auth, nc=") + nc_text + ", cnonce=" + Quote(cnonce);
  return out;
}

RtspAuthenticator::RtspAuthenticator(CnonceFn make_cnonce) : make_cnonce_(std::move(make_cnonce)) {
  if (!make_cnonce_) {
    // Used when the caller passes no function: two 32-bit random numbers make 16 hex digits, plus
    // the terminating null.
    make_cnonce_ = [] {
      std::random_device rd;
      char buf[17];
      std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
      return std::string(buf);
    };
  }
}

RtspAuthenticator::~RtspAuthenticator() {
  WipeSecret(user_);
  WipeSecret(password_);
}

void RtspAuthenticator::SetCredentials(std::string user, std::string password) {
  WipeSecret(user_);
  WipeSecret(password_);
  user_ = std::move(user);
  password_ = std::move(password);
  // New credentials have not been refused yet, so the next refusal may be answered again.
  sent_ = false;
}

// Returns true if the request should be sent again. The first usable Digest challenge wins over
// Basic, wherever it stands in the list. With no usable challenge or no user name, the earlier
// challenge is kept and the result is false.
bool RtspAuthenticator::OnUnauthorized(const std::vector<std::string_view>& values) {
  std::optional<AuthChallenge> digest, basic;
  for (std::string_view v : values)
    for (AuthChallenge& c : ParseWwwAuthenticate(v)) {
      bool usable_digest = c.scheme == AuthChallenge::Scheme::kDigest && !c.nonce.empty() &&
                           (c.algorithm.empty() || IEquals(c.algorithm, "MD5") || IEquals(c.algorithm, "MD5-sess"));
      if (usable_digest && !digest) digest = std::move(c);
      else if (c.scheme == AuthChallenge::Scheme::kBasic && !basic) basic = std::move(c);
    }
  std::optional<AuthChallenge> chosen = digest ? std::move(digest) : std::move(basic);
  if (!chosen || user_.empty()) return false;
  // Refused with what was sent: only a stale nonce is worth another try.
  bool retry = !sent_ || (chosen->scheme == AuthChallenge::Scheme::kDigest && chosen->stale);
  challenge_ = std::move(chosen);
  // The count belongs to one nonce, so a new challenge starts it over.
  nc_ = 0;
  cnonce_ = make_cnonce_();
  sent_ = false;
  return retry;
}

std::string RtspAuthenticator::Authorization(std::string_view method, std::string_view uri) {
  if (!challenge_) return {};
  sent_ = true;
  if (challenge_->scheme == AuthChallenge::Scheme::kBasic) return BasicAuthorization(user_, password_);
  // The count goes up before use, so the first answer to a nonce carries 1. Each call uses up a
  // number, so call this once for each request sent.
  return DigestAuthorization(*challenge_, user_, password_, method, uri, ++nc_, cnonce_).value_or("");
}

// Set the method and URI before the call, since a Digest answer covers both, and call it again
// before each resend to get a fresh count. Set replaces earlier values, so a request can be
// reused, and an outdated Authorization header is removed when there is no answer to send.
void PrepareClientRequest(RtspRequest& request, uint32_t cseq, std::string_view user_agent,
                          std::string_view session_id, RtspAuthenticator& auth) {
  request.cseq = cseq;
  request.headers.Set("User-Agent", std::string(user_agent));
  if (!session_id.empty() && request.method != "DESCRIBE" && request.method != "OPTIONS")
    request.headers.Set("Session", std::string(session_id));
  if (std::string a = auth.Authorization(request.method, request.uri); !a.empty())
    request.headers.Set("Authorization", std::move(a));
  else
    request.headers.Remove("Authorization");
}

}  // namespace quenlark::formats
