// What a scripting host does with the control: members by name through
// IDispatch, values as VARIANTs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "plat/com_variant.h"

namespace quenlark::test {

using Value = std::variant<plat::LONG, double, std::string>;

// Keeps the three types apart in failure messages: LONG 1 reads 1, double 1 reads 1.000000 and the
// text 1 reads "1" with its quotes.
inline std::string Describe(const Value& v) {
  if (auto* l = std::get_if<plat::LONG>(&v)) return std::to_string(*l);
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return "\"" + std::get<std::string>(v) + "\"";
}

// Borrows the control without AddRef, so the control must outlive the host.
class DispatchHost {
 public:
  explicit DispatchHost(plat::IDispatch* control) : control_(control) {}

  // A name that is not found only records a failure: the caller still invokes with whatever id
  // holds then, DISPID_UNKNOWN if the lookup left it alone.
  plat::DISPID IdOf(const std::string& name) {
    const std::u16string wide = plat::Utf16FromUtf8(name);
    plat::OLECHAR* names[] = {const_cast<plat::OLECHAR*>(wide.c_str())};
    plat::DISPID id = plat::DISPID_UNKNOWN;
    EXPECT_EQ(control_->GetIDsOfNames(plat::GUID_NULL, names, 1, plat::LOCALE_USER_DEFAULT, &id), plat::S_OK)
        << name;
    return id;
  }

  // Hands back the HRESULT unchecked, so that a test can also expect a refusal.
  plat::HRESULT Put(const std::string& name, const Value& value) {
    plat::Variant arg;
    ToVariant(value, &arg);
    // IDispatch takes a property's new value as a named argument with this id; cArgs and
    // cNamedArgs are therefore both 1.
    plat::DISPID named = plat::DISPID_PROPERTYPUT;
    plat::DISPPARAMS params{&arg, &named, 1, 1};
    return control_->Invoke(IdOf(name), plat::GUID_NULL, plat::LOCALE_USER_DEFAULT, plat::DISPATCH_PROPERTYPUT,
                            &params, nullptr, nullptr, nullptr);
  }

  // The property's value, in the type of like; E_FAIL's text when the call fails.
  Value Get(const std::string& name, const Value& like) {
    plat::Variant result;
    plat::DISPPARAMS none{nullptr, nullptr, 0, 0};
    const plat::HRESULT hr = control_->Invoke(IdOf(name), plat::GUID_NULL, plat::LOCALE_USER_DEFAULT,
                                              plat::DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    EXPECT_EQ(hr, plat::S_OK) << "get " << name;
    return FromVariant(result, like);
  }

  // A method with the given arguments (in order) and its [out, retval] result.
  Value Call(const std::string& name, const std::vector<Value>& args, const Value& like) {
    plat::Variant result;
    EXPECT_EQ(Run(name, args, &result), plat::S_OK) << name;
    return FromVariant(result, like);
  }

  // A method without a result: what Invoke answers.
  plat::HRESULT Run(const std::string& name, const std::vector<Value>& args, plat::VARIANT* result = nullptr) {
    std::vector<plat::Variant> reversed(args.size());
    // DISPPARAMS holds its arguments last first: of three, args[0] goes to index 2 and args[2] to
    // index 0.
    for (std::size_t i = 0; i < args.size(); ++i) ToVariant(args[i], &reversed[args.size() - 1 - i]);
    plat::DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                            static_cast<plat::UINT>(reversed.size()), 0};
    return control_->Invoke(IdOf(name), plat::GUID_NULL, plat::LOCALE_USER_DEFAULT, plat::DISPATCH_METHOD, &params,
                            result, nullptr, nullptr);
  }

 private:
  // Overwrites v without clearing it, so v must not hold anything that needs freeing.
  static void ToVariant(const Value& value, plat::VARIANT* v) {
    if (auto* l = std::get_if<plat::LONG>(&value)) {
      v->vt = plat::VT_I4, v->lVal = *l;
    } else if (auto* d = std::get_if<double>(&value)) {
      v->vt = plat::VT_R8, v->dblVal = *d;
    } else {
      v->vt = plat::VT_BSTR, v->bstrVal = plat::BstrFromUtf8(std::get<std::string>(value));
    }
  }
  // Converts nothing: the variant's type must match the alternative held in like exactly. A VT_I4
  // asked for as a double records a failure and returns like, which lets the test run on.
  static Value FromVariant(const plat::VARIANT& v, const Value& like) {
    if (std::holds_alternative<plat::LONG>(like) && v.vt == plat::VT_I4) return v.lVal;
    if (std::holds_alternative<double>(like) && v.vt == plat::VT_R8) return v.dblVal;
    if (std::holds_alternative<std::string>(like) && v.vt == plat::VT_BSTR) return plat::Utf8FromBstr(v.bstrVal);
    ADD_FAILURE() << "variant type " << v.vt;
    return like;
  }

  plat::IDispatch* control_;
};

}  // namespace quenlark::test
