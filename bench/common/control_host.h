// Shared by the benchmarks that host controls: properties and methods by
// name through IDispatch, and the message pump the host thread runs.
#pragma once

#include <algorithm>
#include <string>

#include "plat/com_object.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

namespace bench {

inline plat::HRESULT PutText(plat::IDispatch* control, const char16_t* name, const std::string& text) {
  using namespace plat;
  OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
  DISPID id = 0;
  HRESULT hr = control->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  Variant v(text);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &put, 1, 1};
  return control->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

inline plat::HRESULT CallMethod(plat::IDispatch* control, const char16_t* name) {
  using namespace plat;
  OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
  DISPID id = 0;
  HRESULT hr = control->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  return control->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
}

// Dispatches this thread's messages for duration_ms.
inline void Pump(plat::DWORD duration_ms) {
  using namespace plat;
  const DWORD start = timeGetTime();
  for (;;) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    const DWORD spent = timeGetTime() - start;
    if (spent >= duration_ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, duration_ms - spent, QS_ALLINPUT);
  }
}

}  // namespace bench
