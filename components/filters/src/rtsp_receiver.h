// The RTSP receiver: runs its own RTSP session with the camera and delivers
// the RTP packets of the video (and, with audio mode 1, the audio) media on
// its output pins "Video" and "Audio", one whole packet a sample, as the RTP
// receiver does.
//
// Transport method 3 receives RTP over UDP on a port pair of its own; 4 takes
// it interleaved in the RTSP connection; with access type 2 the connection is
// an HTTP tunnel (a GET carrying the camera's replies and the RTP, a POST
// carrying the requests) opened through the named proxy to the camera's HTTP
// port. With security mode 1 those connections run TLS (the certificate is
// checked against the system's authorities and the host unless certificate
// errors are to be ignored); with access type 2 and a proxy they then reach
// the camera through a CONNECT tunnel of the proxy, TLS inside it (the HTTP
// tunnel's two connections of method 4, or method 3's RTSP connection).
// StartSession starts the session thread and returns: it connects,
// DESCRIBEs (each output's first packet of the session carries its media's
// SDP section as an attached FORMAT_RtpSdp type), SETUPs the media, PLAYs with the extra headers (else
// "Range: npt=now-"), then reads the connection and the UDP sockets, sends a
// keep-alive every health-check interval (none for 0), answers the
// camera's requests and sends RTCP receiver reports of each media (RFC 3550:
// loss, jitter, LSR/DLSR of the camera's sender reports; 2.5 s after PLAY,
// then every 5 s randomised) to the RTCP port of the SETUP or on the media's
// odd interleaved channel. A setup or connection failure posts stream notification
// 10 with one of the kErrRtspReceiver... codes (filters.h) and is retried
// after the retry time, at most the retry count times (-1: without end). PauseSession and
// put_PlayExtParam (while playing or paused) have the session thread send
// PAUSE or PLAY and wait for the reply, at most the time-out. StopSession
// sends TEARDOWN and ends the thread.
//
// Credentials come from the process's store (plat::FindCredentials) for the
// destination host and RTSP port; they answer Basic and Digest challenges,
// are never traced and are zeroed when freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"

namespace quenlark::filters {

class RtspReceiverFilter : public RtpPacketSource, public IRtspReceiver, public IReceiverLog {
 public:
  RtspReceiverFilter();
  ~RtspReceiverFilter() override;
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  // IRtspReceiver
  HRESULT put_RtspTransMethod(LONG trans_method) override;
  HRESULT put_RtspAudioMode(LONG audio_mode) override;
  HRESULT put_RtspTimeOut(LONG seconds) override;
  HRESULT put_RtspRetryCount(LONG count) override;
  HRESULT put_RtspRetryTime(LONG seconds) override;
  HRESULT put_RtspDstHost(const char* host) override;
  HRESULT put_RtspPort(LONG port) override;
  HRESULT put_RtspHttpPort(LONG port) override;
  HRESULT put_RtspHealthCheckTime(LONG seconds) override;
  HRESULT put_RtspMessagehWnd(HWND window) override;
  HRESULT put_RtspAccessType(LONG access_type) override;
  HRESULT put_RtspHttpProxyPort(LONG port) override;
  HRESULT put_RtspHttpProxyName(const char* name) override;
  HRESULT put_RtspImageFormat(LONG image_format) override;
  HRESULT put_RtspSecurityMode(LONG secure) override;
  HRESULT put_RtspIgnoreSSLError(LONG ignore) override;
  HRESULT put_RtspPathName(const char* path) override;
  HRESULT put_PlayExtParam(const PlayExtParam* param) override;
  HRESULT StartSession() override;
  HRESULT PauseSession() override;
  HRESULT StopSession() override;

  // Filter hooks. OnActive takes the queue bounds of the filters behind the
  // pins (IRtpQueueBounds): each output's UDP reorder window and the queue
  // of packets waiting for its pin's thread (the oldest dropped beyond).
  HRESULT OnActive() override;
  HRESULT FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) override;

  struct Settings {
    LONG trans_method = 4;
    LONG audio_mode = 0;
    LONG timeout_s = 10;
    LONG retry_count = 2;  // -1: retry without end
    LONG retry_time_s = 10;
    std::string host;
    LONG rtsp_port = 554;
    LONG http_port = 80;
    LONG health_check_s = 30;
    LONG access_type = 0;
    LONG proxy_port = 80;
    std::string proxy_name;
    LONG secure = 0;  // 1: TLS on the RTSP connection (or on a direct tunnel's two)
    LONG image_format = 0;  // the video section set up: 1 MPEG-4's, 2 H.264's, else the first
    LONG ignore_cert_errors = 0;
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> play_headers;
  };
  class Session;

 private:
  // Packets of one output, filled by the session thread.
  struct Queue {
    std::deque<std::vector<uint8_t>> packets;
    std::string description;  // the session's SDP section, for the next packet out
    size_t bound = kQueuePackets;  // packets at most
  };
  void Deliver(int media, std::vector<uint8_t> packet);
  // A new session's description of media; attached to its next packet.
  void Describe(int media, std::string description);
  void StopSessionThread();
  friend class Session;

  std::mutex lock_;  // settings, queues, session_
  std::condition_variable queued_;
  Settings settings_;
  std::atomic<HWND> window_{nullptr};
  Queue queues_[2];  // video, audio
  std::atomic<size_t> reorder_bound_[2]{kReorderPackets, kReorderPackets};  // read by the session thread
  std::unique_ptr<Session> session_;
  plat::SourceStream video_{*this, "Video"};
  plat::SourceStream audio_{*this, "Audio"};
};

}  // namespace quenlark::filters
