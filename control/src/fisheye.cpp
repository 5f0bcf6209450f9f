#include "fisheye.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "overlay/side_item.h"
#include "plat/memblock.h"
#include "plat/trace.h"
#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {
namespace {

namespace ic = imagecorrection;

// trunc(v * num / den) in doubles; false for a zero divisor or a result
// outside 32 bits.
bool Scale(long v, long num, long den, std::int32_t* out) {
  if (den == 0) return false;
  const double r = std::trunc(static_cast<double>(v) * static_cast<double>(num) / static_cast<double>(den));
  if (!std::isfinite(r) || r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
    return false;
  *out = static_cast<std::int32_t>(r);
  return true;
}

bool HasViews(long style) { return style >= 1 && style <= 7; }

}  // namespace

namespace fisheye {

bool IntersectLineCircle(long x1, long y1, long x2, long y2, long cx, long cy, long r, long* x, long* y) {
  const double dx = static_cast<double>(x2 - x1), dy = static_cast<double>(y2 - y1);
  const double length = std::hypot(dx, dy);
  if (length == 0) return false;
  const double ux = dx / length, uy = dy / length;
  const double d = (dx * static_cast<double>(y1 - cy) - dy * static_cast<double>(x1 - cx)) / length;
  const double h2 = static_cast<double>(r) * static_cast<double>(r) - d * d;
  if (h2 < 0) return false;
  const double h = std::sqrt(h2);
  const double fx = static_cast<double>(cx) - d * uy, fy = static_cast<double>(cy) + d * ux;
  *x = static_cast<long>(std::trunc(fx + h * ux));
  *y = static_cast<long>(std::trunc(fy + h * uy));
  return true;
}

int CalcFishEyeCropFrame(plat::RECT* frame, long view_width, long view_height, long lens, long stream_width) {
  if (!frame || stream_width == 0) return 0;
  const long stream_radius = static_cast<long>(std::trunc(2.0 * static_cast<double>(lens) * std::tan(0.785398)));
  const long radius = static_cast<long>(
      std::trunc(static_cast<double>(view_width) / static_cast<double>(stream_width) * static_cast<double>(stream_radius)));
  const long cx = view_width / 2, cy = view_height / 2;
  const long fx = (frame->left + frame->right) / 2, fy = (frame->top + frame->bottom) / 2;
  const long corner_x = fx < cx ? frame->left : frame->right, corner_y = fy < cy ? frame->top : frame->bottom;
  const double corner_distance = std::hypot(static_cast<double>(corner_x - cx), static_cast<double>(corner_y - cy));
  if (static_cast<long>(std::trunc(corner_distance)) <= radius) return 0;
  const double theta = std::atan2(static_cast<double>(fy - cy), static_cast<double>(fx - cx));
  const long centres = static_cast<long>(std::trunc(std::hypot(static_cast<double>(fx - cx), static_cast<double>(fy - cy))));
  const long second_x = corner_x - static_cast<long>(std::trunc(std::cos(theta) * static_cast<double>(centres)));
  const long second_y = corner_y - static_cast<long>(std::trunc(std::sin(theta) * static_cast<double>(centres)));
  long x, y;
  if (!IntersectLineCircle(second_x, second_y, corner_x, corner_y, cx, cy, radius, &x, &y)) return 0;
  const long shift_x = x - corner_x, shift_y = y - corner_y;
  frame->left += shift_x;
  frame->right += shift_x;
  frame->top += shift_y;
  frame->bottom += shift_y;
  return 1;
}

int GetQuadViewIndex(long style, long view_width, long view_height, int* index, long* x, long* y) {
  if (!index || !x || !y) return 0;
  if (style >= 1 && style <= 4) {
    *index = static_cast<int>(style);
    return 1;
  }
  if (style != 7) return 0;
  const long half_w = view_width / 2, half_h = view_height / 2;
  const bool right = *x >= half_w, lower = *y >= half_h;
  *index = 1 + (right ? 1 : 0) + (lower ? 2 : 0);
  if (right) *x -= half_w;
  if (lower) *y -= half_h;
  return 1;
}

}  // namespace fisheye

FishEyeState::~FishEyeState() { Unload(); }

int FishEyeState::MakeInstance() {
  int missing = 0;
  if (!get_) ++missing;
  if (!release_) ++missing;
  if (get_) {
    instance_ = get_(ic::kInstanceIdentifier);
    if (!instance_) ++missing;
  }
  return missing;
}

int FishEyeState::Load(const std::string& path) {
  plat::AutoLock lock(lock_);
  if (module_) return 0;
  get_ = nullptr;
  release_ = nullptr;
  instance_ = nullptr;
  module_ = plat::LoadLibrary(path);
  if (!module_) {
    plat::TraceF("LoadImageCorrection %s: %s\n", path.c_str(), plat::LoadLibraryError().c_str());
    return 1;
  }
  get_ = reinterpret_cast<ic::GetInstanceFn>(plat::GetProcAddress(module_, ic::kGetInstanceExport));
  release_ = reinterpret_cast<ic::ReleaseInstanceFn>(plat::GetProcAddress(module_, ic::kReleaseInstanceExport));
  return MakeInstance();
}

int FishEyeState::UseExports(ic::GetInstanceFn get, ic::ReleaseInstanceFn release) {
  plat::AutoLock lock(lock_);
  Unload();
  get_ = get;
  release_ = release;
  return MakeInstance();
}

void FishEyeState::Unload() {
  plat::AutoLock lock(lock_);
  if (instance_ && release_) release_(instance_);
  instance_ = nullptr;
  get_ = nullptr;
  release_ = nullptr;
  if (module_) plat::FreeLibrary(module_);
  module_ = nullptr;
  output_ = {};
}

bool FishEyeState::ModuleLoaded() const {
  plat::AutoLock lock(lock_);
  return module_ != nullptr || get_ != nullptr;
}

bool FishEyeState::HasInstance() const {
  plat::AutoLock lock(lock_);
  return instance_ != nullptr;
}

const std::uint8_t* FishEyeState::Correct(const std::uint8_t* pixels, long width, long height, const Geometry& g,
                                          long* out_width, long* out_height) {
  plat::AutoLock lock(lock_);
  if (!instance_ || !pixels) return nullptr;
  if (g.info_mode != 0) {
    plat::TraceF("GetFishEyeImageResult dll:%x ImageStyle:%d\n", module_ ? 1u : 0u, static_cast<int>(g.style));
    return nullptr;
  }
  const std::size_t need = static_cast<std::size_t>(out_width_) * static_cast<std::size_t>(out_height_) * 4;
  if (output_.size() != need) {
    try {
      output_.assign(need, 0);
    } catch (const std::bad_alloc&) {
      output_ = {};
      return nullptr;
    }
  }
  // Whatever is pending goes with every frame, not only a new buffer's.
  SetCrop(0, 0, 0, 0, g);
  const int k = g.style >= 1 && g.style <= 4 ? 1 : g.style == 7 ? 2 : 0;
  const std::size_t source_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (k == 0 || width <= 0 || height <= 0 || source_bytes > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  const std::int32_t s = instance_->setImageSource(pixels, static_cast<std::int32_t>(source_bytes),
                                                   static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  if (s != 0) {
    plat::TraceF("GetFishEyeImageResult setImageSource Err:%d\n", s);
    return nullptr;
  }
  std::int32_t scratch = 0;
  const long w = out_width_ / k, h = out_height_ / k;
  const std::int32_t r = instance_->getImageResult(output_.data(), static_cast<std::int32_t>(need), &scratch,
                                                   static_cast<std::int32_t>(g.style), static_cast<std::int32_t>(w),
                                                   static_cast<std::int32_t>(h), 1);
  if (r != 0) {
    plat::TraceF("GetFishEyeImageResult getImageResult Err:%d\n", r);
    return nullptr;
  }
  *out_width = w * k;
  *out_height = h * k;
  return output_.data();
}

int FishEyeState::Send(int number, const CropRecord& r, const Geometry& g) {
  std::int32_t x, y;
  if (r.mode == 0) {
    if (!Scale(r.x, g.source_width, g.view_width, &x) || !Scale(r.y, g.source_height, g.view_height, &y)) return -1;
    return instance_->setCropPos(number, x, y) == 0 ? 1 : 0;
  }
  if (!HasViews(g.style) || !Scale(r.x, out_width_, g.view_width, &x) || !Scale(r.y, out_height_, g.view_height, &y))
    return -1;
  return instance_->setCropPosResult(number, x, y) == 0 ? 1 : 0;
}

int FishEyeState::SetCrop(int number, long x, long y, int mode, const Geometry& g) {
  plat::AutoLock lock(lock_);
  if (number >= 1 && number <= 6) {
    CropRecord& r = crops_[number - 1];
    r.x = x;
    r.y = y;
    r.mode = mode;
    if (!instance_ || output_.empty() || g.info_mode != 0) {
      r.pending = true;
      return 1;
    }
    const int sent = Send(number, r, g);
    // A record that could not be sent waits; one the library refused is
    // reported to the caller instead.
    r.pending = sent < 0;
    return sent == 1 ? 1 : 0;
  }
  if (number != 0 || !instance_) return 0;
  bool all = true;
  for (int n = 1; n <= 6; ++n) {
    CropRecord& r = crops_[n - 1];
    if (!r.pending) continue;
    if (Send(n, r, g) == 1) r.pending = false;
    else all = false;
  }
  return all ? 1 : 0;
}

long FishEyeState::GetCropPos(int number, int xy, int mode, const Geometry& g) {
  plat::AutoLock lock(lock_);
  if (!instance_ || number < 1 || number > 6 || (xy != 0 && xy != 1) || (mode != 0 && mode != 1))
    return kCropPosFailed;
  std::int32_t x = 0, y = 0;
  if (mode == 1) {
    if (instance_->getCropPosResult(number, &x, &y) != 0) return kCropPosFailed;
    return xy == 0 ? x : y;
  }
  if (instance_->getCropPos(number, &x, &y) != 0) return kCropPosFailed;
  std::int32_t v;
  const bool ok = xy == 0 ? Scale(x, g.view_width, g.source_width, &v) : Scale(y, g.view_height, g.source_height, &v);
  return ok ? v : kCropPosFailed;
}

void FishEyeState::HandBlock(const std::uint8_t* block, std::size_t length_bytes) {
  plat::AutoLock lock(lock_);
  if (instance_ && block && length_bytes <= static_cast<std::size_t>(INT32_MAX))
    instance_->setFishEyeInfo(block, static_cast<std::int32_t>(length_bytes));
}

void FishEyeState::ResetLibrary() {
  plat::AutoLock lock(lock_);
  if (instance_) instance_->reset();
}

void FishEyeState::ClearCrops() {
  plat::AutoLock lock(lock_);
  crops_ = {};
}

bool FishEyeState::SetOutputSize(long width, long height) {
  if (width < 1 || width > 9999 || height < 1 || height > 9999) return false;
  plat::AutoLock lock(lock_);
  out_width_ = width;
  out_height_ = height;
  return true;
}

long FishEyeState::OutputWidth() const {
  plat::AutoLock lock(lock_);
  return out_width_;
}

long FishEyeState::OutputHeight() const {
  plat::AutoLock lock(lock_);
  return out_height_;
}

}  // namespace quenlark

// ---- The control's fish-eye members ------------------------------------------------

namespace quenlark {
namespace {

// The Err code for a new view type.
LONG ViewTypeErr(LONG type) {
  switch (type) {
    case 0: return 7101;
    case 1: return 7102;
    case 2: return 7103;
    case 3: return 7104;
    case 4: return 7105;
    case 7: return 7108;
    case 9: return 7110;
    case 10: return 7111;
    default: return 7100;
  }
}

}  // namespace

int CQuenlarkCtrl::FishEyeInfoMode() {
  plat::AutoLock lock(m_csFrame);
  std::int32_t mode = -1;
  if (m_pFishEyeInfo) m_pFishEyeInfo->GetMode(&mode);
  return mode;
}

LONG CQuenlarkCtrl::GetFishEyeViewType() {
  plat::AutoLock lock(m_csFrame);
  return m_pFishEyeInfo ? m_pFishEyeInfo->ViewType() : -1;
}

FishEyeState::Geometry CQuenlarkCtrl::FishEyeGeometry() {
  plat::AutoLock lock(m_csFrame);
  FishEyeState::Geometry g;
  g.view_width = m_nViewWidth;
  g.view_height = m_nViewHeight;
  g.source_width = m_nImageWidth;
  g.source_height = m_nImageHeight;
  g.info_mode = FishEyeInfoMode();
  g.style = m_nFishEyeDecodeMode;
  return g;
}

bool CQuenlarkCtrl::IsRotatedJpeg() {
  if (m_nImageFormat != 0 || FishEyeInfoMode() != 0 || !m_pJpegView) return false;
  return m_pJpegView->GetImageAngle() != 0;
}

void CQuenlarkCtrl::LoadImageCorrection() {
  const int missing = m_fishEye.Load(ControlModuleDirectory() + "/libImageCorrection.so");
  for (int i = 0; i < missing; ++i)
    if (m_hWnd) plat::PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, 7001);
}

void CQuenlarkCtrl::OnFishEyeBlock(LPARAM value) {
  if (!value) {
    m_fishEye.ResetLibrary();
    return;
  }
  const auto* block = reinterpret_cast<const std::uint8_t*>(value);
  // The block's own length (word 1), never beyond what was allocated.
  const std::size_t length = overlay::SideItemBytes(block, plat::NotifyBlockSize(block));
  LONG before, after;
  {
    plat::AutoLock lock(m_csFrame);
    before = GetFishEyeViewType();
    if (m_pFishEyeInfo) m_pFishEyeInfo->Parse(block, length);
    after = GetFishEyeViewType();
  }
  if (after != before && m_hWnd) plat::PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, ViewTypeErr(after));
  if (m_nFishEyeDecodeEnabled == 1) m_fishEye.HandBlock(block, length);
  // Unless a frame is being dragged: the crop frames, and the watchdog starts
  // over (during a drag it keeps running from the last block before it).
  bool dragging;
  {
    plat::AutoLock edit(m_csAreaEdit);
    dragging = m_bAreaDrag;
  }
  if (dragging) return;
  UpdateFishEyeCropFrames();
  if (m_hWnd) {
    plat::KillTimer(m_hWnd, kTimerFishEyeWatchdog.id);
    if (m_bFishEyeWatchdog) plat::SetTimer(m_hWnd, kTimerFishEyeWatchdog.id, m_nFishEyeWatchdogPeriod_ms, nullptr);
  }
}

void CQuenlarkCtrl::OnFishEyeWatchdogTick() {
  plat::KillTimer(m_hWnd, kTimerFishEyeWatchdog.id);  // one-shot
  LONG exist = 0;
  if (FAILED(get_ImageExist(&exist)) || exist == 0) return;
  plat::PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, 7100);
  plat::AutoLock lock(m_csFrame);
  if (m_pFishEyeInfo) m_pFishEyeInfo->Clear();
  m_fishEye.ResetLibrary();
}

void CQuenlarkCtrl::ClearFishEye() {
  plat::AutoLock lock(m_csFrame);
  m_fishEye.ResetLibrary();
  m_fishEye.ClearCrops();
  if (m_pFishEyeInfo) m_pFishEyeInfo->Clear();
}

// ---- members

HRESULT CQuenlarkCtrl::SetFishEyeCropPos(LONG id, LONG x, LONG y, LONG mode, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = 0;
  const bool ok = id >= 1 && id <= 6 && (mode == 0 || mode == 1) && m_fishEye.HasInstance() &&
                  m_fishEye.SetCrop(id, x, y, mode, FishEyeGeometry()) == 1;
  if (!ok) *ret = -1;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetFishEyeCropPos(LONG id, LONG xy, LONG mode, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = m_fishEye.GetCropPos(id, xy, mode, FishEyeGeometry());
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetFishEyeCropSize(LONG width, LONG height, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = m_fishEye.SetOutputSize(width, height) ? 0 : -1;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetFishEyeCropSize(LONG wh, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = wh == 0 ? m_fishEye.OutputWidth() : wh == 1 ? m_fishEye.OutputHeight() : -1;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_FishEyeDecodeEnabled(LONG* value) { return props::Get(m_nFishEyeDecodeEnabled, value); }

HRESULT CQuenlarkCtrl::put_FishEyeDecodeEnabled(LONG value) {
  if (value != 0 && value != 1) return S_OK;
  if (value == 1 && !m_fishEye.ModuleLoaded()) LoadImageCorrection();
  plat::AutoLock lock(m_csFrame);
  m_nFishEyeDecodeEnabled = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_FishEyeDecodeMode(LONG* value) { return props::Get(m_nFishEyeDecodeMode, value); }

HRESULT CQuenlarkCtrl::put_FishEyeDecodeMode(LONG value) {
  if (!props::InRange(value, 0, 10)) return S_OK;
  plat::AutoLock lock(m_csFrame);
  m_nFishEyeDecodeMode = value;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_FishEyeReceiveMode(LONG* value) {
  if (!value) return E_POINTER;
  LONG mode = 0;
  {
    plat::AutoLock lock(m_csFrame);
    if (m_pFishEyeInfo) {
      std::int32_t info_mode = -1;
      m_pFishEyeInfo->GetMode(&info_mode);
      mode = m_pFishEyeInfo->ViewType();
      if (mode == -1 && (info_mode == 1 || info_mode == 2)) mode = 0;  // a type without a code
    }
  }
  m_nFishEyeReceiveMode = mode;
  *value = mode;
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_ImageAngle(LONG* value) {
  if (!value) return E_POINTER;
  if (!m_pJpegView) return *value = 0, E_UNEXPECTED;
  *value = m_pJpegView->GetImageAngle();
  return S_OK;
}

HRESULT CQuenlarkCtrl::put_ImageAngle(LONG value) {
  if (value != 0 && value != 90 && value != 180 && value != 270) return S_FALSE;
  if (!m_pJpegView) return E_UNEXPECTED;
  if (m_nImageFormat == 0 && FishEyeInfoMode() == 0) {
    if (m_nViewMode != 0) return S_FALSE;
    // Before the angle: ChangeEleZoom refuses a turned picture.
    double zoom;
    {
      plat::AutoLock lock(m_csFrame);
      zoom = m_dZoom;
    }
    if (zoom != 1.0) SetEleZoomFactor(1);
  }
  m_pJpegView->SetImageAngle(static_cast<int>(value));
  return S_OK;
}

// ---- crop frames (correction off) and the mouse

LONG CQuenlarkCtrl::GetActiveFishEyeDragMode() const {
  return m_nVMDAreaSeparateMode == 1 || m_nVMDAreaSeparateMode == 2 ? 0 : m_nFishEyeDragMode;
}

bool CQuenlarkCtrl::FitFishEyeCropFrame(RECT* frame) {
  plat::AutoLock lock(m_csFrame);
  if (!m_pFishEyeInfo) return false;
  std::int32_t lens = -1, stream_w = 0, stream_h = 0;
  m_pFishEyeInfo->GetLensValue(&lens);
  m_pFishEyeInfo->GetResolution(&stream_w, &stream_h);
  return fisheye::CalcFishEyeCropFrame(frame, m_nViewWidth, m_nViewHeight, lens, stream_w) == 1;
}

int CQuenlarkCtrl::UpdateFishEyeCropFrames() {
  plat::AutoLock lock(m_csFrame);
  const LONG drag = GetActiveFishEyeDragMode();
  if (m_nFishEyeDecodeEnabled != 0 || FishEyeInfoMode() != 0 || drag == 0) return 0;
  int first, last;
  if (drag >= 1 && drag <= 4) {
    m_nVMDAreaMax = 1;
    first = last = drag;
  } else if (drag == 7) {
    m_nVMDAreaMax = 4;
    first = 1, last = 4;
  } else {
    return 0;
  }
  const LONG half_w = m_nVMDCropWidth != 0 ? m_nVMDCropWidth / 2 : 20;
  const LONG half_h = m_nVMDCropHeight != 0 ? m_nVMDCropHeight / 2 : 20;
  std::int32_t stream_w = 0, stream_h = 0;
  m_pFishEyeInfo->GetResolution(&stream_w, &stream_h);
  for (int d = first; d <= last; ++d) {
    std::int32_t px, py;
    if (m_pFishEyeInfo->GetPosition(d, &px, &py) != 0) return 0;
    overlay::CVMDArea* area = m_vmdAreaList.GetAt(d - 1);
    if (!area) return 0;
    area->SetMovable(1);
    if (!area->IsEmpty()) continue;  // in use: left as the user placed it
    // A block without a resolution gives no scale: the frame is not placed.
    if (stream_w == 0 || stream_h == 0) return 0;
    const LONG x = static_cast<LONG>(std::trunc(static_cast<double>(px) * m_nViewWidth / stream_w));
    const LONG y = static_cast<LONG>(std::trunc(static_cast<double>(py) * m_nViewHeight / stream_h));
    RECT frame{x - half_w, y - half_h, x + half_w, y + half_h};
    FitFishEyeCropFrame(&frame);
    m_vmdAreaList.SetAreaRect(d - 1, frame.left, frame.top, frame.right, frame.bottom);
  }
  Redraw();
  return 1;
}

bool CQuenlarkCtrl::OnFishEyeClick(LONG x, LONG y) {
  const FishEyeState::Geometry g = FishEyeGeometry();
  int index = 0;
  long lx = x, ly = y;
  if (!fisheye::GetQuadViewIndex(g.style, g.view_width, g.view_height, &index, &lx, &ly)) return false;
  m_fishEye.SetCrop(index, lx, ly, 1, g);
  return true;
}

HRESULT CQuenlarkCtrl::get_FishEyeDragMode(LONG* value) { return props::Get(m_nFishEyeDragMode, value); }

HRESULT CQuenlarkCtrl::put_FishEyeDragMode(LONG value) {
  if (!props::InRange(value, 0, 10)) return S_OK;
  {
    // The mouse's edit first (lock order): a drag under way loses its area and
    // changes nothing more until the button goes up.
    plat::AutoLock edit(m_csAreaEdit);
    plat::AutoLock lock(m_csFrame);
    m_nFishEyeDragMode = value;
    for (int i = 0; i < GetEditableAreaCount(); ++i)
      if (overlay::CVMDArea* area = m_vmdAreaList.GetAt(i)) area->Clear();
    m_pEditArea = m_pPairArea = nullptr;
    DeselectVMDArea();
  }
  Redraw();
  return S_OK;
}

}  // namespace quenlark
