#include "window/x11_dnd.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dnd/dnd_internal.h"
#include "dnd/xdnd_wire.h"
#include "plat/clipboard.h"
#include "plat/com_single.h"
#include "plat/dnd.h"

namespace plat::window_internal {

constexpr auto kAnswerWait = std::chrono::seconds(2);

xdnd::Message Msg(xdnd::Kind kind, ::Window from) {
  xdnd::Message m;
  m.kind = kind;
  m.window = static_cast<std::uint32_t>(from);
  return m;
}

class XdndEngine final : public NativeDnd {
 public:
  XdndEngine(Display* dpy, X11Windows windows) : dpy_(dpy), w_(std::move(windows)) {
    auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
    aware_ = atom("XdndAware"), enter_ = atom("XdndEnter"), position_ = atom("XdndPosition");
    status_ = atom("XdndStatus"), leave_ = atom("XdndLeave"), drop_ = atom("XdndDrop");
    finished_ = atom("XdndFinished"), selection_ = atom("XdndSelection"), type_list_ = atom("XdndTypeList");
    copy_ = atom("XdndActionCopy"), move_ = atom("XdndActionMove"), proxy_ = atom("XdndProxy");
    targets_ = atom("TARGETS"), utf8_ = atom("UTF8_STRING"), text_utf8_ = atom("text/plain;charset=utf-8");
    property_ = atom("QUENLARK_DND");
  }

  // ---- target ----

  void SetDropTarget(HWND hwnd, bool registered) override {
    const ::Window x = w_.xid(hwnd);
    if (!x) return;
    const long version = xdnd::kVersion;
    for (::Window target : {x, w_.top_level(x)}) {
      if (!target || !w_.hwnd(target)) continue;
      if (registered)
        XChangeProperty(dpy_, target, aware_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
      else if (target == x)
        XDeleteProperty(dpy_, target, aware_);
    }
    XFlush(dpy_);
  }

  bool HandleEvent(XEvent& e) {
    if (e.type == SelectionNotify) return OnSelectionNotify(e.xselection);
    if (e.type == SelectionRequest) return OnSelectionRequest(e.xselectionrequest);
    if (e.type != ClientMessage || e.xclient.format != 32) return false;
    const Atom t = e.xclient.message_type;
    const ::Window at = e.xclient.window;
    const long* d = e.xclient.data.l;
    if (t == enter_) {
      if (auto m = xdnd::Decode(xdnd::Kind::kEnter, d)) OnEnter(at, *m);
    } else if (t == position_) {
      if (auto m = xdnd::Decode(xdnd::Kind::kPosition, d)) OnPosition(at, *m);
    } else if (t == leave_) {
      if (auto m = xdnd::Decode(xdnd::Kind::kLeave, d)) OnLeave(*m);
    } else if (t == drop_) {
      if (auto m = xdnd::Decode(xdnd::Kind::kDrop, d)) OnDrop(at, *m);
    } else if (t == status_) {
      if (auto m = xdnd::Decode(xdnd::Kind::kStatus, d)) OnStatus(*m);
    } else if (t == finished_) {
      if (auto m = xdnd::Decode(xdnd::Kind::kFinished, d)) OnFinished(*m);
    } else {
      return false;
    }
    return true;
  }

  // ---- source ----

  void SourceMove(HWND tracker, POINT pt, const std::vector<UINT>& formats, IDataObject* data, DWORD allowed,
                  DWORD* effect) override {
    const ::Window own = w_.xid(tracker);
    if (!own) return;
    ::Window target = 0, send_to = 0;
    FindAware(pt, &target, &send_to);
    std::unique_lock<std::mutex> hold(out_lock_);
    if (!out_.owner) {
      out_.owner = own;
      XSetSelectionOwner(dpy_, selection_, own, CurrentTime);
    }
    out_.data = ComPtr<IDataObject>(data);
    out_.formats = formats;
    if (target != out_.target) {
      if (out_.target) SendLocked(out_.send_to, leave_, Msg(xdnd::Kind::kLeave, own));
      out_.target = target, out_.send_to = send_to, out_.accepted = false, out_.action = 0;
      if (target) {
        xdnd::Message m = Msg(xdnd::Kind::kEnter, own);
        const std::vector<Atom> types = OfferedAtoms(formats);
        for (Atom a : types) m.types.push_back(static_cast<std::uint32_t>(a));
        m.type_list = types.size() > 3;
        if (m.type_list)
          XChangeProperty(dpy_, own, type_list_, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
        SendLocked(send_to, enter_, m);
      }
    }
    if (target) {
      xdnd::Message m = Msg(xdnd::Kind::kPosition, own);
      m.x = pt.x, m.y = pt.y, m.time = CurrentTime;
      m.action = static_cast<std::uint32_t>(allowed & DROPEFFECT_MOVE ? move_ : copy_);
      SendLocked(send_to, position_, m);
    }
    *effect = out_.target && out_.accepted ? EffectOf(out_.action) & allowed : DROPEFFECT_NONE;
  }

  void SourceLeave() override {
    std::lock_guard<std::mutex> hold(out_lock_);
    if (out_.target) SendLocked(out_.send_to, leave_, Msg(xdnd::Kind::kLeave, out_.owner));
    EndSourceLocked();
  }

  bool SourceOverForeign() const override {
    std::lock_guard<std::mutex> hold(out_lock_);
    return out_.target != 0;
  }

  bool SourceDrop(DWORD* effect) override {
    std::unique_lock<std::mutex> hold(out_lock_);
    *effect = DROPEFFECT_NONE;
    if (!out_.target) return false;
    if (!out_.accepted) {
      SendLocked(out_.send_to, leave_, Msg(xdnd::Kind::kLeave, out_.owner));
      EndSourceLocked();
      return false;
    }
    xdnd::Message m = Msg(xdnd::Kind::kDrop, out_.owner);
    m.time = CurrentTime;
    out_.finished = false;
    SendLocked(out_.send_to, drop_, m);
    const bool done = out_cv_.wait_for(hold, kAnswerWait, [&] { return out_.finished; });
    if (done && out_.finish_accepted) *effect = EffectOf(out_.action);
    EndSourceLocked();
    return done && out_.finish_accepted;
  }

 private:
  // A drag coming in: its types, the window under it and what it answered.
  struct Incoming {
    ::Window source = 0;
    ::Window aware = 0;  // our window the messages come to
    std::vector<std::pair<UINT, Atom>> formats;
    HWND posted_to = nullptr;  // the reader thread's: where the last position went
    HWND over = nullptr;        // the rest: the target's thread's
    ComPtr<IDropTarget> target;
    ComPtr<IDataObject> data;
    DWORD effect = DROPEFFECT_NONE;
  };

  // The data of an incoming drag, fetched by converting XdndSelection.
  class SelectionData final : public SingleInterfaceObject<IDataObject, IID_IDataObject> {
   public:
    SelectionData(XdndEngine& engine, std::vector<std::pair<UINT, Atom>> formats, ::Window requestor,
                  std::uint32_t time)
        : engine_(engine), formats_(std::move(formats)), requestor_(requestor), time_(time) {}
    HRESULT GetData(UINT format, std::vector<std::uint8_t>* data) override {
      if (!data) return E_POINTER;
      for (const auto& [f, atom] : formats_)
        if (f == format) return engine_.Convert(atom, requestor_, time_, data) ? S_OK : E_FAIL;
      return DV_E_FORMATETC;
    }
    HRESULT QueryGetData(UINT format) override {
      for (const auto& [f, atom] : formats_)
        if (f == format) return S_OK;
      return DV_E_FORMATETC;
    }
    HRESULT EnumFormats(std::vector<UINT>* formats) override {
      if (!formats) return E_POINTER;
      formats->clear();
      for (const auto& [f, atom] : formats_) formats->push_back(f);
      return S_OK;
    }

   private:
    XdndEngine& engine_;
    std::vector<std::pair<UINT, Atom>> formats_;
    ::Window requestor_;
    std::uint32_t time_;
  };

  // A drag going out.
  struct Outgoing {
    ::Window owner = 0, target = 0, send_to = 0;
    bool accepted = false, finished = false, finish_accepted = false;
    Atom action = 0;
    ComPtr<IDataObject> data;
    std::vector<UINT> formats;
  };

  DWORD EffectOf(Atom action) const {
    return action == move_ ? DROPEFFECT_MOVE : action == copy_ ? DROPEFFECT_COPY : action ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }
  Atom ActionOf(DWORD effect) const { return effect & DROPEFFECT_MOVE ? move_ : effect & DROPEFFECT_COPY ? copy_ : 0; }

  void Send(::Window to, Atom type, const xdnd::Message& m) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy_;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    long data[5];
    xdnd::Encode(m, data);
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(dpy_, to, False, NoEventMask, &e);
    XFlush(dpy_);
  }
  void SendLocked(::Window to, Atom type, const xdnd::Message& m) { Send(to, type, m); }

  // The format of an offered type: the text types are CF_TEXT, a registered
  // format's name is that format; 0 for anything else.
  UINT FormatOf(Atom atom) {
    if (atom == utf8_ || atom == text_utf8_ || atom == XA_STRING) return CF_TEXT;
    char* name = XGetAtomName(dpy_, atom);
    if (!name) return 0;
    const std::string text(name);
    XFree(name);
    for (UINT id = kFirstRegisteredClipboardFormat;; ++id) {
      const std::string known = GetClipboardFormatName(id);
      if (known.empty()) return 0;
      if (known == text) return id;
    }
  }
  std::vector<Atom> OfferedAtoms(const std::vector<UINT>& formats) {
    std::vector<Atom> atoms;
    for (UINT f : formats) {
      if (f == CF_TEXT) {
        atoms.insert(atoms.end(), {utf8_, text_utf8_, XA_STRING});
      } else {
        const std::string name = GetClipboardFormatName(f);
        if (!name.empty()) atoms.push_back(XInternAtom(dpy_, name.c_str(), False));
      }
    }
    return atoms;
  }

  std::vector<Atom> ReadTypeList(::Window source) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    std::vector<Atom> out;
    if (XGetWindowProperty(dpy_, source, type_list_, 0, static_cast<long>(xdnd::kMaxTypes), False, XA_ATOM, &type,
                           &format, &items, &after, &bytes) == Success && bytes) {
      for (std::uint32_t a : xdnd::DecodeTypeList(bytes, items, format)) out.push_back(a);
    }
    if (bytes) XFree(bytes);
    return out;
  }

  void OnEnter(::Window at, const xdnd::Message& m) {
    std::vector<Atom> types;
    if (m.type_list)
      types = ReadTypeList(m.window);
    else
      for (std::uint32_t a : m.types) types.push_back(a);
    auto in = std::make_shared<Incoming>();
    in->source = m.window;
    in->aware = at;
    for (Atom a : types)
      if (UINT f = FormatOf(a)) {
        bool seen = false;
        for (const auto& [g, b] : in->formats) seen = seen || g == f;
        if (!seen) in->formats.emplace_back(f, a);
      }
    std::shared_ptr<Incoming> old;
    {
      std::lock_guard<std::mutex> hold(in_lock_);
      old = std::move(in_);
      in_ = in;
    }
    if (old) LeaveTarget(old);
  }

  void OnPosition(::Window at, const xdnd::Message& m) {
    std::shared_ptr<Incoming> in = Current(m.window);
    if (!in) return;
    const POINT pt{m.x, m.y};
    const auto [hwnd, target] = dnd_internal::DropTargetAt(pt, false);
    const DWORD allowed = m.action == move_ ? DROPEFFECT_MOVE | DROPEFFECT_COPY : DROPEFFECT_COPY;
    if (!hwnd) {
      LeaveTarget(in);
      ReplyStatus(*in, at, DROPEFFECT_NONE);
      return;
    }
    in->posted_to = hwnd;
    const std::uint32_t time = m.time;
    const bool posted = PostWindowTask(hwnd, [this, in, hwnd = hwnd, target = target, pt, allowed, at, time] {
      const POINTL p{pt.x, pt.y};
      DWORD effect = allowed;
      if (in->over != hwnd) {
        if (in->target) in->target->DragLeave();
        in->over = hwnd;
        in->target = target;
        in->data.Reset();
        in->data = ComPtr<IDataObject>(new SelectionData(*this, in->formats, in->aware, time));
        in->data->Release();  // the ComPtr holds the one reference
        if (FAILED(target->DragEnter(in->data.get(), 0, p, &effect))) effect = DROPEFFECT_NONE;
      } else if (FAILED(target->DragOver(0, p, &effect))) {
        effect = DROPEFFECT_NONE;
      }
      in->effect = effect & allowed;
      ReplyStatus(*in, at, in->effect);
    });
    if (!posted) ReplyStatus(*in, at, DROPEFFECT_NONE);
  }

  void OnLeave(const xdnd::Message& m) {
    std::shared_ptr<Incoming> in;
    {
      std::lock_guard<std::mutex> hold(in_lock_);
      if (!in_ || in_->source != m.window) return;
      in = std::move(in_);
    }
    LeaveTarget(in);
  }

  void OnDrop(::Window at, const xdnd::Message& m) {
    std::shared_ptr<Incoming> in;
    {
      std::lock_guard<std::mutex> hold(in_lock_);
      if (!in_ || in_->source != m.window) return;
      in = std::move(in_);
    }
    auto finish = [this, in, at](bool accepted, DWORD effect) {
      xdnd::Message f = Msg(xdnd::Kind::kFinished, at);
      f.accept = accepted;
      f.action = static_cast<std::uint32_t>(ActionOf(effect));
      Send(in->source, finished_, f);
    };
    if (!in->posted_to || !PostWindowTask(in->posted_to, [in, finish] {
          if (!in->target) return finish(false, DROPEFFECT_NONE);
          if (in->effect == DROPEFFECT_NONE) {
            in->target->DragLeave();
            return finish(false, DROPEFFECT_NONE);
          }
          DWORD effect = in->effect;
          if (FAILED(in->target->Drop(in->data.get(), 0, POINTL{0, 0}, &effect))) effect = DROPEFFECT_NONE;
          in->target.Reset();
          finish(effect != DROPEFFECT_NONE, effect);
        }))
      finish(false, DROPEFFECT_NONE);
  }

  std::shared_ptr<Incoming> Current(::Window source) {
    std::lock_guard<std::mutex> hold(in_lock_);
    return in_ && in_->source == source ? in_ : nullptr;
  }
  // DragLeave on the target's thread.
  void LeaveTarget(const std::shared_ptr<Incoming>& in) {
    if (in->posted_to)
      PostWindowTask(std::exchange(in->posted_to, nullptr), [in] {
        if (in->target) in->target->DragLeave();
        in->target.Reset();
        in->over = nullptr;
      });
  }
  void ReplyStatus(const Incoming& in, ::Window at, DWORD effect) {
    xdnd::Message s = Msg(xdnd::Kind::kStatus, at);
    s.accept = effect != DROPEFFECT_NONE;
    s.action = static_cast<std::uint32_t>(ActionOf(effect));
    Send(in.source, status_, s);
  }

  // Converts XdndSelection to atom for requestor; waits for the reply.
  bool Convert(Atom atom, ::Window requestor, std::uint32_t time, std::vector<std::uint8_t>* out) {
    std::unique_lock<std::mutex> hold(convert_lock_);
    ++convert_serial_;
    const unsigned serial = convert_serial_;
    convert_done_ = false;
    convert_ok_ = false;
    convert_requestor_ = requestor;
    XConvertSelection(dpy_, selection_, atom, property_, requestor, time ? time : CurrentTime);
    XFlush(dpy_);
    const bool answered = convert_cv_.wait_for(hold, kAnswerWait, [&] { return convert_done_ && serial == convert_serial_; });
    convert_requestor_ = 0;
    if (!answered || !convert_ok_) return false;
    *out = std::move(convert_bytes_);
    return true;
  }

  bool OnSelectionNotify(const XSelectionEvent& e) {
    if (e.selection != selection_) return false;
    std::vector<std::uint8_t> bytes;
    bool ok = false;
    if (e.property != None) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // Up to 64 MB; INCR transfers are not read.
      if (XGetWindowProperty(dpy_, e.requestor, e.property, 0, 16 * 1024 * 1024, True, AnyPropertyType, &type,
                             &format, &items, &after, &data) == Success && data && format == 8 &&
          type != XInternAtom(dpy_, "INCR", False)) {
        bytes.assign(data, data + items);
        ok = true;
      }
      if (data) XFree(data);
    }
    std::lock_guard<std::mutex> hold(convert_lock_);
    if (convert_requestor_ != e.requestor) return true;
    convert_bytes_ = std::move(bytes);
    convert_ok_ = ok;
    convert_done_ = true;
    convert_cv_.notify_all();
    return true;
  }

  bool OnSelectionRequest(const XSelectionRequestEvent& r) {
    if (r.selection != selection_) return false;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy_;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    ComPtr<IDataObject> data;
    std::vector<UINT> formats;
    {
      std::lock_guard<std::mutex> hold(out_lock_);
      if (r.owner == out_.owner) data = out_.data, formats = out_.formats;
    }
    if (data) {
      if (r.target == targets_) {
        std::vector<Atom> atoms = OfferedAtoms(formats);
        atoms.insert(atoms.begin(), targets_);
        XChangeProperty(dpy_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.xselection.property = property;
      } else if (const UINT format = FormatOf(r.target)) {
        std::vector<std::uint8_t> bytes;
        if (std::find(formats.begin(), formats.end(), format) != formats.end() && data->GetData(format, &bytes) == S_OK) {
          // The block's terminator stays behind: the property has its size.
          while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
          XChangeProperty(dpy_, r.requestor, property, r.target, 8, PropModeReplace, bytes.data(),
                          static_cast<int>(bytes.size()));
          reply.xselection.property = property;
        }
      }
    }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
    return true;
  }

  void OnStatus(const xdnd::Message& m) {
    std::lock_guard<std::mutex> hold(out_lock_);
    if (!out_.target || m.window != out_.target) return;
    out_.accepted = m.accept;
    out_.action = m.accept ? static_cast<Atom>(m.action) : 0;
  }
  void OnFinished(const xdnd::Message& m) {
    std::lock_guard<std::mutex> hold(out_lock_);
    if (!out_.target || m.window != out_.target) return;
    out_.finished = true;
    out_.finish_accepted = m.accept;
    if (m.accept && m.action) out_.action = static_cast<Atom>(m.action);
    out_cv_.notify_all();
  }
  void EndSourceLocked() {
    if (out_.owner) XSetSelectionOwner(dpy_, selection_, None, CurrentTime);
    XFlush(dpy_);
    out_ = Outgoing{};
  }

  // The drop-aware window under root point pt that is not ours, and where
  // its messages go (its XdndProxy, else itself).
  void FindAware(POINT pt, ::Window* target, ::Window* send_to) {
    *target = *send_to = 0;
    ::Window root = DefaultRootWindow(dpy_), at = root, child = 0;
    int x = pt.x, y = pt.y, cx = 0, cy = 0;
    for (int depth = 0; depth < 64; ++depth) {
      if (!XTranslateCoordinates(dpy_, root, at, pt.x, pt.y, &cx, &cy, &child) || !child) break;
      at = child;
      if (w_.hwnd(at)) return;  // ours: delivered in process
      if (Property(at, aware_)) {
        *target = at;
        const ::Window proxy = Property(at, proxy_);
        *send_to = proxy ? proxy : at;
        return;
      }
    }
    (void)x, (void)y;
  }
  // The first 32-bit item of a window's property; 0 when absent.
  unsigned long Property(::Window w, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(dpy_, w, name, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success && data && format == 32 && items == 1)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
  }

  Display* dpy_;
  X11Windows w_;
  Atom aware_, enter_, position_, status_, leave_, drop_, finished_, selection_, type_list_, copy_, move_, proxy_,
      targets_, utf8_, text_utf8_, property_;

  std::mutex in_lock_;
  std::shared_ptr<Incoming> in_;

  std::mutex convert_lock_;
  std::condition_variable convert_cv_;
  unsigned convert_serial_ = 0;
  bool convert_done_ = false, convert_ok_ = false;
  ::Window convert_requestor_ = 0;
  std::vector<std::uint8_t> convert_bytes_;

  mutable std::mutex out_lock_;
  std::condition_variable out_cv_;
  Outgoing out_;
};

XdndEnginePtr MakeXdndEngine(Display* dpy, X11Windows windows) {
  return XdndEnginePtr(new XdndEngine(dpy, std::move(windows)));
}
void XdndEngineDeleter::operator()(XdndEngine* engine) const { delete engine; }
NativeDnd* AsNativeDnd(XdndEngine* engine) { return engine; }
bool XdndHandleEvent(XdndEngine* engine, XEvent& event) { return engine && engine->HandleEvent(event); }

}  // namespace plat::window_internal
