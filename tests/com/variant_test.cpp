/*
 * Checks the BSTR helpers and the VARIANT conversions that calls by name depend on. The string
 * tests look at the length prefix and at UTF-8 to UTF-16 conversion in both directions, including
 * invalid input. The conversion tests build a source value with Make, run VariantChangeType and
 * compare the text that VariantToDisplay gives for the result. The last test covers copying,
 * clearing and unknown type tags.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plat/com_variant.h"

namespace plat {
namespace {

TEST(BstrTest, LengthPrefixCountsBytesAndAllowsEmbeddedZeros) {
  // The zero in the middle means the length has to be passed in; a scan for the terminator would
  // stop after one character.
  const OLECHAR text[] = {u'a', 0, u'b'};
  Bstr s;
  s.Reset(SysAllocStringLen(text, 3));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(SysStringLen(s.get()), 3u);
  EXPECT_EQ(SysStringByteLen(s.get()), 6u);
  std::uint32_t prefix;
  // The prefix is the four bytes just before the text and counts bytes: 3 characters of 2 bytes
  // give 6, with the terminator left out.
  std::memcpy(&prefix, reinterpret_cast<char*>(s.get()) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s.get()[3], 0);  // terminated after the text
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  Bstr odd;
  odd.Reset(SysAllocStringByteLen("abc", 3));
  EXPECT_EQ(SysStringByteLen(odd.get()), 3u);
  // Three bytes hold one whole 2-byte character, so the character length rounds down: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(odd.get()), 1u);
}

TEST(BstrTest, Utf8ConversionRoundTripsAndReplacesInvalidBytes) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    // Differs from utf8 where the input is invalid: each bad byte becomes one U+FFFD, which is
    // three bytes in UTF-8, so the two bytes of the truncated sequence come back as six.
    std::string back;
  } cases[] = {
      {"", u"", ""},
      {"abc", u"abc", "abc"},
      {"\xE3\x81\x82", u"\u3042", "\xE3\x81\x82"},                    // three bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},        // surrogate pair
      {"a\xFF" "b", u"a\uFFFD" "b", "a\xEF\xBF\xBD" "b"},             // invalid byte
      {"\xE3\x81", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
    Bstr b(c.utf8);
    EXPECT_EQ(b.Utf8(), c.back);
  }
  // The x is no hex digit, so it ends the escape and stays a character of its own after the lone
  // surrogate.
  EXPECT_EQ(Utf8FromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");  // unpaired surrogate
}

// Sets the tag and the matching member without clearing v first, so v must hold nothing that needs
// freeing. VT_EMPTY takes the default branch and needs no payload.
void Make(Variant& v, VARTYPE vt, double number, const char* text) {
  v.vt = vt;
  switch (vt) {
    case VT_I2: v.iVal = static_cast<SHORT>(number); break;
    case VT_I4: v.lVal = static_cast<LONG>(number); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(number); break;
    case VT_R4: v.fltVal = static_cast<FLOAT>(number); break;
    case VT_R8: v.dblVal = number; break;
    case VT_BOOL: v.boolVal = number ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: v.bstrVal = BstrFromUtf8(text); break;
    default: break;
  }
}

TEST(VariantTest, ChangeTypeConvertsWhatAByNameHostSends) {
  struct Case {
    VARTYPE from;
    // A double holds the largest number used here, 4000000000, exactly, so one field serves the
    // integer and floating types alike.
    double number;
    const char* text;
    VARTYPE to;
    HRESULT hr;
    const char* shown;  // VariantToDisplay of the result
  } cases[] = {
      {VT_BSTR, 0, "42", VT_I4, S_OK, "42"},
      {VT_BSTR, 0, " -7 ", VT_I2, S_OK, "-7"},
      {VT_BSTR, 0, "0x10", VT_I4, S_OK, "16"},
      {VT_BSTR, 0, "2.5", VT_I4, S_OK, "2"},  // ties to even
      {VT_BSTR, 0, "3.5", VT_I4, S_OK, "4"},
      {VT_BSTR, 0, "1.25", VT_R8, S_OK, "1.25"},
      {VT_BSTR, 0, "true", VT_BOOL, S_OK, "True"},
      {VT_BSTR, 0, "0", VT_BOOL, S_OK, "False"},
      {VT_BSTR, 0, "abc", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {VT_BSTR, 0, "", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {VT_BSTR, 0, "12abc", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {VT_BSTR, 0, "40000", VT_I2, DISP_E_OVERFLOW, nullptr},
      {VT_BSTR, 0, "-1", VT_UI4, DISP_E_OVERFLOW, nullptr},
      {VT_BSTR, 0, "4294967295", VT_UI4, S_OK, "4294967295"},
      {VT_BSTR, 0, "1e400", VT_R8, DISP_E_OVERFLOW, nullptr},
      {VT_I4, 70000, nullptr, VT_I2, DISP_E_OVERFLOW, nullptr},
      {VT_I4, -5, nullptr, VT_BSTR, S_OK, "\"-5\""},
      {VT_R8, 0.1, nullptr, VT_BSTR, S_OK, "\"0.1\""},
      {VT_BOOL, 1, nullptr, VT_I4, S_OK, "-1"},
      {VT_UI4, 4000000000.0, nullptr, VT_I4, DISP_E_OVERFLOW, nullptr},
      {VT_EMPTY, 0, nullptr, VT_I4, S_OK, "0"},
      {VT_EMPTY, 0, nullptr, VT_BSTR, S_OK, "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << (c.text ? c.text : "") << " -> " << c.to);
    Variant src;
    Make(src, c.from, c.number, c.text);
    Variant dst;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(dst.vt, c.to);
      EXPECT_EQ(VariantToDisplay(dst), c.shown);
    } else {
      // A failed conversion must leave the destination empty, not tagged with the wanted type over
      // a meaningless value.
      EXPECT_EQ(dst.vt, VT_EMPTY);
    }
  }
}

TEST(VariantTest, ChangeTypeReadsThroughReferencesAndMayConvertInPlace) {
  // Declared before ref, so it outlives the variant that points at it.
  LONG n = 9;
  Variant ref;
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &n;
  Variant text;
  ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(VariantToDisplay(text), "\"9\"");
  // Source and destination are the same variant, so the number must be read out of the string
  // before the string is freed.
  ASSERT_EQ(VariantChangeType(&text, &text, 0, VT_I2), S_OK);  // in place: the BSTR is freed
  EXPECT_EQ(text.vt, VT_I2);
  EXPECT_EQ(text.iVal, 9);
  EXPECT_EQ(VariantToDisplay(ref), "&9");
}

TEST(VariantTest, CopyIsDeepAndClearRejectsUnknownTags) {
  Variant a(std::string_view("hello"));
  Variant b;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(Utf8FromBstr(b.bstrVal), "hello");
  // A plain VARIANT, so the test itself decides when the unknown tag is put before VariantClear.
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x77;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
  // The refused copy must check the source before it releases what the destination holds.
  EXPECT_EQ(Utf8FromBstr(b.bstrVal), "hello");  // untouched
}

}  // namespace
}  // namespace plat
