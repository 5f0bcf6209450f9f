// Reference-counted objects, aggregation and class factories.
//
// An implementation class T derives from its interfaces and provides
//   IUnknown* InternalQueryInterface(REFIID riid);  // no AddRef; nullptr if absent
//   static ComModule& Module();                     // the module it lives in
//   using PrimaryInterface = ...;                   // the interface that is its IUnknown
// and leaves QueryInterface/AddRef/Release to one of the wrappers:
//   ComObject<T>     a plain object with its own count;
//   ComAggObject<T>  an aggregated object: its own IUnknown is the
//                    non-delegating inner unknown that only the outer object
//                    holds; every other interface of T delegates
//                    QueryInterface, AddRef and Release to the outer unknown.
// Each live object and each live class factory holds a lock on its module,
// which DllCanUnloadNow reads.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "plat/com_base.h"

namespace plat {

// Marks functions that call interfaces of objects which need not be C++
// objects (an outer unknown or a sink made by a host in another language):
// the sanitizer's dynamic type check cannot read their vtables.
#define PLAT_CALLS_FOREIGN_OBJECTS __attribute__((no_sanitize("vptr")))

inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IClassFactory : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The lock count of one module (objects, factories, LockServer calls).
class ComModule {
 public:
  void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
  long LockCount() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<long> count_{0};
};

// QueryInterface on top of a found interface pointer.
inline HRESULT ComAnswer(IUnknown* found, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = found;
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

// Reference count shared by the wrappers. Release sets the count to one
// while deleting so that AddRef/Release pairs inside a destructor do not
// delete twice.
class ComRefCount {
 public:
  ULONG Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // True when the caller must delete the object.
  bool Decrement(ULONG* left) {
    *left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (*left != 0) return false;
    count_.store(1, std::memory_order_relaxed);
    return true;
  }

 private:
  std::atomic<ULONG> count_{0};
};

template <class T>
class ComObject final : public T {
 public:
  template <class... A>
  explicit ComObject(A&&... args) : T(std::forward<A>(args)...) {
    T::Module().Lock();
  }
  ~ComObject() { T::Module().Unlock(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ComAnswer(this->InternalQueryInterface(riid), ppv); }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }

 private:
  ComRefCount refs_;
};

// T inside an aggregate: its interfaces delegate to the outer unknown.
template <class T>
class ComContainedObject final : public T {
 public:
  template <class... A>
  explicit ComContainedObject(IUnknown* outer, A&&... args) : T(std::forward<A>(args)...), outer_(outer) {}
  PLAT_CALLS_FOREIGN_OBJECTS HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return outer_->QueryInterface(riid, ppv);
  }
  PLAT_CALLS_FOREIGN_OBJECTS ULONG AddRef() override { return outer_->AddRef(); }
  PLAT_CALLS_FOREIGN_OBJECTS ULONG Release() override { return outer_->Release(); }

 private:
  IUnknown* outer_;  // not counted: the outer object owns us
};

template <class T>
class ComAggObject final : public IUnknown {
 public:
  template <class... A>
  explicit ComAggObject(IUnknown* outer, A&&... args) : inner_(outer, std::forward<A>(args)...) {
    T::Module().Lock();
  }
  ~ComAggObject() { T::Module().Unlock(); }

  // The non-delegating unknown: IID_IUnknown answers this object itself.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) return ComAnswer(this, ppv);
    return ComAnswer(inner_.InternalQueryInterface(riid), ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  T* Object() { return &inner_; }

 private:
  ComRefCount refs_;
  ComContainedObject<T> inner_;
};

// Creates T plain or, with an outer unknown, aggregated (which asks for
// IID_IUnknown: anything else is CLASS_E_NOAGGREGATION).
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  IUnknown* object = nullptr;
  try {
    if (outer)
      object = new ComAggObject<T>(outer);
    else
      object = static_cast<IUnknown*>(static_cast<typename T::PrimaryInterface*>(new ComObject<T>()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  object->AddRef();
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

template <class T>
class ClassFactory final : public IClassFactory {
 public:
  ClassFactory() { T::Module().Lock(); }
  ~ClassFactory() { T::Module().Unlock(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return CreateComInstance<T>(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      T::Module().Lock();
    else
      T::Module().Unlock();
    return S_OK;
  }

  // DllGetClassObject for one class: a new factory when clsid is T's.
  static HRESULT Get(REFCLSID asked, REFCLSID mine, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (asked != mine) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new (std::nothrow) ClassFactory<T>();
    if (!f) return E_OUTOFMEMORY;
    f->AddRef();
    const HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
  }

 private:
  ComRefCount refs_;
};

}  // namespace plat
