// The advanced motion-detection members of the control, by name through
// IDispatch as a scripting host calls them, and the sensing figures in the
// pictures the control shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dispatch_host.h"
#include "plat/com_inplace.h"
#include "plat/gdi.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

using namespace plat;
using test::DispatchHost;
using test::Value;

// A headless host of 640 x 480 holding the control at (0, 0), MPEG-4 codec.
class AvmdMembersTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SelectWindowBackend("headless"));
    parent_ = CreateWindowWithProc(DefWindowProc, 0, 0, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                   nullptr);
    ASSERT_EQ(CreateComInstance<CQuenlarkCtrl>(nullptr, IID_IQuenlarkCtrl, control_.PutVoid()), S_OK);
    site_ = InPlaceSite::Create(parent_, RECT{0, 0, 640, 480});
    ASSERT_EQ(site_->Activate(control_.get()), S_OK);
    host_ = std::make_unique<DispatchHost>(control_.get());
    ASSERT_EQ(host_->Put("ImageFormat", 1), S_OK);
  }
  void TearDown() override {
    if (site_) site_->Close();
    control_.Reset();
    DestroyWindow(parent_);
    Pump();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  LONG Get(const std::string& name) { return std::get<LONG>(host_->Get(name, LONG{0})); }
  LONG Code(const std::string& name, const std::vector<Value>& args) {
    return std::get<LONG>(host_->Call(name, args, LONG{0}));
  }
  std::string Text(const std::string& name, const std::vector<Value>& args) {
    return std::get<std::string>(host_->Call(name, args, std::string()));
  }
  HRESULT Invoke(const std::string& name, const std::vector<Value>& args, Variant* result) {
    return host_->Run(name, args, result);
  }
  // Draws a flat picture of colour (0x00RRGGBB) and reads the control window.
  std::vector<std::uint32_t> ShowFlat(std::uint32_t color, LONG w, LONG h) {
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(w * h), color);
    const BITMAPINFOHEADER header{40, w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ComPtr<IQuenlarkTestPicture> picture;
    EXPECT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
    EXPECT_EQ(picture->DrawPicture(&header, rows.data()), S_OK);
    ComPtr<IOleInPlaceObject> inplace;
    EXPECT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid()), S_OK);
    HWND hwnd = nullptr;
    EXPECT_EQ(inplace->GetWindow(&hwnd), S_OK);
    std::vector<std::uint32_t> pixels;
    int sw = 0, sh = 0;
    EXPECT_TRUE(ReadWindowImage(hwnd, &pixels, &sw, &sh));
    EXPECT_EQ(sw, 640);
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }

  HWND parent_ = nullptr;
  ComPtr<IQuenlarkCtrl> control_;
  ComPtr<InPlaceSite> site_;
  std::unique_ptr<DispatchHost> host_;
};

TEST_F(AvmdMembersTest, PropertiesForwardToTheViewAndKeepRefusedValuesOut) {
  struct Row {
    const char* name;
    LONG initial, good, bad;
  };
  ASSERT_EQ(host_->Put("AvmdConfigValid", 1), S_OK);
  for (const Row& r : {Row{"AvmdSensingDrawFigureMax", 8, 5, 33}, Row{"AvmdSensingDrawType", 0, 2, 4},
                       Row{"AvmdSensingEditArea", 0, 16, 17}, Row{"AvmdSensingEditMode", 1, 2, 3},
                       Row{"AvmdSensingFrameSize", 3, 5, 6}}) {
    EXPECT_EQ(Get(r.name), r.initial) << r.name;
    EXPECT_EQ(host_->Put(r.name, r.good), S_OK);
    EXPECT_EQ(host_->Put(r.name, r.bad), S_OK);
    EXPECT_EQ(Get(r.name), r.good) << r.name;
  }
  ASSERT_EQ(host_->Put("AvmdSensingDrawType", 0), S_OK);
  ASSERT_EQ(host_->Put("AvmdSensingEditFigureNo", 5), S_OK);
  EXPECT_EQ(Get("AvmdSensingEditFigureNo"), 5);
  ASSERT_EQ(host_->Put("AvmdSensingEditFigureNo", 6), S_OK);  // above the maximum of 5
  EXPECT_EQ(Get("AvmdSensingEditFigureNo"), 5);
  // The type changes only while both editors are off.
  ASSERT_EQ(host_->Put("AvmdConfigType", 1), S_OK);
  EXPECT_EQ(Get("AvmdConfigType"), 0);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 0), S_OK);
  ASSERT_EQ(host_->Put("AvmdConfigType", 1), S_OK);
  EXPECT_EQ(Get("AvmdConfigType"), 1);
}

TEST_F(AvmdMembersTest, ConfigValidSwitchesOneEditorAndTwoThenOneLeavesNoFigures) {
  EXPECT_EQ(Get("AvmdConfigValid"), 0);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 1), S_OK);
  EXPECT_EQ(Get("AvmdConfigValid"), 1);
  EXPECT_EQ(Code("SetAvmdSensingImageDraw", {1, 1, 1, 4, "00100010005000100050003000100030"}), 0);
  EXPECT_EQ(Code("GetAvmdSensingFigureCount", {1}), 1);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 3), S_OK);  // not a value: nothing changes
  EXPECT_EQ(Get("AvmdConfigValid"), 1);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 2), S_OK);
  EXPECT_EQ(Get("AvmdConfigValid"), 2);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 1), S_OK);
  EXPECT_EQ(Get("AvmdConfigValid"), 1);
  EXPECT_EQ(Code("GetAvmdSensingFigureCount", {1}), 0);
}

TEST_F(AvmdMembersTest, MethodsAnswerTheViewsCodesAndTexts) {
  ASSERT_EQ(host_->Put("AvmdConfigValid", 1), S_OK);
  EXPECT_EQ(Code("SetAvmdSensingImageDraw", {3, 2, 2, 2, "0010001001000100"}), 0);
  EXPECT_EQ(Code("SetAvmdSensingImageDraw", {3, 2, 2, 2, "001000100100010"}), -3);
  EXPECT_EQ(Code("SetAvmdSensingImageDraw", {3, 2, 2, 2, "00100010010001x0"}), -1);
  EXPECT_EQ(Text("GetAvmdSensingDraw", {3, 2}), "03221000" "0010001001000100");
  EXPECT_EQ(Text("GetAvmdSensingDraw", {3, 3}), "");
  EXPECT_EQ(Code("GetAvmdSensingFigureCount", {17}), -3);
  EXPECT_EQ(Code("GetAvmdSensingAreaFrontSize", {0}), 160);
  EXPECT_EQ(Code("SetAvmdSensingAreaFrontSize", {320, 240}), 0);
  EXPECT_EQ(Code("GetAvmdSensingAreaFrontSize", {1}), 240);
  EXPECT_EQ(Code("SetAvmdSensingAreaFrontSize", {0, 240}), -1);
  EXPECT_EQ(Code("SetAvmdSensingEdgeColor", {1, 0xFF, 0}), 0);
  EXPECT_EQ(Code("SetAvmdSensingFillColor", {1, 0x1000000, 0}), -1);
  EXPECT_EQ(Code("GetAvmdSensingFrameMode", {1}), -4);
  EXPECT_EQ(Code("SetAvmdSensingFrameMode", {1, 2}), -4);
  EXPECT_EQ(Code("SetAvmdSensingValidArea", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}), -1);
  EXPECT_EQ(Code("SetAvmdSensingValidArea", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Text("GetAvmdSensingPaint", {0}), std::string(51200, 'A'));
  EXPECT_EQ(Text("GetAvmdSensingPaint", {1}), "");
  EXPECT_EQ(Text("GetAvmdSensingPaintByArea", {0, 3}), "");
  EXPECT_EQ(Code("DeleteAvmdSensingFigure", {-1}), 0);
}

TEST_F(AvmdMembersTest, WithoutTheViewMembersAnswerUnexpectedOrFail) {
  site_->Close();  // window destruction deletes the owned objects
  Pump();
  Variant result;
  EXPECT_EQ(Invoke("GetAvmdSensingFrameMode", {1}, &result), E_FAIL);
  EXPECT_EQ(Invoke("SetAvmdSensingFrameMode", {1, 2}, &result), E_FAIL);
  EXPECT_EQ(Invoke("GetAvmdSensingPaintByArea", {0, 1}, &result), E_FAIL);
  EXPECT_EQ(Invoke("GetAvmdSensingPaint", {0}, &result), E_UNEXPECTED);
  EXPECT_EQ(Invoke("DeleteAvmdSensingFigure", {0}, &result), E_UNEXPECTED);
  EXPECT_EQ(Invoke("SetAvmdSensingImageDraw", {1, 1, 2, 2, "0010001001000100"}, &result), E_UNEXPECTED);
  LONG value = 7;
  EXPECT_EQ(control_->get_AvmdConfigType(&value), E_FAIL);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(control_->get_AvmdSensingDrawType(&value), E_UNEXPECTED);
  EXPECT_EQ(control_->put_AvmdConfigValid(1), E_UNEXPECTED);
  // The next activation makes the view again, at the current view size.
  site_ = InPlaceSite::Create(parent_, RECT{0, 0, 640, 480});
  ASSERT_EQ(site_->Activate(control_.get()), S_OK);
  EXPECT_EQ(Get("AvmdSensingDrawFigureMax"), 8);
}

TEST_F(AvmdMembersTest, FiguresArePaintedOverThePictureAtTheViewSize) {
  // View 640 x 480 over front 160 x 120: four display pixels per front unit.
  ASSERT_EQ(host_->Put("ViewWidth", 640), S_OK);
  ASSERT_EQ(host_->Put("ViewHeight", 480), S_OK);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 1), S_OK);
  // COLORREF 0xFF0000 is blue; opaque fill, opaque white edge 3 pixels wide.
  ASSERT_EQ(Code("SetAvmdSensingFillColor", {1, 0xFF0000, 255}), 0);
  ASSERT_EQ(Code("SetAvmdSensingImageDraw", {1, 1, 1, 4, "00100010005000100050003000100030"}), 0);
  const std::vector<std::uint32_t> shown = ShowFlat(0x406080, 320, 240);
  auto at = [&](int x, int y) { return shown[static_cast<std::size_t>(y * 640 + x)]; };
  EXPECT_EQ(at(120, 80), 0x0000FFu);  // inside: the fill
  EXPECT_EQ(at(40, 40), 0xFFFFFFu);   // the corner: the edge
  EXPECT_EQ(at(42, 80), 0xFFFFFFu);
  EXPECT_EQ(at(43, 80), 0x0000FFu);   // inside the 3-pixel band
  EXPECT_EQ(at(39, 80), 0x406080u);   // outside: the picture
  EXPECT_EQ(at(300, 300), 0x406080u);
  // Sensing editing off: no figures.
  ASSERT_EQ(host_->Put("AvmdConfigValid", 0), S_OK);
  EXPECT_EQ(ShowFlat(0x406080, 320, 240)[80 * 640 + 120], 0x406080u);
}

// With codecs 1 and 2 a repaint re-blits the back buffer: a half-transparent
// fill keeps its colour over any number of repaints and redraws.
TEST_F(AvmdMembersTest, RepaintsNeverBlendTheFiguresTwice) {
  ASSERT_EQ(host_->Put("ViewWidth", 640), S_OK);
  ASSERT_EQ(host_->Put("ViewHeight", 480), S_OK);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 1), S_OK);
  ASSERT_EQ(Code("SetAvmdSensingFillColor", {1, 0xFF0000, 128}), 0);
  ASSERT_EQ(Code("SetAvmdSensingImageDraw", {1, 1, 1, 4, "00100010005000100050003000100030"}), 0);
  const std::uint32_t once = ShowFlat(0x406080, 320, 240)[80 * 640 + 120];
  EXPECT_NE(once, 0x406080u);
  EXPECT_NE(once, 0x0000FFu);
  ComPtr<IOleInPlaceObject> inplace;
  ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid()), S_OK);
  HWND hwnd = nullptr;
  ASSERT_EQ(inplace->GetWindow(&hwnd), S_OK);
  for (int i = 0; i < 3; ++i) {
    InvalidateRect(hwnd, nullptr, FALSE);
    Pump();
    ASSERT_EQ(Code("SetAvmdSensingFillColor", {1, 0xFF0000, 128}), 0);  // a member's redraw
    Pump();
  }
  std::vector<std::uint32_t> pixels;
  int sw = 0, sh = 0;
  ASSERT_TRUE(ReadWindowImage(hwnd, &pixels, &sw, &sh));
  EXPECT_EQ(pixels[80 * 640 + 120] & 0xFFFFFF, once);
}

}  // namespace
}  // namespace quenlark
