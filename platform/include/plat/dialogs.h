// Modal dialogs: the file save dialog, the print dialog's choice and message
// boxes.
//
// Each dialog first takes a scripted answer (ScriptDialogAnswer, queued in
// order; "cancel" cancels). Without one it asks the user through zenity when
// the window back end is x11, zenity is installed and no answer was ever
// scripted in this process (a scripted host never waits on a person);
// otherwise a file or print dialog is cancelled and a message box answers
// IDOK. Message boxes are also traced and recorded (RecordedMessageBoxes).
// Any thread may call these; they block the caller until answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/surface.h"
#include "plat/types.h"

namespace plat {

// Queues the answer of the next file or print dialog: a path, a printer
// destination (plat/print.h) or "cancel".
void ScriptDialogAnswer(const std::string& answer);
// Drops queued answers and the recorded message boxes (tests).
void ResetDialogs();

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002, OFN_HIDEREADONLY = 0x00000004;

struct SaveFileDialog {
  HWND owner = nullptr;  // kept for the caller's record: zenity places its window itself
  std::string default_extension;  // appended (".ext") to a chosen name without an extension
  std::string filter;             // "Name|pattern|Name|pattern||"
  DWORD flags = 0;                // OFN_OVERWRITEPROMPT asks before replacing a file
};
// The chosen path, nullopt when cancelled.
std::optional<std::string> GetSaveFileName(const SaveFileDialog& dialog);

// The next scripted answer (nullopt: none queued; "cancel" is returned as
// it is), for dialogs of other areas (plat/print.h).
std::optional<std::string> TakeScriptedAnswer();
// True once an answer was scripted in this process.
bool DialogsScripted();

inline constexpr UINT MB_OK = 0x0, MB_ICONERROR = 0x10, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;

struct RecordedMessageBox {
  HWND owner;  // as given: zenity places its window itself
  std::string text, caption;
  UINT type;
};
// Shows text under caption; returns IDOK.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
std::vector<RecordedMessageBox> RecordedMessageBoxes();

}  // namespace plat
