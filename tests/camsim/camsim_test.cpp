// The simulated camera, read through CHttpClient.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "peers.h"

using namespace httptest;
using quenlark::CHttpClient;

namespace {

// Each test gets its own camsim process and temporary directory. Members are destroyed in reverse
// order, so peer_ goes before dir_ and the directory outlasts it.
class Camsim : public ::testing::Test {
 protected:
  void SetUp() override {
    // camsim is built beside the test programs.
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ASSERT_TRUE(peer_.Start({bin + "/camsim", "--rate", "75"}, dir_.path(),
                            dir_ / "camsim"));
    port_ = PortFromFirstLine(peer_, dir_ / "camsim.out", "camsim listening on http://127.0.0.1:");
    ASSERT_NE(port_, 0) << ReadFile(dir_ / "camsim.out") << ReadFile(dir_ / "camsim.err");
  }
  // Hides the httptest function of the same name, so the inner call must stay qualified to
  // compile.
  void Aim(CHttpClient& c, const std::string& target) { httptest::Aim(c, port_, target); }
  TempDir dir_;
  Peer peer_;
  int port_ = 0;
};

// Reads a big-endian number: bytes 01 2C give 300. The unsigned cast stops bytes above 7F from
// sign-extending into the result.
uint32_t Be(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

TEST_F(Camsim, RateReplyAndRequestLog) {
  CHttpClient c;
  Aim(c, "/rate?CAM=3");
  ASSERT_EQ(c.CreateHttpSession(), 1);
  std::string body;
  char buf[256];
  while (plat::DWORD n = c.Read(buf, sizeof buf)) body.append(buf, n);
  EXPECT_EQ(body, "LIVE_RATE_03CH=75");
  c.CloseHttpSession(0);
  Aim(c, "/nothing");
  EXPECT_EQ(c.CreateHttpSession(), 0);
  EXPECT_EQ(c.error, quenlark::kHttpErrNotFound);
  c.CloseHttpSession(0);
  EXPECT_NE(ReadFile(dir_ / "camsim.err").find("/rate CAM=3\n"), std::string::npos);
}

// Parts begin "--myboundary"; each picture starts with a header segment whose
// frame numbers count up, with the side-data blocks asked for.
TEST_F(Camsim, LiveStreamCarriesNumberedPicturesWithBlocks) {
  CHttpClient c;
  Aim(c, "/live?fps=200&size=160x120&blocks=24,25");
  ASSERT_EQ(c.CreateHttpSession(), 1);
  std::string stream;
  char buf[16384];
  // The tenth picture ends at the eleventh boundary, so twelve leave one to spare.
  while (CountOf(stream, "--myboundary") < 12) {
    const plat::DWORD n = c.Read(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    stream.append(buf, n);
  }
  c.CloseHttpSession(0);
  size_t at = stream.find("--myboundary");
  for (uint32_t frame = 0; frame < 10; ++frame) {
    const size_t soi = stream.find("\xFF\xD8\xFF\xFE", at);
    ASSERT_NE(soi, std::string::npos);
    ASSERT_LT(soi - at, 128u);
    // The segment length counts its own two bytes but not the marker: with soi at 100 and a length
    // of 50, blocks run from 106 to 154.
    const size_t payload = soi + 6, end = soi + 4 + Be(stream, soi + 4, 2);
    std::map<uint32_t, uint32_t> lengths;
    uint32_t number = 0xFFFFFFFF;
    for (size_t o = payload; o + 4 <= end;) {
      const uint32_t type = Be(stream, o, 2), len = Be(stream, o + 2, 2);
      // A block's length includes its four-byte header; a zero here would keep the loop from
      // advancing.
      ASSERT_GE(len, 4u);
      lengths[type] = len;
      if (type == 8) number = Be(stream, o + 4, 2);
      o += len;
    }
    // A two-byte read cannot yield the starting 0xFFFFFFFF, so a picture without block 8 fails
    // here.
    EXPECT_EQ(number, frame);
    EXPECT_GT(lengths[24], 4u);
    EXPECT_LE(lengths[24], 32u);
    EXPECT_EQ(lengths[25], 8u);
    // Block 14 was not requested; count() checks that without inserting an entry.
    EXPECT_EQ(lengths.count(14), 0u);
    at = stream.find("--myboundary", soi);
  }
  EXPECT_NE(ReadFile(dir_ / "camsim.err").find("/live fps=200&size=160x120&blocks=24,25"), std::string::npos);
}
