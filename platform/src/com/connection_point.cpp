/*
 * Keeps the event sinks connected to a container and calls them when an event fires. Advise stores
 * each sink with a cookie and one reference, which Unadvise or the destructor gives back. The
 * point has no reference count of its own: it shares the container's, so holding either keeps both
 * alive.
 */
#include "plat/com_events.h"
#include "plat/com_object.h"

namespace plat {

// The container is stored without AddRef; a counted reference would make it keep itself alive.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID event_iid)
    : container_(container), iid_(event_iid) {}

PLAT_CALLS_FOREIGN_OBJECTS ConnectionPoint::~ConnectionPoint() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  return ComAnswer(riid == IID_IUnknown || riid == IID_IConnectionPoint ? this : nullptr, ppv);
}
ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  container_->AddRef();
  return S_OK;
}

PLAT_CALLS_FOREIGN_OBJECTS HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  void* p = nullptr;
  // Either answer is used as an IDispatch, so iid_ must name an interface derived from it. The
  // reference gained here is the one sinks_ holds.
  if (FAILED(sink->QueryInterface(iid_, &p)) && FAILED(sink->QueryInterface(IID_IDispatch, &p)))
    return CONNECT_E_CANNOTCONNECT;
  // The counter wraps to 0 after 0xFFFFFFFF and stays there, so cookies are not reused.
  if (next_cookie_ == 0) {  // all cookies used
    static_cast<IDispatch*>(p)->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  *cookie = next_cookie_++;
  sinks_.emplace_back(*cookie, static_cast<IDispatch*>(p));
  return S_OK;
}

PLAT_CALLS_FOREIGN_OBJECTS HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
    if (it->first == cookie) {
      IDispatch* sink = it->second;
      // Erased before Release, since the sink's cleanup may call back into this point and change
      // sinks_.
      sinks_.erase(it);
      sink->Release();
      return S_OK;
    }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

PLAT_CALLS_FOREIGN_OBJECTS void ConnectionPoint::Fire(DISPID id, DISPPARAMS* params) {
  IConnectionPointContainer* container = container_;
  container->AddRef();
  // Handlers may connect or disconnect sinks during Invoke, so the loop walks a copy of the
  // cookies and looks each one up again. If sink 1 disconnects sink 2, sink 2 is skipped; a sink
  // added meanwhile waits for the next event.
  std::vector<DWORD> cookies;
  cookies.reserve(sinks_.size());
  for (const auto& s : sinks_) cookies.push_back(s.first);
  for (DWORD cookie : cookies) {
    IDispatch* sink = nullptr;
    for (const auto& s : sinks_)
      if (s.first == cookie) sink = s.second;
    if (!sink) continue;  // disconnected by an earlier sink
    // Keeps the sink alive if its own handler disconnects it.
    sink->AddRef();
    VARIANT result;
    VariantInit(&result);
    // The returned HRESULT is ignored, so one failing sink does not stop the rest.
    sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result, nullptr, nullptr);
    VariantClear(&result);
    sink->Release();
  }
  container->Release();  // may delete this point with its container
}

}  // namespace plat
