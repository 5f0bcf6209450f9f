// IDispatch driven by one member table.
//
// An interface is described once, as an X-macro list of rows
//   X(KIND, DISPID, Name, HRESULT(argument types...))
// with KIND one of METHOD, PROPGET, PROPPUT. From the list come both
//   - the C++ dual interface: PLAT_DISP_DECLARE declares the pure virtual
//     Name / get_Name / put_Name with exactly that signature, and
//   - the dispatch table: PLAT_DISP_ROW(Interface, ...) makes a DispMember
//     whose thunk converts the VARIANT arguments and calls that virtual.
// DISPIDs are explicit; a property's get and put rows share theirs.
//
// Arguments: SHORT, LONG, ULONG, FLOAT, DOUBLE, VARIANT_BOOL, BSTR, IDispatch*,
// IUnknown* by value (a caller's variant is converted with VariantChangeType),
// or a pointer to one of them (the caller passes VT_BYREF of that exact type).
// When the caller passes one argument fewer and the last parameter is a
// pointer, that parameter is the result ([out, retval]) and returns in the
// result variant.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "plat/com_variant.h"

namespace plat {

enum class DispKind : WORD { METHOD = DISPATCH_METHOD, PROPGET = DISPATCH_PROPERTYGET, PROPPUT = DISPATCH_PROPERTYPUT };

struct DispMember {
  const char* name;
  DISPID id;
  DispKind kind;
  const VARTYPE* arg_types;  // declared order; VT_BYREF marks pointers
  UINT arg_count;
  // self is the interface pointer; args as in DISPPARAMS (reversed).
  HRESULT (*invoke)(void* self, const VARIANT* args, UINT arg_count, VARIANT* result, UINT* arg_err);
};

struct DispTable {
  const DispMember* rows;
  std::size_t count;
};

// IDispatch::GetIDsOfNames over a table (names match without regard to
// ASCII case; only the member name, no parameter names). DISP_E_UNKNOWNNAME
// (ids[i] = DISPID_UNKNOWN) when any name is not a member.
HRESULT DispGetIDsOfNames(const DispTable& table, OLECHAR** names, UINT count, DISPID* ids);
// IDispatch::Invoke over a table: picks the row by DISPID and flags
// (DISPATCH_PROPERTYPUT needs the one named argument DISPID_PROPERTYPUT).
HRESULT DispInvoke(const DispTable& table, void* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   UINT* arg_err);
const DispMember* DispFindByName(const DispTable& table, std::string_view name, DispKind kind);

// ---- argument conversion ---------------------------------------------------

template <class T>
struct VarTraits;  // defined for the value types above

#define PLAT_VAR_TRAITS(Type, Tag, field, pfield)                 \
  template <>                                                     \
  struct VarTraits<Type> {                                        \
    static constexpr VARTYPE vt = Tag;                            \
    static Type Get(const VARIANT& v) { return v.field; }         \
    static void Put(VARIANT& v, Type x) { v.vt = Tag, v.field = x; } \
    static Type* Ref(const VARIANT& v) { return v.pfield; }       \
    static void PutRef(VARIANT& v, Type* p) { v.vt = Tag | VT_BYREF, v.pfield = p; } \
  };
PLAT_VAR_TRAITS(SHORT, VT_I2, iVal, piVal)
PLAT_VAR_TRAITS(LONG, VT_I4, lVal, plVal)
PLAT_VAR_TRAITS(ULONG, VT_UI4, ulVal, pulVal)
PLAT_VAR_TRAITS(FLOAT, VT_R4, fltVal, pfltVal)
PLAT_VAR_TRAITS(DOUBLE, VT_R8, dblVal, pdblVal)
PLAT_VAR_TRAITS(VARIANT_BOOL, VT_BOOL, boolVal, pboolVal)
PLAT_VAR_TRAITS(BSTR, VT_BSTR, bstrVal, pbstrVal)
PLAT_VAR_TRAITS(IUnknown*, VT_UNKNOWN, punkVal, ppunkVal)
PLAT_VAR_TRAITS(IDispatch*, VT_DISPATCH, pdispVal, ppdispVal)
#undef PLAT_VAR_TRAITS

template <class T, class = void>
struct IsVarValue : std::false_type {};
template <class T>
struct IsVarValue<T, std::void_t<decltype(VarTraits<T>::vt)>> : std::true_type {};

// A pointer parameter to a value type: passed by reference.
template <class T>
inline constexpr bool kIsOutParam = std::is_pointer_v<T> && IsVarValue<std::remove_pointer_t<T>>::value;

template <class T>
constexpr VARTYPE ArgVarType() {
  if constexpr (kIsOutParam<T>)
    return VarTraits<std::remove_pointer_t<T>>::vt | VT_BYREF;
  else
    return VarTraits<T>::vt;
}

// One argument's storage during a call.
template <class T>
struct ArgSlot {
  // A value: the caller's variant converted to T (owned here).
  Variant converted;
  HRESULT Take(const VARIANT& v) {
    return VariantChangeType(&converted, &v, 0, VarTraits<T>::vt);
  }
  T Arg() { return VarTraits<T>::Get(converted); }
};
template <class T>
  requires kIsOutParam<T>
struct ArgSlot<T> {
  using V = std::remove_pointer_t<T>;
  V* ref = nullptr;
  V local{};  // the result when this is the [out, retval] parameter
  HRESULT Take(const VARIANT& v) {
    if (v.vt != (VarTraits<V>::vt | VT_BYREF) || !v.byref) return DISP_E_TYPEMISMATCH;
    ref = VarTraits<V>::Ref(v);
    return S_OK;
  }
  void UseLocal() { ref = &local; }
  T Arg() { return ref; }
  // Moves the local result into *out (which takes ownership).
  void GiveResult(VARIANT* out) {
    VarTraits<V>::Put(*out, local);
    local = V{};
  }
  void DropLocal() {
    Variant v;
    VarTraits<V>::Put(v, local);  // releases what the callee returned
    local = V{};
  }
};

template <auto Pmf>
struct DispThunk;

template <class I, class... A, HRESULT (I::*Pmf)(A...)>
struct DispThunk<Pmf> {
  static constexpr UINT kCount = sizeof...(A);
  static constexpr VARTYPE kTypes[kCount + 1] = {ArgVarType<A>()..., VT_EMPTY};

  static HRESULT Invoke(void* self, const VARIANT* args, UINT count, VARIANT* result, UINT* arg_err) {
    return Call(static_cast<I*>(self), args, count, result, arg_err, std::index_sequence_for<A...>{});
  }

 private:
  template <std::size_t... N>
  static HRESULT Call(I* self, const VARIANT* args, UINT count, VARIANT* result, UINT* arg_err,
                      std::index_sequence<N...>) {
    std::tuple<ArgSlot<A>...> slots;
    bool retval = false;
    if constexpr (kCount > 0) {
      if constexpr (kIsOutParam<std::tuple_element_t<kCount - 1, std::tuple<A...>>>) {
        if (count + 1 == kCount) {
          retval = true;
          std::get<kCount - 1>(slots).UseLocal();
        }
      }
    }
    if (count != kCount && !retval) return DISP_E_BADPARAMCOUNT;
    HRESULT hr = S_OK;
    auto take = [&](auto& slot, UINT index) {
      if (FAILED(hr) || index >= count) return;
      hr = slot.Take(args[count - 1 - index]);
      if (FAILED(hr) && arg_err) *arg_err = count - 1 - index;
    };
    (take(std::get<N>(slots), static_cast<UINT>(N)), ...);
    (void)take;  // members without arguments
    if (FAILED(hr)) return hr;
    hr = (self->*Pmf)(std::get<N>(slots).Arg()...);
    if constexpr (kCount > 0) {
      if constexpr (kIsOutParam<std::tuple_element_t<kCount - 1, std::tuple<A...>>>) {
        if (retval) {
          auto& out = std::get<kCount - 1>(slots);
          if (SUCCEEDED(hr) && result)
            out.GiveResult(result);
          else
            out.DropLocal();
        }
      }
    }
    return hr;
  }
};

template <auto Pmf>
constexpr DispMember MakeDispMember(const char* name, DISPID id, DispKind kind) {
  using T = DispThunk<Pmf>;
  return DispMember{name, id, kind, T::kTypes, T::kCount, &T::Invoke};
}

template <class F>
using DispSignature = F;

#define PLAT_DISP_CPPNAME_METHOD(Name) Name
#define PLAT_DISP_CPPNAME_PROPGET(Name) get_##Name
#define PLAT_DISP_CPPNAME_PROPPUT(Name) put_##Name
#define PLAT_DISP_CPPNAME(Kind, Name) PLAT_DISP_CPPNAME_##Kind(Name)

// Inside the interface class: the pure virtual of one row.
#define PLAT_DISP_DECLARE(Kind, Id, Name, Sig) virtual ::plat::DispSignature<Sig> PLAT_DISP_CPPNAME(Kind, Name) = 0;
// Inside the implementing class: the override of one row (a declaration
// through a function type cannot carry the override specifier).
#define PLAT_DISP_OVERRIDE(Kind, Id, Name, Sig) ::plat::DispSignature<Sig> PLAT_DISP_CPPNAME(Kind, Name);
// Inside a braced DispMember array: the row for Interface.
#define PLAT_DISP_ROW(Interface, Kind, Id, Name, Sig) \
  ::plat::MakeDispMember<&Interface::PLAT_DISP_CPPNAME(Kind, Name)>(#Name, Id, ::plat::DispKind::Kind),

}  // namespace plat
