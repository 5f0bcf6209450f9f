#include "quenlark_ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "plat/clipboard.h"
#include "plat/http.h"
#include "plat/timeperiod.h"
#include "plat/trace.h"
#include "props_shared.h"
#include "sample_grabber_cb.h"

namespace quenlark {

namespace {

#define QUENLARK_CTRL_ROW(Kind, Id, Name, Sig) PLAT_DISP_ROW(IQuenlarkCtrl, Kind, Id, Name, Sig)
constexpr DispMember kMemberRows[] = {QUENLARK_CTRL_MEMBERS(QUENLARK_CTRL_ROW) DispMember{}};
#undef QUENLARK_CTRL_ROW
constexpr DispTable kMembers{kMemberRows, sizeof kMemberRows / sizeof kMemberRows[0] - 1};

// 640 x 480 pixels at 96 pixels per inch, in 0.01 mm.
constexpr LONG kDefaultExtentCx = 640 * 2540 / 96;
constexpr LONG kDefaultExtentCy = 480 * 2540 / 96;

}  // namespace

plat::ComModule& CQuenlarkCtrl::Module() {
  static plat::ComModule module;
  return module;
}

const DispTable& CQuenlarkCtrl::Members() { return kMembers; }

CQuenlarkCtrl::CQuenlarkCtrl()
    : m_eventsPoint(this, DIID__IQuenlarkCtrlEvents), m_sizeExtent{kDefaultExtentCx, kDefaultExtentCy} {
  // 1. The text members, the locks and the embedded overlays are members
  //    (declared in their construction order).
  // 2. The window-only switch; the property defaults, the eight areas of the
  //    area list and the cleared graph members come with their modules.
  m_bWindowOnly = true;
  m_vmdAreaList.SetCount(kAreaCount);
  CreateOwnedObjects();
  // 4. The custom menu is empty (the array's texts).
  // 5. The six drag-and-drop clipboard formats.
  for (std::size_t i = 0; i < m_cfDnD.size(); ++i) m_cfDnD[i] = plat::RegisterClipboardFormat(kDnDFormatNames[i]);
  // 6. The process's connection limits per server.
  plat::InternetSetOption(plat::INTERNET_OPTION_MAX_CONNS_PER_SERVER, 20);
  plat::InternetSetOption(plat::INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, 20);
  // 7. The file counter starts at 0; the timer resolution is 1 ms.
  m_nFileCount = 0;
  plat::timeBeginPeriod(1);
  // 8. Zoom, view, decoder and size starting values are the member
  //    initialisers; the stream status counters come with frame display.
  //    The synchronisation log switch: on when the log file exists now.
  CheckAVSyncLog();
  // 9. CMicAbjustAngle is created last, then the areas' colours are copied
  //    into the saved colour table.
  {
    plat::AutoLock lock(m_csFrame);
    m_pMicAbjustAngle = new overlay::CMicAbjustAngle;
  }
  for (int i = 0; i < kAreaCount; ++i) m_vmdSavedColors[static_cast<std::size_t>(i)] = m_vmdAreaList.GetAt(i)->color();
}

CQuenlarkCtrl::~CQuenlarkCtrl() {
  // A window still there goes first (its destruction runs the tear-down).
  InPlaceDeactivate();
  // 1. The motion-detection areas are deleted.
  {
    plat::AutoLock lock(m_csFrame);
    m_pEditArea = m_pPairArea = nullptr;
    m_vmdAreaList.DeleteAll();
  }
  // 2. The timer resolution is released; drop target revocation comes with
  //    drag and drop.
  plat::timeEndPeriod(1);
  // 3. Whatever media graph is left is stopped and dismantled.
  FilterStop(kGraphAll);
  // 4. The owned objects that still exist.
  DeleteOwnedObjects();
  {
    plat::AutoLock lock(m_csFrame);
    DeleteBackBuffer();
  }
  // 5. Locks, embedded overlays and texts go with the members.
}

void CQuenlarkCtrl::CreateOwnedObjects() {
  m_bOwnedObjects = true;
  // Each one that does not exist (all at construction, those that window
  // destruction deleted at a later activation), in this order, each given the control where it needs it:
  //   CJpegView (the JPEG player), CMpeg4Live, CHealthCheck, CSampleGrabberCB,
  //   CAvmdView, CFaceFrameView, CSoundDetectionView, CHttpFileDownload,
  //   CFishEyeInfo, CTitleSuperimpose, then the fish-eye state is cleared,
  //   then CRTSPLive.
  if (!m_pJpegView) {
    m_pJpegView = new media::CJpegView(&m_jpegViewHost);
    // A player made again takes every setting its predecessor held.
    if (m_pJpegSettings) m_pJpegView->TakeSettings(*m_pJpegSettings);
    // Its synchronisation log switch is the control's (set at construction).
    m_pJpegView->SetAVSyncLog(m_bAVSyncLog ? &CQuenlarkCtrl::AppendAVSyncLog : nullptr);
  }
  if (!m_pMpeg4Live) {
    m_pMpeg4Live = new media::CMpeg4Live(m_videoLiveLink);
    HandWorkerSettings(Worker::Mpeg4Live);  // a worker made again takes the current values
  }
  if (!m_pHealthCheck) {
    m_pHealthCheck = new media::CHealthCheck(m_videoLiveLink);
    HandWorkerSettings(Worker::HealthCheck);
  }
  if (!m_pSampleGrabberCB) m_pSampleGrabberCB = new CSampleGrabberCB(this);
  if (!m_pAvmdView) {
    m_pAvmdView = new overlay::CAvmdView;
    // A view made again at an activation starts at the current view size.
    TellAvmdViewSize();
  }
  {
    plat::AutoLock lock(m_csFrame);
    if (!m_pFaceFrameView) m_pFaceFrameView = new overlay::CFaceFrameView;
    if (!m_pSoundDetectionView) m_pSoundDetectionView = new overlay::CSoundDetectionView;
  }
  if (!m_pHttpFileDownload) m_pHttpFileDownload = new media::CHttpFileDownload;
  {
    plat::AutoLock lock(m_csFrame);
    if (!m_pFishEyeInfo) m_pFishEyeInfo = new overlay::CFishEyeInfo();
    if (!m_pTitleSuperimpose) m_pTitleSuperimpose = new overlay::CTitleSuperimpose;
    m_fishEye.ClearCrops();
    // Made again at an activation, they start at the current layout.
    TellOverlayLayout(false);
  }
  if (!m_pRTSPLive) m_pRTSPLive = new media::CRTSPLive(m_videoLiveLink, ControlModuleDirectory());
}

void CQuenlarkCtrl::DeleteOwnedObjects() {
  m_bOwnedObjects = false;
  // Each one that exists is deleted and its pointer cleared, in this order:
  //   CJpegView, CMpeg4Live, CHealthCheck, CSampleGrabberCB, CAvmdView,
  //   CFaceFrameView, CSoundDetectionView, CHttpFileDownload, the fish-eye
  //   output buffer, CFishEyeInfo, CTitleSuperimpose, CRTSPLive, the fish-eye
  //   correction library, CMicAbjustAngle.
  DeleteViewObjects();
  delete std::exchange(m_pRTSPLive, nullptr);
  m_fishEye.Unload();  // the output buffer and the library
  plat::AutoLock lock(m_csFrame);
  delete std::exchange(m_pMicAbjustAngle, nullptr);
}

void CQuenlarkCtrl::DeleteWindowObjects() {
  m_bOwnedObjects = false;
  // Each one that exists is deleted and its pointer cleared, in this order:
  //   CJpegView, CMpeg4Live, CHealthCheck, CSampleGrabberCB, CAvmdView,
  //   CFaceFrameView, CSoundDetectionView, CHttpFileDownload, CFishEyeInfo,
  //   CTitleSuperimpose. CRTSPLive, CMicAbjustAngle and the fish-eye state
  //   stay for the destructor.
  if (m_pJpegView) m_pJpegSettings = std::make_unique<media::JpegViewSettings>(m_pJpegView->GetSettings());
  DeleteViewObjects();
}

void CQuenlarkCtrl::DeleteViewObjects() {
  delete std::exchange(m_pJpegView, nullptr);
  delete std::exchange(m_pMpeg4Live, nullptr);
  delete std::exchange(m_pHealthCheck, nullptr);
  delete std::exchange(m_pSampleGrabberCB, nullptr);
  DeleteAvmdView();
  {
    plat::AutoLock lock(m_csFrame);
    delete std::exchange(m_pFaceFrameView, nullptr);
    delete std::exchange(m_pSoundDetectionView, nullptr);
  }
  delete std::exchange(m_pHttpFileDownload, nullptr);
  plat::AutoLock lock(m_csFrame);
  delete std::exchange(m_pFishEyeInfo, nullptr);
  delete std::exchange(m_pTitleSuperimpose, nullptr);
}

void CQuenlarkCtrl::DeleteAvmdView() {
  // The overlay pass reads the pointer under the frame lock, on other threads too.
  plat::AutoLock lock(m_csFrame);
  delete std::exchange(m_pAvmdView, nullptr);
}

IUnknown* CQuenlarkCtrl::InternalQueryInterface(REFIID riid) {
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQuenlarkCtrl)
    return static_cast<IQuenlarkCtrl*>(this);
  if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
  if (riid == IID_IPersist || riid == IID_IPersistStreamInit) return static_cast<IPersistStreamInit*>(this);
  if (riid == IID_IPersistStorage) return static_cast<IPersistStorage*>(this);
  if (riid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
  if (riid == IID_IObjectSafety) return static_cast<IObjectSafety*>(this);
  if (riid == IID_IOleObject) return static_cast<IOleObject*>(this);
  if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject) return static_cast<IOleInPlaceObject*>(this);
  if (riid == IID_IQuenlarkTestPicture) return static_cast<IQuenlarkTestPicture*>(this);
  return nullptr;
}

// ---- IDispatch ---------------------------------------------------------------

HRESULT CQuenlarkCtrl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CQuenlarkCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT CQuenlarkCtrl::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) {
  return DispGetIDsOfNames(kMembers, names, count, ids);
}

HRESULT CQuenlarkCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                              UINT* arg_err) {
  return DispInvoke(kMembers, static_cast<IQuenlarkCtrl*>(this), id, flags, params, result, arg_err);
}

// ---- connection point ------------------------------------------------------

HRESULT CQuenlarkCtrl::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CQuenlarkCtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid != DIID__IQuenlarkCtrlEvents) return CONNECT_E_NOCONNECTION;
  m_eventsPoint.AddRef();
  *out = &m_eventsPoint;
  return S_OK;
}

// ---- persistence -------------------------------------------------------------

HRESULT CQuenlarkCtrl::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_QuenlarkCtrl;
  return S_OK;
}

HRESULT CQuenlarkCtrl::IsDirty() { return m_bDirty ? S_OK : S_FALSE; }

void CQuenlarkCtrl::SetExtent(SIZE extent) {
  m_sizeExtent = extent;
  m_bDirty = true;
}

HRESULT CQuenlarkCtrl::Load(IStream* stream) {
  std::uint32_t cx = 0, cy = 0;
  const PersistField fields[] = {{"_cx", &cx}, {"_cy", &cy}};
  const HRESULT hr = LoadFields(stream, kPersistVersion, fields, 2);
  if (FAILED(hr)) return hr;
  m_sizeExtent = SIZE{static_cast<LONG>(cx), static_cast<LONG>(cy)};
  m_bDirty = false;
  return S_OK;
}

HRESULT CQuenlarkCtrl::Save(IStream* stream, BOOL clear_dirty) {
  std::uint32_t cx = static_cast<std::uint32_t>(m_sizeExtent.cx), cy = static_cast<std::uint32_t>(m_sizeExtent.cy);
  const PersistField fields[] = {{"_cx", &cx}, {"_cy", &cy}};
  const HRESULT hr = SaveFields(stream, kPersistVersion, fields, 2);
  if (SUCCEEDED(hr) && clear_dirty) m_bDirty = false;
  return hr;
}

HRESULT CQuenlarkCtrl::GetSizeMax(ULONGLONG* size) {
  if (!size) return E_POINTER;
  *size = 3 * sizeof(std::uint32_t);
  return S_OK;
}

HRESULT CQuenlarkCtrl::InitNew() {
  m_sizeExtent = SIZE{kDefaultExtentCx, kDefaultExtentCy};
  m_bDirty = false;
  return S_OK;
}

HRESULT CQuenlarkCtrl::InitNew(IStorage*) { return InitNew(); }

HRESULT CQuenlarkCtrl::Load(IStorage* storage) {
  ComPtr<IStream> stream;
  const HRESULT hr = OpenContentsStream(storage, false, stream.Put());
  return FAILED(hr) ? hr : Load(stream.get());
}

HRESULT CQuenlarkCtrl::Save(IStorage* storage, BOOL) {
  ComPtr<IStream> stream;
  const HRESULT hr = OpenContentsStream(storage, true, stream.Put());
  return FAILED(hr) ? hr : Save(stream.get(), TRUE);
}

HRESULT CQuenlarkCtrl::SaveCompleted(IStorage*) { return S_OK; }
HRESULT CQuenlarkCtrl::HandsOffStorage() { return S_OK; }

// ---- error information and safety -------------------------------------------

HRESULT CQuenlarkCtrl::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IQuenlarkCtrl ? S_OK : S_FALSE; }

HRESULT CQuenlarkCtrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  return m_safety.Get(InternalQueryInterface(riid) != nullptr, supported, enabled);
}

HRESULT CQuenlarkCtrl::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  return m_safety.Set(InternalQueryInterface(riid) != nullptr, mask, enabled);
}

// ---- shared members ------------------------------------------------------------

DWORD CQuenlarkCtrl::GetFileCount() {
  plat::AutoLock lock(m_csFileCount);
  return m_nFileCount;
}

void CQuenlarkCtrl::AdvanceFileCount() {
  plat::AutoLock lock(m_csFileCount);
  ++m_nFileCount;
}

std::string CQuenlarkCtrl::FormatTraceLog(const std::tm& t, const char* text) {
  char head[64];
  std::snprintf(head, sizeof head, "DATE %04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return head + std::string(text ? text : "") + "\n";
}

void CQuenlarkCtrl::TraceLog(const char* text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  plat::OutputDebugString(FormatTraceLog(local, text));
}

void CQuenlarkCtrl::Trace(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    plat::OutputDebugString(std::string_view(text.data(), static_cast<std::size_t>(n)));
  }
  va_end(again);
}

}  // namespace quenlark
