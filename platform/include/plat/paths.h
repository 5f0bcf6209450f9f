// Host paths in Windows form mapped onto the file system.
//
//   "X:\dir\file"  -> <DriveRoot()>/X/dir/file   (drive folder upper-case,
//                     whatever case the host gave; "x:" is "X:")
//   "X:dir\file"   -> the same (a drive without a root is the drive's root)
//   "/abs/path"    -> used as it is
//   "dir\file"     -> "dir/file" (a relative path has no drive; it stays
//                     relative to the working directory)
//
// Backslashes become slashes in every form. In a drive path, empty and "."
// components are dropped and ".." removes the previous component; a ".." that
// would leave the drive folder rejects the path, so a mapped drive path never
// escapes <DriveRoot()>/X. A trailing separator is kept ("C:\a\" ->
// .../C/a/), which MakeSureDirectoryPathExists relies on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The mapped path, or nullopt for an empty path, a path holding a NUL byte or
// a drive path whose ".." would escape the drive folder.
std::optional<std::string> MapHostPath(std::string_view host_path);

// Creates every directory of a file path (host form, mapped as above): all
// components before the last separator, so "C:\a\b\f.jpg" and "C:\a\b\" both
// create a and b. True when they all exist as directories afterwards.
bool MakeSureDirectoryPathExists(std::string_view host_path);

}  // namespace plat
