// The registry store and the registrar of registry scripts.
//
// The store is a tree of keys addressed by backslash paths ("HKCR\CLSID\{..}"),
// matched without regard to ASCII case; each key holds text values by name,
// "" being the default value. It lives in a text file (RegistryPath()):
//
//   [HKCR\QuenlarkCam.QuenlarkCtrl]
//   @="QuenlarkCtrl Class"
//   "ThreadingModel"="Apartment"
//
// a section per key, `@` for the default value, texts in double quotes with
// \\, \" and \n escapes; lines starting with '#' and blank lines are ignored.
// Saving writes a temporary file beside the store and renames it over the
// store; UpdateRegistry holds an exclusive lock file across load-change-save
// so that two processes registering at once do not lose each other's keys.
#pragma once

#include "plat/settings.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/com_base.h"

namespace plat {

// QUENLARK_REGISTRY, else $XDG_CONFIG_HOME/quenlark/registry, else
// $HOME/.config/quenlark/registry.
// RegistryPath() comes from plat/settings.h.

class RegistryStore {
 public:
  // Replaces the contents with the parsed text. On a malformed line the store
  // is left empty, false is returned and *error (if given) names the line.
  bool Parse(std::string_view text, std::string* error = nullptr);
  std::string Serialize() const;

  // A missing file is an empty store (S_OK); unreadable or malformed:
  // REGDB_E_READREGDB. Save creates the parent directory; REGDB_E_WRITEREGDB
  // when writing fails (the old file is then untouched).
  HRESULT Load(const std::string& path);
  HRESULT Save(const std::string& path) const;

  // Creates the key and its missing parents.
  void CreateKey(std::string_view path);
  bool KeyExists(std::string_view path) const;
  // Deletes the key with all its subkeys; false when it did not exist.
  bool DeleteTree(std::string_view path);
  // Names of the direct subkeys.
  std::vector<std::string> SubKeys(std::string_view path) const;
  // Creates the key when missing.
  void SetValue(std::string_view path, std::string_view name, std::string_view data);
  std::optional<std::string> GetValue(std::string_view path, std::string_view name) const;
  bool DeleteValue(std::string_view path, std::string_view name);
  bool HasValues(std::string_view path) const;
  bool empty() const { return keys_.empty(); }

 private:
  struct Key {
    std::string path;                                 // as first written
    std::vector<std::pair<std::string, std::string>> values;  // in order of writing
  };
  static std::string Fold(std::string_view path);
  Key* Find(std::string_view path);
  const Key* Find(std::string_view path) const;

  std::map<std::string, Key> keys_;  // by folded path
};

// Loads the store at path (under its lock), lets change modify it and saves
// it when change returns a success code. The result of change, or the load or
// save failure.
HRESULT UpdateRegistry(const std::string& path, const std::function<HRESULT(RegistryStore&)>& change);

// Runs a registry script against the store. The subset:
//
//   HKCR { NoRemove CLSID { ForceRemove {guid} = s 'text' { val Name = s 'x' 'Sub' } } }
//
// root HKCR (or HKEY_CLASSES_ROOT); a key is a bare word or a 'quoted' name
// ('' is a quote), optionally prefixed by NoRemove or ForceRemove, optionally
// followed by "= s 'default text'" and by a { } block of subkeys and
// "val Name = s 'text'" values. "%NAME%" is replaced by replacements[NAME]
// ("%%" is a percent sign). Register: ForceRemove keys are deleted first, then
// every key and value is written. Unregister: NoRemove keys stay (their
// subkeys are processed), ForceRemove keys are deleted with everything below
// them, other keys lose the script's values and are deleted when nothing is
// left under them. DISP_E_EXCEPTION for a script that does not parse
// (the store is then unchanged).
HRESULT RunRegistryScript(RegistryStore& store, std::string_view script, bool do_register,
                          const std::map<std::string, std::string>& replacements);

}  // namespace plat
