// HTTP authentication as RTSP uses it: Basic and Digest (RFC 2617, MD5 and
// MD5-sess, with qop=auth or without qop).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenlark/formats/rtsp.h"

namespace quenlark::formats {

std::array<uint8_t, 16> Md5(std::span<const uint8_t> bytes);
// Lower-case hex of the MD5 of `text`.
std::string Md5Hex(std::string_view text);

struct AuthChallenge {
  enum class Scheme { kBasic, kDigest, kOther };
  Scheme scheme = Scheme::kOther;
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;  // as given; empty means MD5
  bool qop_auth = false;  // the server offers qop "auth"
  bool stale = false;
};

// The challenges of one WWW-Authenticate value ("Digest realm=..., nonce=...",
// possibly several challenges separated by commas). Quoted strings may hold
// commas and backslash escapes. Parameters that cannot be read end the value;
// what was read before is kept. At most 8 challenges.
std::vector<AuthChallenge> ParseWwwAuthenticate(std::string_view value);

// Overwrites the text's bytes with zeros (not optimised away), then empties it.
void WipeSecret(std::string& text);

// "Basic " + base64(user ":" password).
std::string BasicAuthorization(std::string_view user, std::string_view password);

// The Digest Authorization value for one request. With the challenge offering
// qop auth the response uses qop=auth with `nc` (written as 8 hex digits) and
// `cnonce`; else the plain response of RFC 2069. nullopt for an algorithm other
// than MD5 or MD5-sess, or a challenge without nonce.
std::optional<std::string> DigestAuthorization(const AuthChallenge& challenge, std::string_view user,
                                               std::string_view password, std::string_view method,
                                               std::string_view uri, uint32_t nc, std::string_view cnonce);

// Keeps what a client needs between requests: the credentials, the challenge
// chosen from the last 401 (Digest preferred over Basic) and the nonce count.
//
// Authorization returns the header value for the next request, or "" while no
// challenge was taken. OnUnauthorized takes every WWW-Authenticate value of a
// 401 response and returns false when the same credentials would be refused
// again (no usable challenge, or a non-stale challenge after credentials were
// already sent with that nonce), so the caller gives up instead of looping.
class RtspAuthenticator {
 public:
  using CnonceFn = std::function<std::string()>;

  // `make_cnonce` defaults to 16 random hex digits.
  explicit RtspAuthenticator(CnonceFn make_cnonce = {});
  ~RtspAuthenticator();

  void SetCredentials(std::string user, std::string password);
  bool HasCredentials() const { return !user_.empty(); }
  bool OnUnauthorized(const std::vector<std::string_view>& www_authenticate);
  std::string Authorization(std::string_view method, std::string_view uri);

 private:
  CnonceFn make_cnonce_;
  std::string user_, password_;
  std::optional<AuthChallenge> challenge_;
  uint32_t nc_ = 0;
  bool sent_ = false;
  std::string cnonce_;
};

// Readies a client request of a session: CSeq := cseq, the User-Agent, the
// Session (not on DESCRIBE and OPTIONS, and only when session_id is not
// empty) and the Authorization the authenticator gives (none before a
// challenge).
void PrepareClientRequest(RtspRequest& request, uint32_t cseq, std::string_view user_agent,
                          std::string_view session_id, RtspAuthenticator& auth);

}  // namespace quenlark::formats
