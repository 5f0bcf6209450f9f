// Bytes drive a headless control through the area, mask and menu members,
// the interaction properties, injected mouse and wheel input, window resizes
// and pictures. Nothing may crash, overflow or read past the areas or the
// grid; GetVMDArea answers an edge or -1.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "plat/com_inplace.h"
#include "plat/window.h"
#include "plat/window_input.h"
#include "quenlark_ctrl.h"

namespace {

using namespace plat;
using quenlark::CQuenlarkCtrl;
using quenlark::IQuenlarkCtrl;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // Edge values more often than chance would give them.
  LONG Value() {
    switch (Byte() % 8) {
      case 0: return INT_MIN;
      case 1: return INT_MAX;
      case 2: return 32767;
      case 3: return -32768;
      case 4: return static_cast<LONG>(Byte()) - 128;
      case 5: return static_cast<LONG>(Byte()) * 4;
      default: {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<LONG>(v);
      }
    }
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

using Setter = HRESULT (IQuenlarkCtrl::*)(LONG);
constexpr Setter kSetters[] = {
    &IQuenlarkCtrl::put_VmdEnable,        &IQuenlarkCtrl::put_VMDAreaMax,         &IQuenlarkCtrl::put_VMDSelectAreaNo,
    &IQuenlarkCtrl::put_VMDAreaSeparateMode, &IQuenlarkCtrl::put_VMDAreaRatioMode, &IQuenlarkCtrl::put_VMDAreaWidthMin,
    &IQuenlarkCtrl::put_VMDAreaWidthMax,  &IQuenlarkCtrl::put_VMDAreaInfo,        &IQuenlarkCtrl::put_VMDAreaInfoFontSize,
    &IQuenlarkCtrl::put_VMDAreaInfoOffset, &IQuenlarkCtrl::put_VMDCropWidth,      &IQuenlarkCtrl::put_VMDCropHeight,
    &IQuenlarkCtrl::put_VMDGridWidth,     &IQuenlarkCtrl::put_VMDGripHeight,      &IQuenlarkCtrl::put_VMDAreaRate,
    &IQuenlarkCtrl::put_MaskAreaEnable,   &IQuenlarkCtrl::put_WheelZoomMode,      &IQuenlarkCtrl::put_PTEnable,
    &IQuenlarkCtrl::put_CatchFocus,       &IQuenlarkCtrl::put_MenuEnable,         &IQuenlarkCtrl::put_AlterEnable,
    &IQuenlarkCtrl::put_ViewWidth,        &IQuenlarkCtrl::put_ViewHeight,         &IQuenlarkCtrl::put_ViewWidthPos,
    &IQuenlarkCtrl::put_ViewHeightPos,    &IQuenlarkCtrl::put_EleZoom,            &IQuenlarkCtrl::put_ImageFormat,
};

void Pump() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

HWND Host() {
  static HWND host = [] {
    SelectWindowBackend("headless");
    return CreateWindowWithProc(DefWindowProc, 0, 0, "fuzz", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                                nullptr);
  }();
  return host;
}

void Run(IQuenlarkCtrl* c, HWND hwnd, Bytes& in) {
  static std::uint32_t picture[48 * 32];
  for (int step = 0; step < 256 && !in.empty(); ++step) {
    LONG out = 0;
    switch (in.Byte() % 18) {
      case 0: (c->*kSetters[in.Byte() % std::size(kSetters)])(in.Value()); break;
      case 1: {
        const LONG n = in.Value() % 10, l = in.Value(), t = in.Value(), r = in.Value(), b = in.Value();
        c->SetVMDArea(n, l, t, r, b, in.Value(), &out);
        break;
      }
      case 2: {
        const LONG n = in.Value() % 10;
        out = 12345;
        c->GetVMDArea(n, in.Value() % 5, &out);
        if (out == 12345) __builtin_trap();  // always written
        break;
      }
      case 3: c->DeleteVMDArea(in.Value() % 10); break;
      case 4: c->SetVMDScaleNum(in.Value(), in.Value()); break;
      case 5: {
        const LONG a = in.Value(), b = in.Value(), d = in.Value();
        c->SetVMDScaleMAX(a, b, d, in.Value());
        break;
      }
      case 6: {
        const LONG n = in.Value() % 100, p = in.Value();
        c->SetVMDAreaPattern(n, p, in.Value(), 0);
        break;
      }
      case 7: {
        const LONG n = in.Byte() < 128 ? 99 : in.Value() % 10;
        c->SetVMDAreaColor(n, in.Value(), &out);
        break;
      }
      case 8: {
        const LONG n = in.Value() % 10;
        c->SetVMDAreaMovable(n, in.Value(), &out);
        c->GetVMDAreaMovable(n, &out);
        break;
      }
      case 9: {
        LONG v[9];
        for (LONG& x : v) x = in.Byte() & 1 ? in.Value() : static_cast<LONG>(in.Byte() % 20);
        c->SetMaskScale(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        break;
      }
      case 10: {
        const LONG col = in.Value(), row = in.Value();
        c->SetMaskArea(col, row, in.Value(), &out);
        c->GetMaskArea(col, row, &out);
        break;
      }
      case 11: c->DeleteMaskArea(); break;
      case 12: {
        const LONG id = in.Byte() < 200 ? in.Byte() % 152 : in.Value();
        std::string text(in.Byte() % 40, 'a');
        for (char& ch : text) ch = static_cast<char>(in.Byte());
        BSTR b = BstrFromUtf8(text);
        c->SetMenuItem(id, b, &out);
        SysFreeString(b);
        BSTR got = nullptr;
        c->GetMenuItem(id, &got);
        SysFreeString(got);
        break;
      }
      case 13:
      case 14: {
        const MouseButton button = static_cast<MouseButton>(in.Byte() % 3);
        const POINT p{static_cast<std::int16_t>(in.Value()), static_cast<std::int16_t>(in.Value())};
        InjectMouseButton(hwnd, button, in.Byte() & 1, p, (in.Byte() & 3) * MK_SHIFT);
        break;
      }
      case 15: {
        const POINT p{static_cast<std::int16_t>(in.Value()), static_cast<std::int16_t>(in.Value())};
        InjectMouseMove(hwnd, p, (in.Byte() & 3) * MK_SHIFT);
        break;
      }
      case 16: {
        const POINT p{static_cast<std::int16_t>(in.Value()), static_cast<std::int16_t>(in.Value())};
        InjectMouseWheel(hwnd, p, static_cast<std::int16_t>(in.Value()), 0);
        break;
      }
      default: {
        if (in.Byte() & 1) {
          MoveWindow(hwnd, 0, 0, 1 + in.Byte() * 3, 1 + in.Byte() * 2, TRUE);
          break;
        }
        for (auto& px : picture) px = in.Byte() * 0x010101u;
        ComPtr<quenlark::IQuenlarkTestPicture> test;
        if (SUCCEEDED(c->QueryInterface(quenlark::IID_IQuenlarkTestPicture, test.PutVoid()))) {
          const BITMAPINFOHEADER header{40, 48, 32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
          test->DrawPicture(&header, picture);
        }
      }
    }
    Pump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HWND host = Host();
  ComPtr<IQuenlarkCtrl> control;
  if (FAILED(CreateComInstance<CQuenlarkCtrl>(nullptr, quenlark::IID_IQuenlarkCtrl, control.PutVoid()))) return 0;
  ComPtr<InPlaceSite> site = InPlaceSite::Create(host, RECT{0, 0, 320, 240});
  if (SUCCEEDED(site->Activate(control.get()))) {
    ComPtr<IOleWindow> window;
    HWND hwnd = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IOleWindow, window.PutVoid()))) window->GetWindow(&hwnd);
    ScriptPopupMenuChoice(0);  // a menu that shows is dismissed
    Bytes in(data, size);
    if (hwnd) Run(control.get(), hwnd, in);
    ClearPopupMenuScript();
  }
  site->Close();
  control.Reset();
  Pump();
  return 0;
}
