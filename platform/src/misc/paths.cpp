/*
 * Maps Windows-style paths to host paths and creates the directories that lead to a file.
 * Backslashes become slashes, and a drive path moves under DriveRoot into a folder named by the
 * upper-case letter, so C:\a\..\b gives C/b below that root. Paths without a drive letter keep
 * their dots unresolved.
 */
#include "plat/paths.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "plat/settings.h"

namespace plat {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Joins the components of rest below base, resolving "." and "..".
std::optional<std::string> JoinBelow(std::string base, std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    if (part == "..") {
      // With nothing left to pop, ".." would climb above base, so the whole path is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  for (std::string_view part : parts) {
    base += '/';
    base += part;
  }
  if (!rest.empty() && rest.back() == '/' && !parts.empty()) base += '/';
  return base;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> MapHostPath(std::string_view host_path) {
  if (host_path.empty() || host_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string path(host_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    std::string drive = DriveRoot() + "/" + static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return JoinBelow(std::move(drive), std::string_view(path).substr(2));
  }
  return path;
}

bool MakeSureDirectoryPathExists(std::string_view host_path) {
  std::optional<std::string> mapped = MapHostPath(host_path);
  if (!mapped) return false;
  std::size_t last = mapped->rfind('/');
  if (last == std::string::npos) return true;  // a bare file name: no directory to make
  std::string dirs = mapped->substr(0, last);
  for (std::size_t pos = 1; pos <= dirs.size(); ++pos) {
    // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b".
    if (pos != dirs.size() && dirs[pos] != '/') continue;
    std::string prefix = dirs.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    // EEXIST is also reported when a plain file has that name, which is why the last step checks
    // that the result is a directory.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return dirs.empty() || IsDirectory(dirs);
}

}  // namespace plat
