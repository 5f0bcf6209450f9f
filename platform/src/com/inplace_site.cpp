/*
 * Hosts one embedded object inside a parent window. Activate gives the object this site and runs a
 * verb; the object then reports back through the On... methods, which keep the active flags and
 * counters. Those flags decide whether Move and ObjectWindow talk to the object. Close ends the
 * relationship and detaches the site.
 */
#include "plat/com_inplace.h"

namespace plat {

InPlaceSite::InPlaceSite(HWND parent, RECT pos) : parent_(parent), pos_(pos) {}

ComPtr<InPlaceSite> InPlaceSite::Create(HWND parent, RECT pos) { return ComPtr<InPlaceSite>(new InPlaceSite(parent, pos)); }

HRESULT InPlaceSite::QueryInterface(REFIID riid, void** ppv) {
  IUnknown* found = nullptr;
  // The class has two IUnknown bases, and COM identity needs the same pointer for each
  // IID_IUnknown query, so that one is always answered through IOleClientSite.
  if (riid == IID_IUnknown || riid == IID_IOleClientSite)
    found = static_cast<IOleClientSite*>(this);
  else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
    found = static_cast<IOleInPlaceSite*>(this);
  return ComAnswer(found, ppv);
}

ULONG InPlaceSite::AddRef() { return refs_.Increment(); }

ULONG InPlaceSite::Release() {
  ULONG left;
  if (refs_.Decrement(&left)) delete this;
  return left;
}

HRESULT InPlaceSite::Activate(IUnknown* object, LONG verb) {
  if (!object) return E_POINTER;
  ComPtr<IOleObject> ole;
  HRESULT hr = object->QueryInterface(IID_IOleObject, ole.PutVoid());
  if (FAILED(hr)) return hr;
  object_ = object;
  // The site must be set before DoVerb, since the object may call back into it while the verb
  // runs. object_ stays set if either call fails, so Close can still detach.
  if (FAILED(hr = ole->SetClientSite(this))) return hr;
  return ole->DoVerb(verb, this, parent_, &pos_);
}

HRESULT InPlaceSite::Deactivate() {
  if (!object_) return S_FALSE;
  ComPtr<IOleInPlaceObject> in_place;
  const HRESULT hr = object_->QueryInterface(IID_IOleInPlaceObject, in_place.PutVoid());
  return FAILED(hr) ? hr : in_place->InPlaceDeactivate();
}

// The rectangle is stored even while nothing is active, so the next activation and
// GetWindowContext use it.
HRESULT InPlaceSite::Move(RECT pos) {
  pos_ = pos;
  if (!object_ || !active_) return S_OK;
  ComPtr<IOleInPlaceObject> in_place;
  const HRESULT hr = object_->QueryInterface(IID_IOleInPlaceObject, in_place.PutVoid());
  return FAILED(hr) ? hr : in_place->SetObjectRects(&pos_, &pos_);
}

HRESULT InPlaceSite::Close() {
  if (!object_) return S_FALSE;
  ComPtr<IOleObject> ole;
  HRESULT hr = object_->QueryInterface(IID_IOleObject, ole.PutVoid());
  // Cleared before the object is closed, so a callback made during Close finds no object and Move
  // does nothing. The local ole pointer keeps the object alive meanwhile.
  object_ = nullptr;
  if (FAILED(hr)) return hr;
  hr = ole->Close(OLECLOSE_NOSAVE);
  // Done even when Close failed: by COM convention the object holds a reference to its site until
  // told to drop it.
  ole->SetClientSite(nullptr);
  return hr;
}

HWND InPlaceSite::ObjectWindow() {
  if (!object_ || !active_) return nullptr;
  ComPtr<IOleInPlaceObject> in_place;
  HWND hwnd = nullptr;
  if (SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, in_place.PutVoid()))) in_place->GetWindow(&hwnd);
  return hwnd;
}

HRESULT InPlaceSite::GetWindow(HWND* hwnd) {
  if (!hwnd) return E_POINTER;
  *hwnd = parent_;
  return parent_ ? S_OK : E_FAIL;
}

HRESULT InPlaceSite::OnInPlaceActivate() {
  active_ = true;
  ++activations_;
  return S_OK;
}

HRESULT InPlaceSite::OnUIActivate() {
  ui_active_ = true;
  return S_OK;
}

HRESULT InPlaceSite::GetWindowContext(RECT* pos, RECT* clip) {
  if (!pos || !clip) return E_POINTER;
  *pos = *clip = pos_;
  return S_OK;
}

HRESULT InPlaceSite::OnUIDeactivate() {
  ui_active_ = false;
  return S_OK;
}

HRESULT InPlaceSite::OnInPlaceDeactivate() {
  active_ = ui_active_ = false;
  ++deactivations_;
  return S_OK;
}

HRESULT InPlaceSite::OnPosRectChange(const RECT* pos) {
  if (!pos) return E_POINTER;
  return Move(*pos);
}

}  // namespace plat
