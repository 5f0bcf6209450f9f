// A headless top-level window holding the control in place, with a sink of
// its events and calls by name as a host makes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_sink.h"
#include "plat/com_inplace.h"
#include "plat/window.h"
#include "ctrl_test_api.h"
#include "quenlark_ctrl.h"
#include "sample_grabber_cb.h"

namespace quenlark {

class ActiveControlTest : public testing::Test {
 protected:
  static constexpr RECT kPos{10, 20, 330, 260};
  ActiveControlTest() = default;
  // The control's place in the 640 x 480 host (kPos unless a fixture asks).
  explicit ActiveControlTest(RECT position) : position_(position) {}
  // The window back end the fixture selects.
  virtual const char* Backend() const { return "headless"; }
  void SetUp() override {
    ASSERT_TRUE(SelectWindowBackend(Backend()));
    parent_ = CreateWindowWithProc(DefWindowProc, 0, 0, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                   nullptr);
    ASSERT_NE(parent_, nullptr);
    ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
    ASSERT_NO_FATAL_FAILURE(AdviseSink());
    site_ = InPlaceSite::Create(parent_, position_);
  }
  // Connects the event sink to control_.
  void AdviseSink() {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(control_.As(&container), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IQuenlarkCtrlEvents, cp.Put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink_.get(), &cookie), S_OK);
  }
  void TearDown() override {
    if (site_) site_->Close();
    control_.Reset();
    DestroyWindow(parent_);
    Pump();
  }
  CQuenlarkCtrl* ctrl() { return static_cast<CQuenlarkCtrl*>(control_.get()); }
  CtrlTestApi api() { return CtrlTestApi(*ctrl()); }
  // The control window, nullptr while not active.
  HWND Window() {
    ComPtr<IOleInPlaceObject> inplace;
    HWND hwnd = nullptr;
    if (control_.As(&inplace) == S_OK) inplace->GetWindow(&hwnd);
    return hwnd;
  }
  HWND Activate() {
    EXPECT_EQ(site_->Activate(control_.get()), S_OK);
    return Window();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // Pumps messages for about duration_ms.
  static void PumpFor(DWORD duration_ms) {
    const DWORD start = timeGetTime();
    do {
      Pump();
      Sleep(2);
    } while (timeGetTime() - start < duration_ms);
  }
  // Pictures of a media graph that reached DrawImage so far.
  long Drawn() { return api().SampleGrabberCB() ? api().SampleGrabberCB()->Drawn() : 0; }
  // Pumps until count more pictures reached DrawImage, at most timeout_ms.
  bool WaitPictures(long count, DWORD timeout_ms) {
    const long target = Drawn() + count;
    const DWORD start = timeGetTime();
    while (Drawn() < target && timeGetTime() - start < timeout_ms) PumpFor(10);
    return Drawn() >= target;
  }
  // Events since the last call, "DISPID ARG...".
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& c : sink_->calls) {
      std::string line = std::to_string(c.id);
      for (const auto& a : c.shown) line += " " + a;
      out.push_back(line);
    }
    sink_->calls.clear();
    return out;
  }
  // An argument of CallByName: a number or a text.
  struct Arg {
    Arg(LONG n) : number(n) {}
    Arg(const char* t) : is_text(true), text(t) {}
    bool is_text = false;
    LONG number = 0;
    std::string text;
  };
  // Invokes a method by name with arguments in declared order; a final out
  // parameter left off comes back in *result.
  HRESULT CallByName(const char16_t* name, const std::vector<Arg>& args = {}, Variant* result = nullptr) {
    OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
    DISPID id = 0;
    HRESULT hr = control_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) ToVariant(args[i], &reversed[args.size() - 1 - i]);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Variant ignored;
    hr = control_->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, result ? result : &ignored, nullptr, nullptr);
    for (VARIANT& v : reversed) VariantClear(&v);
    return hr;
  }
  // Sets a property by name as a host does.
  HRESULT PutByName(const char16_t* name, const Arg& value) {
    OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
    DISPID id = 0;
    HRESULT hr = control_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    VARIANT v;
    ToVariant(value, &v);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &put, 1, 1};
    hr = control_->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&v);
    return hr;
  }
  static void ToVariant(const Arg& arg, VARIANT* v) {
    VariantInit(v);
    if (arg.is_text) {
      v->vt = VT_BSTR, v->bstrVal = BstrFromUtf8(arg.text);
    } else {
      v->vt = VT_I4, v->lVal = arg.number;
    }
  }

  const RECT position_ = kPos;
  HWND parent_ = nullptr;
  ComPtr<IQuenlarkCtrl> control_;
  ComPtr<EventSink> sink_{new EventSink};
  ComPtr<InPlaceSite> site_;
};

}  // namespace quenlark
