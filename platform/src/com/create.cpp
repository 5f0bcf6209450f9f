/*
 * Turns a class id into a live object. CoCreateInstance asks CoGetClassObject for a class factory,
 * which comes from a class registered in this process or from a shared library whose path is in
 * the registry. Each library is opened once per path and stays cached until CoFreeUnusedLibraries
 * finds that it agrees to go. The builtin table and the module cache have separate mutexes. The
 * rest converts GUIDs to and from text, resolves ProgIDs and records type libraries through
 * UpdateRegistry.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "plat/com_create.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/com_registry.h"
#include "plat/com_variant.h"

namespace plat {

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// get_class_object is never null in the cache: a library without DllGetClassObject is closed
// before it can be inserted.
struct LoadedModule {
  void* handle;
  GetClassObjectFn get_class_object;
  CanUnloadNowFn can_unload_now;  // may be null: never unloaded
};

std::mutex& CacheLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, LoadedModule>& Cache() {
  static auto* c = new std::map<std::string, LoadedModule>;  // outlives every static destructor
  return *c;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mutex& BuiltinLock() {
  static std::mutex m;
  return m;
}
std::map<CLSID, GetClassObjectFunction>& Builtins() {
  static auto* b = new std::map<CLSID, GetClassObjectFunction>;  // outlives every static destructor
  return *b;
}

GetClassObjectFunction FindBuiltin(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(BuiltinLock());
  auto it = Builtins().find(clsid);
  return it == Builtins().end() ? nullptr : it->second;
}

std::string ClassKey(REFCLSID clsid) { return "HKCR\\CLSID\\" + GuidToString(clsid); }

}  // namespace

// A second call for the same clsid replaces the first. Builtins are looked up before the registry,
// so a non-null entry here hides any InprocServer32 path for that class.
void RegisterBuiltinClass(REFCLSID clsid, GetClassObjectFunction get) {
  std::lock_guard<std::mutex> lock(BuiltinLock());
  Builtins()[clsid] = get;
}

// The text is 32 hex digits, four dashes and two braces, 38 characters, so with its terminator it
// fits the 40-byte buffer.
std::string GuidToString(REFGUID g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

bool GuidFromString(std::string_view t, GUID* out) {
  // {8-4-4-4-12}
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
  std::uint8_t bytes[16];
  int n = 0;
  // Index 0 is the brace, so the dashes sit at 9, 14, 19 and 24 and no digit pair straddles one.
  // The groups give 4+2+2+2+6 = 16 bytes, and the last pair is read at 35 and 36, just before the
  // closing brace at 37.
  for (std::size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (t[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = HexValue(t[i]), lo = HexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  GUID g;
  g.Data1 = static_cast<DWORD>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  g.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return true;
}

// After the null check, *out is GUID_NULL on every failure, because GuidFromString writes its
// result only on success. A backslash is refused since it would make the ProgID reach a deeper
// key.
HRESULT CLSIDFromProgID(std::string_view progid, CLSID* out) {
  if (!out) return E_POINTER;
  *out = GUID_NULL;
  if (progid.empty() || progid.find('\\') != std::string_view::npos) return CO_E_CLASSSTRING;
  RegistryStore store;
  if (FAILED(store.Load(RegistryPath()))) return REGDB_E_READREGDB;
  const std::string key = "HKCR\\" + std::string(progid);
  auto clsid = store.GetValue(key + "\\CLSID", "");
  if (!clsid) {
    // A ProgID without a CLSID of its own may name another one in CurVer. Just one such step is
    // followed, so CurVer entries that point at each other cannot cause a loop.
    auto cur = store.GetValue(key + "\\CurVer", "");
    if (cur && cur->find('\\') == std::string::npos) clsid = store.GetValue("HKCR\\" + *cur + "\\CLSID", "");
  }
  if (!clsid || !GuidFromString(*clsid, out)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out) {
  if (!progid) return E_INVALIDARG;
  return CLSIDFromProgID(Utf8FromUtf16(progid), out);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (GetClassObjectFunction builtin = FindBuiltin(clsid)) return builtin(clsid, riid, ppv);
  RegistryStore store;
  if (FAILED(store.Load(RegistryPath()))) return REGDB_E_READREGDB;
  const auto path = store.GetValue(ClassKey(clsid) + "\\InprocServer32", "");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  GetClassObjectFn get = nullptr;
  {
    // The lock spans both lookup and dlopen, so two threads asking for one path cannot both insert
    // it. It is dropped before get runs, because module code may call back into this function and
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(CacheLock());
    auto it = Cache().find(*path);
    if (it == Cache().end()) {
      void* h = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) return CO_E_DLLNOTFOUND;
      auto g = reinterpret_cast<GetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
      auto u = reinterpret_cast<CanUnloadNowFn>(::dlsym(h, "DllCanUnloadNow"));
      if (!g) {
        ::dlclose(h);
        return CO_E_DLLNOTFOUND;
      }
      it = Cache().emplace(*path, LoadedModule{h, g, u}).first;
    }
    get = it->second.get_class_object;
  }
  return get(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

// DllCanUnloadNow is called with CacheLock held, so it must not call back into anything that takes
// that lock. erase returns the next iterator, which keeps the walk valid after a removal.
void CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> lock(CacheLock());
  for (auto it = Cache().begin(); it != Cache().end();) {
    if (it->second.can_unload_now && it->second.can_unload_now() == S_OK) {
      ::dlclose(it->second.handle);
      it = Cache().erase(it);
    } else {
      ++it;
    }
  }
}

int LoadedModuleCount() {
  std::lock_guard<std::mutex> lock(CacheLock());
  return static_cast<int>(Cache().size());
}

HRESULT RegisterTypeLibEntry(REFGUID libid, std::string_view version, std::string_view name,
                             std::string_view module_path, const TypeLibInterface* interfaces, int count) {
  return UpdateRegistry(RegistryPath(), [&](RegistryStore& s) {
    const std::string lib = "HKCR\\TypeLib\\" + GuidToString(libid);
    const std::string ver = lib + "\\" + std::string(version);
    s.SetValue(ver, "", name);
    s.SetValue(ver + "\\0\\linux", "", module_path);
    s.SetValue(ver + "\\FLAGS", "", "0");
    for (int i = 0; i < count; ++i) {
      const std::string key = "HKCR\\Interface\\" + GuidToString(interfaces[i].iid);
      s.SetValue(key, "", interfaces[i].name);
      s.SetValue(key + "\\TypeLib", "", GuidToString(libid));
      s.SetValue(key + "\\TypeLib", "Version", version);
    }
    return S_OK;
  });
}

// Removes the library key with every version below it. The results of DeleteTree are ignored, so
// entries that are already gone do not make this fail.
HRESULT UnregisterTypeLibEntry(REFGUID libid, const TypeLibInterface* interfaces, int count) {
  return UpdateRegistry(RegistryPath(), [&](RegistryStore& s) {
    s.DeleteTree("HKCR\\TypeLib\\" + GuidToString(libid));
    for (int i = 0; i < count; ++i) s.DeleteTree("HKCR\\Interface\\" + GuidToString(interfaces[i].iid));
    return S_OK;
  });
}

// Returns an empty string when no loaded module contains the address, and the loader's own name
// when realpath cannot resolve it.
std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace plat
