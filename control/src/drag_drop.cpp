// Drag and drop: the control window's drop target for the six registered
// formats (OLEDragOver while a drag moves over it, OLEDragDrop at the drop)
// and OLEDrag, the host's drag of a text it chooses in OLEStartDrag.
//
// The drop target's text is fetched once per drag, at its first use, and
// kept until the drag leaves or drops; it is the data's bytes up to the
// first zero byte or the data's end, read as UTF-8 (invalid sequences
// replaced). A source that does not deliver it gets no event.
#include <utility>

#include "plat/com_ptr.h"
#include "plat/com_single.h"
#include "plat/com_variant.h"
#include "plat/dnd.h"
#include "plat/window.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

// The left button's release drops, Esc cancels.
class ButtonDropSource final : public plat::IDropSource {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown || riid == plat::IID_IDropSource ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }  // on the stack of OLEDrag
  ULONG Release() override { return 1; }
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return plat::DRAGDROP_S_CANCEL;
    return keys & plat::MK_LBUTTON ? S_OK : plat::DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD) override { return S_OK; }
};

}  // namespace

class CQuenlarkCtrl::DropTarget final : public plat::SingleInterfaceObject<plat::IDropTarget, plat::IID_IDropTarget> {
 public:
  explicit DropTarget(CQuenlarkCtrl& control) : control_(control) {}

  HRESULT DragEnter(plat::IDataObject* data, DWORD, plat::POINTL, DWORD* effect) override {
    Forget();
    data_ = data;
    if (effect) *effect = control_.GetDropFormat(data) ? plat::DROPEFFECT_MOVE : plat::DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragOver(DWORD, plat::POINTL, DWORD* effect) override {
    LONG answer = plat::DROPEFFECT_NONE;
    const UINT format = data_ ? control_.GetDropFormat(data_.get()) : 0;
    if (format && Fetch(format)) {
      answer = plat::DROPEFFECT_MOVE;
      BSTR text = plat::SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
      control_.Fire_OLEDragOver(static_cast<LONG>(format), &text, &answer);
      plat::SysFreeString(text);
    }
    if (effect) *effect = static_cast<DWORD>(answer);
    return S_OK;
  }
  HRESULT DragLeave() override {
    Forget();
    return S_OK;
  }
  // The effect stays as the source gave it, unless the text never came.
  HRESULT Drop(plat::IDataObject*, DWORD, plat::POINTL, DWORD* effect) override {
    const UINT format = data_ ? control_.GetDropFormat(data_.get()) : 0;
    if (format && Fetch(format)) {
      BSTR text = plat::SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
      control_.Fire_OLEDragDrop(static_cast<LONG>(format), &text);
      plat::SysFreeString(text);
    } else if (effect) {
      *effect = plat::DROPEFFECT_NONE;
    }
    return DragLeave();
  }

 private:
  void Forget() {
    data_.Reset();
    fetched_ = have_text_ = false;
    text_.clear();
  }
  // The drag's text under format into text_, fetched at the first call of
  // the drag; false when the source did not deliver it (then no event).
  bool Fetch(UINT format) {
    if (!fetched_) {
      fetched_ = true;
      std::vector<std::uint8_t> block;
      if (data_ && data_->GetData(format, &block) == S_OK) {
        std::size_t end = 0;
        while (end < block.size() && block[end] != 0) ++end;
        text_ = plat::Utf16FromUtf8(std::string_view(reinterpret_cast<const char*>(block.data()), end));
        have_text_ = true;
      }
    }
    return have_text_;
  }

  CQuenlarkCtrl& control_;
  plat::ComPtr<plat::IDataObject> data_;  // the drag under way over the window
  bool fetched_ = false, have_text_ = false;
  std::u16string text_;
};

UINT CQuenlarkCtrl::GetDropFormat(plat::IDataObject* data) const {
  if (!data) return 0;
  for (UINT format : m_cfDnD)
    if (format && data->QueryGetData(format) == S_OK) return format;
  return 0;
}

void CQuenlarkCtrl::RegisterDropTarget() {
  if (!m_hWnd) return;
  if (!m_pDropTarget) m_pDropTarget = new DropTarget(*this);
  plat::RegisterDragDrop(m_hWnd, m_pDropTarget);
}

void CQuenlarkCtrl::RevokeDropTarget() {
  if (m_hWnd) plat::RevokeDragDrop(m_hWnd);
  if (m_pDropTarget) m_pDropTarget->Release();
  m_pDropTarget = nullptr;
}

HRESULT CQuenlarkCtrl::OLEDrag() {
  LONG format = plat::CF_TEXT, effects = 0;
  BSTR text = nullptr;
  Fire_OLEStartDrag(&format, &text, &effects);
  if (format != 0) {
    const std::string utf8 = plat::Utf8FromBstr(text);
    std::vector<std::uint8_t> block(utf8.size() + 1, 0);
    std::copy(utf8.begin(), utf8.end(), block.begin());
    plat::IDataObject* data = plat::CreateDataObject(static_cast<UINT>(format), std::move(block));
    ButtonDropSource source;
    DWORD effect = plat::DROPEFFECT_NONE;
    plat::DoDragDrop(data, &source, static_cast<DWORD>(effects), &effect);
    data->Release();
  }
  plat::SysFreeString(text);
  return S_OK;
}

}  // namespace quenlark
