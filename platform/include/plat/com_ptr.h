// ComPtr: an owning interface pointer (AddRef on copy, Release on reset).
//
// iid_of<T> is the interface identifier of T: T::kIid, or IID_IUnknown.
#pragma once

#include <utility>

#include "plat/com_base.h"

namespace plat {

template <class T>
inline constexpr const IID& iid_of = T::kIid;
template <>
inline constexpr const IID& iid_of<IUnknown> = IID_IUnknown;

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller owns.
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the current pointer; for out parameters.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
  // QueryInterface for U.
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid_of<U>, out->PutVoid());
  }
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    As(&out);
    return out;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace plat
