// Saving through the members by name: the received JPEG (codec 0, from
// camsim) and the shown view (codec 1), the file names SaveFile refuses,
// the directories it makes, and the earlier file kept when a write fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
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

// The JPEG from the first segment after its leading comment (header)
// segments on; empty when the data is no JPEG.
std::string AfterHeaderSegments(const std::string& jpeg) {
  if (jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0) return std::string();
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF &&
         static_cast<unsigned char>(jpeg[at + 1]) == 0xFE)
    at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
  return jpeg.substr(at);
}

// PSNR of two 0x00RRGGBB pictures of the same size over R, G and B.
double Psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const double d = static_cast<double>((a[i] >> shift) & 0xFF) - static_cast<double>((b[i] >> shift) & 0xFF);
      sum += d * d;
    }
  const double mse = sum / (3.0 * static_cast<double>(a.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A binary PPM as 0x00RRGGBB pixels, top row first.
bool ReadPpm(const std::string& bytes, int* w, int* h, std::vector<std::uint32_t>* out) {
  int maxval = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", w, h, &maxval, &consumed) != 3 || maxval != 255) return false;
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;
  const std::size_t n = static_cast<std::size_t>(*w) * static_cast<std::size_t>(*h);
  if (bytes.size() < start + 3 * n) return false;
  out->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + start + 3 * i);
    (*out)[i] = static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  return true;
}

class SaveTest : public ActiveControlTest {
 protected:
  static constexpr LONG kW = 320, kH = 240;  // the control window's client size
  void SetUp() override {
    ActiveControlTest::SetUp();
    hwnd_ = Activate();
    setenv("QUENLARK_DRIVE_ROOT", (dir_ / "drives").c_str(), 1);
    ResetDialogs();
  }
  void TearDown() override {
    CallByName(u"StopLive");
    camsim_.Stop();
    unsetenv("QUENLARK_DRIVE_ROOT");
    ResetDialogs();
    ActiveControlTest::TearDown();
  }
  test::DispatchHost Host() { return test::DispatchHost(control_.get()); }
  LONG SaveFile(const std::string& name) {
    return std::get<LONG>(Host().Call("SaveFile", {name}, LONG{0}));
  }
  std::string Drive(const std::string& rest) { return dir_ / ("drives/C/" + rest); }

  // Codec 1 with an asymmetric picture (a diagonal gradient, brighter at the
  // bottom right) shown 1:1; returns what the window shows.
  std::vector<std::uint32_t> ShowVideoPicture() {
    EXPECT_EQ(Host().Put("ImageFormat", LONG{1}), S_OK);
    EXPECT_EQ(Host().Put("ViewWidth", kW), S_OK);
    EXPECT_EQ(Host().Put("ViewHeight", kH), S_OK);
    std::vector<std::uint32_t> bottom_up(static_cast<std::size_t>(kW * kH));
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) {
        const LONG top_y = kH - 1 - y;  // bottom-up rows
        const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / kW), g = static_cast<std::uint32_t>(top_y * 255 / kH);
        bottom_up[static_cast<std::size_t>(y * kW + x)] = r << 16 | g << 8 | 0x40;
      }
    const BITMAPINFOHEADER header{40, kW, kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ComPtr<IQuenlarkTestPicture> picture;
    EXPECT_EQ(control_->QueryInterface(IID_IQuenlarkTestPicture, picture.PutVoid()), S_OK);
    EXPECT_EQ(picture->DrawPicture(&header, bottom_up.data()), S_OK);
    Pump();
    std::vector<std::uint32_t> shown;
    int w = 0, h = 0;
    EXPECT_TRUE(ReadWindowImage(hwnd_, &shown, &w, &h));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    for (auto& p : shown) p &= 0xFFFFFF;
    return shown;
  }
  // The file decoded by djpeg, top row first.
  std::vector<std::uint32_t> Decode(const std::string& path) {
    const std::string ppm = dir_ / "decoded.ppm";
    EXPECT_TRUE(httptest::Shell("djpeg -pnm '" + path + "' > '" + ppm + "'")) << path;
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    EXPECT_TRUE(ReadPpm(httptest::ReadFile(ppm), &w, &h, &pixels));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    return pixels;
  }

  HWND hwnd_ = nullptr;
  httptest::TempDir dir_;
  camsim::CamsimProcess camsim_;
};

// Codec 0 saves the received bytes: what camsim sent for that frame.
TEST_F(SaveTest, JpegCodecSavesTheReceivedPicture) {
  EXPECT_EQ(SaveFile("C:/shots/none.jpg"), -3) << "no picture yet";
  EXPECT_FALSE(fs::exists(Drive("shots/none.jpg")));
  ASSERT_TRUE(camsim_.Start(CAMSIM_EXE, {}, 10000, dir_ / "camsim.log"));
  const std::string base = camsim_.base_url();
  ASSERT_EQ(Host().Put("HttpPort", LONG{std::atoi(base.substr(base.rfind(':') + 1).c_str())}), S_OK);
  const std::string still = base + "/still?size=320x240&frame=17";
  Variant bytes;
  ASSERT_EQ(CallByName(u"JpegOneView", {still.c_str()}, &bytes), S_OK);
  ASSERT_GT(bytes.lVal, 0);
  EXPECT_EQ(SaveFile("C:/shots/a/frame.jpg"), 0);
  ASSERT_TRUE(httptest::Shell("curl -sf '" + still + "' -o '" + (dir_ / "still.jpg") + "'"));
  const std::string saved = AfterHeaderSegments(httptest::ReadFile(Drive("shots/a/frame.jpg")));
  EXPECT_FALSE(saved.empty());
  EXPECT_TRUE(saved == AfterHeaderSegments(httptest::ReadFile(dir_ / "still.jpg")));
}

// Codec 1 saves the view as shown: upright, within 40 dB of the window.
TEST_F(SaveTest, VideoCodecSavesTheViewUpright) {
  const std::vector<std::uint32_t> shown = ShowVideoPicture();
  const std::string path = dir_ / "view.jpg";
  EXPECT_EQ(SaveFile(path), 0);
  const std::vector<std::uint32_t> decoded = Decode(path);
  ASSERT_EQ(decoded.size(), shown.size());
  EXPECT_GE(Psnr(decoded, shown), 40.0);
  std::vector<std::uint32_t> flipped(shown.size());
  for (LONG y = 0; y < kH; ++y)
    std::copy_n(shown.begin() + (kH - 1 - y) * kW, kW, flipped.begin() + y * kW);
  EXPECT_LT(Psnr(decoded, flipped), 30.0) << "a flipped picture must not pass";
}

// The names SaveFile refuses with -3 write nothing; the others make the
// directories along their path.
TEST_F(SaveTest, FileNamesAndDirectories) {
  ShowVideoPicture();
  fs::create_directories(Drive("taken"));
  const struct {
    std::string name;
    LONG result;
    std::string written;  // under drive C, empty: nothing
  } rows[] = {
      {"bare.jpg", -3, ""},
      {"C:bare.jpg", -3, ""},
      {"C:\\..\\..\\escape.jpg", -3, ""},
      {"C:/a/../../escape.jpg", -3, ""},
      {"C:/" + std::string(300, 'n') + ".jpg", -3, ""},
      {"C:/new/deep/level/x.jpg", 0, "new/deep/level/x.jpg"},
      {"C:\\back\\slash.jpg", 0, "back/slash.jpg"},
      {"c:/mixed\\case.jpg", 0, "mixed/case.jpg"},
      {"C:/taken", -1, ""},  // a directory is not replaced
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SaveFile(r.name), r.result) << r.name;
    if (!r.written.empty()) {
      EXPECT_GT(fs::file_size(Drive(r.written)), 1000u) << r.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "drives/escape.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "escape.jpg"));
  EXPECT_TRUE(fs::is_directory(Drive("taken")));
}

// A write that fails part way (the file size limit) leaves the earlier file.
TEST_F(SaveTest, FailedWriteKeepsTheEarlierFile) {
  ShowVideoPicture();
  const std::string path = dir_ / "keep.jpg";
  httptest::WriteFile(path, "earlier");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small{4096, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const LONG result = SaveFile(path);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(httptest::ReadFile(path), "earlier");
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Save and the menu's Save command ask the file dialog; a name without an
// extension gets ".jpg", a cancel writes nothing.
TEST_F(SaveTest, SaveAsksTheDialog) {
  const std::vector<std::uint32_t> shown = ShowVideoPicture();
  ScriptDialogAnswer(dir_ / "by_member");
  EXPECT_EQ(CallByName(u"Save"), S_OK);
  EXPECT_GE(Psnr(Decode(dir_ / "by_member.jpg"), shown), 40.0);
  ScriptDialogAnswer(dir_ / "by_menu.jpeg");
  SendMessage(hwnd_, WM_COMMAND, 0x8001, 0);
  EXPECT_TRUE(fs::exists(dir_ / "by_menu.jpeg"));
  ScriptDialogAnswer("cancel");
  SendMessage(hwnd_, WM_COMMAND, 0x8001, 0);
  EXPECT_EQ(TakeScriptedAnswer(), std::nullopt) << "the cancel was taken";
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) files += e.path().extension() == ".jpg" || e.path().extension() == ".jpeg";
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace quenlark
