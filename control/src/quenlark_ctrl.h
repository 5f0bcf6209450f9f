// CQuenlarkCtrl: the camera viewer control as a COM object.
//
// One object holds the dual interface (dispatched through the member table
// of quenlark_ctrl.h), the connection point of _IQuenlarkCtrlEvents, stream
// and storage persistence of its extent (nothing else is persisted), error
// information support for IQuenlarkCtrl and object safety for untrusted
// callers. It is created plain or aggregated through plat::ComObject /
// plat::ComAggObject. Apartment threaded: the host calls it on one thread;
// workers reach it only through the three locks, the file counter and posted
// notifications.
//
// The objects the control owns are created by the constructor in a fixed
// order and deleted by DeleteOwnedObjects (window destruction or the
// destructor) in the same order; each arrives with its own module. An
// activation after window destruction creates them again.
//
// The control is always windowed. Activated in place (IOleObject::DoVerb),
// it creates its child window inside the site's window; everything after
// that runs on that window's thread through the message map of
// ctrl_window.cpp: host calls, stream notifications (WM_USER+1) posted by
// the workers, painting, input, menu commands and the window timers.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "plat/com_inplace.h"
#include "plat/com_object.h"
#include "plat/com_persist.h"
#include "plat/com_ptr.h"
#include "plat/com_safety.h"
#include "plat/dnd.h"
#include "plat/surface.h"
#include "plat/sysinfo.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "plat/gdi.h"
#include "plat/audio.h"
#include "plat/graph.h"
#include "quenlark/filters.h"
#include "quenlark/quenlark_ctrl.h"
#include "quenlark/quenlark_test_picture.h"
#include "ctrl_window.h"
#include "fisheye.h"
#include "jpeg_player_port.h"
#include "media/jpeg_view.h"
#include "download/http_file_download.h"
#include "health/health_check.h"
#include "overlay/alc_mask.h"
#include "overlay/fisheye_info.h"
#include "overlay/vmd_area.h"
#include "live/mpeg4_live.h"
#include "rtsp_live/rtsp_live.h"
#include "overlay/avmd_view.h"
#include "overlay/face_frame_view.h"
#include "overlay/mic_angle.h"
#include "overlay/sound_detection_view.h"
#include "overlay/title_superimpose.h"

namespace quenlark {

class CSampleGrabberCB;
class CQuenlarkCtrl;
namespace props {
filters::IFrameStatus* StatusSource(CQuenlarkCtrl& c, unsigned columns);
}  // namespace props

class CQuenlarkCtrl : public IQuenlarkCtrl,
                      public IConnectionPointContainer,
                      public IPersistStreamInit,
                      public IPersistStorage,
                      public ISupportErrorInfo,
                      public IObjectSafety,
                      public IOleObject,
                      public IOleInPlaceObject,
                      public IQuenlarkTestPicture {
 public:
  using PrimaryInterface = IQuenlarkCtrl;
  static plat::ComModule& Module();
  static const DispTable& Members();

  CQuenlarkCtrl();
  virtual ~CQuenlarkCtrl();
  CQuenlarkCtrl(const CQuenlarkCtrl&) = delete;
  CQuenlarkCtrl& operator=(const CQuenlarkCtrl&) = delete;

  IUnknown* InternalQueryInterface(REFIID riid);

  // IDispatch, over Members().
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) override;

  // IConnectionPointContainer: the one point of _IQuenlarkCtrlEvents.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

  // IPersistStreamInit and IPersistStorage: the extent ("_cx", "_cy").
  HRESULT GetClassID(CLSID* out) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clear_dirty) override;
  HRESULT GetSizeMax(ULONGLONG* size) override;
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  HRESULT Save(IStorage* storage, BOOL same_as_load) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;

  // S_OK for IQuenlarkCtrl, S_FALSE for every other interface.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
  // INTERFACESAFE_FOR_UNTRUSTED_CALLER on every interface the control has.
  HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
  HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

  // IOleObject: in-place activation creates the control window in the
  // site's window (plat/com_inplace.h).
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT DoVerb(LONG verb, IOleClientSite* site, HWND parent, const RECT* pos) override;
  HRESULT Close(DWORD save_option) override;
  HRESULT SetExtent(DWORD aspect, const SIZE* size) override;
  HRESULT GetExtent(DWORD aspect, SIZE* size) override;
  // IOleInPlaceObject: the control window while active.
  HRESULT GetWindow(HWND* hwnd) override;
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override;
  HRESULT SetObjectRects(const RECT* pos, const RECT* clip) override;

  // Creates the control window as a child of parent at pos, with the
  // control's styles; registers it as a drop target (with drag and drop) and
  // starts timer 1. Returns the window, nullptr when creation failed.
  HWND CreateControlWindow(HWND parent, const RECT& pos);
  // The control window's procedure: the message map, in its order.
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
 private:
  HWND m_hWnd = nullptr;
 public:

  // Painting entry (WM_PAINT): draws the current picture; S_OK.
  HRESULT OnDraw();

  // Every member of the dual interface (the member table); each area's file
  // defines its own rows.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
  QUENLARK_CTRL_MEMBERS(PLAT_DISP_OVERRIDE)
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

  // IQuenlarkTestPicture: DrawImage(header, pixels, 1) after checking them.
  HRESULT DrawPicture(const plat::BITMAPINFOHEADER* header, const void* pixels) override;

  // ---- frame display (frame_display.cpp) ----
  //
  // DrawImage is the one drawing entry: new pictures (new_frame 1) from the
  // decoders' threads and repaints (no header, new_frame 0) from the window.
  // Under the frame lock it stretches the source rectangle of the caller's
  // pixels (no copy is kept) into the back buffer (with the zoom
  // unless the object-frame layout applies it at the blit), runs the
  // overlay pass, blits the back buffer into the picture rectangle of the
  // target window and fills the rest of the client area with BackColor. The
  // caller's header is never changed. A header whose width or height is not
  // positive, or that is not a 32-bit picture, is a repaint. Returns 1.
  LONG DrawImage(const plat::BITMAPINFOHEADER* header, const void* pixels, int new_frame);
  // DrawImage of a picture that stands for a source_size picture (decoded
  // smaller): sizes, layout and overlays are those of source_size, the
  // pixels' source rectangle that of the same part of the smaller picture.
  // 0 (nothing drawn) when the view needs more pixels than the picture has,
  // or the full picture (fish-eye correction); else 1.
  LONG DrawImageOf(const plat::BITMAPINFOHEADER* header, const void* pixels, int new_frame, SIZE source_size);
  // The decode scale in eighths (1..8) the view needs for a width x height
  // picture: what the last drawing of a picture of that size needed, 1 for
  // any other size (DrawImageOf then asks for more), 8 while fish-eye
  // correction needs the full picture.
  int DecodeEighthsFor(LONG width, LONG height);
  // Invalidates the whole control window (erase asked) when it exists.
  void Redraw();
  // Nothing in view mode 4 or for a rotated JPEG picture; otherwise
  // SetEleZoomFactor(value) and Redraw.
  void ChangeEleZoom(double value);
  // 1, 2, 3 or 4: absolute factor; any other value: a step. A factor that
  // would leave 1..4 changes nothing. Moves the offset so that the first
  // step from 1 centres and later steps keep the centre point in place.
  void SetEleZoomFactor(double value);
  // Pans so that the clicked window point comes to the centre; a point
  // outside the visible picture is ignored.
  void PanEleZoom(int x, int y);
  void SetImageOffset(int x, int y);
  void ApplyViewWidth(LONG width);
  void ApplyViewHeight(LONG height);
  // put_ViewWidth (width) and put_ViewHeight: a side passing the client area
  // clamps the offset on its axis, else the offset is rescaled to it.
  HRESULT PutViewSide(bool width, LONG value);
  // Rescales the offset from the old view size to the new one (nothing when
  // any size is 0 or the separate view window is shown).
  void ScaleImageOffset(LONG old_width, LONG old_height, LONG new_width, LONG new_height);
  // Creates the back buffer, or replaces it by a stretched copy at the new
  // size. 1; 0 when the existing back buffer cannot be read.
  LONG ResizeBackBuffer(LONG width, LONG height);
  // The picture display size: the mode size in view modes 1 to 4, else the
  // view size.
  void GetImageSize(LONG* width, LONG* height);
  // The stretch mode for InterpolationMode (0: COLORONCOLOR; 6: HALFTONE,
  // COLORONCOLOR for JPEG; others as given).
  int GetStretchMode() const;
  void UpdateStreamStatus();
  void ClearStreamStatus();
  // One new frame while the status is shown: the one-second window's count,
  // and at each full window its rate into the five-entry ring whose average
  // is the drawing rate. now_ms: timeGetTime().
  void CountDisplayRate();
  void CountDisplayRate(DWORD now_ms);
  // AvmdFrameValid 1 or TraceLineValid above 0: the zoom is applied at the
  // blit, so object frames keep picture coordinates.
  bool ObjectFrameLayout() const;
  // JPEG, a fish-eye circle picture (mode 0) and an image angle: the player
  // turns the pictures, so the zoom and ViewFull stay off.
  bool IsRotatedJpeg();

  // View-mode layout of a W x H picture in client rectangle r (modes 1 to
  // 4): the picture rectangle and the mode size; false for other modes.
  static bool ViewModeLayout(const RECT& r, SIZE picture, int mode, double zoom, RECT* out, SIZE* mode_size);
  // The rectangle of w x h zoomed by zoom, centred in r and clipped to it.
  static RECT ZoomedRect(const RECT& r, LONG w, LONG h, double zoom);
  // The offset after a zoom change (see SetEleZoomFactor): o the offset, b
  // the base size, c and d the new and old view sizes, e and f the new and
  // old factors.
  static LONG ZoomOffset(LONG o, LONG b, LONG c, LONG d, double e, double f);

  // Events: Fire_<Event>(arguments) to every connected sink. Fire on the
  // window thread only. The control holds a reference to itself while firing.
#define QUENLARK_FIRE_MEMBER(Id, Name, Sig, Params) PLAT_EVENT_FIRE(m_eventsPoint, Id, Name, Sig, Params)
  QUENLARK_CTRL_EVENTS(QUENLARK_FIRE_MEMBER)
#undef QUENLARK_FIRE_MEMBER

  // The file counter under its lock.
  DWORD GetFileCount();
  // Advances the file counter (a recorded file was named or closed).
  void AdvanceFileCount();

  // The extent in HIMETRIC units (0.01 mm), the one persisted setting.
  SIZE GetExtent() const { return m_sizeExtent; }
  void SetExtent(SIZE extent);

  // Diagnostic traces, to stderr while QUENLARK_TRACE is 1: TraceLog writes
  // "DATE yyyy/mm/dd hh:mm:ss text" (local time), Trace the formatted text.
  static void TraceLog(const char* text);
  static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static std::string FormatTraceLog(const std::tm& local, const char* text);

  // Deletes the owned objects that still exist, in creation order.
  void DeleteOwnedObjects();
  // Deletes those that window destruction deletes.
  void DeleteWindowObjects();
  // The part both share: CJpegView to CTitleSuperimpose.
  void DeleteViewObjects();
  // False between a window destruction and the next activation.
  bool OwnedObjectsExist() const { return m_bOwnedObjects; }

  // The drag-and-drop clipboard formats, in registration order.
  static constexpr const char* kDnDFormatNames[6] = {"KQ-TN40 Recorder DnD", "KQ-TN40 Camera DnD",
                                                     "KR-TN40 Favorite DnD", "KR-TN40 Network DnD",
                                                     "KR-TN40 ListView DnD", "KR-TN40 Local DnD"};
 private:
  std::array<UINT, 6> m_cfDnD{};

  bool m_bWindowOnly = false;  // always windowed: set by the constructor

  // Locks (see the class comment of each user).
  // Declared in construction order with the embedded overlays; the lock
  // order is m_csAreaEdit, then m_csFrame.
  plat::CriticalSection m_csAreaEdit;   // held while the mouse edits areas and crop frames
  overlay::CVMDAreaList m_vmdAreaList;  // the eight motion-detection areas (under m_csFrame)
  plat::CriticalSection m_csFileCount;  // guards m_nFileCount
  overlay::ALCmask m_alcMask;           // the privacy mask grid (under m_csFrame)
  plat::CriticalSection m_csFrame;      // guards the drawing state (back buffer, view geometry, zoom)

  // Picture sizes.
  LONG m_nImageWidth = 640, m_nImageHeight = 480;  // decoded picture
  LONG m_nViewWidth = 640, m_nViewHeight = 480;    // ViewWidth, ViewHeight
  LONG m_nViewWidthPos = 0, m_nViewHeightPos = 0;  // ViewWidthPos, ViewHeightPos
  LONG m_nClientWidth = 640, m_nClientHeight = 480;

  // Display state (guarded by m_csFrame).
  LONG m_nImageFormat = 0;        // ImageFormat: 0 JPEG, 1 MPEG-4, 2 H.264
  int m_nRunningGraph = 0;        // running media graph kind, 0: none
  LONG m_nEleZoom = 1;            // EleZoom: the integer part of m_dZoom
  LONG m_nBackColor = 0;          // BackColor, a COLORREF
  LONG m_nInterpolationMode = 3;  // InterpolationMode
  LONG m_nShowStreamStatus = 0;   // ShowStreamStatus: 0 off, 1 counted, 2 drawn
  LONG m_nMaxViewRate = 0;        // MaxViewRate / 10, shown in the status
  LONG m_nMaxBitRate = 0;         // MaxBitRate, shown in the status
  plat::HBITMAP m_hBackBuffer = nullptr;   // the stretched picture and its overlays
  LONG m_nPictureWidth = 640, m_nPictureHeight = 480;  // the last picture drawn (after correction)
  SIZE m_szDrawn{0, 0};                    // view size at the last fill of the back buffer
  SIZE m_szMode{640, 480};                 // what the view mode gives the picture
  // The last drawing's decode scale (eighths) for pictures of m_szScaleSource.
  LONG m_nDecodeEighths = 8;
  SIZE m_szScaleSource{0, 0};
  LONG m_nVisibleRight = 0, m_nVisibleBottom = 0;  // picture edges as last blitted
  struct StreamStatus {
    int bit_rate_kbps = 0;
    float receive_rate_fps = 0, draw_rate_fps = 0;
    DWORD window_start_ms = 0;
    int window_frames = 0;
    bool window_open = false;
    std::array<float, 5> ring{};
    int ring_fill = 0, ring_next = 0;
  } m_status;
  double m_dZoom = 1.0;
  POINT m_ptImageOffset{0, 0};
  int m_nViewMode = 0;  // 0: in the control window; 1 to 4: in the separate view window
  HWND m_hViewWnd = nullptr;

  // Connection, transport and URL settings (the connection properties), with
  // the constructor's defaults. Read by the session commands, the media graph's
  // configuration and the workers when a session starts.
  LONG m_nTransMethod = 0;
  LONG m_nMultiCastMode = 0;
  std::string m_strMultiCastAddr;
  LONG m_nMultiCastTTL = 16;
  LONG m_nUDPPort = 5000;
  LONG m_nFixUDPPort = 0;
  LONG m_nAudioUDPPort = 6000;
  LONG m_nHttpPort = 80;
  LONG m_nHttpTimeout = 10;  // seconds
  LONG m_nAccessType = 0;
  std::string m_strProxyName;
  LONG m_nProxyPort = 80;
  LONG m_nRetryCount = 2;
  LONG m_nRetryTime = 10;          // seconds
  LONG m_nLiveOffRetryTime = 3;    // seconds; the period of timer 6
  bool m_bLiveOffRetryArmed = false;  // timer 6 pending: a further 111 does not postpone it
  bool m_bLiveOffRestarted = false;    // timer 6 restarted the stream at m_dwLiveOffRestart_ms
  DWORD m_dwLiveOffRestart_ms = 0;
  LONG m_nMPEG4RetryTime = 1;      // seconds; the period of timer 5
  LONG m_nHealthCheckTime = 30;    // seconds
  std::string m_strHealthCheckUrl;
  LONG m_nEncryptType = 0;  // EncryptType: stored and read back only, no effect is specified
  LONG m_nIgnoreSSLError = 0;
  LONG m_nRTSPScheme = 0;
  std::string m_strRTSPDstHost;
  LONG m_nRTSPPort = 554;
  std::string m_strRTSPPathName;
  LONG m_nRTSPTimeOut = 10;  // seconds
  std::string m_strMyPortString = "my_port";
  LONG m_nReceiveWaitTime = 0;  // ms
  std::string m_strMPEG4Url, m_strMPEG4StopUrl, m_strMPEG4PullUrl;
  std::string m_strH264StartUrl, m_strH264StopUrl;
  std::string m_strThinningOutCgi, m_strGetLiveFrameRateCgi;

  // Extra RTSP headers: slots 1 to 8 (index 0 unused); a slot is in use when
  // its key or its value is not empty. m_nRtspHeaderCount is the number of
  // slots in use.
  struct RtspHeaderSlot {
    char method[24];  // at most 20 characters, zero-filled
    char key[24];     // at most 20 characters, zero-filled
    char value[204];  // at most 200 characters, zero-filled
    bool InUse() const { return key[0] != 0 || value[0] != 0; }
  };
  static_assert(sizeof(RtspHeaderSlot) == 252);
  std::array<RtspHeaderSlot, 9> m_rtspHeaders{};
  int m_nRtspHeaderCount = 0;

  // The JPEG player (an owned object; nullptr between a window destruction
  // and the next activation) and what it reaches of the control.
  class JpegViewHost : public media::IJpegViewHost {
   public:
    explicit JpegViewHost(CQuenlarkCtrl* ctrl) : ctrl_(ctrl) {}
    plat::HWND GetControlWindow() override { return ctrl_->m_hWnd; }
    plat::DWORD GetFileCount() override { return ctrl_->GetFileCount(); }
    long DrawImage(const plat::BITMAPINFOHEADER* header, const void* pixels, int new_frame) override {
      return ctrl_->DrawImage(header, pixels, new_frame);
    }
    int JpegDecodeEighths(int width, int height) override { return ctrl_->DecodeEighthsFor(width, height); }
    long DrawScaledImage(const plat::BITMAPINFOHEADER* header, const void* pixels, int new_frame, int source_width,
                         int source_height) override {
      return ctrl_->DrawImageOf(header, pixels, new_frame, SIZE{source_width, source_height});
    }

   private:
    CQuenlarkCtrl* ctrl_;
  };
  JpegViewHost m_jpegViewHost{this};
  media::CJpegView* m_pJpegView = nullptr;
  // The settings of the player that window destruction deleted, for the one
  // the next activation makes (the player keeps the JPEG rows' values).
  std::unique_ptr<media::JpegViewSettings> m_pJpegSettings;

  int m_nHealthCheck = 0;            // health check switch, 0 or 1
  plat::Event m_evWake{true};        // set by notification 110
  std::string m_strPushWatchDate;    // frame date of the previous push watchdog tick
  std::array<std::string, 150> m_customMenu;  // entries 1 to 150, texts of at most 32 characters
  bool m_bCustomMenu = false;                 // the custom menu replaces the built-in one

  // ---- Areas, mask and mouse (areas.cpp, mouse.cpp) ----
  //
  // The eight motion-detection areas live in view coordinates (window
  // coordinates minus the view position). The host's members change them
  // under the frame lock (DrawImage reads them on the decoders' threads); the
  // mouse handlers hold the area edit lock across an edit and take the frame
  // lock inside it for each change.
  static constexpr int kAreaCount = overlay::CVMDAreaList::kAreaCount;
  LONG m_nVmdEnable = 0;          // 0 off; 1 and 3 editable with the mouse; 2 shown only
  LONG m_nVMDAreaMax = 4;         // areas that may be in use in free mode
  LONG m_nVMDSelectAreaNo = -1;   // the selected area, -1 none
  RECT m_rcVMDLimit{0, 0, 0, 0};  // editing bounds: min x, min y, max x, max y
  RECT m_rcVMDLimitSaved{0, 0, 0, 0};  // the bounds while a separate-mode edit narrows them
  bool m_bVMDLimitNarrowed = false;     // m_rcVMDLimitSaved holds bounds to put back
  LONG m_nVMDScaleNumX = 0, m_nVMDScaleNumY = 0;  // snap grid counts, 0: no grid
  LONG m_nVMDAreaSeparateMode = 0;  // 0 free, 1 halves, 2 quarters
  std::array<COLORREF, kAreaCount> m_vmdSavedColors{};  // area colours kept while in separate mode
  LONG m_nVMDAreaRatioMode = 0;
  double m_dVMDAreaRatio = 0;  // height / width kept while drawing, 0: none
  LONG m_nVMDAreaWidthMin = 0, m_nVMDAreaWidthMax = 4096;
  LONG m_nVMDAreaInfo = 0, m_nVMDAreaInfoFontSize = 20;
  LONG m_nVMDCropWidth = 0, m_nVMDCropHeight = 0;  // the frame a click places with VmdEnable 3
  LONG m_nVMDGridWidth = 0, m_nVMDGripHeight = 0;  // snap steps of a dragged area
  LONG m_nVMDAreaRate = 100;  // percent of the view an area drawn with the mouse may cover
  LONG m_nMaskAreaEnable = 0;
  LONG m_nWheelZoomMode = 0, m_nPTEnable = 0, m_nCatchFocus = 0, m_nMenuEnable = 0;
  LONG m_nAlterEnable = 0;  // stored only: nothing reads it
  // The mouse's edit (under m_csAreaEdit): the drag flag, the area being
  // moved or drawn, the area a new one is paired with, the click's offset
  // from the picked area's centre and the pixel budget of a new area.
  bool m_bAreaDrag = false;
  overlay::CVMDArea* m_pEditArea = nullptr;
  overlay::CVMDArea* m_pPairArea = nullptr;
  POINT m_ptDragOffset{0, 0};
  std::int64_t m_nAreaBudget = 0;

  // Area editing operations. Points are view coordinates.
  void SelectVMDArea(overlay::CVMDArea* area);
  void DeselectVMDArea();
  int GetEditableAreaCount() const;
  // 1 when no new area may start at the point.
  int IsVMDAreaFull(LONG x, LONG y) const;
  // The value limited to the editing bounds and snapped to the scale grid;
  // axis 0 horizontal, 1 vertical.
  LONG SnapToScale(LONG value, int axis) const;
  int LimitDragRect(LONG* x, LONG* y, const overlay::CVMDArea* area) const;
  // Separate mode: narrow the editing bounds to the half or quarter holding
  // the point, and put them back.
  void LimitToSeparateSubRect(LONG x, LONG y);
  void RestoreSeparateLimit();
  COLORREF SeparateAreaColor(const RECT& bounds, int mode, int n) const;
  // How many non-empty areas other than except intersect rect.
  int CountAreasIn(const RECT& rect, const overlay::CVMDArea* except) const;
  LONG ToImageX(LONG x) const { return x - m_nViewWidthPos; }
  LONG ToImageY(LONG y) const { return y - m_nViewHeightPos; }
  // Calls set(value) on every area, under the frame lock, and redraws.
  void SetEveryArea(int (overlay::CVMDArea::*set)(int), LONG value);
  // Hit tests of the normalised rectangle.
  static bool RectRegionContainsPoint(const RECT& rect, LONG x, LONG y);
  static bool RectRegionIntersectsRect(const RECT& a, const RECT& b);
  // The last overlay of DrawImage's pass: the mask grid over the picture
  // rectangle of the back buffer while MaskAreaEnable is not 0.
  void DrawMask(HDC back, const RECT& picture);

  // Mouse handlers (mouse.cpp), in the order of their steps.
  struct MousePoint {
    LONG x, y;  // client coordinates of the message
  };
  void OnLButtonDown(WPARAM flags, MousePoint pt);
  void OnLButtonUp(WPARAM flags, MousePoint pt);
  void OnMouseMove(WPARAM flags, MousePoint pt);
  void OnRButtonDown(WPARAM flags, MousePoint pt);
  void OnMouseWheel(WPARAM wParam, LPARAM screen_point);
  // The coordinates the mouse events carry (the message's point for JPEG,
  // the cursor for the video codecs).
  POINT EventPoint(MousePoint pt) const;
  void RaiseViewWindow();
  // Area editing steps of the left button (under the area edit lock).
  void BeginAreaEdit(LONG x, LONG y);
  void ContinueAreaEdit(LONG x, LONG y);
  void EndAreaEdit(LONG x, LONG y);
  void ShowContextMenu(POINT at);

  // Audio-video synchronisation (audio_graph.cpp). The log switch is set
  // once, at construction, when the log file exists.
  LONG m_nAVSyncPeriod_s = 5;
  LONG m_nAVSyncMode = 0;
  bool m_bAVSyncLog = false;
  LONG m_nAVSyncVideoAdjust_ms = 0, m_nAVSyncAudioAdjust_ms = 0;

 public:
  // The synchronisation log "C:\AVSync_log.txt" (through the drive-root
  // mapping): CheckAVSyncLog sets the switch when the file can be read (it
  // never creates it); WriteAVSyncLog appends one whole line with the local
  // time to the millisecond while the switch is on.
  void CheckAVSyncLog();
  void WriteAVSyncLog(const char* text) const;
  // The line itself, whatever the switch (the JPEG player's writer).
  static void AppendAVSyncLog(const char* text);
  static std::string FormatAVSyncLine(const std::tm& local, int msec, const char* text);

 public:
  // ---- Advanced motion-detection view (props_avmd.cpp, frame_display.cpp) ----
  //
  // The view is an owned object; the overlay pass draws it first, reading
  // the pointer under m_csFrame, which its deletion also takes. The host
  // members go through AvmdCall and AvmdText.
  // The overlay pass's painter: the metadata, then the sensing figures or
  // the depth view of the editor that is on.
  void DrawAvmd(HDC back, const RECT& picture);
  // Whether the view's sensing or depth editor is on.
  bool AvmdEditing() const;
  // A left-button press, move or release at image coordinates while sensing
  // or depth editing is on: that editor's operation, then Redraw. The
  // callers capture the mouse at the press and let it go at the release.
  void AvmdMouse(UINT msg, LONG x, LONG y);
 private:
  overlay::CAvmdView* m_pAvmdView = nullptr;
  void DeleteAvmdView();
  // Notifications 112, 114 and 118: the block's packet to the view's tables
  // (0: all three emptied). The caller frees the block.
  void OnAvmdMetadataBlock(LPARAM value);
  // Empties the view's metadata tables (ClearBuffer, ClearImage).
  void ClearAvmdMetadata();
  // LineCrossInfoMode (info) or LineCrossCountMode := value 0..max; S_FALSE
  // for other values.
  HRESULT PutLineCrossMode(LONG value, LONG max, bool info);

  // The view's object-frame, sensing and depth display sizes := the view size.
  void TellAvmdViewSize();
  void TellAvmdDisplaySize(LONG width, LONG height);
  // *out := op(view, args) and S_OK (then Redraw when redraw); without a
  // view *out := 0 and no_view.
  HRESULT AvmdCall(LONG* out, HRESULT no_view, bool redraw, LONG (*op)(overlay::CAvmdView&, const LONG*),
                   const LONG* args);
  // *out := a new text of op(view, args); without a view no text and no_view.
  HRESULT AvmdText(BSTR* out, HRESULT no_view, std::string (*op)(overlay::CAvmdView&, const LONG*),
                   const LONG* args);
 public:

  // ---- Titles, face frames, sound meter, microphone mark (overlays.cpp) ----
  //
  // Owned objects: the faces, the meter and the titles with the window
  // objects, the mark until the destructor. Each is read and changed under
  // m_csFrame only, on the window thread (members, notifications 113 and
  // 116, the mouse) and in the overlay pass (decoder threads).
  // The faces' display size (GetImageSize x zoom) and offset and the titles'
  // view size; in object-frame layout the picture display size, zoom 1 and
  // no offset.
  void TellOverlayLayout(bool object_frames);
  // The overlay pass's painters (entries 2 to 4) and the mark after it.
  void DrawFaceFrames(HDC back, const RECT& picture);
  void DrawSoundMeter(HDC back, const RECT& picture);
  void DrawTitles(HDC back, const RECT& picture);
  void DrawMicMark(HDC back);
  // A left-button release at image coordinates: true when the mark is shown
  // and its adjustment angle changed.
  bool SetMicAngleFromPoint(LONG x, LONG y);
  // Notifications 113 and 116 (the handler frees the block).
  void OnFaceBlock(LPARAM block);
  void OnSoundBlock(LPARAM block);
  // ClearBuffer's and ClearImage's step 1 for these overlays: the faces are
  // forgotten; with sound, the meter empties.
  void ClearFacesAndSound(bool sound);
 private:
  overlay::CFaceFrameView* m_pFaceFrameView = nullptr;
  overlay::CSoundDetectionView* m_pSoundDetectionView = nullptr;
  overlay::CTitleSuperimpose* m_pTitleSuperimpose = nullptr;
  overlay::CMicAbjustAngle* m_pMicAbjustAngle = nullptr;
 public:

  // ---- Commands and notifications (jpeg_commands.cpp, notify.cpp) ----
  //
  // The commands decide by ImageFormat: the JPEG codec goes to the JPEG
  // player through JpegPort(); MPEG-4 and H.264 come with the media graph.
  // The notification handler (OnNotify) turns a stream notification into an
  // event, a timer change or a worker command; ClearBuffer and ClearImage
  // drop queued notifications but still apply their control codes.

  // The JPEG player, nullptr while it does not exist (the commands then
  // answer E_UNEXPECTED). CtrlTestApi may put a fake in its place.
  IJpegPlayerPort* JpegPort();
 private:
  IJpegPlayerPort* m_pJpegPortOverride = nullptr;
  std::unique_ptr<IJpegPlayerPort> m_pJpegAdapter;  // over m_pJpegAdapterOf
  const void* m_pJpegAdapterOf = nullptr;
  // The periods of timer 7 and of the pause between its StopLive and
  // StartLive; tests shorten them.
  UINT m_nPushWatchdogPeriod_ms = kTimerPushWatchdog.period_ms;
  DWORD m_nPushRestartPause_ms = 1000;
 public:
  // How many queued notifications ClearBuffer and ClearImage remove at most.
  static constexpr int kMaxDroppedNotifications = 10000;

  // Whether a notification of the JPEG road still belongs to the current
  // file: its lParam equals the file counter.
  bool IsCurrentFile(LPARAM counter) { return static_cast<DWORD>(counter) == GetFileCount(); }
  // Codes whose effect must not be lost when queued notifications are
  // dropped: health check start and stop, StopFile,
  // the wake event, the live-off retry.
  static bool IsControlCode(WPARAM code);
  // Removes up to kMaxDroppedNotifications queued notifications of the
  // control window: control codes run, every other one is dropped (its block
  // freed).
  void DropQueuedNotifications();
  // StartLive's steps 10 and 11: the view size from the separate view
  // window, then the overlays' display sizes.
  void ApplyViewSizes();
  // A JPEG start: command(player)'s result, then ApplyViewSizes;
  // E_UNEXPECTED and nothing done without a player.
  template <class Command>
  HRESULT StartJpegStream(Command command);
  // StopPlay, StopFile and Suspend: E_UNEXPECTED for JPEG without a player;
  // else the fish-eye watchdog stops and the codec's branch answers.
  HRESULT StopStream(HRESULT (IJpegPlayerPort::*jpeg)(), HRESULT (CQuenlarkCtrl::*video)());
  // NextImageSync (next) and PrevImageSync.
  HRESULT StepSync(bool next, LONG* result);
  // Timer ticks.
  void OnLiveOffRetryTick();  // timer 6
  void OnPushWatchdogTick();  // timer 7
  // The handler itself, for the message map and for dropped control codes.
  void HandleNotify(WPARAM code, LPARAM value);
  // Frees a notification's block when its code carries one.
  static void FreeNotifyBlock(WPARAM code, LPARAM value);

  // ---- Media graph (media_graph.cpp, filter_config.cpp, sample_grabber_cb.cpp) ----
  //
  // MPEG-4 and H.264 pictures come through one media graph at a time, a single
  // chain source -> packet handler -> decoder -> Play Back -> Sample Grabber ->
  // Null Renderer, of one kind: 2 network live, 3 recorder playback over HTTP,
  // 4 R3I file; kind 1 (FilterStop only) names them all. Decoded frames leave
  // through m_pSampleGrabberCB on the graph's streaming thread into DrawImage.
  //
  // Contract for the commands (all on the window thread, never with m_csFrame
  // held; every call returns a COM result, negative on failure):
  //   CreateFilterGraph(kind)  builds, configures and connects the graph of the
  //                            kind; S_OK at once when that kind is built or
  //                            when any graph runs. Remains of a failed build,
  //                            or a built graph of another kind that does not
  //                            run, are released first.
  //   FilterRun(kind)          runs the built graph; E_FAIL when a graph runs
  //                            already or no graph of that kind is built. Sets
  //                            m_nRunningGraph to the kind.
  //   FilterStop(kind)         stops and dismantles whatever was built (kind 1
  //                            from the window's destruction); with no graph it
  //                            does nothing and succeeds. After it returns no
  //                            frame is drawn. Always ends with nothing held,
  //                            m_nRunningGraph 0; returns the first failure.
  //   RunningGraphKind()       m_nRunningGraph under m_csFrame (0: none).
  //   set_RtspLiveRange()      resumes live play of a running kind-2 graph with
  //                            TransMethod 4 (StartLive).
  // While a graph exists the commands reach its sources through m_pIHTTPReceiver
  // (kind 3), m_pIR3IFileReader (kind 4), m_pIMP4RTPRPH / m_pIH264Rph and
  // m_pRTSPReceiver (kind 2), m_pMediaControl; each may be null: check it.
  static constexpr int kGraphAll = 1, kGraphLive = 2, kGraphPlayback = 3, kGraphFile = 4;
  HRESULT CreateFilterGraph(int kind);
  HRESULT FilterRun(int kind);
  HRESULT FilterStop(int kind);
  int RunningGraphKind();
  HRESULT set_RtspLiveRange();
  // The steps. FilterSet creates, adds and finds the pins and interfaces;
  // FilterConf configures (filter_config.cpp); FilterConnect and
  // FilterDisconnect join and part the held video pins in chain order;
  // FilterRelease disconnects and lets go of everything held, going on past
  // failures and returning the first.
  HRESULT FilterSet(int kind);
  HRESULT FilterConf(int kind);
  HRESULT FilterConnect(int kind);
  HRESULT FilterDisconnect(int kind);
  HRESULT FilterRelease(int kind);
  // Enumerates filter's pins: inputs into *in, outputs into *out (the last of
  // each direction wins; a pin without a place is let go). Fails only when the
  // pins cannot be enumerated.
  static HRESULT SetupPins(plat::IBaseFilter* filter, ComPtr<plat::IPin>* in, ComPtr<plat::IPin>* out);
  // As SetupPins; an output goes to *video when its name contains "Video", to
  // *audio when it contains "Audio".
  static HRESULT SetupRtspPins(plat::IBaseFilter* filter, ComPtr<plat::IPin>* in, ComPtr<plat::IPin>* video,
                               ComPtr<plat::IPin>* audio);
  // Keeps code as the last graph step code when it is not 0.
  void SetGraphStep(int code, const char* text = nullptr);
  // Configuration steps (filter_config.cpp), each E_FAIL without its filter.
  HRESULT set_RtpReceiver();
  HRESULT set_RtspReceiver();
  HRESULT set_HTTPReceiver();
  HRESULT set_R3IReceiver();
  HRESULT set_Rph();
  HRESULT set_H264Rph();
  HRESULT set_Decoder();
  HRESULT set_H264Decorder();
  HRESULT set_PlayBack();
  // mode: MPEG4FluctionCtrl; count -1: from the codec.
  HRESULT set_TimingControl(LONG mode, LONG count);
  // The extra-header record from the RTSP header slots; false when no slot is
  // in use (the record then stays zero).
  bool FillPlayExtParam(filters::PlayExtParam* record) const;
  // The values set_TimingControl passes for a count.
  struct TimingNumbers {
    LONG x;
    float f;
    LONGLONG t;
    LONG a, b;
  };
  static TimingNumbers ComputeTiming(LONG count, LONG av_sync_mode);
  // Decoder thread count for H264DecoderType on processors.
  static LONG H264ThreadCount(LONG decoder_type, int processors);
  // Output rectangles of the decoders from MPEG4DecWidth/Height and the view.
  static SIZE Mpeg4OutputRect(LONG dec_width, LONG dec_height, LONG view_width, LONG view_height);

  // ---- The audio branch of the live graph (audio_graph.cpp) ----
  //
  // Built by CreateFilterGraph after the video chain with TransMethod 2, 3 or 4
  // and AudioMode 1: source (the audio RTP receiver with TransMethod 2, else
  // the RTSP receiver's "Audio" pin) -> audio packet handler -> decoder by the
  // voice kind (0: CLSID_AudioDecoder, 1: the platform's format converter,
  // 2: CLSID_AudioDecoder2) -> renderer by VoiceOutputStyle (0, 1 wave-out,
  // else direct sound). m_nAudioBuilt records that it was built, and
  // FilterStop releases it from what is held, whatever the settings say now.
  // All on the window thread. Each returns a COM result.
  HRESULT AudioFilterSet(int kind);
  HRESULT AudioFilterConnect(int kind);
  HRESULT AudioFilterDisconnect(int kind);
  HRESULT AudioFilterRelease(int kind);
  HRESULT set_AudioReceiver();
  HRESULT set_AudioRph();
  // Sets the renderer's volume (0 while muted) and centres the balance; -1
  // when there is no audio.
  LONG SetAudioVolume(LONG volume);
  // Values set_AudioRph passes: the queue minimum n (at least 1) and maximum.
  static LONG AudioQueueMinimum(LONG voice_buffer_ms, LONG voice_interval_ms);

 private:
  ComPtr<plat::IGraphBuilder> m_pGraph;
  ComPtr<plat::IMediaControl> m_pMediaControl;
  ComPtr<plat::IBaseFilter> m_pRtpReceiver, m_pRTSPReceiver, m_pHttpReceiver, m_pR3iReceiver;
  ComPtr<plat::IBaseFilter> m_pRtpRph1, m_pRtpRph2, m_pRtpRph3, m_pH264Rph;
  ComPtr<plat::IBaseFilter> m_pMpegDecoder, m_pH264Dec, m_pPlayBack, m_pRender, m_pSampleGrabber;
  ComPtr<plat::ISampleGrabber> m_pISampleGrabber;
  ComPtr<plat::IPin> m_pRtpReceiverOutputPin, m_pRTSPReceiverOutputPin_Video, m_pRTSPReceiverOutputPin_Audio;
  ComPtr<plat::IPin> m_pHttpReceiverOutputPin, m_pR3iReceiverOutputPin;
  ComPtr<plat::IPin> m_pRtpRphInputPin1, m_pRtpRphInputPin2, m_pRtpRphInputPin3, m_pRtpRphOutputPin;
  ComPtr<plat::IPin> m_pH264RphInputPin, m_pH264RphOutputPin;
  ComPtr<plat::IPin> m_pMpegDecoderInputPin, m_pMpegDecoderOutputPin, m_pH264DecInputPin, m_pH264DecOutputPin;
  ComPtr<plat::IPin> m_pPlayBackInputPin, m_pPlayBackOutputPin;
  ComPtr<plat::IPin> m_pSampleGrabberInputPin, m_pSampleGrabberOutputPin, m_pRenderInputPin;
  filters::IMP4RTPRPH* m_pIMP4RTPRPH = nullptr;  // counted; from the MPEG-4 handler created last
  filters::IH264Rph* m_pIH264Rph = nullptr;      // counted
  filters::IHTTPReceiver* m_pIHTTPReceiver = nullptr;    // counted
  filters::IR3IFileReader* m_pIR3IFileReader = nullptr;  // counted
  CSampleGrabberCB* m_pSampleGrabberCB = nullptr;  // owned; made with the owned objects
  int m_nGraphBuilt = 0;   // 1 after a complete build
  int m_nBuiltKind = 0;    // the kind FilterSet last created filters for, 0: nothing held
  std::atomic<int> m_nGrabberStop{0};  // 1: the callback draws nothing
  // Socket of the video RTP receiver: 0 closed, 1 opened plainly, 2 opened
  // under the shared identifier (closed the same way).
  int m_nRtpSocketOpen = 0;
  int m_nMpegDecoderClass = 1;  // 1: the first MPEG-4 decoder class, 0: the second
  // The audio branch.
  // AudioFilterRelease, or with past_failures (FilterStop) every filter, pin
  // and interface of the branch let go even where a step failed; the first
  // failure is the result.
  HRESULT ReleaseAudioBranch(int kind, bool past_failures);
  ComPtr<plat::IBaseFilter> m_pAudioRtpReceiver, m_pAudioRph, m_pAudioDecoder, m_pAudioRender;
  ComPtr<plat::IPin> m_pAudioReceiverOutputPin, m_pAudioRphInputPin, m_pAudioRphOutputPin;
  ComPtr<plat::IPin> m_pAudioDecoderInputPin, m_pAudioDecoderOutputPin, m_pAudioRenderInputPin;
  ComPtr<plat::IBasicAudio> m_pIBasicAudio;  // kept once SetAudioVolume found it
  int m_nAudioSocketOpen = 0;  // the audio RTP receiver's own socket flag
  int m_nAudioBuilt = 0;       // 1 while an audio branch was set up by this build
  // Audio settings (their properties: DISPIDs 360-399).
  LONG m_nVolume = 0, m_nMute = 0;
  LONG m_nVoiceKind = 0;            // the voice decoder kind 0..2
  unsigned char m_byVoiceFormat = 2;  // the VoiceFormat value asked for
  LONG m_nVoiceBitRate = 1, m_nVoiceInterval = 40, m_nVoiceBuffer = 500, m_nVoiceOutputStyle = 0;
  LONG m_nVoiceLongInterval = 0;  // set by VoiceInterval; handed to the packet handler
  int m_nGraphStep = 0;         // last failed graph step code (diagnostic)
  LONG m_nVideoDelay = 0;  // handed to Play Back (put_VideoDelay)
  // Kept for the record only: no filter takes an audio delay (Play Back's is the video's, and the
  // sound's latency comes from the handler's jitter queue and the renderer's start delay).
  LONG m_nAudioDelay = 0;

  // Decoder, buffer and timing settings (their properties: DISPIDs 350-399).
  LONG m_nMPEG4DecMode = 0;
  LONG m_nMPEG4FluctionCtrl = 0;
  LONG m_nMPEG4DecWidth = 0, m_nMPEG4DecHeight = 0;
  LONG m_nDecodeBufferCount = 4;
  LONG m_nH264DecoderType = 2;
  LONG m_nH264DecoderErrorMode1 = 1, m_nH264DecoderErrorMode2 = 0;
  LONG m_nH264ColorRangeMode = 0;
  LONG m_nH264DelayRecoveryMode = 0;
  // Read by the configuration; their properties arrive with audio (AudioMode)
  // and with the playback settings (the rest).
  LONG m_nAudioMode = 0;
  double m_dFastPlay = 1.0, m_dSyncPlayAdjust = 1.0;
  LONG m_nShowMode = 0, m_nRecordGapTime = 1000, m_nUseRecordGapEvent = 1, m_nExtendPullInterval = 1;
 public:
  // ---- end of media graph ----

  // ---- Video live commands (video_commands.cpp) ----
  //
  // The MPEG-4 and H.264 branches of the live commands. By TransMethod: 0, 1
  // and 5 start through the RTP receiver and CMpeg4Live (an HTTP request
  // that has the camera send RTP to the bound port); 2 through the RTP
  // receiver and CRTSPLive (the RTSP delivery library); 3 and 4 through the
  // RTSP receiver filter's own session. The workers report through posted
  // stream notifications (MPEG-4 stream stopped: 111 stops CMpeg4Live and
  // timer 6 starts it again). All on the window thread. The health check
  // posts through the same link.
 private:
  class VideoLiveLink : public media::IMpeg4LiveOwner, public media::IRtspLiveLink {
   public:
    explicit VideoLiveLink(CQuenlarkCtrl* ctrl) : ctrl_(ctrl) {}
    bool PostNotify(plat::WPARAM code, plat::LPARAM value) override;
    void PostStreamNotify(plat::WPARAM code, plat::LPARAM value) override { PostNotify(code, value); }
    // Posts the text as notification 119's (video) or 120's (audio) block
    // (freed by the poster when the post fails).
    void OnStreamDescribed(int media, const std::string& sdp) override;

   private:
    CQuenlarkCtrl* ctrl_;
  };
  VideoLiveLink m_videoLiveLink{this};
  media::CMpeg4Live* m_pMpeg4Live = nullptr;  // owned
  media::CRTSPLive* m_pRTSPLive = nullptr;    // owned; lives until the destructor
  media::CHealthCheck* m_pHealthCheck = nullptr;  // owned; started by code 30, stopped by 201 and StopLive
  LONG m_nMPEG4ViewMode = 0;  // MPEG4ViewMode: 1 arms timer 3 at a live start
  int m_nAudioOn = 0;         // audio-on flag; stays 0 while audio is off
  bool m_bOneViewWaiting = false;  // MPEG4OneView is waiting (re-entry refused)
  // The clock MPEG4OneView measures its limit with; tests inject one.
  DWORD (*m_pOneViewClock_ms)() = &plat::timeGetTime;
 public:
  // The directory of the module that holds the control's code, where
  // libRTSPlib.so lives.
  static std::string ControlModuleDirectory();
  // The branches (the JPEG commands call them for the other codecs).
  HRESULT StartLiveVideo();
  HRESULT StartLiveInitVideo();
  HRESULT StartLiveExecVideo();
  HRESULT StopLiveVideo();
  HRESULT ReStartLiveVideo(LONG video_time, LONG audio_time);
  HRESULT PauseVideo();
  LONG H264DelayRecoveryState();
  // StartLive's steps 6 to 11 on the running network-live graph.
  HRESULT StartLiveTransport();
  // Start and stop URLs of the codec into CMpeg4Live.
  void SetLiveUrls();
  // The RTP receiver's bound port becomes UDPPort and goes to both workers;
  // false when the receiver does not answer.
  bool TakeReceivePort();
  void ArmTimerSeconds(plat::UINT_PTR id, LONG seconds);
  void On111();               // notification 111
  void OnStreamDescribed(WPARAM code, const char* sdp);  // notifications 119 and 120
  void OnDecodeModeTick();    // timer 5
  void OnLiveOffRetryVideo();  // timer 6, MPEG-4
  // Timer 3 at a start when MPEG4ViewMode is 1: one tick now, then every 15 s.
  void StartLoadCheckTimer();
  // ---- end of video live commands ----

  // ---- Video playback commands (playback_commands.cpp) ----
  //
  // The MPEG-4 and H.264 branches of the playback commands: kind 3 through
  // the HTTP receiver, kind 4 through the R3I file receiver. Receiver
  // failures are traced and otherwise ignored (Suspend answers E_FAIL).
  HRESULT StartPlayVideo(const std::string& text);
  HRESULT StopPlayVideo();
  HRESULT StartFileVideo();
  HRESULT StopFileVideo();
  HRESULT CloseFileVideo();
  // FileName with codec 1 or 2: ends a graph of another kind as its own stop
  // command would, builds and runs the file graph and opens the file.
  HRESULT OpenFileVideo(const std::string& name);
  HRESULT SuspendVideo();
  HRESULT ShowImageVideo();
  HRESULT StepVideo(bool next);
  LONG StepSyncVideo(bool next);  // the host's result
  HRESULT JumpVideo(const std::string& time_text);
  void ClearReceiver(bool image);  // ClearBuffer / ClearImage step 2
 private:
  // The decode mode of a playback start (MPEG4DecMode 0 and 2), or timer 5
  // (1); false when the receiver is missing or refuses.
  bool ApplyPlaybackDecodeMode(filters::IPlaybackReceiver* receiver);
  // Timers 3 and 5 as a playback stop kills them.
  void KillPlaybackTimers();
 public:
  // ---- end of video playback commands ----

  // ---- Separate view window (view_window.cpp) ----
  // Mode 0 returns the picture to the control window, 1 to 4 show it in the
  // view window in that view mode (a mode change while shown lays it out
  // again); then the overlays get the new layout and the window redraws.
  // Under the frame lock.
  void ChangeViewWindow(int mode);
  void CreateViewWindow(int mode);
  void RestoreViewWindow();
  // The face frames' image offset and the titles' view size after a layout
  // change.
  void HandOverViewLayout();
  void DeleteBackBuffer();
  // The offset that keeps the picture point at the centre of the old view at
  // the centre of the new one: offset and zoom before, centre_base the old
  // view size, ratio_base the old display size, picture the picture size,
  // target_mode and target_laid the new mode and laid-out sizes. 0 when a size
  // or the zoom is not positive.
  static LONG ViewOffset(LONG offset, LONG centre_base, LONG ratio_base, LONG picture, LONG target_mode,
                         LONG target_laid, double zoom);
  // Mode 4: half the room left when the picture is larger than laid, else 0.
  static LONG CentredOffset(LONG laid, LONG picture);

 private:
  POINT m_ptSavedViewPos{0, 0};   // view position when the view window opened
  SIZE m_szSavedClient{640, 480};  // control window client size then
  SIZE m_szSavedView{640, 480};    // ViewWidth and ViewHeight then

 public:

  // ---- Processor-load display rate (cpu_rate.cpp) ----
  // Timer 3's tick: the load, its traces and a rate step.
  void OnLoadCheckTick();
  // The processor state: 0, or -1 when it cannot be read.
  LONG GetCpuState(plat::ProcessorState* state);
  // Steps the Play Back filter's frame rate (direction 0 down, 1 up): 0 when
  // stepped or when the rate stays; -1 without the filter or when a call fails.
  LONG AdjustMaxViewRate(int direction);
  // The step tables: the next rate, or rate itself when it stays.
  static LONG StepMaxViewRate(LONG rate, int direction);

  // ---- File download (download_commands.cpp) ----
 private:
  media::CHttpFileDownload* m_pHttpFileDownload = nullptr;  // owned
  // The settings record of a download: HttpPort, AccessType, HttpTimeout,
  // ProxyPort, ProxyName and IgnoreSSLError as their getters report them.
  media::DownloadSettings DownloadSettingsNow();

 public:
  // ---- Properties (props_connection.cpp, props_playback.cpp, props_decoder.cpp,
  //      rtsp_headers.cpp) ----
  //
  // Every accessor follows property_access.h. A setting that a worker keeps
  // a copy of is handed to each such worker by ForwardSetting, in the order
  // of its row.
  enum class Setting : int;  // the forwarded settings (props_shared.h)
  enum class Worker : int;   // the workers that keep copies (props_shared.h)
  void ForwardSetting(Setting setting);
  void HandSetting(Worker worker, Setting setting);
  // Hands a worker made again every setting it keeps a copy of.
  void HandWorkerSettings(Worker worker);
 private:
  // Each worker's copy of a setting (HandSetting's cases).
  void HandToPlayer(media::CJpegView& player, Setting setting);
  void HandToMpeg4Live(media::CMpeg4Live& live, Setting setting);
  void HandToHealthCheck(media::CHealthCheck& check, Setting setting);
  void HandToRtspLive(media::CRTSPLive& live, Setting setting);
  void HandToReceiver(Setting setting);

 public:
  // ImageFormat, as the codec-dependent accessors read it (host thread).
  LONG Codec() const { return m_nImageFormat; }

  // The playback settings (m_dFastPlay ... m_nExtendPullInterval) are with the
  // media graph's members, which read them.
 private:
  LONG m_nRateEstimateMode = 0;  // 0, 1
 public:

  // Recomputes m_nRtspHeaderCount as the number of slots in use.
  void CountRtspHeaders();

 private:
  // ---- Fish-eye (fisheye.cpp) ----
  //
  // m_pFishEyeInfo holds the last information block (code 115); the
  // correction library, its output buffer and the crop table are in
  // m_fishEye. Both are read and changed under m_csFrame only: the drawing
  // threads correct frames while the window thread takes blocks and members.
  overlay::CFishEyeInfo* m_pFishEyeInfo = nullptr;  // owned, with the window objects
  FishEyeState m_fishEye{m_csFrame};
  LONG m_nFishEyeDecodeEnabled = 0;  // FishEyeDecodeEnabled
  LONG m_nFishEyeDecodeMode = 0;     // FishEyeDecodeMode: the view style
  LONG m_nFishEyeReceiveMode = -1;   // the last FishEyeReceiveMode answer
  LONG m_nFishEyeDragMode = 0;       // FishEyeDragMode: 1..4 one crop frame, 7 four
  // The watchdog switch: on, so timer 8 is armed again after each block and
  // correction ends 15 s after the blocks stop.
  bool m_bFishEyeWatchdog = true;
  UINT m_nFishEyeWatchdogPeriod_ms = kTimerFishEyeWatchdog.period_ms;
  // The information block's mode, -1 without an object (the frame lock held
  // or taken).
  int FishEyeInfoMode();
  // The view type of Part's table: -1 without information; 0 circle; 1..4, 7,
  // 9, 10 corrected pictures.
  LONG GetFishEyeViewType();
  // The sizes and modes the conversions use, under the frame lock.
  FishEyeState::Geometry FishEyeGeometry();
  // Loads the library beside the control module; posts (10, 7001) per
  // missing piece.
  void LoadImageCorrection();
  // Notification 115 (the block is freed by the handler).
  void OnFishEyeBlock(LPARAM block);
  // Timer 8.
  void OnFishEyeWatchdogTick();
  // ClearBuffer and ClearImage, step 4 (without the stream status).
  void ClearFishEye();
  // 0 in VMDAreaSeparateMode 1 or 2, else FishEyeDragMode.
  LONG GetActiveFishEyeDragMode() const;
  // With correction off and a circle picture: the crop frames of the drag
  // mode become areas from the block's positions, kept inside the circle.
  // 1 when it acted.
  int UpdateFishEyeCropFrames();
  // Fits a frame (view pixels) inside the information's circle; true when
  // it moved.
  bool FitFishEyeCropFrame(RECT* frame);
  // A click (view pixels) on a corrected picture moves the crop of the view
  // under it there; false when the style has no views.
  bool OnFishEyeClick(LONG x, LONG y);

  // The helpers the control's own source files share (props_shared.h) and the
  // grabber callback it owns reach the state directly.
  friend class CSampleGrabberCB;
  friend class CtrlTestApi;
  friend media::CJpegView* PlayerOf(CQuenlarkCtrl& control);
  friend filters::IPlaybackReceiver* RunningPlaybackReceiver(CQuenlarkCtrl& control, bool* http);
  friend filters::IFrameStatus* props::StatusSource(CQuenlarkCtrl& c, unsigned columns);

  static constexpr std::uint32_t kPersistVersion = 0x00010000;
  void CreateOwnedObjects();

  // Message map entries (ctrl_window.cpp).
  void OnDestroy();
  void OnKeyDown(WPARAM vk);
  void OnNotify(WPARAM code, LPARAM value);
  void OnCommand(WPARAM wParam);
  void OnTimer(WPARAM id);
  void OnSize(WPARAM type, int width, int height);
  void OnMouse(UINT msg, WPARAM flags, LPARAM point);
  void OnDrawPending(WPARAM wParam, LPARAM frame);
  // ---- saving and printing (save_print.cpp) ----
  // The picture for saving: the shown JPEG's bytes (codec 0) or the back
  // buffer's rows, B, G, R, 0 per pixel, top row first (codecs 1 and 2).
  // False when there is none (or for another codec).
  struct SavePicture {
    std::vector<std::uint8_t> jpeg;
    std::unique_ptr<std::uint8_t[]> bgrx;
    int width = 0, height = 0;
  };
  bool FetchSavePicture(SavePicture* picture);
  // Writes it to path: the player's file write or SaveJpegFileBgrx at
  // quality 100; 0 or the writer's non-zero result.
  int WriteSavePicture(const SavePicture& picture, const std::string& path);
  // The back buffer's rows, top row first, under the frame lock; false
  // without a back buffer.
  bool ReadBackBuffer(std::unique_ptr<std::uint8_t[]>* rows, int* width, int* height);
  // A copy of the back buffer, under the frame lock; the caller deletes it.
  // nullptr without a back buffer.
  plat::HBITMAP CopyBackBuffer();
  // Prints picture (a memory bitmap) with date above it to the destination
  // the print dialog picks, fitted to the aspect of view_width x view_height.
  void PrintPicture(plat::HBITMAP picture, const std::string& date, LONG view_width, LONG view_height);
  // The advanced motion-detection painters on the JPEG print bitmap
  // (object-frame layout), under the frame lock.
  void DrawAvmdOnBitmap(plat::HBITMAP bitmap);

  // ---- drag and drop (drag_drop.cpp) ----
  // The first of the six formats, in kDnDFormatNames' order, that data
  // offers; 0 when none.
  UINT GetDropFormat(plat::IDataObject* data) const;
  // The control window's drop target: registered at its creation, revoked
  // (and released) on its destruction.
  void RegisterDropTarget();
  void RevokeDropTarget();
  class DropTarget;
  plat::IDropTarget* m_pDropTarget = nullptr;
  // DrawImage's parts.
  bool SourceRect(const RECT& picture, RECT* source);
  void BlitBackBuffer(HDC window, HDC back, const RECT& picture);
  // The overlays drawn into the back buffer, in their order (kOverlayPass).
  void DrawOverlayPass(HDC back, const RECT& picture);
  void DrawStreamStatus(HDC window, const RECT& picture);

  ComPtr<IOleClientSite> m_spClientSite;
  ComPtr<IOleInPlaceSite> m_spInPlaceSite;
  bool m_bInPlaceActive = false;
  bool m_bUIActive = false;
  bool m_bOwnedObjects = false;

  plat::ConnectionPoint m_eventsPoint;
  plat::ObjectSafetyState m_safety{plat::INTERFACESAFE_FOR_UNTRUSTED_CALLER};
  DWORD m_nFileCount = 0;
  SIZE m_sizeExtent;
  bool m_bDirty = false;
};

}  // namespace quenlark
