// Windows and messages.
//
// The model is the classic one. A window belongs to the thread that created it;
// each thread has one message queue, made on first use. A thread pulls its
// messages in this order: sent messages from other threads (delivered inside
// PeekMessage/GetMessage, never returned), posted messages, WM_QUIT, input
// (mouse, keyboard, resizes from the back end), WM_PAINT (made on demand for a
// window with a non-empty update area) and WM_TIMER (made on demand for a due
// timer). Window handles carry a generation: a destroyed handle never becomes
// valid again, IsWindow answers false and posting to it fails.
//
// Two back ends sit behind this interface, chosen once per process by
// SelectWindowBackend() or QUENLARK_WINDOW ("x11" or "headless"; default x11
// when a display can be opened):
//  - headless: windows exist only in memory; tests inject input
//    (plat/window_input.h) and read the surfaces;
//  - x11: every window is an X window (children are X child windows), X input
//    becomes messages, surfaces are copied to the windows through MIT-SHM.
//
// Each window owns a Surface of its client size (plat/surface.h). The client
// area is the whole window: there is no drawn frame; on X11 the window manager
// draws the frame of a top-level window around it.
//
// Thread safety: every function may be called from any thread. Messages are
// handled only on the window's thread; SendMessage to a window of another
// thread waits until that thread pumps (the waiting thread meanwhile handles
// messages sent to itself).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plat/surface.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace plat {

using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using ATOM = WORD;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

struct HMENU__;
using HMENU = HMENU__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // timeGetTime() when queued
  POINT pt;    // cursor position in screen coordinates when queued
};

// lParam of WM_CREATE.
struct CREATESTRUCT {
  void* lpCreateParams;
  HMENU hMenu;  // the child id for a child window
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  BOOL fErase;  // the background still needs erasing (WM_ERASEBKGND answered 0)
  RECT rcPaint;
};

struct WNDCLASS {
  UINT style = 0;  // CS_ flags
  WndProc lpfnWndProc;
  HCURSOR hCursor = nullptr;
  COLORREF background = RGB(255, 255, 255);  // what DefWindowProc's WM_ERASEBKGND fills with
  bool hbrBackground = false;                // false: DefWindowProc does not erase
  std::string lpszClassName;
};

// ---- Window styles ----
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;

// ---- Class styles ----
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ---- Messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELAST = 0x020A;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
// WM_USER (0x0400) is in plat/types.h.

// ---- WM_SIZE wParam ----
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// ---- WM_SYSCOMMAND wParam ----
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// ---- WM_SETCURSOR hit test ----
inline constexpr WORD HTCLIENT = 1;

// ---- Mouse key flags (wParam of mouse messages) ----
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int WHEEL_DELTA = 120;

// ---- Virtual keys ----
inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_RBUTTON = 0x02;
inline constexpr UINT VK_MBUTTON = 0x04;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F12 = 0x7B;

// ---- PeekMessage ----
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
// Kinds of queued work (GetQueueStatus). MsgWaitForMultipleObjects wakes for
// every kind whatever its mask says.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSE = 0x0006;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_INPUT = QS_KEY | QS_MOUSE;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// ---- ShowWindow ----
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// ---- SetWindowPos ----
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
// PeekMessage's window filter for thread messages only (hwnd == nullptr).
inline const HWND HWND_THREAD_ONLY = reinterpret_cast<HWND>(-1);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// ---- GetWindow / GetWindowLongPtr ----
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWLP_ID = -12;

// ---- GetSystemMetrics ----
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;

// ---- Cursors (LoadCursor(nullptr, IDC_...)) ----
inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_IBEAM = 32513;
inline constexpr int IDC_WAIT = 32514;
inline constexpr int IDC_CROSS = 32515;
inline constexpr int IDC_SIZENWSE = 32642;
inline constexpr int IDC_SIZENESW = 32643;
inline constexpr int IDC_SIZEWE = 32644;
inline constexpr int IDC_SIZENS = 32645;
inline constexpr int IDC_SIZEALL = 32646;
inline constexpr int IDC_NO = 32648;
inline constexpr int IDC_HAND = 32649;

// ---- Menus ----
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// ---- Parameter helpers ----
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lp))); }
constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<short>(HIWORD(wp)); }
constexpr WORD GET_KEYSTATE_WPARAM(WPARAM wp) { return LOWORD(wp); }
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return static_cast<WPARAM>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi)));
}

// ---- Back end ----

// Chooses the back end ("headless" or "x11") before the first window exists.
// Returns false for an unknown name, when x11 cannot open its display, or when
// a different back end is already in use.
bool SelectWindowBackend(const char* name);
// The back end in use (chosen on first use when not selected): "headless" or "x11".
const char* WindowBackendName();

// ---- Threads ----

// A small number naming the calling thread for PostThreadMessage.
DWORD GetCurrentThreadId();
// The thread that owns the window (0 for an invalid handle); process_id gets getpid().
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);

// ---- Classes and windows ----

// Registers a class by name. Returns 0 when a class of that name exists (the
// existing registration stays) or the name is empty.
ATOM RegisterClass(const WNDCLASS& wc);
bool IsClassRegistered(const std::string& class_name);

// Creates a window of a registered class. parent is the parent of a WS_CHILD
// window and the owner of any other. Position and size are in the parent's
// client coordinates for a child, in screen coordinates otherwise; a width or
// height of CW_USEDEFAULT gives 640 x 480 (screen size for a WS_MAXIMIZE window).
// Sends WM_CREATE (a result of -1 destroys the window and fails the creation)
// then WM_SIZE with the client size. nullptr on failure.
HWND CreateWindowEx(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu_or_id, void* create_param);
// The same without a class: the window's procedure is proc; class_style holds
// the CS_ flags the window behaves by (CS_DBLCLKS: double clicks).
HWND CreateWindowWithProc(WndProc proc, UINT class_style, DWORD ex_style, const char* title, DWORD style, int x, int y,
                          int width, int height, HWND parent, UINT child_id = 0, void* create_param = nullptr);

// Destroys the window and its descendants; only on the window's thread (false
// otherwise or for an invalid handle). Windows it owns (of this thread) are
// destroyed first, each as by its own call. Sends WM_DESTROY to the window, then to
// its descendants (parents before children), then WM_NCDESTROY children first.
// While WM_DESTROY runs the window's queued messages can still be peeked; what
// is left afterwards is dropped (blocks posted with PostMessageWithBlock freed).
// Releases capture and focus held by the destroyed windows and kills their timers.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The 32-bit form of a window handle that a host keeps in a LONG, and back:
// the slot and the low 11 bits of its generation. HandleToLong gives 0 for an
// invalid handle; LongToHandle gives nullptr for 0, a destroyed window or a
// slot taken again since (unless 2048 windows in a row took it).
LONG HandleToLong(HWND hwnd);
HWND LongToHandle(LONG value);

// Wraps a window of another toolkit or process (an X window id with x11) as a
// top-level window of the calling thread, so that windows can be created
// inside it and its resizes arrive as WM_SIZE. Its procedure is
// DefWindowProc until replaced; destroying it forgets it without destroying
// the native window. nullptr with headless or for an unknown id.
HWND AttachNativeWindow(unsigned long native_id);

// Replaces the window's procedure; returns the previous one (empty for an invalid handle).
WndProc SetWindowProc(HWND hwnd, WndProc proc);
// The default handling: WM_CLOSE destroys, WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE,
// SC_MAXIMIZE/SC_MINIMIZE/SC_RESTORE show the window so, WM_ERASEBKGND fills the
// surface with the class background (1) when the class has one, WM_PAINT
// validates, WM_SETCURSOR sets the class cursor, WM_RBUTTONUP sends
// WM_CONTEXTMENU, which a child passes to its parent. Anything else: 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(const WndProc& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA, GWLP_ID; 0 for an invalid handle or index.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
// Returns the previous value. Changing GWL_STYLE's WS_VISIBLE does not show or hide.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

// Previous visibility. SW_MAXIMIZE sizes the window to its parent's client
// area (the screen for a top-level window) and sends WM_SIZE with
// SIZE_MAXIMIZED; SW_RESTORE returns it to the size before and sends
// SIZE_RESTORED. A window becoming visible is invalidated.
BOOL ShowWindow(HWND hwnd, int cmd);
// True when the window and all its ancestors are visible.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// Moves and sizes; a size change sends WM_SIZE (SIZE_RESTORED, client size in
// lParam) on the window's thread, a position change WM_MOVE, and invalidates it.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// (0, 0, client width, client height).
BOOL GetClientRect(HWND hwnd, RECT* rect);
// The window's rectangle in screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);

// The parent of a child window, the owner of any other (nullptr when none).
HWND GetParent(HWND hwnd);
// Makes hwnd a child of new_parent (nullptr: a top-level window); the position
// is kept in the new parent's coordinates. Returns the previous parent.
HWND SetParent(HWND hwnd, HWND new_parent);
// GW_OWNER, GW_CHILD (the top child), GW_HWNDNEXT (the next sibling below).
HWND GetWindow(HWND hwnd, UINT cmd);
BOOL IsChild(HWND parent, HWND hwnd);
// Calls fn for every descendant of parent (top of the z-order first, each
// window before its own children) until fn returns FALSE. nullptr parent: every
// top-level window. Returns FALSE when fn stopped it.
BOOL EnumChildWindows(HWND parent, const std::function<BOOL(HWND)>& fn);
// The first child of parent (nullptr: top-level windows) after child_after
// whose class and title match (nullptr: any).
HWND FindWindowEx(HWND parent, HWND child_after, const char* class_name, const char* title);

BOOL SetWindowText(HWND hwnd, const char* text);
// Copies at most max_count - 1 bytes and a terminator; returns the bytes copied.
int GetWindowText(HWND hwnd, char* buffer, int max_count);
std::string GetWindowTextString(HWND hwnd);
int GetClassName(HWND hwnd, char* buffer, int max_count);

// ---- Messages ----

// hwnd nullptr posts a thread message to the calling thread. False for an
// invalid handle or a thread without a queue.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts msg with lParam = block (from NotifyBlockAlloc). The queue owns the
// block until the message is retrieved (the receiver frees it) or dropped with
// the window (freed then). When the post fails the block is freed at once.
BOOL PostMessageWithBlock(HWND hwnd, UINT msg, WPARAM wParam, void* block);
// Same thread: calls the procedure directly. Another thread: queues the
// message as sent and waits for the result. 0 for an invalid handle.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);

// filter: nullptr any window of the thread and thread messages, HWND_THREAD_ONLY
// thread messages only, else that window only. min/max: both 0 for all.
BOOL PeekMessage(MSG* msg, HWND filter, UINT min, UINT max, UINT remove);
// Waits for a message; 0 for WM_QUIT, -1 for an invalid filter window, else 1.
BOOL GetMessage(MSG* msg, HWND filter, UINT min, UINT max);
// Makes WM_CHAR from WM_KEYDOWN of printable keys (posted). Returns TRUE when it did.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// The QS_ kinds among flags that the calling thread's queue holds now (low word).
DWORD GetQueueStatus(UINT flags);
// Waits until the calling thread's queue has something to retrieve.
BOOL WaitMessage();
// Waits for one of objects or the calling thread's queue. Returns WAIT_OBJECT_0 +
// index (the lowest signalled), WAIT_OBJECT_0 + count for the queue, WAIT_TIMEOUT
// or WAIT_FAILED. The queue counts while it holds anything to retrieve (sent,
// posted, input, paint, due timers, quit), not only what arrived since the last
// look. wait_all is not supported (WAIT_FAILED).
DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, BOOL wait_all, DWORD timeout_ms,
                                DWORD wake_mask);

// ---- Painting ----

// Adds rect (client coordinates; nullptr: all) to the update area; erase asks
// for WM_ERASEBKGND at BeginPaint.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The bounding rectangle of the update area; FALSE when it is empty.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the update area is not empty.
BOOL UpdateWindow(HWND hwnd);
// Sends WM_ERASEBKGND when erasing was asked, validates the window and reports
// the area to paint. Draw into GetWindowSurface(hwnd) and Present it.
BOOL BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// ---- Timers ----

// Arms timer id of hwnd to post WM_TIMER (wParam id) every elapse_ms (at least
// 10). Arming an armed id replaces its period and restarts it. With hwnd
// nullptr a new id is chosen and the WM_TIMER is a thread message. Returns the
// id, 0 on failure. WM_TIMER is made on demand: at most one is pending per timer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, void* unused_timer_proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Input state ----

HWND SetCapture(HWND hwnd);  // previous capture window of the thread
BOOL ReleaseCapture();
HWND GetCapture();
// Sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new focus window of the
// thread. Returns the previous focus window.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// TRUE when the call raised the window.
BOOL SetForegroundWindow(HWND hwnd);
BOOL GetCursorPos(POINT* pt);
// 0x8000 set while the key or button is down (as the queue last saw it).
short GetKeyState(int vk);
UINT GetDoubleClickTime();
int GetSystemMetrics(int index);

// Standard cursors only: instance must be nullptr, id an IDC_ value.
HCURSOR LoadCursor(void* instance, int id);
// Sets the cursor shown over the thread's windows; returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The IDC_ value of a cursor from LoadCursor (0 for nullptr).
int CursorId(HCURSOR cursor);

// ---- Menus ----

HMENU CreatePopupMenu();
HMENU CreateMenu();
// MF_STRING with an id and text, MF_SEPARATOR, or MF_POPUP with id_or_submenu an HMENU.
BOOL AppendMenu(HMENU menu, UINT flags, std::uintptr_t id_or_submenu, const char* text);
HMENU GetSubMenu(HMENU menu, int pos);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int pos);  // 0xFFFFFFFF for a sub-menu or bad position
std::string GetMenuString(HMENU menu, int pos);
BOOL DestroyMenu(HMENU menu);  // also destroys its sub-menus
// Shows the menu at x, y (screen) for owner and waits for a choice. With
// TPM_RETURNCMD returns the chosen id (0: none); otherwise posts WM_COMMAND with
// the id to owner when one was chosen and returns TRUE. A scripted choice
// (plat/window_input.h) answers without showing anything; the x11 menu blocks
// the calling thread, without pumping its queue, until the user chooses.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* unused);

// ---- Back-end details ----

// The X window of hwnd with the x11 back end; 0 otherwise.
unsigned long GetNativeWindowId(HWND hwnd);
// What the window shows now, with its descendants drawn over it, as 32-bit
// pixels (surface layout). On x11 read from the server.
bool ReadWindowImage(HWND hwnd, std::vector<std::uint32_t>* pixels, int* width, int* height);

}  // namespace plat
