// kernel-warp: maps a picture through the transformation kernels.
//
//   kernel-warp IN OUT (--angle DEG [--centre X,Y] | --coeffs C00,C01,C02,C10,C11,C12)
//               [--interp nearest|linear|cubic] [--smooth] [--type CODE] [--size WxH] [--fill V]
//               [--src-roi X,Y,W,H] [--dst-roi X,Y,W,H] [--variant 0..5|auto]
//   kernel-warp --cubic-table
//
// IN and OUT are PGM, PPM, PAM or .npy files. The pixel type defaults to the
// input's depth with one, three or four interleaved channels; a planar type
// splits the picture into planes and joins them again. The destination has the
// input's size (or --size) and starts filled with --fill (0). --smooth softens
// the mapped area's slanted edges. --variant forces a kernel variant (refused,
// exit 1, when this processor lacks its extensions) or, with auto, selects it
// from the processor; the default is variant 0. Prints the
// status; exits 1 on an error status (nothing written), else 0. --cubic-table
// prints the cubic weight table: "entry K W0 W1" lines, then its tail.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imagekernels/cubic.h"
#include "imagekernels/processor.h"
#include "imagekernels/rotate.h"
#include "imagekernels/transform.h"
#include "imagekernels/variants.h"
#include "picture_io.h"

namespace ik = imagekernels;
using kerneltools::Picture;

namespace {

int Usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: kernel-warp IN OUT (--angle DEG [--centre X,Y] | --coeffs C00,C01,C02,C10,C11,C12)\n"
               "       [--interp nearest|linear|cubic] [--smooth] [--type CODE] [--size WxH] [--fill V]\n"
               "       [--src-roi X,Y,W,H] [--dst-roi X,Y,W,H] [--variant 0..5|auto]\n"
               "       kernel-warp --cubic-table\n",
               message);
  return 2;
}

// Cuts text at sep and succeeds only if it yields exactly count numbers. On failure values may
// hold the items read so far, so callers must not use it then. A trailing separator adds no item:
// "1,2," still gives two.
bool ParseList(const std::string& text, char sep, std::vector<double>* values, size_t count) {
  values->clear();
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, sep)) {
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    // strtod stops at the first character it can't use, so anything left over, as in "12px",
    // rejects the whole list. An empty item, as in "1,,2", is rejected too.
    if (item.empty() || *end != '\0') return false;
    values->push_back(v);
  }
  return values->size() == count;
}

// Whole numbers in the int range only.
bool ParseInts(const std::string& text, char sep, std::vector<int>* out, size_t count) {
  std::vector<double> v;
  if (!ParseList(text, sep, &v, count)) return false;
  out->clear();
  for (double d : v) {
    // The range test comes first because casting a double outside int is undefined. Its negated
    // form also turns NaN away, which strtod accepts as input. The second test drops fractions:
    // 2.5 differs from its cast 2.
    if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != static_cast<int>(d)) return false;
    out->push_back(static_cast<int>(d));
  }
  return true;
}

// The order is X, Y, W, H. *r is written only when all four numbers parse, and signs and bounds
// are not tested here.
bool ParseRect(const std::string& text, ik::TransformRect* r) {
  std::vector<int> v;
  if (!ParseInts(text, ',', &v, 4)) return false;
  *r = {v[0], v[1], v[2], v[3]};
  return true;
}

// Planes of an interleaved picture (or the reverse), one element per pixel.
void SplitPlanes(const Picture& p, std::vector<std::vector<uint8_t>>* planes) {
  const int e = p.ElementBytes();
  const size_t pixels = static_cast<size_t>(p.width) * p.height;
  planes->assign(p.channels, std::vector<uint8_t>(pixels * e));
  // Sample c of pixel i sits at element i * channels + c and goes to element i of plane c. With
  // three channels of 2 bytes, channel 1 of pixel 2 moves from byte (2 * 3 + 1) * 2 = 14 to byte 4
  // of plane 1.
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < p.channels; ++c)
      std::memcpy(&(*planes)[c][i * e], &p.bytes[(i * p.channels + c) * e], e);
}

// The inverse of SplitPlanes. It only overwrites, so p must already have its size, depth and full
// byte buffer, and planes must have the same shape.
void JoinPlanes(const std::vector<std::vector<uint8_t>>& planes, Picture* p) {
  const int e = p->ElementBytes();
  const size_t pixels = static_cast<size_t>(p->width) * p->height;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < p->channels; ++c)
      std::memcpy(&p->bytes[(i * p->channels + c) * e], &planes[c][i * e], e);
}

// The destination picture of the given size, filled with value.
Picture Filled(const Picture& like, int width, int height, double value) {
  // The fill is built as a single float pixel and sent through ConvertDepth, so it is rounded and
  // clamped just like picture data: 300 becomes 255 in an 8-bit picture.
  Picture one = like;
  one.width = 1, one.height = 1, one.depth = 1;
  one.bytes.resize(static_cast<size_t>(one.channels) * 4);
  const float f = static_cast<float>(value);
  for (int c = 0; c < one.channels; ++c) std::memcpy(&one.bytes[c * 4], &f, 4);
  const Picture px = kerneltools::ConvertDepth(one, like.depth);
  Picture out = like;
  out.width = width, out.height = height;
  out.bytes.resize(out.RowBytes() * height);
  // The buffer is a whole number of pixels long, so stepping by one pixel's bytes ends exactly at
  // its end and the last copy can't run over.
  for (size_t i = 0; i < out.bytes.size(); i += px.bytes.size())
    std::memcpy(&out.bytes[i], px.bytes.data(), px.bytes.size());
  return out;
}

void PrintCubicTable() {
  const ik::CubicWeightTableLayout& t = ik::CubicWeightTable;
  for (int k = 0; k <= ik::kCubicTableEntries; ++k) {
    int w0, w1;
    ik::CubicTableEntry(k, &w0, &w1);
    std::printf("entry %d %d %d\n", k, w0, w1);
  }
  int zero_bytes = 0;
  for (uint8_t b : t.zero) zero_bytes += b == 0;
  std::printf("zero_bytes %d\n", zero_bytes);
  auto floats = [](const char* name, const float* v) {
    std::printf("%s %.9g %.9g %.9g %.9g\n", name, v[0], v[1], v[2], v[3]);
  };
  floats("index_scale", t.index_scale);
  floats("one", t.one);
  const char* names[4] = {"constant", "linear", "quadratic", "cubic"};
  for (int p = 0; p < 4; ++p) floats(names[p], t.poly[p]);
  floats("one_again", t.one_again);
  floats("q14_scale", t.q14_scale);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--cubic-table") == 0) {
    PrintCubicTable();
    return 0;
  }
  if (argc < 3) return Usage("missing IN or OUT");
  const std::string in_path = argv[1], out_path = argv[2];
  bool have_angle = false, have_coeffs = false, have_centre = false, have_type = false;
  double angle = 0, fill = 0;
  std::vector<double> centre, coeffs;
  int interpolation = ik::kWarpLinear, type = 0, out_w = -1, out_h = -1;
  ik::TransformRect src_roi{}, dst_roi{};
  bool have_src_roi = false, have_dst_roi = false;
  int variant = 0;  // -1: select from the processor
  bool smooth = false;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--smooth") {
      smooth = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(("missing value for " + opt).c_str());
    const std::string val = argv[++i];
    std::vector<double> v;
    std::vector<int> n;
    if (opt == "--angle" && ParseList(val, ',', &v, 1)) {
      have_angle = true, angle = v[0];
    } else if (opt == "--centre" && ParseList(val, ',', &centre, 2)) {
      have_centre = true;
    } else if (opt == "--coeffs" && ParseList(val, ',', &coeffs, 6)) {
      have_coeffs = true;
    } else if (opt == "--interp" && (val == "nearest" || val == "linear" || val == "cubic")) {
      interpolation = val == "nearest" ? ik::kWarpNearest : val == "linear" ? ik::kWarpLinear : ik::kWarpCubic;
    } else if (opt == "--type" && ParseInts(val, ',', &n, 1)) {
      have_type = true, type = n[0];
    } else if (opt == "--size" && ParseInts(val, 'x', &n, 2) && n[0] > 0 && n[1] > 0 && n[0] <= (1 << 16) &&
               n[1] <= (1 << 16)) {
      out_w = n[0], out_h = n[1];
    } else if (opt == "--fill" && ParseList(val, ',', &v, 1)) {
      fill = v[0];
    } else if (opt == "--src-roi" && ParseRect(val, &src_roi)) {
      have_src_roi = true;
    } else if (opt == "--dst-roi" && ParseRect(val, &dst_roi)) {
      have_dst_roi = true;
    } else if (opt == "--variant" && (val == "auto" || (ParseInts(val, ',', &n, 1) && n[0] >= 0 && n[0] <= 5))) {
      variant = val == "auto" ? -1 : n[0];
    } else {
      return Usage(("bad option or value: " + opt + " " + val).c_str());
    }
  }
  if (have_angle == have_coeffs) return Usage("give exactly one of --angle and --coeffs");
  if (smooth) interpolation |= ik::kWarpSmoothEdges;
  if (variant < 0) {
    ik::SelectProcessorVariant();
  } else if (!ik::ForceProcessorVariant(variant)) {
    std::fprintf(stderr, "variant %d needs %s, which this processor lacks\n", variant,
                 ik::KernelVariants[variant].extensions);
    return 1;
  }
  const ik::KernelVariant& kernels = ik::KernelVariants[ik::ProcessorVariantIndex.load()];

  Picture src;
  std::string error;
  if (!kerneltools::ReadPicture(in_path, &src, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  if (!have_type) type = (src.depth << 3) | (src.channels == 1 ? 0 : src.channels == 3 ? 1 : 4);
  if (!ik::IsValidPixelType(type)) return Usage("unknown pixel type");
  if (ik::PixelChannels(type) != src.channels)
    return std::fprintf(stderr, "type %d needs %d channels, the picture has %d\n", type, ik::PixelChannels(type),
                        src.channels),
           1;
  src = kerneltools::ConvertDepth(src, ik::PixelDepth(type));
  if (out_w < 0) out_w = src.width, out_h = src.height;
  Picture dst = Filled(src, out_w, out_h, fill);
  if (!have_src_roi) src_roi = {0, 0, src.width, src.height};
  if (!have_dst_roi) dst_roi = {0, 0, dst.width, dst.height};

  // Interleaved pictures are passed as they are; planar ones as plane arrays.
  const bool planar = ik::IsPlanar(type);
  const int element = src.ElementBytes();
  std::vector<std::vector<uint8_t>> src_planes, dst_planes;
  const void* src_array[4] = {};
  void* dst_array[4] = {};
  const void* s = src.bytes.data();
  void* d = dst.bytes.data();
  int src_step = static_cast<int>(src.RowBytes()), dst_step = static_cast<int>(dst.RowBytes());
  if (planar) {
    SplitPlanes(src, &src_planes);
    SplitPlanes(dst, &dst_planes);
    for (int c = 0; c < src.channels; ++c) src_array[c] = src_planes[c].data(), dst_array[c] = dst_planes[c].data();
    s = src_array, d = dst_array;
    src_step = src.width * element, dst_step = dst.width * element;
  }

  const ik::TransformSize size{src.width, src.height};
  ik::TransformStatus status;
  if (have_coeffs) {
    status = kernels.affine_transform(s, size, src_step, src_roi, d, dst_step, dst_roi, type, coeffs.data(),
                                      interpolation);
  } else {
    const double xc = have_centre ? centre[0] : src.width * 0.5, yc = have_centre ? centre[1] : src.height * 0.5;
    if (type == 1 || type == 4) {
      const auto entry = type == 1 ? ik::RotateAboutCentre24 : ik::RotateAboutCentre32;
      status = entry(s, size, src_step, src_roi, d, dst_step, dst_roi, angle, xc, yc, interpolation);
    } else {
      double xs = 0, ys = 0;
      ik::ComputeRotationShift(xc, yc, angle, &xs, &ys);
      status = kernels.rotate_by_angle(s, size, src_step, src_roi, d, dst_step, dst_roi, type, angle, xs, ys,
                                       interpolation);
    }
  }
  std::printf("status %d\nvariant %d\n", status, kernels.index);
  if (status < 0) return 1;
  if (planar) JoinPlanes(dst_planes, &dst);
  if (!kerneltools::WritePicture(out_path, dst, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  return 0;
}
