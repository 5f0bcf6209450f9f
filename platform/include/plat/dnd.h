// Drag and drop: data objects, drop targets registered per window, drop
// sources, and the modal drag loop.
//
// DoDragDrop runs on the thread that owns the window under capture: it
// captures the pointer for the window that received the last button press
// of the thread (or the focus window), pumps that thread's queue and feeds
// the registered target under the pointer (the deepest visible registered
// window whose rectangle holds it) with DragEnter, DragOver, DragLeave and
// Drop. The left button's release drops, Esc cancels (both through the
// source's QueryContinueDrag). Targets are called on the dragging thread;
// targets of windows of another thread or process are not reached (the
// pointer over them counts as over no target).
#pragma once

#include <cstdint>
#include <vector>

#include "plat/com_base.h"
#include "plat/surface.h"

namespace plat {

inline constexpr DWORD DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4;
inline constexpr UINT CF_TEXT = 1;

inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100, DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);

struct POINTL {
  LONG x, y;
};

inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDropSource{0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The data of a drag: one block per clipboard format.
class IDataObject : public IUnknown {
 public:
  // The format's data as a block of exactly its size (nothing added): S_OK;
  // DV_E_FORMATETC when the format is not offered; E_FAIL when the source
  // could not deliver it.
  virtual HRESULT GetData(UINT format, std::vector<std::uint8_t>* data) = 0;
  // S_OK when the format is offered, else DV_E_FORMATETC.
  virtual HRESULT QueryGetData(UINT format) = 0;
  // The offered formats in the source's order.
  virtual HRESULT EnumFormats(std::vector<UINT>* formats) = 0;

 protected:
  ~IDataObject() = default;
};

class IDropTarget : public IUnknown {
 public:
  // pt in screen coordinates; *effect in: what the source allows, out: what
  // the target would do.
  virtual HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keys, POINTL pt, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) = 0;

 protected:
  ~IDropTarget() = default;
};

class IDropSource : public IUnknown {
 public:
  // S_OK to go on, DRAGDROP_S_DROP to drop, DRAGDROP_S_CANCEL to cancel.
  virtual HRESULT QueryContinueDrag(BOOL escape_pressed, DWORD keys) = 0;
  virtual HRESULT GiveFeedback(DWORD effect) = 0;

 protected:
  ~IDropSource() = default;
};

// The window's target until RevokeDragDrop (the registration holds a
// reference); a destroyed window's registration is dropped when next met. DRAGDROP_E_INVALIDHWND for no
// window, DRAGDROP_E_ALREADYREGISTERED for a second registration.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
HRESULT RevokeDragDrop(HWND hwnd);  // DRAGDROP_E_NOTREGISTERED when none

// The drag loop (see above): DRAGDROP_S_DROP with *effect the target's
// answer at the drop, or DRAGDROP_S_CANCEL with *effect DROPEFFECT_NONE.
// E_INVALIDARG for a missing argument; E_UNEXPECTED with no window to
// capture the pointer for.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD allowed_effects, DWORD* effect);

// A data object holding one block under format (reference count 1).
IDataObject* CreateDataObject(UINT format, std::vector<std::uint8_t> block);

}  // namespace plat
