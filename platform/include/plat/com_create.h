// Creation of registered classes.
//
// A class is registered in the store (plat/com_registry.h) under
// HKCR\CLSID\{clsid}\InprocServer32 with the absolute path of its module as
// the default value; a ProgID is HKCR\<ProgID>\CLSID (or its CurVer's).
// CoGetClassObject loads the module once per process (the module cache) and
// asks its DllGetClassObject; CoFreeUnusedLibraries unloads cached modules
// whose DllCanUnloadNow answers S_OK.
#pragma once

#include <string>
#include <string_view>

#include "plat/com_base.h"

namespace plat {

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
std::string GuidToString(REFGUID g);
// Accepts the braced form in either case; false otherwise.
bool GuidFromString(std::string_view text, GUID* out);

// CO_E_CLASSSTRING when the ProgID is not registered (following CurVer
// once when the key has no CLSID of its own).
HRESULT CLSIDFromProgID(std::string_view progid, CLSID* out);
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out);

// Classes built into the platform library, found before the registry: their
// DllGetClassObject-like entry by class identifier. Registering a class again
// replaces its entry.
using GetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
void RegisterBuiltinClass(REFCLSID clsid, GetClassObjectFunction get);

// Built-in classes first; then
// REGDB_E_CLASSNOTREG when the class or its module path is not registered,
// CO_E_DLLNOTFOUND when the module does not load or lacks DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
void CoFreeUnusedLibraries();
// Modules in the cache (for tests).
int LoadedModuleCount();

// Registration of a type library entry: HKCR\TypeLib\{libid}\<version> = name
// with "0\linux" = module path, and HKCR\Interface\{iid} = interface name with
// its TypeLib. Unregistration deletes the TypeLib key and the interface keys.
struct TypeLibInterface {
  IID iid;
  const char* name;
};
HRESULT RegisterTypeLibEntry(REFGUID libid, std::string_view version, std::string_view name,
                             std::string_view module_path, const TypeLibInterface* interfaces, int count);
HRESULT UnregisterTypeLibEntry(REFGUID libid, const TypeLibInterface* interfaces, int count);

// The absolute path of the loaded module that holds address (a function of it).
std::string ModulePathOf(const void* address);

}  // namespace plat
