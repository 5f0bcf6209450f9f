/*
 * Checks RTSP logins from the hash upwards: MD5, the parsing of WWW-Authenticate values, the
 * building of Basic and Digest answers, and the authenticator that puts them to use.
 * RtspAuthenticator keeps state between calls, so its test depends on order: credentials are set,
 * OnUnauthorized takes the server's challenges, and Authorization then answers for each request.
 */
#include <gtest/gtest.h>

#include "quenlark/formats/rtsp_auth.h"

namespace quenlark::formats {
namespace {

// MD5 appends a 0x80 byte and an 8-byte length: 55 bytes come to exactly 64, while 56 come to 65
// and spill over. The 80 digits fill one whole block before the tail.
TEST(Md5, KnownDigests) {
  struct Case {
    std::string text, hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},  // padding fits one block
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // padding needs a second block
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << c.text.size();
}

TEST(WwwAuthenticate, Parse) {
  // One value carries two challenges. Commas separate parameters and challenges but also stand
  // inside the quoted qop and realm, so cutting at every comma would break both.
  auto cs = ParseWwwAuthenticate(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", stale=TRUE, Basic realm=\"a, \\\"b\\\"\"");
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].scheme, AuthChallenge::Scheme::kDigest);
  EXPECT_EQ(cs[0].realm, "testrealm@host.com");
  EXPECT_TRUE(cs[0].qop_auth);
  EXPECT_TRUE(cs[0].stale);
  EXPECT_EQ(cs[0].opaque, "5ccc069c403ebaf9f0171e9517f40e41");
  EXPECT_EQ(cs[1].scheme, AuthChallenge::Scheme::kBasic);
  EXPECT_EQ(cs[1].realm, "a, \"b\"");

  struct Case {
    const char* text;
    size_t count;
  } cases[] = {{"", 0}, {"Basic", 1}, {"Digest realm=\"unterminated", 0}, {"Negotiate, Basic realm=x", 2},
               {"Digest qop=auth-int, nonce=n", 1}};
  for (const auto& c : cases) EXPECT_EQ(ParseWwwAuthenticate(c.text).size(), c.count) << c.text;
  // The qop list must be compared by whole items: "auth-int" contains "auth" but does not offer
  // it.
  EXPECT_FALSE(ParseWwwAuthenticate("Digest qop=auth-int, nonce=n")[0].qop_auth);
}

TEST(Authorization, BasicAndDigest) {
  EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  AuthChallenge c;
  c.scheme = AuthChallenge::Scheme::kDigest;
  c.realm = "testrealm@host.com";
  c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  c.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  // The qop case hashes the count and cnonce into the response, the case without it leaves them
  // out, and MD5-sess also mixes nonce and cnonce into the first hash.
  struct Case {
    bool qop;
    const char* algorithm;
    const char* response;
  } cases[] = {
      {true, "", "6629fae49393a05397450978507c4ef1"},
      {false, "", "670fd8c2df070c60b045671b8b24ff02"},
      {true, "MD5-sess", "8e3825c57e897f5a0dec6c2d4e5059d0"},
  };
  for (const auto& k : cases) {
    c.qop_auth = k.qop;
    c.algorithm = k.algorithm;
    auto v = DigestAuthorization(c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
    ASSERT_TRUE(v);
    EXPECT_NE(v->find(std::string("response=\"") + k.response + "\""), std::string::npos) << *v;
    EXPECT_NE(v->find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    EXPECT_EQ(v->find("nc=00000001") != std::string::npos, k.qop) << *v;
  }
  // An algorithm that cannot be answered gives an empty result instead of a header.
  c.algorithm = "SHA-256";
  EXPECT_FALSE(DigestAuthorization(c, "u", "p", "GET", "/", 1, "x"));
}

TEST(RtspAuthenticator, ChoosesDigestCountsAndGivesUp) {
  // A fixed cnonce source makes the header predictable.
  RtspAuthenticator auth([] { return std::string("cafe"); });
  EXPECT_EQ(auth.Authorization("DESCRIBE", "rtsp://cam/s"), "");
  EXPECT_FALSE(auth.OnUnauthorized({"Basic realm=\"r\""}));  // no credentials yet
  auth.SetCredentials("user", "pass");
  // Digest wins although Basic is listed first.
  ASSERT_TRUE(auth.OnUnauthorized({"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\""}));
  std::string first = auth.Authorization("DESCRIBE", "rtsp://cam/s");
  EXPECT_EQ(first.rfind("Digest ", 0), 0u);
  EXPECT_NE(first.find("nc=00000001"), std::string::npos);
  EXPECT_NE(first.find("cnonce=\"cafe\""), std::string::npos);
  // The count goes up with each header made under the same nonce, whatever the method or URL.
  EXPECT_NE(auth.Authorization("SETUP", "rtsp://cam/s/t1").find("nc=00000002"), std::string::npos);
  // Refused again with the same credentials: give up; a stale nonce: try once more.
  EXPECT_FALSE(auth.OnUnauthorized({"Digest realm=\"r\", nonce=\"n2\""}));
  auth.Authorization("PLAY", "rtsp://cam/s");
  EXPECT_TRUE(auth.OnUnauthorized({"Digest realm=\"r\", nonce=\"n3\", stale=true"}));
  EXPECT_NE(auth.Authorization("PLAY", "rtsp://cam/s").find("nonce=\"n3\""), std::string::npos);

  RtspAuthenticator basic;
  basic.SetCredentials("Aladdin", "open sesame");
  ASSERT_TRUE(basic.OnUnauthorized({"Basic realm=\"r\""}));
  EXPECT_EQ(basic.Authorization("DESCRIBE", "rtsp://cam/s"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // A second Basic refusal has no stale nonce to excuse it, so the login ends here.
  EXPECT_FALSE(basic.OnUnauthorized({"Basic realm=\"r\""}));
}

}  // namespace
}  // namespace quenlark::formats
