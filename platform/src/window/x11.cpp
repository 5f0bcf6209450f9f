// The X11 back end: every window is an X window (a child window is an X
// child of its parent's), X input becomes the input of plat/window_input.h,
// and surfaces are copied to their windows with XShmPutImage (XPutImage when
// the server cannot share memory with us, or QUENLARK_X11_SHM=0).
//
// One connection serves the process (XInitThreads: any thread may draw). A
// reader thread polls it and turns events into queued input, so the window
// threads only ever see ordinary messages.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "plat/window_input.h"
#include "window/backend.h"
#include "window/x11_dnd.h"

namespace plat::window_internal {
namespace {

// Counts X protocol errors for the whole process. Requests without a reply fail asynchronously, so
// MakeImage and Adopt read the counter, send their requests, call XSync to bring in late errors,
// and take a changed count as failure. An error from an unrelated request in that span also
// counts, so the test can report failure too often but does not miss one.
std::atomic<int> g_x_errors{0};
int CountError(Display*, XErrorEvent*) {
  // Races with windows destroyed meanwhile (focus, cursor, grabs) end here;
  // the default handler would end the process.
  ++g_x_errors;
  return 0;
}

// Only the exact value "0" turns sharing off; an unset variable or other text leaves it on.
// Register asks for each window, so the answer is fixed when the window is registered.
bool ShmWanted() {
  const char* v = std::getenv("QUENLARK_X11_SHM");
  return !v || std::strcmp(v, "0") != 0;
}

// What a surface's presenter needs; guarded by the surface lock.
struct Target {
  Display* dpy = nullptr;
  Visual* visual = nullptr;
  int depth = 24;
  ::Window xid = 0;
  GC gc = nullptr;
  // Starts as Register decides and drops to false for good once MakeImage fails, so a server that
  // refuses the segment is not asked again at each present.
  bool shm = false;
  XImage* image = nullptr;  // shared-memory image of the surface size
  XShmSegmentInfo segment{};

  // Does nothing without an image, so MakeImage and Destroy can call it unconditionally. The
  // caller holds the display lock. The XSync makes the server process the detach before our own
  // mapping goes.
  void FreeImage() {
    if (!image) return;
    XShmDetach(dpy, &segment);
    XSync(dpy, False);
    XDestroyImage(image);  // frees only the XImage: data points into the segment
    shmdt(segment.shmaddr);
    image = nullptr;
  }

  // Replaces the image with one of the given size. On failure image is null again and the new
  // segment has been released, so the caller can simply switch to XPutImage.
  bool MakeImage(int width, int height) {
    FreeImage();
    image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return false;
    // Sized by bytes_per_line rather than width * 4, because Xlib chooses the row padding.
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    int errors = g_x_errors;
    // shmat reports failure as -1, not null. The && then skips the attach, so the server is never
    // given a segment that we could not map ourselves.
    bool ok = segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &segment);
    // Waits until the server has handled the attach. This must come before both the removal mark
    // below, so that the server is attached by then, and the comparison of error counts.
    XSync(dpy, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // goes away once both sides detach
    if (!ok || g_x_errors != errors) {
      if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    return true;
  }

  // Copies area of surface to the window. Called under the surface lock.
  void Present(Surface& surface, const RECT& area) {
    // The area is not clipped here, so it must lie within the surface: the row copies below index
    // both buffers with it directly.
    int w = surface.width(), h = surface.height();
    if (w <= 0 || h <= 0) return;
    int ax = area.left, ay = area.top;
    unsigned aw = static_cast<unsigned>(area.right - area.left), ah = static_cast<unsigned>(area.bottom - area.top);
    // Keeps other threads' requests out while the image is replaced, filled and sent. The order is
    // surface lock first, then display lock; code holding the display lock must not wait for a
    // surface.
    XLockDisplay(dpy);
    // A new or resized surface gets a new image here. If that fails, shm turns false and this same
    // call goes on to the XPutImage branch, so the frame is still shown.
    if (shm && (!image || image->width != w || image->height != h) && !MakeImage(w, h)) shm = false;
    if (shm) {
      // The two buffers may have different strides, hence the copy by rows. With w = 100, ax = 10
      // and y = 2 it reads from pixel 2 * 100 + 10 = 210 of the surface and writes at byte 2 *
      // bytes_per_line + 40 of the image.
      for (int y = area.top; y < area.bottom; ++y)
        std::memcpy(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line + ax * 4,
                    surface.pixels() + static_cast<std::ptrdiff_t>(y) * w + ax, aw * 4);
      XShmPutImage(dpy, xid, gc, image, ax, ay, ax, ay, aw, ah, False);
      XSync(dpy, False);  // the segment is reused by the next present
    } else {
      // Wraps the surface's own pixels without copying them. XPutImage puts the data into the
      // request itself, so XFlush is enough afterwards and no round trip is needed before the
      // surface changes again.
      XImage* img =
          XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, reinterpret_cast<char*>(surface.pixels()),
                       static_cast<unsigned>(w), static_cast<unsigned>(h), 32, surface.stride_bytes());
      if (img) {
        XPutImage(dpy, xid, gc, img, ax, ay, ax, ay, aw, ah);
        img->data = nullptr;  // the surface owns the pixels
        XDestroyImage(img);
      }
      XFlush(dpy);
    }
    XUnlockDisplay(dpy);
  }
};

// Maps a keysym to a virtual key by offset within the contiguous ranges, then by table. XK_c is
// XK_a + 2 and so gives 'C'; both letter cases give the same key. Unmapped keysyms give 0, which
// Handle drops.
UINT VirtualKey(KeySym k) {
  if (k >= XK_a && k <= XK_z) return static_cast<UINT>('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<UINT>('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return static_cast<UINT>('0' + (k - XK_0));
  if (k >= XK_F1 && k <= XK_F12) return static_cast<UINT>(VK_F1 + (k - XK_F1));
  if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (k - XK_KP_0));
  static const struct {
    KeySym sym;
    UINT vk;
  } kKeys[] = {{XK_Escape, VK_ESCAPE},       {XK_Return, VK_RETURN},     {XK_KP_Enter, VK_RETURN},
               {XK_BackSpace, VK_BACK},      {XK_Tab, VK_TAB},           {XK_space, VK_SPACE},
               {XK_Left, VK_LEFT},           {XK_Right, VK_RIGHT},       {XK_Up, VK_UP},
               {XK_Down, VK_DOWN},           {XK_Home, VK_HOME},         {XK_End, VK_END},
               {XK_Prior, VK_PRIOR},         {XK_Next, VK_NEXT},         {XK_Insert, VK_INSERT},
               {XK_Delete, VK_DELETE},       {XK_Shift_L, VK_SHIFT},     {XK_Shift_R, VK_SHIFT},
               {XK_Control_L, VK_CONTROL},   {XK_Control_R, VK_CONTROL}, {XK_Alt_L, VK_MENU},
               {XK_Alt_R, VK_MENU},          {XK_Pause, VK_PAUSE},       {XK_KP_Add, VK_ADD},
               {XK_KP_Subtract, VK_SUBTRACT}};
  for (const auto& e : kKeys)
    if (e.sym == k) return e.vk;
  return 0;
}

// Picks a glyph of the standard X cursor font. Both diagonal resize cursors share one glyph, and
// unknown ids get the ordinary arrow.
unsigned FontCursorFor(int id) {
  switch (id) {
    case IDC_IBEAM:
      return XC_xterm;
    case IDC_WAIT:
      return XC_watch;
    case IDC_CROSS:
      return XC_crosshair;
    case IDC_SIZENWSE:
    case IDC_SIZENESW:
      return XC_sizing;
    case IDC_SIZEWE:
      return XC_sb_h_double_arrow;
    case IDC_SIZENS:
      return XC_sb_v_double_arrow;
    case IDC_SIZEALL:
      return XC_fleur;
    case IDC_NO:
      return XC_X_cursor;
    case IDC_HAND:
      return XC_hand2;
    default:
      return XC_left_ptr;
  }
}

class X11Backend final : public Backend {
 public:
  X11Backend(Display* dpy, Visual* visual, int depth) : dpy_(dpy), visual_(visual), depth_(depth) {
    root_ = DefaultRootWindow(dpy_);
    colormap_ = XCreateColormap(dpy_, root_, visual_, AllocNone);  // shared by all our windows
    int major, minor;
    Bool pixmaps;
    shm_ = XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    net_wm_name_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    dnd_ = MakeXdndEngine(dpy_, X11Windows{[this](HWND h) { return Xid(h); },
                                           [this](::Window x) { return Hwnd(x); },
                                           [this](::Window x) { return TopLevel(x); }});
    std::thread([this] { ReadEvents(); }).detach();  // lives as long as the process
  }

  const char* name() const override { return "x11"; }
  NativeDnd* Dnd() override { return AsNativeDnd(dnd_.get()); }

  void Create(const NativeWindowInfo& info, const std::shared_ptr<Surface>& surface) override {
    ::Window parent = info.parent ? Xid(info.parent) : root_;
    if (!parent) parent = root_;
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | KeyReleaseMask;
    a.override_redirect = info.popup ? True : False;
    a.background_pixmap = None;
    a.bit_gravity = NorthWestGravity;
    a.colormap = colormap_;
    a.border_pixel = 0;
    ::Window xid =
        XCreateWindow(dpy_, parent, info.rect.left, info.rect.top, Dim(info.rect.right - info.rect.left),
                      Dim(info.rect.bottom - info.rect.top), 0, depth_, InputOutput, visual_,
                      CWEventMask | CWOverrideRedirect | CWBackPixmap | CWBitGravity | CWColormap | CWBorderPixel, &a);
    if (!info.parent) XSetWMProtocols(dpy_, xid, &wm_delete_, 1);
    // An owned window stays with its owner's top-level window.
    const ::Window owner_top = info.owner ? TopLevel(Xid(info.owner)) : 0;
    if (owner_top) XSetTransientForHint(dpy_, xid, owner_top);
    Register(info.hwnd, xid, surface, info.parent == nullptr, false, visual_, depth_);
    if (owner_top && info.popup) {
      std::lock_guard<std::mutex> l(mu_);
      by_hwnd_[info.hwnd].owned_popup = true;
    }
    SetTitle(info.hwnd, info.title);
    XFlush(dpy_);
  }

  // Takes over a window that already exists. It fails, leaving *rect alone and registering
  // nothing, when the id is not a window or one of the requests raises an error. *rect is in root
  // coordinates: a 640x480 window at (100, 50) gives {100, 50, 740, 530}.
  bool Adopt(HWND hwnd, unsigned long native_id, const std::shared_ptr<Surface>& surface, RECT* rect) override {
    XWindowAttributes wa;
    ::Window xid = native_id, child;
    int errors = g_x_errors;
    XLockDisplay(dpy_);
    bool ok = XGetWindowAttributes(dpy_, xid, &wa);
    int x = 0, y = 0;
    if (ok) {
      XTranslateCoordinates(dpy_, xid, root_, 0, 0, &x, &y, &child);
      XSelectInput(dpy_, xid, StructureNotifyMask);  // this connection's interest only
    }
    // XSelectInput has no reply, so its error would show up only later; the sync brings it in
    // before the counts are compared.
    XSync(dpy_, False);
    XUnlockDisplay(dpy_);
    if (!ok || g_x_errors != errors) return false;
    *rect = {x, y, x + wa.width, y + wa.height};
    // Passes on the window's own visual and depth rather than ours, because X accepts an image
    // only if its depth matches the window's.
    Register(hwnd, xid, surface, true, true, wa.visual, wa.depth);
    return true;
  }

  void Destroy(HWND hwnd, const std::shared_ptr<Surface>& surface) override {
    // Must come first and outside the other locks: a present holds the surface lock and then wants
    // the display lock. Once this returns, no presenter uses the target that is freed below.
    surface->SetPresenter(nullptr);  // waits for a present under way
    Native n;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = by_hwnd_.find(hwnd);
      if (it == by_hwnd_.end()) return;
      n = it->second;
      // Both maps lose the window before X destroys it, so events still queued for it find no HWND
      // and are dropped in Handle.
      by_xid_.erase(n.xid);
      by_hwnd_.erase(it);
    }
    XLockDisplay(dpy_);
    n.target->FreeImage();
    XFreeGC(dpy_, n.target->gc);
    // If the parent went first, the server has already destroyed this child, and the resulting
    // error merely ends in CountError.
    if (!n.foreign) XDestroyWindow(dpy_, n.xid);
    XFlush(dpy_);
    XUnlockDisplay(dpy_);
  }

  // The position is relative to the parent window, or to the screen for a top-level one. Empty or
  // inverted rectangles become one pixel wide or high through Dim.
  void Move(HWND hwnd, const RECT& r) override {
    if (::Window x = Xid(hwnd)) {
      XMoveResizeWindow(dpy_, x, r.left, r.top, Dim(r.right - r.left), Dim(r.bottom - r.top));
      XFlush(dpy_);
    }
  }

  void Show(HWND hwnd, bool visible) override {
    ::Window x = Xid(hwnd);
    if (!x) return;
    bool owned_popup = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = by_hwnd_.find(hwnd);
      owned_popup = it != by_hwnd_.end() && it->second.owned_popup;
    }
    if (!visible) {
      XUnmapWindow(dpy_, x);
    } else if (!owned_popup) {
      XMapWindow(dpy_, x);
    } else {
      // No window manager hands an override-redirect window the keyboard:
      // it takes the focus itself once it is viewable.
      XMapRaised(dpy_, x);
      XSync(dpy_, False);
      XWindowAttributes wa;
      if (XGetWindowAttributes(dpy_, x, &wa) && wa.map_state == IsViewable)
        XSetInputFocus(dpy_, x, RevertToParent, CurrentTime);
    }
    XFlush(dpy_);
  }

  void SetTitle(HWND hwnd, const std::string& title) override {
    if (::Window x = Xid(hwnd)) {
      // Sets the older WM_NAME property, which is not defined as UTF-8. The _NET_WM_NAME property
      // that follows carries the same bytes marked as UTF-8 for window managers that read it.
      XStoreName(dpy_, x, title.c_str());
      XChangeProperty(dpy_, x, net_wm_name_, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
      XFlush(dpy_);
    }
  }

  void Reparent(HWND hwnd, HWND new_parent, const RECT& r) override {
    ::Window x = Xid(hwnd), p = new_parent ? Xid(new_parent) : root_;
    if (!x || !p) return;
    XReparentWindow(dpy_, x, p, r.left, r.top);
    std::lock_guard<std::mutex> l(mu_);
    // Handle reports position changes for top-level windows only, so the flag has to follow the
    // new parent.
    by_hwnd_[hwnd].top = new_parent == nullptr;
    XFlush(dpy_);
  }

  void Raise(HWND hwnd) override {
    if (::Window x = Xid(hwnd)) {
      XRaiseWindow(dpy_, x);
      XFlush(dpy_);
    }
  }

  void SetFocus(HWND hwnd) override {
    ::Window x = Xid(hwnd);
    XWindowAttributes wa;
    // X refuses the focus for a window that is not viewable, that is, one that is unmapped or has
    // an unmapped ancestor. Such a call is ignored here, not remembered for later.
    if (x && XGetWindowAttributes(dpy_, x, &wa) && wa.map_state == IsViewable) {
      XSetInputFocus(dpy_, x, RevertToParent, CurrentTime);
      XFlush(dpy_);
    }
  }

  void GrabPointer(HWND hwnd) override {
    if (!hwnd) {
      XUngrabPointer(dpy_, CurrentTime);
    } else if (::Window x = Xid(hwnd)) {
      // With owner_events False, pointer events are reported relative to this window wherever the
      // pointer is, so coordinates can be negative or beyond its size during a drag.
      XGrabPointer(dpy_, x, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, None, None, CurrentTime);
    }
    XFlush(dpy_);
  }

  void SetCursor(HWND hwnd, int cursor_id) override {
    ::Window x = Xid(hwnd);
    if (!x) return;
    // Id 0 removes the window's own cursor, so it shows its parent's.
    if (!cursor_id) {
      XUndefineCursor(dpy_, x);
    } else {
      Cursor c;
      {
        std::lock_guard<std::mutex> l(mu_);
        // Each id gets one X cursor, made on first use and kept for later windows. Lookup and
        // creation share the lock so that two threads do not create the same one.
        auto it = cursors_.find(cursor_id);
        if (it == cursors_.end())
          it = cursors_.emplace(cursor_id, XCreateFontCursor(dpy_, FontCursorFor(cursor_id))).first;
        c = it->second;
      }
      XDefineCursor(dpy_, x, c);
    }
    XFlush(dpy_);
  }

  SIZE ScreenSize() override {
    int s = DefaultScreen(dpy_);
    return {DisplayWidth(dpy_, s), DisplayHeight(dpy_, s)};
  }

  bool QueryCursorPos(POINT* pt) override {
    ::Window r, c;
    int rx, ry, wx, wy;
    unsigned mask;
    // XQueryPointer returns False when the pointer is on another screen; *pt is then unchanged.
    if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return false;
    *pt = {rx, ry};
    return true;
  }

  // A pop-up menu: an override-redirect window drawn with core requests. The
  // calling thread waits for the user (Up/Down/Return/Esc or the mouse);
  // the reader thread hands it the menu window's events.
  bool TrackMenu(const std::vector<MenuLine>& lines, POINT at, UINT* chosen) override {
    // Held until the menu closes, since menu_xid_ and menu_events_ serve a single menu. The method
    // returns true even when the user dismisses the menu; *chosen is then still 0.
    std::lock_guard<std::mutex> one_at_a_time(track_mu_);
    *chosen = 0;
    XFontStruct* font = XLoadQueryFont(dpy_, "fixed");
    int ascent = font ? font->ascent : 10, descent = font ? font->descent : 3;
    // An item has 4 pixels of padding above and below its text. With the fallback metrics item_h
    // is 10 + 3 + 8 = 21, so item, separator, item start at 2, 23 and 30, and the height ends at
    // 51 + 2 = 53.
    int item_h = ascent + descent + 8, sep_h = 7, width = 80;
    std::vector<std::string> labels;
    std::vector<int> tops;
    int height = 2;
    for (const MenuLine& line : lines) {
      std::string label;
      for (std::size_t i = 0; i < line.text.size(); ++i) {
        if (line.text[i] == '&' && ++i == line.text.size()) break;  // "&P" shows P, "&&" shows &
        label += line.text[i];
      }
      int tw =
          font ? XTextWidth(font, label.data(), static_cast<int>(label.size())) : 7 * static_cast<int>(label.size());
      // The 40 extra pixels are the 20 at the left where draw puts the check mark, and as much at
      // the right.
      width = std::max(width, tw + 40);
      labels.push_back(label);
      tops.push_back(height);
      height += line.separator ? sep_h : item_h;
    }
    height += 2;
    SIZE screen = ScreenSize();
    // One pixel beyond the pointer, so that the release of the opening click normally falls
    // outside the menu. Near an edge the menu is pushed back: at.x = 1900 with a width of 120 on a
    // 1920 screen gives min(1901, 1800) = 1800. The max with 0 at creation handles a menu larger
    // than the screen.
    int x = std::min<int>(at.x + 1, screen.cx - width), y = std::min<int>(at.y + 1, screen.cy - height);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = colormap_;
    a.background_pixel = 0xF0F0F0;
    a.border_pixel = 0x808080;
    a.event_mask =
        ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    XLockDisplay(dpy_);
    ::Window win =
        XCreateWindow(dpy_, root_, std::max(x, 0), std::max(y, 0), Dim(width), Dim(height), 1, depth_, InputOutput,
                      visual_, CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XStoreName(dpy_, win, "popup menu");
    GC gc = XCreateGC(dpy_, win, 0, nullptr);
    if (font) XSetFont(dpy_, gc, font->fid);
    {
      std::lock_guard<std::mutex> l(menu_mu_);
      // Must be set before the window is mapped. The first Expose triggers both the grab and the
      // first drawing, and without this id Handle would drop it as belonging to an unknown window.
      menu_xid_ = win;
      menu_events_.clear();
    }
    XMapRaised(dpy_, win);
    XFlush(dpy_);
    XUnlockDisplay(dpy_);

    // Returns the index of the enabled line under the point, or -1 outside the lines or on a
    // disabled one. Everything that sets hot from the mouse goes through here, so a highlighted
    // line can be chosen without another check.
    auto item_at = [&](int px, int py) {
      if (px < 0 || px >= width) return -1;
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (py >= tops[i] && py < tops[i] + (lines[i].separator ? sep_h : item_h))
          return lines[i].enabled ? static_cast<int>(i) : -1;
      return -1;
    };
    int hot = -1;
    // Repaints the whole menu from the current hot, which it captures by reference; callers change
    // hot first and then draw.
    auto draw = [&] {
      XLockDisplay(dpy_);
      XSetForeground(dpy_, gc, 0xF0F0F0);
      XFillRectangle(dpy_, win, gc, 0, 0, Dim(width), Dim(height));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].separator) {
          XSetForeground(dpy_, gc, 0xB0B0B0);
          XDrawLine(dpy_, win, gc, 4, tops[i] + sep_h / 2, width - 5, tops[i] + sep_h / 2);
          continue;
        }
        if (static_cast<int>(i) == hot) {
          XSetForeground(dpy_, gc, 0x3070C0);
          XFillRectangle(dpy_, win, gc, 2, tops[i], Dim(width - 4), Dim(item_h));
        }
        XSetForeground(dpy_, gc, !lines[i].enabled ? 0x909090 : static_cast<int>(i) == hot ? 0xFFFFFF : 0x000000);
        int base = tops[i] + 4 + ascent;
        if (lines[i].checked) XDrawString(dpy_, win, gc, 6, base, "*", 1);
        XDrawString(dpy_, win, gc, 20, base, labels[i].data(), static_cast<int>(labels[i].size()));
      }
      XFlush(dpy_);
      XUnlockDisplay(dpy_);
    };
    // Moves hot to the next enabled line, wrapping at the ends: with 3 lines, from 0 upwards, (0 -
    // 1 + 3) % 3 = 2. From no highlight it starts at the first or last line. The count limits the
    // search to one round, so a menu with nothing enabled ends at -1 instead of looping.
    auto step = [&](int dir) {
      for (std::size_t n = 0; n < lines.size(); ++n) {
        hot = hot < 0 ? (dir > 0 ? 0 : static_cast<int>(lines.size()) - 1)
                      : (hot + dir + static_cast<int>(lines.size())) % static_cast<int>(lines.size());
        if (lines[static_cast<std::size_t>(hot)].enabled) return;
      }
      hot = -1;
    };
    bool grabbed = false, pressed_inside = false, done = false;
    while (!done) {
      std::deque<XEvent> events;
      {
        std::unique_lock<std::mutex> l(menu_mu_);
        menu_cv_.wait_for(l, std::chrono::milliseconds(100), [&] { return !menu_events_.empty(); });
        // Takes the whole batch so that menu_mu_ is free while events are handled; draw needs the
        // display lock, which must not be taken under it. After a timeout the batch is empty and
        // the loop just waits again.
        events.swap(menu_events_);
      }
      for (XEvent& e : events) {
        switch (e.type) {
          case Expose:
            if (!grabbed) {
              // Viewable now: take the pointer and keys so a click elsewhere dismisses.
              XGrabPointer(dpy_, win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime);
              XGrabKeyboard(dpy_, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
              grabbed = true;
            }
            draw();
            break;
          case MotionNotify: {
            int h = item_at(e.xmotion.x, e.xmotion.y);
            if (h != hot) {
              hot = h;
              draw();
            }
            break;
          }
          case ButtonPress:
            // The grab reports clicks elsewhere on the screen relative to the menu, so they show
            // up as coordinates outside it.
            if (e.xbutton.x < 0 || e.xbutton.y < 0 || e.xbutton.x >= width || e.xbutton.y >= height) {
              done = true;  // dismissed
            } else {
              pressed_inside = true;
              hot = item_at(e.xbutton.x, e.xbutton.y);
              draw();
            }
            break;
          case ButtonRelease: {
            int h = item_at(e.xbutton.x, e.xbutton.y);
            // The release of the press that opened the menu chooses nothing.
            if (h >= 0 && (pressed_inside || h == hot)) {
              *chosen = lines[static_cast<std::size_t>(h)].id;
              done = true;
            }
            break;
          }
          case KeyPress: {
            KeySym k = XLookupKeysym(&e.xkey, 0);
            if (k == XK_Escape) done = true;
            if (k == XK_Down || k == XK_Up) {
              step(k == XK_Down ? 1 : -1);
              draw();
            }
            // Return without a highlighted line is ignored and the menu stays open.
            if ((k == XK_Return || k == XK_KP_Enter) && hot >= 0) {
              *chosen = lines[static_cast<std::size_t>(hot)].id;
              done = true;
            }
            break;
          }
        }
        if (done) break;
      }
    }
    {
      std::lock_guard<std::mutex> l(menu_mu_);
      // Cleared before the window is destroyed: its remaining events then match neither the menu
      // nor a registered window, and Handle drops them.
      menu_xid_ = 0;
      menu_events_.clear();
    }
    XLockDisplay(dpy_);
    if (grabbed) {
      XUngrabPointer(dpy_, CurrentTime);
      XUngrabKeyboard(dpy_, CurrentTime);
    }
    XFreeGC(dpy_, gc);
    XDestroyWindow(dpy_, win);
    if (font) XFreeFont(dpy_, font);
    XFlush(dpy_);
    XUnlockDisplay(dpy_);
    return true;
  }

  // Gives 0 for a window that is not registered.
  unsigned long NativeId(HWND hwnd) override { return Xid(hwnd); }

  bool ReadImage(HWND hwnd, std::vector<std::uint32_t>* pixels, int* width, int* height) override {
    ::Window x = Xid(hwnd);
    XWindowAttributes wa;
    // XGetImage works only on a viewable window. It also fails if part of the window is off the
    // screen, which the null test below catches. On every failure the outputs are left unchanged.
    if (!x || !XGetWindowAttributes(dpy_, x, &wa) || wa.map_state != IsViewable) return false;
    XImage* img = XGetImage(dpy_, x, 0, 0, Dim(wa.width), Dim(wa.height), AllPlanes, ZPixmap);
    if (!img) return false;
    *width = wa.width;
    *height = wa.height;
    pixels->resize(static_cast<std::size_t>(wa.width) * wa.height);
    // Stores rows top to bottom without padding. XGetPixel deals with the server's byte order and
    // row layout, and the mask clears the unused top byte so that results can be compared as
    // 0x00RRGGBB.
    for (int y = 0; y < wa.height; ++y)
      for (int xx = 0; xx < wa.width; ++xx)
        (*pixels)[static_cast<std::size_t>(y) * wa.width + xx] =
            static_cast<std::uint32_t>(XGetPixel(img, xx, y)) & 0xFFFFFFu;
    XDestroyImage(img);
    return true;
  }

 private:
  struct Native {
    ::Window xid = 0;
    std::shared_ptr<Target> target;
    bool top = false;
    bool foreign = false;  // another client's window: never destroyed here
    bool owned_popup = false;  // WS_POPUP with an owner: focused when shown
  };

  // The ancestor of x that is a child of the root (x itself for a top-level
  // window); 0 when the tree cannot be read.
  ::Window TopLevel(::Window x) {
    while (x) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy_, x, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root || parent == 0) return x;
      x = parent;
    }
    return 0;
  }

  // Maps hwnd and xid both ways and makes the surface present into xid.
  void Register(HWND hwnd, ::Window xid, const std::shared_ptr<Surface>& surface, bool top, bool foreign,
                Visual* visual, int depth) {
    auto target = std::make_shared<Target>();
    target->dpy = dpy_;
    target->visual = visual;
    target->depth = depth;
    target->xid = xid;
    target->gc = XCreateGC(dpy_, xid, 0, nullptr);
    target->shm = shm_ && ShmWanted();
    {
      std::lock_guard<std::mutex> l(mu_);
      by_hwnd_[hwnd] = {xid, target, top, foreign};
      by_xid_[xid] = hwnd;
    }
    // A shared_ptr captured in the presenter would make the surface own itself, and it would never
    // be freed.
    Surface* s = surface.get();  // the surface owns the presenter, so outlives it
    surface->SetPresenter([target, s](const RECT& r) { target->Present(*s, r); });
  }

  // X rejects windows and images of zero size, so 0 and negative lengths become 1.
  static unsigned Dim(LONG v) { return v > 0 ? static_cast<unsigned>(v) : 1u; }

  ::Window Xid(HWND hwnd) {
    // The lock covers only the lookup. Another thread may destroy the window before the caller's
    // request reaches the server, and the error then ends in CountError.
    std::lock_guard<std::mutex> l(mu_);
    auto it = by_hwnd_.find(hwnd);
    return it == by_hwnd_.end() ? 0 : it->second.xid;
  }

  HWND Hwnd(::Window xid, bool* top = nullptr) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = by_xid_.find(xid);
    if (it == by_xid_.end()) return nullptr;
    if (top) *top = by_hwnd_[it->second].top;
    return it->second;
  }

  void ReadEvents() {
    int fd = ConnectionNumber(dpy_);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The timeout catches events another thread's request read off the socket.
      poll(&p, 1, 20);
      // Drains Xlib's queue completely: events already read from the socket no longer wake poll,
      // so any left here would wait for the next timeout. XNextEvent does not block, because this
      // thread alone takes events.
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        Handle(e);
      }
    }
  }

  static WPARAM Modifiers(unsigned state) {
    return ((state & ShiftMask) ? MK_SHIFT : 0) | ((state & ControlMask) ? MK_CONTROL : 0);
  }

  void Handle(XEvent& e) {
    {
      std::lock_guard<std::mutex> l(menu_mu_);
      if (menu_xid_ && e.xany.window == menu_xid_) {
        menu_events_.push_back(e);
        menu_cv_.notify_one();
        return;
      }
    }
    bool top = false;
    HWND hwnd = Hwnd(e.xany.window, &top);
    if (!hwnd) return;
    if (XdndHandleEvent(dnd_.get(), e)) return;
    switch (e.type) {
      case Expose: {
        RECT r{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height};
        if (auto s = GetWindowSurface(hwnd)) s->Present(&r);  // what is drawn already
        InvalidateRect(hwnd, &r, FALSE);
        break;
      }
      case ConfigureNotify: {
        if (!top) break;
        int x = e.xconfigure.x, y = e.xconfigure.y;
        ::Window child;
        if (!e.xconfigure.send_event) XTranslateCoordinates(dpy_, e.xconfigure.window, root_, 0, 0, &x, &y, &child);
        InjectConfigure(hwnd, {x, y, x + e.xconfigure.width, y + e.xconfigure.height});
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        bool down = e.type == ButtonPress;
        POINT pt{e.xbutton.x, e.xbutton.y};
        WPARAM mods = Modifiers(e.xbutton.state);
        switch (e.xbutton.button) {
          case Button1:
            InjectMouseButton(hwnd, MouseButton::kLeft, down, pt, mods);
            break;
          case Button2:
            InjectMouseButton(hwnd, MouseButton::kMiddle, down, pt, mods);
            break;
          case Button3:
            InjectMouseButton(hwnd, MouseButton::kRight, down, pt, mods);
            break;
          case Button4:
          case Button5:
            if (down) InjectMouseWheel(hwnd, pt, e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA, mods);
            break;
        }
        break;
      }
      case MotionNotify:
        InjectMouseMove(hwnd, {e.xmotion.x, e.xmotion.y}, Modifiers(e.xmotion.state));
        break;
      case KeyPress:
      case KeyRelease:
        if (UINT vk = VirtualKey(XLookupKeysym(&e.xkey, 0))) InjectKey(hwnd, vk, e.type == KeyPress);
        break;
      case ClientMessage:
        if (e.xclient.message_type == wm_protocols_ && static_cast<Atom>(e.xclient.data.l[0]) == wm_delete_)
          InjectClose(hwnd);
        break;
    }
  }

  Display* dpy_;
  Visual* visual_;
  int depth_;
  ::Window root_;
  Colormap colormap_;
  bool shm_ = false;
  Atom wm_protocols_, wm_delete_, net_wm_name_, utf8_;
  std::mutex mu_;
  std::map<HWND, Native> by_hwnd_;
  std::map<::Window, HWND> by_xid_;
  std::map<int, Cursor> cursors_;
  std::mutex track_mu_;  // one pop-up menu at a time
  std::mutex menu_mu_;
  std::condition_variable menu_cv_;
  ::Window menu_xid_ = 0;  // the menu shown now
  std::deque<XEvent> menu_events_;
  XdndEnginePtr dnd_;  // XDND both ways
};

}  // namespace

std::unique_ptr<Backend> MakeX11Backend() {
  static std::once_flag threads_once;
  // XInitThreads has to run before any other Xlib call in the process, or XLockDisplay would not
  // protect anything.
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  // The handler is process-wide and is installed before the first request that could fail.
  XSetErrorHandler(CountError);
  // The surfaces are 0x00RRGGBB words: a 24- or 32-bit TrueColor visual with
  // that layout takes them unchanged.
  XVisualInfo want{};
  want.screen = DefaultScreen(dpy);
  want.depth = 24;
  want.c_class = TrueColor;
  int n = 0;
  XVisualInfo* found = XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &n);
  Visual* visual = nullptr;
  for (int i = 0; i < n && !visual; ++i)
    if (found[i].red_mask == 0xFF0000 && found[i].green_mask == 0xFF00 && found[i].blue_mask == 0xFF)
      visual = found[i].visual;
  // The Visual belongs to the display, not to this list, so the pointer stays valid after the list
  // is freed.
  if (found) XFree(found);
  if (!visual) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_unique<X11Backend>(dpy, visual, 24);
}

}  // namespace plat::window_internal
