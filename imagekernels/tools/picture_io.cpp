/*
 * Loads and stores pictures as packed, interleaved samples and converts between sample depths.
 * Reading takes the whole file into memory, picks a parser by the .npy ending or else by the
 * leading magic bytes, and copies the pixels only after the header's size has been checked against
 * the limits and the data present. Writing picks the format by name alone, and float pictures pass
 * through the depth conversion before they go to a PNM file. Two-byte PNM samples are swapped
 * between the file's big-endian order and the machine's own on both paths.
 */
#include "picture_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kerneltools {
namespace {

// With at most 4 channels of 4 bytes, this bounds a picture's buffer at 2^28 * 16 = 2^32 bytes.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test must come first, since the unsigned subtraction would wrap for a short name.
  // The comparison is case-sensitive, so ".NPY" does not match.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool SizeOk(int64_t w, int64_t h, int64_t c) {
  // Each side is limited before the product is formed, so w * h is at most 2^40 and can't overflow
  // int64_t.
  return w > 0 && h > 0 && c >= 1 && c <= 4 && w <= (1 << 20) && h <= (1 << 20) && w * h <= kMaxPixels;
}

// Header token of a PNM file, skipping blanks and comments.
bool NextToken(const std::string& data, size_t* pos, std::string* token) {
  // Leaves *pos on the blank that ended the token, which ReadPnm relies on to find the first pixel
  // byte. A '#' starts a comment only between tokens; inside one it is an ordinary character.
  // False means the data ran out.
  token->clear();
  while (*pos < data.size()) {
    const char ch = data[*pos];
    if (ch == '#') {
      while (*pos < data.size() && data[*pos] != '\n') ++*pos;
    } else if (std::isspace(static_cast<unsigned char>(ch))) {
      ++*pos;
    } else {
      break;
    }
  }
  while (*pos < data.size() && !std::isspace(static_cast<unsigned char>(data[*pos]))) token->push_back(data[(*pos)++]);
  return !token->empty();
}

bool ParseInt(const std::string& s, int64_t* v) {
  // Nine digits at most keep stoll from ever throwing, and the digits-only test rejects signs and
  // fractions.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *v = std::stoll(s);
  return true;
}

// ReadPicture has already checked the two magic bytes, so data[1] exists and scanning starts
// behind them.
bool ReadPnm(const std::string& data, Picture* p, std::string* error) {
  size_t pos = 2;
  int64_t w = 0, h = 0, c = 0, maxval = 0;
  std::string tok;
  if (data.compare(0, 2, "P7") == 0) {
    // PAM fields may come in any order up to ENDHDR. One that is absent stays 0 and fails the size
    // or maxval test below; an unknown key with a numeric value is ignored.
    while (true) {
      if (!NextToken(data, &pos, &tok)) return *error = "truncated PAM header", false;
      if (tok == "ENDHDR") break;
      std::string value;
      // The tuple type's value is a word, so it is skipped before the numeric parse that would
      // reject it.
      if (tok == "TUPLTYPE") {
        NextToken(data, &pos, &value);
        continue;
      }
      if (!NextToken(data, &pos, &value)) return *error = "truncated PAM header", false;
      int64_t v;
      if (!ParseInt(value, &v)) return *error = "bad PAM header value", false;
      if (tok == "WIDTH") w = v;
      else if (tok == "HEIGHT") h = v;
      else if (tok == "DEPTH") c = v;
      else if (tok == "MAXVAL") maxval = v;
    }
  } else {
    c = data[1] == '5' ? 1 : 3;
    std::string a, b, m;
    if (!NextToken(data, &pos, &a) || !NextToken(data, &pos, &b) || !NextToken(data, &pos, &m) ||
        !ParseInt(a, &w) || !ParseInt(b, &h) || !ParseInt(m, &maxval))
      return *error = "bad PNM header", false;
  }
  ++pos;  // the one blank after the header
  if (!SizeOk(w, h, c) || maxval < 1 || maxval > 65535) return *error = "unsupported PNM size or maxval", false;
  p->width = static_cast<int>(w), p->height = static_cast<int>(h), p->channels = static_cast<int>(c);
  p->maxval = static_cast<int>(maxval);
  // PNM stores samples in two bytes as soon as maxval exceeds 255.
  p->depth = maxval > 255 ? 2 : 0;
  const size_t count = static_cast<size_t>(w * h * c);
  const size_t bytes = count * (p->depth == 2 ? 2 : 1);
  // A header that ends with the file leaves pos one past the end. The first test catches that
  // before the unsigned subtraction could wrap.
  if (pos > data.size() || data.size() - pos < bytes) return *error = "truncated PNM pixels", false;
  p->bytes.assign(data.begin() + pos, data.begin() + pos + bytes);
  if (p->depth == 2) {
    for (size_t i = 0; i < count; ++i) {
      // The high byte comes first in the file: bytes 1 and 2 give 1 * 256 + 2 = 258. Both are read
      // before the native value overwrites them, so the swap works in place.
      const uint16_t v = static_cast<uint16_t>(p->bytes[2 * i] << 8 | p->bytes[2 * i + 1]);
      std::memcpy(&p->bytes[2 * i], &v, 2);
    }
  }
  return true;
}

bool ReadNpy(const std::string& data, Picture* p, std::string* error) {
  if (data.size() < 10 || data.compare(0, 6, "\x93NUMPY") != 0) return *error = "not a .npy file", false;
  const int major = static_cast<uint8_t>(data[6]);
  size_t header_len, start;
  // Version 1 has a two-byte little-endian header length and its header starts at byte 10. Later
  // versions use four bytes, which moves the start to 12.
  if (major == 1) {
    header_len = static_cast<uint8_t>(data[8]) | static_cast<uint8_t>(data[9]) << 8;
    start = 10;
  } else {
    if (data.size() < 12) return *error = "truncated .npy header", false;
    header_len = 0;
    for (int i = 0; i < 4; ++i) header_len |= static_cast<size_t>(static_cast<uint8_t>(data[8 + i])) << (8 * i);
    start = 12;
  }
  if (data.size() - start < header_len) return *error = "truncated .npy header", false;
  const std::string header = data.substr(start, header_len);
  // The header is a Python dict literal. It is searched for the exact spellings needed rather than
  // parsed, so other spacing or quoting is refused.
  if (header.find("'fortran_order': False") == std::string::npos) return *error = "only C-order arrays", false;
  if (header.find("'|u1'") != std::string::npos) p->depth = 0;
  else if (header.find("'<u2'") != std::string::npos) p->depth = 2;
  else if (header.find("'<f4'") != std::string::npos) p->depth = 1;
  else return *error = "only uint8, uint16 and float32 arrays", false;
  const size_t open = header.find("'shape': (");
  if (open == std::string::npos) return *error = "no shape", false;
  // The 10 is the length of the text just searched for, so the substring runs from behind the
  // opening bracket up to the closing one.
  std::istringstream dims(header.substr(open + 10, header.find(')', open) - open - 10));
  std::vector<int64_t> shape;
  std::string item;
  while (std::getline(dims, item, ',')) {
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    int64_t v;
    // A trailing comma followed by a blank leaves an empty item, which is no dimension.
    if (item.empty()) continue;
    if (!ParseInt(item, &v)) return *error = "bad shape", false;
    shape.push_back(v);
  }
  if (shape.size() < 2 || shape.size() > 3) return *error = "shape must be (h, w) or (h, w, c)", false;
  const int64_t c = shape.size() == 3 ? shape[2] : 1;
  if (!SizeOk(shape[1], shape[0], c)) return *error = "unsupported array size", false;
  // The shape lists rows first: (480, 640, 3) is 640 wide and 480 high.
  p->height = static_cast<int>(shape[0]), p->width = static_cast<int>(shape[1]), p->channels = static_cast<int>(c);
  // Float arrays get 255 too, which makes WritePicture save them as 8-bit PNM.
  p->maxval = p->depth == 2 ? 65535 : 255;
  const size_t bytes = p->RowBytes() * p->height;
  const size_t body = start + header_len;
  // body can't exceed the data size after the header check above, so the subtraction holds. Bytes
  // behind the pixels are ignored.
  if (data.size() - body < bytes) return *error = "truncated .npy data", false;
  p->bytes.assign(data.begin() + body, data.begin() + body + bytes);
  return true;
}

}  // namespace

bool ReadPicture(const std::string& path, Picture* picture, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = "cannot open " + path, false;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (EndsWith(path, ".npy")) return ReadNpy(data, picture, error);
  if (data.size() >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6' || data[1] == '7'))
    return ReadPnm(data, picture, error);
  return *error = "not a PGM, PPM, PAM or .npy file", false;
}

bool WritePicture(const std::string& path, const Picture& p, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return *error = "cannot create " + path, false;
  if (EndsWith(path, ".npy")) {
    const char* descr = p.depth == 0 ? "|u1" : p.depth == 2 ? "<u2" : "<f4";
    std::string header = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" +
                         std::to_string(p.height) + ", " + std::to_string(p.width) +
                         (p.channels > 1 ? ", " + std::to_string(p.channels) : std::string()) + "), }";
    while ((10 + header.size() + 1) % 64 != 0) header.push_back(' ');
    // The newline fills the place the padding left for it, so pixels start at a multiple of 64. A
    // 60-character dict is padded to 117, and 10 + 117 + 1 = 128.
    header.push_back('\n');
    // The count is explicit because the version's second byte is zero and would end a C string.
    out.write("\x93NUMPY\x01\x00", 8);
    const char len[2] = {static_cast<char>(header.size() & 0xff), static_cast<char>(header.size() >> 8)};
    out.write(len, 2);
    out << header;
    out.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  } else {
    const Picture q = p.depth == 1 ? ConvertDepth(p, p.maxval > 255 ? 2 : 0) : p;
    // Readers infer the sample width from maxval. A 16-bit picture made from an 8-bit one still
    // carries 255, so it is raised to 256 to announce two bytes; 8-bit data is capped at 255 for
    // the same reason.
    const int maxval = q.depth == 2 ? std::max(q.maxval, 256) : std::min(q.maxval, 255);
    if (q.channels == 1 || q.channels == 3) {
      out << (q.channels == 1 ? "P5" : "P6") << "\n" << q.width << " " << q.height << "\n" << maxval << "\n";
    } else {
      out << "P7\nWIDTH " << q.width << "\nHEIGHT " << q.height << "\nDEPTH " << q.channels << "\nMAXVAL " << maxval
          << "\nTUPLTYPE " << (q.channels == 4 ? "RGB_ALPHA" : "GRAYSCALE_ALPHA") << "\nENDHDR\n";
    }
    if (q.depth == 0) {
      out.write(reinterpret_cast<const char*>(q.bytes.data()), static_cast<std::streamsize>(q.bytes.size()));
    } else {
      for (size_t i = 0; i + 1 < q.bytes.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, &q.bytes[i], 2);
        out.put(static_cast<char>(v >> 8)).put(static_cast<char>(v & 0xff));
      }
    }
  }
  if (!out) return *error = "write error on " + path, false;
  return true;
}

// Every sample passes through a double, which holds each uint8, uint16 and float value exactly.
// maxval is carried over unchanged.
Picture ConvertDepth(const Picture& in, int depth) {
  if (in.depth == depth) return in;
  Picture out = in;
  out.depth = depth;
  const size_t count = static_cast<size_t>(in.width) * in.height * in.channels;
  out.bytes.assign(count * out.ElementBytes(), 0);
  for (size_t i = 0; i < count; ++i) {
    double v;
    if (in.depth == 0) {
      v = in.bytes[i];
    } else if (in.depth == 2) {
      uint16_t e;
      std::memcpy(&e, &in.bytes[2 * i], 2);
      v = e;
    } else {
      float e;
      std::memcpy(&e, &in.bytes[4 * i], 4);
      v = e;
    }
    if (depth == 1) {
      const float f = static_cast<float>(v);
      std::memcpy(&out.bytes[4 * i], &f, 4);
    } else {
      const double top = depth == 0 ? 255 : 65535;
      // NaN becomes 0, since clamping would let it through to an undefined cast. Halves round up:
      // 2.5 gives 3, while -0.7 gives -1 and is then clamped to 0.
      const double r = v != v ? 0 : std::clamp(std::floor(v + 0.5), 0.0, top);
      if (depth == 0) {
        out.bytes[i] = static_cast<uint8_t>(r);
      } else {
        const uint16_t e = static_cast<uint16_t>(r);
        std::memcpy(&out.bytes[2 * i], &e, 2);
      }
    }
  }
  return out;
}

}  // namespace kerneltools
