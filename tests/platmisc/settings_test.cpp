#include "plat/settings.h"

#include <gtest/gtest.h>

#include "env_guard.h"

namespace plat {
namespace {

struct SettingCase {
  const char* what;
  Setting setting;
  // Environment: variable name -> value (nullptr unsets).
  std::vector<std::pair<const char*, const char*>> env;
  std::string expected;
};

TEST(Settings, ReadsEnvironmentOrDefaultByTable) {
  const SettingCase cases[] = {
      SettingCase{"registry default", Setting::Registry, {}, "/home/u/.config/quenlark/registry"},
      SettingCase{"registry under XDG", Setting::Registry, {{"XDG_CONFIG_HOME", "/x/cfg"}}, "/x/cfg/quenlark/registry"},
      SettingCase{"relative XDG ignored", Setting::Registry, {{"XDG_CONFIG_HOME", "cfg"}},
                    "/home/u/.config/quenlark/registry"},
      SettingCase{"registry from env", Setting::Registry,
                    {{"QUENLARK_REGISTRY", "/tmp/r"}, {"XDG_CONFIG_HOME", "/x"}}, "/tmp/r"},
      SettingCase{"empty env is unset", Setting::Registry, {{"QUENLARK_REGISTRY", ""}},
                    "/home/u/.config/quenlark/registry"},
      SettingCase{"drives default", Setting::DriveRoot, {}, "/home/u/.local/share/quenlark/drives"},
      SettingCase{"drives under XDG", Setting::DriveRoot, {{"XDG_DATA_HOME", "/d"}}, "/d/quenlark/drives"},
      SettingCase{"drives from env", Setting::DriveRoot, {{"QUENLARK_DRIVE_ROOT", "/mnt/q"}}, "/mnt/q"},
      SettingCase{"trace default off", Setting::Trace, {}, "0"},
      SettingCase{"trace on", Setting::Trace, {{"QUENLARK_TRACE", "1"}}, "1"},
      SettingCase{"trace other value off", Setting::Trace, {{"QUENLARK_TRACE", "yes"}}, "0"},
      SettingCase{"window without display", Setting::Window, {}, "headless"},
      SettingCase{"window empty display", Setting::Window, {{"DISPLAY", ""}}, "headless"},
      SettingCase{"window with display", Setting::Window, {{"DISPLAY", ":0"}}, "x11"},
      SettingCase{"window forced headless", Setting::Window,
                    {{"DISPLAY", ":0"}, {"QUENLARK_WINDOW", "headless"}}, "headless"},
      SettingCase{"window unknown value", Setting::Window, {{"QUENLARK_WINDOW", "wayland"}}, "headless"},
      SettingCase{"printer default none", Setting::Printer, {}, ""},
      SettingCase{"printer from env", Setting::Printer, {{"QUENLARK_PRINTER", "ipp://127.0.0.1:1/ipp/print"}},
                  "ipp://127.0.0.1:1/ipp/print"},
  };
  for (const SettingCase& c : cases) {
    EnvGuard env;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "QUENLARK_REGISTRY",
                             "QUENLARK_DRIVE_ROOT", "QUENLARK_TRACE", "QUENLARK_WINDOW", "QUENLARK_PRINTER"})
      env.Set(name, nullptr);
    env.Set("HOME", "/home/u");
    for (const auto& [name, value] : c.env) env.Set(name, value);
    EXPECT_EQ(GetSetting(c.setting), c.expected) << c.what;
  }
}

TEST(Settings, OverrideWinsOverEnvironmentUntilCleared) {
  EnvGuard env;
  env.Set("QUENLARK_REGISTRY", "/env/registry");
  env.Set("QUENLARK_TRACE", "0");
  env.Set("DISPLAY", ":0");
  env.Set("QUENLARK_WINDOW", nullptr);

  OverrideSetting(Setting::Registry, "/host/registry");
  OverrideSetting(Setting::Trace, "1");
  OverrideSetting(Setting::Window, "headless");
  EXPECT_EQ(RegistryPath(), "/host/registry");
  EXPECT_TRUE(TraceEnabled());
  EXPECT_EQ(WindowBackend(), "headless");
  EXPECT_EQ(GetSetting(Setting::DriveRoot), DriveRoot());  // untouched settings still read the environment

  for (Setting s : {Setting::Registry, Setting::Trace, Setting::Window}) ClearSettingOverride(s);
  EXPECT_EQ(RegistryPath(), "/env/registry");
  EXPECT_FALSE(TraceEnabled());
  EXPECT_EQ(WindowBackend(), "x11");
}

}  // namespace
}  // namespace plat
