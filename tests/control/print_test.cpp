// Printing through the members by name to an IPP printer of our own
// (ippeveprinter on a free loopback port, keeping what it receives) and to a
// PDF file; the pages are read back with poppler's tools. The CUPS client
// is pointed at a closed loopback port, so the machine's own server is
// never asked.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "camsim_process.h"
#include "control_fixture.h"
#include "dispatch_host.h"
#include "peers.h"
#include "plat/dialogs.h"

namespace quenlark {
namespace {

using namespace plat;
namespace fs = std::filesystem;

// The extent of the non-white pixels of a page and the page size.
struct PageBox {
  int page_w = 0, page_h = 0;
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
  std::uint32_t top_left = 0, bottom_right = 0;      // 0x00RRGGBB a little inside the box
};

bool ReadPageBox(const std::string& ppm, PageBox* box) {
  int w = 0, h = 0, maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255) return false;
  const auto* px = reinterpret_cast<const unsigned char*>(ppm.data() + consumed + 1);
  if (ppm.size() < static_cast<std::size_t>(consumed) + 1 + 3u * w * h) return false;
  box->page_w = w, box->page_h = h;
  box->left = w, box->top = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + 3 * (static_cast<std::size_t>(y) * w + x);
      if (p[0] > 240 && p[1] > 240 && p[2] > 240) continue;
      box->left = std::min(box->left, x), box->right = std::max(box->right, x);
      box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y);
    }
  if (box->right < 0) return true;
  auto at = [&](int x, int y) {
    const unsigned char* p = px + 3 * (static_cast<std::size_t>(y) * w + x);
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  };
  const int dx = (box->right - box->left) / 8, dy = (box->bottom - box->top) / 8;
  box->top_left = at(box->left + dx, box->top + dy);
  box->bottom_right = at(box->right - dx, box->bottom - dy);
  return true;
}

// Whether text holds a date line "dddd/dd/dd dd:dd:dd".
bool HasDateLine(const std::string& text) {
  static const char kShape[] = "dddd/dd/dd dd:dd:dd";
  const std::size_t n = sizeof kShape - 1;
  for (std::size_t at = 0; at + n <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < n && (kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[at + i])) != 0
                                      : text[at + i] == kShape[i]))
      ++i;
    if (i == n) return true;
  }
  return false;
}

class PrintTest : public ActiveControlTest {
 protected:
  static constexpr LONG kW = 320, kH = 240;
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    ResetDialogs();
    fs::create_directories(spool());
    // A private client: no default server to find.
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(httptest::FreePort())).c_str(), 1);
    // ippeveprinter needs a system bus for its DNS-SD client even with
    // announcing off (-r off): a bus of the test's own.
    const std::string bus = dir_ / "bus";
    ASSERT_TRUE(bus_.Start({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, dir_.path(),
                           dir_ / "dbus"));
    ASSERT_TRUE(httptest::WaitUntil([&] { return fs::exists(bus); }, 10000));
    port_ = httptest::FreePort();
    ASSERT_TRUE(printer_.Start({"env", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus, "ippeveprinter", "-r", "off", "-k",
                                "-d", spool(), "-p", std::to_string(port_), "-f", "application/pdf", "-n",
                                "localhost", "QuenlarkTest"},
                               dir_.path(), dir_ / "ippeveprinter"));
    ASSERT_TRUE(printer_.WaitForPort(port_, 20000));
    setenv("QUENLARK_PRINTER", uri().c_str(), 1);
  }
  void TearDown() override {
    CallByName(u"StopLive");
    camsim_.Stop();
    printer_.Stop();
    bus_.Stop();
    unsetenv("QUENLARK_PRINTER");
    unsetenv("CUPS_SERVER");
    ResetDialogs();
    ActiveControlTest::TearDown();
  }
  std::string spool() const { return dir_ / "spool"; }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }
  // The documents the printer kept.
  std::vector<std::string> Jobs() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(spool()))
      if (e.is_regular_file() && e.path().extension() == ".pdf") out.push_back(e.path());
    return out;
  }
  std::string Run(const std::string& command) {
    const std::string out = dir_ / "out.txt";
    EXPECT_TRUE(httptest::Shell(command + " > '" + out + "'")) << command;
    return httptest::ReadFile(out);
  }
  PageBox Render(const std::string& pdf) {
    Run("pdftoppm -r 40 -singlefile '" + pdf + "' '" + (dir_ / "page") + "'");
    PageBox box;
    EXPECT_TRUE(ReadPageBox(httptest::ReadFile(dir_ / "page.ppm"), &box));
    return box;
  }
  // Codec 1, a view of kW x kH: red top left, blue bottom right, grey elsewhere.
  void ShowQuadrants() {
    ASSERT_EQ(Host().Put("ImageFormat", LONG{1}), S_OK);
    ASSERT_EQ(Host().Put("ViewWidth", kW), S_OK);
    ASSERT_EQ(Host().Put("ViewHeight", kH), S_OK);
    std::vector<std::uint32_t> bottom_up(static_cast<std::size_t>(kW * kH), 0x808080);
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) {
        const bool top = y >= kH / 2, left = x < kW / 2;  // rows are bottom-up
        if (top && left) bottom_up[static_cast<std::size_t>(y * kW + x)] = 0xFF0000;
        if (!top && !left) bottom_up[static_cast<std::size_t>(y * kW + x)] = 0x0000FF;
      }
    const BITMAPINFOHEADER header{40, kW, kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ComPtr<IQuenlarkTestPicture> picture;
    ASSERT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
    ASSERT_EQ(picture->DrawPicture(&header, bottom_up.data()), S_OK);
    Pump();
  }
  void ExpectPictureAcrossTheWidth(const PageBox& box) {
    ASSERT_GE(box.right, 0) << "a blank page";
    const double w = box.right - box.left + 1, h = box.bottom - box.top + 1;
    EXPECT_NEAR(w / h, static_cast<double>(kW) / kH, 0.01 * kW / kH + 1.0 / h);
    EXPECT_GT(w, 0.8 * box.page_w) << "across the printable width";
    EXPECT_LT(box.top, box.page_h / 8) << "at the top";
  }

  HWND hwnd_ = nullptr;
  httptest::TempDir dir_;
  httptest::Peer bus_, printer_;
  int port_ = 0;
  camsim::CamsimProcess camsim_;
};

// The view, upright at its aspect across the printable width, one page.
TEST_F(PrintTest, PrintsTheViewToTheIppPrinter) {
  ShowQuadrants();
  ASSERT_EQ(CallByName(u"Print"), S_OK);
  ASSERT_TRUE(httptest::WaitUntil([&] { return Jobs().size() == 1; }));
  const std::string job = Jobs().front();
  EXPECT_NE(Run("pdfinfo '" + job + "'").find("Pages:           1"), std::string::npos);
  const PageBox box = Render(job);
  ExpectPictureAcrossTheWidth(box);
  EXPECT_EQ(box.top_left & 0xF0F0F0, 0xF00000u) << std::hex << box.top_left;
  EXPECT_EQ(box.bottom_right & 0xF0F0F0, 0x0000F0u) << std::hex << box.bottom_right;
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

// Printing during live JPEG returns, the pictures go on, and the page has
// the frame's date above the picture.
TEST_F(PrintTest, PrintsDuringLiveJpegWithTheDate) {
  ASSERT_TRUE(camsim_.Start(CAMSIM_EXE, {"--fps", "30"}, 10000, dir_ / "camsim.log"));
  const std::string base = camsim_.base_url();
  ASSERT_EQ(Host().Put("HttpPort", LONG{std::atoi(base.substr(base.rfind(':') + 1).c_str())}), S_OK);
  ASSERT_EQ(Host().Put("JPEGPushUrl", base + "/live"), S_OK);
  ASSERT_EQ(CallByName(u"StartLive"), S_OK);
  auto frame = [&] { return std::get<LONG>(Host().Get("FrameNumber", LONG{0})); };
  ASSERT_TRUE(httptest::WaitUntil([&] {
    PumpFor(20);
    return frame() > 3;
  }));
  ASSERT_EQ(CallByName(u"Print"), S_OK);
  const LONG after_print = frame();
  EXPECT_TRUE(httptest::WaitUntil([&] {
    PumpFor(20);
    return frame() > after_print + 5;
  })) << "the pictures go on";
  ASSERT_TRUE(httptest::WaitUntil([&] { return Jobs().size() == 1; }));
  const std::string text = Run("pdftotext '" + Jobs().front() + "' -");
  EXPECT_TRUE(HasDateLine(text)) << text;
  const PageBox box = Render(Jobs().front());
  EXPECT_GT(box.bottom - box.top, (box.right - box.left) / 2) << "a picture below the date";
}

// The menu's Print command with a .pdf destination writes the file; a
// cancel prints nothing; a printer that does not answer shows the error box.
TEST_F(PrintTest, FileDestinationCancelAndFailure) {
  ShowQuadrants();
  const std::string pdf = dir_ / "out/page.pdf";
  fs::create_directories(dir_ / "out");
  ScriptDialogAnswer(pdf);
  SendMessage(hwnd_, WM_COMMAND, 0x8000, 0);
  EXPECT_NE(Run("pdfinfo '" + pdf + "'").find("Pages:           1"), std::string::npos);
  ExpectPictureAcrossTheWidth(Render(pdf));

  ScriptDialogAnswer("cancel");
  ASSERT_EQ(CallByName(u"Print"), S_OK);
  unsetenv("QUENLARK_PRINTER");
  ASSERT_EQ(CallByName(u"Print"), S_OK) << "no destination at all is a cancel";
  EXPECT_TRUE(Jobs().empty());
  EXPECT_TRUE(RecordedMessageBoxes().empty());

  ScriptDialogAnswer("ipp://127.0.0.1:" + std::to_string(httptest::FreePort()) + "/ipp/print");
  ASSERT_EQ(CallByName(u"Print"), S_OK);
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Document failed to print");
  EXPECT_EQ(boxes[0].caption, "Quenlark");
  EXPECT_EQ(boxes[0].type, MB_ICONERROR);
  EXPECT_EQ(boxes[0].owner, hwnd_);
}

}  // namespace
}  // namespace quenlark
