// Connection points: outgoing dispatch interfaces (events).
//
// An event interface is described once, as an X-macro list of rows
//   X(DISPID, Name, void(parameter types...), "ParamName,ParamName")
// using the argument types of plat/com_dispatch.h (a pointer is a
// by-reference parameter the sink may change). PLAT_EVENT_FIRE makes a
// Fire_Name member that calls every connected sink's IDispatch::Invoke with
// DISPATCH_METHOD and the arguments in reverse order (the last first),
// by-reference ones as VT_BYREF; PLAT_EVENT_INFO makes the row of an
// EventInfo table that hosts use to print events.
#pragma once

#include <utility>
#include <vector>

#include "plat/com_dispatch.h"

namespace plat {

inline constexpr IID IID_IConnectionPointContainer{
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class IConnectionPoint;
class IEnumConnections;
class IEnumConnectionPoints;

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(IID* out) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// One connection point, embedded in its container: its references are the
// container's. Advise takes the sink's event interface (or, failing that,
// IDispatch); cookies are never 0 and never reused by one point.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, REFIID event_iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* out) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;  // E_NOTIMPL

  // Invokes id on each sink connected when the call starts, holding a
  // reference to the container (so a sink may release it meanwhile) and to
  // each sink while it is called; a sink disconnected meanwhile is skipped.
  void Fire(DISPID id, DISPPARAMS* params);
  std::size_t SinkCount() const { return sinks_.size(); }

 private:
  IConnectionPointContainer* container_;
  IID iid_;
  DWORD next_cookie_ = 1;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;  // owned references
};

template <class Sig>
struct EventArgs;

template <class... P>
struct EventArgs<void(P...)> {
  static constexpr UINT kCount = sizeof...(P);
  static constexpr VARTYPE kTypes[kCount + 1] = {ArgVarType<P>()..., VT_EMPTY};

  static void Fire(ConnectionPoint& cp, DISPID id, P... p) {
    VARIANT args[kCount + 1];
    UINT i = kCount;
    (Set(args[--i], p), ...);
    DISPPARAMS params{args, nullptr, kCount, 0};
    cp.Fire(id, &params);
  }

 private:
  template <class T>
  static void Set(VARIANT& v, T x) {
    VariantInit(&v);
    if constexpr (kIsOutParam<T>)
      VarTraits<std::remove_pointer_t<T>>::PutRef(v, x);
    else
      VarTraits<T>::Put(v, x);  // borrowed: the caller keeps ownership
  }
};

struct EventInfo {
  DISPID id;
  const char* name;
  const char* params;  // comma-separated names
  const VARTYPE* types;
  UINT count;
};

// Inside the class that owns the connection point cp.
#define PLAT_EVENT_FIRE(cp, Id, Name, Sig, Params)                        \
  template <class... A>                                                   \
  void Fire_##Name(A&&... a) {                                            \
    ::plat::EventArgs<Sig>::Fire(cp, Id, std::forward<A>(a)...);          \
  }
// Inside a braced EventInfo array.
#define PLAT_EVENT_INFO(Id, Name, Sig, Params) \
  ::plat::EventInfo{Id, #Name, Params, ::plat::EventArgs<Sig>::kTypes, ::plat::EventArgs<Sig>::kCount},

}  // namespace plat
