/*
 * Builds, measures and frees length-prefixed UTF-16 strings and converts between them and UTF-8.
 * Each allocation goes through AllocBytes, which hands out a pointer just past the length prefix,
 * so the free and length functions step back through PrefixOf and accept only such pointers or
 * null. The converters put U+FFFD in place of malformed input instead of failing.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plat/com_variant.h"

namespace plat {

namespace {

// Block layout: [uint32 byte length][text bytes][two zero bytes].
constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(BSTR s) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefixBytes); }

BSTR AllocBytes(const void* bytes, std::size_t byte_count) {
  // Keeps the length within the 32-bit prefix and the size sum below from wrapping where size_t is
  // 32 bits.
  if (byte_count > std::numeric_limits<std::uint32_t>::max() - 16) return nullptr;
  char* block = static_cast<char*>(std::malloc(kPrefixBytes + byte_count + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  const std::uint32_t len = static_cast<std::uint32_t>(byte_count);
  std::memcpy(block, &len, sizeof len);
  char* text = block + kPrefixBytes;
  if (bytes)
    std::memcpy(text, bytes, byte_count);
  else
    std::memset(text, 0, byte_count);
  // Three zero bytes, so that an odd byte count still ends in a whole zero unit: with 3 text
  // bytes, the unit at bytes 4 and 5 is zero.
  std::memset(text + byte_count, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  std::size_t n = 0;
  while (text[n]) ++n;
  return AllocBytes(text, n * sizeof(OLECHAR));
}

// Copies exactly count units, embedded zeros included; null text gives a zero-filled string of
// that length for the caller to fill.
BSTR SysAllocStringLen(const OLECHAR* text, UINT count) {
  return AllocBytes(text, static_cast<std::size_t>(count) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byte_count) { return AllocBytes(bytes, byte_count); }

void SysFreeString(BSTR text) {
  if (text) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *PrefixOf(text) : 0; }
// Null counts as length 0, and an odd trailing byte is dropped by the division.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// The lead byte gives the first bits and the number of continuation bytes, each of which adds six
// bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
std::u16string Utf16FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t extra;
    if (b < 0x80) {
      c = b, extra = 0;
    } else if (b >= 0xC2 && b < 0xE0) {
      c = b & 0x1F, extra = 1;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = b & 0x0F, extra = 2;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = b & 0x07, extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = i + extra < s.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 would decode to 0), values past U+10FFFF and encoded
    // surrogates.
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out += u'\uFFFD';
      // Skips only the lead byte, so a valid character after a broken sequence is kept; a
      // truncated E2 82 yields two U+FFFD.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += extra + 1;
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high half directly followed by a low half is joined; a lone half becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

BSTR BstrFromUtf8(std::string_view utf8) {
  const std::u16string w = Utf16FromUtf8(utf8);
  // Keeps the doubled byte length within UINT. The caller frees the result with SysFreeString.
  if (w.size() > std::numeric_limits<UINT>::max() / 2) return nullptr;
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string Utf8FromBstr(BSTR text) { return Utf8FromUtf16(std::u16string_view(text ? text : u"", SysStringLen(text))); }

}  // namespace plat
