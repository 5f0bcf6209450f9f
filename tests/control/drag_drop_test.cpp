// Drag and drop in process: drags over the control window reach its drop
// target (OLEDragOver, OLEDragDrop) with the first of its formats that the
// data offers, and OLEDrag drags the host's text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "control_fixture.h"
#include "plat/clipboard.h"
#include "plat/dnd.h"
#include "plat/window_input.h"

namespace quenlark {
namespace {

using namespace plat;
constexpr DISPID kOLEDragDrop = 1, kOLEDragOver = 2, kOLEStartDrag = 4;

// Offers blocks under formats, in the order given; counts the fetches.
class FakeData final : public IDataObject {
 public:
  void Offer(UINT format, std::string bytes) {
    order_.push_back(format);
    blocks_[format].assign(bytes.begin(), bytes.end());
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IDataObject ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  HRESULT GetData(UINT format, std::vector<std::uint8_t>* data) override {
    ++fetches;
    auto it = blocks_.find(format);
    if (it == blocks_.end()) return DV_E_FORMATETC;
    *data = it->second;
    return S_OK;
  }
  HRESULT QueryGetData(UINT format) override { return blocks_.count(format) ? S_OK : DV_E_FORMATETC; }
  HRESULT EnumFormats(std::vector<UINT>* formats) override {
    *formats = order_;
    return S_OK;
  }
  int fetches = 0;

 private:
  std::vector<UINT> order_;
  std::map<UINT, std::vector<std::uint8_t>> blocks_;
};

// Drops on the left button's release, cancels on Esc; after each position
// it moves the pointer on (moves queued together would be merged), and
// after `moves` positions it releases the button.
class MovingSource final : public IDropSource {
 public:
  MovingSource(HWND hwnd, int moves) : hwnd_(hwnd), moves_(moves) {}
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD effect) override {
    last_effect = effect;
    if (++positions < moves_)
      InjectMouseMove(hwnd_, POINT{10 + positions % 200, 10 + positions % 100}, 0);
    else if (positions == moves_)
      end_with_escape ? InjectKey(hwnd_, VK_ESCAPE, true)
                      : InjectMouseButton(hwnd_, MouseButton::kLeft, false, POINT{20, 20}, 0);
    return S_OK;
  }
  int positions = 0;
  DWORD last_effect = 0;
  bool end_with_escape = false;

 private:
  HWND hwnd_;
  int moves_;
};

class DragDropTest : public ActiveControlTest {
 protected:
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    SetCapture(hwnd_);
  }
  void TearDown() override {
    ReleaseCapture();
    ActiveControlTest::TearDown();
  }
  static UINT Format(const char* name) { return RegisterClipboardFormat(name); }
  // Drags data over the control window for `moves` positions, the left
  // button held from the start.
  HRESULT Drag(FakeData& data, MovingSource& source, DWORD* effect) {
    SetCapture(hwnd_);  // the window that tracks the drag; the drag releases it
    InjectMouseButton(hwnd_, MouseButton::kLeft, true, POINT{10, 10}, 0);
    InjectMouseMove(hwnd_, POINT{10, 10}, 0);
    const HRESULT hr = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect);
    if (source.end_with_escape) {
      InjectMouseButton(hwnd_, MouseButton::kLeft, false, POINT{10, 10}, 0);
      Pump();
    }
    return hr;
  }
  std::vector<std::string> EventsOf(DISPID id) {
    std::vector<std::string> out;
    for (const auto& c : sink_->calls)
      if (c.id == id) {
        std::string line;
        for (const auto& a : c.shown) line += (line.empty() ? "" : " ") + a;
        out.push_back(line);
      }
    return out;
  }
  HWND hwnd_ = nullptr;
};

// The Camera format comes before Local in the control's order; the text is
// the data's bytes up to its zero or its end, fetched once per drag.
TEST_F(DragDropTest, DropReportsTheFirstFormatInTheControlsOrder) {
  FakeData data;
  data.Offer(Format("KR-TN40 Local DnD"), std::string("local\0", 6));
  data.Offer(Format("KQ-TN40 Camera DnD"), "camera 12");  // no terminator
  MovingSource source(hwnd_, 5);
  DWORD effect = 0;
  EXPECT_EQ(Drag(data, source, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(source.last_effect, DROPEFFECT_MOVE);
  const std::string camera = std::to_string(Format("KQ-TN40 Camera DnD"));
  const std::vector<std::string> over = EventsOf(kOLEDragOver);
  ASSERT_EQ(over.size(), 4u) << "each position after the first";
  EXPECT_EQ(over[0], camera + " &\"camera 12\" &2");
  EXPECT_EQ(EventsOf(kOLEDragDrop), std::vector<std::string>{camera + " &\"camera 12\""});
  EXPECT_EQ(data.fetches, 1);
}

// Unknown formats are refused; a zero inside the data ends the text and bad
// UTF-8 is replaced; Esc cancels without a drop; a thousand positions in one
// drag fetch once.
TEST_F(DragDropTest, RefusalsTextsAndCancel) {
  {
    FakeData data;
    data.Offer(Format("Some Other DnD"), "x");
    data.Offer(CF_TEXT, "plain");
    MovingSource source(hwnd_, 3);
    DWORD effect = 7;
    EXPECT_EQ(Drag(data, source, &effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(source.last_effect, DROPEFFECT_NONE);
    EXPECT_TRUE(EventsOf(kOLEDragOver).empty());
    EXPECT_TRUE(EventsOf(kOLEDragDrop).empty());
  }
  const UINT recorder = Format("KQ-TN40 Recorder DnD");
  {
    FakeData data;
    data.Offer(recorder, std::string("ab\xff\0tail", 8));
    MovingSource source(hwnd_, 2);
    source.end_with_escape = true;
    DWORD effect = 0;
    EXPECT_EQ(Drag(data, source, &effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(EventsOf(kOLEDragOver), std::vector<std::string>{std::to_string(recorder) + " &\"ab\xEF\xBF\xBD\" &2"});
    EXPECT_TRUE(EventsOf(kOLEDragDrop).empty());
  }
  sink_->calls.clear();
  FakeData data;
  data.Offer(recorder, std::string(100000, 'r'));
  MovingSource source(hwnd_, 1000);
  DWORD effect = 0;
  EXPECT_EQ(Drag(data, source, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(EventsOf(kOLEDragOver).size(), 999u);
  EXPECT_EQ(data.fetches, 1);
}

// OLEDrag drags what the host's OLEStartDrag gives; here onto the control's
// own window, whose target reports it. Format 0 starts nothing.
TEST_F(DragDropTest, OLEDragDragsTheHostsText) {
  const UINT camera = Format("KQ-TN40 Camera DnD");
  LONG format_given = camera;
  sink_->on_invoke = [&](DISPID id, DISPPARAMS* p) {
    if (id != kOLEStartDrag) return;
    ASSERT_EQ(p->cArgs, 3u);  // reversed: AllowedEffects, Data, DataFormat
    EXPECT_EQ(*p->rgvarg[2].plVal, static_cast<LONG>(CF_TEXT));
    EXPECT_EQ(*p->rgvarg[0].plVal, 0);
    *p->rgvarg[2].plVal = format_given;
    *p->rgvarg[1].pbstrVal = BstrFromUtf8("camera 3");
    *p->rgvarg[0].plVal = DROPEFFECT_MOVE;
  };
  InjectMouseButton(hwnd_, MouseButton::kLeft, true, POINT{30, 30}, 0);
  InjectMouseMove(hwnd_, POINT{40, 30}, 0);
  InjectMouseButton(hwnd_, MouseButton::kLeft, false, POINT{40, 30}, 0);
  EXPECT_EQ(CallByName(u"OLEDrag"), S_OK);
  EXPECT_EQ(EventsOf(kOLEDragDrop), std::vector<std::string>{std::to_string(camera) + " &\"camera 3\""});

  sink_->calls.clear();
  format_given = 0;
  InjectMouseButton(hwnd_, MouseButton::kLeft, true, POINT{30, 30}, 0);
  InjectMouseMove(hwnd_, POINT{40, 30}, 0);
  InjectMouseButton(hwnd_, MouseButton::kLeft, false, POINT{40, 30}, 0);
  EXPECT_EQ(CallByName(u"OLEDrag"), S_OK);
  ReleaseCapture();
  Pump();
  EXPECT_EQ(EventsOf(kOLEStartDrag).size(), 1u);
  EXPECT_TRUE(EventsOf(kOLEDragOver).empty()) << "no drag ran";
  EXPECT_TRUE(EventsOf(kOLEDragDrop).empty());
}

}  // namespace
}  // namespace quenlark
