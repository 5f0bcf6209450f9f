/*
 * Exercises the registry store in memory, as text and as a file, then the script runner that fills
 * and clears it. The store tests call SetValue, DeleteTree, Serialize and Parse directly. The file
 * tests go through Load, Save and UpdateRegistry in a temporary directory made afresh for each
 * test, so they share no state. The script tests run one script with true to register and false to
 * unregister, and read the outcome back from the store.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "plat/com_registry.h"

namespace plat {
namespace {

TEST(RegistryStoreTest, KeysAndValuesIgnoreCaseAndDeleteTreeSparesSiblings) {
  RegistryStore s;
  s.SetValue("HKCR\\Foo.Bar\\CLSID", "", "{x}");
  // Foo.Bar.1 begins with the text Foo.Bar but is a sibling, not a child, so a delete that matched
  // on the bare text prefix would take it too.
  s.SetValue("HKCR\\Foo.Bar.1\\CLSID", "", "{y}");
  s.SetValue("HKCR\\Foo.Bar", "Name", "v");
  EXPECT_TRUE(s.KeyExists("hkcr\\foo.bar"));
  EXPECT_EQ(s.GetValue("HKCR\\FOO.BAR", "name"), "v");
  EXPECT_EQ(s.SubKeys("HKCR"), (std::vector<std::string>{"Foo.Bar", "Foo.Bar.1"}));
  EXPECT_TRUE(s.DeleteTree("HKCR\\Foo.Bar"));
  EXPECT_FALSE(s.KeyExists("HKCR\\Foo.Bar\\CLSID"));
  EXPECT_EQ(s.GetValue("HKCR\\Foo.Bar.1\\CLSID", ""), "{y}");
  // The second delete finds nothing left to remove, and answers false.
  EXPECT_FALSE(s.DeleteTree("HKCR\\Foo.Bar"));
}

TEST(RegistryStoreTest, TextRoundTripsEscapes) {
  RegistryStore s;
  // Quotes, a backslash and a line break are the characters that would end or split a quoted value
  // if written as they are.
  s.SetValue("HKCR\\K", "", "a \"quoted\" back\\slash\nnew line");
  s.SetValue("HKCR\\K\\Sub", "Named", "");
  RegistryStore again;
  ASSERT_TRUE(again.Parse(s.Serialize()));
  EXPECT_EQ(again.GetValue("HKCR\\K", ""), "a \"quoted\" back\\slash\nnew line");
  EXPECT_EQ(again.GetValue("HKCR\\K\\Sub", "Named"), "");
  EXPECT_EQ(again.Serialize(), s.Serialize());
}

TEST(RegistryStoreTest, MalformedTextIsRejectedWithItsLine) {
  const char* bad[] = {
      "@=\"outside a key\"\n",
      "[HKCR\\A\n",
      "[]\n",
      "[HKCR\\\\A]\n",
      "[HKCR\\A]\n@=\"unterminated\n",
      "[HKCR\\A]\n\"n\" \"missing equals\"\n",
      "[HKCR\\A]\n\"n\"=\"x\" trailing\n",
      "[HKCR\\A]\n\"n\"=\"bad \\q escape\"\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    RegistryStore s;
    std::string error;
    EXPECT_FALSE(s.Parse(text, &error));
    EXPECT_NE(error.find("line "), std::string::npos);
    // In the later rows a good key line comes before the bad line, so an empty store shows that a
    // failed parse keeps nothing of what it had already read.
    EXPECT_TRUE(s.empty());
  }
}

class RegistryFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quenlark-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The sub directory does not exist yet; Save has to make it.
    path_ = dir_ + "/sub/registry";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(RegistryFileTest, MissingFileIsEmptyAndSaveReplacesAtomically) {
  RegistryStore s;
  EXPECT_EQ(s.Load(path_), S_OK);
  EXPECT_TRUE(s.empty());
  s.SetValue("HKCR\\A", "", "1");
  ASSERT_EQ(s.Save(path_), S_OK);  // creates the directory
  RegistryStore loaded;
  ASSERT_EQ(loaded.Load(path_), S_OK);
  EXPECT_EQ(loaded.GetValue("HKCR\\A", ""), "1");
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/sub"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);  // no temporary left
  std::ofstream(path_) << "[broken\n";
  EXPECT_EQ(loaded.Load(path_), REGDB_E_READREGDB);
}

// Four threads add ten keys each to one file. If the load, the change and the save were not one
// exclusive step, a thread could save over another's key and a count would fall below 10.
TEST_F(RegistryFileTest, ConcurrentUpdatesKeepEveryKey) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // t is captured by value because the loop goes on changing it while the threads run.
      for (int i = 0; i < 10; ++i)
        UpdateRegistry(path_, [&](RegistryStore& s) {
          s.SetValue("HKCR\\T" + std::to_string(t) + "\\" + std::to_string(i), "", "x");
          return S_OK;
        });
    });
  for (auto& w : writers) w.join();
  RegistryStore s;
  ASSERT_EQ(s.Load(path_), S_OK);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(s.SubKeys("HKCR\\T" + std::to_string(t)).size(), 10u);
  // The callback empties the store before it fails, so HKCR\T0 still being in the file shows that
  // the result code decides whether the change is written.
  EXPECT_EQ(UpdateRegistry(path_, [](RegistryStore& s) {
              s.DeleteTree("HKCR");
              return E_FAIL;  // a failed change is not saved
            }),
            E_FAIL);
  ASSERT_EQ(s.Load(path_), S_OK);
  EXPECT_TRUE(s.KeyExists("HKCR\\T0"));
}

constexpr const char* kScript = R"(HKCR
{
	App.Thing.1 = s 'Thing Class'
	{
		CLSID = s '{C}'
	}
	NoRemove CLSID
	{
		ForceRemove {C} = s 'Thing Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			'MiscStatus' = s '0'
			{
				'1' = s '131473'
			}
		}
	}
	Shared
	{
		val Mine = s 'yes'
	}
}
)";

TEST(RegistrarTest, RegisterWritesKeysValuesAndModulePath) {
  RegistryStore s;
  s.SetValue("HKCR\\CLSID\\{C}\\Stale", "", "old");  // ForceRemove clears it
  // The module path holds a single quote, the mark that ends text in the script. It must reach the
  // value whole, not cut the quoted text short.
  ASSERT_EQ(RunRegistryScript(s, kScript, true, {{"MODULE", "/m/it's.so"}}), S_OK);
  EXPECT_EQ(s.GetValue("HKCR\\App.Thing.1", ""), "Thing Class");
  EXPECT_EQ(s.GetValue("HKCR\\App.Thing.1\\CLSID", ""), "{C}");
  EXPECT_EQ(s.GetValue("HKCR\\CLSID\\{C}\\InprocServer32", ""), "/m/it's.so");
  EXPECT_EQ(s.GetValue("HKCR\\CLSID\\{C}\\InprocServer32", "ThreadingModel"), "Apartment");
  // Control has no value in the script; the key must exist all the same.
  EXPECT_TRUE(s.KeyExists("HKCR\\CLSID\\{C}\\Control"));
  EXPECT_EQ(s.GetValue("HKCR\\CLSID\\{C}\\MiscStatus\\1", ""), "131473");
  EXPECT_FALSE(s.KeyExists("HKCR\\CLSID\\{C}\\Stale"));
}

TEST(RegistrarTest, UnregisterKeepsNoRemoveKeysAndForeignSubkeys) {
  RegistryStore s;
  s.SetValue("HKCR\\CLSID\\{Other}", "", "someone else");
  s.SetValue("HKCR\\Shared\\Foreign", "", "keep");
  ASSERT_EQ(RunRegistryScript(s, kScript, true, {{"MODULE", "/m.so"}}), S_OK);
  ASSERT_EQ(RunRegistryScript(s, kScript, false, {{"MODULE", "/m.so"}}), S_OK);
  EXPECT_FALSE(s.KeyExists("HKCR\\App.Thing.1"));
  EXPECT_FALSE(s.KeyExists("HKCR\\CLSID\\{C}"));
  EXPECT_TRUE(s.KeyExists("HKCR\\CLSID\\{Other}"));  // under NoRemove CLSID
  EXPECT_TRUE(s.KeyExists("HKCR\\Shared\\Foreign"));  // a key with foreign subkeys stays
  EXPECT_FALSE(s.GetValue("HKCR\\Shared", "Mine"));   // without the script's values
}

TEST(RegistrarTest, BadScriptsFailAndLeaveTheStoreUnchanged) {
  const char* bad[] = {
      "HKLM { A }",                      // another root
      "HKCR { A = s 'x' ",               // unterminated block
      "HKCR { A = s 'unterminated }",    // unterminated text
      "HKCR { A = d '1' }",              // another value type
      "HKCR { val = s 'x' }",            // value without a name
      "HKCR { 'a\\b' }",                 // a path in a key name
      "HKCR { A = s '%UNKNOWN%' }",      // unknown replacement
  };
  for (const char* script : bad) {
    SCOPED_TRACE(script);
    RegistryStore s;
    // The key present beforehand makes the comparison meaningful: a rollback that simply emptied
    // the store would fail here.
    s.SetValue("HKCR\\Keep", "", "1");
    const std::string before = s.Serialize();
    EXPECT_EQ(RunRegistryScript(s, script, true, {{"MODULE", "/m.so"}}), DISP_E_EXCEPTION);
    EXPECT_EQ(s.Serialize(), before);
  }
  RegistryStore s;
  // A doubled percent sign stands for one, so 100%% is stored as 100% and needs no entry in the
  // replacement map.
  EXPECT_EQ(RunRegistryScript(s, "HKCR { A = s '100%%' }", true, {}), S_OK);
  EXPECT_EQ(s.GetValue("HKCR\\A", ""), "100%");
}

}  // namespace
}  // namespace plat
