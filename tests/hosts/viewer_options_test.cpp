#include <gtest/gtest.h>
#include <zlib.h>

#include "plat/window.h"
#include "viewer_options.h"

namespace viewer {
namespace {

TEST(ViewerArgumentsTest, SplitAndEscape) {
  struct Row {
    const char* text;
    bool ok;
    std::vector<std::string> args;
  } rows[] = {
      {"", true, {}},
      {"a", true, {"a"}},
      {"a,b", true, {"a", "b"}},
      {"a,", true, {"a", ""}},
      {",", true, {"", ""}},
      {"b\\,c,d", true, {"b,c", "d"}},
      {"d\\\\e", true, {"d\\e"}},
      {"d\\\\,e", true, {"d\\", "e"}},
      {"http://u:p@h/a?x=1\\,2", true, {"http://u:p@h/a?x=1,2"}},
      {"a\\", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<std::string> args;
    EXPECT_EQ(SplitArguments(row.text, &args), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(args, row.args);
    // Escaping each argument and joining gives a text that splits back the same.
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) joined.append(i ? "," : "").append(EscapeArgument(args[i]));
    std::vector<std::string> again;
    ASSERT_TRUE(SplitArguments(joined, &again));
    if (args.size() != 1 || !args[0].empty()) {  // a single empty argument joins to no argument
      EXPECT_EQ(again, args);
    }
  }
}

TEST(ViewerArgumentsTest, ConversionToDeclaredTypes) {
  struct Row {
    const char* text;
    VARTYPE vt;
    HRESULT hr;
    const char* shown;  // FormatValue of the result
  } rows[] = {
      {"-32768", VT_I2, S_OK, "-32768"},       {"32768", VT_I2, DISP_E_OVERFLOW, ""},
      {"2147483647", VT_I4, S_OK, "2147483647"}, {"2147483648", VT_I4, DISP_E_OVERFLOW, ""},
      {"0x10", VT_I4, S_OK, "16"},             {"12abc", VT_I4, DISP_E_TYPEMISMATCH, ""},
      {"", VT_I4, DISP_E_TYPEMISMATCH, ""},    {" 1", VT_I4, DISP_E_TYPEMISMATCH, ""},
      {"4294967295", VT_UI4, S_OK, "4294967295"}, {"-1", VT_UI4, DISP_E_OVERFLOW, ""},
      {"1.5", VT_R8, S_OK, "1.5"},             {"1e400", VT_R8, DISP_E_OVERFLOW, ""},
      {"1e39", VT_R4, DISP_E_OVERFLOW, ""},    {"nan", VT_R8, DISP_E_TYPEMISMATCH, ""},
      {"0.25", VT_R4, S_OK, "0.25"},           {"true", VT_BOOL, S_OK, "true"},
      {"-1", VT_BOOL, S_OK, "true"},           {"0", VT_BOOL, S_OK, "false"},
      {"yes", VT_BOOL, DISP_E_TYPEMISMATCH, ""}, {"a,b c", VT_BSTR, S_OK, "a,b c"},
      {"1", VT_DISPATCH, DISP_E_BADVARTYPE, ""},
  };
  // Well-formed numbers out of range are told apart from text that is no number: 32768 is one past
  // the largest SHORT and overflows, while "12abc" and " 1" mismatch because the whole text must
  // be the number. "-1" as VT_UI4 must overflow instead of wrapping to 4294967295. 1e39 is too
  // large for a float, though a double could hold it.
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.text << " as " << row.vt);
    Variant v;
    EXPECT_EQ(ConvertArgument(row.text, row.vt, &v), row.hr);
    if (row.hr == S_OK) {
      EXPECT_EQ(v.vt, row.vt);
      EXPECT_EQ(FormatValue(v), row.shown);
    }
  }
}

TEST(ViewerArgumentsTest, CallArgumentsFollowTheDeclaredParameters) {
  // Method(LONG, BSTR, LONG*, SHORT*): the last pointer is the result when
  // not given; the other pointer is an out parameter.
  static constexpr VARTYPE kTypes[] = {VT_I4, VT_BSTR, VT_I4 | VT_BYREF, VT_I2 | VT_BYREF};
  const DispMember m{"Method", 1, DispKind::METHOD, kTypes, 4, nullptr};
  struct Row {
    std::vector<std::string> texts;
    HRESULT hr;
    // DISPPARAMS holds arguments last to first, so for Method(5, "x,y") the LONG* comes first and
    // the 5 last.
    std::vector<std::string> shown;  // DISPPARAMS order
  } rows[] = {
      {{"5", "x,y"}, S_OK, {"0", "\"x,y\"", "5"}},  // out parameter starts at zero
      {{"5", "x", "7"}, S_OK, {"7", "\"x\"", "5"}},  // in-out value given
      {{"5"}, DISP_E_BADPARAMCOUNT, {}},
      {{"5", "x", "7", "9"}, DISP_E_BADPARAMCOUNT, {}},
      {{"five", "x"}, DISP_E_TYPEMISMATCH, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.texts.size());
    CallArguments call;
    ASSERT_EQ(BuildCallArguments(m, row.texts, &call), row.hr);
    if (row.hr != S_OK) continue;
    EXPECT_TRUE(call.has_result);
    // Three, not four: the trailing SHORT* is left out of the arguments and reported through
    // has_result.
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[0].vt, VT_I4 | VT_BYREF);
    // The argument points into call.out_values, so that storage must not move between building the
    // arguments and making the call.
    EXPECT_EQ(call.args[0].plVal, &call.out_values[0].lVal);
    std::vector<std::string> shown;
    for (const auto& a : call.args) shown.push_back(a.vt & VT_BYREF ? FormatValue(a) : VariantToDisplay(a));
    EXPECT_EQ(shown, row.shown);
    // Positions count declared parameters from 1, so the LONG* is 3 although it is args[0]. It is
    // listed even when the caller gave a starting value.
    EXPECT_EQ(call.out_positions, std::vector<UINT>{3});
  }
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  EXPECT_EQ(FormatEventLine("ImageReady", &params), "event ImageReady");
  Variant args[2];
  // Stored in reverse as well, so the line shows args[1] before args[0]. Strings in event lines
  // carry no quotes.
  args[0].vt = VT_I4, args[0].lVal = -3;  // the last argument
  args[1].vt = VT_BSTR, args[1].bstrVal = BstrFromUtf8("a b");
  params = DISPPARAMS{args, nullptr, 2, 0};
  EXPECT_EQ(FormatEventLine("Err", &params), "event Err a b -3");
}

TEST(ViewerArgumentsTest, Sizes) {
  struct Row {
    const char* text;
    bool ok;
    int w, h;
  } rows[] = {{"640x480", true, 640, 480}, {"1x1", true, 1, 1},       {"0x480", false, 0, 0},
              {"640x", false, 0, 0},       {"-1x5", false, 0, 0},     {"32768x10", false, 0, 0},
              {"640*480", false, 0, 0},    {"0x10x20", false, 0, 0}};
  // "0x10x20" must not be read as a hexadecimal width: the 0 before the first x is a zero width,
  // and "10x20" is no height.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    int w = 0, h = 0;
    EXPECT_EQ(ParseSize(row.text, &w, &h), row.ok);
    if (row.ok) {
      EXPECT_EQ(w, row.w);
      EXPECT_EQ(h, row.h);
    }
  }
}

TEST(ViewerArgumentsTest, MouseStepsAndPopupItems) {
  struct Row {
    const char* text;
    bool ok;
    const char* action;
    int x, y;
    WPARAM mods;
  } rows[] = {{"move:10,20", true, "move", 10, 20, 0},
              {"ldown:-40,-30:shift", true, "ldown", -40, -30, MK_SHIFT},
              {"wheeldown:0,0:ctrl", true, "wheeldown", 0, 0, MK_CONTROL},
              {"mup:32767,-32768:shift+ctrl", true, "mup", 32767, -32768, MK_SHIFT | MK_CONTROL},
              {"rup:1,2:", false, "", 0, 0, 0},       {"rup:1,2:alt", false, "", 0, 0, 0},
              {"click:1,2", false, "", 0, 0, 0},      {"move:1", false, "", 0, 0, 0},
              {"move:32768,0", false, "", 0, 0, 0},   {"move:1x,2", false, "", 0, 0, 0},
              {"move", false, "", 0, 0, 0},           {"move:,", false, "", 0, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    MouseStep step;
    ASSERT_EQ(ParseMouseStep(row.text, &step), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(step.action, row.action);
    EXPECT_EQ(step.x, row.x);
    EXPECT_EQ(step.y, row.y);
    EXPECT_EQ(step.modifiers, row.mods);
  }
  EXPECT_EQ(FormatPopupItems({{1, "One"}, {150, "a;b\\c"}}), "1=One;150=a\\;b\\\\c");
  EXPECT_EQ(FormatPopupItems({{32768, "Print(&P)"}, {32769, "Save(&S)"}}), "32768=Print(&P);32769=Save(&S)");
  EXPECT_EQ(FormatPopupItems({}), "");
}

// Reads four bytes, most significant first; the caller makes sure they exist. Each byte is widened
// before the shift, because a byte such as 0x89 shifted by 24 as an int would run into the sign
// bit.
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

TEST(ViewerPngTest, ChunksAndPixelsDecodeBack) {
  const int w = 3, h = 2;
  const std::vector<std::uint32_t> pixels = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456, 0x00000000, 0x00FFFFFF};
  const std::vector<std::uint8_t> png = EncodePng(pixels, w, h);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  std::vector<std::string> types;
  std::vector<std::uint8_t> idat;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes surround the
  // data. The 13 data bytes of IHDR put the next chunk at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(&png[at]);
    // Must come before the reads below, which trust length to stay inside the file.
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    types.push_back(type);
    // The CRC covers the type and the data but not the length field, hence the start at 4 and the
    // 4 extra bytes.
    EXPECT_EQ(Be32(&png[at + 8 + length]), crc32(0, &png[at + 4], 4 + length)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(Be32(&png[at + 8]), 3u);
      EXPECT_EQ(Be32(&png[at + 12]), 2u);
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 2);  // RGB
    }
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Each row is one filter byte and three bytes per pixel: 2 x (1 + 9) = 20.
  std::vector<std::uint8_t> raw(h * (1 + 3 * w));
  // Goes in as the capacity of raw and comes back as the number of bytes unpacked.
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  // Both rows start with filter 0, so the colours appear unchanged, in R, G, B order and with the
  // rows in the order of pixels.
  const std::vector<std::uint8_t> want = {0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0x12, 0x34, 0x56, 0, 0, 0, 255, 255, 255};
  EXPECT_EQ(raw, want);
  // 4 x 2 needs eight pixels and only six are given.
  EXPECT_TRUE(EncodePng(pixels, 4, 2).empty()) << "too few pixels";
  EXPECT_TRUE(EncodePng({}, 0, 0).empty());
  EXPECT_FALSE(WritePng("/nonexistent-dir/x.png", pixels, w, h));
}

TEST(ViewerOptions, DecodePpm) {
  struct Row {
    std::string bytes;
    bool ok;
    int width, height;
    std::vector<std::uint32_t> bottom_up;
  } rows[] = {
      {std::string("P6\n2 2\n255\n") + "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", true, 2, 2,
       {0x070809, 0x0a0b0c, 0x010203, 0x040506}},  // rows come bottom-up
      {std::string("P6 # c\n1 #x\n 1 15\t") + std::string("\x0f\x00\x07", 3), true, 1, 1, {0xff0077}},  // comments, maximum 15
      {std::string("P6\n1 1\n255\n") + "\xff\x00", false, 0, 0, {}},  // cut short
      {"P3\n1 1\n255\n1 2 3", false, 0, 0, {}},
      {"P6\n0 1\n255\n", false, 0, 0, {}},
      {"P6\n16385 1\n255\n", false, 0, 0, {}},
      {"P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06", false, 0, 0, {}},
      {"P6\n1 1\n255", false, 0, 0, {}},
      {"P6\n99999999999 1\n255\n", false, 0, 0, {}},
  };
  for (const auto& row : rows) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    ASSERT_EQ(DecodePpm(row.bytes, &w, &h, &px), row.ok) << row.bytes.substr(0, 12);
    if (!row.ok) continue;
    EXPECT_EQ(w, row.width);
    EXPECT_EQ(h, row.height);
    EXPECT_EQ(px, row.bottom_up);
  }
}

}  // namespace
}  // namespace viewer
