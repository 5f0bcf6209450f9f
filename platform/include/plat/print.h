// Printing: the print dialog's choice of a destination and printer device
// contexts whose pages become a PDF document.
//
// A destination is a CUPS queue name, an ipp:// or ipps:// printer URI, or a
// file path ending in ".pdf". A printer DC draws with the GDI calls of
// plat/gdi.h (TextOut with the selected font and the text alignment,
// StretchBlt and BitBlt with SRCCOPY from memory DCs, GetTextMetrics,
// GetTextExtentPoint32, GetDeviceCaps; coordinates in the DC's mapping mode,
// SetMapMode) onto a cairo PDF page: text stays
// text, pictures are embedded at their own resolution. Its device is the
// printable area of the destination's default media (asked of the printer;
// A4 without margins when it does not answer, and for files) at 300 dots per
// inch. EndDoc sends the document to the printer through libcups as
// application/pdf, or writes the file in one step (plat/file_write.h). A
// printer DC belongs to the thread that made it; DeleteDC of one with a
// document still open aborts the document.
#pragma once

#include <optional>
#include <string>

#include "plat/gdi.h"

namespace plat {

// The print dialog: the next scripted answer (plat/dialogs.h; "cancel"
// cancels), else QUENLARK_PRINTER (plat/settings.h), else the CUPS default
// destination. nullopt: cancelled, or no destination at all. owner has no
// effect: no window is shown.
std::optional<std::string> PrintDlg(HWND owner);

// A printer DC for destination; nullptr for an empty one.
HDC CreatePrinterDC(const std::string& destination);

struct DOCINFO {
  std::string doc_name;
};
inline constexpr int SP_ERROR = -1;
// StartDoc: the job's id (> 0), SP_ERROR when the printer refuses or cannot
// be reached (or a document is open). StartPage, EndPage, EndDoc and
// AbortDoc: > 0 on success, SP_ERROR on failure (out of order included).
int StartDoc(HDC dc, const DOCINFO& info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

}  // namespace plat
