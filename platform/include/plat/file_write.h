// Whole-file writes that never leave a partial file.
//
// ReplaceFile writes the bytes to a temporary file beside the target (same
// directory, so the rename stays on one file system), flushes it to disk and
// renames it over the target. On any failure only the temporary is removed:
// the target is either the earlier file, whole, or the new one, whole. A
// target that exists read-only is kept (refused), as an in-place write would.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

enum class ReplaceResult {
  kWritten,      // the target holds the bytes
  kRefused,      // the mapping refused the path, it names no file, or the target exists and is not a writable regular file
  kCannotCreate, // a directory, the temporary file or the rename failed
  kShortWrite,   // the temporary took fewer bytes than given (disk full, ...)
};

enum class ReplaceDirs { kCreate, kExisting };

// Writes size bytes of data to host_path (mapped as plat/paths.h maps host
// paths). kCreate makes the missing directories along the path first;
// kExisting gives kCannotCreate when the directory is missing.
ReplaceResult ReplaceFile(std::string_view host_path, const void* data, std::size_t size,
                          ReplaceDirs dirs = ReplaceDirs::kCreate);

}  // namespace plat
