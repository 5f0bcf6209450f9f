// The X11 back end against a real server (Xvfb in CI): native child windows,
// resizes by another client, and presented pixels read back from the server.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "window_test_util.h"

// After the test headers: Xlib's macros (None, Bool, ...) would break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace plat {
namespace {

using testing::PumpPending;
using testing::PumpUntil;
using testing::Recorder;

// These tests create windows through the back end and then judge them mostly from outside, over a
// second Xlib connection or with command-line X tools whose output is captured as text. The
// fixture makes a top window with one child and waits until the server reports the child viewable.
// Requests on the second connection are buffered, so tests flush or sync them before expecting an
// effect. Waiting goes through PumpUntil, because changes on the server reach the window
// procedures only while the message queue is pumped.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A missing command does not end here: the shell still starts and complains on stderr, which is
  // not captured, so the result is empty.
  if (!p) return out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Lower-case hex without leading zeros, as xwininfo prints ids, so the result can be searched for
// in its output: 4194305 gives 0x400001.
std::string Hex(unsigned long id) {
  char s[32];
  std::snprintf(s, sizeof s, "0x%lx", id);
  return s;
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp and the test body does not run, but TearDown still does, with null
    // members. That is why it checks each one.
    if (!SelectWindowBackend("x11")) GTEST_SKIP() << "no X display";
    // The braces hold edges, not sizes: this window is 200 by 150 at (20, 30), and the child below
    // is 80 by 60.
    top_ = rec_.Create("quenlark test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {20, 30, 220, 180});
    child_ = rec_.Create("MainDlg", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, {10, 20, 90, 80}, top_);
    ASSERT_TRUE(top_ && child_);
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy_);
    // Wait until the server shows both windows.
    ASSERT_TRUE(PumpUntil([&] { return Viewable(child_); }, 5000));
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    if (IsWindow(top_)) DestroyWindow(top_);
  }
  // IsViewable requires the window and all its ancestors to be mapped, so asking about the child
  // covers top_ as well.
  bool Viewable(HWND h) {
    XWindowAttributes wa;
    return XGetWindowAttributes(dpy_, GetNativeWindowId(h), &wa) && wa.map_state == IsViewable;
  }
  Recorder rec_;
  HWND top_ = nullptr, child_ = nullptr;
  Display* dpy_ = nullptr;
};

TEST_F(X11Test, ChildIsANativeChildWindow) {
  std::string tree = Shell("xwininfo -tree -id " + Hex(GetNativeWindowId(top_)));
  // Id and title are matched as one string, which shows that the title belongs to the child's own
  // native window.
  EXPECT_NE(tree.find(Hex(GetNativeWindowId(child_)) + " \"MainDlg\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("1 child"), std::string::npos) << tree;
  DestroyWindow(child_);
  XSync(dpy_, False);
  tree = Shell("xwininfo -tree -id " + Hex(GetNativeWindowId(top_)));
  EXPECT_EQ(tree.find("MainDlg"), std::string::npos) << tree;
}

// A host that is another X client: our windows go inside its window.
TEST_F(X11Test, WindowsGoInsideAnotherClientsWindow) {
  ::Window host = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 400, 50, 160, 120, 0, 0, 0);
  XMapWindow(dpy_, host);
  XSync(dpy_, False);
  HWND parent = AttachNativeWindow(host);
  ASSERT_TRUE(parent);
  // An id that names no window has to be refused instead of wrapped.
  EXPECT_EQ(AttachNativeWindow(0x7FFFFFF0ul), nullptr);
  RECT r;
  GetClientRect(parent, &r);
  EXPECT_EQ(r.right, 160);
  HWND inside = rec_.Create("inside", WS_CHILD | WS_VISIBLE, {0, 0, 160, 120}, parent);
  ASSERT_TRUE(inside);
  XSync(dpy_, False);
  ::Window root, up, *kids = nullptr;
  unsigned n = 0;
  // XQueryTree allocates the child array and the caller frees it. A single entry equal to the id
  // of inside shows true nesting on the server.
  XQueryTree(dpy_, host, &root, &up, &kids, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(kids[0], GetNativeWindowId(inside));
  XFree(kids);
  // The host resizes its window: the wrapper hears of it, the host sizes its child.
  SetWindowProc(parent, [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    // WM_SIZE packs the width in the low word and the height in the high word of lParam, here 200
    // and 90.
    if (msg == WM_SIZE) MoveWindow(inside, 0, 0, LOWORD(l), HIWORD(l), TRUE);
    return DefWindowProc(h, msg, w, l);
  });
  XResizeWindow(dpy_, host, 200, 90);
  XSync(dpy_, False);
  ASSERT_TRUE(PumpUntil(
      [&] {
        RECT c;
        return GetClientRect(inside, &c) && c.right == 200 && c.bottom == 90;
      },
      5000));
  // Only the wrapper may go: the native window was created on dpy_, and the test destroys it there
  // itself.
  DestroyWindow(parent);
  XWindowAttributes wa;
  EXPECT_TRUE(XGetWindowAttributes(dpy_, host, &wa)) << "the host's window stays";
  XDestroyWindow(dpy_, host);
}

TEST_F(X11Test, ResizeByAnotherClientArrivesAsWmSize) {
  // Drops the messages of window creation, so that an earlier WM_SIZE cannot be taken for the one
  // awaited.
  rec_.Take();
  Shell("xdotool windowsize " + std::to_string(GetNativeWindowId(top_)) + " 300 210");
  LPARAM want = MAKELPARAM(300, 210);
  // Kept outside the predicate, since Take empties the recorder and a match would be gone at the
  // next poll.
  bool seen = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& s : rec_.Take())
          if (s.hwnd == top_ && s.msg == WM_SIZE && s.lParam == want) seen = true;
        return seen;
      },
      5000));
  RECT r;
  GetClientRect(top_, &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 210);
  // The drawing surface has to follow the new size too, and its width is read under its lock.
  auto s = GetWindowSurface(top_);
  AutoLock l(s->lock());
  EXPECT_EQ(s->width(), 300);
}

// Both copy paths: shared memory and the plain request. The window sits apart
// from the other tests' windows (they share the server) and on top.
TEST_F(X11Test, PresentedPixelsReachTheServer) {
  HWND apart = rec_.Create("apart", WS_POPUP | WS_VISIBLE, {700, 600, 900, 700});
  for (const char* shm : {"1", "0"}) {
    // Set before this round's window exists, so its surface is created and presented under the
    // chosen copy path.
    setenv("QUENLARK_X11_SHM", shm, 1);
    HWND w = rec_.Create("", WS_CHILD | WS_VISIBLE, {100, 10, 100 + 61, 10 + 37}, apart);
    ASSERT_TRUE(PumpUntil([&] { return Viewable(w); }, 5000));
    // XGetImage gives undefined contents for covered parts of a window, hence the raise before
    // reading back.
    SetForegroundWindow(apart);
    auto s = GetWindowSurface(w);
    {
      AutoLock l(s->lock());
      // With x up to 60 and y up to 36 the colour fields peak at 240, 216 and 63, so none spills
      // into its neighbour. Pixel (10, 3) becomes 0x281209.
      for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x)
          s->pixels()[y * s->width() + x] = static_cast<std::uint32_t>((x * 4) << 16 | (y * 6) << 8 | (x ^ y));
      s->Present();
    }
    XImage* img = XGetImage(dpy_, GetNativeWindowId(w), 0, 0, 61, 37, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    int wrong = 0;
    // The mask drops the top byte, which carries no colour, before the comparison.
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 61; ++x)
        if ((XGetPixel(img, x, y) & 0xFFFFFF) != s->Pixel(x, y)) ++wrong;
    XDestroyImage(img);
    EXPECT_EQ(wrong, 0) << "QUENLARK_X11_SHM=" << shm;
    // A part of the surface presented alone reaches the window too.
    {
      AutoLock l(s->lock());
      // This pixel held 0x1C1E02 from the pattern, so a partial Present that did nothing would be
      // noticed. The rectangle's right and bottom edges are exclusive: it covers exactly one
      // pixel.
      s->pixels()[5 * s->width() + 7] = 0x00FF00;
      RECT r{7, 5, 8, 6};
      s->Present(&r);
    }
    std::vector<std::uint32_t> px;
    int iw, ih;
    ASSERT_TRUE(ReadWindowImage(w, &px, &iw, &ih));
    EXPECT_EQ(px[5 * iw + 7], 0x00FF00u);
    DestroyWindow(w);
  }
  DestroyWindow(apart);
  // The variable belongs to the whole process and would otherwise carry over to later tests.
  unsetenv("QUENLARK_X11_SHM");
}

TEST_F(X11Test, ServerInputBecomesMessages) {
  rec_.Take();
  // Sent events rather than the pointer: tests running side by side share the
  // server and their windows may cover ours.
  ::Window id = GetNativeWindowId(child_);
  // X reports a wheel step up as a press of Button4, which has to arrive as one positive
  // WHEEL_DELTA.
  for (unsigned button : {Button1, Button4}) {
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = id;
    e.xbutton.x = 5;
    e.xbutton.y = 6;
    e.xbutton.button = button;
    e.xbutton.same_screen = True;
    XSendEvent(dpy_, id, False, ButtonPressMask, &e);
    e.xbutton.type = ButtonRelease;
    XSendEvent(dpy_, id, False, ButtonReleaseMask, &e);
  }
  // XSendEvent only queues the request; without the flush the events could sit in this client's
  // buffer during the whole wait.
  XFlush(dpy_);
  bool down = false, wheel = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& s : rec_.Take()) {
          if (s.hwnd == child_ && s.msg == WM_LBUTTONDOWN && s.lParam == MAKELPARAM(5, 6)) down = true;
          if (s.hwnd == child_ && s.msg == WM_MOUSEWHEEL && GET_WHEEL_DELTA_WPARAM(s.wParam) == WHEEL_DELTA)
            wheel = true;
        }
        return down && wheel;
      },
      5000))
      << down << wheel;
}

// The menu is driven by events sent to it, like the input above.
TEST_F(X11Test, PopupMenuTakesKeysAndClicks) {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 11, "&One");
  AppendMenu(menu, MF_STRING | MF_GRAYED, 12, "Two");
  AppendMenu(menu, MF_STRING, 13, "Three");
  struct Action {
    // A key action uses only key; press and release use only item, counted from 0.
    enum { kKey, kPress, kRelease } kind;
    KeySym key;
    int item;  // -1: outside the menu
  };
  struct Case {
    const char* name;
    std::vector<Action> actions;
    // The chosen id, or 0 when the menu closes without a choice. In the first case Down reaches
    // 11, and the second Down passes the greyed 12 to land on 13.
    BOOL expected;
  } cases[] = {
      {"keys skip the greyed item",
       {{Action::kKey, XK_Down, 0}, {Action::kKey, XK_Down, 0}, {Action::kKey, XK_Return, 0}},
       13},
      {"click", {{Action::kPress, 0, 0}, {Action::kRelease, 0, 0}}, 11},
      {"greyed click, then Esc", {{Action::kPress, 0, 1}, {Action::kRelease, 0, 1}, {Action::kKey, XK_Escape, 0}}, 0},
      {"press outside", {{Action::kPress, 0, -1}}, 0},
  };
  for (const Case& c : cases) {
    // TrackPopupMenu does not return until the menu closes, so a second thread plays the user,
    // with a display connection of its own.
    std::thread user([&] {
      Display* d = XOpenDisplay(nullptr);
      ::Window found = 0;
      // Looks for a viewable top-level window with the menu's title, pausing 10 ms between tries,
      // for about five seconds.
      for (int tries = 0; tries < 500 && !found; ++tries) {
        ::Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
          char* name = nullptr;
          XWindowAttributes wa;
          if (XFetchName(d, kids[i], &name) && name && std::string(name) == "popup menu" &&
              XGetWindowAttributes(d, kids[i], &wa) && wa.map_state == IsViewable)
            found = kids[i];
          if (name) XFree(name);
        }
        if (kids) XFree(kids);
        if (!found) Sleep(10);
      }
      ASSERT_TRUE(found);
      Sleep(50);
      XWindowAttributes wa;
      XGetWindowAttributes(d, found, &wa);
      // Assumes a 2-pixel border above and below three equal rows. At height 64 a row is 20, and
      // the middle of item 1 lies at 2 + 20 + 10 = 32.
      int item_h = (wa.height - 4) / 3;
      for (const Action& a : c.actions) {
        XEvent e{};
        e.xany.window = found;
        if (a.kind == Action::kKey) {
          e.xkey.type = KeyPress;
          e.xkey.keycode = XKeysymToKeycode(d, a.key);
          e.xkey.same_screen = True;
          XSendEvent(d, found, False, KeyPressMask, &e);
        } else {
          e.xbutton.type = a.kind == Action::kPress ? ButtonPress : ButtonRelease;
          e.xbutton.button = Button1;
          // Event coordinates are relative to the menu window, so negative ones lie outside it.
          e.xbutton.x = a.item < 0 ? -5 : 10;
          e.xbutton.y = a.item < 0 ? -5 : 2 + a.item * item_h + item_h / 2;
          e.xbutton.same_screen = True;
          XSendEvent(d, found, False, a.kind == Action::kPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        XFlush(d);
      }
      XCloseDisplay(d);
    });
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 1000, 100, 0, top_, nullptr), c.expected) << c.name;
    user.join();
  }
  DestroyMenu(menu);
}

}  // namespace
}  // namespace plat
