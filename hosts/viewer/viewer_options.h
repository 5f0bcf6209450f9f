// The viewer's text forms: argument lists of --call, conversion of text to a
// member's declared types, values as printed, sizes and the PNG writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/com_dispatch.h"
#include "plat/com_variant.h"

namespace viewer {

using namespace plat;

// "a,b\,c,d\\e" -> {"a", "b,c", "d\e"}: commas separate, a backslash makes
// the next character literal. An empty text is no argument; "a," is {"a", ""}.
// False for a text ending in a lone backslash.
bool SplitArguments(std::string_view text, std::vector<std::string>* out);
// The inverse for one argument: commas and backslashes get a backslash.
std::string EscapeArgument(std::string_view text);

// Converts text to a variant of type vt (VT_I2, VT_I4, VT_UI4, VT_R4, VT_R8,
// VT_BOOL, VT_BSTR). Numbers take the whole text (decimal, or 0x hex for the
// integer types); booleans are true/false/1/0/-1. DISP_E_TYPEMISMATCH for a
// text that is not of the type, DISP_E_OVERFLOW out of its range,
// DISP_E_BADVARTYPE for another vt.
HRESULT ConvertArgument(std::string_view text, VARTYPE vt, Variant* out);

// A value as printed after "NAME=": numbers in decimal, text as it is,
// booleans as true/false, references as the value they point at.
std::string FormatValue(const VARIANT& v);

// "event NAME ARG..." for an event with its arguments (DISPPARAMS order,
// reversed), each as FormatValue gives it.
std::string FormatEventLine(std::string_view name, const DISPPARAMS* params);

// The arguments of one call of member, from texts in declared order.
// By-value parameters take a text each. By-reference parameters are out
// parameters: they take a text each only when every parameter but a final
// [out, retval] one has a text, else they start at zero. A final by-reference
// parameter without a text is the call's result.
struct CallArguments {
  std::vector<Variant> args;         // reversed, as DISPPARAMS holds them
  std::vector<Variant> out_values;   // storage of the by-reference parameters
  std::vector<UINT> out_positions;   // their 1-based parameter positions
  bool has_result = false;
};
HRESULT BuildCallArguments(const DispMember& member, const std::vector<std::string>& texts, CallArguments* out);

// "--mouse ACTION:X,Y[:MODS]": ACTION one of move, ldown, lup, rdown, rup,
// mdown, mup, wheelup, wheeldown; X and Y client coordinates from -32768 to
// 32767; MODS shift, ctrl or shift+ctrl (MK_SHIFT, MK_CONTROL). False for
// anything else.
struct MouseStep {
  std::string action;
  int x = 0, y = 0;
  WPARAM modifiers = 0;
};
bool ParseMouseStep(std::string_view text, MouseStep* out);

// The items of a pop-up menu as "ID=TEXT;ID=TEXT..." (decimal ids; ';' and
// '\' inside a text escaped with '\').
std::string FormatPopupItems(const std::vector<std::pair<UINT, std::string>>& items);

// "640x480" -> 640, 480; both from 1 to 32767.
bool ParseSize(std::string_view text, int* width, int* height);

// Writes pixels (surface layout: 0x00RRGGBB per pixel, top-down rows) as an
// 8-bit RGB PNG file. False when the file cannot be written.
bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height);
// The same into memory.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint32_t>& pixels, int width, int height);

// A binary PPM (P6, maximum value 1 to 255, comments after '#') as a 32-bit
// bottom-up picture, B, G, R, 0 per pixel, as the decoders deliver it.
// Sides from 1 to 16384. False for anything else or data cut short.
bool DecodePpm(std::string_view bytes, int* width, int* height, std::vector<std::uint32_t>* bottom_up);

}  // namespace viewer
