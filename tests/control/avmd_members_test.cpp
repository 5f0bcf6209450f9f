// The advanced motion-detection members of the control, by name through
// IDispatch as a scripting host calls them, and the sensing figures in the
// pictures the control shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../avmd/avmd_canvas.h"
#include "control_fixture.h"
#include "dispatch_host.h"
#include "plat/memblock.h"
#include "plat/gdi.h"

namespace quenlark {
namespace {

using namespace plat;
using test::DispatchHost;
using test::Value;

// A headless host of 640 x 480 holding the control at (0, 0), MPEG-4 codec.
class AvmdMembersTest : public ActiveControlTest {
 protected:
  AvmdMembersTest() : ActiveControlTest(RECT{0, 0, 640, 480}) {}
  void SetUp() override {
    ActiveControlTest::SetUp();
    ASSERT_NE(Activate(), nullptr);
    host_ = std::make_unique<DispatchHost>(control_.get());
    ASSERT_EQ(host_->Put("ImageFormat", 1), S_OK);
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
  for (auto get : {&IQuenlarkCtrl::get_DepthDrawType, &IQuenlarkCtrl::get_DepthEditFigureNo,
                   &IQuenlarkCtrl::get_DepthFrameRateX, &IQuenlarkCtrl::get_DepthFrameRateY}) {
    value = 7;
    EXPECT_EQ((control_.get()->*get)(&value), E_FAIL);
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(control_->put_DepthFrameRateX(2), E_FAIL);
  EXPECT_EQ(Invoke("DeleteDepthFrame", {1}, &result), E_FAIL);
  EXPECT_EQ(Invoke("GetDepthFrame", {1, 0}, &result), E_UNEXPECTED);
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

// Each depth setter asks for a repaint, so a still picture shows the change.
TEST_F(AvmdMembersTest, DepthSettersAskForARepaint) {
  ASSERT_EQ(host_->Put("AvmdConfigValid", 2), S_OK);
  ShowFlat(0x406080, 320, 240);
  ComPtr<IOleInPlaceObject> inplace;
  ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid()), S_OK);
  HWND hwnd = nullptr;
  ASSERT_EQ(inplace->GetWindow(&hwnd), S_OK);
  const std::pair<const char*, LONG> sets[] = {{"AvmdConfigType", 1},   {"DepthDrawType", 0},
                                               {"DepthEditFigureNo", 0}, {"DepthFrameRateX", 2},
                                               {"DepthFrameRateY", 2},   {"DepthFrameView", 0}};
  for (const auto& [name, value] : sets) {
    Pump();
    RECT dirty{};
    ASSERT_FALSE(GetUpdateRect(hwnd, &dirty, FALSE)) << name;
    ASSERT_EQ(host_->Put(name, value), S_OK) << name;
    EXPECT_TRUE(GetUpdateRect(hwnd, &dirty, FALSE)) << name;
  }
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


TEST_F(AvmdMembersTest, MetadataMembersForwardAndRefuseOutOfRange) {
  struct Row {
    const char* name;
    LONG initial, good, bad;
    HRESULT refused;  // what the setter answers for bad
  };
  for (const Row& r : {Row{"AvmdFrameValid", 0, 1, 2, S_OK}, Row{"TraceLineColor", 0x00FF00, 0xFF, 0x1000000, S_OK},
                       Row{"TraceLineSize", 3, 5, 0, S_OK}, Row{"TraceLineValid", 0, 60, 61, S_OK},
                       Row{"AutoTrackEnabled", 0, 1, -1, S_OK}, Row{"AutoTrackFrame", 0, 1, 2, S_OK},
                       Row{"AutoTrackLine", -1, 10, 11, S_OK}, Row{"LineCrossInfoMode", 2, 3, 4, S_FALSE},
                       Row{"LineCrossCountMode", 0, 1, 2, S_FALSE}}) {
    EXPECT_EQ(Get(r.name), r.initial) << r.name;
    EXPECT_EQ(host_->Put(r.name, r.good), S_OK) << r.name;
    EXPECT_EQ(host_->Put(r.name, r.bad), r.refused) << r.name;
    EXPECT_EQ(Get(r.name), r.good) << r.name;
  }
  EXPECT_EQ(Code("GetAvmdFrameColor", {1}), 0xFF0000);
  EXPECT_EQ(Code("GetAvmdFrameColor", {9}), 0x0000FF);
  EXPECT_EQ(Code("GetAvmdFrameColor", {10}), -1);
  EXPECT_EQ(Code("SetAvmdFrameColor", {2, 0x123456}), 0);
  EXPECT_EQ(Code("SetAvmdFrameColor", {2, 0x1000000}), -1);
  EXPECT_EQ(Code("GetAvmdFrameColor", {2}), 0x123456);
  EXPECT_EQ(Code("GetAvmdFrameEdgeSize", {4}), 3);
  EXPECT_EQ(Code("SetAvmdFrameEdgeSize", {4, 5}), 0);
  EXPECT_EQ(Code("SetAvmdFrameEdgeSize", {4, 6}), -1);
  EXPECT_EQ(Code("GetAvmdFrameEdgeSize", {4}), 5);
  EXPECT_EQ(Code("SetAvmdFrameConfig", {2, 3}), 0);
  EXPECT_EQ(Code("SetAvmdFrameConfig", {0, 1}), -1);
  EXPECT_EQ(Code("SetAvmdFrameConfig", {2, 4}), -1);
  EXPECT_EQ(Code("GetAvmdFrameAreaFrontSize", {1}), 120);
  EXPECT_EQ(Code("SetAvmdFrameAreaFrontSize", {640, 360}), 0);
  EXPECT_EQ(Code("SetAvmdFrameAreaFrontSize", {640, 10000}), -1);
  EXPECT_EQ(Code("GetAvmdFrameAreaFrontSize", {0}), 640);
  EXPECT_EQ(Code("GetAvmdFrameAreaFrontSize", {2}), -1);
  ASSERT_EQ(host_->Put("AvmdConfigValid", 2), S_OK);
  for (const Row& r : {Row{"DepthDrawType", 1, 0, 2, S_OK}, Row{"DepthFrameRateX", 1, 5, 6, S_OK},
                       Row{"DepthFrameRateY", 3, 1, 0, S_OK}, Row{"DepthFrameView", 1, 0, 2, S_OK},
                       Row{"DepthResultView", 1, 0, -1, S_OK}, Row{"DepthFrameCount", 0, 0, 3, S_OK}}) {
    EXPECT_EQ(Get(r.name), r.initial) << r.name;
    EXPECT_EQ(host_->Put(r.name, r.good), S_OK) << r.name;
    EXPECT_EQ(host_->Put(r.name, r.bad), r.refused) << r.name;
    EXPECT_EQ(Get(r.name), r.good) << r.name;
  }
  ASSERT_EQ(host_->Put("DepthFrameRateX", 1), S_OK);
  ASSERT_EQ(host_->Put("DepthFrameRateY", 3), S_OK);
  EXPECT_EQ(Code("SetDepthFrame", {1, 0, 0, 30, 90}), 0);
  EXPECT_EQ(Code("SetDepthFrame", {3, 0, 0, 30, 90}), -1);
  EXPECT_EQ(Code("GetDepthFrame", {1, 3}), 90);
  EXPECT_EQ(Get("DepthFrameCount"), 1);
  ASSERT_EQ(host_->Put("DepthFrameCount", 2), S_OK);  // the count follows the frames
  EXPECT_EQ(Get("DepthFrameCount"), 1);
  ASSERT_EQ(host_->Put("DepthEditFigureNo", 1), S_OK);
  EXPECT_EQ(Get("DepthEditFigureNo"), 1);
  EXPECT_EQ(Code("DeleteDepthFrame", {3}), -3);
  EXPECT_EQ(Code("DeleteDepthFrame", {1}), 0);
  EXPECT_EQ(Get("DepthEditFigureNo"), 0);
  EXPECT_EQ(Code("SetDepthResult", {50, 50, 0, 0, 10, 10}), 0);
  EXPECT_EQ(Code("SetDepthResult", {50, 10001, 0, 0, 10, 10}), -1);
  EXPECT_EQ(Code("SetDepthAreaFrontSize", {320, 240}), 0);
  EXPECT_EQ(Code("GetDepthAreaFrontSize", {0}), 320);
  EXPECT_EQ(Code("DeleteDepthAllFrame", {}), 0);
  EXPECT_EQ(Code("SetLineCrossDirection", {16, 32, 3}), 0);
  EXPECT_EQ(Code("SetLineCrossDirection", {17, 1, 1}), -3);
  EXPECT_EQ(Code("SetLineCrossDirection", {1, 1, 4}), -3);
}

// Metadata blocks as the JPEG player posts them (codes 112, 114, 118), over
// the pictures the control shows.
class AvmdMetadataTest : public AvmdMembersTest {
 protected:
  void SetUp() override {
    AvmdMembersTest::SetUp();
    ComPtr<IOleInPlaceObject> inplace;
    ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid()), S_OK);
    ASSERT_EQ(inplace->GetWindow(&hwnd_), S_OK);
    ASSERT_EQ(host_->Put("ViewWidth", 640), S_OK);
    ASSERT_EQ(host_->Put("ViewHeight", 480), S_OK);
  }
  // Posts bytes in a block of block_size bytes (0: exactly their size).
  void Post(WPARAM code, const std::vector<std::uint8_t>& bytes, std::size_t block_size = 0) {
    const std::size_t n = block_size ? block_size : bytes.size();
    void* b = NotifyBlockAlloc(n);
    std::memcpy(b, bytes.data(), std::min(n, bytes.size()));
    ASSERT_TRUE(PostMessageWithBlock(hwnd_, WM_STREAM_NOTIFY, code, b));
    Pump();
  }
  void PostNone(WPARAM code) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_STREAM_NOTIFY, code, 0));
    Pump();
  }
  HWND hwnd_ = nullptr;
};

// COLORREF 0x00BBGGRR as the window shows it (0x00RRGGBB).
constexpr std::uint32_t Shown(std::uint32_t colorref) {
  return (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

TEST_F(AvmdMetadataTest, BlocksDrawFramesAndTracesUntilTheirKindStops) {
  constexpr std::uint32_t kPicture = 0x406080;
  ASSERT_EQ(host_->Put("AvmdFrameValid", 1), S_OK);
  ASSERT_EQ(host_->Put("TraceLineValid", 10), S_OK);
  ASSERT_EQ(host_->Put("TraceLineSize", 1), S_OK);
  for (LONG r = 1; r <= 3; ++r) ASSERT_EQ(Code("SetAvmdFrameEdgeSize", {r, 1}), 0);
  // Object 1 (class 0) still; object 2 (class 1) moves right by 40.
  for (std::uint32_t stamp = 1; stamp <= 2; ++stamp) {
    avmd_test::Packet p(14, stamp, static_cast<int>(stamp), 640, 480);
    p.Object(1, 0, 100, 100, 100, 50).Object(2, 1, 260 + 40 * static_cast<int>(stamp), 200, 40, 40);
    Post(112, p.bytes, p.size() + 16);  // a block larger than its item
  }
  avmd_test::Packet target(19, 1, 1, 640, 480);
  target.Object(9, 0, 500, 300, 60, 60);
  Post(114, target.bytes);
  ASSERT_EQ(host_->Put("AutoTrackEnabled", 1), S_OK);
  ASSERT_EQ(host_->Put("AutoTrackFrame", 1), S_OK);
  // An item longer than its block is refused and changes nothing.
  avmd_test::Packet cut(14, 3, 3, 640, 480);
  cut.Object(5, 0, 0, 0, 600, 400);
  Post(112, cut.bytes, 30);
  std::vector<std::uint32_t> shown = ShowFlat(kPicture, 640, 480);
  auto at = [&](int x, int y) { return shown[static_cast<std::size_t>(y * 640 + x)]; };
  EXPECT_EQ(at(100, 120), Shown(0xFF0000));  // object 1 in state colour 1
  EXPECT_EQ(at(199, 149), Shown(0xFF0000));
  EXPECT_EQ(at(340, 210), Shown(0x0000FF));  // object 2's left edge, state colour 2
  EXPECT_EQ(at(330, 220), Shown(0x00FF00));  // its trace from (320, 220) in TraceLineColor
  EXPECT_EQ(at(500, 330), Shown(0xFF0000));  // the target
  EXPECT_EQ(at(0, 0), kPicture);             // the refused item drew nothing
  // 112 without a block empties every table.
  PostNone(112);
  shown = ShowFlat(kPicture, 640, 480);
  EXPECT_EQ(at(100, 120), kPicture);
  EXPECT_EQ(at(500, 330), kPicture);
  // So does ClearImage.
  avmd_test::Packet again(14, 4, 4, 640, 480);
  again.Object(1, 0, 100, 100, 100, 50);
  Post(112, again.bytes);
  EXPECT_EQ(ShowFlat(kPicture, 640, 480)[120 * 640 + 100], Shown(0xFF0000));
  ASSERT_EQ(control_->ClearImage(), S_OK);
  EXPECT_EQ(ShowFlat(kPicture, 640, 480)[120 * 640 + 100], kPicture);
}

TEST_F(AvmdMetadataTest, FramesKeepPictureCoordinatesAndTheZoomComesAtTheBlit) {
  constexpr std::uint32_t kPicture = 0x406080;
  ASSERT_EQ(host_->Put("AvmdFrameValid", 1), S_OK);
  ASSERT_EQ(Code("SetAvmdFrameEdgeSize", {1, 1}), 0);
  avmd_test::Packet p(14, 1, 1, 640, 480);
  p.Object(1, 0, 200, 150, 100, 50);
  Post(112, p.bytes);
  ASSERT_EQ(host_->Put("EleZoom", 2), S_OK);
  // Zoom 2 about the centre: back buffer (160, 120)-(480, 360) fills the
  // window, so the frame's left edge at x 200 is window columns 80 and 81.
  const std::vector<std::uint32_t> shown = ShowFlat(kPicture, 640, 480);
  auto at = [&](int x, int y) { return shown[static_cast<std::size_t>(y * 640 + x)]; };
  EXPECT_EQ(at(80, 100), Shown(0xFF0000));
  EXPECT_EQ(at(81, 100), Shown(0xFF0000));
  EXPECT_EQ(at(79, 100), kPicture);
  EXPECT_EQ(at(82, 100), kPicture);
  EXPECT_EQ(at(200, 150), kPicture);  // not where the unzoomed frame would be
  EXPECT_EQ(at(150, 60), Shown(0xFF0000));  // the top edge, row 150 -> 60
}

// The JPEG player posts blocks from its worker while pictures are drawn on
// another thread: every block is handled and freed, and the last packet is
// what the frames show.
TEST_F(AvmdMetadataTest, BlocksPostedFastWhileAnotherThreadDrawsPictures) {
  ASSERT_EQ(host_->Put("AvmdFrameValid", 1), S_OK);
  ASSERT_EQ(host_->Put("TraceLineValid", 5), S_OK);
  ComPtr<IQuenlarkTestPicture> picture;
  ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
  constexpr int kBlocks = 400;
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread poster([&] {
    for (int i = 1; i <= kBlocks; ++i) {
      avmd_test::Packet p(i % 3 == 0 ? 33 : 14, static_cast<std::uint32_t>(i), i, 640, 480);
      if (i % 3 == 0)
        p.Counts(0, 3, i, i);
      else
        p.Object(1, 1, i % 500, 100, 40, 40).Object(2, 0, 10, 10, 20, 20);
      void* b = NotifyBlockAlloc(p.size());
      std::memcpy(b, p.data(), p.size());
      if (PostMessageWithBlock(hwnd_, WM_STREAM_NOTIFY, i % 3 == 0 ? 118 : 112, b)) ++posted;
    }
  });
  std::thread drawer([&] {
    std::vector<std::uint32_t> rows(640 * 480, 0x406080);
    const BITMAPINFOHEADER header{40, 640, 480, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    while (!stop) picture->DrawPicture(&header, rows.data());
  });
  poster.join();
  Pump();
  stop = true;
  drawer.join();
  EXPECT_EQ(posted, kBlocks);
  // The last packet (400, kind 14): object 1 (class 1) at x 400.
  const std::vector<std::uint32_t> shown = ShowFlat(0x406080, 640, 480);
  EXPECT_EQ(shown[static_cast<std::size_t>(120 * 640 + 400)], Shown(0x0000FF));
}
}  // namespace
}  // namespace quenlark
