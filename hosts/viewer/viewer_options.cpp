#include "viewer_options.h"

#include "plat/window.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace viewer {

bool SplitArguments(std::string_view text, std::vector<std::string>* out) {
  out->clear();
  // Without this return the final push_back would turn an empty text into one empty argument.
  if (text.empty()) return true;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // Steps past the backslash, so the character after it is appended without being tested: in
      // "b\,c" the comma joins the argument. On failure *out still holds the arguments completed
      // so far.
      if (++i == text.size()) return false;
      current += text[i];
    } else if (c == ',') {
      out->push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next argument is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last argument has no comma after it. For "a," the loop pushes "a" and this adds the empty
  // second one.
  out->push_back(std::move(current));
  return true;
}

std::string EscapeArgument(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// On failure *hr gets the reason and *value is left alone. The comma expressions in the returns
// store the code and then yield false.
bool ParseInteger(std::string_view text, long long min, long long max, long long* value, HRESULT* hr) {
  const std::string s(text);
  // strtoll skips leading white space by itself, so blanks are refused here first.
  if (s.empty() || s.find_first_of(" \t\n") != std::string::npos) return *hr = DISP_E_TYPEMISMATCH, false;
  // strtoll sets errno only on failure and never resets it, so an old ERANGE would otherwise be
  // taken for this call's.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // Trailing characters are tested before the range, so "12a" is a type mismatch, while "40000"
  // for VT_I2 passes here and then overflows the 32767 limit.
  if (*end) return *hr = DISP_E_TYPEMISMATCH, false;
  if (errno == ERANGE || v < min || v > max) return *hr = DISP_E_OVERFLOW, false;
  *value = v;
  return true;
}

}  // namespace

HRESULT ConvertArgument(std::string_view text, VARTYPE vt, Variant* out) {
  // Releases the old value first, so a text refused as a number or boolean leaves an empty
  // variant.
  VariantClear(out);
  HRESULT hr = S_OK;
  long long n = 0;
  switch (vt) {
    case VT_I2:
      if (!ParseInteger(text, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max(), &n, &hr)) return hr;
      out->vt = VT_I2, out->iVal = static_cast<SHORT>(n);
      return S_OK;
    case VT_I4:
      if (!ParseInteger(text, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), &n, &hr)) return hr;
      out->vt = VT_I4, out->lVal = static_cast<LONG>(n);
      return S_OK;
    case VT_UI4:
      // The signed parse with a minimum of 0 makes "-1" an overflow instead of letting it wrap to
      // a large unsigned value.
      if (!ParseInteger(text, 0, std::numeric_limits<ULONG>::max(), &n, &hr)) return hr;
      out->vt = VT_UI4, out->ulVal = static_cast<ULONG>(n);
      return S_OK;
    case VT_R4:
    case VT_R8: {
      const std::string s(text);
      if (s.empty() || s.find_first_of(" \t\n") != std::string::npos) return DISP_E_TYPEMISMATCH;
      char* end = nullptr;
      errno = 0;
      const double d = std::strtod(s.c_str(), &end);
      if (*end || std::isnan(d)) return DISP_E_TYPEMISMATCH;
      // strtod accepts "inf" and "nan" as words: the first ends here as overflow, the second above
      // as a type mismatch. For VT_R4 the double is compared with the largest float before the
      // cast, so "1e39" is refused although it fits a double.
      if (errno == ERANGE || std::isinf(d) ||
          (vt == VT_R4 && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())))
        return DISP_E_OVERFLOW;
      if (vt == VT_R4)
        out->vt = VT_R4, out->fltVal = static_cast<float>(d);
      else
        out->vt = VT_R8, out->dblVal = d;
      return S_OK;
    }
    case VT_BOOL:
      if (text == "true" || text == "1" || text == "-1")
        out->vt = VT_BOOL, out->boolVal = VARIANT_TRUE;
      else if (text == "false" || text == "0")
        out->vt = VT_BOOL, out->boolVal = VARIANT_FALSE;
      else
        return DISP_E_TYPEMISMATCH;
      return S_OK;
    case VT_BSTR:
      out->vt = VT_BSTR;
      out->bstrVal = BstrFromUtf8(text);
      // A null string after the conversion is reported as lack of memory; out is already marked
      // VT_BSTR by then.
      return out->bstrVal ? S_OK : E_OUTOFMEMORY;
    default:
      return DISP_E_BADVARTYPE;
  }
}

std::string FormatValue(const VARIANT& v) {
  // A reference to a VARIANT is followed directly. Other references are first converted to their
  // base type, which copies the pointed-at value into a local variant; that one has no VT_BYREF,
  // so the recursion ends. A null reference or a failed conversion prints as nothing.
  if (v.vt & VT_BYREF) {
    if (!v.byref) return "";
    Variant value;
    if ((v.vt & ~VT_BYREF) == VT_VARIANT) return FormatValue(*v.pvarVal);
    if (FAILED(VariantChangeType(&value, &v, 0, v.vt & ~VT_BYREF))) return "";
    return FormatValue(value);
  }
  switch (v.vt) {
    case VT_BSTR:
      return Utf8FromBstr(v.bstrVal);
    case VT_BOOL:
      return v.boolVal ? "true" : "false";
    default:
      return VariantToDisplay(v);
  }
}

std::string FormatEventLine(std::string_view name, const DISPPARAMS* params) {
  std::string line = "event ";
  line += name;
  for (UINT i = params ? params->cArgs : 0; i-- > 0;) {
    line += ' ';
    line += FormatValue(params->rgvarg[i]);
  }
  return line;
}

// The number of texts decides how they are matched. For parameters I4, I4 by reference and a final
// BSTR by reference, passed is 2 and by_value is 1: two texts fill both leading parameters, one
// text leaves the reference at zero, and any other number is DISP_E_BADPARAMCOUNT.
HRESULT BuildCallArguments(const DispMember& member, const std::vector<std::string>& texts, CallArguments* out) {
  *out = CallArguments{};
  const UINT count = member.arg_count;
  UINT by_value = 0;
  for (UINT i = 0; i < count; ++i)
    if (!(member.arg_types[i] & VT_BYREF)) ++by_value;
  const bool last_by_ref = count > 0 && (member.arg_types[count - 1] & VT_BYREF);
  // With every parameter but a final by-reference one given, that one is the result.
  const UINT passed = last_by_ref ? count - 1 : count;
  bool refs_take_text;
  if (texts.size() == passed)
    refs_take_text = true;
  else if (texts.size() == by_value)
    refs_take_text = false;
  else
    return DISP_E_BADPARAMCOUNT;
  out->has_result = last_by_ref;
  UINT refs = 0;
  for (UINT i = 0; i < passed; ++i)
    if (member.arg_types[i] & VT_BYREF) ++refs;
  out->args = std::vector<Variant>(passed);
  // Sized once, before any address is taken: args will point into these elements, so growing the
  // vector later would leave dangling pointers. For the same reason a copied CallArguments would
  // still refer to the original's storage.
  out->out_values = std::vector<Variant>(refs);
  std::size_t next = 0;
  for (UINT i = 0; i < passed; ++i) {
    const VARTYPE vt = member.arg_types[i];
    // Fills from the back for the reversed order: with two passed parameters, the first goes to
    // args[1].
    Variant& arg = out->args[passed - 1 - i];
    if (!(vt & VT_BYREF)) {
      const HRESULT hr = ConvertArgument(texts[next++], vt, &arg);
      if (FAILED(hr)) return hr;
      continue;
    }
    // out_positions grows by one per reference handled, so its size is the index of the next
    // unused storage slot.
    Variant& storage = out->out_values[out->out_positions.size()];
    const VARTYPE base = vt & ~VT_BYREF;
    const char* zero = base == VT_BSTR ? "" : base == VT_BOOL ? "false" : "0";
    const HRESULT hr = ConvertArgument(refs_take_text ? std::string_view(texts[next++]) : zero, base, &storage);
    if (FAILED(hr)) return hr;
    // The declared type keeps its VT_BYREF flag, so the callee writes through the pointer into
    // storage.
    arg.vt = vt;
    arg.byref = &storage.lVal;  // every value field starts at the same place
    out->out_positions.push_back(i + 1);
  }
  return S_OK;
}

namespace {

// A whole decimal integer within lo..hi.
bool ParseInt(std::string_view text, long lo, long hi, int* out) {
  if (text.empty() || text.size() > 12) return false;
  const std::string copy(text);
  char* end = nullptr;
  const long v = std::strtol(copy.c_str(), &end, 10);
  if (*end != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseMouseStep(std::string_view text, MouseStep* out) {
  static constexpr std::string_view kActions[] = {"move", "ldown", "lup",     "rdown",    "rup",
                                                  "mdown", "mup",  "wheelup", "wheeldown"};
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view action = text.substr(0, colon);
  if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions)) return false;
  std::string_view rest = text.substr(colon + 1), mods;
  if (const std::size_t second = rest.find(':'); second != std::string_view::npos) {
    mods = rest.substr(second + 1);
    rest = rest.substr(0, second);
  }
  const std::size_t comma = rest.find(',');
  MouseStep step;
  if (comma == std::string_view::npos || !ParseInt(rest.substr(0, comma), -32768, 32767, &step.x) ||
      !ParseInt(rest.substr(comma + 1), -32768, 32767, &step.y))
    return false;
  if (mods == "shift")
    step.modifiers = MK_SHIFT;
  else if (mods == "ctrl")
    step.modifiers = MK_CONTROL;
  else if (mods == "shift+ctrl")
    step.modifiers = MK_SHIFT | MK_CONTROL;
  else if (text.size() != colon + 1 + rest.size())  // a third part that is no modifier
    return false;
  step.action = std::string(action);
  *out = std::move(step);
  return true;
}

std::string FormatPopupItems(const std::vector<std::pair<UINT, std::string>>& items) {
  std::string out;
  for (const auto& [id, text] : items) {
    if (!out.empty()) out += ';';
    out += std::to_string(id) + '=';
    for (char c : text) {
      if (c == ';' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

bool ParseSize(std::string_view text, int* width, int* height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  long long w = 0, h = 0;
  HRESULT hr;
  // ParseInteger also takes signs and 0x forms, so both sides must be plain digits first. This
  // also rejects an empty side, as in "640x", and a second x.
  auto digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(text.substr(0, x)) || !digits(text.substr(x + 1))) return false;
  if (!ParseInteger(text.substr(0, x), 1, 32767, &w, &hr) || !ParseInteger(text.substr(x + 1), 1, 32767, &h, &hr))
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

namespace {

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Most significant byte first, as PNG requires: 640 becomes 0, 0, 2, 128.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  // Marks where the type begins: the checksum covers type and data but not the length field, and
  // the length counts the data alone.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBe32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const std::vector<std::uint32_t>& pixels, int width, int height) {
  // Surplus pixels are ignored; too few give an empty result, which WritePng treats as failure.
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return {};
  std::vector<std::uint8_t> raw;
  // Each row takes one filter byte plus three per pixel, so a 2x2 picture needs 14 bytes.
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      raw.push_back(static_cast<std::uint8_t>(p >> 16));
      raw.push_back(static_cast<std::uint8_t>(p >> 8));
      raw.push_back(static_cast<std::uint8_t>(p));
    }
  }
  // compressBound gives the worst-case size, so the buffer suffices even for data that does not
  // shrink. compress2 then replaces packed_size with the real length, to which the vector is cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
  packed.resize(packed_size);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height) {
  // Encoding comes before fopen, so a picture that cannot be encoded does not truncate an existing
  // file.
  const std::vector<std::uint8_t> png = EncodePng(pixels, width, height);
  if (png.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose stands first so that the file is closed even after a short write; it can also report
  // buffered data that failed to reach the disk.
  return std::fclose(f) == 0 && ok;
}

// ---- PPM -----------------------------------------------------------------------

namespace {

// The next header number of a PPM after whitespace and comments; false when
// there is none or it has more than five digits.
bool PpmNumber(std::string_view bytes, std::size_t* pos, int* value) {
  std::size_t i = *pos;
  // Blanks and comments may alternate, so the scan repeats until neither follows.
  for (;;) {
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i < bytes.size() && bytes[i] == '#') {
      while (i < bytes.size() && bytes[i] != '\n') ++i;
      continue;
    }
    break;
  }
  int n = 0, digits = 0;
  // Reads up to six digits so that a sixth can be detected and refused below; n stays under
  // 1000000 and cannot overflow. *pos moves only on success.
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && digits < 6; ++i, ++digits)
    n = n * 10 + (bytes[i] - '0');
  if (digits == 0 || digits > 5) return false;
  *pos = i;
  *value = n;
  return true;
}

}  // namespace

// The outputs are written only after every check has passed, so a false return leaves them
// unchanged.
bool DecodePpm(std::string_view bytes, int* width, int* height, std::vector<std::uint32_t>* bottom_up) {
  constexpr int kMaxSide = 16384;
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
  std::size_t pos = 2;
  int w = 0, h = 0, max = 0;
  if (!PpmNumber(bytes, &pos, &w) || !PpmNumber(bytes, &pos, &h) || !PpmNumber(bytes, &pos, &max)) return false;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || max < 1 || max > 255) return false;
  if (pos >= bytes.size() || !std::isspace(static_cast<unsigned char>(bytes[pos]))) return false;
  // Skips exactly one byte, since a sample may itself have the value of a white-space character.
  ++pos;  // the one whitespace before the samples
  const std::uint64_t need = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 3;
  if (bytes.size() - pos < need) return false;
  bottom_up->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  // Stretches 0..max to 0..255, clamping larger samples: with max 100, 50 becomes 127 and 200
  // becomes 255.
  const auto scale = [max](unsigned char v) { return static_cast<std::uint32_t>(std::min<int>(v, max) * 255 / max); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto* rgb = reinterpret_cast<const unsigned char*>(bytes.data() + pos +
                                                               (static_cast<std::size_t>(y) * w + x) * 3);
      (*bottom_up)[static_cast<std::size_t>(h - 1 - y) * w + x] = scale(rgb[0]) << 16 | scale(rgb[1]) << 8 | scale(rgb[2]);
    }
  *width = w;
  *height = h;
  return true;
}

}  // namespace viewer
