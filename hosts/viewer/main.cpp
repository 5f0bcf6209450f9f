// quenlark-viewer: the host of the control.
//
// The host creates the control by ProgID through the registry and activates
// it in place in its own top-level window (X11, or in memory with --headless
// or when no display is reachable), then runs its options (kUsage below,
// printed by --help) in the order given, printing one line for each. Closing
// the window (the window manager's close, WM_CLOSE) ends the run there: the
// control is released, "close" printed and the exit status is 0.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/com_create.h"
#include "plat/com_inplace.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/dialogs.h"
#include "plat/settings.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "plat/window_input.h"
#include "quenlark/quenlark_ctrl.h"
#include "quenlark/quenlark_test_picture.h"
#include "camsim_process.h"
#include "viewer_options.h"

using namespace plat;

namespace {

// The options, as --help prints them.
constexpr char kUsage[] = R"(usage: quenlark-viewer [OPTION...]
  --registry FILE          use FILE as the registry store
  register [MODULE]        DllRegisterServer (default: the control and the media filters): "register -> 0xHRESULT"
  unregister [MODULE]      DllUnregisterServer: "unregister -> 0xHRESULT"
                           (MODULE defaults to the control module of this build)
  create [PROGID]          (re)create the control: "create PROGID -> 0xHRESULT"
  release                  release it: "release -> 0xHRESULT"
  --set NAME=VALUE         "set NAME -> 0xHRESULT"
  --get NAME               "NAME=VALUE" (or "get NAME -> 0xHRESULT" on failure)
  --call METHOD[=ARG,...]  "call METHOD -> 0xHRESULT" then " NAME=VALUE" for the
                           result and each out parameter (a comma or backslash
                           inside an argument is escaped with a backslash)
  --size WxH               size the window's client area: "size WxH"
  --seconds N              pump messages for N seconds: "seconds N"
  --shot FILE.png          what the window shows now: "shot FILE.png"
  --picture FILE.ppm       hands the control a binary PPM as a decoded
                           picture: "picture FILE.ppm" (or "... -> 0xHRESULT")
  --headless               use the in-memory window back end
  --mouse ACTION:X,Y[:MODS] injects mouse input into the control window at
                           client point X,Y and handles the queue: "mouse
                           ACTION:X,Y". ACTION: move, ldown, lup, rdown, rup,
                           mdown, mup, wheelup, wheeldown; MODS: shift, ctrl,
                           shift+ctrl
  --menu ID                the next pop-up menu answers ID without showing
                           (0 dismisses it): "menu ID"
  --command ID             sends WM_COMMAND ID to the control window, as a
                           menu choice: "command ID"
  --dialog ANSWER          the next file or print dialog answers ANSWER (a
                           path, a printer, or cancel): "dialog ANSWER"
  --demo                   starts the simulated camera (camsim, beside the
                           viewer) on a free loopback port: "demo URL"; points
                           the control's JPEG URLs at it and starts live
                           viewing (registering the default modules first when
                           the control is not registered)
  --help                   this text (nothing else is run)
Options that need the control create it first; without options the host
creates it. Each event fired to the host prints "event NAME ARG...", and a
step during which the control tracked a pop-up menu prints
"popup ID=TEXT;ID=TEXT..." after its line (';' and '\' in a text escaped with
'\'). Closing the window ends the run: "close". Exit status 0 unless the
control could not be created (1) or an option is unknown or lacks its value (2).
)";

// The folder of this executable, "" when it cannot be read.
std::string ExecutableDir() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  std::string dir(exe);
  dir.erase(dir.rfind('/'));
  return dir;
}

// The modules registered when none is named: the control and the media filters,
// both in the build's lib folder beside bin/.
std::vector<std::string> DefaultModules() {
  const std::string dir = ExecutableDir();
  if (dir.empty()) return {QUENLARK_CTRL_MODULE_NAME};
  return {dir + "/../lib/" QUENLARK_CTRL_MODULE_NAME, dir + "/../lib/libquenlark_filters.so"};
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The member table as the host sees it: names and declared types.
#define VIEWER_MEMBER_ROW(Kind, Id, Name, Sig) PLAT_DISP_ROW(quenlark::IQuenlarkCtrl, Kind, Id, Name, Sig)
constexpr DispMember kMemberRows[] = {QUENLARK_CTRL_MEMBERS(VIEWER_MEMBER_ROW) DispMember{}};
#undef VIEWER_MEMBER_ROW
constexpr DispTable kMembers{kMemberRows, sizeof kMemberRows / sizeof kMemberRows[0] - 1};

// Prints each event as "event NAME ARG...".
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
    std::string name;
    for (const auto& e : quenlark::kQuenlarkCtrlEvents)
      if (e.id == id) name = e.name;
    if (name.empty()) name.append("#").append(std::to_string(id));
    PrintLine(viewer::FormatEventLine(name, p));
    return S_OK;
  }

 private:
  ComRefCount refs_;
};

LRESULT HostProc(HWND, UINT, WPARAM, LPARAM);

class Viewer {
 public:
  static Viewer* instance;

  int Run(std::vector<std::string> args) {
    if (args.empty()) args.push_back("create");
    for (const auto& a : args) {
      if (a == "--help" || a == "-h") return std::fputs(kUsage, stdout), 0;
      if (a == "--headless") headless_ = true;
    }
    struct Step {
      const char* name;
      int operands;  // -1: at most one
      void (Viewer::*run)(const std::vector<std::string>& operands);
    };
    static const Step kSteps[] = {
        {"--registry", 1, &Viewer::SetRegistry}, {"register", -1, &Viewer::Register},
        {"unregister", -1, &Viewer::Unregister}, {"create", -1, &Viewer::CreateStep},
        {"release", 0, &Viewer::ReleaseStep},     {"--get", 1, &Viewer::Get},
        {"--set", 1, &Viewer::Set},               {"--call", 1, &Viewer::Call},
        {"--size", 1, &Viewer::Size},             {"--seconds", 1, &Viewer::Seconds},
        {"--shot", 1, &Viewer::Shot},             {"--headless", 0, nullptr},
        {"--picture", 1, &Viewer::ShowPicture},  {"--demo", 0, &Viewer::Demo},
        {"--mouse", 1, &Viewer::Mouse},           {"--menu", 1, &Viewer::Menu},
        {"--command", 1, &Viewer::Command},       {"--dialog", 1, &Viewer::Dialog},
    };
    auto find = [&](const std::string& word) -> const Step* {
      for (const auto& s : kSteps)
        if (word == s.name) return &s;
      return nullptr;
    };
    for (std::size_t i = 0; i < args.size();) {
      const Step* step = find(args[i]);
      if (!step) {
        std::fprintf(stderr, "quenlark-viewer: unknown option '%s'\n", args[i].c_str());
        Shutdown();
        return 2;
      }
      std::vector<std::string> operands;
      ++i;
      if (step->operands == 1) {
        if (i == args.size()) {
          std::fprintf(stderr, "quenlark-viewer: %s needs a value\n", step->name);
          Shutdown();
          return 2;
        }
        operands.push_back(args[i++]);
      } else if (step->operands == -1 && i < args.size() && !find(args[i])) {
        operands.push_back(args[i++]);
      }
      const int menus = LastShownPopupMenu().count;
      if (step->run) (this->*step->run)(operands);
      if (LastShownPopupMenu().count != menus)
        PrintLine("popup " + viewer::FormatPopupItems(LastShownPopupMenu().items));
      if (closed_) {
        PrintLine("close");
        break;
      }
    }
    Shutdown();
    return creation_failed_ ? 1 : 0;
  }

  void OnHostSize(int width, int height) {
    if (site_) site_->Move(RECT{0, 0, width, height});
  }

  // The window was asked to close: the run ends after the current step, which
  // stops pumping; Shutdown releases the control before the window goes.
  void OnHostClose() { closed_ = true; }

 private:
  void SetRegistry(const std::vector<std::string>& operands) { ::setenv("QUENLARK_REGISTRY", operands[0].c_str(), 1); }

  // Runs the export in the named module, or in each default module (the first
  // failure is the result).
  HRESULT RunExport(const std::vector<std::string>& operands, const char* symbol) {
    if (!operands.empty()) return RunModuleExport(operands[0], symbol);
    for (const std::string& module : DefaultModules()) {
      const HRESULT hr = RunModuleExport(module, symbol);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT RunModuleExport(std::string module, const char* symbol) {
    char resolved[PATH_MAX];
    if (::realpath(module.c_str(), resolved)) module = resolved;
    // Kept mapped: a module's libraries may hold process-lifetime allocations.
    void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
      std::fprintf(stderr, "quenlark-viewer: %s\n", ::dlerror());
      return CO_E_DLLNOTFOUND;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(h, symbol));
    const HRESULT hr = fn ? fn() : E_NOTIMPL;
    ::dlclose(h);
    return hr;
  }
  void Register(const std::vector<std::string>& o) { PrintLine("register -> " + Hex(RunExport(o, "DllRegisterServer"))); }
  void Unregister(const std::vector<std::string>& o) {
    PrintLine("unregister -> " + Hex(RunExport(o, "DllUnregisterServer")));
  }

  // The host window, made on first use.
  bool EnsureHostWindow() {
    if (host_ && IsWindow(host_)) return true;
    // --headless, else the window setting; x11 falls back to headless when
    // its display cannot be opened.
    if (headless_) OverrideSetting(Setting::Window, "headless");
    if (!SelectWindowBackend(WindowBackend().c_str())) SelectWindowBackend("headless");
    host_ = CreateWindowWithProc(HostProc, 0, 0, "quenlark-viewer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width_,
                                 height_, nullptr);
    return host_ != nullptr;
  }

  HRESULT Create(const std::string& progid) {
    Release();
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progid, &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control_.PutVoid());
    if (SUCCEEDED(hr)) hr = ConnectSink();
    if (SUCCEEDED(hr)) hr = EnsureHostWindow() ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) {
      site_ = InPlaceSite::Create(host_, RECT{0, 0, width_, height_});
      hr = site_->Activate(control_.get(), OLEIVERB_INPLACEACTIVATE);
    }
    if (FAILED(hr)) {
      Release();
      creation_failed_ = true;
    }
    return hr;
  }

  HRESULT ConnectSink() {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = control_.As(&container);
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> point;
    if (FAILED(hr = container->FindConnectionPoint(quenlark::DIID__IQuenlarkCtrlEvents, point.Put()))) return hr;
    ComPtr<IDispatch> sink(new PrintingSink);
    DWORD cookie = 0;
    return point->Advise(sink.get(), &cookie);
  }

  void Release() {
    if (site_) site_->Close();
    site_.Reset();
    control_.Reset();
  }

  void CreateStep(const std::vector<std::string>& operands) {
    const std::string progid = operands.empty() ? quenlark::kVersionIndependentProgId : operands[0];
    PrintLine("create " + progid + " -> " + Hex(Create(progid)));
  }

  void ReleaseStep(const std::vector<std::string>&) {
    const bool had = control_.get() != nullptr;
    Release();
    PrintLine(std::string("release -> ") + Hex(had ? S_OK : S_FALSE));
  }

  // The control for an option that needs it (created with a line of its own).
  bool EnsureControl() {
    if (control_) return true;
    if (creation_failed_) return false;
    CreateStep({});
    return control_.get() != nullptr;
  }

  HRESULT IdOf(const std::string& name, DISPID* id) {
    const std::u16string wide = Utf16FromUtf8(name);
    OLECHAR* names[] = {const_cast<OLECHAR*>(wide.c_str())};
    return control_->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  }

  void Get(const std::vector<std::string>& operands) {
    const std::string& name = operands[0];
    HRESULT hr = E_UNEXPECTED;
    DISPID id;
    if (EnsureControl() && SUCCEEDED(hr = IdOf(name, &id))) {
      Variant result;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      hr = control_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                            nullptr);
      if (SUCCEEDED(hr)) return PrintLine(name + "=" + viewer::FormatValue(result));
    }
    PrintLine("get " + name + " -> " + Hex(hr));
  }

  void Set(const std::vector<std::string>& operands) {
    const std::size_t eq = operands[0].find('=');
    const std::string name = operands[0].substr(0, eq);
    const std::string text = eq == std::string::npos ? "" : operands[0].substr(eq + 1);
    HRESULT hr = eq == std::string::npos ? E_INVALIDARG : E_UNEXPECTED;
    DISPID id;
    if (eq != std::string::npos && EnsureControl() && SUCCEEDED(hr = IdOf(name, &id))) {
      Variant value;
      const DispMember* row = DispFindByName(kMembers, name, DispKind::PROPPUT);
      hr = row && row->arg_count == 1 ? viewer::ConvertArgument(text, row->arg_types[0], &value) : S_OK;
      if (!row) {  // not in the host's table: the control converts the text
        value.vt = VT_BSTR;
        value.bstrVal = BstrFromUtf8(text);
      }
      if (SUCCEEDED(hr)) {
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &put, 1, 1};
        hr = control_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                              nullptr);
      }
    }
    PrintLine("set " + name + " -> " + Hex(hr));
  }

  void Call(const std::vector<std::string>& operands) {
    const std::size_t eq = operands[0].find('=');
    const std::string name = operands[0].substr(0, eq);
    std::vector<std::string> texts;
    HRESULT hr = viewer::SplitArguments(eq == std::string::npos ? "" : operands[0].substr(eq + 1), &texts)
                     ? E_UNEXPECTED
                     : E_INVALIDARG;
    std::string tail;
    DISPID id;
    if (hr != E_INVALIDARG && EnsureControl() && SUCCEEDED(hr = IdOf(name, &id))) {
      viewer::CallArguments call;
      const DispMember* row = DispFindByName(kMembers, name, DispKind::METHOD);
      if (row) {
        hr = viewer::BuildCallArguments(*row, texts, &call);
      } else {  // not in the host's table: text arguments, the control converts
        hr = S_OK;
        call.args = std::vector<Variant>(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
          Variant& arg = call.args[texts.size() - 1 - i];
          arg.vt = VT_BSTR;
          arg.bstrVal = BstrFromUtf8(texts[i]);
        }
      }
      Variant result;
      if (SUCCEEDED(hr)) {
        DISPPARAMS params{call.args.data(), nullptr, static_cast<UINT>(call.args.size()), 0};
        hr = control_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                              nullptr);
      }
      if (SUCCEEDED(hr)) {
        if (result.vt != VT_EMPTY) tail += " result=" + viewer::FormatValue(result);
        for (std::size_t i = 0; i < call.out_positions.size(); ++i)
          tail += " arg" + std::to_string(call.out_positions[i]) + "=" + viewer::FormatValue(call.out_values[i]);
      }
    }
    PrintLine("call " + name + " -> " + Hex(hr) + tail);
  }

  void Size(const std::vector<std::string>& operands) {
    int w = 0, h = 0;
    if (!viewer::ParseSize(operands[0], &w, &h)) return PrintLine("size " + operands[0] + " -> " + Hex(E_INVALIDARG));
    width_ = w, height_ = h;
    if (EnsureControl()) {
      MoveWindow(host_, 0, 0, w, h, TRUE);
      Pump(0);
    }
    PrintLine("size " + operands[0]);
  }

  void Seconds(const std::vector<std::string>& operands) {
    long long n = 0;
    viewer::Variant v;
    if (FAILED(viewer::ConvertArgument(operands[0], VT_UI4, &v))) {
      return PrintLine("seconds " + operands[0] + " -> " + Hex(E_INVALIDARG));
    }
    n = std::min<long long>(v.ulVal, 0xFFFFFFFFu / 1000);
    if (EnsureControl()) Pump(static_cast<DWORD>(n) * 1000);
    PrintLine("seconds " + operands[0]);
  }

  void Shot(const std::vector<std::string>& operands) {
    HRESULT hr = E_UNEXPECTED;
    if (EnsureControl()) {
      Pump(0);
      std::vector<std::uint32_t> pixels;
      int w = 0, h = 0;
      hr = ReadWindowImage(host_, &pixels, &w, &h) && viewer::WritePng(operands[0], pixels, w, h) ? S_OK : E_FAIL;
    }
    PrintLine(SUCCEEDED(hr) ? "shot " + operands[0] : "shot " + operands[0] + " -> " + Hex(hr));
  }

  void ShowPicture(const std::vector<std::string>& operands) {
    HRESULT hr = E_UNEXPECTED;
    std::string bytes;
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    if (FILE* f = std::fopen(operands[0].c_str(), "rb")) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
      std::fclose(f);
      hr = viewer::DecodePpm(bytes, &w, &h, &pixels) ? S_OK : E_INVALIDARG;
    } else {
      hr = E_ACCESSDENIED;
    }
    ComPtr<quenlark::IQuenlarkTestPicture> test;
    if (SUCCEEDED(hr) && EnsureControl() &&
        SUCCEEDED(hr = control_->QueryInterface(quenlark::IID_IQuenlarkTestPicture, test.PutVoid()))) {
      const BITMAPINFOHEADER header{40, w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      hr = test->DrawPicture(&header, pixels.data());
      Pump(0);
    }
    PrintLine(SUCCEEDED(hr) ? "picture " + operands[0] : "picture " + operands[0] + " -> " + Hex(hr));
  }

  // The control's own window, nullptr while it is not active.
  HWND ControlWindow() {
    ComPtr<IOleWindow> window;
    HWND hwnd = nullptr;
    if (control_ && SUCCEEDED(control_->QueryInterface(IID_IOleWindow, window.PutVoid()))) window->GetWindow(&hwnd);
    return hwnd;
  }

  void Mouse(const std::vector<std::string>& operands) {
    viewer::MouseStep step;
    if (!viewer::ParseMouseStep(operands[0], &step))
      return PrintLine("mouse " + operands[0] + " -> " + Hex(E_INVALIDARG));
    HWND hwnd = EnsureControl() ? ControlWindow() : nullptr;
    const POINT at{step.x, step.y};
    const std::string& a = step.action;
    bool done = false;
    if (!hwnd) {
    } else if (a == "move") {
      done = InjectMouseMove(hwnd, at, step.modifiers);
    } else if (a == "wheelup" || a == "wheeldown") {
      done = InjectMouseWheel(hwnd, at, a == "wheelup" ? WHEEL_DELTA : -WHEEL_DELTA, step.modifiers);
    } else {
      const MouseButton button = a[0] == 'l' ? MouseButton::kLeft : a[0] == 'r' ? MouseButton::kRight
                                                                                : MouseButton::kMiddle;
      done = InjectMouseButton(hwnd, button, a.ends_with("down"), at, step.modifiers);
    }
    Pump(0);
    const std::string line = "mouse " + a + ":" + std::to_string(step.x) + "," + std::to_string(step.y);
    PrintLine(done ? line : line + " -> " + Hex(E_UNEXPECTED));
  }

  void Menu(const std::vector<std::string>& operands) {
    Variant id;
    if (FAILED(viewer::ConvertArgument(operands[0], VT_UI4, &id)))
      return PrintLine("menu " + operands[0] + " -> " + Hex(E_INVALIDARG));
    ScriptPopupMenuChoice(id.ulVal);
    PrintLine("menu " + std::to_string(id.ulVal));
  }

  void Command(const std::vector<std::string>& operands) {
    Variant id;
    if (FAILED(viewer::ConvertArgument(operands[0], VT_UI4, &id)) || id.ulVal > 0xFFFF)
      return PrintLine("command " + operands[0] + " -> " + Hex(E_INVALIDARG));
    HWND hwnd = EnsureControl() ? ControlWindow() : nullptr;
    if (!hwnd) return PrintLine("command " + operands[0] + " -> " + Hex(E_UNEXPECTED));
    SendMessage(hwnd, WM_COMMAND, id.ulVal, 0);
    Pump(0);
    PrintLine("command " + std::to_string(id.ulVal));
  }

  void Dialog(const std::vector<std::string>& operands) {
    ScriptDialogAnswer(operands[0]);
    PrintLine("dialog " + operands[0]);
  }

  // The demo: the simulated camera on loopback, the control live on it.
  void Demo(const std::vector<std::string>&) {
    CLSID clsid;
    if (!control_ && FAILED(CLSIDFromProgID(quenlark::kVersionIndependentProgId, &clsid))) Register({});
    if (!camsim_.Start(ExecutableDir() + "/camsim", {}, 10000)) return PrintLine("demo -> " + Hex(E_FAIL));
    const std::string& url = camsim_.base_url();
    PrintLine("demo " + url);
    Set({"ImageFormat=0"});
    Set({"HttpPort=" + url.substr(url.rfind(':') + 1)});
    Set({"JPEGPushUrl=" + url + "/live"});
    Set({"JPEGPushStopUrl=" + url + "/stop"});
    Set({"JPEGPullUrl=" + url + "/pull?session=demo"});
    Call({"StartLive"});
  }

  // Handles messages until duration_ms have passed (0: what is queued now) or
  // the window was asked to close.
  void Pump(DWORD duration_ms) {
    const DWORD start = timeGetTime();
    for (;;) {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      const DWORD spent = timeGetTime() - start;
      if (spent >= duration_ms || closed_) return;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, duration_ms - spent, QS_ALLINPUT);
    }
  }

  void Shutdown() {
    Release();
    camsim_.Stop();
    if (host_ && IsWindow(host_)) DestroyWindow(host_);
    host_ = nullptr;
    Pump(0);
    CoFreeUnusedLibraries();
  }

  bool headless_ = false;
  bool creation_failed_ = false;
  bool closed_ = false;
  int width_ = 640, height_ = 480;
  HWND host_ = nullptr;
  ComPtr<IDispatch> control_;
  ComPtr<InPlaceSite> site_;
  camsim::CamsimProcess camsim_;
};

Viewer* Viewer::instance = nullptr;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SIZE && Viewer::instance)
    Viewer::instance->OnHostSize(LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam)));
  if (msg == WM_CLOSE) {  // the window goes at Shutdown, after the control
    if (Viewer::instance) Viewer::instance->OnHostClose();
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Viewer viewer;
  Viewer::instance = &viewer;
  const int status = viewer.Run(std::move(args));
  Viewer::instance = nullptr;
  return status;
}
