// fisheye-view: runs the correction library alone on one picture.
//   fisheye-view IN.ppm OUT.ppm --style S [--lens L] [--size WxH] [--crop N:X,Y]... [--nearest]
// --lens gives the circle as a block of resolution 0 x 0 would (f = L source
// pixels); without it the library's default applies. --size is each view's
// size (640x480 unless given); crops are in source pixels. Exit status 0 on
// success, 1 when the library refuses, 2 on bad arguments or files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture_io.h"
#include "quenlark/imagecorrection.h"

namespace ic = quenlark::imagecorrection;

extern "C" ic::CImageCorrection* GetInstance(const char* identifier);
extern "C" void ReleaseInstance(ic::CImageCorrection* object);

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "fisheye-view: %s\nusage: fisheye-view IN.ppm OUT.ppm --style S [--lens L] [--size WxH] "
               "[--crop N:X,Y]... [--nearest]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage("missing files");
  int style = 0, lens = 0, width = 640, height = 480, flags = 1;
  struct Crop { int n, x, y; };
  std::vector<Crop> crops;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--nearest") {
      flags = 0;
      continue;
    }
    if (v == nullptr) return Usage("missing value");
    ++i;
    if (a == "--style") style = std::atoi(v);
    else if (a == "--lens") lens = std::atoi(v);
    else if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &width, &height) != 2) return Usage("bad --size");
    } else if (a == "--crop") {
      Crop c;
      if (std::sscanf(v, "%d:%d,%d", &c.n, &c.x, &c.y) != 3) return Usage("bad --crop");
      crops.push_back(c);
    } else {
      return Usage("unknown option");
    }
  }
  kerneltools::Picture in;
  std::string error;
  if (!kerneltools::ReadPicture(argv[1], &in, &error)) return Usage(error.c_str());
  if (in.depth != 0) return Usage("only 8-bit pictures");

  // BGRx, bottom-up.
  std::vector<std::uint8_t> src(static_cast<std::size_t>(in.width) * in.height * 4);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const std::uint8_t* p = &in.bytes[(static_cast<std::size_t>(y) * in.width + x) * in.channels];
      std::uint8_t* q = &src[(static_cast<std::size_t>(in.height - 1 - y) * in.width + x) * 4];
      const bool grey = in.channels < 3;
      q[0] = p[grey ? 0 : 2], q[1] = p[grey ? 0 : 1], q[2] = p[0], q[3] = 0;
    }

  ic::CImageCorrection* lib = GetInstance(ic::kInstanceIdentifier);
  if (lib == nullptr) return 1;
  int status = 0;
  if (lens > 0) {
    const std::uint8_t block[24] = {0, 24, 0, 24, 0, 0, static_cast<std::uint8_t>(lens >> 8 & 0x0f),
                                    static_cast<std::uint8_t>(lens & 0xff)};
    status |= lib->setFishEyeInfo(block, sizeof block);
  }
  status |= lib->setImageSource(src.data(), static_cast<std::int32_t>(src.size()), in.width, in.height);
  for (const Crop& c : crops) status |= lib->setCropPos(c.n, c.x, c.y);
  const int k = style == 7 ? 2 : 1;
  const std::size_t out_w = static_cast<std::size_t>(width) * k, out_h = static_cast<std::size_t>(height) * k;
  std::vector<std::uint8_t> out(width > 0 && height > 0 ? out_w * out_h * 4 : 0);
  std::int32_t info = 0;
  if (status == 0)
    status = lib->getImageResult(out.data(), static_cast<std::int32_t>(out.size()), &info, style, width, height, flags);
  ReleaseInstance(lib);
  if (status != 0) {
    std::fprintf(stderr, "fisheye-view: the library refused (%d)\n", status);
    return 1;
  }
  kerneltools::Picture pic;
  pic.width = static_cast<int>(out_w), pic.height = static_cast<int>(out_h), pic.channels = 3;
  pic.bytes.resize(out_w * out_h * 3);
  for (std::size_t y = 0; y < out_h; ++y)
    for (std::size_t x = 0; x < out_w; ++x) {
      const std::uint8_t* q = &out[((out_h - 1 - y) * out_w + x) * 4];
      std::uint8_t* p = &pic.bytes[(y * out_w + x) * 3];
      p[0] = q[2], p[1] = q[1], p[2] = q[0];
    }
  if (!kerneltools::WritePicture(argv[2], pic, &error)) return Usage(error.c_str());
  return 0;
}
