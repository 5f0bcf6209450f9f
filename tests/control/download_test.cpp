// The download members by name: the file comes from nginx on HttpPort, the
// asynchronous form ends in Err 2014 or 2015, SaveDownloadFile writes under
// the drive root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../http/peers.h"
#include "control_fixture.h"
#include "dispatch_host.h"

namespace quenlark {
namespace {

using namespace plat;
constexpr DISPID kErr = 3;

class DownloadControlTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    Activate();
    std::mt19937 gen(7);
    file_.resize(2 * 1024 * 1024);
    for (char& c : file_) c = static_cast<char>(gen());
    std::filesystem::create_directories(dir_ / "www");
    httptest::WriteFile(dir_ / "www/file.bin", file_);
    port_ = httptest::FreePort();
    ASSERT_TRUE(httptest::StartNginx(nginx_, dir_, port_,
                                     "    location /slow/ { alias " + dir_.path() + "/www/; limit_rate 200k; }\n"));
    setenv("QUENLARK_DRIVE_ROOT", (dir_ / "drives").c_str(), 1);
    Host().Put("HttpPort", LONG{port_});
    Host().Put("AccessType", LONG{1});
  }
  void TearDown() override {
    unsetenv("QUENLARK_DRIVE_ROOT");
    ActiveControlTest::TearDown();
  }
  LONG Call(const std::string& name, const std::vector<test::Value>& args) {
    return std::get<LONG>(Host().Call(name, args, LONG{0}));
  }
  std::vector<std::string> ErrEvents(std::size_t count) {
    const DWORD start = timeGetTime();
    std::vector<std::string> errs;
    while (timeGetTime() - start < 60000) {
      PumpFor(10);
      errs.clear();
      for (const auto& c : sink_->calls)
        if (c.id == kErr) errs.push_back(c.shown.at(0));
      if (errs.size() >= count) break;
    }
    return errs;
  }

  httptest::TempDir dir_;
  httptest::Peer nginx_;
  int port_ = 0;
  std::string file_;
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }
};

TEST_F(DownloadControlTest, DownloadsAndSaves) {
  EXPECT_EQ(Call("HttpFileDownload", {std::string("http://127.0.0.1/file.bin")}), static_cast<LONG>(file_.size()));
  EXPECT_EQ(Call("SaveDownloadFile", {std::string("C:/a/b.bin")}), 0);
  EXPECT_EQ(httptest::ReadFile(dir_ / "drives/C/a/b.bin"), file_);
  EXPECT_EQ(Call("SaveDownloadFile", {std::string("a/b.bin")}), -3);
  EXPECT_EQ(Call("HttpFileDownload", {std::string("http://127.0.0.1/missing")}), -1);
  EXPECT_EQ(Call("SaveDownloadFile", {std::string("C:/a/c.bin")}), -3);
  EXPECT_EQ(httptest::ReadFile(dir_ / "drives/C/a/b.bin"), file_) << "the earlier file stays";
}

TEST_F(DownloadControlTest, AsyncEndsInErrAndCancels) {
  EXPECT_EQ(Call("HttpFileDownloadCancel", {}), -1);
  EXPECT_EQ(Call("HttpFileDownloadAsync", {std::string("http://127.0.0.1/file.bin")}), 0);
  EXPECT_EQ(ErrEvents(1), std::vector<std::string>{"2014"});
  EXPECT_EQ(Call("SaveDownloadFile", {std::string("C:/async.bin")}), 0);
  EXPECT_EQ(httptest::ReadFile(dir_ / "drives/C/async.bin"), file_);

  EXPECT_EQ(Call("HttpFileDownloadAsync", {std::string("http://127.0.0.1/slow/file.bin")}), 0);
  EXPECT_EQ(Call("HttpFileDownloadAsync", {std::string("http://127.0.0.1/file.bin")}), -2);
  const DWORD t0 = timeGetTime();
  EXPECT_EQ(Call("HttpFileDownloadCancel", {}), 0);
  EXPECT_LT(timeGetTime() - t0, 3000u);
  EXPECT_EQ(ErrEvents(2), (std::vector<std::string>{"2014", "2015"}));
  EXPECT_EQ(Call("SaveDownloadFile", {std::string("C:/cancelled.bin")}), -3);
}

}  // namespace
}  // namespace quenlark
