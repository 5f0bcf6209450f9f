/*
 * Loads shared libraries by Windows-style module names. LoadLibrary maps the name to a host path,
 * splits off the folder, builds a Linux file name and tries up to two places with dlopen. The
 * failure text is kept per thread, so LoadLibraryError has to be called on the thread whose load
 * failed, before that thread loads again.
 */
#include "plat/dll.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "plat/paths.h"

namespace plat {
namespace {

thread_local std::string t_load_error;

bool EndsWithDll(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'l' && (ext[3] | 0x20) == 'l';
}

bool IsSharedObjectName(std::string_view name) {
  return (name.size() >= 3 && name.substr(name.size() - 3) == ".so") || name.find(".so.") != std::string_view::npos;
}

// The folder of the module holding the address, with a trailing slash, or "".
std::string ModuleFolder(const void* address) {
  Dl_info info{};
  std::string file;
  // A null or unknown address leaves file empty, and the folder of the running executable is used
  // instead.
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr) file = info.dli_fname;
  // The main program may be reported as "" or as argv[0]; ask the kernel.
  if (file.empty() || file == program_invocation_name || file.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    file.assign(buf, static_cast<std::size_t>(n));
  }
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

// Both "Foo.DLL" and "Foo" give "libFoo.so".
std::string SharedLibraryFileName(std::string_view dll_name) {
  std::string_view base = dll_name;
  if (EndsWithDll(base)) base.remove_suffix(4);
  return "lib" + std::string(base) + ".so";
}

HMODULE LoadLibrary(std::string_view name, const void* module_anchor) {
  std::optional<std::string> mapped = MapHostPath(name);
  if (!mapped) {
    t_load_error = "invalid module name";
    return nullptr;
  }
  std::string dir, file = *mapped;
  if (std::size_t slash = file.rfind('/'); slash != std::string::npos) {
    dir = file.substr(0, slash + 1);
    file.erase(0, slash + 1);
  }
  if (file.empty()) {
    t_load_error = "invalid module name";
    return nullptr;
  }
  if (!IsSharedObjectName(file)) file = SharedLibraryFileName(file);

  std::vector<std::string> candidates;
  // A relative name is tried beside the anchor's module first. With the anchor in /opt/app/,
  // "plugins\codec.dll" gives /opt/app/plugins/libcodec.so and then plugins/libcodec.so. An
  // absolute folder gets a single candidate.
  if (dir.empty() || dir.front() != '/') {
    std::string beside = ModuleFolder(module_anchor);
    if (!beside.empty()) candidates.push_back(beside + dir + file);
  }
  // With a folder: that path itself (absolute, or relative to the working
  // directory); without one: the library path.
  candidates.push_back(dir.empty() ? file : dir + file);

  std::string errors;
  for (const std::string& candidate : candidates) {
    // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be tried,
    // and not at a later call.
    if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      t_load_error.clear();
      return static_cast<HMODULE>(handle);
    }
    // dlerror describes the latest failure, so it is read before the next dlopen; the reasons are
    // joined with "; ".
    const char* why = ::dlerror();
    if (!errors.empty()) errors += "; ";
    errors += why != nullptr ? why : candidate;
  }
  t_load_error = errors;
  return nullptr;
}

void* GetProcAddress(HMODULE module, const char* export_name) {
  if (module == nullptr || export_name == nullptr) return nullptr;
  return ::dlsym(static_cast<void*>(module), export_name);
}

bool FreeLibrary(HMODULE module) { return module != nullptr && ::dlclose(static_cast<void*>(module)) == 0; }

std::string LoadLibraryError() { return t_load_error; }

}  // namespace plat
