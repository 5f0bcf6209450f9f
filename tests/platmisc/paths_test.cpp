#include "plat/paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plat/settings.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

class DriveRootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("platmisc_paths_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    OverrideSetting(Setting::DriveRoot, root_.string());
  }
  void TearDown() override {
    ClearSettingOverride(Setting::DriveRoot);
    fs::remove_all(root_);
  }
  fs::path root_;
};

struct MapCase {
  const char* host;
  const char* expected;  // "@" stands for the drive root; nullptr: rejected
};

using PathMapping = DriveRootFixture;

TEST_F(PathMapping, MapsByTable) {
  const MapCase cases[] = {
      {"C:\\dir\\file.jpg", "@/C/dir/file.jpg"},
      {"c:\\dir\\file.jpg", "@/C/dir/file.jpg"},  // drive folder upper-case
      {"D:/a/b/c/d.r3i", "@/D/a/b/c/d.r3i"},
      {"E:\\mixed/sep\\x", "@/E/mixed/sep/x"},
      {"C:\\save\\", "@/C/save/"},  // trailing separator kept
      {"C:\\", "@/C"},
      {"C:", "@/C"},
      {"C:rel\\f", "@/C/rel/f"},  // drive without root: the drive's root
      {"C:\\a\\\\.\\b\\f", "@/C/a/b/f"},
      {"C:\\a\\..\\b\\f", "@/C/b/f"},
      {"C:\\a\\b\\..\\..\\f", "@/C/f"},
      {"C:\\..\\f", nullptr},  // would escape the drive
      {"C:\\a\\..\\..\\f", nullptr},
      {"C:..", nullptr},
      {"/var/tmp/x.jpg", "/var/tmp/x.jpg"},  // absolute POSIX as is
      {"dir\\file.txt", "dir/file.txt"},     // relative stays relative
      {"file.txt", "file.txt"},
      {"1:\\x", "1:/x"},  // not a drive letter: relative
      {"", nullptr},
  };
  for (const MapCase& c : cases) {
    std::optional<std::string> got = MapHostPath(c.host);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.host << " -> " << got.value_or("");
      continue;
    }
    std::string expected = c.expected;
    if (expected.front() == '@') expected = root_.string() + expected.substr(1);
    EXPECT_EQ(got.value_or("<rejected>"), expected) << c.host;
  }
  EXPECT_FALSE(MapHostPath(std::string_view("C:\\a\0b", 6)).has_value());
}

using MakeDirs = DriveRootFixture;

TEST_F(MakeDirs, CreatesEveryDirectoryOfAFilePath) {
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\snap\\2026\\12\\pic.jpg"));
  EXPECT_TRUE(fs::is_directory(root_ / "C/snap/2026/12"));
  EXPECT_FALSE(fs::exists(root_ / "C/snap/2026/12/pic.jpg"));  // the file part is not a directory

  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\snap\\2026\\12\\pic.jpg"));  // existing: still true
  EXPECT_TRUE(MakeSureDirectoryPathExists("D:\\only\\dirs\\"));
  EXPECT_TRUE(fs::is_directory(root_ / "D/only/dirs"));
  EXPECT_TRUE(MakeSureDirectoryPathExists((root_ / "posix/x/f").string()));
  EXPECT_TRUE(fs::is_directory(root_ / "posix/x"));
}

TEST_F(MakeDirs, FailsWhereAFileBlocksOrThePathIsRejected) {
  fs::create_directories(root_ / "C");
  std::ofstream(root_ / "C/blocker") << "x";
  EXPECT_FALSE(MakeSureDirectoryPathExists("C:\\blocker\\sub\\f.jpg"));
  EXPECT_FALSE(MakeSureDirectoryPathExists("C:\\blocker\\f.jpg"));
  EXPECT_FALSE(MakeSureDirectoryPathExists("C:\\..\\..\\etc\\f"));
  EXPECT_FALSE(MakeSureDirectoryPathExists(""));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "etc" / "f"));
}

}  // namespace
}  // namespace plat
