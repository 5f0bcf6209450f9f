// CtrlTestApi: what tests and benchmarks may reach of a CQuenlarkCtrl beyond
// its interfaces. Settings go through IDispatch (or the vtable of
// IQuenlarkCtrl), pictures through IQuenlarkTestPicture, the window through
// IOleInPlaceObject; this class adds read-only views of state no member
// reports, the workers the control owns, and a few seams (a fake player,
// shorter timer periods, a clock) named for what they stand in for. Call it
// on the thread that owns the control; each view takes the lock that guards
// what it reads.
#pragma once

#include <array>
#include <string>

#include "plat/sysinfo.h"
#include "quenlark_ctrl.h"
#include "sample_grabber_cb.h"

namespace quenlark {

class CtrlTestApi {
 public:
  explicit CtrlTestApi(CQuenlarkCtrl& control) : c_(control) {}
  explicit CtrlTestApi(IQuenlarkCtrl* control) : c_(*static_cast<CQuenlarkCtrl*>(control)) {}

  // ---- seams ----
  // The JPEG commands go to port instead of the player (nullptr: the player).
  void SetJpegPort(IJpegPlayerPort* port) { c_.m_pJpegPortOverride = port; }
  // Replaces the player pointer (nullptr: as between a window destruction and
  // the next activation) and returns the one it held; the caller puts it back.
  media::CJpegView* SwapJpegPlayer(media::CJpegView* player) {
    media::CJpegView* old = c_.m_pJpegView;
    c_.m_pJpegView = player;
    return old;
  }
  // Timer 7's period and the pause between its StopLive and StartLive.
  void SetPushWatchdogTiming(UINT period_ms, DWORD restart_pause_ms) {
    c_.m_nPushWatchdogPeriod_ms = period_ms;
    c_.m_nPushRestartPause_ms = restart_pause_ms;
  }
  void SetPushRestartPause(DWORD restart_pause_ms) { c_.m_nPushRestartPause_ms = restart_pause_ms; }
  // The clock MPEG4OneView measures its limit with.
  void SetOneViewClock(DWORD (*clock_ms)()) { c_.m_pOneViewClock_ms = clock_ms; }
  // Stands in for the separate view window: the window pictures go to in
  // view modes 1 to 4 (nullptr, mode 0: the control window).
  void SetViewWindow(HWND view, int mode) {
    c_.m_hViewWnd = view;
    c_.m_nViewMode = mode;
  }
  // Stands in for a running graph of kind (0: none) where a test needs the
  // refusals of a running graph without building one.
  void SetRunningGraphKind(int kind) {
    AutoLock lock(c_.m_csFrame);
    c_.m_nRunningGraph = kind;
  }
  // The decoded picture size the grabber callback falls back on.
  void SetDecodedSize(LONG width, LONG height) {
    AutoLock lock(c_.m_csFrame);
    c_.m_nImageWidth = width, c_.m_nImageHeight = height;
  }
  // The grabber callback's stop flag (1: it draws nothing).
  void SetGrabberStop(int stop) {
    c_.m_nGrabberStop = stop;
    c_.m_csFrame.Wake();
  }
  // A transport the property refuses, for the graph's branch without a source.
  void ForceTransMethod(LONG trans_method) { c_.m_nTransMethod = trans_method; }
  // Forgets the last failed graph step.
  void ClearGraphStep() { c_.m_nGraphStep = 0; }

  // ---- the owned workers (nullptr while absent) ----
  media::CJpegView* JpegPlayer() const { return c_.m_pJpegView; }
  media::CMpeg4Live* Mpeg4Live() const { return c_.m_pMpeg4Live; }
  CSampleGrabberCB* SampleGrabberCB() const { return c_.m_pSampleGrabberCB; }
  filters::IMP4RTPRPH* Mpeg4Handler() const { return c_.m_pIMP4RTPRPH; }

  // ---- views ----
  // Decoder threads the H.264 graph is given on this machine.
  LONG H264DecoderThreads() const {
    return CQuenlarkCtrl::H264ThreadCount(c_.m_nH264DecoderType, plat::GetNumberOfProcessors());
  }
  HWND Window() const { return c_.m_hWnd; }
  HWND ViewWindow() const { return c_.m_hViewWnd; }
  bool WindowOnly() const { return c_.m_bWindowOnly; }
  const std::array<UINT, 6>& DnDFormats() const { return c_.m_cfDnD; }
  SIZE ClientSize() const { return {c_.m_nClientWidth, c_.m_nClientHeight}; }
  bool WakeSignalled() const { return c_.m_evWake.IsSignalled(); }
  int HealthCheck() const { return c_.m_nHealthCheck; }
  int RtspHeaderCount() const { return c_.m_nRtspHeaderCount; }
  LONG VideoDelay() const { return c_.m_nVideoDelay; }
  // The audio delay value the receiver steps and ReStartLive set (no filter
  // takes it).
  LONG AudioDelay() const { return c_.m_nAudioDelay; }
  // The stored UDPPort (get_UDPPort asks the RTP receiver while one exists).
  LONG UdpPortSetting() const { return c_.m_nUDPPort; }

  // The drawing state, under the frame lock.
  struct Geometry {
    double zoom;
    POINT offset;
    LONG view_width_pos, view_width;
    LONG visible_right, visible_bottom;
    LONG decoded_width, decoded_height;  // the decoded picture
    LONG picture_width, picture_height;  // the last picture drawn
    LONG max_view_rate_fps;  // MaxViewRate / 10 as the status shows it
  };
  Geometry GetGeometry() const {
    AutoLock lock(c_.m_csFrame);
    return {c_.m_dZoom,          c_.m_ptImageOffset,     c_.m_nViewWidthPos,  c_.m_nViewWidth,
            c_.m_nVisibleRight,  c_.m_nVisibleBottom,    c_.m_nImageWidth,    c_.m_nImageHeight,
            c_.m_nPictureWidth,  c_.m_nPictureHeight,    c_.m_nMaxViewRate};
  }
  // The stream status counters, under the frame lock.
  CQuenlarkCtrl::StreamStatus GetStreamStatus() const {
    AutoLock lock(c_.m_csFrame);
    return c_.m_status;
  }
  // The back buffer (the stretched picture and its overlays); read it under
  // FrameLock().
  plat::HBITMAP BackBuffer() const { return c_.m_hBackBuffer; }
  plat::CriticalSection& FrameLock() const { return c_.m_csFrame; }

  // The graph: the build flags, and the names of the filter, pin and
  // interface members that hold something ("" when nothing is held).
  struct GraphState {
    int built, built_kind, step, mpeg_decoder_class, rtp_socket_open, grabber_stop;
  };
  GraphState GetGraphState() const {
    return {c_.m_nGraphBuilt, c_.m_nBuiltKind, c_.m_nGraphStep, c_.m_nMpegDecoderClass, c_.m_nRtpSocketOpen,
            c_.m_nGrabberStop.load()};
  }
  std::string HeldGraphParts() const;
  plat::IPin* GrabberOutputPin() const { return c_.m_pSampleGrabberOutputPin.get(); }
  plat::IPin* RendererInputPin() const { return c_.m_pRenderInputPin.get(); }
  plat::IPin* RtspAudioPin() const { return c_.m_pRTSPReceiverOutputPin_Audio.get(); }
  plat::IPin* AudioDecoderOutputPin() const { return c_.m_pAudioDecoderOutputPin.get(); }
  // The graph manager, where a test stands in for a graph that fails a step.
  plat::IGraphBuilder* Graph() const { return c_.m_pGraph.get(); }

 private:
  CQuenlarkCtrl& c_;
};

inline std::string CtrlTestApi::HeldGraphParts() const {
  std::string held;
  auto note = [&](bool present, const char* name) {
    if (present) held += held.empty() ? name : std::string(" ") + name;
  };
#define QUENLARK_HELD(m) note(static_cast<bool>(c_.m), #m)
  QUENLARK_HELD(m_pGraph);
  QUENLARK_HELD(m_pMediaControl);
  QUENLARK_HELD(m_pRtpReceiver);
  QUENLARK_HELD(m_pRTSPReceiver);
  QUENLARK_HELD(m_pHttpReceiver);
  QUENLARK_HELD(m_pR3iReceiver);
  QUENLARK_HELD(m_pRtpRph1);
  QUENLARK_HELD(m_pRtpRph2);
  QUENLARK_HELD(m_pRtpRph3);
  QUENLARK_HELD(m_pH264Rph);
  QUENLARK_HELD(m_pMpegDecoder);
  QUENLARK_HELD(m_pH264Dec);
  QUENLARK_HELD(m_pPlayBack);
  QUENLARK_HELD(m_pRender);
  QUENLARK_HELD(m_pSampleGrabber);
  QUENLARK_HELD(m_pISampleGrabber);
  QUENLARK_HELD(m_pRtpReceiverOutputPin);
  QUENLARK_HELD(m_pRTSPReceiverOutputPin_Video);
  QUENLARK_HELD(m_pRTSPReceiverOutputPin_Audio);
  QUENLARK_HELD(m_pAudioRtpReceiver);
  QUENLARK_HELD(m_pAudioRph);
  QUENLARK_HELD(m_pAudioDecoder);
  QUENLARK_HELD(m_pAudioRender);
  QUENLARK_HELD(m_pIBasicAudio);
  QUENLARK_HELD(m_pAudioReceiverOutputPin);
  QUENLARK_HELD(m_pAudioRphInputPin);
  QUENLARK_HELD(m_pAudioRphOutputPin);
  QUENLARK_HELD(m_pAudioDecoderInputPin);
  QUENLARK_HELD(m_pAudioDecoderOutputPin);
  QUENLARK_HELD(m_pAudioRenderInputPin);
  QUENLARK_HELD(m_pHttpReceiverOutputPin);
  QUENLARK_HELD(m_pR3iReceiverOutputPin);
  QUENLARK_HELD(m_pRtpRphInputPin1);
  QUENLARK_HELD(m_pRtpRphInputPin2);
  QUENLARK_HELD(m_pRtpRphInputPin3);
  QUENLARK_HELD(m_pRtpRphOutputPin);
  QUENLARK_HELD(m_pH264RphInputPin);
  QUENLARK_HELD(m_pH264RphOutputPin);
  QUENLARK_HELD(m_pMpegDecoderInputPin);
  QUENLARK_HELD(m_pMpegDecoderOutputPin);
  QUENLARK_HELD(m_pH264DecInputPin);
  QUENLARK_HELD(m_pH264DecOutputPin);
  QUENLARK_HELD(m_pPlayBackInputPin);
  QUENLARK_HELD(m_pPlayBackOutputPin);
  QUENLARK_HELD(m_pSampleGrabberInputPin);
  QUENLARK_HELD(m_pSampleGrabberOutputPin);
  QUENLARK_HELD(m_pRenderInputPin);
  QUENLARK_HELD(m_pIMP4RTPRPH);
  QUENLARK_HELD(m_pIH264Rph);
  QUENLARK_HELD(m_pIHTTPReceiver);
  QUENLARK_HELD(m_pIR3IFileReader);
#undef QUENLARK_HELD
  return held;
}

}  // namespace quenlark
