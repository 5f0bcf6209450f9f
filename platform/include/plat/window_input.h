// Input as the user makes it: the headless back end's tests call these, and
// the X11 back end turns X events into the same calls. Each call queues an
// input message on the window's thread (so it arrives after sent and posted
// messages and before paint and timers), keeps the thread's button and key
// state, and answers false for an invalid window.
//
// Mouse points are client coordinates of hwnd. While the thread has captured
// the mouse, mouse messages go to the capture window with its own client
// coordinates. Modifiers are MK_SHIFT | MK_CONTROL; the button flags of
// wParam come from the button state after the event, as the classic model
// reports them (down: the button is set; up: it is clear).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plat/window.h"

namespace plat {

enum class MouseButton { kLeft, kRight, kMiddle };

// Successive moves to the same window with the same flags are merged into the
// latest position while still queued.
bool InjectMouseMove(HWND hwnd, POINT client, WPARAM modifiers);
// A press within GetDoubleClickTime() of the previous press of the same button
// on the same window, within SM_CXDOUBLECLK x SM_CYDOUBLECLK of it, becomes
// WM_xBUTTONDBLCLK when the window has CS_DBLCLKS. Times are timeGetTime().
bool InjectMouseButton(HWND hwnd, MouseButton button, bool down, POINT client, WPARAM modifiers);
// WM_MOUSEWHEEL to hwnd: wParam = MAKEWPARAM(flags, delta), lParam = the screen point.
bool InjectMouseWheel(HWND hwnd, POINT client, int delta, WPARAM modifiers);
// WM_KEYDOWN/WM_KEYUP to the thread's focus window, else to hwnd.
bool InjectKey(HWND hwnd, UINT vk, bool down);
// The window manager or the user sized (and moved) a window: the rectangle is
// in the coordinates MoveWindow takes. The surface is resized and WM_SIZE sent
// when the message is reached in the queue.
bool InjectResize(HWND hwnd, int width, int height);
bool InjectConfigure(HWND hwnd, const RECT& rect);
// The user closed the window: WM_SYSCOMMAND SC_CLOSE is sent when reached in the queue.
bool InjectClose(HWND hwnd);

// Pop-up menus: while scripted ids are left, each TrackPopupMenu takes the next
// one instead of showing the menu (an id that is not an enabled item of the
// menu counts as dismissed). Without a script the headless back end answers 0
// and the x11 back end shows the menu and waits for the user.
void ScriptPopupMenuChoice(UINT id);
void ClearPopupMenuScript();
struct ShownPopupMenu {
  std::vector<std::pair<UINT, std::string>> items;  // id and text of each command item, in order
  POINT at{};
  HWND owner = nullptr;
  UINT flags = 0;
  int count = 0;  // menus tracked since the process started
};
ShownPopupMenu LastShownPopupMenu();

// The headless screen (1280 x 1024 unless set).
void SetHeadlessScreenSize(int width, int height);

}  // namespace plat
