// The window manager: window records, per-thread queues, message retrieval,
// painting, timers, capture, focus, cursors and menus. The back end (x11 or
// headless) only mirrors windows natively.
//
// Locking: one process-wide mutex guards every record and queue. It is never
// held while a window procedure, a back end or a surface lock is entered.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/memblock.h"
#include "plat/window.h"
#include "plat/window_input.h"
#include "window/backend.h"

namespace plat {
namespace {

using window_internal::Backend;

// SetTimer raises shorter periods to this value, so a request for 0 or 1 ms fires every 10 ms at
// most.
constexpr UINT kMinTimerMs = 10;
constexpr UINT kDoubleClickMs = 500;
// The full width of the box: the second press may be up to half of it, 2 pixels, away from the
// first on each axis.
constexpr int kDoubleClickBox = 4;

// A message sent from one thread to a window of another. The sender and the receiving queue share
// it, so it outlives whichever lets go first. The receiver stores result and then sets done; if
// the receiving thread ends first, done is set with result still 0.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;  // guarded by the manager's lock
  Event done{true};
};

// A queued entry: a message, or a change the back end reported that is applied
// (and turned into sent messages) when the queue reaches it.
struct Entry {
  // A kMessage entry is handed to the caller of PeekMessage. The other two kinds are run inside
  // PeekMessage and show up as the messages that RunEntry sends.
  enum Kind { kMessage, kConfigure, kClose } kind = kMessage;
  MSG msg{};
  void* block = nullptr;  // owned while queued (PostMessageWithBlock)
  RECT rect{};            // kConfigure
};

// A null hwnd marks a timer of the thread itself. due_ms is on the MonotonicMs scale, not on that
// of timeGetTime, which tests can replace. No WM_TIMER is queued when it falls due; PeekMessage
// makes one from this record.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period_ms;
  ULONGLONG due_ms;
};

// The message state of one thread, created by CurrentQueue on first use. The thread, the manager's
// map and the windows of the thread share it. PeekMessage serves it in a fixed order: sent
// messages, posted ones, quit, input, painting, timers.
struct Queue {
  DWORD thread_id = 0;
  // Turns false when the thread ends. Code that reached the queue through a pointer tests it under
  // the lock before adding anything, since nobody would read the entry.
  bool alive = true;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<Entry> posted;
  std::deque<Entry> input;
  // Quit is a flag and not an entry, so WM_QUIT waits until no posted message that passes the
  // caller's filter is left.
  bool quit = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  UINT_PTR next_thread_timer_id = 0x7FFF0000;
  Event ready{true};       // set while anything may be retrievable
  Event sent_ready{true};  // set while sent messages wait
  WaitableTimer timer_due;
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND mouse_window = nullptr;  // the window the last mouse input went to
  HCURSOR cursor = nullptr;
  // Indexed by virtual key code, with the mouse buttons among them. It changes when input is
  // injected, not when the message is retrieved.
  std::array<bool, 256> key_down{};
  // The last press that may start a double click.
  UINT click_msg = 0;
  HWND click_hwnd = nullptr;
  DWORD click_time = 0;
  POINT click_pt{};
};

struct Class {
  WNDCLASS wc;
  ATOM atom;
};

// The record of one window, owned by its slot and reached through Manager::Find. Pointers to it
// are good only while the manager's lock is held, because another thread may erase the record as
// soon as it is released. Only the surface and the procedure are shared and may be used longer.
struct Window {
  std::shared_ptr<Queue> queue;
  std::string class_name;
  UINT class_style = 0;
  HCURSOR class_cursor = nullptr;
  bool class_background = false;
  COLORREF background = 0;
  // Shared so that CallProc can keep the function alive while it runs, even if the window is
  // destroyed or gets another procedure meanwhile. It may hold an empty function, which leads to
  // DefWindowProc.
  std::shared_ptr<const WndProc> proc;
  std::string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;       // WS_CHILD windows
  HWND owner = nullptr;        // any other
  std::vector<HWND> children;  // top of the z-order first
  RECT rect{};                 // parent client coordinates for a child, screen otherwise
  // Where a maximized window goes back to; has a meaning only while maximized is true.
  RECT restore_rect{};
  bool maximized = false;
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  std::shared_ptr<Surface> surface;
  // update counts only while this is true; a stale rectangle may remain there afterwards. The area
  // is one bounding rectangle in client coordinates.
  bool update_pending = false;
  RECT update{};
  bool erase = false;
  // Set for the whole tree before WM_DESTROY goes out. It stops a second DestroyWindow on these
  // windows and keeps handlers from adding timers or update areas to them.
  bool destroying = false;
};

// A menu's items in display order. A submenu is referred to by handle and has its own entry in the
// manager's map, so sub may name a menu that was destroyed on its own.
struct Menu {
  struct Item {
    UINT flags;
    UINT id;
    std::string text;
    HMENU sub;
  };
  std::vector<Item> items;
};

// A place in the handle table. Slots are reused but not removed, and generation goes up with each
// removal, so a handle to an earlier window in the same slot no longer matches.
struct Slot {
  std::uint32_t generation = 1;
  std::unique_ptr<Window> window;
};

class Manager {
 public:
  // Not recursive. Code that holds it must not call SendMessage, CurrentQueue, IsWindow or another
  // function that locks it, or the thread blocks on itself.
  std::mutex mu;
  std::vector<Slot> slots;
  std::vector<std::uint32_t> free_slots;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<std::string, Class> classes;
  ATOM next_atom = 0xC000;
  std::map<std::uintptr_t, Menu> menus;
  std::uintptr_t next_menu = 1;
  // Prepared answers for TrackPopupMenu, used up in order, one per menu shown.
  std::deque<UINT> menu_script;
  ShownPopupMenu last_menu;
  POINT cursor_pos{};
  // Starts at 1, since GetWindowThreadProcessId returns 0 for an unknown window.
  DWORD next_thread_id = 1;

  // Back end, chosen once.
  std::once_flag backend_once;
  std::unique_ptr<Backend> backend;
  std::string requested;

  // Packs the generation into the upper 32 bits and the slot plus one into the lower. Slot 0 in
  // generation 1 gives 0x0000000100000001. The plus one keeps the lower half from being zero,
  // which Find rejects. This needs pointers of 64 bits.
  static HWND MakeHandle(std::uint32_t slot, std::uint32_t generation) {
    return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(generation) << 32) | (slot + 1));
  }

  // Requires mu.
  Window* Find(HWND h) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    std::uint32_t slot = static_cast<std::uint32_t>(v & 0xFFFFFFFFu);
    std::uint32_t generation = static_cast<std::uint32_t>(v >> 32);
    // Null, made-up and special handles end here or at the generation test, so callers may pass
    // any value and check for nullptr.
    if (slot == 0 || slot > slots.size()) return nullptr;
    Slot& s = slots[slot - 1];
    if (s.generation != generation || !s.window) return nullptr;
    return s.window.get();
  }

  // Requires mu. Reuses the slot freed last, or adds one. The slot vector may move its elements
  // when it grows, but a Window stays where it is on the heap.
  HWND Insert(std::unique_ptr<Window> w) {
    std::uint32_t slot;
    if (!free_slots.empty()) {
      slot = free_slots.back();
      free_slots.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(slots.size());
      slots.emplace_back();
    }
    slots[slot].window = std::move(w);
    return MakeHandle(slot, slots[slot].generation);
  }

  // Requires mu and a handle that is still valid, since the slot is not checked. Raising the
  // generation is what makes old copies of the handle fail in Find.
  void Erase(HWND h) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    std::uint32_t slot = static_cast<std::uint32_t>(v & 0xFFFFFFFFu) - 1;
    slots[slot].window.reset();
    ++slots[slot].generation;
    free_slots.push_back(slot);
  }

  // Origin of the window's client area in screen coordinates. Requires mu.
  POINT Origin(HWND h) {
    POINT p{0, 0};
    // Adds up the positions along the parent chain: a child at (10, 20) in a window at (100, 50)
    // has its origin at (110, 70). Owners do not count, as an owned window's rectangle is already
    // in screen coordinates.
    for (Window* w = Find(h); w; w = w->parent ? Find(w->parent) : nullptr) {
      p.x += w->rect.left;
      p.y += w->rect.top;
      if (!w->parent) break;
    }
    return p;
  }

  // Requires mu. A window counts as visible when it and each of its ancestors have WS_VISIBLE; an
  // unknown handle counts as hidden.
  bool Visible(HWND h) {
    for (Window* w = Find(h); w; w = w->parent ? Find(w->parent) : nullptr) {
      if (!(w->style & WS_VISIBLE)) return false;
      if (!w->parent) return true;
    }
    return false;
  }

  // Descendants of h in pre-order. Requires mu.
  void Subtree(HWND h, std::vector<HWND>* out) {
    // The window itself comes first and parents come before their children. DestroyWindow relies
    // on this order, and EnumChildWindows on the first place.
    out->push_back(h);
    if (Window* w = Find(h))
      for (HWND c : w->children) Subtree(c, out);
  }

  // Requires mu. The order is that of the slots, not the z-order, which is kept for children
  // alone. Owned windows are included, as they have no parent.
  std::vector<HWND> TopLevel() {
    std::vector<HWND> out;
    for (std::uint32_t i = 0; i < slots.size(); ++i)
      if (slots[i].window && !slots[i].window->parent) out.push_back(MakeHandle(i, slots[i].generation));
    return out;
  }

  // Whether the queue holds anything to retrieve now. Requires mu.
  bool HasWork(Queue* q) {
    if (!q->sent.empty() || !q->posted.empty() || !q->input.empty() || q->quit) return true;
    // Timers and painting are not queued anywhere, so they have to be looked up in the records
    // each time.
    ULONGLONG now = MonotonicMs();
    for (const Timer& t : q->timers)
      if (t.due_ms <= now) return true;
    for (std::uint32_t i = 0; i < slots.size(); ++i)
      if (NeedsPaint(i, q)) return true;
    return false;
  }

  // Whether the window in slot i belongs to q and waits for WM_PAINT: only a
  // visible window is painted; a hidden one keeps its update area. Requires mu.
  bool NeedsPaint(std::uint32_t i, const Queue* q) {
    const Window* w = slots[i].window.get();
    return w && w->queue.get() == q && w->update_pending && Visible(MakeHandle(i, slots[i].generation));
  }

  // Arms the queue's timer descriptor for its earliest timer. Requires mu.
  void ArmTimer(Queue* q) {
    if (q->timers.empty()) {
      q->timer_due.Cancel();
      return;
    }
    ULONGLONG due = q->timers.front().due_ms;
    for (const Timer& t : q->timers) due = std::min(due, t.due_ms);
    ULONGLONG now = MonotonicMs();
    // An overdue timer passes 0, which SetRelativeMs turns into an almost immediate expiry.
    // Setting the descriptor again also clears an old signal; if nothing else is due, a waiting
    // thread can then sleep.
    q->timer_due.SetRelativeMs(due > now ? static_cast<LONGLONG>(due - now) : 0);
  }

  // Call it without mu, because making a back end may enter it. The first call decides for the
  // life of the process, and an earlier SelectWindowBackend takes that place. Any name but
  // "headless", even none, tries X11 first, and headless steps in when that gives nothing.
  Backend& GetBackend() {
    std::call_once(backend_once, [this] {
      std::string name = requested;
      if (name.empty()) {
        const char* env = std::getenv("QUENLARK_WINDOW");
        name = env ? env : "";
      }
      if (name != "headless") backend = window_internal::MakeX11Backend();
      if (!backend) backend = window_internal::MakeHeadlessBackend();
    });
    return *backend;
  }
};

Manager& M() {
  static Manager* m = new Manager;  // never destroyed: threads may outlive static destruction
  return *m;
}

void FreeBlocks(const std::vector<void*>& blocks) {
  for (void* b : blocks) NotifyBlockFree(b);
}

// Drops the queued entries of the windows in dead. Requires mu.
void DropEntries(Queue* q, const std::vector<HWND>& dead, std::vector<void*>* blocks) {
  // Back-end changes carry their window in msg.hwnd too, so one test covers each kind of entry.
  auto is_dead = [&](const Entry& e) { return std::find(dead.begin(), dead.end(), e.msg.hwnd) != dead.end(); };
  for (auto* list : {&q->posted, &q->input}) {
    // Blocks are gathered before their entries go, and the caller frees them after it has released
    // the lock.
    for (const Entry& e : *list)
      if (e.block && is_dead(e)) blocks->push_back(e.block);
    list->erase(std::remove_if(list->begin(), list->end(), is_dead), list->end());
  }
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                 [&](const Timer& t) {
                                   // A thread timer has no window and stays.
                                   return t.hwnd && std::find(dead.begin(), dead.end(), t.hwnd) != dead.end();
                                 }),
                  q->timers.end());
  // Clears the queue's references to the dead windows, so that no later focus, capture or
  // double-click check works with a dead handle.
  for (HWND* h : {&q->capture, &q->focus, &q->mouse_window, &q->click_hwnd})
    if (std::find(dead.begin(), dead.end(), *h) != dead.end()) *h = nullptr;
}

// Removes the records of dead (pre-order) and returns what must be finished
// outside the lock. Requires mu.
struct Removed {
  std::vector<std::pair<HWND, std::shared_ptr<Surface>>> natives;
  std::vector<void*> blocks;
};
// Has two passes because the first still needs the records: it reaches each window's parent and
// queue through them. The full list is passed to DropEntries for each window, since a tree can
// contain windows of several threads.
Removed RemoveRecords(const std::vector<HWND>& dead) {
  Manager& m = M();
  Removed out;
  for (HWND h : dead) {
    Window* w = m.Find(h);
    if (!w) continue;
    if (Window* p = w->parent ? m.Find(w->parent) : nullptr)
      p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
    DropEntries(w->queue.get(), dead, &out.blocks);
    m.ArmTimer(w->queue.get());
  }
  // Owned windows lose their owner.
  for (Slot& s : m.slots)
    if (s.window && std::find(dead.begin(), dead.end(), s.window->owner) != dead.end()) s.window->owner = nullptr;
  // Backwards through the pre-order, so children are erased, and later destroyed natively, before
  // their parents. The pair keeps the surface alive until the back end has removed its presenter.
  for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
    if (Window* w = m.Find(*it)) {
      out.natives.emplace_back(*it, w->surface);
      m.Erase(*it);
    }
  }
  return out;
}

// The second half of a removal, to be called without mu because it enters the back end.
void FinishRemoval(Removed&& r) {
  // Without windows there may be no back end yet: a thread that only posted
  // must not choose one when it ends.
  if (!r.natives.empty()) {
    Backend& b = M().GetBackend();
    for (auto& [h, surface] : r.natives) b.Destroy(h, surface);
  }
  FreeBlocks(r.blocks);
}

// Owns the calling thread's queue; its destructor runs when the thread ends. Under the lock it
// closes the queue and takes out the records, and after that it wakes waiting senders and tells
// the back end.
struct ThreadState {
  std::shared_ptr<Queue> queue;
  ~ThreadState() {
    if (!queue) return;
    // The thread's windows die with it, without messages.
    Manager& m = M();
    Removed r;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> l(m.mu);
      // Done in the same locked section that empties the queue, so nothing can be added between
      // the two.
      queue->alive = false;
      std::vector<HWND> dead;
      for (std::uint32_t i = 0; i < m.slots.size(); ++i)
        if (m.slots[i].window && m.slots[i].window->queue == queue)
          dead.push_back(Manager::MakeHandle(i, m.slots[i].generation));
      r = RemoveRecords(dead);
      // What is left here belongs to no removed window. RemoveRecords has already taken the dead
      // windows' entries out along with their blocks, so no block is listed twice.
      for (Entry& e : queue->posted)
        if (e.block) r.blocks.push_back(e.block);
      queue->posted.clear();
      queue->input.clear();
      pending.swap(queue->sent);
      m.queues.erase(queue->thread_id);
    }
    // The senders wait without a time limit; this wakes them, and they read the initial result 0.
    for (auto& s : pending) s->done.Set();
    FinishRemoval(std::move(r));
  }
};
thread_local ThreadState t_state;

// Returns the calling thread's queue and makes it on first use, which also gives the thread its
// id. It locks mu when it makes one, so callers fetch the queue before they take the lock.
std::shared_ptr<Queue> CurrentQueue() {
  if (!t_state.queue) {
    auto q = std::make_shared<Queue>();
    Manager& m = M();
    std::lock_guard<std::mutex> l(m.mu);
    q->thread_id = m.next_thread_id++;
    m.queues[q->thread_id] = q;
    t_state.queue = q;
  }
  return t_state.queue;
}

// Calls the window's procedure on the calling thread.
LRESULT CallProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // The procedure is picked up under the lock and called without it. Holding the shared pointer
  // lets a handler destroy its window or replace its procedure while it is still running.
  std::shared_ptr<const WndProc> proc;
  {
    Manager& m = M();
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(h);
    if (!w) return 0;
    proc = w->proc;
  }
  // Adopted windows start with an empty function and are handled by the default.
  if (proc && *proc) return (*proc)(h, msg, wp, lp);
  return DefWindowProc(h, msg, wp, lp);
}

// Handles the messages other threads sent to this one.
void DeliverSent(Queue* q) {
  Manager& m = M();
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> l(m.mu);
      if (q->sent.empty()) {
        // Reset under the lock that senders hold while they add to the list and set the event, so
        // a message that arrives now cannot lose its wake-up.
        q->sent_ready.Reset();
        return;
      }
      // Taken out before the call, so a nested DeliverSent inside the procedure goes on with the
      // next message and does not repeat this one.
      s = q->sent.front();
      q->sent.pop_front();
    }
    LRESULT result = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
    {
      // The lock orders the result before the sender's read (the event does not).
      std::lock_guard<std::mutex> l(m.mu);
      s->result = result;
    }
    s->done.Set();
  }
}

// Both limits zero means no filter, as in Win32; otherwise both ends are included.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// HWND_THREAD_ONLY selects messages without a window. A window filter takes that window alone and
// not its children.
bool Matches(HWND hwnd, HWND filter) {
  if (!filter) return true;
  if (filter == HWND_THREAD_ONLY) return hwnd == nullptr;
  return hwnd == filter;
}

RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
// The bounding box, which may cover ground that neither rectangle does.
RECT Union(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Adds r (client coordinates; nullptr all) to the update area. Requires mu.
void InvalidateLocked(Window* w, const RECT* r, bool erase) {
  // Clipped to the client area first; an area outside it changes nothing. With {0,0,10,10}
  // pending, adding {50,50,60,60} leaves {0,0,60,60}. A hidden window records its area as well and
  // is painted once it becomes visible.
  RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  RECT a = r ? Intersect(*r, client) : client;
  if (Empty(a)) return;
  w->update = w->update_pending ? Union(w->update, a) : a;
  w->update_pending = true;
  // An erase request sticks until BeginPaint or a full ValidateRect clears it, even if later
  // invalidations do not ask for one.
  w->erase = w->erase || erase;
  w->queue->ready.Set();
}

// Moves/sizes a window and sends WM_SIZE/WM_MOVE. native: tell the back end.
void ApplyRect(HWND h, const RECT& r, WPARAM size_type, bool native) {
  Manager& m = M();
  std::shared_ptr<Surface> surface;
  bool sized, moved;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(h);
    if (!w) return;
    RECT old = w->rect;
    w->rect = r;
    // Judged against the old rectangle, so a call that changes nothing sends no message and stays
    // away from the back end.
    sized = old.right - old.left != r.right - r.left || old.bottom - old.top != r.bottom - r.top;
    moved = old.left != r.left || old.top != r.top;
    if (sized) InvalidateLocked(w, nullptr, true);
    surface = w->surface;
  }
  int cx = std::max<LONG>(r.right - r.left, 0), cy = std::max<LONG>(r.bottom - r.top, 0);
  // The surface gets its new size before WM_SIZE goes out, so a handler can already draw into it.
  // This and the calls below run without mu, as the surface lock, the back end and the procedures
  // require.
  if (sized) surface->Resize(cx, cy);
  if (native && (sized || moved)) m.GetBackend().Move(h, r);
  // A change to maximized is reported even if the size happens to stay the same.
  if (sized || size_type != SIZE_RESTORED) SendMessage(h, WM_SIZE, size_type, MAKELPARAM(cx, cy));
  if (moved) SendMessage(h, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
}

// Runs a back-end change reached in the queue.
void RunEntry(const Entry& e) {
  // The back end has already made this change, so it is not told again; only the record, the
  // surface and the window's procedure have to follow.
  if (e.kind == Entry::kConfigure) {
    ApplyRect(e.msg.hwnd, e.rect, SIZE_RESTORED, false);
  } else if (e.kind == Entry::kClose) {
    // Sent as a system command so that a procedure can step in there or at WM_CLOSE; with default
    // handling it ends in DestroyWindow.
    SendMessage(e.msg.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
}

// The handle is the id itself cast to a pointer, with nothing allocated behind it; CursorId turns
// it back.
HCURSOR CursorHandle(int id) { return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id)); }

HWND CreateImpl(WndProc proc, const std::string& class_name, UINT class_style, HCURSOR class_cursor,
                bool class_background, COLORREF background, DWORD ex_style, const char* title, DWORD style, int x,
                int y, int width, int height, HWND parent, LONG_PTR id, void* create_param) {
  Manager& m = M();
  Backend& backend = m.GetBackend();
  auto q = CurrentQueue();
  bool child = style & WS_CHILD;
  if (child && !parent) return nullptr;
  SIZE screen = backend.ScreenSize();
  if (width == CW_USEDEFAULT || height == CW_USEDEFAULT) {
    width = (style & WS_MAXIMIZE) ? screen.cx : 640;
    height = (style & WS_MAXIMIZE) ? screen.cy : 480;
  }
  if (x == CW_USEDEFAULT) x = 0;
  if (y == CW_USEDEFAULT) y = 0;
  width = std::max(width, 0);
  height = std::max(height, 0);
  auto w = std::make_unique<Window>();
  w->queue = q;
  w->class_name = class_name;
  w->class_style = class_style;
  w->class_cursor = class_cursor;
  w->class_background = class_background;
  w->background = background;
  w->proc = std::make_shared<const WndProc>(std::move(proc));
  w->title = title ? title : "";
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->rect = {x, y, x + width, y + height};
  w->id = id;
  w->surface = std::make_shared<Surface>(width, height);
  window_internal::NativeWindowInfo info;
  info.popup = style & WS_POPUP;
  info.ex_style = ex_style;
  info.rect = w->rect;
  info.title = w->title;
  std::shared_ptr<Surface> surface = w->surface;
  HWND h;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* p = parent ? m.Find(parent) : nullptr;
    if (parent && !p) return nullptr;
    if (child) {
      w->parent = parent;
    } else {
      w->owner = parent;
    }
    h = m.Insert(std::move(w));
    if (child) p->children.insert(p->children.begin(), h);
  }
  info.hwnd = h;
  info.parent = child ? parent : nullptr;
  info.owner = child ? nullptr : parent;
  backend.Create(info, surface);
  CREATESTRUCT cs{create_param,
                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)),
                  parent,
                  height,
                  width,
                  y,
                  x,
                  static_cast<LONG>(style),
                  title,
                  class_name.c_str(),
                  ex_style};
  if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  SendMessage(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  SendMessage(h, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_MAXIMIZE) ShowWindow(h, SW_MAXIMIZE);
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

// Common part of the mouse injections: resolves the target (capture) and
// queues msg at the screen point. Requires mu.
bool QueueMouse(Manager& m, HWND hwnd, UINT msg, POINT client, WPARAM flags, bool wheel, int delta) {
  Window* w = m.Find(hwnd);
  if (!w) return false;
  Queue* q = w->queue.get();
  POINT o = m.Origin(hwnd);
  POINT screen{o.x + client.x, o.y + client.y};
  // Recorded even if capture sends the message elsewhere. GetCursorPos falls back on it, and other
  // messages carry it as their position.
  m.cursor_pos = screen;
  HWND target = hwnd;
  // Capture redirects moves and buttons, but the wheel stays with the window it was reported for.
  if (!wheel && q->capture && m.Find(q->capture)) target = q->capture;
  Window* tw = m.Find(target);
  POINT to = m.Origin(target);
  // The point is rebased for the target: (5, 5) in a window at (100, 100) is (105, 105) on the
  // screen and (15, 25) for a capture window at (90, 80).
  POINT tc{screen.x - to.x, screen.y - to.y};
  DWORD now = timeGetTime();
  bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
  if (down) {
    // A second press of the same button on the same target counts when it is at most 500 ms and 2
    // pixels per axis away, and the class asks for double clicks. The unsigned time difference
    // stays right when the clock wraps.
    bool dbl = (tw->class_style & CS_DBLCLKS) && q->click_msg == msg && q->click_hwnd == target &&
               now - q->click_time <= kDoubleClickMs && std::abs(screen.x - q->click_pt.x) <= kDoubleClickBox / 2 &&
               std::abs(screen.y - q->click_pt.y) <= kDoubleClickBox / 2;
    if (dbl) {
      msg += 2;  // WM_xBUTTONDOWN + 2 == WM_xBUTTONDBLCLK
      // Forgets the pair, so a third quick press is an ordinary one and can start a new double
      // click.
      q->click_msg = 0;
    } else {
      q->click_msg = msg;
      q->click_hwnd = target;
      q->click_time = now;
      q->click_pt = screen;
    }
  }
  // From the caller come Shift and Control alone; the button flags are taken from the recorded
  // state. InjectMouseButton updates that state first, so a press includes its own button and a
  // release does not.
  WPARAM keys = flags & (MK_SHIFT | MK_CONTROL);
  if (q->key_down[VK_SHIFT]) keys |= MK_SHIFT;
  if (q->key_down[VK_CONTROL]) keys |= MK_CONTROL;
  if (q->key_down[VK_LBUTTON]) keys |= MK_LBUTTON;
  if (q->key_down[VK_RBUTTON]) keys |= MK_RBUTTON;
  if (q->key_down[VK_MBUTTON]) keys |= MK_MBUTTON;
  Entry e;
  e.msg.hwnd = target;
  e.msg.message = msg;
  e.msg.wParam = wheel ? MAKEWPARAM(static_cast<int>(keys), delta) : keys;
  // Wheel messages carry screen coordinates, the others those of the target window.
  e.msg.lParam = wheel ? MAKELPARAM(screen.x, screen.y) : MAKELPARAM(tc.x, tc.y);
  e.msg.time = now;
  e.msg.pt = screen;
  q->mouse_window = target;
  // Joins consecutive moves, so that a slow reader gets the latest position and not a backlog.
  // Only the last entry is looked at, and it has to match in window and flags, so a move does not
  // jump over a button or key. The ready event needs no setting, as it is kept set while input is
  // waiting.
  if (msg == WM_MOUSEMOVE && !q->input.empty()) {
    Entry& last = q->input.back();
    if (last.kind == Entry::kMessage && last.msg.message == WM_MOUSEMOVE && last.msg.hwnd == target &&
        last.msg.wParam == e.msg.wParam) {
      last = e;
      return true;
    }
  }
  q->input.push_back(e);
  q->ready.Set();
  return true;
}

// Adds a back-end change to the input queue, so it stays in order with keys and mouse input. The
// window is stored in the message part, where the filters and DropEntries look for it.
bool QueueEntry(HWND hwnd, Entry e) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return false;
  e.msg.hwnd = hwnd;
  e.msg.time = timeGetTime();
  e.msg.pt = m.cursor_pos;
  w->queue->input.push_back(e);
  w->queue->ready.Set();
  return true;
}

}  // namespace

// ---- Back end ----

bool SelectWindowBackend(const char* name) {
  if (!name) return false;
  std::string n = name;
  if (n != "x11" && n != "headless") return false;
  Manager& m = M();
  bool fresh = false;
  // Uses the same once flag as GetBackend, so this has an effect only before anything has needed a
  // back end. fresh stays false if the choice was made earlier.
  std::call_once(m.backend_once, [&] {
    fresh = true;
    if (n == "x11") m.backend = window_internal::MakeX11Backend();
    if (n == "headless") m.backend = window_internal::MakeHeadlessBackend();
  });
  if (fresh && !m.backend) {
    // x11 failed: the process still needs a back end.
    m.backend = window_internal::MakeHeadlessBackend();
    return false;
  }
  // For a later call this tells whether the back end in use happens to be the one asked for.
  return n == m.backend->name();
}

const char* WindowBackendName() { return M().GetBackend().name(); }

// ---- Threads ----

DWORD GetCurrentThreadId() { return CurrentQueue()->thread_id; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return 0;
  if (process_id) *process_id = static_cast<DWORD>(getpid());
  return w->queue->thread_id;
}

// ---- Classes and windows ----

ATOM RegisterClass(const WNDCLASS& wc) {
  if (wc.lpszClassName.empty()) return 0;
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  // A name that is already registered is refused and the first registration stays.
  if (m.classes.count(wc.lpszClassName)) return 0;
  ATOM atom = m.next_atom++;
  m.classes[wc.lpszClassName] = Class{wc, atom};
  return atom;
}

bool IsClassRegistered(const std::string& class_name) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  return m.classes.count(class_name) != 0;
}

HWND CreateWindowEx(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu_or_id, void* create_param) {
  // The class is copied under the lock, because CreateImpl takes the lock itself and works without
  // the map entry.
  WNDCLASS wc;
  {
    Manager& m = M();
    std::lock_guard<std::mutex> l(m.mu);
    auto it = class_name ? m.classes.find(class_name) : m.classes.end();
    if (it == m.classes.end()) return nullptr;
    wc = it->second.wc;
  }
  return CreateImpl(wc.lpfnWndProc, wc.lpszClassName, wc.style, wc.hCursor, wc.hbrBackground, wc.background, ex_style,
                    title, style, x, y, width, height, parent,
                    static_cast<LONG_PTR>(reinterpret_cast<std::uintptr_t>(menu_or_id)), create_param);
}

HWND CreateWindowWithProc(WndProc proc, UINT class_style, DWORD ex_style, const char* title, DWORD style, int x, int y,
                          int width, int height, HWND parent, UINT child_id, void* create_param) {
  // There is no class behind such a window: its class name is empty and it has no background, so
  // WM_ERASEBKGND is left to the given procedure.
  return CreateImpl(std::move(proc), "", class_style, CursorHandle(IDC_ARROW), false, 0, ex_style, title, style, x, y,
                    width, height, parent, child_id, create_param);
}

HWND AttachNativeWindow(unsigned long native_id) {
  Manager& m = M();
  auto q = CurrentQueue();
  auto w = std::make_unique<Window>();
  w->queue = q;
  // An empty function sends the messages to DefWindowProc until SetWindowProc installs another.
  w->proc = std::make_shared<const WndProc>();
  // Marked visible from the start, since the native window exists already and ShowWindow is not
  // called here.
  w->style = WS_VISIBLE;
  w->class_cursor = CursorHandle(IDC_ARROW);
  w->surface = std::make_shared<Surface>(0, 0);
  std::shared_ptr<Surface> surface = w->surface;
  HWND h;
  {
    std::lock_guard<std::mutex> l(m.mu);
    // The record comes first because Adopt needs a handle to tie the native window to.
    h = m.Insert(std::move(w));
  }
  RECT r;
  if (!m.GetBackend().Adopt(h, native_id, surface, &r)) {
    std::lock_guard<std::mutex> l(m.mu);
    // Nothing native was taken over, so the record is erased without calling the back end's
    // Destroy.
    m.Erase(h);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> l(m.mu);
    m.Find(h)->rect = r;
  }
  // The size is known only after the adoption; the surface started out empty.
  surface->Resize(r.right - r.left, r.bottom - r.top);
  return h;
}

// Only the thread that created a window can destroy it. Owned windows go first; then the tree is
// marked, hidden and told, and at last the records are removed. The handles stay valid while the
// handlers run, so these can still query their window.
BOOL DestroyWindow(HWND hwnd) {
  Manager& m = M();
  auto q = CurrentQueue();
  std::vector<HWND> order;
  bool had_capture = false;
  // Windows it owns go first, each with its own tree.
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    // The destroying test makes a DestroyWindow from inside a WM_DESTROY handler return FALSE and
    // not start over.
    if (!w || w->queue != q || w->destroying) return FALSE;
    for (std::uint32_t i = 0; i < m.slots.size(); ++i)
      if (m.slots[i].window && m.slots[i].window->owner == hwnd && m.slots[i].window->queue == q)
        owned.push_back(Manager::MakeHandle(i, m.slots[i].generation));
  }
  // Runs handlers, so it is done from a list of handles and without the lock.
  for (HWND h : owned) DestroyWindow(h);
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    // Checked again, because a handler of an owned window may have destroyed this one.
    if (!w || w->queue != q || w->destroying) return FALSE;
    m.Subtree(hwnd, &order);
    for (HWND h : order) {
      Window* d = m.Find(h);
      // The whole tree is marked before the first message, so handlers see hidden windows with
      // nothing left to paint.
      d->destroying = true;
      d->style &= ~WS_VISIBLE;
      d->update_pending = false;
    }
    had_capture = std::find(order.begin(), order.end(), q->capture) != order.end();
    if (std::find(order.begin(), order.end(), q->focus) != order.end()) q->focus = nullptr;
  }
  // Hiding the root natively takes its children off the screen with it.
  m.GetBackend().Show(hwnd, false);
  // Done while the records still exist, so the window that had the capture gets its
  // WM_CAPTURECHANGED.
  if (had_capture) ReleaseCapture();
  // WM_DESTROY goes from the parent down and WM_NCDESTROY from the innermost children up, so a
  // parent's WM_NCDESTROY comes after those of its children.
  for (HWND h : order) CallProc(h, WM_DESTROY, 0, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) CallProc(*it, WM_NCDESTROY, 0, 0);
  Removed r;
  {
    std::lock_guard<std::mutex> l(m.mu);
    r = RemoveRecords(order);
  }
  FinishRemoval(std::move(r));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  return m.Find(hwnd) != nullptr;
}

// 32-bit form: bits 0-19 slot + 1, bits 20-30 the generation's low 11 bits.
LONG HandleToLong(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  if (!m.Find(hwnd)) return 0;
  const auto v = reinterpret_cast<std::uintptr_t>(hwnd);
  const std::uint32_t slot1 = static_cast<std::uint32_t>(v & 0xFFFFFFFFu);
  if (slot1 >= (1u << 20)) return 0;
  const std::uint32_t generation = static_cast<std::uint32_t>(v >> 32);
  return static_cast<LONG>(((generation & 0x7FFu) << 20) | slot1);
}

HWND LongToHandle(LONG value) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  const auto v = static_cast<std::uint32_t>(value);
  const std::uint32_t slot1 = v & 0xFFFFFu;
  if (value <= 0 || slot1 == 0 || slot1 > m.slots.size()) return nullptr;
  const Slot& s = m.slots[slot1 - 1];
  if (!s.window || (s.generation & 0x7FFu) != (v >> 20)) return nullptr;
  return Manager::MakeHandle(slot1 - 1, s.generation);
}

WndProc SetWindowProc(HWND hwnd, WndProc proc) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return {};
  WndProc old = w->proc ? *w->proc : WndProc{};
  // A new object is stored and the old one is left unchanged, since a thread may be running it at
  // this moment.
  w->proc = std::make_shared<const WndProc>(std::move(proc));
  // A copy for the caller to pass to CallWindowProc. It is empty when the window is unknown or had
  // no procedure.
  return old;
}

LRESULT CallWindowProc(const WndProc& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // An empty function, as SetWindowProc may have returned, goes to the default handling.
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

// Supplies the behaviour of messages that a procedure passes on. Cases that read the record copy
// what they need under the lock and release it before they send, show or draw.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Manager& m = M();
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // In Win32 the lowest four bits of this value are used by the system, so they are masked off
      // before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          break;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
      }
      return 0;
    case WM_ERASEBKGND: {
      std::shared_ptr<Surface> surface;
      COLORREF c;
      {
        std::lock_guard<std::mutex> l(m.mu);
        Window* w = m.Find(hwnd);
        // The 0 tells BeginPaint that nothing was erased, and it passes that on to the painter.
        if (!w || !w->class_background) return 0;
        surface = w->surface;
        c = w->background;
      }
      // Surface pixels have red in bits 16 to 23, green in 8 to 15 and blue lowest, so red 1,
      // green 2 and blue 3 give 0x00010203.
      std::uint32_t px = (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
                         (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
      AutoLock sl(surface->lock());
      // Fills the whole surface and not just the update area.
      std::fill_n(surface->pixels(), static_cast<std::size_t>(surface->width()) * surface->height(), px);
      return 1;
    }
    case WM_PAINT: {
      // Paints nothing, but BeginPaint clears the pending area. Without that PeekMessage would
      // produce WM_PAINT again and again.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard<std::mutex> l(m.mu);
        Window* w = m.Find(hwnd);
        if (!w) return FALSE;
        parent = w->parent;
        cursor = w->class_cursor;
      }
      // The parent is asked first, and through it the parents above. A nonzero answer means that
      // the cursor is settled and this window's class cursor is not used.
      if (parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (cursor) SetCursor(cursor);
      return cursor != nullptr;
    }
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(hwnd, &p);
      // WM_CONTEXTMENU carries screen coordinates, so the point is converted before it is sent.
      SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_CONTEXTMENU: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> l(m.mu);
        if (Window* w = m.Find(hwnd)) parent = w->parent;
      }
      // Climbs from parent to parent until a procedure does not pass it on. wParam still names the
      // window that was clicked.
      if (parent) SendMessage(parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    }
    default:
      return 0;
  }
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_USERDATA:
      return w->user_data;
    case GWLP_ID:
      return w->id;
  }
  return 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      // Keeps the visibility bit as it was. Showing and hiding go through ShowWindow, which also
      // tells the back end and marks the window for painting.
      w->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->ex_style);
      w->ex_style = static_cast<DWORD>(value);
      break;
    case GWLP_USERDATA:
      old = w->user_data;
      w->user_data = value;
      break;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      break;
  }
  return old;
}

// Works out the new state under the lock, then resizes and shows without it. The return value is
// the earlier visibility, not success.
BOOL ShowWindow(HWND hwnd, int cmd) {
  Manager& m = M();
  Backend& b = m.GetBackend();
  // Minimizing is treated as hiding; the rectangle and the maximized flag stay as they are.
  bool was_visible, show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
  RECT target{};
  WPARAM size_type = SIZE_RESTORED;
  bool resize = false;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    was_visible = w->style & WS_VISIBLE;
    // Done only on the change to maximized. A second SW_MAXIMIZE would otherwise store the
    // maximized rectangle as the one to go back to.
    if (cmd == SW_MAXIMIZE && !w->maximized) {
      w->restore_rect = w->rect;
      w->maximized = true;
      if (Window* p = w->parent ? m.Find(w->parent) : nullptr) {
        // A maximized child fills its parent's client area, so its position is (0, 0) there;
        // another window fills the screen.
        target = {0, 0, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top};
      } else {
        SIZE s = b.ScreenSize();
        target = {0, 0, s.cx, s.cy};
      }
      size_type = SIZE_MAXIMIZED;
      resize = true;
    } else if ((cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && w->maximized) {
      w->maximized = false;
      target = w->restore_rect;
      resize = true;
    }
    if (show) {
      w->style |= WS_VISIBLE;
      // The surface may be out of date after the time spent hidden, so a newly shown window is
      // painted in full.
      if (!was_visible) InvalidateLocked(w, nullptr, true);
    } else {
      w->style &= ~WS_VISIBLE;
    }
  }
  // Resized before it is shown, so it appears at its final size.
  if (resize) ApplyRect(hwnd, target, size_type, true);
  if (show != was_visible) b.Show(hwnd, show);
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  return m.Visible(hwnd);
}

BOOL IsZoomed(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  return w && w->maximized;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  if (!IsWindow(hwnd)) return FALSE;
  ApplyRect(hwnd, {x, y, x + std::max(width, 0), y + std::max(height, 0)}, SIZE_RESTORED, true);
  // ApplyRect marks the window for painting on a change of size only; this adds the full area for
  // plain moves too.
  if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  Manager& m = M();
  RECT r;
  bool raise = false;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Right and bottom shift before left and top are overwritten: a window from 10 to 110 moved
      // to x 30 gets right 110 + 20 = 130.
      r.right += x - r.left;
      r.bottom += y - r.top;
      r.left = x;
      r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    if (!(flags & SWP_NOZORDER)) {
      if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
      raise = insert_after == HWND_TOP || insert_after == HWND_TOPMOST;
      // Only children have a kept order, with the first in the list on top. Other windows are
      // raised by the back end below.
      if (Window* p = w->parent ? m.Find(w->parent) : nullptr) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
        if (insert_after == HWND_BOTTOM)
          c.push_back(hwnd);
        else
          c.insert(c.begin(), hwnd);
      }
    }
  }
  // With both flags set the rectangle is unchanged and ApplyRect is skipped.
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) ApplyRect(hwnd, r, SIZE_RESTORED, true);
  if (raise) m.GetBackend().Raise(hwnd);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !rect) return FALSE;
  // The record keeps a single rectangle and no frame, so this has the same size as the client
  // rectangle and differs in its origin alone.
  POINT o = m.Origin(hwnd);
  *rect = {o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  if (!m.Find(hwnd) || !pt) return FALSE;
  POINT o = m.Origin(hwnd);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  if (!m.Find(hwnd) || !pt) return FALSE;
  POINT o = m.Origin(hwnd);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

HWND GetParent(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return nullptr;
  // A window without a parent reports its owner, so a result here does not prove a child relation;
  // IsChild does.
  return w->parent ? w->parent : w->owner;
}

HWND SetParent(HWND hwnd, HWND new_parent) {
  Manager& m = M();
  HWND old;
  RECT r;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    Window* np = new_parent ? m.Find(new_parent) : nullptr;
    if (!w || (new_parent && !np)) return nullptr;
    // A window cannot become a descendant of itself.
    for (HWND a = new_parent; a; a = m.Find(a) ? m.Find(a)->parent : nullptr)
      if (a == hwnd) return nullptr;
    old = w->parent;
    // Taken out of the old parent's list before it joins another, so it is listed under one parent
    // at most.
    if (Window* op = old ? m.Find(old) : nullptr)
      op->children.erase(std::remove(op->children.begin(), op->children.end(), hwnd), op->children.end());
    w->parent = new_parent;
    if (np) {
      np->children.insert(np->children.begin(), hwnd);
      w->style = (w->style | WS_CHILD) & ~WS_POPUP;
    } else {
      w->style &= ~WS_CHILD;
    }
    // The numbers stay as they are and are read in the new parent's coordinates from now on; no
    // WM_MOVE is sent.
    r = w->rect;
  }
  m.GetBackend().Reparent(hwnd, new_parent, r);
  return old;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return nullptr;
  switch (cmd) {
    case GW_OWNER:
      return w->owner;
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_HWNDNEXT: {
      // Siblings are in z-order, top first. Windows without a parent come in slot order.
      std::vector<HWND> siblings = w->parent ? m.Find(w->parent)->children : m.TopLevel();
      auto it = std::find(siblings.begin(), siblings.end(), hwnd);
      return it != siblings.end() && it + 1 != siblings.end() ? *(it + 1) : nullptr;
    }
  }
  return nullptr;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  // Goes up the parent chain, so any depth counts, but a window is not its own child. Owners are
  // not followed.
  for (Window* w = m.Find(hwnd); w && w->parent; w = m.Find(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

// Lists the windows first and calls fn without the lock, so fn may create, move or destroy
// windows. Those destroyed meanwhile are skipped and new ones are not seen. A false return from fn
// stops the walk and is passed on.
BOOL EnumChildWindows(HWND parent, const std::function<BOOL(HWND)>& fn) {
  std::vector<HWND> all;
  {
    Manager& m = M();
    std::lock_guard<std::mutex> l(m.mu);
    if (parent) {
      if (!m.Find(parent)) return FALSE;
      m.Subtree(parent, &all);
      // Subtree puts the window itself first, and it is not one of its own children.
      all.erase(all.begin());
    } else {
      all = m.TopLevel();
    }
  }
  for (HWND h : all)
    if (IsWindow(h) && !fn(h)) return FALSE;
  return TRUE;
}

HWND FindWindowEx(HWND parent, HWND child_after, const char* class_name, const char* title) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  std::vector<HWND> list;
  if (parent) {
    Window* p = m.Find(parent);
    if (!p) return nullptr;
    list = p->children;
  } else {
    list = m.TopLevel();
  }
  auto it = list.begin();
  // Continues behind child_after, so a caller can step through the matches by passing in the last
  // result. A handle that is not in the list ends the search.
  if (child_after) {
    it = std::find(list.begin(), list.end(), child_after);
    if (it == list.end()) return nullptr;
    ++it;
  }
  for (; it != list.end(); ++it) {
    Window* w = m.Find(*it);
    // A null name or title matches anything; both comparisons are exact, including case.
    if (w && (!class_name || w->class_name == class_name) && (!title || w->title == title)) return *it;
  }
  return nullptr;
}

BOOL SetWindowText(HWND hwnd, const char* text) {
  Manager& m = M();
  std::string t = text ? text : "";
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    w->title = t;
  }
  // Works with the copy, because the record may be gone once the lock is released.
  m.GetBackend().SetTitle(hwnd, t);
  return TRUE;
}

namespace {
// Copies what fits and ends it with a zero byte: "abcdef" into a buffer of 4 gives "abc" and
// returns 3. The result does not count the zero, and a missing or empty buffer gives 0.
int CopyOut(const std::string& s, char* buffer, int max_count) {
  if (!buffer || max_count <= 0) return 0;
  int n = std::min<int>(static_cast<int>(s.size()), max_count - 1);
  std::memcpy(buffer, s.data(), static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}
}  // namespace

int GetWindowText(HWND hwnd, char* buffer, int max_count) {
  std::string t = GetWindowTextString(hwnd);
  return CopyOut(t, buffer, max_count);
}

std::string GetWindowTextString(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  return w ? w->title : std::string();
}

int GetClassName(HWND hwnd, char* buffer, int max_count) {
  std::string c;
  {
    Manager& m = M();
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return 0;
    c = w->class_name;
  }
  return CopyOut(c, buffer, max_count);
}

std::shared_ptr<Surface> GetWindowSurface(HWND hwnd) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  // The shared pointer keeps the pixels usable for the caller even after the window is destroyed.
  return w ? w->surface : nullptr;
}

// ---- Messages ----

namespace {
BOOL PostEntry(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, void* block) {
  Manager& m = M();
  // Without a window the message goes to the calling thread. The queue is fetched here because
  // CurrentQueue may take the lock itself.
  std::shared_ptr<Queue> q = hwnd ? nullptr : CurrentQueue();
  std::lock_guard<std::mutex> l(m.mu);
  if (hwnd) {
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    q = w->queue;
  }
  if (!q->alive) return FALSE;
  Entry e;
  e.msg = {hwnd, msg, wParam, lParam, timeGetTime(), m.cursor_pos};
  e.block = block;
  q->posted.push_back(e);
  q->ready.Set();
  return TRUE;
}
}  // namespace

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostEntry(hwnd, msg, wParam, lParam, nullptr);
}

// Posts a message whose lParam is the block, and takes over the block in either case. On success
// the queue owns it until PeekMessage removes the entry and the receiver has to free it. On
// failure it is freed here, so the caller must not touch it after a FALSE.
BOOL PostMessageWithBlock(HWND hwnd, UINT msg, WPARAM wParam, void* block) {
  if (PostEntry(hwnd, msg, wParam, reinterpret_cast<LPARAM>(block), block)) return TRUE;
  NotifyBlockFree(block);
  return FALSE;
}

BOOL PostThreadMessage(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM lParam) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  auto it = m.queues.find(thread_id);
  // Threads that have not used a queue yet are unknown here, as the map is filled by CurrentQueue.
  if (it == m.queues.end() || !it->second->alive) return FALSE;
  Entry e;
  e.msg = {nullptr, msg, wParam, lParam, timeGetTime(), m.cursor_pos};
  it->second->posted.push_back(e);
  it->second->ready.Set();
  return TRUE;
}

// For a window of this thread the procedure is called directly. For another thread the message
// joins that thread's sent list and this one waits until it has been handled. Call it without the
// manager's lock. It returns 0 for an unknown window, which looks the same as a handler that
// returned 0.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Manager& m = M();
  auto q = CurrentQueue();
  auto s = std::make_shared<SentMessage>();
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return 0;
    if (w->queue != q) {
      if (!w->queue->alive) return 0;
      s->hwnd = hwnd;
      s->msg = msg;
      s->wParam = wParam;
      s->lParam = lParam;
      w->queue->sent.push_back(s);
      // Two events, because the receiver may be waiting in either of two places: sent_ready wakes
      // it inside its own SendMessage, ready wakes it in MsgWaitForMultipleObjects.
      w->queue->sent_ready.Set();
      w->queue->ready.Set();
    } else {
      // The empty pointer marks a call on the same thread, to be made once the lock is released.
      s.reset();
    }
  }
  if (!s) return CallProc(hwnd, msg, wParam, lParam);
  // Wait for the reply, handling what is sent to this thread meanwhile.
  while (WaitForMultiple({&s->done, &q->sent_ready}, INFINITE) != WAIT_OBJECT_0) DeliverSent(q.get());
  // done comes first in the wait, so a finished reply ends the loop even while more sent messages
  // are waiting; those stay for the next retrieval.
  std::lock_guard<std::mutex> l(m.mu);
  return s->result;
}

void PostQuitMessage(int exit_code) {
  auto q = CurrentQueue();
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  // A second call before WM_QUIT is retrieved just replaces the exit code.
  q->quit = true;
  q->quit_code = exit_code;
  q->ready.Set();
}

// Looks for the first message that passes the filters and returns at once if there is none. Each
// round delivers sent messages, then searches under the lock. Back-end changes met in the input
// queue are carried out here, so a call that returns FALSE may still have run window procedures.
BOOL PeekMessage(MSG* out, HWND filter, UINT min, UINT max, UINT remove) {
  Manager& m = M();
  auto q = CurrentQueue();
  if (filter && filter != HWND_THREAD_ONLY) {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(filter);
    // A window that is unknown or belongs to another thread has nothing in this queue.
    if (!w || w->queue != q) return FALSE;
  }
  bool removing = remove & PM_REMOVE;
  for (;;) {
    DeliverSent(q.get());
    Entry run;
    bool have_run = false;
    MSG found{};
    bool have = false;
    {
      std::lock_guard<std::mutex> l(m.mu);
      for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (Matches(it->msg.hwnd, filter) && InRange(it->msg.message, min, max)) {
          found = it->msg;
          if (removing) q->posted.erase(it);  // the receiver owns a block from here on
          have = true;
          break;
        }
      }
      // Comes after the posted messages, so those posted before PostQuitMessage are still
      // retrieved. A look without PM_REMOVE leaves the flag set.
      if (!have && q->quit && InRange(WM_QUIT, min, max)) {
        found = {nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, timeGetTime(), m.cursor_pos};
        if (removing) q->quit = false;
        have = true;
      }
      if (!have) {
        for (auto it = q->input.begin(); it != q->input.end(); ++it) {
          if (!Matches(it->msg.hwnd, filter)) continue;
          // Carried out whatever the message range and even without PM_REMOVE, since the entry is
          // not itself a message. Only the window filter holds it back.
          if (it->kind != Entry::kMessage) {
            run = *it;
            q->input.erase(it);
            have_run = true;
            break;
          }
          if (InRange(it->msg.message, min, max)) {
            found = it->msg;
            if (removing) q->input.erase(it);
            have = true;
            break;
          }
        }
      }
      // Made up from the window's record and not removed by retrieval. It comes back until
      // BeginPaint or ValidateRect clears the area, and it waits until no matching posted or input
      // message is left.
      if (!have && !have_run && InRange(WM_PAINT, min, max)) {
        for (std::uint32_t i = 0; i < m.slots.size() && !have; ++i) {
          if (!m.NeedsPaint(i, q.get())) continue;
          HWND h = Manager::MakeHandle(i, m.slots[i].generation);
          if (!Matches(h, filter)) continue;
          found = {h, WM_PAINT, 0, 0, timeGetTime(), m.cursor_pos};
          have = true;
        }
      }
      if (!have && !have_run && InRange(WM_TIMER, min, max)) {
        ULONGLONG now = MonotonicMs();
        Timer* due = nullptr;
        // Picks the timer that has been due the longest, so one with a short period cannot starve
        // the others.
        for (Timer& t : q->timers)
          if (t.due_ms <= now && Matches(t.hwnd, filter) && (!due || t.due_ms < due->due_ms)) due = &t;
        if (due) {
          found = {due->hwnd, WM_TIMER, due->id, 0, timeGetTime(), m.cursor_pos};
          if (removing) {
            // Counted from now and not from the old due time, so missed periods melt into one
            // message: period 100, due at 1000 and read at 1350 gives one WM_TIMER and the next at
            // 1450.
            due->due_ms = now + due->period_ms;
            m.ArmTimer(q.get());
          }
          have = true;
        }
      }
      // Cleared only when nothing at all is waiting. Work that this call's filter left out keeps
      // the event set.
      if (!have && !have_run && !m.HasWork(q.get())) q->ready.Reset();
    }
    if (have_run) {
      // Runs handlers, which may change any queue or window, so the search starts again from the
      // top.
      RunEntry(run);
      continue;
    }
    if (!have) return FALSE;
    // Lets the window set its cursor before the caller sees the move. A move that is only looked
    // at does not trigger this.
    if (removing && found.message == WM_MOUSEMOVE && found.hwnd)
      SendMessage(found.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(found.hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    if (out) *out = found;
    return TRUE;
  }
}

// Waits until PeekMessage finds something. The result is 1 for a message, 0 for WM_QUIT and -1 for
// a filter window that is not this thread's, so a loop has to test for more than nonzero.
BOOL GetMessage(MSG* msg, HWND filter, UINT min, UINT max) {
  if (filter && filter != HWND_THREAD_ONLY) {
    Manager& m = M();
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(filter);
    if (!w || w->queue != q) return -1;
  }
  MSG local;
  if (!msg) msg = &local;
  while (!PeekMessage(msg, filter, min, max, PM_REMOVE)) {
    // The filter window may have been destroyed by a handler during the search; no message for it
    // could come any more.
    if (filter && filter != HWND_THREAD_ONLY && !IsWindow(filter)) return -1;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

// Turns the press of a simple key into a WM_CHAR: key 65 gives 'A' with Shift and 97, 'a',
// without. Digits, space, Return, Backspace, Escape and Tab keep their code, and other keys give
// nothing. The character is posted, and posted messages are retrieved before input, so it arrives
// ahead of the next key.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  UINT vk = static_cast<UINT>(msg->wParam);
  WPARAM ch = 0;
  if ((vk >= '0' && vk <= '9') || vk == VK_SPACE) ch = vk;
  if (vk >= 'A' && vk <= 'Z') ch = (GetKeyState(VK_SHIFT) & 0x8000) ? vk : vk + ('a' - 'A');
  if (vk == VK_RETURN || vk == VK_BACK || vk == VK_ESCAPE || vk == VK_TAB) ch = vk;
  if (!ch) return FALSE;
  return PostMessage(msg->hwnd, WM_CHAR, ch, msg->lParam);
}

namespace {

// The manager's own posted message: lParam names a task of PostWindowTask.
constexpr UINT kTaskMessage = 0x03FE;

struct Tasks {
  std::mutex lock;
  std::map<LPARAM, std::function<void()>> pending;
  LPARAM next = 1;
};

Tasks& TheTasks() {
  static Tasks* tasks = new Tasks;  // posted from threads that outlive main
  return *tasks;
}

}  // namespace

bool window_internal::PostWindowTask(HWND hwnd, std::function<void()> task) {
  Tasks& t = TheTasks();
  LPARAM id;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    id = t.next++;
    t.pending.emplace(id, std::move(task));
  }
  if (PostMessage(hwnd, kTaskMessage, 0, id)) return true;
  std::lock_guard<std::mutex> hold(t.lock);
  t.pending.erase(id);
  return false;
}

window_internal::NativeDnd* window_internal::ActiveNativeDnd() { return M().GetBackend().Dnd(); }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == kTaskMessage) {
    std::function<void()> task;
    {
      Tasks& t = TheTasks();
      std::lock_guard<std::mutex> hold(t.lock);
      auto it = t.pending.find(msg->lParam);
      if (it == t.pending.end()) return 0;
      task = std::move(it->second);
      t.pending.erase(it);
    }
    task();
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetQueueStatus(UINT flags) {
  Manager& m = M();
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> l(m.mu);
  DWORD s = 0;
  if (!q->sent.empty()) s |= QS_SENDMESSAGE;
  // The pending quit counts as a posted message.
  if (!q->posted.empty() || q->quit) s |= QS_POSTMESSAGE;
  for (const Entry& e : q->input) s |= e.msg.message >= WM_KEYFIRST && e.msg.message <= WM_KEYLAST ? QS_KEY : QS_MOUSE;
  ULONGLONG now = MonotonicMs();
  for (const Timer& t : q->timers)
    if (t.due_ms <= now) s |= QS_TIMER;
  for (std::uint32_t i = 0; i < m.slots.size(); ++i)
    if (m.NeedsPaint(i, q.get())) s |= QS_PAINT;
  // Reports what is waiting now and removes nothing. The flags select which kinds the caller hears
  // about.
  return s & flags;
}

BOOL WaitMessage() { return MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT) != WAIT_FAILED; }

// Waits for the caller's objects or for something to retrieve from this thread's queue. Results
// below count name an object, and count itself means the queue. Two queue objects are added to the
// list, and WaitForMultiple takes 64, so up to 62 of the caller's fit.
DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, BOOL wait_all, DWORD timeout_ms,
                                DWORD /*wake_mask*/) {
  if (wait_all || (count && !objects)) return WAIT_FAILED;
  Manager& m = M();
  auto q = CurrentQueue();
  std::vector<Waitable*> all(objects, objects + count);
  // Added behind the caller's objects, so their indexes in the result need no conversion and they
  // win when both are ready.
  all.push_back(&q->ready);
  all.push_back(&q->timer_due);
  ULONGLONG start = MonotonicMs();
  for (;;) {
    DWORD left = INFINITE;
    if (timeout_ms != INFINITE) {
      ULONGLONG spent = MonotonicMs() - start;
      left = spent >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - spent);
    }
    DWORD r = WaitForMultiple(std::span<Waitable* const>(all.data(), all.size()), left);
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED) return r;
    if (r < WAIT_OBJECT_0 + count) return r;
    std::lock_guard<std::mutex> l(m.mu);
    // The signal alone proves nothing: the event may be left over from work that is already done.
    // The records decide.
    if (m.HasWork(q.get())) return WAIT_OBJECT_0 + count;
    // A stale signal: clear it and wait again.
    q->ready.Reset();
    // Clears the expired descriptor and sets it for the next timer. It and the reset above happen
    // under the lock that posting threads hold, so no new message is missed.
    m.ArmTimer(q.get());
    if (left == 0) return WAIT_TIMEOUT;
  }
}

// ---- Painting ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  // A window that is being destroyed will not be painted again.
  if (!w || w->destroying) return FALSE;
  InvalidateLocked(w, rect, erase);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return FALSE;
  if (!rect) {
    w->update_pending = false;
    w->erase = false;
    return TRUE;
  }
  // The update area is kept as one rectangle: validating a band across it shrinks it.
  RECT& u = w->update;
  // With {0,0,100,100} pending, validating {0,0,100,40} moves the top to 40. A band through the
  // middle, or a corner, would not leave a rectangle and changes nothing. Covering the whole area
  // leaves top 100 and bottom 0, which is empty.
  if (rect->left <= u.left && rect->right >= u.right) {
    if (rect->top <= u.top) u.top = std::max(u.top, rect->bottom);
    if (rect->bottom >= u.bottom) u.bottom = std::min(u.bottom, rect->top);
  } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
    if (rect->left <= u.left) u.left = std::max(u.left, rect->right);
    if (rect->right >= u.right) u.right = std::min(u.right, rect->left);
  }
  if (Empty(u)) w->update_pending = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL /*erase*/) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->update_pending ? w->update : RECT{0, 0, 0, 0};
  return w->update_pending;
}

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  // Sent straight to the procedure and so ahead of anything queued; with no area pending nothing
  // is sent.
  if (GetUpdateRect(hwnd, nullptr, FALSE)) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Starts a repaint: takes over the pending area, has the background erased if that was asked for,
// and reports both in ps.
BOOL BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Manager& m = M();
  bool erase;
  RECT area;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    erase = w->erase;
    area = w->update_pending ? w->update : RECT{0, 0, 0, 0};
    // Cleared before anything is drawn, so an area invalidated while painting counts as new and
    // leads to another WM_PAINT.
    w->update_pending = false;
    w->erase = false;
  }
  bool erased = erase && SendMessage(hwnd, WM_ERASEBKGND, 0, 0) != 0;
  // The first field asks the painter to erase, and is true only if erasing was due and
  // WM_ERASEBKGND returned 0.
  if (ps) *ps = {erase && !erased, area};
  return TRUE;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT*) { return IsWindow(hwnd); }

// ---- Timers ----

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, void*) {
  Manager& m = M();
  std::shared_ptr<Queue> q = hwnd ? nullptr : CurrentQueue();
  std::lock_guard<std::mutex> l(m.mu);
  if (hwnd) {
    Window* w = m.Find(hwnd);
    if (!w || w->destroying) return 0;
    q = w->queue;
  } else {
    // The id passed in is ignored for a thread timer; the caller has to keep the returned one for
    // KillTimer.
    id = q->next_thread_timer_id++;
  }
  UINT period = std::max(elapse_ms, kMinTimerMs);
  ULONGLONG due = MonotonicMs() + period;
  auto it =
      std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // The same window and id restart the existing timer with the new period and do not add a second
  // one.
  if (it != q->timers.end()) {
    it->period_ms = period;
    it->due_ms = due;
  } else {
    q->timers.push_back({hwnd, id, period, due});
  }
  m.ArmTimer(q.get());
  // 0 means failure, so a window timer with id 0 returns 1 while its record and its messages keep
  // id 0.
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Manager& m = M();
  std::shared_ptr<Queue> q = hwnd ? nullptr : CurrentQueue();
  std::lock_guard<std::mutex> l(m.mu);
  if (hwnd) {
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    q = w->queue;
  }
  auto it =
      std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  // WM_TIMER is made from this list at retrieval, so once the record is gone no further one is
  // produced for it.
  q->timers.erase(it);
  m.ArmTimer(q.get());
  return TRUE;
}

// ---- Input state ----

namespace {
// A field of the calling thread's queue, read under the lock.
template <class T>
T QueueField(T Queue::*field) {
  // Fetched before the lock is taken, as CurrentQueue may need the lock itself.
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> l(M().mu);
  return (*q).*field;
}
}  // namespace

HWND SetCapture(HWND hwnd) {
  Manager& m = M();
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    // Capture belongs to a thread's queue, so only windows of the calling thread can take it.
    if (!w || w->queue != q) return nullptr;
    old = q->capture;
    q->capture = hwnd;
  }
  // Sent after the new capture is in place, so a handler that calls GetCapture sees the new
  // window.
  if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  m.GetBackend().GrabPointer(hwnd);
  return old;
}

BOOL ReleaseCapture() {
  Manager& m = M();
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> l(m.mu);
    old = q->capture;
    // Cleared before the message below goes out. A handler that calls ReleaseCapture again finds
    // nothing and does not send a second WM_CAPTURECHANGED.
    q->capture = nullptr;
  }
  if (old) {
    m.GetBackend().GrabPointer(nullptr);
    SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() { return QueueField(&Queue::capture); }

// Moves the keyboard focus within the calling thread, where nullptr takes it away. The old window
// hears WM_KILLFOCUS first, then the new one WM_SETFOCUS, each with the other window in wParam. A
// nullptr result can mean failure or that nothing had the focus.
HWND SetFocus(HWND hwnd) {
  Manager& m = M();
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> l(m.mu);
    if (hwnd) {
      Window* w = m.Find(hwnd);
      if (!w || w->queue != q) return nullptr;
    }
    old = q->focus;
    // Setting the same window again sends no messages.
    if (old == hwnd) return old;
    q->focus = hwnd;
  }
  if (old) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) {
    m.GetBackend().SetFocus(hwnd);
    SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() { return QueueField(&Queue::focus); }

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  M().GetBackend().Raise(hwnd);
  return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  Manager& m = M();
  // The back end may know better than the last input; it is asked before the lock is taken.
  if (m.GetBackend().QueryCursorPos(pt)) return TRUE;
  std::lock_guard<std::mutex> l(m.mu);
  *pt = m.cursor_pos;
  return TRUE;
}

short GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  auto q = CurrentQueue();
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  // The set top bit makes the short negative, so test it with & 0x8000 or for less than zero. The
  // toggle state of keys is not kept.
  return q->key_down[static_cast<std::size_t>(vk)] ? static_cast<short>(0x8000) : 0;
}

UINT GetDoubleClickTime() { return kDoubleClickMs; }

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return M().GetBackend().ScreenSize().cx;
    case SM_CYSCREEN:
      return M().GetBackend().ScreenSize().cy;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return kDoubleClickBox;
  }
  return 0;
}

HCURSOR LoadCursor(void* instance, int id) {
  static const int kKnown[] = {IDC_ARROW,  IDC_IBEAM,  IDC_WAIT,    IDC_CROSS, IDC_SIZENWSE, IDC_SIZENESW,
                               IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL, IDC_NO,    IDC_HAND};
  // Only the listed system cursors exist; an instance or another id gives nullptr.
  if (instance || std::find(std::begin(kKnown), std::end(kKnown), id) == std::end(kKnown)) return nullptr;
  return CursorHandle(id);
}

HCURSOR SetCursor(HCURSOR cursor) {
  Manager& m = M();
  auto q = CurrentQueue();
  HCURSOR old;
  HWND target;
  {
    std::lock_guard<std::mutex> l(m.mu);
    old = q->cursor;
    q->cursor = cursor;
    // The window that shows the cursor: the one with the capture, else the one the last mouse
    // input went to.
    target = q->capture ? q->capture : q->mouse_window;
  }
  // The back end hears of real changes only. With no target yet the handle is just remembered for
  // GetCursor.
  if (old != cursor && target) m.GetBackend().SetCursor(target, CursorId(cursor));
  return old;
}

HCURSOR GetCursor() { return QueueField(&Queue::cursor); }

int CursorId(HCURSOR cursor) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(cursor)); }

// ---- Menus ----

namespace {
HMENU NewMenu() {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  std::uintptr_t id = m.next_menu++;
  // Indexing the map creates the empty menu. Numbering starts at 1, so a handle is not null.
  m.menus[id];
  return reinterpret_cast<HMENU>(id);
}
// Requires mu. The pointer survives the adding of other menus, since map entries stay in place,
// but not the removal of this one.
Menu* FindMenu(HMENU h) {
  auto it = M().menus.find(reinterpret_cast<std::uintptr_t>(h));
  return it == M().menus.end() ? nullptr : &it->second;
}
}  // namespace

HMENU CreatePopupMenu() { return NewMenu(); }
HMENU CreateMenu() { return NewMenu(); }

BOOL AppendMenu(HMENU menu, UINT flags, std::uintptr_t id_or_submenu, const char* text) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Menu* mu = FindMenu(menu);
  if (!mu) return FALSE;
  Menu::Item item{flags, 0, text && !(flags & MF_SEPARATOR) ? text : "", nullptr};
  if (flags & MF_POPUP) {
    item.sub = reinterpret_cast<HMENU>(id_or_submenu);
    // The submenu has to exist already, so menus are built from the inside out.
    if (!FindMenu(item.sub)) return FALSE;
  } else {
    item.id = static_cast<UINT>(id_or_submenu);
  }
  mu->items.push_back(item);
  return TRUE;
}

namespace {
// The item at pos, nullptr for a bad menu or position. Requires mu.
const Menu::Item* MenuItemAt(HMENU menu, int pos) {
  Menu* mu = FindMenu(menu);
  if (!mu || pos < 0 || pos >= static_cast<int>(mu->items.size())) return nullptr;
  return &mu->items[static_cast<std::size_t>(pos)];
}
}  // namespace

HMENU GetSubMenu(HMENU menu, int pos) {
  std::lock_guard<std::mutex> l(M().mu);
  const Menu::Item* item = MenuItemAt(menu, pos);
  return item ? item->sub : nullptr;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> l(M().mu);
  Menu* mu = FindMenu(menu);
  // -1 tells an unknown menu from an empty one.
  return mu ? static_cast<int>(mu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
  std::lock_guard<std::mutex> l(M().mu);
  const Menu::Item* item = MenuItemAt(menu, pos);
  // A submenu entry has no id of its own and gives the same value as a bad position.
  return item && !item->sub ? item->id : 0xFFFFFFFFu;
}

std::string GetMenuString(HMENU menu, int pos) {
  std::lock_guard<std::mutex> l(M().mu);
  const Menu::Item* item = MenuItemAt(menu, pos);
  return item ? item->text : std::string();
}

// Destroys a menu and the submenus below it with a work list in place of recursion. A submenu that
// was destroyed earlier, or is reached twice, is no longer found and is skipped.
BOOL DestroyMenu(HMENU menu) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  std::vector<HMENU> todo{menu};
  bool found = false;
  while (!todo.empty()) {
    HMENU h = todo.back();
    todo.pop_back();
    Menu* mu = FindMenu(h);
    if (!mu) continue;
    found = true;
    // The submenus are noted before the erase, which ends the life of mu and its items.
    for (const auto& item : mu->items)
      if (item.sub) todo.push_back(item.sub);
    m.menus.erase(reinterpret_cast<std::uintptr_t>(h));
  }
  return found;
}

// Shows a menu and returns the choice or posts it as WM_COMMAND. Under the lock the items are
// copied and the display is recorded for LastShownPopupMenu; the wait for the user runs without
// it, so other threads can go on working with windows and menus.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  Manager& m = M();
  UINT choice = 0;
  bool scripted = false;
  std::vector<window_internal::MenuLine> lines;
  std::vector<UINT> choosable;  // enabled command items of this menu
  {
    std::lock_guard<std::mutex> l(m.mu);
    Menu* mu = FindMenu(menu);
    if (!mu || !m.Find(owner)) return FALSE;
    ShownPopupMenu shown;
    for (const auto& item : mu->items) {
      bool separator = item.flags & MF_SEPARATOR;
      bool enabled = !item.sub && !separator && !(item.flags & (MF_GRAYED | MF_DISABLED));
      // The record for LastShownPopupMenu has command items only, grayed ones included, without
      // separators and submenus.
      if (!item.sub && !separator) shown.items.emplace_back(item.id, item.text);
      if (enabled) choosable.push_back(item.id);
      lines.push_back({item.text, item.id, separator, enabled, (item.flags & MF_CHECKED) != 0});
    }
    shown.at = {x, y};
    shown.owner = owner;
    shown.flags = flags;
    shown.count = m.last_menu.count + 1;
    m.last_menu = shown;
    // A scripted answer takes the place of the back end, which then shows nothing.
    if (!m.menu_script.empty()) {
      choice = m.menu_script.front();
      m.menu_script.pop_front();
      scripted = true;
    }
  }
  if (!scripted && !m.GetBackend().TrackMenu(lines, {x, y}, &choice)) choice = 0;
  // Applies to scripted answers as well: an id that is unknown, grayed or disabled counts as a
  // dismissed menu.
  if (std::find(choosable.begin(), choosable.end(), choice) == choosable.end()) choice = 0;
  // With this flag nothing is posted and 0 means dismissed. Without it the result is TRUE even if
  // nothing was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  if (choice) PostMessage(owner, WM_COMMAND, choice, 0);
  return TRUE;
}

// Adds one answer for a coming TrackPopupMenu; several are used in the order in which they were
// added.
void ScriptPopupMenuChoice(UINT id) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  m.menu_script.push_back(id);
}

void ClearPopupMenuScript() {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  m.menu_script.clear();
}

ShownPopupMenu LastShownPopupMenu() {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  return m.last_menu;
}

// ---- Input ----

bool InjectMouseMove(HWND hwnd, POINT client, WPARAM modifiers) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  return QueueMouse(m, hwnd, WM_MOUSEMOVE, client, modifiers, false, 0);
}

bool InjectMouseButton(HWND hwnd, MouseButton button, bool down, POINT client, WPARAM modifiers) {
  // Indexed by the value of button, so the rows have to stay in the order of MouseButton.
  static const struct {
    UINT vk, down, up;
  } kButtons[] = {{VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP},
                  {VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP},
                  {VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP}};
  const auto& b = kButtons[static_cast<int>(button)];
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return false;
  // Recorded before QueueMouse reads it, so the message's button flags already show the new state.
  // It is stored with the queue of hwnd, even if the capture sends the message to another window.
  w->queue->key_down[b.vk] = down;
  return QueueMouse(m, hwnd, down ? b.down : b.up, client, modifiers, false, 0);
}

bool InjectMouseWheel(HWND hwnd, POINT client, int delta, WPARAM modifiers) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  return QueueMouse(m, hwnd, WM_MOUSEWHEEL, client, modifiers, true, delta);
}

bool InjectKey(HWND hwnd, UINT vk, bool down) {
  Manager& m = M();
  std::lock_guard<std::mutex> l(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || vk > 255) return false;
  Queue* q = w->queue.get();
  bool was_down = q->key_down[vk];
  q->key_down[vk] = down;
  // Keys go to the focus window of that thread, and to the window they were reported for only when
  // there is none.
  HWND target = q->focus && m.Find(q->focus) ? q->focus : hwnd;
  Entry e;
  // lParam: repeat count 1; bit 30 the previous state; bit 31 set on release.
  LPARAM lp = 1 | (was_down ? (1 << 30) : 0) | (down ? 0 : static_cast<LPARAM>(0x80000000u));
  // In the low 32 bits a first press has 0x00000001, a repeated one 0x40000001 and the release
  // 0xC0000001.
  e.msg = {target, down ? WM_KEYDOWN : WM_KEYUP, vk, lp, timeGetTime(), m.cursor_pos};
  q->input.push_back(e);
  q->ready.Set();
  return true;
}

// Keeps the position and changes the size only. The lock is released before InjectConfigure, which
// takes it again.
bool InjectResize(HWND hwnd, int width, int height) {
  RECT r;
  {
    Manager& m = M();
    std::lock_guard<std::mutex> l(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return false;
    r = w->rect;
  }
  r.right = r.left + std::max(width, 0);
  r.bottom = r.top + std::max(height, 0);
  return InjectConfigure(hwnd, r);
}

// Only queues the change: the record, the surface and the messages follow when the owning thread
// next retrieves messages, so GetWindowRect gives the old values until then.
bool InjectConfigure(HWND hwnd, const RECT& rect) {
  Entry e;
  e.kind = Entry::kConfigure;
  e.rect = rect;
  return QueueEntry(hwnd, e);
}

bool InjectClose(HWND hwnd) {
  Entry e;
  e.kind = Entry::kClose;
  return QueueEntry(hwnd, e);
}

// ---- Back-end details ----

unsigned long GetNativeWindowId(HWND hwnd) { return M().GetBackend().NativeId(hwnd); }

// Returns the window's picture as the back end has it, or puts it together from the surfaces. The
// layers are listed under the manager's lock, and the pixels are copied afterwards under one
// surface lock at a time. The shared pointers keep the surfaces alive in between.
bool ReadWindowImage(HWND hwnd, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  Manager& m = M();
  if (!pixels || !width || !height || !IsWindow(hwnd)) return false;
  if (m.GetBackend().ReadImage(hwnd, pixels, width, height)) return true;
  // Compose: the window's surface, then each visible descendant over it.
  struct Layer {
    std::shared_ptr<Surface> surface;
    POINT origin;
  };
  std::vector<Layer> layers;
  POINT base;
  {
    std::lock_guard<std::mutex> l(m.mu);
    base = m.Origin(hwnd);
    // Children are kept top first: paint them bottom first.
    std::function<void(HWND)> walk = [&](HWND h) {
      Window* w = m.Find(h);
      // A hidden window leaves out its whole subtree.
      if (!w || !(w->style & WS_VISIBLE)) return;
      layers.push_back({w->surface, m.Origin(h)});
      for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) walk(*it);
    };
    Window* root = m.Find(hwnd);
    // The window asked for is the first layer even if it is hidden itself; it gives the picture
    // its size.
    layers.push_back({root->surface, base});
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) walk(*it);
  }
  {
    Surface& s = *layers.front().surface;
    AutoLock sl(s.lock());
    *width = s.width();
    *height = s.height();
    pixels->assign(s.pixels(), s.pixels() + static_cast<std::size_t>(s.width()) * s.height());
  }
  for (std::size_t i = 1; i < layers.size(); ++i) {
    Surface& s = *layers[i].surface;
    AutoLock sl(s.lock());
    // The layer's offset from the window asked for. The loops clip on each side: with ox = -5 they
    // start at x = 5, which lands in column 0, and they stop at the picture's edge.
    int ox = layers[i].origin.x - base.x, oy = layers[i].origin.y - base.y;
    for (int y = std::max(0, -oy); y < s.height() && y + oy < *height; ++y)
      for (int x = std::max(0, -ox); x < s.width() && x + ox < *width; ++x)
        (*pixels)[static_cast<std::size_t>(y + oy) * *width + (x + ox)] = s.Pixel(x, y);
  }
  return true;
}

}  // namespace plat
