// SingleInterfaceObject: the IUnknown of an object that answers one
// interface besides IUnknown and counts its own references (starting at 1,
// deleted by the last Release). For helper objects that no module counts:
// data objects, drop targets.
#pragma once

#include "plat/com_object.h"

namespace plat {

template <class Interface, const IID& kIid>
class SingleInterfaceObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == kIid ? static_cast<Interface*>(this) : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }

 protected:
  SingleInterfaceObject() { refs_.Increment(); }
  virtual ~SingleInterfaceObject() = default;

 private:
  ComRefCount refs_;
};

}  // namespace plat
