#include "plat/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace plat {
namespace {

constexpr std::size_t kSettingCount = 5;

// The lock covers values; an empty optional means that the setting has no override.
struct Overrides {
  std::mutex lock;
  std::array<std::optional<std::string>, kSettingCount> values;
};

Overrides& TheOverrides() {
  static Overrides overrides;
  return overrides;
}

std::size_t IndexOf(Setting setting) { return static_cast<std::size_t>(setting); }

// The environment value, or nullopt when unset or empty.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string HomeDir() {
  if (auto home = Env("HOME")) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// An XDG base directory: the variable when absolute, else ~/<fallback>.
std::string XdgDir(const char* name, const char* home_relative_fallback) {
  // A relative path in the variable is ignored and the fallback below the home directory is used.
  if (auto dir = Env(name); dir && dir->front() == '/') return *dir;
  return HomeDir() + "/" + home_relative_fallback;
}

std::string DefaultWindow() { return Env("DISPLAY") ? "x11" : "headless"; }

// Turns a raw value (override or environment) into the setting's value.
std::string Resolve(Setting setting, const std::optional<std::string>& raw) {
  switch (setting) {
    case Setting::Registry:
      return raw ? *raw : XdgDir("XDG_CONFIG_HOME", ".config") + "/quenlark/registry";
    case Setting::DriveRoot:
      return raw ? *raw : XdgDir("XDG_DATA_HOME", ".local/share") + "/quenlark/drives";
    case Setting::Trace:
      return raw && *raw == "1" ? "1" : "0";
    case Setting::Window:
      return raw && (*raw == "x11" || *raw == "headless") ? *raw : DefaultWindow();
    case Setting::Printer:
      return raw ? *raw : std::string();
  }
  return {};
}

}  // namespace

const char* SettingName(Setting setting) {
  switch (setting) {
    case Setting::Registry: return "QUENLARK_REGISTRY";
    case Setting::DriveRoot: return "QUENLARK_DRIVE_ROOT";
    case Setting::Trace: return "QUENLARK_TRACE";
    case Setting::Window: return "QUENLARK_WINDOW";
    case Setting::Printer: return "QUENLARK_PRINTER";
  }
  return "";
}

std::string GetSetting(Setting setting) {
  std::optional<std::string> raw;
  {
    Overrides& o = TheOverrides();
    std::lock_guard guard(o.lock);
    raw = o.values[IndexOf(setting)];
  }
  // An override holding an empty string counts as no override, so the environment decides, just as
  // after ClearSettingOverride.
  if (raw && raw->empty()) raw.reset();
  if (!raw) raw = Env(SettingName(setting));
  return Resolve(setting, raw);
}

void OverrideSetting(Setting setting, std::string_view value) {
  Overrides& o = TheOverrides();
  std::lock_guard guard(o.lock);
  o.values[IndexOf(setting)] = std::string(value);
}

void ClearSettingOverride(Setting setting) {
  Overrides& o = TheOverrides();
  std::lock_guard guard(o.lock);
  o.values[IndexOf(setting)].reset();
}

std::string RegistryPath() { return GetSetting(Setting::Registry); }
std::string DriveRoot() { return GetSetting(Setting::DriveRoot); }
bool TraceEnabled() { return GetSetting(Setting::Trace) == "1"; }
std::string WindowBackend() { return GetSetting(Setting::Window); }
std::string PrinterDestination() { return GetSetting(Setting::Printer); }

}  // namespace plat
