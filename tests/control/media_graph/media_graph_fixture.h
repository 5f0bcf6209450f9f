// The fixture of the media graph tests: a control in place with the
// recording fake filters registered in a temporary registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ctrl_test_api.h"
#include "ctrl_window.h"
#include "fake_filters.h"
#include "plat/com_create.h"
#include "plat/com_inplace.h"
#include "plat/settings.h"
#include "plat/trace.h"
#include "plat/window.h"
#include "quenlark/filters.h"
#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;
using Lines = std::vector<std::string>;

// The left operand is taken by value and returned, so a chain of + builds one list and leaves the
// shared constants untouched. Argument-dependent lookup does not search quenlark for a
// std::vector, so callers have to sit inside this namespace.
inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A control in place in a headless 320 x 240 window, the fakes registered in
// a temporary registry, trace lines collected.
class MediaGraphTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/media_graph_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    const std::string registry = dir_ + "/registry";
    {
      std::ofstream out(registry);
      for (const NamedGuid& n : filters::kFilterClasses)
        out << "[HKCR\\CLSID\\" << GuidToString(*n.id) << "\\InprocServer32]\n@=\"" << MEDIA_GRAPH_FAKES << "\"\n";
    }
    OverrideSetting(Setting::Registry, registry);
    OverrideSetting(Setting::Trace, "1");
    SetTraceSink([this](std::string_view line) {
      std::lock_guard<std::mutex> g(trace_lock_);
      traces_.emplace_back(line);
    });
    fakes::ClearLog();
    fakes::ClearInjections();
    ASSERT_TRUE(SelectWindowBackend("headless"));
    parent_ = CreateWindowWithProc(DefWindowProc, 0, 0, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                                   nullptr);
    ASSERT_NE(parent_, nullptr);
    ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
    site_ = InPlaceSite::Create(parent_, RECT{0, 0, 320, 240});
    ASSERT_EQ(site_->Activate(control_.get()), S_OK);
    c().put_ViewWidth(320);
    c().put_ViewHeight(240);
    c().put_H264DecoderType(0);  // one decoder thread whatever the machine
    Pump();
    fakes::ClearLog();
  }
  void TearDown() override {
    fakes::StopStream();
    c().FilterStop(CQuenlarkCtrl::kGraphAll);
    if (site_) site_->Close();
    control_.Reset();
    DestroyWindow(parent_);
    Pump();
    EXPECT_EQ(fakes::LiveFilters(), 0);
    SetTraceSink({});
    ClearSettingOverride(Setting::Trace);
    ClearSettingOverride(Setting::Registry);
    std::system(("rm -rf " + dir_).c_str());
  }
  CQuenlarkCtrl& c() { return *static_cast<CQuenlarkCtrl*>(control_.get()); }
  CtrlTestApi api() { return CtrlTestApi(c()); }
  HWND Window() { return api().Window(); }
  // Whether the member named holds a filter, pin or interface.
  bool Holds(const std::string& member) {
    return (" " + api().HeldGraphParts() + " ").find(" " + member + " ") != std::string::npos;
  }
  // Sets a text property as a host does.
  static void PutText(HRESULT (IQuenlarkCtrl::*put)(BSTR), IQuenlarkCtrl* control, const std::string& text) {
    BSTR b = BstrFromUtf8(text);
    EXPECT_EQ((control->*put)(b), S_OK);
    SysFreeString(b);
  }
  void PutText(HRESULT (IQuenlarkCtrl::*put)(BSTR), const std::string& text) { PutText(put, control_.get(), text); }
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // The Err codes posted to the control window (code 10), taken from its queue.
  std::vector<LPARAM> TakeErrPosts() {
    std::vector<LPARAM> errs;
    MSG msg;
    while (PeekMessage(&msg, Window(), WM_STREAM_NOTIFY, WM_STREAM_NOTIFY, PM_REMOVE))
      if (msg.wParam == 10) errs.push_back(msg.lParam);
    return errs;
  }
  bool Traced(const std::string& text) {
    std::lock_guard<std::mutex> g(trace_lock_);
    for (const std::string& line : traces_)
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }
  void Configure(LONG trans_method, LONG image_format) {
    if (trans_method > 5)
      api().ForceTransMethod(trans_method);  // no host can set it
    else
      ASSERT_EQ(c().put_TransMethod(trans_method), S_OK);
    ASSERT_EQ(c().put_ImageFormat(image_format), S_OK);
  }
  // An extra RTSP header without a method, as the host sets it.
  void SetHeader(LONG slot, const char* key, const char* value) {
    BSTR method = BstrFromUtf8(""), k = BstrFromUtf8(key), v = BstrFromUtf8(value);
    LONG result = -1;
    EXPECT_EQ(c().SetRTSPHeader(slot, method, k, v, &result), S_OK);
    EXPECT_EQ(result, 0) << key;
    SysFreeString(method), SysFreeString(k), SysFreeString(v);
  }
  void DeleteHeaders() {
    LONG result = -1;
    for (LONG slot = 1; slot <= 8; ++slot) EXPECT_EQ(c().DeleteRTSPHeader(slot, &result), S_OK);
  }
  // Nothing of a graph is held.
  void ExpectNothingHeld() {
    EXPECT_EQ(api().HeldGraphParts(), "");
    const CtrlTestApi::GraphState g = api().GetGraphState();
    EXPECT_EQ(g.built, 0);
    EXPECT_EQ(c().RunningGraphKind(), 0);
    EXPECT_EQ(g.grabber_stop, 0);
    EXPECT_EQ(g.rtp_socket_open, 0);
    EXPECT_EQ(fakes::LiveFilters(), 0);
  }

  std::string dir_;
  HWND parent_ = nullptr;
  ComPtr<IQuenlarkCtrl> control_;
  ComPtr<InPlaceSite> site_;
  std::mutex trace_lock_;
  Lines traces_;
};

}  // namespace quenlark
