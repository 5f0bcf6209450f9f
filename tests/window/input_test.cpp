// Windows as a tree, sizes and painting, and input (headless): mouse, wheel,
// double clicks, keys, capture, focus, cursors and pop-up menus.
#include <thread>

#include "window_test_util.h"

namespace plat {
namespace {

using testing::PumpPending;
using testing::Recorder;
using testing::Seen;

// Drives the window layer through the headless backend: each test performs window calls or injects
// input, pumps the queue, and checks the messages a shared recorder logged along with the
// resulting window state. The fixture supplies a visible top-level window with one visible child,
// and tests add further windows through the same recorder. Reading the record empties it, so the
// order of reads matters: a check sees only what arrived since the previous read. Time source,
// menu script and screen size are set through free functions rather than on the fixture, so a test
// that changes them relies on a reset before the next one.
class WindowTest : public ::testing::Test {
 protected:
  // The backend is chosen before the first window is made. Rectangles are left, top, right,
  // bottom, so the top window is 320 by 240 at screen (100, 50) and the child is 200 by 150 at
  // (10, 20) inside it. Later tests compute their expected coordinates from these origins.
  void SetUp() override {
    ASSERT_TRUE(SelectWindowBackend("headless"));
    top_ = rec_.Create("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 50, 420, 290});
    // Only the child's class asks for double clicks; the double-click test uses the top window as
    // the counterexample.
    child_ = rec_.Create("MainDlg", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, {10, 20, 210, 170}, top_,
                         CS_DBLCLKS);
    ASSERT_TRUE(top_ && child_);
    PumpPending();
    // Discards the messages that creation and first showing produced, so a test starts counting
    // from an empty record.
    rec_.Take();
  }
  void TearDown() override {
    // A test may have installed a lambda that refers to its own local clock. That local is gone by
    // now, so the time source is reset before the calls below can ask for the time.
    SetTimeSourceForTesting({});
    ClearPopupMenuScript();
    // Destroying the top window takes its child windows with it, so the child needs no call of its
    // own.
    DestroyWindow(top_);
    PumpPending();
  }
  // The messages of `of` that reached hwnd since the last call.
  std::vector<Seen> Got(HWND hwnd, std::initializer_list<UINT> of) {
    PumpPending();
    std::vector<Seen> out;
    // Take empties the record for all windows, and entries that do not match are dropped here. A
    // second call for another window therefore finds nothing from the same step; a test that needs
    // both must repeat the step or read the recorder directly.
    for (const Seen& s : rec_.Take())
      if (s.hwnd == hwnd && std::find(of.begin(), of.end(), s.msg) != of.end()) out.push_back(s);
    return out;
  }
  Recorder rec_;
  HWND top_ = nullptr, child_ = nullptr;
};

TEST_F(WindowTest, TreeTitlesAndLookup) {
  HWND grandchild = rec_.Create("inner", WS_CHILD, {0, 0, 5, 5}, child_);
  HWND popup = rec_.Create("view", WS_POPUP, {0, 0, 5, 5}, child_);  // owned, not a child
  EXPECT_EQ(GetParent(child_), top_);
  EXPECT_EQ(GetParent(popup), child_) << "GetParent answers the owner of a pop-up";
  EXPECT_EQ(GetWindow(popup, GW_OWNER), child_);
  EXPECT_TRUE(IsChild(top_, grandchild));
  EXPECT_FALSE(IsChild(child_, popup));
  std::vector<HWND> all;
  // The walk covers all descendants, not just direct children, and reports a parent before its own
  // children. The owned pop-up is absent from the expected list.
  EnumChildWindows(top_, [&](HWND h) {
    all.push_back(h);
    return TRUE;
  });
  EXPECT_EQ(all, (std::vector<HWND>{child_, grandchild}));
  // Stopping early; the "MainDlg" lookup the separate view uses.
  HWND found = nullptr;
  // The callback's FALSE ends the walk and becomes the result of EnumChildWindows, so a false
  // result here means the window was found.
  EXPECT_FALSE(EnumChildWindows(top_, [&](HWND h) {
    char title[12] = {};
    GetWindowText(h, title, sizeof title);
    if (std::string(title) != "MainDlg") return TRUE;
    found = h;
    return FALSE;
  }));
  EXPECT_EQ(found, child_);
  EXPECT_EQ(FindWindowEx(top_, nullptr, nullptr, "MainDlg"), child_);
  // The search starts after the given child, so the child itself no longer counts as a match.
  EXPECT_EQ(FindWindowEx(top_, child_, nullptr, "MainDlg"), nullptr);
  // Titles are truncated to the buffer, terminator included.
  SetWindowText(child_, "a longer title");
  char small[5];
  // Five bytes hold four characters and the terminator; the returned length leaves the terminator
  // out.
  EXPECT_EQ(GetWindowText(child_, small, sizeof small), 4);
  EXPECT_STREQ(small, "a lo");
  // Re-parenting; a window cannot go under its own descendant.
  EXPECT_EQ(SetParent(grandchild, top_), child_);
  EXPECT_TRUE(IsChild(top_, grandchild));
  EXPECT_FALSE(IsChild(child_, grandchild));
  // The inner window now sits directly under the top window, so this request would close a loop.
  // It is refused, and null is the failure result.
  EXPECT_EQ(SetParent(top_, grandchild), nullptr);
  DestroyWindow(popup);
}

// Runs three ways of resizing through the same checks: message, client rectangle and surface must
// agree. A width or height of 0 is a real size here, as in the 0 by 120 case, not a request to
// keep the old one.
TEST_F(WindowTest, SizingSendsClientSizeAndResizesTheSurface) {
  struct Case {
    const char* how;
    int w, h;
  } cases[] = {{"move", 300, 200}, {"pos", 0, 120}, {"user", 640, 0}, {"user", 64, 48}};
  for (const Case& c : cases) {
    std::string how = c.how;
    HWND target = how == "user" ? top_ : child_;
    if (how == "move") MoveWindow(target, 5, 6, c.w, c.h, TRUE);
    if (how == "pos") SetWindowPos(target, nullptr, 0, 0, c.w, c.h, SWP_NOMOVE | SWP_NOZORDER);
    if (how == "user") InjectResize(target, c.w, c.h);
    auto sizes = Got(target, {WM_SIZE});
    // Exactly one WM_SIZE per change, so a handler that rebuilds its contents on this message does
    // so once.
    ASSERT_EQ(sizes.size(), 1u) << how;
    EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(sizes[0].lParam), c.w) << how;
    EXPECT_EQ(HIWORD(sizes[0].lParam), c.h) << how;
    RECT r;
    GetClientRect(target, &r);
    EXPECT_EQ(r.right, c.w);
    EXPECT_EQ(r.bottom, c.h);
    auto s = GetWindowSurface(target);
    // The lock lasts until the end of this iteration, so it is released before the next case
    // resizes a window.
    AutoLock l(s->lock());
    EXPECT_EQ(s->width(), c.w);
    EXPECT_EQ(s->height(), c.h);
  }
  // The same size again sends nothing.
  MoveWindow(child_, 5, 6, 300, 120, FALSE);
  MoveWindow(child_, 5, 6, 300, 120, FALSE);
  // An empty filter returns nothing but still pumps and clears the record, so the next check sees
  // only the third move.
  Got(child_, {});
  MoveWindow(child_, 5, 6, 300, 120, FALSE);
  EXPECT_TRUE(Got(child_, {WM_SIZE}).empty());
}

TEST_F(WindowTest, MaximiseAndRestore) {
  SetHeadlessScreenSize(800, 600);
  SendMessage(top_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);  // recorded, not handled: nothing
  EXPECT_FALSE(IsZoomed(top_));
  // With the default procedure behind it, this window acts on WM_SYSCOMMAND, unlike the top
  // window, which only records it.
  HWND view = rec_.Create("", WS_POPUP, {0, 0, 10, 10}, child_, 0, /*default_proc=*/true);
  SendMessage(view, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  auto sizes = Got(view, {WM_SIZE});
  ASSERT_FALSE(sizes.empty());
  // Only the last WM_SIZE is compared, so the test allows intermediate sizes on the way to the
  // final one.
  EXPECT_EQ(sizes.back().wParam, SIZE_MAXIMIZED);
  EXPECT_EQ(sizes.back().lParam, MAKELPARAM(800, 600));
  ShowWindow(view, SW_RESTORE);
  sizes = Got(view, {WM_SIZE});
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().lParam, MAKELPARAM(10, 10));
  SendMessage(view, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(view)) << "SC_CLOSE -> WM_CLOSE -> destroyed by the default procedure";
  // TearDown does not touch the screen size, so the test sets it again itself.
  SetHeadlessScreenSize(1280, 1024);
}

TEST_F(WindowTest, PaintIsMadeOnDemandUntilValidated) {
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, child_, WM_PAINT, WM_PAINT, PM_REMOVE));
  RECT a{0, 0, 10, 10}, b{50, 40, 60, 45};
  InvalidateRect(child_, &a, FALSE);
  // The two areas merge into their bounding box, (0, 0) to (60, 45), and one request to erase is
  // enough for the whole box: the first call passed FALSE, yet fErase is set below.
  InvalidateRect(child_, &b, TRUE);
  // Retrieval does not validate: WM_PAINT stays until BeginPaint.
  ASSERT_TRUE(PeekMessage(&m, child_, WM_PAINT, WM_PAINT, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&m, child_, WM_PAINT, WM_PAINT, PM_REMOVE));
  PAINTSTRUCT ps;
  BeginPaint(child_, &ps);
  EndPaint(child_, &ps);
  EXPECT_EQ(ps.rcPaint.left, 0);
  EXPECT_EQ(ps.rcPaint.right, 60);
  EXPECT_EQ(ps.rcPaint.bottom, 45);
  EXPECT_TRUE(ps.fErase) << "nobody erased";
  // Two invalidations and two retrievals still lead to a single erase, because it is BeginPaint
  // that sends WM_ERASEBKGND.
  EXPECT_EQ(Got(child_, {WM_ERASEBKGND}).size(), 1u);
  EXPECT_FALSE(PeekMessage(&m, child_, WM_PAINT, WM_PAINT, PM_REMOVE));
  // UpdateWindow sends at once; an empty update area sends nothing.
  InvalidateRect(child_, nullptr, FALSE);
  UpdateWindow(child_);
  // Read without pumping: UpdateWindow delivers WM_PAINT directly to the window procedure, so it
  // is already on record.
  EXPECT_EQ(rec_.Filtered({WM_PAINT}).size(), 1u);
  UpdateWindow(child_);
  EXPECT_TRUE(rec_.Filtered({WM_PAINT}).empty());
  // A hidden window keeps its update area without being painted.
  ShowWindow(child_, SW_HIDE);
  InvalidateRect(child_, nullptr, FALSE);
  EXPECT_FALSE(PeekMessage(&m, child_, WM_PAINT, WM_PAINT, PM_REMOVE));
  ShowWindow(child_, SW_SHOW);
  EXPECT_TRUE(PeekMessage(&m, child_, WM_PAINT, WM_PAINT, PM_REMOVE));
  // Clears the area left by the hidden-window check; otherwise GetUpdateRect below would report
  // that one.
  ValidateRect(child_, nullptr);
  // Areas outside the client area are ignored.
  RECT outside{500, 500, 600, 600};
  InvalidateRect(child_, &outside, FALSE);
  EXPECT_FALSE(GetUpdateRect(child_, nullptr, FALSE));
}

TEST_F(WindowTest, DefaultEraseFillsWithTheClassBackground) {
  WNDCLASS wc;
  wc.lpszClassName = "FilledClass";
  wc.hbrBackground = true;
  wc.background = RGB(0x11, 0x22, 0x33);
  EXPECT_NE(RegisterClass(wc), 0);
  EXPECT_EQ(RegisterClass(wc), 0) << "a second registration fails, the first stays";
  EXPECT_TRUE(IsClassRegistered("FilledClass"));
  HWND w = CreateWindowEx(0, "FilledClass", "", WS_POPUP | WS_VISIBLE, 0, 0, 4, 3, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", WS_POPUP, 0, 0, 4, 3, nullptr, nullptr, nullptr), nullptr);
  PumpPending();  // WM_PAINT -> DefWindowProc -> BeginPaint -> WM_ERASEBKGND
  auto s = GetWindowSurface(w);
  AutoLock l(s->lock());
  // The window is 4 by 3, so (3, 2) is its last pixel, which shows that the fill reaches the far
  // corner. Surface pixels carry red in the high byte of the 24-bit value.
  EXPECT_EQ(s->Pixel(3, 2), 0x112233u);
  DestroyWindow(w);
}

// Button flags describe the state after the event: a press includes its own button, a release does
// not. Left stays down while right is pressed, so WM_RBUTTONDOWN carries both, and the left
// release still reports right. MK_CONTROL given with one injection does not carry over to the
// next.
TEST_F(WindowTest, MouseMessagesCarryFlagsAndClientPoints) {
  InjectMouseMove(child_, {3, 4}, MK_SHIFT);
  InjectMouseButton(child_, MouseButton::kLeft, true, {3, 4}, MK_CONTROL);
  InjectMouseButton(child_, MouseButton::kRight, true, {3, 4}, 0);
  InjectMouseButton(child_, MouseButton::kLeft, false, {3, 4}, 0);
  InjectMouseButton(child_, MouseButton::kRight, false, {3, 4}, 0);
  auto got = Got(child_, {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP});
  struct Want {
    UINT msg;
    WPARAM flags;
  } want[] = {{WM_MOUSEMOVE, MK_SHIFT},
              {WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL},
              {WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON},
              {WM_LBUTTONUP, MK_RBUTTON},
              {WM_RBUTTONUP, 0}};
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].msg, want[i].msg) << i;
    EXPECT_EQ(got[i].wParam, want[i].flags) << i;
    EXPECT_EQ(got[i].lParam, MAKELPARAM(3, 4)) << i;
  }
  POINT p;
  GetCursorPos(&p);
  // Screen position is the top window's origin plus the child's offset plus the client point:
  // (113, 74).
  EXPECT_EQ(p.x, 100 + 10 + 3);
  EXPECT_EQ(p.y, 50 + 20 + 4);
  // Moves still queued merge into the last one.
  for (int x = 0; x < 5; ++x) InjectMouseMove(child_, {x, 0}, 0);
  // The five moves were injected without pumping in between, so only the position of the last, x =
  // 4, is delivered.
  auto moves = Got(child_, {WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(4, 0));
}

TEST_F(WindowTest, WheelCarriesDeltaAndScreenPoint) {
  InjectMouseWheel(child_, {7, 8}, -WHEEL_DELTA, MK_SHIFT);
  auto got = Got(child_, {WM_MOUSEWHEEL});
  ASSERT_EQ(got.size(), 1u);
  // The delta is a signed value in the high word; the macro keeps the sign, so scrolling towards
  // the user reads as -120.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[0].wParam), -WHEEL_DELTA);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(got[0].wParam), MK_SHIFT);
  // Unlike the other mouse messages, the wheel reports screen coordinates: 100 + 10 + 7 = 117 and
  // 50 + 20 + 8 = 78.
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 117);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 78);
}

TEST_F(WindowTest, DoubleClicksNeedTimeDistanceAndClassStyle) {
  DWORD now = 1000;
  // The lambda reads the local by reference, so advancing now moves the clock without sleeping.
  SetTimeSourceForTesting([&] { return now; });
  struct Case {
    const char* name;
    bool on_child;  // child_ has CS_DBLCLKS, top_ not
    DWORD gap_ms;
    int dx;
    MouseButton second;
    UINT expected;
  } cases[] = {
      {"quick", true, 200, 0, MouseButton::kLeft, WM_LBUTTONDBLCLK},
      {"at the limit", true, 500, 2, MouseButton::kLeft, WM_LBUTTONDBLCLK},
      {"slow", true, 501, 0, MouseButton::kLeft, WM_LBUTTONDOWN},
      {"far", true, 100, 3, MouseButton::kLeft, WM_LBUTTONDOWN},
      {"other button", true, 100, 0, MouseButton::kRight, WM_RBUTTONDOWN},
      {"no CS_DBLCLKS", false, 100, 0, MouseButton::kLeft, WM_LBUTTONDOWN},
  };
  for (const Case& c : cases) {
    HWND h = c.on_child ? child_ : top_;
    // Five seconds is far beyond the double-click time, so the last click of one case cannot pair
    // with the first of the next.
    now += 5000;
    InjectMouseButton(h, MouseButton::kLeft, true, {20, 20}, 0);
    InjectMouseButton(h, MouseButton::kLeft, false, {20, 20}, 0);
    now += c.gap_ms;
    InjectMouseButton(h, c.second, true, {20 + c.dx, 20}, 0);
    InjectMouseButton(h, c.second, false, {20 + c.dx, 20}, 0);
    auto got = Got(h, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONDBLCLK});
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(got[0].msg, WM_LBUTTONDOWN) << c.name;
    EXPECT_EQ(got[1].msg, c.expected) << c.name;
  }
  // A third quick click starts over.
  now += 5000;
  for (int i = 0; i < 3; ++i) {
    InjectMouseButton(child_, MouseButton::kLeft, true, {1, 1}, 0);
    InjectMouseButton(child_, MouseButton::kLeft, false, {1, 1}, 0);
    now += 100;
  }
  std::vector<UINT> seq;
  for (const Seen& s : Got(child_, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK})) seq.push_back(s.msg);
  // A double click uses up both presses. The third comes only 100 ms after the second but has no
  // first click left to pair with.
  EXPECT_EQ(seq, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

TEST_F(WindowTest, CaptureRedirectsMouseAndReportsItsLoss) {
  EXPECT_EQ(SetCapture(child_), nullptr);
  EXPECT_EQ(GetCapture(), child_);
  InjectMouseMove(top_, {0, 0}, 0);  // outside the child: (-10, -20) in its client coordinates
  auto moves = Got(child_, {WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  // Captured positions can be negative, so they must be read with the signed macros; LOWORD would
  // turn -10 into 65526.
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), -10);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), -20);
  EXPECT_EQ(SetCapture(top_), child_);
  auto lost = Got(child_, {WM_CAPTURECHANGED});
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].lParam, reinterpret_cast<LPARAM>(top_));
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(Got(top_, {WM_CAPTURECHANGED}).size(), 1u);
  // Destroying the capture window releases the capture.
  HWND temp = rec_.Create("", WS_CHILD, {0, 0, 5, 5}, top_);
  SetCapture(temp);
  DestroyWindow(temp);
  EXPECT_EQ(GetCapture(), nullptr);
  // Another thread's window cannot be captured.
  std::thread([this] {
    // Null alone proves little, since it is also the answer when there was no earlier capture. The
    // GetCapture check on the same thread shows that nothing was captured.
    EXPECT_EQ(SetCapture(child_), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
  }).join();
}

TEST_F(WindowTest, FocusMovesWithMessagesAndTakesTheKeys) {
  SetFocus(top_);
  Got(top_, {});
  EXPECT_EQ(SetFocus(child_), top_);
  auto kill = Got(top_, {WM_KILLFOCUS});
  ASSERT_EQ(kill.size(), 1u);
  EXPECT_EQ(kill[0].wParam, reinterpret_cast<WPARAM>(child_));
  SetFocus(top_);
  SetFocus(child_);
  PumpPending();
  bool set_seen = false;
  SetFocus(top_);
  // Reads the recorder directly because Got would also work only after pumping, while focus
  // messages are sent at once. The record holds earlier focus changes too; the loop overwrites the
  // flag, so the last WM_SETFOCUS of the top window decides.
  for (const Seen& s : rec_.Take())
    if (s.hwnd == top_ && s.msg == WM_SETFOCUS) set_seen = s.wParam == reinterpret_cast<WPARAM>(child_);
  EXPECT_TRUE(set_seen);
  EXPECT_EQ(GetFocus(), top_);
  // Keys go to the focus window whatever window they were injected at.
  InjectKey(child_, VK_ESCAPE, true);
  InjectKey(child_, VK_ESCAPE, false);
  auto keys = Got(top_, {WM_KEYDOWN, WM_KEYUP});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].msg, WM_KEYDOWN);
  EXPECT_EQ(keys[0].wParam, VK_ESCAPE);
  // Bits 30 and 31 are both set on a release: the key was down before, and it is now going up.
  EXPECT_EQ(keys[1].lParam & static_cast<LPARAM>(0xC0000000u), static_cast<LPARAM>(0xC0000000u));
  // Shift held shows in GetKeyState and in the mouse flags.
  InjectKey(top_, VK_SHIFT, true);
  // GetKeyState follows the key messages the thread has taken from its queue, so the press must be
  // pumped before it shows.
  PumpPending();
  EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
  InjectMouseMove(child_, {1, 1}, 0);
  auto moves = Got(child_, {WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  // The move was injected with no flags, so MK_SHIFT can only come from the tracked keyboard
  // state.
  EXPECT_EQ(moves[0].wParam, MK_SHIFT);
  // Key state is not part of the fixture's reset, so Shift is let go before the test ends.
  InjectKey(top_, VK_SHIFT, false);
  DestroyWindow(top_);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowTest, CursorsAreStandardShapes) {
  HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW), hand = LoadCursor(nullptr, IDC_HAND);
  ASSERT_TRUE(arrow && hand);
  EXPECT_EQ(LoadCursor(nullptr, 12345), nullptr);
  EXPECT_EQ(CursorId(hand), IDC_HAND);
  SetCursor(arrow);
  EXPECT_EQ(SetCursor(hand), arrow);
  EXPECT_EQ(GetCursor(), hand);
  // A mouse move asks the window first (WM_SETCURSOR); unhandled, the class cursor is set.
  HWND plain = rec_.Create("", WS_CHILD | WS_VISIBLE, {0, 0, 20, 20}, top_, 0, /*default_proc=*/true);
  // The hand is still the current cursor here, so finding the arrow afterwards shows that the move
  // changed it.
  InjectMouseMove(plain, {1, 1}, 0);
  PumpPending();
  EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(WindowTest, PopupMenusAnswerFromTheScript) {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 0x8000, "Print(&P)");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING, 0x8001, "Save(&S)");
  AppendMenu(menu, MF_STRING | MF_GRAYED, 7, "Off");
  HMENU bar = CreateMenu();
  AppendMenu(bar, MF_POPUP, reinterpret_cast<std::uintptr_t>(menu), "File");
  EXPECT_EQ(GetSubMenu(bar, 0), menu);
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  // Positions count the separator: Print is 0, the separator 1, Save 2.
  EXPECT_EQ(GetMenuItemID(menu, 2), 0x8001u);
  struct Case {
    UINT scripted, flags;
    // With TPM_RETURNCMD this holds the chosen command id, or 0 for no choice, and no WM_COMMAND
    // is posted. Without it the result is TRUE even when the menu was dismissed, so only the
    // message tells whether something was chosen.
    BOOL result;
    UINT command;  // WM_COMMAND posted to the owner, 0: none
  } cases[] = {
      {0x8001, TPM_LEFTBUTTON, TRUE, 0x8001},
      {0x8000, TPM_RETURNCMD, 0x8000, 0},
      {0, TPM_LEFTBUTTON, TRUE, 0},   // dismissed
      {7, TPM_RETURNCMD, 0, 0},       // greyed: cannot be chosen
      {99, TPM_LEFTBUTTON, TRUE, 0},  // not in the menu
  };
  for (const Case& c : cases) {
    ScriptPopupMenuChoice(c.scripted);
    EXPECT_EQ(TrackPopupMenu(menu, c.flags, 30, 40, 0, child_, nullptr), c.result) << c.scripted;
    auto cmds = Got(child_, {WM_COMMAND});
    EXPECT_EQ(cmds.size(), c.command ? 1u : 0u) << c.scripted;
    if (!cmds.empty()) {
      EXPECT_EQ(cmds[0].wParam, c.command);
    }
  }
  ShownPopupMenu shown = LastShownPopupMenu();
  // Four entries were added but three are listed: the separator is left out, while the greyed
  // entry stays. Save therefore moves from menu position 2 to index 1.
  ASSERT_EQ(shown.items.size(), 3u);
  EXPECT_EQ(shown.items[1].second, "Save(&S)");
  EXPECT_EQ(shown.at.x, 30);
  EXPECT_EQ(shown.owner, child_);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(menu), -1) << "sub-menus die with their menu";
  EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, child_, nullptr));
}

TEST_F(WindowTest, RightButtonUpBecomesAContextMenuAtTheParent) {
  HWND plain = rec_.Create("", WS_CHILD | WS_VISIBLE, {30, 40, 50, 60}, top_, 0, /*default_proc=*/true);
  InjectMouseButton(plain, MouseButton::kRight, true, {2, 3}, 0);
  InjectMouseButton(plain, MouseButton::kRight, false, {2, 3}, 0);
  auto menus = Got(top_, {WM_CONTEXTMENU});
  ASSERT_EQ(menus.size(), 1u);
  // The default procedure passes the message up to the parent, but wParam still names the window
  // that was clicked, and the position is in screen coordinates: (132, 93).
  EXPECT_EQ(menus[0].wParam, reinterpret_cast<WPARAM>(plain));
  EXPECT_EQ(menus[0].lParam, MAKELPARAM(100 + 30 + 2, 50 + 40 + 3));
}

TEST_F(WindowTest, SurfacesTakeDrawingFromAnyThread) {
  std::thread([this] {
    auto s = GetWindowSurface(child_);
    AutoLock l(s->lock());
    // Index 0 is the child's top-left pixel. It is written under the surface lock, as another
    // thread owns the window.
    s->pixels()[0] = 0xABCDEF;
    s->Present();
  }).join();
  std::vector<std::uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadWindowImage(top_, &px, &w, &h));
  EXPECT_EQ(w, 320);
  // Rows are stored one after another, so the child's origin (10, 20) in the 320-wide image is
  // index 20 * 320 + 10 = 6410.
  EXPECT_EQ(px[static_cast<std::size_t>(20) * w + 10], 0xABCDEFu) << "the child is drawn at its place";
}

}  // namespace
}  // namespace plat
