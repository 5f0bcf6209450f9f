#include "media/jpeg_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "media_test_util.h"

namespace {

using media::BITMAPINFOHEADER;
using media_test::Bytes;
using media_test::ReadFile;
using media_test::Shell;

// Lets unique_ptr give a block back through FreePictureBlock instead of delete. Code that offers a
// block for reuse has to call release() first, or the block would be freed twice.
struct BlockDeleter {
  void operator()(std::uint8_t* b) const { media::FreePictureBlock(b); }
};
using Block = std::unique_ptr<std::uint8_t, BlockDeleter>;

// A decoded picture as rows of B, G, R, bottom row first.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgr;
};

// Reads the 24-bit or palettised 8-bit bottom-up BMP that djpeg writes.
Pixels ReadBmp(const Bytes& f) {
  auto u32 = [&](std::size_t o) { return static_cast<std::uint32_t>(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | f[o + 3] << 24); };
  Pixels p;
  // The pixel data starts at offset, and info is the size of the header at byte 14, so a palette
  // starts at 14 + info.
  const std::uint32_t offset = u32(10), info = u32(14);
  p.width = static_cast<int>(u32(18));
  p.height = static_cast<int>(u32(22));
  const int bits = f[28] | f[29] << 8;
  // BMP rows are padded to a multiple of 4 bytes: 317 pixels of 24 bits take 951 bytes, and (951 +
  // 3) & ~3 gives a stride of 952.
  const std::size_t stride = ((static_cast<std::size_t>(p.width) * bits / 8) + 3) & ~std::size_t{3};
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = f.data() + offset + y * stride;
    for (int x = 0; x < p.width; ++x) {
      if (bits == 24) {
        p.bgr.insert(p.bgr.end(), row + 3 * x, row + 3 * x + 3);
      } else {
        // A palette entry is 4 bytes, blue, green, red and one unused, so only its first three are
        // copied.
        const std::uint8_t* entry = f.data() + 14 + info + 4 * row[x];
        p.bgr.insert(p.bgr.end(), entry, entry + 3);
      }
    }
  }
  return p;
}

// Checks a picture block's header and returns its pixels without the fourth byte,
// which must be 0.
Pixels FromBlock(const std::uint8_t* block) {
  BITMAPINFOHEADER h;
  // Copied out rather than read through a cast pointer, which avoids alignment and aliasing
  // trouble with a byte buffer.
  std::memcpy(&h, block, sizeof h);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_GT(h.biHeight, 0);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biCompression, media::BI_RGB);
  // With 4 bytes per pixel no row needs padding, so 317 x 239 gives exactly 317 * 4 * 239 = 303052
  // bytes.
  EXPECT_EQ(h.biSizeImage, static_cast<std::uint32_t>(h.biWidth) * 4 * h.biHeight);
  // The OR is 0 only when all four fields are 0.
  EXPECT_EQ(h.biXPelsPerMeter | h.biYPelsPerMeter | static_cast<std::int32_t>(h.biClrUsed | h.biClrImportant), 0);
  Pixels p{h.biWidth, h.biHeight, {}};
  const std::uint8_t* bits = block + 40;
  // Counted over the whole picture so that a bad block gives one failure with a total, not one per
  // pixel.
  int nonzero_fourth = 0;
  for (std::size_t i = 0; i < h.biSizeImage; i += 4) {
    p.bgr.insert(p.bgr.end(), bits + i, bits + i + 3);
    nonzero_fourth += bits[i + 3] != 0;
  }
  EXPECT_EQ(nonzero_fourth, 0);
  return p;
}

// Reads a binary PPM (P6, maxval 255) as R, G, B rows, top first.
Pixels ReadPpm(const Bytes& f, int* width, int* height) {
  int maxval = 0, consumed = 0;
  std::string head(f.begin(), f.begin() + std::min<std::size_t>(f.size(), 64));
  // %n stores how many characters were read. For "P6", "320 240" and "255" on separate lines that
  // is 14, and the single line end after 255 is skipped by the + 1 below, so the pixels start at
  // byte 15.
  std::sscanf(head.c_str(), "P6 %d %d %d%n", width, height, &maxval, &consumed);
  Pixels p{*width, *height, Bytes(f.begin() + consumed + 1, f.end())};
  return p;
}

class JpegFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Shared by all tests of the suite, since running the outside programs is slow. Deleting it in
    // TearDownTestSuite removes the folder and everything in it.
    dir_ = new media_test::TempDir;
    const std::string d = dir_->path();
    // Photographs made here: a fractal and a test card of an odd size.
    ASSERT_EQ(Shell("cd " + d + " && ffmpeg -loglevel error -f lavfi -i mandelbrot=s=320x240 -frames:v 1 photo.ppm"
                  " && ffmpeg -loglevel error -f lavfi -i testsrc2=s=318x240 -vf scale=317:239 -frames:v 1 odd.ppm"
                  " && cjpeg -quality 85 photo.ppm > p420.jpg"
                  " && cjpeg -quality 92 -sample 1x1 -progressive odd.ppm > odd444p.jpg"
                  " && cjpeg -quality 75 -sample 2x1 -restart 1 odd.ppm > odd422r.jpg"
                  " && cjpeg -grayscale photo.ppm > grey.jpg"
                  " && ffmpeg -loglevel error -i photo.ppm -q:v 4 ff.jpg"
                  " && /usr/bin/python3 -c \"from PIL import Image; Image.new('CMYK',(16,8),(10,20,30,40)).save('cmyk.jpg')\""),
              0);
    Bytes p420 = ReadFile(d + "/p420.jpg");
    // Keeps the first 60 percent, so the data stops in the middle of the picture; the progressive
    // file below keeps a third.
    media_test::WriteFile(d + "/cut.jpg", Bytes(p420.begin(), p420.begin() + p420.size() * 6 / 10));
    Bytes prog = ReadFile(d + "/odd444p.jpg");
    media_test::WriteFile(d + "/progcut.jpg", Bytes(prog.begin(), prog.begin() + prog.size() / 3));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string Path(const std::string& name) { return *dir_ / name; }
  static media_test::TempDir* dir_;
};
media_test::TempDir* JpegFiles::dir_ = nullptr;

TEST_F(JpegFiles, DecodingEqualsTheLibrarysOwnDecoderPixelForPixel) {
  const char* const files[] = {"p420.jpg", "odd444p.jpg", "odd422r.jpg", "ff.jpg", "grey.jpg", "cut.jpg", "progcut.jpg"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const Bytes jpeg = ReadFile(Path(name));
    // djpeg exits 2 for the warning of a cut file; its picture is still written.
    ASSERT_LE(Shell("djpeg -bmp " + Path(name) + " > " + Path("ref.bmp") + " 2>/dev/null"), 2);
    const Pixels ref = ReadBmp(ReadFile(Path("ref.bmp")));
    // The block and the BMP both hold B, G, R with the bottom row first, so no flip or channel
    // swap is needed before comparing.
    Block block(media::JpegStreamToRGB(jpeg.data(), jpeg.size()));
    ASSERT_TRUE(block);
    const Pixels got = FromBlock(block.get());
    EXPECT_EQ(got.width, ref.width);
    EXPECT_EQ(got.height, ref.height);
    EXPECT_TRUE(got.bgr == ref.bgr);
    // Starts at values no picture has, so a call that returns true without filling in the size is
    // caught.
    media::JpegSize size{-1, -1};
    ASSERT_TRUE(media::GetJpegSize(jpeg.data(), jpeg.size(), &size));
    EXPECT_EQ(size.width, ref.width);
    EXPECT_EQ(size.height, ref.height);
  }
}

// A scaled decode is the library's own decoder at that scale (sizes rounded
// up), and tells the JPEG's full size.
TEST_F(JpegFiles, ScaledDecodingEqualsTheLibrarysScaledDecoder) {
  const struct {
    const char* name;
    int eighths;
  } cases[] = {{"p420.jpg", 1}, {"p420.jpg", 2}, {"p420.jpg", 3}, {"odd444p.jpg", 2}, {"odd422r.jpg", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.eighths << "/8");
    const Bytes jpeg = ReadFile(Path(c.name));
    std::string command = "djpeg -scale ";
    command.append(std::to_string(c.eighths)).append("/8 -bmp ").append(Path(c.name));
    command.append(" > ").append(Path("ref.bmp"));
    ASSERT_EQ(Shell(command), 0);
    const Pixels ref = ReadBmp(ReadFile(Path("ref.bmp")));
    media::JpegSize full{}, source{};
    ASSERT_TRUE(media::GetJpegSize(jpeg.data(), jpeg.size(), &full));
    Block block(media::JpegStreamToRGB(jpeg.data(), jpeg.size(), nullptr, c.eighths, &source));
    ASSERT_TRUE(block);
    const Pixels got = FromBlock(block.get());
    EXPECT_EQ(got.width, (full.width * c.eighths + 7) / 8);
    EXPECT_EQ(got.height, (full.height * c.eighths + 7) / 8);
    EXPECT_EQ(got.width, ref.width);
    EXPECT_EQ(got.height, ref.height);
    EXPECT_TRUE(got.bgr == ref.bgr);
    EXPECT_EQ(source.width, full.width);
    EXPECT_EQ(source.height, full.height);
  }
}

// A block offered for reuse holds the result when the picture size matches,
// whatever it held before; any other block, and every block offered to a
// failing decode, is freed (LeakSanitizer checks).
TEST_F(JpegFiles, DecodingIntoAnOfferedBlockGivesTheSamePicture) {
  const Bytes p420 = ReadFile(Path("p420.jpg")), odd = ReadFile(Path("odd444p.jpg"));
  const Block fresh(media::JpegStreamToRGB(p420.data(), p420.size()));
  ASSERT_TRUE(fresh);
  const Pixels want = FromBlock(fresh.get());
  std::uint8_t* spare = media::JpegStreamToRGB(p420.data(), p420.size());
  ASSERT_TRUE(spare);
  // Fills everything after the 40-byte header with a non-zero pattern. FromBlock wants each fourth
  // byte to be 0, so a decoder that skipped those bytes in a reused block would fail here.
  std::memset(spare + 40, 0xAB, static_cast<std::size_t>(want.width) * 4 * want.height);
  Block same(media::JpegStreamToRGB(p420.data(), p420.size(), spare));
  EXPECT_EQ(same.get(), spare);
  EXPECT_TRUE(FromBlock(same.get()).bgr == want.bgr);
  // release() hands ownership to the decoder. The offered block is 320 x 240 and the new picture
  // 317 x 239, so the sizes do not match and the result is a different picture size.
  Block other(media::JpegStreamToRGB(odd.data(), odd.size(), same.release()));
  ASSERT_TRUE(other);
  EXPECT_NE(FromBlock(other.get()).width, want.width);
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  EXPECT_EQ(media::JpegStreamToRGB(text.data(), text.size(), other.release()), nullptr);
  EXPECT_EQ(media::JpegStreamToRGB(nullptr, 0, media::JpegStreamToRGB(p420.data(), p420.size())), nullptr);
}

// In place: a block of the picture's size is decoded into and stays the
// caller's; another size gives a new block and leaves it; a failure tells
// whether its rows were already overwritten.
TEST_F(JpegFiles, DecodingInPlaceKeepsTheBlockAndTellsATornOne) {
  const Bytes p420 = ReadFile(Path("p420.jpg")), odd = ReadFile(Path("odd444p.jpg"));
  const Block fresh(media::JpegStreamToRGB(p420.data(), p420.size()));
  ASSERT_TRUE(fresh);
  const Pixels want = FromBlock(fresh.get());
  const std::size_t bytes = static_cast<std::size_t>(want.width) * 4 * want.height;
  Block mine(media::JpegStreamToRGB(p420.data(), p420.size()));
  ASSERT_TRUE(mine);
  std::memset(mine.get() + 40, 0xAB, bytes);
  bool torn = true;
  EXPECT_EQ(media::JpegStreamToRGBInPlace(p420.data(), p420.size(), mine.get(), &torn), mine.get());
  EXPECT_FALSE(torn);
  EXPECT_TRUE(FromBlock(mine.get()).bgr == want.bgr);

  Block other(media::JpegStreamToRGBInPlace(odd.data(), odd.size(), mine.get(), &torn));
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), mine.get());
  EXPECT_FALSE(torn);
  EXPECT_TRUE(FromBlock(mine.get()).bgr == want.bgr) << "another size leaves the block as it was";

  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  EXPECT_EQ(media::JpegStreamToRGBInPlace(text.data(), text.size(), mine.get(), &torn), nullptr);
  EXPECT_FALSE(torn);
  EXPECT_TRUE(FromBlock(mine.get()).bgr == want.bgr);

  // A picture that fails after its rows: the other photograph's rows, then
  // the error. The usual decode refuses the same bytes.
  const Bytes card = ReadFile(Path("ff.jpg")), failing = media_test::WithSecondFrameHeader(card);
  ASSERT_FALSE(failing.empty());
  EXPECT_EQ(media::JpegStreamToRGB(failing.data(), failing.size()), nullptr);
  EXPECT_EQ(media::JpegStreamToRGBInPlace(failing.data(), failing.size(), mine.get(), &torn), nullptr);
  EXPECT_TRUE(torn);
  EXPECT_FALSE(FromBlock(mine.get()).bgr == want.bgr);
}

TEST_F(JpegFiles, HeadersOnlyGiveTheSize) {
  Bytes jpeg = ReadFile(Path("odd444p.jpg"));
  // Starts after the 2-byte start marker. A segment's length field counts itself but not its
  // marker, hence the step of 2 + length.
  std::size_t sos = 2;  // walk the segments up to the first start of scan
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) sos += 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  // Keeps the start-of-scan header and drops the compressed data after it, so the size has to come
  // from the headers alone.
  jpeg.resize(sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]));
  media::JpegSize size{};
  ASSERT_TRUE(media::GetJpegSize(jpeg.data(), jpeg.size(), &size));
  EXPECT_EQ(size.width, 317);
  EXPECT_EQ(size.height, 239);
}

TEST_F(JpegFiles, RefusedInputsLeaveNothing) {
  Bytes ff = ReadFile(Path("ff.jpg"));
  Bytes huge = ff;  // the frame header declares 60000 x 60000
  for (std::size_t i = 2; i + 9 < huge.size(); ++i) {
    // After the marker come 2 bytes of length and 1 of precision, so height is at i + 5 and width
    // at i + 7. 0xEA60 is 60000.
    if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC1)) {
      huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
      break;
    }
  }
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  const Bytes soi_only = {0xFF, 0xD8};
  struct Case {
    const char* name;
    Bytes data;
    // Tells whether the headers alone give a size; the first two cases have readable headers
    // although decoding them is refused.
    bool size_known;
  };
  const Case cases[] = {
      {"cmyk", ReadFile(Path("cmyk.jpg")), true},
      {"declared 60000 x 60000", huge, true},
      {"text", text, false},
      {"start marker only", soi_only, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::JpegStreamToRGB(c.data.data(), c.data.size()), nullptr);
    media::JpegSize size{-7, -7};
    EXPECT_EQ(media::GetJpegSize(c.data.data(), c.data.size(), &size), c.size_known);
    if (!c.size_known) {
      // A failed call leaves the caller's size as it was.
      EXPECT_EQ(size.width, -7);
    }
  }
}

TEST_F(JpegFiles, SavingAtQuality100MatchesTheLibrarysOwnEncoder) {
  int w = 0, h = 0;
  const Pixels rgb = ReadPpm(ReadFile(Path("photo.ppm")), &w, &h);
  // The grey picture of the same pixels, with the saver's weighting.
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes grey(pgm.begin(), pgm.end());
  for (std::size_t i = 0; i < rgb.bgr.size(); i += 3)
    grey.push_back(static_cast<std::uint8_t>(0.299 * rgb.bgr[i] + 0.587 * rgb.bgr[i + 1] + 0.114 * rgb.bgr[i + 2]));
  media_test::WriteFile(Path("grey.pgm"), grey);
  ASSERT_EQ(Shell("cjpeg -quality 100 " + Path("photo.ppm") + " > " + Path("ref_colour.jpg")), 0);
  ASSERT_EQ(Shell("cjpeg -quality 100 " + Path("grey.pgm") + " > " + Path("ref_grey.jpg")), 0);
  for (int colour : {1, 0}) {
    const std::string out = Path(colour ? "colour.jpg" : "grey_out.jpg");
    ASSERT_EQ(media::SaveJpegFile(out.c_str(), rgb.bgr.data(), w, h, colour, 100), 0);
    EXPECT_TRUE(ReadFile(out) == ReadFile(Path(colour ? "ref_colour.jpg" : "ref_grey.jpg"))) << colour;
  }
  // The same pixels as 32-bit B, G, R, 0 rows with padding between them.
  const std::size_t stride = static_cast<std::size_t>(w) * 4 + 12;
  Bytes bgrx(stride * static_cast<std::size_t>(h), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = rgb.bgr.data() + 3 * (static_cast<std::size_t>(y) * w + x);
      std::uint8_t* q = bgrx.data() + y * stride + 4 * static_cast<std::size_t>(x);
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 0;
    }
  ASSERT_EQ(media::SaveJpegFileBgrx(Path("bgrx.jpg").c_str(), bgrx.data(), stride, w, h, 100), 0);
  EXPECT_TRUE(ReadFile(Path("bgrx.jpg")) == ReadFile(Path("ref_colour.jpg")));
  EXPECT_EQ(media::SaveJpegFileBgrx(Path("bad.jpg").c_str(), bgrx.data(), 4 * w - 1, w, h, 100), -3) << "short stride";
}

TEST_F(JpegFiles, SaveFailuresLeaveNoFile) {
  // Holds just the 12 bytes of a 2 x 2 picture, so the 70000-wide call below relies on being
  // refused before its pixels are read.
  const std::uint8_t px[3 * 4] = {};
  const std::string missing = Path("no/such/folder/x.jpg");
  EXPECT_EQ(media::SaveJpegFile(missing.c_str(), px, 2, 2, 1, 100), -1);
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string bad = Path("bad.jpg");
  EXPECT_EQ(media::SaveJpegFile(bad.c_str(), nullptr, 2, 2, 1, 100), -3);
  EXPECT_EQ(media::SaveJpegFile(bad.c_str(), px, 0, 2, 1, 100), -3);
  EXPECT_EQ(media::SaveJpegFile(bad.c_str(), px, 2, 0, 0, 100), -3);
  EXPECT_EQ(media::SaveJpegFile(bad.c_str(), px, 70000, 1, 1, 100), -3);  // beyond the format's limit
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(JpegFiles, AWriteErrorGivesMinus2AndNoFile) {
  int w = 0, h = 0;
  const Pixels rgb = ReadPpm(ReadFile(Path("photo.ppm")), &w, &h);
  for (int colour : {1, 0}) {
    const std::string out = Path("limited.jpg");
    // The size limit is set in a child process because it would otherwise also hit the files of
    // later tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The default action of SIGXFSZ ends the process, so it is ignored to let the write return an
    // error instead.
    if (pid == 0) {
      // The file may not grow beyond 4 KB; writes past it fail with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
      // An exit status has no negative values, so 10 is added: -2 becomes 8, and 90 stays free for
      // a failed setrlimit. _exit skips the parent's cleanup code, which the child has inherited.
      _exit(10 + media::SaveJpegFile(out.c_str(), rgb.bgr.data(), w, h, colour, 100));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10 - 2) << colour;
    // Both rounds use the same name, so a file left by the colour round would also show up here.
    EXPECT_FALSE(std::filesystem::exists(out)) << colour;
  }
}

}  // namespace
