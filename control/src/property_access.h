// The conventions every property accessor of the control follows.
//
// Getters write the member into the out-parameter (E_POINTER for a null one)
// and answer S_OK; text getters return a new BSTR of the stored UTF-8 text
// (E_OUTOFMEMORY when it cannot be allocated). Setters that get a value
// outside their accepted values change nothing and answer S_OK; rows that are
// held while running also change nothing while a media graph runs. Text
// setters convert the host's UTF-16 text into a 256-byte buffer: at most 255
// bytes of UTF-8, never cutting a character.
//
// Plain rows (stored, no other effect) are defined with the two macros at the
// end, one line each; rows with an effect are written out by their area.
#pragma once

#include <cstddef>
#include <string>

#include "plat/com_variant.h"

namespace quenlark::props {

using namespace plat;

inline constexpr std::size_t kTextBuffer_bytes = 256;

template <class T>
HRESULT Get(const T& member, T* out) {
  if (!out) return plat::E_POINTER;
  *out = member;
  return plat::S_OK;
}

// A new BSTR of the UTF-8 text; an empty text gives an empty BSTR.
HRESULT GetText(const std::string& member, BSTR* out);

// The host's text in UTF-8, cut to at most 255 bytes at a character boundary.
std::string TextFromHost(BSTR text);
// The host's text in UTF-8, whole.
std::string WholeTextFromHost(BSTR text);
// The longest prefix of utf8 of at most max_bytes that ends on a character
// boundary.
std::string CutUtf8(std::string utf8, std::size_t max_bytes);

constexpr bool InRange(LONG value, LONG lo, LONG hi) { return value >= lo && value <= hi; }

// Accepted values of rows that take any value.
inline constexpr LONG kAnyLow = static_cast<LONG>(0x80000000u), kAnyHigh = 0x7FFFFFFF;

}  // namespace quenlark::props

// Defines get_Name and put_Name of a plain LONG row stored in member, accepted
// in lo..hi; held: true when the row is held while a graph runs.
#define QUENLARK_PLAIN_LONG_PROPERTY(Name, member, lo, hi, held)                       \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* value) { return props::Get(member, value); } \
  HRESULT CQuenlarkCtrl::put_##Name(LONG value) {                                      \
    if (!props::InRange(value, lo, hi) || ((held) && m_nRunningGraph != 0)) return S_OK; \
    member = value;                                                                    \
    return S_OK;                                                                       \
  }

// Defines get_Name and put_Name of a plain text row stored in member.
#define QUENLARK_PLAIN_TEXT_PROPERTY(Name, member, held)                                  \
  HRESULT CQuenlarkCtrl::get_##Name(BSTR* value) { return props::GetText(member, value); } \
  HRESULT CQuenlarkCtrl::put_##Name(BSTR value) {                                         \
    if ((held) && m_nRunningGraph != 0) return S_OK;                                      \
    member = props::TextFromHost(value);                                                  \
    return S_OK;                                                                          \
  }

// As QUENLARK_PLAIN_LONG_PROPERTY, for a row whose stored value is then handed
// to the workers that keep a copy (CQuenlarkCtrl::ForwardSetting).
#define QUENLARK_FORWARDED_LONG_PROPERTY(Name, member, lo, hi, held)                    \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* value) { return props::Get(member, value); } \
  HRESULT CQuenlarkCtrl::put_##Name(LONG value) {                                      \
    if (!props::InRange(value, lo, hi) || ((held) && m_nRunningGraph != 0)) return S_OK; \
    member = value;                                                                    \
    ForwardSetting(Setting::Name);                                                     \
    return S_OK;                                                                       \
  }

// As QUENLARK_PLAIN_TEXT_PROPERTY, handed on the same way; convert is
// props::TextFromHost or, for the rows converted whole, props::WholeTextFromHost.
#define QUENLARK_FORWARDED_TEXT_PROPERTY(Name, member, held, convert)                     \
  HRESULT CQuenlarkCtrl::get_##Name(BSTR* value) { return props::GetText(member, value); } \
  HRESULT CQuenlarkCtrl::put_##Name(BSTR value) {                                         \
    if ((held) && m_nRunningGraph != 0) return S_OK;                                      \
    member = convert(value);                                                              \
    ForwardSetting(Setting::Name);                                                        \
    return S_OK;                                                                          \
  }
