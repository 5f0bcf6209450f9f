// The settings of the process.
//
// Each setting is an environment variable with a default; a host may override
// any of them in code, and an override wins over the environment until it is
// cleared. Values are read at every call, so a change of the environment or of
// an override takes effect at once. Thread-safe.
//
//   QUENLARK_REGISTRY    registry store file; default
//                        $XDG_CONFIG_HOME/quenlark/registry ($XDG_CONFIG_HOME
//                        defaults to ~/.config)
//   QUENLARK_DRIVE_ROOT  folder holding one folder per drive letter; default
//                        $XDG_DATA_HOME/quenlark/drives ($XDG_DATA_HOME
//                        defaults to ~/.local/share)
//   QUENLARK_TRACE       "1": trace lines go to stderr; anything else: off
//   QUENLARK_WINDOW      "x11" or "headless"; default (also for any other
//                        value) "x11" when $DISPLAY is set and not empty,
//                        else "headless"
//   QUENLARK_PRINTER     where printing goes when no print dialog answer is
//                        scripted: a CUPS queue name, an ipp:// or ipps://
//                        URI, or a file path ending in ".pdf"; default none
//                        (the CUPS default destination)
//
// An empty value (environment or override) counts as unset; so does an XDG
// base directory that is not absolute.
#pragma once

#include <string>
#include <string_view>

namespace plat {

enum class Setting { Registry, DriveRoot, Trace, Window, Printer };

// The environment variable of a setting ("QUENLARK_REGISTRY", ...).
const char* SettingName(Setting setting);

// The override if one is set, else the environment value, else the default.
// Trace answers "1" or "0"; Window answers "x11" or "headless".
std::string GetSetting(Setting setting);

// Makes value the setting's value until ClearSettingOverride. The value is
// taken as the environment value would be (Trace "1" is on, other values off;
// Window other than "x11"/"headless" falls back to the default).
void OverrideSetting(Setting setting, std::string_view value);
void ClearSettingOverride(Setting setting);

// Typed readers of the settings.
std::string RegistryPath();
std::string DriveRoot();
bool TraceEnabled();
std::string WindowBackend();
std::string PrinterDestination();  // empty: none set

}  // namespace plat
