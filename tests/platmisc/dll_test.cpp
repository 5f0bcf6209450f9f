#include "plat/dll.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace plat {
namespace {

namespace fs = std::filesystem;

using AnswerFn = int (*)();
using LoadFn = HMODULE (*)(const char*);

// What a loaded module answers: the fixture's number, 1 for the system's
// libjpeg (found by its export), -1 when neither export is there.
int AnswerOf(HMODULE module) {
  if (auto fn = reinterpret_cast<AnswerFn>(GetProcAddress(module, "ql_fixture_answer"))) return fn();
  return GetProcAddress(module, "jpeg_std_error") != nullptr ? 1 : -1;
}

// A relative Windows path from the test program's folder to the fixture folder.
std::string FixtureDirFromProgram() {
  fs::path program = fs::read_symlink("/proc/self/exe");
  fs::path rel = fs::path(QL_FIXTURE_BESIDE).parent_path().lexically_relative(program.parent_path());
  std::string text = rel.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text + "\\";
}

struct LoadCase {
  std::string name;
  int answer;  // -1: must not load
};

TEST(RunTimeLoading, FindsModulesByTable) {
  const LoadCase cases[] = {
      {"jpeg.dll", 1},                      // on the library path
      {"jpeg.DLL", 1},                      // extension in any case
      {"jpeg", 1},                          // no extension
      {QL_FIXTURE_BESIDE, 42},              // full POSIX path to the .so
      {FixtureDirFromProgram() + "QlFixtureBeside.dll", 42},  // "dir\Name.dll" beside the program
      {"QlFixtureBeside.dll", -1},          // beside the loader, not beside this program
      {"NoSuchModule.dll", -1},
      {"/nonexistent/libjpeg.so", -1},
      {"", -1},
  };
  for (const LoadCase& c : cases) {
    HMODULE module = LoadLibrary(c.name);
    if (c.answer < 0) {
      EXPECT_EQ(module, nullptr) << c.name;
      EXPECT_NE(LoadLibraryError(), "") << c.name;
      continue;
    }
    ASSERT_NE(module, nullptr) << c.name << ": " << LoadLibraryError();
    EXPECT_EQ(LoadLibraryError(), "");
    EXPECT_EQ(AnswerOf(module), c.answer) << c.name;
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(RunTimeLoading, LooksBesideTheCallingModuleFirst) {
  HMODULE loader = LoadLibrary(QL_FIXTURE_LOADER);
  ASSERT_NE(loader, nullptr) << LoadLibraryError();
  auto load = reinterpret_cast<LoadFn>(GetProcAddress(loader, "ql_fixture_load"));
  ASSERT_NE(load, nullptr);

  HMODULE beside = load("QlFixtureBeside.dll");
  ASSERT_NE(beside, nullptr) << LoadLibraryError();
  EXPECT_EQ(AnswerOf(beside), 42);
  HMODULE on_path = load("jpeg.dll");  // not beside the loader: the library path
  ASSERT_NE(on_path, nullptr) << LoadLibraryError();
  EXPECT_EQ(AnswerOf(on_path), 1);

  EXPECT_TRUE(FreeLibrary(on_path));
  EXPECT_TRUE(FreeLibrary(beside));
  EXPECT_TRUE(FreeLibrary(loader));
}

TEST(RunTimeLoading, MissingExportAndNullModule) {
  HMODULE module = LoadLibrary(QL_FIXTURE_BESIDE);
  ASSERT_NE(module, nullptr) << LoadLibraryError();
  EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
  EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
  EXPECT_NE(GetProcAddress(module, "ql_fixture_answer"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "ql_fixture_answer"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(RunTimeLoading, FileNameMapping) {
  EXPECT_EQ(SharedLibraryFileName("RTSPlib.dll"), "libRTSPlib.so");
  EXPECT_EQ(SharedLibraryFileName("ImageCorrection.DLL"), "libImageCorrection.so");
  EXPECT_EQ(SharedLibraryFileName("Plain"), "libPlain.so");
}

}  // namespace
}  // namespace plat
