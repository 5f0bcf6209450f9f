// A sink of the control's events for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plat/com_object.h"
#include "quenlark/quenlark_ctrl.h"

namespace quenlark {

// Records events with their argument types in declared order.
class EventSink final : public IDispatch {
 public:
  struct Call {
    DISPID id;
    std::vector<VARTYPE> types;
    std::vector<std::string> shown;
  };
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    const bool mine = riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IQuenlarkCtrlEvents;
    return ComAnswer(mine ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Call c{id, {}, {}};
    for (UINT i = p->cArgs; i-- > 0;) {
      c.types.push_back(p->rgvarg[i].vt);
      c.shown.push_back(VariantToDisplay(p->rgvarg[i]));
    }
    calls.push_back(c);
    if (on_event) on_event();
    if (on_invoke) on_invoke(id, p);
    return S_OK;
  }
  std::vector<Call> calls;
  std::function<void()> on_event;
  // Sees each event's arguments (reversed, as DISPPARAMS holds them) and may
  // change the by-reference ones, as a host's handler does.
  std::function<void(DISPID, DISPPARAMS*)> on_invoke;

 private:
  ComRefCount refs_;
};

}  // namespace quenlark
