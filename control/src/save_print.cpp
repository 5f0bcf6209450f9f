// Saving the shown picture as a JPEG file (Save with the file dialog,
// SaveFile to a host path) and printing it with its date.
//
// With the JPEG codec the saved file is the received JPEG itself, copied
// from the player into a 2 MB buffer; with MPEG-4 and H.264 it is the back
// buffer (the view with its overlays) compressed anew at quality 100,
// straight from its 32-bit rows read top row first (the same file as the
// bottom-up copy turned back into R, G, B rows would give). Every
// file goes through one replace-in-place step (media::WriteWholeFile), so a
// failed save leaves an earlier file whole.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "media/jpeg_file.h"
#include "plat/com_variant.h"
#include "plat/dialogs.h"
#include "plat/paths.h"
#include "plat/print.h"
#include "plat/trace.h"
#include "print_layout.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

constexpr std::size_t kSaveBuffer_bytes = 0x200000;
constexpr std::size_t kNameBuffer_bytes = 256;  // the converted name, terminator included

// The directory part of a host name after its drive ("C:\a\b.jpg" -> "\a\"),
// empty when the name has none.
std::string DirectoryPart(const std::string& name) {
  const std::size_t start = name.size() >= 2 && name[1] == ':' ? 2 : 0;
  const std::size_t last = name.find_last_of("/\\");
  if (last == std::string::npos || last < start) return std::string();
  return name.substr(start, last + 1 - start);
}

}  // namespace

bool CQuenlarkCtrl::ReadBackBuffer(std::unique_ptr<std::uint8_t[]>* rows, int* width, int* height) {
  AutoLock hold(m_csFrame);
  if (!m_hBackBuffer) return false;
  plat::BITMAP info{};
  if (plat::GetObject(m_hBackBuffer, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0)
    return false;
  const int w = info.bmWidth, h = info.bmHeight;
  rows->reset(new std::uint8_t[static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h)]);  // no zeroing
  plat::BITMAPINFO format{};
  format.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), w, -h, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
  if (plat::GetDIBits(nullptr, m_hBackBuffer, 0, static_cast<UINT>(h), rows->get(), &format, plat::DIB_RGB_COLORS) !=
      h)
    return false;
  *width = w, *height = h;
  return true;
}

plat::HBITMAP CQuenlarkCtrl::CopyBackBuffer() {
  std::unique_ptr<std::uint8_t[]> rows;
  int w = 0, h = 0;
  if (!ReadBackBuffer(&rows, &w, &h)) return nullptr;
  plat::HBITMAP copy = plat::CreateBitmap(w, h, 1, 32, nullptr);
  if (!copy) return nullptr;
  plat::BITMAPINFO format{};
  format.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), w, -h, 1, 32, plat::BI_RGB, 0, 0, 0, 0, 0};
  if (plat::SetDIBits(nullptr, copy, 0, static_cast<UINT>(h), rows.get(), &format, plat::DIB_RGB_COLORS) != h) {
    plat::DeleteObject(copy);
    return nullptr;
  }
  return copy;
}

bool CQuenlarkCtrl::FetchSavePicture(SavePicture* picture) {
  const LONG codec = Codec();
  if (codec == 0) {
    if (!m_pJpegView) return false;
    picture->jpeg.resize(kSaveBuffer_bytes);
    std::size_t length = picture->jpeg.size();
    if (m_pJpegView->CopyCurrentJpeg(picture->jpeg.data(), &length) != S_OK) return false;
    picture->jpeg.resize(length);
    return true;
  }
  // The view as shown, top row first, read once under the frame lock.
  return (codec == 1 || codec == 2) && ReadBackBuffer(&picture->bgrx, &picture->width, &picture->height);
}

int CQuenlarkCtrl::WriteSavePicture(const SavePicture& picture, const std::string& path) {
  if (!picture.jpeg.empty()) {
    if (!m_pJpegView) return -1;
    return m_pJpegView->SaveFile(picture.jpeg.data(), picture.jpeg.size(), path);
  }
  return media::SaveJpegFileBgrx(path.c_str(), picture.bgrx.get(), static_cast<std::size_t>(picture.width) * 4,
                                 picture.width, picture.height, 100);
}

HRESULT CQuenlarkCtrl::Save() {
  try {
    SavePicture picture;
    if (!FetchSavePicture(&picture)) return S_OK;
    plat::SaveFileDialog dialog;
    dialog.owner = m_hWnd;
    dialog.default_extension = "jpg";
    dialog.flags = plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT;
    dialog.filter = "JPEG (*.jpg)|*.jpg|All Files (*.*)|*.*||";
    const std::optional<std::string> path = plat::GetSaveFileName(dialog);
    if (path) WriteSavePicture(picture, *path);
  } catch (const std::exception&) {
    plat::OutputDebugString("Exception_Save() \n");
  }
  return S_OK;
}

HRESULT CQuenlarkCtrl::SaveFile(BSTR file_name, LONG* result) {
  if (!result) return E_POINTER;
  *result = -3;
  const std::string name = plat::Utf8FromBstr(file_name);
  // A name that does not fit the 256-byte buffer, or that the path mapping
  // refuses (".." leaving the drive), cannot be converted.
  if (name.empty() || name.size() >= kNameBuffer_bytes || !plat::MapHostPath(name)) return S_OK;
  SavePicture picture;
  if (!FetchSavePicture(&picture)) return S_OK;
  const std::string dir = DirectoryPart(name);
  if (dir.empty()) return S_OK;
  std::string folder = name.substr(0, name.size() >= 2 && name[1] == ':' ? 2 : 0) + dir;
  for (char& c : folder)
    if (c == '/') c = '\\';
  if (!plat::MakeSureDirectoryPathExists(folder)) return S_OK;
  *result = WriteSavePicture(picture, name);
  return S_OK;
}

void CQuenlarkCtrl::DrawAvmdOnBitmap(plat::HBITMAP bitmap) {
  AutoLock hold(m_csFrame);
  if (!m_pAvmdView) return;
  HDC dc = plat::CreateCompatibleDC(nullptr);
  if (!dc) return;
  const int saved = plat::SaveDC(dc);
  plat::SelectObject(dc, bitmap);
  plat::SetMapMode(dc, plat::MM_TEXT);
  plat::SetBkMode(dc, plat::TRANSPARENT);
  DrawAvmd(dc, RECT{0, 0, 0, 0});  // the view's painters, as in the overlay pass
  plat::RestoreDC(dc, saved);
  plat::DeleteDC(dc);
}

void CQuenlarkCtrl::PrintPicture(plat::HBITMAP picture, const std::string& date, LONG view_width, LONG view_height) {
  const std::optional<std::string> destination = plat::PrintDlg(m_hWnd);
  if (!destination) return;
  HDC printer = plat::CreatePrinterDC(*destination);
  if (!printer) return;  // a printer that cannot be attached ends printing silently
  plat::SetMapMode(printer, plat::MM_LOMETRIC);
  HWND owner = m_hWnd;
  if (!owner && m_spInPlaceSite) m_spInPlaceSite->GetWindow(&owner);
  plat::DOCINFO doc{"Quenlark"};
  if (plat::StartDoc(printer, doc) <= 0) {
    plat::MessageBox(owner, "Document failed to print", "Quenlark", plat::MB_ICONERROR);
    plat::DeleteDC(printer);
    return;
  }
  if (plat::StartPage(printer) <= 0) {
    plat::MessageBox(owner, "Document failed to print", "Quenlark", plat::MB_ICONERROR);
    plat::AbortDoc(printer);
    plat::DeleteDC(printer);
    return;
  }
  plat::BITMAP bm{};
  plat::GetObject(picture, sizeof bm, &bm);
  // The printable area in 0.1 mm.
  const int page_w = plat::MulDiv(plat::GetDeviceCaps(printer, plat::HORZRES), 254,
                                  plat::GetDeviceCaps(printer, plat::LOGPIXELSX));
  const int page_h = plat::MulDiv(plat::GetDeviceCaps(printer, plat::VERTRES), 254,
                                  plat::GetDeviceCaps(printer, plat::LOGPIXELSY));
  int top = 0;
  if (!date.empty()) {
    plat::TEXTMETRICA tm{};
    plat::GetTextMetrics(printer, &tm);
    plat::SetTextAlign(printer, plat::TA_RIGHT | plat::TA_TOP);
    plat::TextOut(printer, page_w, 0, date.c_str(), static_cast<int>(date.size()));
    top = 2 * tm.tmHeight;
  }
  // A view size of 0 takes the picture's own aspect.
  const LONG vw = view_width > 0 && view_height > 0 ? view_width : bm.bmWidth;
  const LONG vh = view_width > 0 && view_height > 0 ? view_height : bm.bmHeight;
  const PrintSize fitted = FitPrintSize(page_w, page_h - top, vw, vh);
  HDC source = plat::CreateCompatibleDC(nullptr);
  const plat::HGDIOBJ old = plat::SelectObject(source, picture);
  plat::StretchBlt(printer, 0, -top, fitted.width, -fitted.height, source, 0, 0, bm.bmWidth, bm.bmHeight,
                   plat::SRCCOPY);
  plat::SelectObject(source, old);
  plat::DeleteDC(source);
  plat::EndPage(printer);
  plat::EndDoc(printer);
  plat::DeleteDC(printer);
}

HRESULT CQuenlarkCtrl::Print() {
  // The header and the print bitmap are fetched before the frame lock (the
  // player's image lock comes first); the back buffer is copied under it;
  // the dialog and the printing run from the copies with no lock held.
  std::string date;
  plat::HBITMAP picture = nullptr;
  const LONG codec = Codec();
  if (codec == 0) {
    if (!m_pJpegView) return S_OK;
    date = JpegHeaderPrintDate(m_pJpegView->GetShownHeader());
    picture = m_pJpegView->GetPrintBitmap();
    if (picture && ObjectFrameLayout()) DrawAvmdOnBitmap(picture);
  } else if (codec == 1 || codec == 2) {
    BSTR text = nullptr;
    LONG time_mode = 0;
    if (SUCCEEDED(get_FrameDate(&text))) {
      if (const std::optional<std::int64_t> seconds = ParseFrameDate(plat::Utf8FromBstr(text))) {
        get_TimeMode(&time_mode);
        date = FormatPrintDate(*seconds, time_mode != 0);
      }
    }
    plat::SysFreeString(text);
    picture = CopyBackBuffer();
  }
  if (!picture) return S_OK;
  LONG view_width = 0, view_height = 0;
  {
    AutoLock hold(m_csFrame);
    view_width = m_nViewWidth;
    view_height = m_nViewHeight;
  }
  PrintPicture(picture, date, view_width, view_height);
  plat::DeleteObject(picture);
  return S_OK;
}

}  // namespace quenlark
