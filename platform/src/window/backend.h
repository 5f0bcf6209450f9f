// The interface between the window manager (manager.cpp) and a back end.
//
// The manager keeps every window's state and the queues; a back end only
// mirrors windows natively and feeds input back through plat/window_input.h.
// The manager never holds its own lock while calling a back end, and a back
// end never calls into the manager while holding a surface lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/surface.h"
#include "plat/window.h"

namespace plat {
class IDataObject;
}

namespace plat::window_internal {

struct NativeWindowInfo {
  HWND hwnd = nullptr;
  HWND parent = nullptr;  // the parent of a child window; nullptr for any other
  HWND owner = nullptr;   // the owner of a window that is no child
  bool popup = false;     // WS_POPUP: no window-manager decoration
  DWORD ex_style = 0;
  RECT rect{};  // parent client coordinates for a child, screen otherwise
  std::string title;
};

// One line of a pop-up menu as the back end shows it.
struct MenuLine {
  std::string text;  // '&' marks the mnemonic
  UINT id = 0;
  bool separator = false;
  bool enabled = false;  // a command item that can be chosen
  bool checked = false;
};

// Drag and drop with other programs (the x11 back end's XDND).
class NativeDnd {
 public:
  virtual ~NativeDnd() = default;
  // Marks hwnd's native window (and its top-level window, when ours) as a
  // drop target, or no longer.
  virtual void SetDropTarget(HWND hwnd, bool registered) = 0;
  // A drag from this process: the pointer at root point pt over no window
  // of ours. Offers formats (their data from data) to the drop-aware window
  // under pt; *effect gets its last answer (DROPEFFECT_NONE while none).
  virtual void SourceMove(HWND tracker, POINT pt, const std::vector<UINT>& formats, IDataObject* data,
                          DWORD allowed, DWORD* effect) = 0;
  // Leaves the outside window the drag is over, if any.
  virtual void SourceLeave() = 0;
  // Drops on the outside window the drag is over: true when it accepted
  // and finished (within 2 s); *effect its action.
  virtual bool SourceDrop(DWORD* effect) = 0;
  // True while the drag is over an outside window.
  virtual bool SourceOverForeign() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  // Creates the native window (hidden) and sets the surface's presenter.
  virtual void Create(const NativeWindowInfo& info, const std::shared_ptr<Surface>& surface) = 0;
  // Takes another client's native window as hwnd's (never destroyed by us);
  // rect gets its screen rectangle. False when there is no such window.
  virtual bool Adopt(HWND, unsigned long, const std::shared_ptr<Surface>&, RECT*) { return false; }
  // Removes the presenter and the native window.
  virtual void Destroy(HWND hwnd, const std::shared_ptr<Surface>& surface) = 0;
  virtual void Move(HWND hwnd, const RECT& rect) = 0;
  virtual void Show(HWND hwnd, bool visible) = 0;
  virtual void SetTitle(HWND hwnd, const std::string& title) = 0;
  // new_parent nullptr: becomes a top-level window at rect (screen).
  virtual void Reparent(HWND hwnd, HWND new_parent, const RECT& rect) = 0;
  virtual void Raise(HWND hwnd) = 0;
  virtual void SetFocus(HWND hwnd) = 0;
  virtual void GrabPointer(HWND hwnd) = 0;  // nullptr releases
  virtual void SetCursor(HWND hwnd, int cursor_id) = 0;
  virtual SIZE ScreenSize() = 0;
  // False when the back end does not know better than the last input.
  virtual bool QueryCursorPos(POINT* pt) = 0;
  // Shows a menu at pt (screen) and waits for the user: chosen gets the id
  // (0: dismissed). False when the back end has no menus of its own.
  virtual bool TrackMenu(const std::vector<MenuLine>&, POINT, UINT*) { return false; }
  virtual unsigned long NativeId(HWND) { return 0; }
  // False: the manager composes the surfaces itself.
  virtual bool ReadImage(HWND, std::vector<std::uint32_t>*, int*, int*) { return false; }
  // nullptr: drags stay within the process.
  virtual NativeDnd* Dnd() { return nullptr; }
};

// The back end's drag and drop (nullptr for none).
NativeDnd* ActiveNativeDnd();
// Runs task on hwnd's thread the next time that thread dispatches a message
// (a posted message the manager keeps for itself). False when the window is
// gone; a task whose message is removed unseen never runs.
bool PostWindowTask(HWND hwnd, std::function<void()> task);

std::unique_ptr<Backend> MakeHeadlessBackend();
// nullptr when no display can be opened or its visual does not fit the surfaces.
std::unique_ptr<Backend> MakeX11Backend();

}  // namespace plat::window_internal
