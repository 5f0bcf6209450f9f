// Filter configuration: one step per filter hands it the host's settings
// through its private interface, right after FilterSet created it.
//
// Every step returns E_FAIL without its filter, else the first failure of a
// call that ends it, else a non-negative value. Failures write the trace
// line "<label> <method> Err : 0x%X" and record their step code; a step
// never keeps an interface it queried. Texts go to the filters as UTF-8 of at
// most 255 bytes (longer settings are cut at a character boundary).
#include <algorithm>
#include <cstring>

#include "ctrl_window.h"
#include "media_graph_internal.h"
#include "plat/sysinfo.h"
#include "plat/trace.h"
#include "property_access.h"

namespace quenlark {

using namespace plat;
using namespace quenlark::filters;
using graph::Query;
using graph::StepFailed;

namespace {

// Returns a new string, so a c_str() taken inside a call is valid only until that call's full
// expression ends.
std::string FilterText(const std::string& text) { return props::CutUtf8(text, 255); }

// A run of calls of one step: the first failure is traced under label with
// its code and ends the run (ok() turns false).
class Calls {
 public:
  // The label is kept as a bare pointer and the control by reference. Both must outlive the
  // object, which they do here because each step passes a string literal and keeps the object on
  // its own stack.
  Calls(CQuenlarkCtrl& c, const char* label) : c_(c), label_(label) {}
  // hr of method: false (after tracing and recording code) when it failed.
  bool Check(HRESULT hr, int code, const char* method) {
    // FAILED is true for negative codes only, so a positive success code such as S_FALSE counts as
    // success and the run goes on.
    if (FAILED(hr)) {
      StepFailed(c_, code, label_, method, hr);
      // result_ changes only here, so a step that returns result() after a false Check hands its
      // caller the exact code of the call that failed. Before that it reads S_OK.
      result_ = hr;
      return false;
    }
    return true;
  }
  // A call whose failure is only traced.
  void Trace(HRESULT hr, const char* method) {
    // result_ stays as it was and 0 goes in place of a step code, so a later result() does not
    // show this failure.
    if (FAILED(hr)) StepFailed(c_, 0, label_, method, hr);
  }
  HRESULT result() const { return result_; }

 private:
  CQuenlarkCtrl& c_;
  const char* label_;
  HRESULT result_ = S_OK;
};

// The two report intervals of the packet handlers: the status interval, and
// the synchronisation interval (10 s with synchronisation on but no period).
LONG StatusInterval(LONG show_stream_status) { return show_stream_status != 0 ? 5 : 0; }
LONG SyncInterval(LONG av_sync_mode, LONG av_sync_period_s) {
  return av_sync_mode == 1 && av_sync_period_s == 0 ? 10 : av_sync_period_s;
}

// A handle can outlive its window, so a handle that is not null is checked with IsWindow too.
bool WindowExists(HWND hwnd) { return hwnd && IsWindow(hwnd); }

// For example 1087 with step 16 gives 1072, and 7 with step 16 gives 0. Callers therefore test the
// result for > 0 before using it as a size. step must not be 0.
constexpr LONG RoundDown(LONG v, LONG step) { return v - v % step; }

}  // namespace

// ---- receivers -------------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::set_RtpReceiver() {
  if (!m_pRtpReceiver) return E_FAIL;
  {
    // The log interface is optional: its absence is recorded as code 30 and the step continues.
    // The inner scope releases the interface at once.
    ComPtr<IReceiverLog> log;
    const HRESULT hr = Query(m_pRtpReceiver.get(), IID_IReceiverLog, &log);
    if (FAILED(hr)) StepFailed(*this, 30, "RTP Receiver", "QueryInterface", hr);
  }
  ComPtr<IRtpReceiver> rx;
  HRESULT hr = Query(m_pRtpReceiver.get(), IID_IRtpReceiver, &rx);
  if (FAILED(hr)) return StepFailed(*this, 31, "RTP Receiver", "QueryInterface", hr);
  Calls calls(*this, "RTP Receiver");
  // Both sockets, the plain one and the shared one, are closed before any setting changes, so a
  // repeated run does not configure a receiver whose socket is still open. A failed close is
  // recorded but does not end the step.
  if (FAILED(hr = rx->close_Socket())) StepFailed(*this, 35, "RTP Receiver", "close_Socket", hr);
  if (FAILED(hr = rx->close_Socket(kSharedSocketId))) StepFailed(*this, 35, "RTP Receiver", "close_Socket", hr);
  // Only the value 1 selects the multicast path here, while the filter receives the setting
  // unchanged.
  const bool multicast = m_nMultiCastMode == 1;
  if (!calls.Check(rx->put_UseMulticastFlag(m_nMultiCastMode), 32, "put_UseMulticastFlag")) return calls.result();
  if (multicast) {
    if (!calls.Check(rx->put_IPAddress(FilterText(m_strMultiCastAddr).c_str()), 33, "put_IPAddress"))
      return calls.result();
    // This delay reaches the Play Back filter through set_PlayBack, so this step must run first
    // for the value to count. set_RtspReceiver may set it back to 0 when extra headers are in use.
    m_nVideoDelay = m_nAVSyncMode != 0 ? 100 : 0;
  } else {
    if (!calls.Check(rx->put_FixUDPPort(m_nFixUDPPort), 34, "put_FixUDPPort")) return calls.result();
    m_nVideoDelay = 0;
  }
  if (!calls.Check(rx->put_ReceivePort(m_nUDPPort), 34, "put_ReceivePort")) {
    // Code 10 is not one of the codes in NotifyCodeCarriesBlock, so lParam is a plain number and
    // nobody frees it.
    if (multicast && m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, 35);
    return calls.result();
  }
  // Transport method 5 uses the shared socket, but multicast overrides it and opens the receiver's
  // own socket.
  const bool shared = m_nTransMethod == 5 && !multicast;
  if (shared) {
    // The owner is set before open_Socket is called with the shared id.
    rx->put_SocketOwner(0, m_pRtpReceiver.get());
    hr = rx->open_Socket(kSharedSocketId);
  } else {
    hr = rx->open_Socket();
  }
  if (!calls.Check(hr, 35, "open_Socket")) {
    // Multicast posts 35 and a fixed port (m_nFixUDPPort 1) posts 36. In the remaining case err is
    // 0, so the failure is recorded but the window gets no message.
    const LPARAM err = multicast ? 35 : m_nFixUDPPort == 1 ? 36 : 0;
    if (err && m_hWnd) PostMessage(m_hWnd, WM_STREAM_NOTIFY, 10, err);
    return calls.result();
  }
  // 2 marks the shared socket and 1 the receiver's own. It is written only after a successful
  // open, so the early returns above leave the earlier value in place.
  m_nRtpSocketOpen = shared ? 2 : 1;
  return hr;
}

// Packs the header slots in use into consecutive entries and returns false when there are none.
// Slot 0 is never read. With a header count of 2 and slots 1, 3 and 4 in use, the entries come
// from slots 1 and 3. The clamp keeps a negative or too large count inside the entries array.
bool CQuenlarkCtrl::FillPlayExtParam(PlayExtParam* record) const {
  std::memset(record, 0, sizeof *record);
  const int wanted = std::clamp(m_nRtspHeaderCount, 0, PlayExtParam::kMaxEntries);
  for (std::size_t slot = 1; slot < m_rtspHeaders.size() && record->count < wanted; ++slot) {
    const RtspHeaderSlot& h = m_rtspHeaders[slot];
    if (!h.InUse()) continue;
    PlayExtParam::Entry& e = record->entries[record->count++];
    // The copy stops one byte short of the smaller array. As the memset above zeroed the record,
    // the last byte of the entry stays 0 and the text is always terminated, even when it is cut.
    std::memcpy(e.name, h.key, strnlen(h.key, std::min(sizeof h.key, sizeof e.name) - 1));
    std::memcpy(e.value, h.value, strnlen(h.value, std::min(sizeof h.value, sizeof e.value) - 1));
  }
  return record->count > 0;
}

// Sends the connection settings in a fixed order, then the optional path name and extra headers.
// The window handle goes over as it is at this moment, so a window created later is not known to
// the filter until the step runs again.
HRESULT CQuenlarkCtrl::set_RtspReceiver() {
  if (!m_pRTSPReceiver) return E_FAIL;
  ComPtr<IRtspReceiver> rx;
  const HRESULT hr = Query(m_pRTSPReceiver.get(), IID_IRtspReceiver, &rx);
  if (FAILED(hr)) return StepFailed(*this, 31, "RTSP Receiver", "QueryInterface", hr);
  Calls c(*this, "RTSP Receiver");
  // The || chain stops at the first failed Check, so no later setter is called after a failure.
  if (!c.Check(rx->put_RtspTransMethod(m_nTransMethod), 34, "put_RtspTransMethod") ||
      !c.Check(rx->put_RtspAudioMode(m_nAudioMode), 34, "put_RtspAudioMode") ||
      !c.Check(rx->put_RtspTimeOut(m_nRTSPTimeOut), 34, "put_RtspTimeOut") ||
      !c.Check(rx->put_RtspRetryCount(m_nRetryCount), 34, "put_RtspRetryCount") ||
      !c.Check(rx->put_RtspRetryTime(m_nRetryTime), 34, "put_RtspRetryTime"))
    return c.result();
  // Without a host the step fails with no trace line or step code. The settings sent above stay in
  // the filter.
  if (m_strRTSPDstHost.empty()) return E_FAIL;
  if (!c.Check(rx->put_RtspDstHost(FilterText(m_strRTSPDstHost).c_str()), 34, "put_RtspDstHost") ||
      !c.Check(rx->put_RtspPort(m_nRTSPPort), 34, "put_RtspPort") ||
      !c.Check(rx->put_RtspHttpPort(m_nHttpPort), 34, "put_RtspHttpPort") ||
      !c.Check(rx->put_RtspHealthCheckTime(m_nHealthCheckTime), 34, "put_RtspHealthCheckTime") ||
      !c.Check(rx->put_RtspMessagehWnd(m_hWnd), 34, "put_RtspMessagehWnd") ||
      !c.Check(rx->put_RtspAccessType(m_nAccessType), 34, "put_RtspAccessType") ||
      !c.Check(rx->put_RtspHttpProxyPort(m_nProxyPort), 34, "put_RtspHttpProxyPort") ||
      !c.Check(rx->put_RtspHttpProxyName(FilterText(m_strProxyName).c_str()), 34, "put_RtspHttpProxyName") ||
      !c.Check(rx->put_RtspImageFormat(m_nImageFormat), 34, "put_RtspHttpProxyName") ||
      !c.Check(rx->put_RtspSecurityMode(m_nRTSPScheme == 1 ? 1 : 0), 34, "put_RtspSecurityMode") ||
      !c.Check(rx->put_RtspIgnoreSSLError(m_nIgnoreSSLError), 34, "put_RtspIgnoreSSLError"))
    return c.result();
  // An empty path name is not sent at all, so the filter keeps whatever it had.
  if (!m_strRTSPPathName.empty() &&
      !c.Check(rx->put_RtspPathName(FilterText(m_strRTSPPathName).c_str()), 34, "put_RtspPathName"))
    return c.result();
  PlayExtParam record;
  // Extra headers also reset both delays to 0, which replaces the 100 that set_RtpReceiver may
  // have stored. Without headers the delays are left alone.
  if (FillPlayExtParam(&record)) {
    if (!c.Check(rx->put_PlayExtParam(&record), 34, "put_PlayExtParam")) return c.result();
    m_nVideoDelay = 0;
    m_nAudioDelay = 0;
  }
  return S_OK;
}

// Sends the host's headers again, or a single default header when there are none. "Range:
// npt=now-" is the RTSP form for playing from the live point onwards.
HRESULT CQuenlarkCtrl::set_RtspLiveRange() {
  ComPtr<IRtspReceiver> rx;
  HRESULT hr = Query(m_pRTSPReceiver.get(), IID_IRtspReceiver, &rx);
  if (FAILED(hr)) return hr;
  PlayExtParam record;
  if (!FillPlayExtParam(&record)) {
    record.count = 1;
    // The lengths 5 and 8 leave out the terminating zero. That works because FillPlayExtParam
    // zeroes the whole record even when it returns false.
    std::memcpy(record.entries[0].name, "Range", 5);
    std::memcpy(record.entries[0].value, "npt=now-", 8);
  }
  if (FAILED(hr = rx->put_PlayExtParam(&record))) return StepFailed(*this, 0, "RTSP Receiver", "put_PlayExtParam", hr);
  return hr;
}

HRESULT CQuenlarkCtrl::set_HTTPReceiver() {
  IHTTPReceiver* rx = m_pIHTTPReceiver;
  if (!rx) return E_FAIL;
  Calls c(*this, "HTTPReceiver");
  // An empty MPEG4PullUrl or ProxyName takes the JPEG player's (without a
  // player, the empty text).
  const std::string url =
      m_strMPEG4PullUrl.empty() && m_pJpegView ? m_pJpegView->GetJPEGPullUrl() : m_strMPEG4PullUrl;
  const std::string proxy = m_strProxyName.empty() && m_pJpegView ? m_pJpegView->GetProxyName() : m_strProxyName;
  if (!c.Check(rx->put_MPEG4Url(FilterText(url).c_str()), 0, "put_MPEG4Url") ||
      !c.Check(rx->put_MessagehWnd(m_hWnd), 0, "put_MessagehWnd") ||
      !c.Check(rx->put_HttpTimuout(m_nHttpTimeout), 0, "put_HttpTimuout") ||
      !c.Check(rx->put_RetryCount(m_nRetryCount), 0, "put_RetryCount") ||
      !c.Check(rx->put_AccessType(m_nAccessType), 0, "put_AccessType") ||
      !c.Check(rx->put_HttpPort(m_nHttpPort), 0, "put_HttpPort") ||
      !c.Check(rx->put_ProxyName(FilterText(proxy).c_str()), 0, "put_ProxyName") ||
      !c.Check(rx->put_ProxyPort(m_nProxyPort), 0, "put_ProxyPort") ||
      !c.Check(rx->put_UseRecordGapEvent(m_nUseRecordGapEvent), 0, "put_UseRecordGapEvent") ||
      !c.Check(rx->put_RecordGapTime(m_nRecordGapTime), 0, "put_RecordGapTime"))
    return c.result();
  // Not among the calls the settings table names: the wait between retries.
  c.Trace(rx->put_RetryTime(m_nRetryTime), "put_RetryTime");
  c.Trace(rx->put_FastPlay(m_dFastPlay), "put_FastPlay");
  c.Trace(rx->put_ExtendPullInterval(m_nExtendPullInterval), "put_ExtendPullInterval");
  c.Trace(rx->put_ShowMode(m_nShowMode), "put_ShowMode");
  const HRESULT hr = rx->put_SyncPlayAdjust(m_dSyncPlayAdjust);
  c.Trace(hr, "put_SyncPlayAdjust");
  return hr;
}

// The results of the first four setters are dropped, and put_SyncPlayAdjust alone decides the
// outcome.
HRESULT CQuenlarkCtrl::set_R3IReceiver() {
  IR3IFileReader* rx = m_pIR3IFileReader;
  if (!rx) return E_FAIL;
  rx->put_FastPlay(m_dFastPlay);
  rx->put_ShowMode(m_nShowMode);
  rx->put_RecordGapTime(m_nRecordGapTime);
  rx->put_UseRecordGapEvent(m_nUseRecordGapEvent);
  const HRESULT hr = rx->put_SyncPlayAdjust(m_dSyncPlayAdjust);
  if (FAILED(hr)) return StepFailed(*this, 0, "IR3IFileReader", "set_R3IReceiver", hr);
  return hr;
}

// ---- packet handlers ---------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::set_Rph() {
  IMP4RTPRPH* rph = m_pIMP4RTPRPH;
  if (!rph) return E_FAIL;
  Calls c(*this, "RTP RPH");
  if (!c.Check(rph->put_PayloadType(96), 39, "put_PayloadType") ||
      !c.Check(rph->put_MaxQueuingCount(500), 12, "put_MaxQueuingCount") ||
      !c.Check(rph->put_MinQueuingCount(250), 12, "put_MinQueuingCount") ||
      !c.Check(rph->put_ReceiveWaitTime(m_nReceiveWaitTime), 12, "put_ReceiveWaitTime"))
    return c.result();
  if (WindowExists(m_hWnd) && !c.Check(rph->SetWindowHandle(m_hWnd), 12, "SetWindowHandle")) return c.result();
  rph->put_StatusReportInterval(StatusInterval(m_nShowStreamStatus));
  const HRESULT hr = rph->put_SyncReportInterval(SyncInterval(m_nAVSyncMode, m_nAVSyncPeriod_s));
  return c.Check(hr, 12, "put_SyncReportInterval") ? hr : c.result();
}

HRESULT CQuenlarkCtrl::set_H264Rph() {
  ComPtr<IH264Rph> rph;
  HRESULT hr = Query(m_pH264Rph.get(), IID_IH264Rph, &rph);
  if (FAILED(hr)) return m_pH264Rph ? StepFailed(*this, 41, "H264 RTP RPH", "put_PayloadType", hr) : E_FAIL;
  Calls c(*this, "H264 RTP RPH");
  if (!c.Check(rph->put_PayloadType(98), 39, "put_PayloadType") ||
      !c.Check(rph->put_Timeout(0), 12, "put_Timeout") ||
      !c.Check(rph->put_MaxQueuingCount(5000), 12, "put_MaxQueuingCount") ||
      !c.Check(rph->put_MinQueuingCount(50), 12, "put_MinQueuingCount") ||
      !c.Check(rph->put_StripStartCodeFlag(0), 12, "put_StripStartCodeFlag") ||
      !c.Check(rph->set_OutputTSMode(2), 12, "set_OutputTSMode") ||
      !c.Check(rph->set_TSCorrection(1.0), 12, "set_TSCorrection") ||
      !c.Check(rph->set_ReadAdditionalInfoMode(1), 12, "set_ReadAdditionalInfoMode") ||
      !c.Check(rph->put_ReceiveWaitTime(m_nReceiveWaitTime), 12, "put_ReceiveWaitTime"))
    return c.result();
  if (WindowExists(m_hWnd) && !c.Check(rph->SetWindowHandle(m_hWnd), 12, "SetWindowHandle")) return c.result();
  rph->put_StatusReportInterval(StatusInterval(m_nShowStreamStatus));
  rph->put_SyncReportInterval(SyncInterval(m_nAVSyncMode, m_nAVSyncPeriod_s));
  rph->put_AVSyncMode(m_nAVSyncMode);
  if (FAILED(hr = rph->put_LatencyMode(0))) return hr;
  if (!c.Check(rph->put_MotionCountMode(1), 12, "put_MotionCountMode")) return c.result();
  hr = rph->put_DelayRecoveryMode(m_nH264DelayRecoveryMode);
  return c.Check(hr, 12, "put_DelayRecoveryMode") ? hr : c.result();
}

// ---- decoders ---------------------------------------------------------------------------------------

SIZE CQuenlarkCtrl::Mpeg4OutputRect(LONG dec_width, LONG dec_height, LONG view_width, LONG view_height) {
  // The host's decode size wins when both sides are set and still positive after rounding: 1000 x
  // 700 gives 992 x 688. A size of 8 x 8 rounds to 0 and falls through to the view size.
  const LONG w = RoundDown(dec_width, 16), h = RoundDown(dec_height, 16);
  if (dec_width != 0 && dec_height != 0 && w > 0 && h > 0) return SIZE{w, h};
  // One side over its limit is enough, so a 700 x 300 view gives 640 x 480. A 330 x 250 view gives
  // 320 x 240, and a 10 x 10 view rounds to 0 and ends at 640 x 480 again.
  if (view_width > 640 || view_height > 480) return SIZE{640, 480};
  const LONG vw = RoundDown(view_width, 16), vh = RoundDown(view_height, 16);
  return vw > 0 && vh > 0 ? SIZE{vw, vh} : SIZE{640, 480};
}

// Decoder type 2 gets half the processors, but only from 4 to 16 of them: 4 gives 2 threads, 8
// gives 4 and 16 gives 8. With 2 or 32 processors, or another decoder type, the result is 1.
LONG CQuenlarkCtrl::H264ThreadCount(LONG decoder_type, int processors) {
  return decoder_type == 2 && processors >= 4 && processors <= 16 ? processors / 2 : 1;
}

HRESULT CQuenlarkCtrl::set_Decoder() {
  if (!m_pMpegDecoder) return E_FAIL;
  // Both decoder classes answer the same interfaces; m_nMpegDecoderClass
  // tells which one this is.
  {
    // As with the receiver's log, a missing interface is recorded and does not end the step.
    ComPtr<IDecoderLog> log;
    const HRESULT hr = Query(m_pMpegDecoder.get(), IID_IDecoderLog, &log);
    if (FAILED(hr)) StepFailed(*this, 44, "MPEG4 Decorder", "QueryInterface", hr);
  }
  ComPtr<IMpeg4Decoder> dec;
  HRESULT hr = Query(m_pMpegDecoder.get(), IID_IMpeg4Decoder, &dec);
  if (FAILED(hr)) return StepFailed(*this, 48, "MPEG4 Decorder", "QueryInterface", hr);
  Calls c(*this, "MPEG4 Decorder");
  const SIZE rect = Mpeg4OutputRect(m_nMPEG4DecWidth, m_nMPEG4DecHeight, m_nViewWidth, m_nViewHeight);
  if (!c.Check(dec->put_OutputRectMode(1), 45, "put_OutputRectMode") ||
      !c.Check(dec->put_OutputRect(rect.cx, rect.cy), 46, "put_OutputRect"))
    return c.result();
  // The size is read back after put_OutputRect, because the filter's answer and not the requested
  // rectangle becomes the image size. If the call fails or a side is not positive, the old size
  // stays.
  LONG w = 0, h = 0;
  if (SUCCEEDED(dec->get_OutputSize(&w, &h)) && w > 0 && h > 0) {
    // Width and height change together under the frame lock, so a reader that holds it never sees
    // one new and one old value. The filter is called before the lock is taken.
    AutoLock lock(m_csFrame);
    m_nImageWidth = w;
    m_nImageHeight = h;
  }
  hr = dec->put_FlipFlapMode(1);
  return c.Check(hr, 47, "put_FlipFlapMode") ? hr : c.result();
}

HRESULT CQuenlarkCtrl::set_H264Decorder() {
  if (!m_pH264Dec) return E_FAIL;
  {
    // This interface is optional, and unlike the other queries its absence leaves no trace line or
    // step code.
    ComPtr<IZRTK264DecodeFilter3A> range;
    if (SUCCEEDED(Query(m_pH264Dec.get(), IID_IZRTK264DecodeFilter3A, &range))) {
      OutputDebugString("IID_IZRTK264DecodeFilter3A");
      range->put_ColorRangeMode(m_nH264ColorRangeMode);
    }
  }
  ComPtr<IDecoder3> dec3;
  // The result is kept because a missing Decoder3 is reported only at the end of the step, after
  // the settings that do not need it.
  const HRESULT dec3_hr = Query(m_pH264Dec.get(), IID_IDecoder3, &dec3);
  ComPtr<IH264Decoder> dec;
  HRESULT hr = Query(m_pH264Dec.get(), IID_IH264Decoder, &dec);
  if (FAILED(hr)) return StepFailed(*this, 48, "H264 Decorder", "QueryInterface", hr);
  Calls c(*this, "H264 Decorder");
  if (!c.Check(dec->put_OutputRectMode(1), 45, "put_OutputRectMode")) return c.result();
  // The output rectangle: the host's size (even), else the large mode of
  // Decoder3, else by the view width.
  const LONG w = RoundDown(m_nMPEG4DecWidth, 2), h = RoundDown(m_nMPEG4DecHeight, 2);
  // An odd size is made even, so 1281 x 721 becomes 1280 x 720. If a side is 0, or becomes 0 as 1
  // does, the next branch decides.
  if (m_nMPEG4DecWidth != 0 && m_nMPEG4DecHeight != 0 && w > 0 && h > 0) {
    hr = dec->put_OutputRect(w, h);
  } else if (dec3) {
    // With Decoder3 the rectangle is 2048 x 1536 whatever the view size, and the large mode is
    // switched on before that size is asked for.
    dec3->put_LargeOutputMode(1);
    hr = dec3->put_OutputRect(2048, 1536);
  } else if (m_nViewWidth > 640) {
    // Only the width is tested here. A view 640 wide and 1000 high goes to the last branch and
    // keeps its own size.
    hr = dec->put_OutputRect(1920, 1080);
  } else {
    const LONG vw = RoundDown(m_nViewWidth, 2), vh = RoundDown(m_nViewHeight, 2);
    hr = vw > 0 && vh > 0 ? dec->put_OutputRect(vw, vh) : dec->put_OutputRect(640, 480);
  }
  // One check covers every branch above, so each of them must leave its result in hr.
  if (!c.Check(hr, 46, "put_OutputRect")) return c.result();
  LONG ow = 0, oh = 0;
  if (SUCCEEDED(dec->get_OutputSize(&ow, &oh)) && ow > 0 && oh > 0) {
    AutoLock lock(m_csFrame);
    m_nImageWidth = ow;
    m_nImageHeight = oh;
  }
  // Of the two output formats set here, RGB32 is switched on and YV12 off. Any failure in this
  // chain is recorded as code 47, and only the method name in the trace tells which call it was.
  if (!c.Check(dec->put_FlipFlapMode(1), 47, "put_FlipFlapMode") ||
      !c.Check(dec->set_SupportOutputFormat_RGB32(1), 47, "set_SupportOutputFormat_RGB32") ||
      !c.Check(dec->set_SupportOutputFormat_YV12(0), 47, "set_SupportOutputFormat_YV12") ||
      !c.Check(dec->set_FrameIntervalTime(0), 47, "set_FrameIntervalTime") ||
      !c.Check(dec->set_InterpolationMode(1), 47, "set_InterpolationMode") ||
      !c.Check(dec->set_DPBSize(0), 47, "set_DPBSize") ||
      !c.Check(dec->set_FilterMode(1), 47, "set_FilterMode") ||
      !c.Check(dec->set_EndOfInputDecodeMode(1), 47, "set_EndOfInputDecodeMode") ||
      !c.Check(dec->set_DecErrorCheck1(m_nH264DecoderErrorMode1), 47, "set_DecErrorCheck1") ||
      !c.Check(dec->set_DecErrorCheck2(m_nH264DecoderErrorMode2), 47, "set_DecErrorCheck2") ||
      !c.Check(dec->set_ThreadNum(H264ThreadCount(m_nH264DecoderType, GetNumberOfProcessors())), 47,
               "set_ThreadNum"))
    return c.result();
  // The interface is released here, so nothing below may use dec.
  dec.Reset();
  if (dec3) {
    // A host count of 0 or less leaves the filter's own buffer count. With synchronisation on, 10
    // replaces any positive count.
    if (m_nDecodeBufferCount > 0) dec3->put_DecodeBufferCount(m_nAVSyncMode != 0 ? 10 : m_nDecodeBufferCount);
  } else {
    // A decoder without Decoder3 is recorded with the query result saved above, yet the step still
    // succeeds.
    StepFailed(*this, 48, "H264 Decorder3", "QueryInterface", dec3_hr);
  }
  return S_OK;
}

// ---- Play Back --------------------------------------------------------------------------------------------

HRESULT CQuenlarkCtrl::set_PlayBack() {
  // A missing IPlayBack interface is only traced and the timing is still set, because that goes
  // through another interface. A failed put_FrameRate, however, returns before the timing is
  // touched.
  if (!m_pPlayBack) return E_FAIL;
  ComPtr<IPlayBack> pb;
  HRESULT hr = Query(m_pPlayBack.get(), IID_IPlayBack, &pb);
  if (FAILED(hr)) {
    StepFailed(*this, 0, "PLAY BACK", "QueryInterface", hr);
  } else {
    // m_nMaxViewRate holds MaxViewRate / 10.
    if (FAILED(hr = pb->put_FrameRate(m_nMaxViewRate))) return StepFailed(*this, 0, "PLAY BACK", "put_FrameRate", hr);
    pb->put_MessagehWnd(m_hWnd);
    pb->put_AVSyncMode(m_nAVSyncMode);
    // The delay is whatever the receiver steps left in m_nVideoDelay, so they must run before this
    // one.
    pb->put_VideoDelay(m_nVideoDelay);
  }
  // The count -1 lets set_TimingControl choose the buffer count by image format. Its result
  // becomes the result of this step.
  return set_TimingControl(m_nMPEG4FluctionCtrl, -1);
}

// Derives the timing values from the buffer count. For count 10 without synchronisation, x is 8, f
// is 0.91, t is (5 + 1) * 350000 = 2100000, a is 6 (from 6.5) and b is 3 (from 3.5).
CQuenlarkCtrl::TimingNumbers CQuenlarkCtrl::ComputeTiming(LONG count, LONG av_sync_mode) {
  TimingNumbers n{};
  // Without synchronisation the start threshold stays below the buffer count: 5 gives 3 and 4
  // gives 3 as well.
  n.x = av_sync_mode != 0 ? 10 : count > 4 ? count - 2 : count - 1;
  // The test for 0 avoids a division by zero.
  n.f = count != 0 ? (static_cast<float>(count) - 0.9f) / static_cast<float>(count) : 0.0f;
  // count / 2 is an integer division, so 4 and 5 buffers give the same 1050000.
  n.t = (static_cast<LONGLONG>(count / 2) + 1) * 350000;
  n.a = static_cast<LONG>(count * 0.75 - 1.0);
  n.b = static_cast<LONG>(count * 0.35);
  return n;
}

// Applies one of three timing modes. A count of -1 means 10 for image format 1 and the decode
// buffer count for format 2. For other formats it returns S_OK and leaves the filter untouched.
HRESULT CQuenlarkCtrl::set_TimingControl(LONG mode, LONG count) {
  if (!m_pPlayBack) return E_FAIL;
  if (count == -1) {
    if (m_nImageFormat == 1)
      count = 10;
    else if (m_nImageFormat == 2)
      count = m_nDecodeBufferCount;
    else
      return S_OK;
  }
  const TimingNumbers n = ComputeTiming(count, m_nAVSyncMode);
  // With one buffer or none, the start threshold without synchronisation would be 0 or negative,
  // so such a count forces mode 0, which uses none of the computed numbers.
  if (count <= 1) mode = 0;
  ComPtr<ITimingControl> tc;
  const HRESULT hr = Query(m_pPlayBack.get(), IID_ITimingControl, &tc);
  if (FAILED(hr)) return StepFailed(*this, 0, "PLAY BACK", "QueryInterface", hr);
  // With synchronisation on, the latency is fixed and no longer depends on the count.
  const LONGLONG latency = m_nAVSyncMode != 0 ? 3300000LL : n.t;
  // Mode 2 enables both speeding up and slowing down. With 10 buffers the thresholds are 6 for
  // speeding up and 3 for slowing down. The results of the setters are not checked in any mode.
  if (mode == 2) {
    tc->put_TimingMode(2);
    tc->put_TargetLatency(latency);
    tc->put_LatencyControlMode(2);
    tc->put_DropMode(0);
    tc->put_SkipMode(0);
    tc->put_SpeedUpEnable(1);
    tc->put_SpeedUpThreshold(n.a);
    tc->put_SpeedUpPeriod(1000);
    tc->put_SlowDownEnable(1);
    tc->put_SlowDownThreshold(n.b);
    tc->put_SlowDownPeriod(2000);
  } else if (mode == 1) {
    // Both speed corrections are off in mode 1, so their thresholds and periods are not sent.
    tc->put_TimingMode(1);
    tc->put_TargetLatency(latency);
    tc->put_LatencyControlMode(0);
    tc->put_DropMode(0);
    tc->put_SkipMode(0);
    tc->put_SpeedUpEnable(0);
    tc->put_SlowDownEnable(0);
  } else {
    // Any mode other than 1 or 2 ends here, before the rate factor, buffer count and start
    // threshold are sent.
    tc->put_TimingMode(0);
    return S_OK;
  }
  // Modes 1 and 2 share these last settings. x is 10 with synchronisation on, even if count is
  // smaller.
  tc->put_RateFactor(static_cast<double>(n.f));
  tc->put_BufferCount(count);
  tc->put_StartThreshold(n.x);
  return S_OK;
}

}  // namespace quenlark
