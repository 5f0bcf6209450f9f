// XDND version 5 for the x11 back end, both ways.
//
// As a target: registered windows (and their top-level window, when ours)
// carry XdndAware; the back end's reader thread hands XdndEnter, Position,
// Leave and Drop here, and each is run on the thread of the registered
// window under the point (PostWindowTask), which calls its IDropTarget and
// answers XdndStatus or XdndFinished. A data object's GetData converts
// XdndSelection to the format's atom and waits (2 s) for the reader thread
// to bring the SelectionNotify. As a source: the drag's tracker window owns
// XdndSelection; the drop-aware window (or its XdndProxy) under the pointer
// gets Enter, Position, Leave and Drop; the reader thread answers the
// selection requests (TARGETS and the offered types) and records Status
// and Finished. Messages naming unknown windows or versions below 3 are
// ignored.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>

#include "window/backend.h"

namespace plat::window_internal {

struct X11Windows {
  std::function<::Window(HWND)> xid;
  std::function<HWND(::Window)> hwnd;
  std::function<::Window(::Window)> top_level;
};

class XdndEngine;
struct XdndEngineDeleter {
  void operator()(XdndEngine* engine) const;
};
using XdndEnginePtr = std::unique_ptr<XdndEngine, XdndEngineDeleter>;
XdndEnginePtr MakeXdndEngine(Display* dpy, X11Windows windows);
NativeDnd* AsNativeDnd(XdndEngine* engine);
// From the reader thread: true when the event was XDND's.
bool XdndHandleEvent(XdndEngine* engine, XEvent& event);

}  // namespace plat::window_internal
