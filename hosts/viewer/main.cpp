// quenlark-viewer: a host of the control.
//
//   quenlark-viewer [STEP...]
//
// Steps run in the order given, each printing one line "<step> -> 0xHRESULT"
// (the exit status is 1 when any step failed):
//   --registry FILE     use FILE as the registry store (QUENLARK_REGISTRY)
//   register [MODULE]   run the module's DllRegisterServer
//   unregister [MODULE] run its DllUnregisterServer
//                       (MODULE defaults to the control module of this build)
//   create [PROGID]     create the control (QuenlarkCam.QuenlarkCtrl)
//   --events            connect a sink that prints every event as
//                       "event Name(Param=value, ...)"
//   --get NAME          read a property by name; prints its value after the result
//   --set NAME=VALUE    write a property by name (the control converts the text)
//   --call NAME [ARG...] call a method by name with text arguments
//   release             release the control
// Without steps: create. Steps that need the control create it first.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/com_create.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "quenlark/quenlark_ctrl.h"

using namespace plat;

namespace {

std::string DefaultModule() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return QUENLARK_CTRL_MODULE_NAME;
  exe[n] = 0;
  std::string dir(exe);
  dir.erase(dir.rfind('/'));
  return dir + "/../lib/" QUENLARK_CTRL_MODULE_NAME;
}

// Prints each event with its parameter names.
class PrintingSink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    const bool mine = riid == IID_IUnknown || riid == IID_IDispatch || riid == quenlark::DIID__IQuenlarkCtrlEvents;
    return ComAnswer(mine ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    const EventInfo* info = nullptr;
    for (const auto& e : quenlark::kQuenlarkCtrlEvents)
      if (e.id == id) info = &e;
    std::string line = "event " + (info ? std::string(info->name) : "#" + std::to_string(id)) + "(";
    std::string names = info ? info->params : "";
    for (UINT i = 0; p && i < p->cArgs; ++i) {
      const std::size_t comma = names.find(',');
      const std::string name = names.substr(0, comma);
      names = comma == std::string::npos ? "" : names.substr(comma + 1);
      line += (i ? ", " : "") + (name.empty() ? "" : name + "=") + VariantToDisplay(p->rgvarg[p->cArgs - 1 - i]);
    }
    std::printf("%s)\n", line.c_str());
    std::fflush(stdout);
    return S_OK;
  }

 private:
  ComRefCount refs_;
};

class Viewer {
 public:
  int Run(std::vector<std::string> args) {
    if (args.empty()) args.push_back("create");
    struct Step {
      const char* name;
      bool takes_operands;
      HRESULT (Viewer::*run)(const std::vector<std::string>& operands, std::string* label);
    };
    static const Step kSteps[] = {
        {"--registry", true, &Viewer::SetRegistry}, {"register", true, &Viewer::Register},
        {"unregister", true, &Viewer::Unregister},  {"create", true, &Viewer::Create},
        {"--events", false, &Viewer::Events},       {"--get", true, &Viewer::Get},
        {"--set", true, &Viewer::Set},              {"--call", true, &Viewer::Call},
        {"release", false, &Viewer::ReleaseControl},
    };
    auto find = [&](const std::string& word) -> const Step* {
      for (const auto& s : kSteps)
        if (word == s.name) return &s;
      return nullptr;
    };
    bool failed = false;
    for (std::size_t i = 0; i < args.size();) {
      const Step* step = find(args[i]);
      if (!step) {
        std::fprintf(stderr, "quenlark-viewer: unknown step '%s'\n", args[i].c_str());
        return 2;
      }
      std::vector<std::string> operands;
      for (++i; step->takes_operands && i < args.size() && !find(args[i]); ++i) operands.push_back(args[i]);
      std::string label = step->name;
      for (const auto& o : operands) label += " " + o;
      extra_.clear();
      const HRESULT hr = (this->*step->run)(operands, &label);
      if (label.empty()) continue;  // the step prints nothing
      std::printf("%s -> 0x%08X%s\n", label.c_str(), static_cast<unsigned>(hr), extra_.c_str());
      std::fflush(stdout);
      failed |= FAILED(hr);
    }
    control_.Reset();
    CoFreeUnusedLibraries();
    return failed ? 1 : 0;
  }

 private:
  HRESULT SetRegistry(const std::vector<std::string>& operands, std::string* label) {
    label->clear();
    if (operands.size() != 1) return E_INVALIDARG;
    ::setenv("QUENLARK_REGISTRY", operands[0].c_str(), 1);
    return S_OK;
  }

  HRESULT RunExport(const std::vector<std::string>& operands, const char* symbol) {
    if (operands.size() > 1) return E_INVALIDARG;
    std::string module = operands.empty() ? DefaultModule() : operands[0];
    char resolved[PATH_MAX];
    if (::realpath(module.c_str(), resolved)) module = resolved;
    void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      std::fprintf(stderr, "quenlark-viewer: %s\n", ::dlerror());
      return CO_E_DLLNOTFOUND;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(h, symbol));
    const HRESULT hr = fn ? fn() : E_NOTIMPL;
    ::dlclose(h);
    return hr;
  }
  HRESULT Register(const std::vector<std::string>& o, std::string*) { return RunExport(o, "DllRegisterServer"); }
  HRESULT Unregister(const std::vector<std::string>& o, std::string*) { return RunExport(o, "DllUnregisterServer"); }

  HRESULT Create(const std::vector<std::string>& operands, std::string* label) {
    if (operands.size() > 1) return E_INVALIDARG;
    const std::string progid = operands.empty() ? quenlark::kVersionIndependentProgId : operands[0];
    *label = "create " + progid;
    control_.Reset();
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progid, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control_.PutVoid());
  }

  HRESULT EnsureControl() {
    if (control_) return S_OK;
    std::string label;
    const HRESULT hr = Create({}, &label);
    std::printf("%s -> 0x%08X\n", label.c_str(), static_cast<unsigned>(hr));
    return hr;
  }

  HRESULT Events(const std::vector<std::string>&, std::string*) {
    HRESULT hr = EnsureControl();
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(hr = control_.As(&container))) return hr;
    ComPtr<IConnectionPoint> point;
    if (FAILED(hr = container->FindConnectionPoint(quenlark::DIID__IQuenlarkCtrlEvents, point.Put()))) return hr;
    ComPtr<IDispatch> sink(new PrintingSink);
    DWORD cookie = 0;
    return point->Advise(sink.get(), &cookie);
  }

  HRESULT IdOf(const std::string& name, DISPID* id) {
    const std::u16string wide = Utf16FromUtf8(name);
    OLECHAR* names[] = {const_cast<OLECHAR*>(wide.c_str())};
    return control_->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  }

  HRESULT Get(const std::vector<std::string>& operands, std::string*) {
    if (operands.size() != 1) return E_INVALIDARG;
    HRESULT hr = EnsureControl();
    DISPID id;
    if (FAILED(hr) || FAILED(hr = IdOf(operands[0], &id))) return hr;
    Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = control_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    if (SUCCEEDED(hr)) extra_ = " " + VariantToDisplay(result);
    return hr;
  }

  HRESULT Set(const std::vector<std::string>& operands, std::string*) {
    if (operands.size() != 1 || operands[0].find('=') == std::string::npos) return E_INVALIDARG;
    HRESULT hr = EnsureControl();
    const std::string name = operands[0].substr(0, operands[0].find('='));
    DISPID id;
    if (FAILED(hr) || FAILED(hr = IdOf(name, &id))) return hr;
    Variant value(operands[0].substr(name.size() + 1));
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    return control_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr);
  }

  HRESULT Call(const std::vector<std::string>& operands, std::string*) {
    if (operands.empty()) return E_INVALIDARG;
    HRESULT hr = EnsureControl();
    DISPID id;
    if (FAILED(hr) || FAILED(hr = IdOf(operands[0], &id))) return hr;
    std::vector<Variant> args(operands.size() - 1);
    for (std::size_t i = 1; i < operands.size(); ++i) {  // reverse order
      Variant& v = args[operands.size() - 1 - i];
      v.vt = VT_BSTR;
      v.bstrVal = BstrFromUtf8(operands[i]);
    }
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    Variant result;
    hr = control_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    if (SUCCEEDED(hr) && result.vt != VT_EMPTY) extra_ = " " + VariantToDisplay(result);
    return hr;
  }

  HRESULT ReleaseControl(const std::vector<std::string>&, std::string*) {
    if (!control_) return S_FALSE;
    control_.Reset();
    return S_OK;
  }

  ComPtr<IDispatch> control_;
  std::string extra_;  // printed after the result
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return Viewer().Run(std::move(args));
}
