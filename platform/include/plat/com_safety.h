// Error-information support and object safety.
#pragma once

#include "plat/com_base.h"

namespace plat {

inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IObjectSafety{0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

class ISupportErrorInfo : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ISupportErrorInfo;
  // S_OK when the interface reports errors through error objects, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

class IObjectSafety : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IObjectSafety;
  virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

// The safety state of an object that supports the options `supported` on
// every interface it has (has_interface answers QueryInterface's question).
class ObjectSafetyState {
 public:
  explicit ObjectSafetyState(DWORD supported) : supported_(supported) {}
  // E_NOINTERFACE for an interface the object lacks.
  HRESULT Get(bool has_interface, DWORD* supported, DWORD* enabled) const {
    if (!supported || !enabled) return E_POINTER;
    *supported = *enabled = 0;
    if (!has_interface) return E_NOINTERFACE;
    *supported = supported_;
    *enabled = enabled_;
    return S_OK;
  }
  // E_FAIL when mask asks for an option the object does not support.
  HRESULT Set(bool has_interface, DWORD mask, DWORD enabled) {
    if (!has_interface) return E_NOINTERFACE;
    if (mask & ~supported_) return E_FAIL;
    enabled_ = (enabled_ & ~mask) | (enabled & mask);
    return S_OK;
  }

 private:
  DWORD supported_;
  DWORD enabled_ = 0;
};

}  // namespace plat
