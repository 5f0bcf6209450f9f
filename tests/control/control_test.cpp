#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>

#include "../common/outer_unknown.h"
#include "plat/com_create.h"
#include "plat/com_registry.h"
#include "event_sink.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;

// A temporary registry store, and the module of this build loaded directly.
class ModuleTest : public testing::Test {
 protected:
  // The store variable is set before a test body runs, so registration done by the module and
  // reads made by the test meet in the same temporary directory.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quenlark-ctrl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QUENLARK_REGISTRY", (dir_ + "/registry").c_str(), 1);
    // The canonical path is kept because the registration test compares it, character for
    // character, with the InprocServer32 data.
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(QUENLARK_CTRL_MODULE, resolved), nullptr);
    module_ = resolved;
    // RTLD_NOW turns an unresolved symbol into a failure here instead of at a later call.
    // RTLD_LOCAL keeps the module's symbols out of the global lookup, as the test program uses the
    // same control class itself.
    handle_ = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    // The loader gives up its own hold on the module before the fixture drops the direct handle.
    CoFreeUnusedLibraries();
    // gtest runs TearDown even when SetUp failed, so the handle can still be null here.
    if (handle_) ::dlclose(handle_);
    ::unsetenv("QUENLARK_REGISTRY");
    std::filesystem::remove_all(dir_);
  }
  // Calls an exported function that takes no arguments. A name that dlsym cannot find gives
  // E_NOTIMPL, so the test fails on a comparison instead of calling a null pointer.
  HRESULT Export(const char* name) {
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(handle_, name));
    return fn ? fn() : E_NOTIMPL;
  }
  // Returns a snapshot read at the time of the call. Later changes to the stored registry do not
  // reach it, so callers load again after each change they want to see.
  RegistryStore Store() {
    RegistryStore s;
    EXPECT_EQ(s.Load(RegistryPath()), S_OK);
    return s;
  }
  std::string dir_, module_;
  void* handle_ = nullptr;
};

// Registers, compares the stored values row by row, then adds a foreign class and unregisters. The
// last part shows both what has to disappear and what has to stay.
TEST_F(ModuleTest, RegistrationWritesTheScriptAndUnregistrationRemovesClassAndTypeLibrary) {
  ASSERT_EQ(Export("DllRegisterServer"), S_OK);
  const std::string clsid = GuidToString(CLSID_QuenlarkCtrl), libid = GuidToString(LIBID_QUENLARKLib);
  const std::string cls = "HKCR\\CLSID\\" + clsid;
  // One expected value: the key, the value's name in that key, and its data. Rows built from
  // module_ also prove that the path written is that of the module loaded in SetUp.
  struct Row {
    std::string key, name, data;
  } rows[] = {
      {"HKCR\\QuenlarkCam.QuenlarkCtrl.1", "", "QuenlarkCtrl Class"},
      {"HKCR\\QuenlarkCam.QuenlarkCtrl.1\\CLSID", "", clsid},
      {"HKCR\\QuenlarkCam.QuenlarkCtrl", "", "QuenlarkCtrl Class"},
      {"HKCR\\QuenlarkCam.QuenlarkCtrl\\CLSID", "", clsid},
      {"HKCR\\QuenlarkCam.QuenlarkCtrl\\CurVer", "", "QuenlarkCam.QuenlarkCtrl.1"},
      {cls, "", "QuenlarkCtrl Class"},
      {cls + "\\ProgID", "", "QuenlarkCam.QuenlarkCtrl.1"},
      {cls + "\\VersionIndependentProgID", "", "QuenlarkCam.QuenlarkCtrl"},
      {cls + "\\InprocServer32", "", module_},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\ToolboxBitmap32", "", module_ + ", 102"},
      {cls + "\\MiscStatus", "", "0"},
      {cls + "\\MiscStatus\\1", "", "131473"},
      {cls + "\\TypeLib", "", libid},
      {cls + "\\Version", "", "1.0"},
      {"HKCR\\TypeLib\\" + libid + "\\1.0", "", "QUENLARKLib"},
  };
  RegistryStore s = Store();
  for (const auto& r : rows) EXPECT_EQ(s.GetValue(r.key, r.name), r.data) << r.key << " " << r.name;
  // For these subkeys only existence is checked, not data.
  for (const char* k : {"Programmable", "Control", "Insertable"}) EXPECT_TRUE(s.KeyExists(cls + "\\" + k)) << k;

  // Another class's key survives unregistration.
  UpdateRegistry(RegistryPath(), [](RegistryStore& st) {
    st.SetValue("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other");
    return S_OK;
  });
  ASSERT_EQ(Export("DllUnregisterServer"), S_OK);
  // The snapshot in s predates both the foreign key and the unregistration, so it has to be read
  // again.
  s = Store();
  for (const std::string& gone : {cls, std::string("HKCR\\QuenlarkCam.QuenlarkCtrl.1"),
                                  std::string("HKCR\\QuenlarkCam.QuenlarkCtrl"), "HKCR\\TypeLib\\" + libid,
                                  "HKCR\\Interface\\" + GuidToString(IID_IQuenlarkCtrl)})
    EXPECT_FALSE(s.KeyExists(gone)) << gone;
  EXPECT_TRUE(s.KeyExists("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
}

// Runs the whole cycle once per ProgID. The lock state must return to unloadable after each round,
// so the second round starts from the same state as the first.
TEST_F(ModuleTest, CreatedByEitherProgIdPlainAndTheModuleUnloadsAfterTheLastRelease) {
  ASSERT_EQ(Export("DllRegisterServer"), S_OK);
  for (const char* progid : {kProgId, kVersionIndependentProgId}) {
    SCOPED_TRACE(progid);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_QuenlarkCtrl);
    ComPtr<IDispatch> control;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.PutVoid()), S_OK);
    for (const IID* iid : {&IID_IQuenlarkCtrl, &IID_IConnectionPointContainer, &IID_IPersistStreamInit,
                           &IID_IPersistStorage, &IID_IPersist, &IID_ISupportErrorInfo, &IID_IObjectSafety}) {
      // Declared inside the loop, so each queried interface is released before the next query and
      // control ends up holding the last reference.
      ComPtr<IUnknown> p;
      EXPECT_EQ(control->QueryInterface(*iid, p.PutVoid()), S_OK) << GuidToString(*iid);
    }
    ComPtr<IUnknown> none;
    // The class factory is a separate object of the module; an instance must not answer for it.
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, none.PutVoid()), E_NOINTERFACE);
    // A live control holds the module, which therefore refuses to unload; the answer changes as
    // soon as the last reference goes.
    EXPECT_EQ(Export("DllCanUnloadNow"), S_FALSE);
    control.Reset();
    EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);
  }
  // Both rounds share one loaded module, and releasing the objects does not unload it. Only
  // CoFreeUnusedLibraries takes the count from 1 to 0; the fixture's own dlopen handle is not part
  // of that count.
  EXPECT_EQ(LoadedModuleCount(), 1);
  CoFreeUnusedLibraries();
  EXPECT_EQ(LoadedModuleCount(), 0);
}

TEST_F(ModuleTest, AggregatedControlDelegatesToTheOuterObject) {
  ASSERT_EQ(Export("DllRegisterServer"), S_OK);
  plat::test::OuterUnknown outer;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(kVersionIndependentProgId, &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&outer.inner)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(outer.QueryInterface(IID_IDispatch, disp.PutVoid()), S_OK);  // through the outer to the inner
  EXPECT_EQ(outer.refs, 2);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(disp->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.get(), &outer);
  EXPECT_EQ(outer.queries, 2);
  identity.Reset();
  disp.Reset();
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(outer.inner->Release(), 0u);  // the final release deletes the control
  EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);
}

// Steps through creation in order, each failure one stage later than the last: no ProgID, no class
// entry, then a class entry whose library cannot be loaded. The final check asks the module itself
// for a class it does not serve.
TEST_F(ModuleTest, CreationFailures) {
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID("QuenlarkCam.QuenlarkCtrl", &clsid), CO_E_CLASSSTRING);  // not registered
  ComPtr<IUnknown> p;
  EXPECT_EQ(CoCreateInstance(CLSID_QuenlarkCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, p.PutVoid()),
            REGDB_E_CLASSNOTREG);
  // The server path alone is enough for the lookup to get past the class check and reach loading.
  UpdateRegistry(RegistryPath(), [](RegistryStore& s) {
    s.SetValue("HKCR\\CLSID\\" + GuidToString(CLSID_QuenlarkCtrl) + "\\InprocServer32", "", "/nonexistent/lib.so");
    return S_OK;
  });
  EXPECT_EQ(CoCreateInstance(CLSID_QuenlarkCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, p.PutVoid()),
            CO_E_DLLNOTFOUND);
  ComPtr<IClassFactory> f;
  auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(handle_, "DllGetClassObject"));
  // An interface identifier stands where a class identifier belongs, so it matches no class of the
  // module.
  EXPECT_EQ(get(IID_IQuenlarkCtrl, IID_IClassFactory, f.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
}

// ---- the control itself --------------------------------------------------------

ComPtr<IQuenlarkCtrl> NewControl() {
  // Made straight from the class compiled into the test, so neither the registry nor the loaded
  // module is involved.
  ComPtr<IQuenlarkCtrl> c;
  EXPECT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, c.PutVoid()), S_OK);
  return c;
}
// The downcast holds because NewControl creates exactly this class. The result carries no
// reference and is valid only while some ComPtr keeps the control alive.
CQuenlarkCtrl* Impl(const ComPtr<IQuenlarkCtrl>& c) { return static_cast<CQuenlarkCtrl*>(c.get()); }

// Saves one control to a stream and to a storage, then loads each into a new control and compares
// extents. The counter is advanced first so that a leak of unsaved state into the stream would be
// noticed.
TEST(ControlTest, SavedAndLoadedOnlyTheExtentComesBack) {
  auto saved = NewControl();
  Impl(saved)->SetExtent(SIZE{1234, 5678});
  Impl(saved)->AdvanceFileCount();  // state that is not persisted
  ComPtr<IPersistStreamInit> ps;
  ASSERT_EQ(saved.As(&ps), S_OK);
  EXPECT_EQ(ps->IsDirty(), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(stream.Put()), S_OK);
  // TRUE asks Save to clear the dirty flag, which is why IsDirty changes from S_OK to S_FALSE.
  ASSERT_EQ(ps->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(ps->IsDirty(), S_FALSE);
  ULONGLONG size = 0, max = 0;
  // Seeking zero bytes from the end returns the stream's length.
  stream->Seek(0, STREAM_SEEK_END, &size);
  ps->GetSizeMax(&max);
  EXPECT_EQ(size, max);  // version, _cx, _cy and nothing else

  ComPtr<IStorage> storage;
  ASSERT_EQ(CreateMemoryStorage(storage.Put()), S_OK);
  ComPtr<IPersistStorage> pst;
  ASSERT_EQ(saved.As(&pst), S_OK);
  ASSERT_EQ(pst->Save(storage.get(), TRUE), S_OK);

  auto by_stream = NewControl();
  // The default extent is taken before loading, to compare with what InitNew restores later.
  const SIZE fresh = Impl(by_stream)->GetExtent();
  ComPtr<IPersistStreamInit> ls;
  ASSERT_EQ(by_stream.As(&ls), S_OK);
  // Saving left the position at the end, so the stream is rewound before it is read.
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(ls->Load(stream.get()), S_OK);
  EXPECT_EQ(Impl(by_stream)->GetExtent().cx, 1234);
  EXPECT_EQ(Impl(by_stream)->GetExtent().cy, 5678);
  EXPECT_EQ(Impl(by_stream)->GetFileCount(), 0u);

  auto by_storage = NewControl();
  ComPtr<IPersistStorage> lst;
  ASSERT_EQ(by_storage.As(&lst), S_OK);
  ASSERT_EQ(lst->Load(storage.get()), S_OK);
  EXPECT_EQ(Impl(by_storage)->GetExtent().cx, 1234);
  EXPECT_EQ(Impl(by_storage)->GetExtent().cy, 5678);
  // InitNew on a loaded control puts the default extent back in place of 1234.
  ASSERT_EQ(lst->InitNew(storage.get()), S_OK);
  EXPECT_EQ(Impl(by_storage)->GetExtent().cx, fresh.cx);

  ComPtr<IStream> empty;
  ASSERT_EQ(CreateMemoryStream(empty.Put()), S_OK);
  EXPECT_EQ(ls->Load(empty.get()), STG_E_READFAULT);
  EXPECT_EQ(Impl(by_stream)->GetExtent().cx, 1234);  // a failed load changes nothing
}

// One thread advances the counter while another reads it. With a single writer starting from 0,
// 1000 steps must give exactly 1000, and no read may be lower than the one before.
TEST(ControlTest, FileCounterAdvancesUnderItsLockWhileWorkersReadIt) {
  auto c = NewControl();
  CQuenlarkCtrl* ctrl = Impl(c);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    DWORD last = 0;
    while (!done.load()) {
      const DWORD now = ctrl->GetFileCount();
      EXPECT_GE(now, last);  // never goes back
      last = now;
    }
  });
  for (int i = 0; i < 1000; ++i) ctrl->AdvanceFileCount();
  // The flag ends the reader's loop; joining before it is set would wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(ctrl->GetFileCount(), 1000u);
}

TEST(ControlTest, ErrorInfoAndSafetyAnswers) {
  auto c = NewControl();
  ComPtr<ISupportErrorInfo> info;
  ASSERT_EQ(c.As(&info), S_OK);
  // Only the control's own interface is reported as a source of error information, although the
  // object also implements the other two.
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IQuenlarkCtrl), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IPersistStreamInit), S_FALSE);

  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(c.As(&safety), S_OK);
  DWORD supported = 0, enabled = 0;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
  // The first value selects the options to change and the second gives their new state, so passing
  // the same flag twice switches it on.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK);
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(enabled, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
  // This flag is not among the supported ones, so the request is refused.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                              INTERFACESAFE_FOR_UNTRUSTED_DATA),
            E_FAIL);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
}

TEST(ControlTest, MembersNotBuiltAreUnknownNames) {
  auto c = NewControl();
  OLECHAR* names[] = {const_cast<OLECHAR*>(u"NoSuchMember")};
  DISPID id = 0;
  EXPECT_EQ(c->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The id started at 0, so this shows that a failed lookup overwrites it.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Id 1 exists among the events but not among the control's callable members; the two sets of ids
  // are separate.
  EXPECT_EQ(c->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(ControlTest, TracesGoToStderrOnlyWhenSwitchedOn) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026 and 01.
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
  EXPECT_EQ(CQuenlarkCtrl::FormatTraceLog(t, "FilterStop Err : 0x80004005"),
            "DATE 2026/01/02 03:04:05 FilterStop Err : 0x80004005\n");
  // The variable changes between rounds within one process, so the switch must take effect without
  // a restart.
  for (const char* value : {"0", "1"}) {
    ::setenv("QUENLARK_TRACE", value, 1);
    testing::internal::CaptureStderr();
    CQuenlarkCtrl::TraceLog("step");
    CQuenlarkCtrl::Trace("load %d%%", 42);
    const std::string out = testing::internal::GetCapturedStderr();
    if (value[0] == '0') {
      EXPECT_EQ(out, "");
    } else {
      // rfind with position 0 tests for a prefix. The next check shows that TraceLog adds the date
      // and a newline, while Trace writes just its formatted text.
      EXPECT_EQ(out.rfind("DATE ", 0), 0u);
      EXPECT_NE(out.find(" step\nload 42%"), std::string::npos);
    }
  }
  ::unsetenv("QUENLARK_TRACE");
}

// Connects a sink to the control's event interface and returns the connection cookie. It also
// checks on the way that the control's own incoming interface is not offered as a connection
// point.
DWORD Advise(const ComPtr<IQuenlarkCtrl>& c, IDispatch* sink) {
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(c.As(&container), S_OK);
  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IQuenlarkCtrlEvents, cp.Put()), S_OK);
  ComPtr<IConnectionPoint> other;
  EXPECT_EQ(container->FindConnectionPoint(IID_IQuenlarkCtrl, other.Put()), CONNECT_E_NOCONNECTION);
  DWORD cookie = 0;
  EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
  return cookie;
}

// Fires the events in DISPID order, so entry i of the sink's calls, of the expected list and of
// the control's event table all describe the same event.
TEST(ControlEventsTest, EveryEventArrivesWithItsDispidAndArgumentsInDeclaredOrder) {
  auto c = NewControl();
  ComPtr<EventSink> sink(new EventSink);
  Advise(c, sink.get());
  CQuenlarkCtrl* ctrl = Impl(c);
  Bstr data("payload");
  BSTR d = data.get();
  // These are passed by address, so the sink must see them as by-reference values.
  LONG effect = 3, format = 49000, allowed = 7;
  ctrl->Fire_OLEDragDrop(LONG{49001}, &d);
  ctrl->Fire_OLEDragOver(LONG{49002}, &d, &effect);
  ctrl->Fire_Err(LONG{2011});
  ctrl->Fire_OLEStartDrag(&format, &d, &allowed);
  // Neighbouring arguments differ, so a swapped pair would show: COM hands arguments over in
  // reverse, and the sink has to list 1, 2, -10, 20.
  ctrl->Fire_MouseMove(SHORT{1}, SHORT{2}, LONG{-10}, LONG{20});
  ctrl->Fire_MouseDown(SHORT{2}, SHORT{0}, LONG{1}, LONG{2});
  ctrl->Fire_MouseUp(SHORT{4}, SHORT{1}, LONG{3}, LONG{4});
  ctrl->Fire_DblClick(SHORT{1}, SHORT{3}, LONG{5}, LONG{6});
  ctrl->Fire_ImageReady();
  ctrl->Fire_FileTop();
  ctrl->Fire_FileEnd();
  ctrl->Fire_RecordStart();
  ctrl->Fire_RecordEnd();
  ctrl->Fire_MouseWheelEvent(SHORT{0}, SHORT{2}, LONG{7}, LONG{8}, SHORT{-120});
  ctrl->Fire_MenuSelect(LONG{12});
  ctrl->Fire_RecordFinish();
  ctrl->Fire_RecordChange();
  const VARTYPE I2 = VT_I2, I4 = VT_I4, rI4 = VT_I4 | VT_BYREF, rS = VT_BSTR | VT_BYREF;
  // Each entry holds the id, the variant types and the text the sink shows, where & marks a
  // by-reference value: effect 3 appears as &3.
  const std::vector<EventSink::Call> expected = {
      {1, {I4, rS}, {"49001", "&\"payload\""}},
      {2, {I4, rS, rI4}, {"49002", "&\"payload\"", "&3"}},
      {3, {I4}, {"2011"}},
      {4, {rI4, rS, rI4}, {"&49000", "&\"payload\"", "&7"}},
      {5, {I2, I2, I4, I4}, {"1", "2", "-10", "20"}},
      {6, {I2, I2, I4, I4}, {"2", "0", "1", "2"}},
      {7, {I2, I2, I4, I4}, {"4", "1", "3", "4"}},
      {8, {I2, I2, I4, I4}, {"1", "3", "5", "6"}},
      {9, {}, {}},
      {10, {}, {}},
      {11, {}, {}},
      {12, {}, {}},
      {13, {}, {}},
      {14, {I2, I2, I4, I4, I2}, {"0", "2", "7", "8", "-120"}},
      {15, {I4}, {"12"}},
      {16, {}, {}},
      {17, {}, {}},
  };
  ASSERT_EQ(sink->calls.size(), expected.size());
  // Equal lengths are required before the loop, which indexes all three lists with the same i.
  ASSERT_EQ(std::size(kQuenlarkCtrlEvents), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(kQuenlarkCtrlEvents[i].name);
    EXPECT_EQ(sink->calls[i].id, expected[i].id);
    EXPECT_EQ(sink->calls[i].types, expected[i].types);
    EXPECT_EQ(sink->calls[i].shown, expected[i].shown);
    EXPECT_EQ(kQuenlarkCtrlEvents[i].id, expected[i].id);
    // Only the first count entries of the table's type array are meaningful.
    EXPECT_EQ(std::vector<VARTYPE>(kQuenlarkCtrlEvents[i].types,
                                   kQuenlarkCtrlEvents[i].types + kQuenlarkCtrlEvents[i].count),
              expected[i].types);
  }
}

TEST(ControlEventsTest, SinkConnectedTwiceGetsEachEventTwice) {
  auto c = NewControl();
  ComPtr<EventSink> sink(new EventSink);
  Advise(c, sink.get());
  Advise(c, sink.get());
  Impl(c)->Fire_Err(LONG{100});
  Impl(c)->Fire_ImageReady();
  // Two connections times two events make four calls. Both connections get the first event before
  // the second is fired, giving 3, 3, 9, 9.
  ASSERT_EQ(sink->calls.size(), 4u);
  EXPECT_EQ(sink->calls[0].id, 3);
  EXPECT_EQ(sink->calls[1].id, 3);
  EXPECT_EQ(sink->calls[2].id, 9);
  EXPECT_EQ(sink->calls[3].id, 9);
}

TEST(ControlEventsTest, SinkReleasingTheControlInsideAnEventDoesNotCrashIt) {
  auto c = NewControl();
  ComPtr<EventSink> first(new EventSink), second(new EventSink);
  Advise(c, first.get());
  Advise(c, second.get());
  // A raw pointer on purpose: it adds no reference, so the reset inside the handler really drops
  // the last one the host holds.
  CQuenlarkCtrl* ctrl = Impl(c);
  first->on_event = [&] { c.Reset(); };  // the host's only reference
  ctrl->Fire_MenuSelect(LONG{5});         // ASan reports any use after the release
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_EQ(second->calls.size(), 1u);  // still called: the control lived until firing ended
  // A count of zero shows that the control was destroyed once firing ended, not leaked.
  EXPECT_EQ(CQuenlarkCtrl::Module().LockCount(), 0);
}

}  // namespace
}  // namespace quenlark
