// The titles, face frames, sound meter and microphone mark: their host
// members (DISPIDs 700-749), their stream notifications (113, 116), their
// places in the overlay pass and the layout they are told.
//
// Every member and notification that changes one of these overlays runs
// under the frame lock, which the overlay pass holds while it draws them:
// a title replaced on the window thread deletes a font a decoder thread may
// be drawing with.
#include <algorithm>
#include <cstdint>

#include "overlay/face_frame_view.h"
#include "overlay/mic_angle.h"
#include "overlay/side_item.h"
#include "overlay/sound_detection_view.h"
#include "overlay/title_superimpose.h"
#include "plat/memblock.h"
#include "plat/trace.h"
#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

namespace {

// A notification's block and the bytes of it that may be read.
struct SideBlock {
  const std::uint8_t* bytes;
  std::size_t size_bytes;
};
SideBlock BlockOf(LPARAM value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
  return {bytes, overlay::SideItemBytes(bytes, plat::NotifyBlockSize(bytes))};
}

// Status 0 (the views) or true (the mark): the value was taken.
bool Accepted(int status) { return status == 0; }
bool Accepted(bool taken) { return taken; }

// A zoomed display side, truncated; sizes beyond any display stay beyond it.
LONG ZoomedSide(LONG side, double zoom) { return static_cast<LONG>(std::min(side * zoom, 1e9)); }

}  // namespace

// ---- layout and drawing ------------------------------------------------------

void CQuenlarkCtrl::TellOverlayLayout(bool object_frames) {
  AutoLock lock(m_csFrame);
  LONG w = 0, h = 0;
  GetImageSize(&w, &h);
  if (m_pFaceFrameView) {
    const double zoom = object_frames ? 1.0 : m_dZoom;
    m_pFaceFrameView->SetDisplaySize(ZoomedSide(w, zoom), ZoomedSide(h, zoom));
    if (object_frames)
      m_pFaceFrameView->SetOffset(0, 0);
    else
      m_pFaceFrameView->SetOffset(m_ptImageOffset.x, m_ptImageOffset.y);
  }
  if (m_pTitleSuperimpose) {
    if (object_frames)
      m_pTitleSuperimpose->Resize(h, w);
    else
      m_pTitleSuperimpose->Resize(m_nViewHeight, m_nViewWidth);
  }
}

void CQuenlarkCtrl::DrawFaceFrames(HDC back, const RECT&) {
  if (!m_pFaceFrameView) return;
  const int mode = m_pFaceFrameView->GetFaceFrameValid();
  if (mode >= 1 && mode <= 4) m_pFaceFrameView->Draw(back);
}

void CQuenlarkCtrl::DrawSoundMeter(HDC back, const RECT&) {
  if (m_pSoundDetectionView) m_pSoundDetectionView->Draw(back);
}

void CQuenlarkCtrl::DrawTitles(HDC back, const RECT&) {
  if (m_pTitleSuperimpose) m_pTitleSuperimpose->Draw(back);
}

void CQuenlarkCtrl::DrawMicMark(HDC back) {
  if (m_pMicAbjustAngle && m_pMicAbjustAngle->base_angle() != -1) m_pMicAbjustAngle->Draw(back);
}

bool CQuenlarkCtrl::SetMicAngleFromPoint(LONG x, LONG y) {
  AutoLock lock(m_csFrame);
  if (!m_pMicAbjustAngle || m_pMicAbjustAngle->base_angle() == -1) return false;
  const int before = m_pMicAbjustAngle->angle();
  m_pMicAbjustAngle->SetAngleFromPoint(x, y);
  return m_pMicAbjustAngle->angle() != before;
}

// ---- notifications 113 and 116 -----------------------------------------------

void CQuenlarkCtrl::OnFaceBlock(LPARAM value) {
  AutoLock lock(m_csFrame);
  if (!m_pFaceFrameView) return;
  if (!value) {
    m_pFaceFrameView->Draw(nullptr);  // the faces are forgotten
    return;
  }
  const SideBlock b = BlockOf(value);
  m_pFaceFrameView->Draw(nullptr, b.bytes, b.size_bytes);
}

void CQuenlarkCtrl::OnSoundBlock(LPARAM value) {
  AutoLock lock(m_csFrame);
  if (!m_pSoundDetectionView) return;
  // Without a block (the camera stopped reporting) the meter empties.
  const SideBlock b = value ? BlockOf(value) : SideBlock{nullptr, 0};
  m_pSoundDetectionView->SetLevelData(b.bytes, b.size_bytes);
}

void CQuenlarkCtrl::ClearFacesAndSound(bool sound) {
  AutoLock lock(m_csFrame);
  if (m_pFaceFrameView) m_pFaceFrameView->Draw(nullptr);
  if (sound && m_pSoundDetectionView) m_pSoundDetectionView->SetLevelData(nullptr, 0);
}

// ---- members -----------------------------------------------------------------

HRESULT CQuenlarkCtrl::SetTitleEx(LONG id, BSTR text, LONG x, LONG y, BSTR font, LONG size, LONG fore_color,
                                  LONG border_color, LONG style, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = -1;
  AutoLock lock(m_csFrame);
  if (!m_pTitleSuperimpose) return E_UNEXPECTED;
  *ret = m_pTitleSuperimpose->SetTitle(m_nViewHeight, m_nViewWidth, id, props::WholeTextFromHost(text), x, y, 0,
                                       props::WholeTextFromHost(font), size, static_cast<plat::COLORREF>(fore_color),
                                       static_cast<plat::COLORREF>(border_color), style);
  return S_OK;
}

HRESULT CQuenlarkCtrl::DeleteTitle(LONG id, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = -1;
  AutoLock lock(m_csFrame);
  if (!m_pTitleSuperimpose) return E_UNEXPECTED;
  *ret = m_pTitleSuperimpose->DeleteTitle(id);
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetSoundDetectionViewPos(LONG x, LONG y, LONG width, LONG height, LONG* ret) {
  if (!ret) return E_POINTER;
  plat::TraceF("SetSoundDetectionViewPos(%d,%d)W:%d H:%d", x, y, width, height);
  *ret = -1;
  AutoLock lock(m_csFrame);
  if (!m_pSoundDetectionView) return E_UNEXPECTED;
  const long long right = static_cast<long long>(x) + width, bottom = static_cast<long long>(y) + height;
  if (right > INT32_MAX || bottom > INT32_MAX) return S_OK;  // beyond any view: refused like a negative size
  *ret = m_pSoundDetectionView->SetPosition(x, y, static_cast<int>(right), static_cast<int>(bottom));
  return S_OK;
}

// The overlay rows: the getter asks the object (-1 while it is absent); the
// setter hands the value over and answers refused when the object refuses it
// (the face and meter rows S_OK, the mark's rows S_FALSE).
#define QUENLARK_OVERLAY_PROPERTY(Name, object, getter, setter, refused) \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* value) {                        \
    if (!value) return E_POINTER;                                         \
    AutoLock lock(m_csFrame);                                             \
    *value = object ? object->getter() : -1;                              \
    return S_OK;                                                          \
  }                                                                       \
  HRESULT CQuenlarkCtrl::put_##Name(LONG value) {                         \
    AutoLock lock(m_csFrame);                                             \
    return !object || Accepted(object->setter(value)) ? S_OK : refused;   \
  }
QUENLARK_OVERLAY_PROPERTY(FaceFrameValid, m_pFaceFrameView, GetFaceFrameValid, SetFaceFrameValid, S_OK)
QUENLARK_OVERLAY_PROPERTY(FaceFrameColor, m_pFaceFrameView, GetFaceFrameColor, SetFaceFrameColor, S_OK)
QUENLARK_OVERLAY_PROPERTY(FaceFrameEdgeSize, m_pFaceFrameView, GetFaceFrameEdgeSize, SetFaceFrameEdgeSize, S_OK)
QUENLARK_OVERLAY_PROPERTY(SoundDetectionView, m_pSoundDetectionView, mode, SetMode, S_OK)
QUENLARK_OVERLAY_PROPERTY(MicAdjustmentAngle, m_pMicAbjustAngle, angle, SetAngle, S_FALSE)
QUENLARK_OVERLAY_PROPERTY(MicAdjustmentBaseAngle, m_pMicAbjustAngle, base_angle, SetBaseAngle, S_FALSE)
QUENLARK_OVERLAY_PROPERTY(MicAdjustmentRadius, m_pMicAbjustAngle, radius, SetRadius, S_FALSE)
QUENLARK_OVERLAY_PROPERTY(MicAdjustmentCenterPosX, m_pMicAbjustAngle, center_x, SetCenterX, S_FALSE)
QUENLARK_OVERLAY_PROPERTY(MicAdjustmentCenterPosY, m_pMicAbjustAngle, center_y, SetCenterY, S_FALSE)
#undef QUENLARK_OVERLAY_PROPERTY

}  // namespace quenlark
