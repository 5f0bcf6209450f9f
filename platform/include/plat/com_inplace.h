// Minimal in-place activation: an embedded object that shows itself as a
// child window inside its container's window.
//
// The container gives the object a client site (IOleClientSite, which also
// answers IOleInPlaceSite) and asks it to activate with DoVerb. The object
// asks the site whether it may activate in place (CanInPlaceActivate), tells
// it that it does (OnInPlaceActivate), asks for the parent window (GetWindow)
// and for its rectangles in that window (GetWindowContext), then creates its
// window there. The container moves it with IOleInPlaceObject::SetObjectRects;
// InPlaceDeactivate destroys the window and tells the site
// (OnInPlaceDeactivate); Close deactivates too. Only what the hosts and the
// control use is here: no frames, menus, accelerators or UI tools.
#pragma once

#include "plat/com_base.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/surface.h"

namespace plat {

inline constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceObject{0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleWindow{0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceSite{0x00000119, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Verbs of IOleObject::DoVerb.
inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

// IOleObject::Close options (the object keeps no document, so all act alike).
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;

inline constexpr DWORD DVASPECT_CONTENT = 1;

inline constexpr HRESULT OLEOBJ_E_NOVERBS = static_cast<HRESULT>(0x80040180u);
inline constexpr HRESULT OLEOBJ_E_INVALIDVERB = static_cast<HRESULT>(0x80040181u);
inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010u);
inline constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);

class IOleWindow : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOleWindow;
  // The window of the site (its container's window) or of the active object.
  virtual HRESULT GetWindow(HWND* hwnd) = 0;

 protected:
  ~IOleWindow() = default;
};

class IOleClientSite : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOleClientSite;
  // The object asks the container to make it visible (scroll it into view).
  virtual HRESULT ShowObject() = 0;

 protected:
  ~IOleClientSite() = default;
};

class IOleInPlaceSite : public IOleWindow {
 public:
  static constexpr const IID& kIid = IID_IOleInPlaceSite;
  // S_OK when the object may activate in place, S_FALSE when not.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // The object's position and clip rectangles in the site's window (client
  // coordinates of GetWindow's window).
  virtual HRESULT GetWindowContext(RECT* pos, RECT* clip) = 0;
  virtual HRESULT OnUIDeactivate() = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  // The object asks for a new position; the site answers with SetObjectRects.
  virtual HRESULT OnPosRectChange(const RECT* pos) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  static constexpr const IID& kIid = IID_IOleInPlaceObject;
  // Destroys the object's window; S_OK also when it was not active.
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // Moves the object's window to pos (client coordinates of the parent).
  virtual HRESULT SetObjectRects(const RECT* pos, const RECT* clip) = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleObject : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOleObject;
  // Keeps a reference to site (nullptr releases the one held).
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW and OLEIVERB_PRIMARY activate in
  // place (site, else the client site; parent and pos, else what the site
  // says), OLEIVERB_UIACTIVATE also takes the focus, OLEIVERB_HIDE hides the
  // window. OLEOBJ_E_INVALIDVERB for any other verb.
  virtual HRESULT DoVerb(LONG verb, IOleClientSite* site, HWND parent, const RECT* pos) = 0;
  // Deactivates; the object stays usable and can be activated again.
  virtual HRESULT Close(DWORD save_option) = 0;
  // The extent in 0.01 mm; DVASPECT_CONTENT only.
  virtual HRESULT SetExtent(DWORD aspect, const SIZE* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZE* size) = 0;

 protected:
  ~IOleObject() = default;
};

// A container's site for one embedded object, for hosts and tests. It lives
// on the heap (reference counted) and lends itself to the object as client
// site and in-place site, with parent as the window and the rectangle given
// here as the object's position and clip. The site keeps a plain pointer to
// the object between Activate and Close: the host holds the object itself.
class InPlaceSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  InPlaceSite(HWND parent, RECT pos);
  static ComPtr<InPlaceSite> Create(HWND parent, RECT pos);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Sets this site as object's client site and runs DoVerb(verb).
  HRESULT Activate(IUnknown* object, LONG verb = OLEIVERB_INPLACEACTIVATE);
  // IOleInPlaceObject::InPlaceDeactivate of the object (S_FALSE without one).
  HRESULT Deactivate();
  // Moves the object: the new position and clip, passed on while active.
  HRESULT Move(RECT pos);
  // IOleObject::Close and SetClientSite(nullptr); forgets the object.
  HRESULT Close();

  bool active() const { return active_; }
  bool ui_active() const { return ui_active_; }
  int activations() const { return activations_; }
  int deactivations() const { return deactivations_; }
  RECT pos() const { return pos_; }
  HWND parent() const { return parent_; }
  // The object's window while active (IOleInPlaceObject::GetWindow).
  HWND ObjectWindow();
  // Answer of CanInPlaceActivate (S_OK unless set).
  void set_can_activate(HRESULT hr) { can_activate_ = hr; }

  // IOleWindow / IOleClientSite / IOleInPlaceSite.
  HRESULT GetWindow(HWND* hwnd) override;
  HRESULT ShowObject() override { return S_OK; }
  HRESULT CanInPlaceActivate() override { return can_activate_; }
  HRESULT OnInPlaceActivate() override;
  HRESULT OnUIActivate() override;
  HRESULT GetWindowContext(RECT* pos, RECT* clip) override;
  HRESULT OnUIDeactivate() override;
  HRESULT OnInPlaceDeactivate() override;
  HRESULT OnPosRectChange(const RECT* pos) override;

 private:
  ~InPlaceSite() = default;
  ComRefCount refs_;
  HWND parent_;
  RECT pos_;
  IUnknown* object_ = nullptr;
  HRESULT can_activate_ = S_OK;
  bool active_ = false, ui_active_ = false;
  int activations_ = 0, deactivations_ = 0;
};

}  // namespace plat
