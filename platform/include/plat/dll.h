// Run-time loading of modules by their Windows names.
//
// "Name.dll" (extension in any case, or none) is the shared library
// libName.so. LoadLibrary looks for it
//   1. beside the calling module (the executable or shared library whose code
//      makes the call), then
//   2. on the library path (a plain dlopen: LD_LIBRARY_PATH, the run paths,
//      the system folders).
// A name with a directory part keeps it and maps only the file name:
// "dir\Name.dll" is dir/libName.so, tried relative to the calling module's
// folder first and then to the working directory; "X:\dir\Name.dll" maps the
// drive as MapHostPath does. A name that already ends in ".so" (or holds
// ".so.") is taken as a file name and not renamed, so "/dir/libX.so" loads
// that very file.
#pragma once

#include <string>
#include <string_view>

// Every module (executable or shared library) has its own hidden __dso_handle;
// its address tells which module the calling code belongs to.
extern "C" __attribute__((visibility("hidden"))) void* __dso_handle;

namespace plat {

struct Module;
using HMODULE = Module*;

// The module, or nullptr when no candidate loads (LoadLibraryError tells why).
// module_anchor is any address inside the calling module; leave the default.
HMODULE LoadLibrary(std::string_view name, const void* module_anchor = &__dso_handle);

// The address of an export, or nullptr when module is null or lacks it.
void* GetProcAddress(HMODULE module, const char* export_name);

// Drops one load of the module. False for nullptr or when unloading fails.
bool FreeLibrary(HMODULE module);

// The reason of the calling thread's last failed LoadLibrary ("" after a
// success).
std::string LoadLibraryError();

// The file name a Windows module name maps to: "RTSPlib.dll" -> "libRTSPlib.so".
std::string SharedLibraryFileName(std::string_view dll_name);

}  // namespace plat
