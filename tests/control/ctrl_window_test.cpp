#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl_window.h"
#include "control_fixture.h"
#include "event_sink.h"
#include "plat/clipboard.h"
#include "plat/com_inplace.h"
#include "plat/http.h"
#include "plat/memblock.h"
#include "plat/timeperiod.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;

using ControlWindowTest = ActiveControlTest;

TEST_F(ControlWindowTest, ActivationMakesTheChildWindowInTheSiteWindow) {
  HWND hwnd = Activate();
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetParent(hwnd), parent_);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & kControlWindowStyle, kControlWindowStyle);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 240);
  EXPECT_EQ(api().ClientSize().cx, 320);
  EXPECT_EQ(api().ClientSize().cy, 240);
  EXPECT_TRUE(site_->active());
  EXPECT_EQ(site_->ObjectWindow(), hwnd);
  EXPECT_TRUE(api().WindowOnly());
  // The container moves it: the new client size arrives as WM_SIZE.
  EXPECT_EQ(site_->Move(RECT{0, 0, 200, 100}), S_OK);
  Pump();
  EXPECT_EQ(api().ClientSize().cx, 200);
  EXPECT_EQ(api().ClientSize().cy, 100);
  // Timer 1 runs while the window exists.
  EXPECT_TRUE(KillTimer(hwnd, kTimerSecond.id));
}

TEST_F(ControlWindowTest, ConstructionRegistersFormatsAndProcessSettings) {
  const int periods_before = OutstandingTimePeriods(1);
  ComPtr<IQuenlarkCtrl> second;
  ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, second.PutVoid()), S_OK);
  EXPECT_EQ(OutstandingTimePeriods(1), periods_before + 1);
  const auto formats = CtrlTestApi(second.get()).DnDFormats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    EXPECT_GE(formats[i], kFirstRegisteredClipboardFormat);
    EXPECT_EQ(formats[i], api().DnDFormats()[i]) << "the same name keeps its identifier";
    EXPECT_EQ(GetClipboardFormatName(formats[i]), CQuenlarkCtrl::kDnDFormatNames[i]);
    if (i) {
      EXPECT_GT(formats[i], formats[i - 1]) << "registered in order";
    }
  }
  for (DWORD option : {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
    DWORD value = 0;
    EXPECT_TRUE(InternetQueryOption(option, &value));
    EXPECT_EQ(value, 20u);
  }
  EXPECT_EQ(ctrl()->GetFileCount(), 0u);
  second.Reset();
  EXPECT_EQ(OutstandingTimePeriods(1), periods_before) << "the destructor releases the 1 ms period";
}

TEST_F(ControlWindowTest, MessageMapActions) {
  HWND hwnd = Activate();
  Events();
  void* block = NotifyBlockAlloc(64);  // handed over: the handler frees it
  struct Row {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<std::string> events;  // "DISPID args"
  } rows[] = {
      {WM_COMMAND, 0x8002, 0, {"15 32770"}},
      {WM_COMMAND, 0x00018002, 0, {"15 98306"}},  // the whole wParam
      {WM_COMMAND, 0x8000, 0, {}},                // Print
      {WM_COMMAND, 0x8001, 0, {}},                // Save
      {WM_COMMAND, 0x00028001, 0, {}},            // Save by its low word
      {WM_KEYDOWN, VK_ESCAPE, 0, {}},             // no separate view window
      {WM_CLOSE, 0, 0, {}},
      {WM_ERASEBKGND, 0, 0, {}},
      {WM_IMAGE_READY, 0, 0, {"9"}},
      {WM_DRAW_PENDING, 0, 0, {}},
      {WM_STREAM_NOTIFY, 10, 1012, {"3 1012"}},
      {WM_STREAM_NOTIFY, 200, 5, {"3 20005"}},
      {WM_STREAM_NOTIFY, 27, 3, {"13"}},
      {WM_STREAM_NOTIFY, 31, 0, {"16"}},
      {WM_STREAM_NOTIFY, 113, reinterpret_cast<LPARAM>(block), {}},
      {WM_STREAM_NOTIFY, 116, 0, {}},
      {WM_STREAM_NOTIFY, 999, 0, {}},
      {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5), {"6 1 0 5 5"}},  // MouseDown
      {WM_TIMER, kTimerSecond.id, 0, {}},
      {WM_TIMER, kTimerPushWatchdog.id, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << row.msg << " wParam 0x" << row.wParam);
    EXPECT_EQ(SendMessage(hwnd, row.msg, row.wParam, row.lParam), 0);
    EXPECT_EQ(Events(), row.events);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(api().ViewWindow(), nullptr);
  }
  ASSERT_FALSE(api().WakeSignalled());
  SendMessage(hwnd, WM_STREAM_NOTIFY, 110, 0);
  EXPECT_TRUE(api().WakeSignalled());
}

TEST_F(ControlWindowTest, SizeIsStoredAlsoWhenOneSideIsZero) {
  HWND hwnd = Activate();
  struct Row {
    int width, height;
  } rows[] = {{0, 200}, {300, 0}, {0, 0}, {800, 600}};
  for (const auto& row : rows) {
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(row.width, row.height));
    EXPECT_EQ(api().ClientSize().cx, row.width);
    EXPECT_EQ(api().ClientSize().cy, row.height);
  }
}

TEST_F(ControlWindowTest, DestructionDropsQueuedNotificationsAndFreesTheirBlocks) {
  HWND hwnd = Activate();
  Events();
  for (WPARAM code : {112, 113, 114, 115, 116, 118}) {
    // Both ways a poster hands a block over.
    ASSERT_TRUE(PostMessageWithBlock(hwnd, WM_STREAM_NOTIFY, code, NotifyBlockAlloc(128)));
    ASSERT_TRUE(PostMessage(hwnd, WM_STREAM_NOTIFY, code, reinterpret_cast<LPARAM>(NotifyBlockAlloc(32))));
  }
  ASSERT_TRUE(PostMessage(hwnd, WM_STREAM_NOTIFY, 10, 1012));
  ASSERT_TRUE(PostMessage(hwnd, WM_STREAM_NOTIFY, 112, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_COMMAND, 0x8002, 0));
  EXPECT_EQ(site_->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(hwnd));
  Pump();
  EXPECT_TRUE(Events().empty()) << "queued messages are dropped, not handled";
  EXPECT_FALSE(PostMessage(hwnd, WM_STREAM_NOTIFY, 10, 1));
  EXPECT_FALSE(ctrl()->OwnedObjectsExist());
  EXPECT_EQ(api().Window(), nullptr);
  EXPECT_FALSE(site_->active());
  EXPECT_EQ(site_->deactivations(), 1);
  // LSan reports any block left behind.
}

TEST_F(ControlWindowTest, ActivatedAgainAfterDeactivationItWorks) {
  HWND first = Activate();
  EXPECT_EQ(site_->Deactivate(), S_OK);
  EXPECT_EQ(site_->Deactivate(), S_OK) << "deactivating twice is harmless";
  ASSERT_FALSE(ctrl()->OwnedObjectsExist());
  HWND second = Activate();
  ASSERT_TRUE(IsWindow(second));
  EXPECT_NE(second, first);
  EXPECT_TRUE(ctrl()->OwnedObjectsExist());
  EXPECT_EQ(site_->activations(), 2);
  Events();
  PostMessage(second, WM_COMMAND, 0x8003, 0);
  PostMessage(second, WM_SIZE, SIZE_RESTORED, MAKELPARAM(111, 77));
  Pump();
  EXPECT_EQ(Events(), std::vector<std::string>{"15 32771"});
  EXPECT_EQ(api().ClientSize().cx, 111);
  EXPECT_TRUE(KillTimer(second, kTimerSecond.id));
}

TEST_F(ControlWindowTest, Verbs) {
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control_.As(&ole), S_OK);
  EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, nullptr), E_UNEXPECTED) << "no client site";
  site_->set_can_activate(S_FALSE);
  EXPECT_EQ(site_->Activate(control_.get()), E_FAIL);
  EXPECT_EQ(api().Window(), nullptr);
  site_->set_can_activate(S_OK);
  struct Row {
    LONG verb;
    HRESULT hr;
    bool visible, ui_active;
  } rows[] = {
      {OLEIVERB_INPLACEACTIVATE, S_OK, true, false}, {OLEIVERB_HIDE, S_OK, false, false},
      {OLEIVERB_SHOW, S_OK, true, false},           {OLEIVERB_UIACTIVATE, S_OK, true, true},
      {7, OLEOBJ_E_INVALIDVERB, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.verb);
    EXPECT_EQ(ole->DoVerb(row.verb, site_.get(), nullptr, nullptr), row.hr);
    EXPECT_EQ(IsWindowVisible(api().Window()) != FALSE, row.visible);
    EXPECT_EQ(site_->ui_active(), row.ui_active);
  }
  EXPECT_EQ(GetFocus(), api().Window());
  SIZE extent{1000, 2000}, read{};
  EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &read), S_OK);
  EXPECT_EQ(read.cx, 1000);
  EXPECT_EQ(ole->GetExtent(4, &read), DV_E_DVASPECT);
  ComPtr<IOleClientSite> got;
  EXPECT_EQ(ole->GetClientSite(got.Put()), S_OK);
  EXPECT_EQ(static_cast<void*>(got.get()), static_cast<IOleClientSite*>(site_.get()));
  EXPECT_EQ(site_->Close(), S_OK);
  EXPECT_EQ(api().Window(), nullptr);
  EXPECT_FALSE(site_->active());
}

}  // namespace
}  // namespace quenlark
