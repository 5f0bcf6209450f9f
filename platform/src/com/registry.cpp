/*
 * Stores registry keys as a text file and in memory as an ordered map from case-folded path to
 * key. Load and Parse fill the map, Serialize and Save write it back, and the methods between them
 * read and edit it. UpdateRegistry wraps load, change and save in a file lock, so code that
 * modifies the shared file should go through it. Lookups ignore ASCII case, while the first
 * spelling of a path or value name is the one kept.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plat/com_base.h"
#include "plat/com_registry.h"
#include "plat/settings.h"

namespace plat {

namespace {

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Escapes backslash, quote and newline, so a value stays on one line and Parse can split the file
// at newlines. Unquote reverses this: a\b is written as "a\\b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"')
      out += '\\', out += c;
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + '"';
}

// Reads a quoted text at s[*pos] (the opening quote); advances past the closing one.
bool Unquote(std::string_view s, std::size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (std::size_t i = *pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i >= s.size()) return false;
      c = s[i];
      if (c == 'n')
        c = '\n';
      else if (c != '\\' && c != '"')
        return false;
    }
    *out += c;
  }
  return false;
}

// A key path is non-empty, has no empty component, no control characters and no ']'.
bool ValidPath(std::string_view p) {
  if (p.empty() || p.front() == '\\' || p.back() == '\\') return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == ']') return false;
    // Reading p[i + 1] stays in range because a trailing backslash was refused above.
    if (c == '\\' && p[i + 1] == '\\') return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Folding changes no lengths, so an offset found in a folded path is also valid in the original
// spelling; SubKeys relies on this.
std::string RegistryStore::Fold(std::string_view path) {
  std::string f(path);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return f;
}

RegistryStore::Key* RegistryStore::Find(std::string_view path) {
  auto it = keys_.find(Fold(path));
  return it == keys_.end() ? nullptr : &it->second;
}

const RegistryStore::Key* RegistryStore::Find(std::string_view path) const {
  auto it = keys_.find(Fold(path));
  return it == keys_.end() ? nullptr : &it->second;
}

// Creates the key and each missing ancestor: HKCR\A\B adds HKCR, HKCR\A and HKCR\A\B. Keys that
// exist keep their spelling and values.
void RegistryStore::CreateKey(std::string_view path) {
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = path.find('\\', end + 1);
    const std::string_view prefix = path.substr(0, end);
    auto [it, added] = keys_.try_emplace(Fold(prefix));
    if (added) it->second.path = std::string(prefix);
  }
}

bool RegistryStore::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

bool RegistryStore::DeleteTree(std::string_view path) {
  const std::string folded = Fold(path);
  auto it = keys_.find(folded);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  // The subkeys are one run of the map; siblings such as "path.1" may sort
  // between the key and its subkeys.
  const std::string below = folded + '\\';
  auto begin = keys_.lower_bound(below);
  auto end = begin;
  while (end != keys_.end() && end->first.compare(0, below.size(), below) == 0) ++end;
  keys_.erase(begin, end);
  return true;
}

// Returns direct subkeys only, as last components in their original spelling. Anything with a
// further backslash after the prefix is a deeper descendant and is skipped.
std::vector<std::string> RegistryStore::SubKeys(std::string_view path) const {
  std::vector<std::string> names;
  const std::string below = Fold(path) + '\\';
  for (auto it = keys_.lower_bound(below); it != keys_.end() && it->first.compare(0, below.size(), below) == 0; ++it)
    if (it->first.find('\\', below.size()) == std::string::npos) names.push_back(it->second.path.substr(below.size()));
  return names;
}

// An empty name is the key's default value. CreateKey runs first, so Find cannot return null here.
void RegistryStore::SetValue(std::string_view path, std::string_view name, std::string_view data) {
  CreateKey(path);
  Key* k = Find(path);
  for (auto& [n, d] : k->values)
    if (SameFolded(n, name)) {
      d = std::string(data);
      return;
    }
  k->values.emplace_back(std::string(name), std::string(data));
}

std::optional<std::string> RegistryStore::GetValue(std::string_view path, std::string_view name) const {
  if (const Key* k = Find(path))
    for (const auto& [n, d] : k->values)
      if (SameFolded(n, name)) return d;
  return std::nullopt;
}

bool RegistryStore::DeleteValue(std::string_view path, std::string_view name) {
  Key* k = Find(path);
  if (!k) return false;
  for (auto it = k->values.begin(); it != k->values.end(); ++it)
    if (SameFolded(it->first, name)) {
      k->values.erase(it);
      return true;
    }
  return false;
}

bool RegistryStore::HasValues(std::string_view path) const {
  const Key* k = Find(path);
  return k && !k->values.empty();
}

// Replaces the current contents. On an error the store is left empty, never half filled, and the
// message gives the line number, counted from 1.
bool RegistryStore::Parse(std::string_view text, std::string* error) {
  keys_.clear();
  std::string current;
  int line_no = 0;
  auto fail = [&](const char* why) {
    keys_.clear();
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string line = Trim(text.substr(start, nl - start));
    start = nl + 1;
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail("unterminated key");
      // Every value line up to the next header goes to this key. A header alone still creates its
      // key, so keys without values survive a save and reload.
      current = line.substr(1, line.size() - 2);
      if (!ValidPath(current)) return fail("bad key path");
      CreateKey(current);
      continue;
    }
    if (current.empty()) return fail("value outside a key");
    std::string name;
    std::size_t pos = 0;
    // '@' stands for the default value and leaves name empty, matching what Serialize writes.
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unquote(line, &pos, &name)) {
      return fail("bad value name");
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return fail("missing '='");
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::string data;
    // Requiring pos to reach the end of the line rejects stray text after the closing quote.
    if (!Unquote(line, &pos, &data) || pos != line.size()) return fail("bad value text");
    SetValue(current, name, data);
  }
  return true;
}

// Keys come out in folded-path order, so a parent precedes its subkeys, and values keep the order
// in which they were added.
std::string RegistryStore::Serialize() const {
  std::string out = "# quenlark registry store\n";
  for (const auto& [folded, key] : keys_) {
    out += "\n[" + key.path + "]\n";
    for (const auto& [name, data] : key.values) out += (name.empty() ? std::string("@") : Quote(name)) + "=" + Quote(data) + "\n";
  }
  return out;
}

HRESULT RegistryStore::Load(const std::string& path) {
  keys_.clear();
  std::ifstream in(path, std::ios::binary);
  // A file that does not exist yet counts as an empty store, which lets the first update create
  // it. Other open errors are reported, so an unreadable file is not mistaken for an empty one.
  if (!in) return errno == ENOENT ? S_OK : REGDB_E_READREGDB;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return REGDB_E_READREGDB;
  return Parse(text.str()) ? S_OK : REGDB_E_READREGDB;
}

namespace {

// Results of mkdir are ignored, since most of the directories usually exist; a real failure shows
// up when the file is opened. For /a/b/c it tries /a and /a/b.
void MakeParentDirs(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

HRESULT RegistryStore::Save(const std::string& path) const {
  MakeParentDirs(path);
  // The new text goes to a temporary file in the same directory, because rename replaces its
  // target in one step only within a file system. Readers thus see the old file or the new one,
  // never a partial one.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  const std::string text = Serialize();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return REGDB_E_WRITEREGDB;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // write may be interrupted or accept only part of the text, so the loop continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash cannot leave the final name on a file whose data
  // never reached the disk.
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return REGDB_E_WRITEREGDB;
  }
  return S_OK;
}

// change must not call UpdateRegistry for the same path: it would open the lock file again and
// wait for a lock that its own caller holds. If change fails, nothing is saved and its result is
// returned.
HRESULT UpdateRegistry(const std::string& path, const std::function<HRESULT(RegistryStore&)>& change) {
  MakeParentDirs(path);
  // The lock is taken on a separate file because Save renames a new file over path, and a lock on
  // the replaced file would no longer keep others out.
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return REGDB_E_WRITEREGDB;
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  RegistryStore store;
  HRESULT hr = store.Load(path);
  if (SUCCEEDED(hr)) {
    hr = change(store);
    if (SUCCEEDED(hr)) {
      const HRESULT saved = store.Save(path);
      // A success code from change is passed on unless the save itself fails.
      if (FAILED(saved)) hr = saved;
    }
  }
  ::close(lock);  // releases the lock
  return hr;
}

}  // namespace plat
