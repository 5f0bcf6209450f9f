// ReplaceFile: the target holds the old bytes or the new ones, never a part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "env_guard.h"
#include "plat/file_write.h"

namespace {

namespace fs = std::filesystem;
using plat::ReplaceFile;
using plat::ReplaceResult;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quenlark-write-XXXXXX";
    dir_ = mkdtemp(tmpl);
    env_.Set("QUENLARK_DRIVE_ROOT", (dir_ / "drives").c_str());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Names in the folder of p.
  static int Entries(const fs::path& folder) {
    int n = 0;
    for (auto& e : fs::directory_iterator(folder)) n += e.exists();
    return n;
  }
  fs::path dir_;
  EnvGuard env_;
};

// Drive paths map under the drive root and get their directories; a second
// write replaces the first; nothing is left beside the target.
TEST_F(ReplaceFileTest, WritesAndReplacesThroughTheDriveMapping) {
  const fs::path target = dir_ / "drives/C/a/b/f.bin";
  ASSERT_EQ(ReplaceFile("C:\\a\\b\\f.bin", "first", 5), ReplaceResult::kWritten);
  EXPECT_EQ(Slurp(target), "first");
  ASSERT_EQ(ReplaceFile("c:/a/b/f.bin", "second!", 7), ReplaceResult::kWritten);
  EXPECT_EQ(Slurp(target), "second!");
  EXPECT_EQ(Entries(target.parent_path()), 1);
  ASSERT_EQ(ReplaceFile((dir_ / "abs/g.bin").string(), "", 0), ReplaceResult::kWritten);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "abs/g.bin"));
}

TEST_F(ReplaceFileTest, RefusesWhatIsNoRegularFile) {
  fs::create_directories(dir_ / "drives/C/d");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link");
  struct Row {
    std::string path;
    ReplaceResult result;
  } rows[] = {
      {"C:/d", ReplaceResult::kRefused},                     // a directory
      {"C:/d/", ReplaceResult::kRefused},                    // no file name
      {"C:/../escape.bin", ReplaceResult::kRefused},         // leaves the drive folder
      {(dir_ / "link").string(), ReplaceResult::kRefused},   // a symbolic link
      {"", ReplaceResult::kRefused},
  };
  for (const Row& r : rows) EXPECT_EQ(ReplaceFile(r.path, "x", 1), r.result) << r.path;
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  // A file where a directory must go.
  std::ofstream(dir_ / "plain") << "p";
  EXPECT_EQ(ReplaceFile((dir_ / "plain/sub/f.bin").string(), "x", 1), ReplaceResult::kCannotCreate);
}

// A write that fails half way (the file size limit) leaves the earlier file
// whole and no temporary beside it.
TEST_F(ReplaceFileTest, FailedWriteKeepsTheEarlierFile) {
  const fs::path target = dir_ / "kept.bin";
  ASSERT_EQ(ReplaceFile(target.string(), "earlier", 7), ReplaceResult::kWritten);
  const std::string big(1 << 20, 'n');
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ReplaceResult result = ReplaceFile(target.string(), big.data(), big.size());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, ReplaceResult::kShortWrite);
  EXPECT_EQ(Slurp(target), "earlier");
  EXPECT_EQ(Entries(dir_), 1);
}

}  // namespace
