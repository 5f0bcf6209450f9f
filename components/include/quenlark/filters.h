// The faces of the media filters: their class identifiers and the private
// interfaces through which the control configures and commands them.
//
// Each filter is a COM class created in-process by its class identifier; the
// media graph then finds its pins and connects them (source -> packet handler
// -> decoder -> Play Back -> Sample Grabber -> Null Renderer; a second chain for
// audio). What flows between the pins is listed in plat/media_types.h.
//
// Conventions of every interface here (objects are destroyed through Release,
// so destructors are protected):
// - Every method returns an HRESULT; only a negative result is a failure. The
//   stepping commands of the playback receivers return -2 when the picture
//   must come from elsewhere (noted).
// - Getters write through out-pointers; a null out-pointer gives E_POINTER.
// - Texts are 8-bit, zero-terminated, at most 255 bytes (longer: E_INVALIDARG).
//   A text a filter writes goes into the caller's buffer of the stated size,
//   zero-terminated and cut to fit.
// - A filter given the control's window handle posts stream notifications to it
//   (WM_USER + 1; among them 110 "a picture arrived" and 111 "the live stream
//   went off"), and stops posting once its graph is stopped.
// - Methods are called on the control's window thread; filters do their own
//   streaming on threads of their own.
#pragma once

#include <cstddef>

#include "plat/com_base.h"
#include "plat/media_types.h"
#include "plat/surface.h"
#include "plat/types.h"

namespace quenlark::filters {

using plat::HRESULT;
using plat::HWND;
using plat::LONG;
using plat::LONGLONG;
using plat::NamedGuid;
using plat::ULONGLONG;

// ---------------------------------------------------------------------------
// Class identifiers.

// video RTP receiver
inline constexpr plat::CLSID CLSID_RtpReceiver{0xD7106B81, 0x505E, 0x4F43, {0xAD, 0x6D, 0xB9, 0x21, 0x6B, 0x96, 0x44, 0x0A}};
// its audio twin
inline constexpr plat::CLSID CLSID_AudioRtpReceiver{0x7CC8F9A9, 0x3B2B, 0x4E92, {0xBA, 0x9B, 0xDA, 0xD1, 0xBC, 0xBC, 0xE7, 0xDF}};
inline constexpr plat::CLSID CLSID_RtspReceiver{0xFE34F9CF, 0x4F83, 0x4473, {0x9A, 0x77, 0xDA, 0xB1, 0xF1, 0x0B, 0xEC, 0xF6}};
// recorder playback over HTTP
inline constexpr plat::CLSID CLSID_HttpReceiver{0x9FE13B9B, 0x73ED, 0x4883, {0x88, 0x8D, 0x34, 0xB5, 0x30, 0x25, 0xDF, 0x43}};
// R3I files from disk
inline constexpr plat::CLSID CLSID_R3iFileReceiver{0x6F2D20BA, 0x3D7C, 0x43D1, {0x85, 0x29, 0xC7, 0x26, 0xCE, 0x71, 0xE0, 0x36}};
// MPEG-4 RTP packet handler
inline constexpr plat::CLSID CLSID_Mp4RtpRph{0x27D5C481, 0x6F15, 0x46CE, {0x95, 0x44, 0xFD, 0xA7, 0x67, 0x4F, 0xF0, 0xB5}};
// H.264 RTP packet handler
inline constexpr plat::CLSID CLSID_H264RtpRph{0x834E4C02, 0x2508, 0x4E4E, {0xB2, 0x62, 0xB4, 0x58, 0x42, 0x67, 0x58, 0x33}};
// first MPEG-4 decoder class
inline constexpr plat::CLSID CLSID_Mpeg4Decoder{0x1CAB3D35, 0xA775, 0x4891, {0xBE, 0xE7, 0x10, 0x41, 0x1F, 0xAF, 0x65, 0x8F}};
// second, tried when the first is missing
inline constexpr plat::CLSID CLSID_Mpeg4DecoderAlt{0xA8F83B24, 0xA5C5, 0x4B42, {0xB4, 0x8B, 0xEB, 0xE8, 0x22, 0xE0, 0xEA, 0xE8}};
inline constexpr plat::CLSID CLSID_H264Decoder{0x6066D54F, 0x022B, 0x428B, {0x9D, 0x0E, 0x19, 0x66, 0xE8, 0xEE, 0x00, 0xA6}};
inline constexpr plat::CLSID CLSID_PlayBack{0x1B1C4A09, 0x949B, 0x4FCB, {0xBB, 0xC8, 0x76, 0xD6, 0x26, 0xFE, 0x6B, 0xDD}};
// audio packet handler
inline constexpr plat::CLSID CLSID_AudioRph{0x9F099DE7, 0x394C, 0x479A, {0x96, 0xF3, 0x09, 0x2C, 0x1C, 0x4F, 0x52, 0xF6}};
// voice decoder kind 0
inline constexpr plat::CLSID CLSID_AudioDecoder{0x4CCB5694, 0x0C6B, 0x4F15, {0x9C, 0x3C, 0x81, 0x15, 0x03, 0x3B, 0x73, 0x18}};
// voice decoder kind 2
inline constexpr plat::CLSID CLSID_AudioDecoder2{0x6B578543, 0xA11D, 0x47AB, {0xB0, 0xEC, 0xB2, 0x7C, 0x13, 0x80, 0x16, 0x83}};

// ---------------------------------------------------------------------------
// Interface identifiers.

inline constexpr plat::IID IID_IReceiverLog{0x20D4CED7, 0x86D4, 0x4D08, {0xB1, 0x52, 0xD8, 0x5F, 0x68, 0x16, 0x11, 0xBA}};
inline constexpr plat::IID IID_IRtpReceiver{0x77E7FA7D, 0xA365, 0x4E35, {0x9E, 0x63, 0xD1, 0x60, 0x24, 0x96, 0x0D, 0x6D}};
inline constexpr plat::IID IID_IRtspReceiver{0x251DCBFA, 0x47B8, 0x4116, {0xBC, 0x69, 0x04, 0xFB, 0x3B, 0x87, 0xAA, 0x17}};
inline constexpr plat::IID IID_IFrameStatus{0x318FFE72, 0xCE5A, 0x41A8, {0x8E, 0x13, 0xD2, 0xC3, 0x62, 0x78, 0xDF, 0xE1}};
inline constexpr plat::IID IID_IHTTPReceiver{0x54C5ACE5, 0xC9B9, 0x4A6D, {0x9C, 0x5C, 0xAD, 0xF2, 0x78, 0xD6, 0x0E, 0x1B}};
inline constexpr plat::IID IID_IR3IFileReader{0xAB19AAB2, 0x44FF, 0x4B4F, {0xA1, 0xAC, 0xB3, 0x1B, 0x02, 0x0F, 0xF2, 0x0E}};
inline constexpr plat::IID IID_IMP4RTPRPH{0xC865F735, 0xC7EC, 0x45A8, {0xB4, 0x52, 0xB7, 0x45, 0xA9, 0xCA, 0x78, 0xB3}};
inline constexpr plat::IID IID_IH264Rph{0xAA640EBD, 0x4A4C, 0x48D8, {0xB6, 0x34, 0x35, 0xDD, 0x65, 0xCF, 0x7C, 0x52}};
inline constexpr plat::IID IID_IDecoderLog{0x92171963, 0x7131, 0x42E5, {0x8B, 0x1A, 0xD7, 0xD8, 0x4C, 0x22, 0x2C, 0xE9}};
inline constexpr plat::IID IID_IMpeg4Decoder{0xB05BC68A, 0x4831, 0x424D, {0x9F, 0xB7, 0x75, 0x86, 0xB7, 0x4E, 0xA2, 0xE2}};
inline constexpr plat::IID IID_IH264Decoder{0x7404020B, 0xBB31, 0x41A2, {0xBD, 0x36, 0x94, 0x4A, 0x9F, 0xB9, 0xBE, 0x24}};
inline constexpr plat::IID IID_IZRTK264DecodeFilter3A{0x89DDE23A, 0xE728, 0x495D, {0xAC, 0xFF, 0x10, 0x8B, 0xDE, 0x25, 0x48, 0x5A}};
inline constexpr plat::IID IID_IDecoder3{0xEE596AEE, 0xCC1F, 0x4CE4, {0xAF, 0xB5, 0x33, 0xC9, 0x79, 0x37, 0xA0, 0x59}};
inline constexpr plat::IID IID_IPlayBack{0x53FA7612, 0x0C23, 0x4B7D, {0xB7, 0x6F, 0xB7, 0x4E, 0x6B, 0xD1, 0x2F, 0xF6}};
inline constexpr plat::IID IID_ITimingControl{0x7DFBF5CE, 0xCD63, 0x4E7A, {0x98, 0x0C, 0x1D, 0xC6, 0x93, 0x96, 0x0B, 0x37}};
inline constexpr plat::IID IID_IAudioRph{0x90009EAE, 0x1BC2, 0x4007, {0x94, 0xCF, 0xC3, 0x0B, 0x7D, 0xAC, 0x3B, 0x95}};
inline constexpr plat::IID IID_IAudioDecoder2{0x829DC067, 0x1A67, 0x4C68, {0xBF, 0x71, 0xE1, 0xDF, 0x28, 0x47, 0x31, 0x0F}};

// The identifier text with which the control shares a receiver socket
// (unicast relay mode) and closes it again.
inline constexpr char kSharedSocketId[] = "Halden_ActiveX";

// ---------------------------------------------------------------------------
// Receivers.

// Diagnostic log of a receiver. The control only checks that it is there.
class IReceiverLog : public plat::IUnknown {
 protected:
  ~IReceiverLog() = default;
};

// RTP receiver (video, and the audio twin): receives RTP on one UDP port,
// unicast or multicast, and hands each packet to its output pin.
class IRtpReceiver : public plat::IUnknown {
 public:
  // 1: join the multicast group of put_IPAddress; 0: unicast.
  virtual HRESULT put_UseMulticastFlag(LONG multicast) = 0;
  // Multicast group address (IPv4 dotted or IPv6 text).
  virtual HRESULT put_IPAddress(const char* address) = 0;
  // 1: bind exactly the receive port (fail if taken); 0: the next free port
  // from the receive port upward may be taken.
  virtual HRESULT put_FixUDPPort(LONG fixed) = 0;
  virtual HRESULT put_ReceivePort(LONG port) = 0;
  // The port actually bound once the socket is open, else the port set.
  virtual HRESULT get_ReceivePort(LONG* port) = 0;
  // Shared-socket mode: mode 0 and the receiver filter itself register the
  // filter as the owner of the socket opened with an identifier.
  virtual HRESULT put_SocketOwner(LONG mode, plat::IUnknown* receiver_filter) = 0;
  // Opens the socket (a private one, or the one shared under identifier).
  virtual HRESULT open_Socket() = 0;
  virtual HRESULT open_Socket(const char* identifier) = 0;
  // Closes the socket; S_FALSE when none was open.
  virtual HRESULT close_Socket() = 0;
  virtual HRESULT close_Socket(const char* identifier) = 0;
  // The SDP section of the stream an RTSP session set up (at most 64 KiB,
  // beyond the 255-byte rule of texts): attached to the next packet out as a
  // FORMAT_RtpSdp type, for the packet handler. "" drops one not yet sent.
  virtual HRESULT put_StreamDescription(const char* sdp) = 0;

 protected:
  ~IRtpReceiver() = default;
};

// Extra request headers for the RTSP PLAY request: at most 8 name/value pairs.
// 1,828 bytes, zero-filled before use; texts end at the first zero byte.
struct PlayExtParam {
  static constexpr int kMaxEntries = 8;
  struct Entry {
    char name[24];
    char value[204];
  };
  plat::LONG count;  // entries used, 0..8
  Entry entries[kMaxEntries];
};
static_assert(sizeof(PlayExtParam) == 1828);
static_assert(offsetof(PlayExtParam, entries) == 4 && sizeof(PlayExtParam::Entry) == 228);

// Err codes the RTSP receiver posts (stream notification 10) when its session
// fails; each failure is retried after the retry time, up to the retry count.
inline constexpr LONG kErrRtspReceiverConnect = 3101;  // no connection (TLS refused too), or the camera dropped it
inline constexpr LONG kErrRtspReceiverTimeout = 3102;  // no reply within the time-out
inline constexpr LONG kErrRtspReceiverRefused = 3103;  // the camera answered with an error status
inline constexpr LONG kErrRtspReceiverLogin = 3104;    // 401: no credentials, or the credentials refused
inline constexpr LONG kErrRtspReceiverMedia = 3105;    // unreadable reply or too many, no usable media

// RTSP receiver: runs its own RTSP session (over TCP, HTTP tunnelling or UDP by
// the transport method) and delivers RTP on an output pin whose name contains
// "Video" and, with audio, one whose name contains "Audio".
class IRtspReceiver : public plat::IUnknown {
 public:
  virtual HRESULT put_RtspTransMethod(LONG trans_method) = 0;  // 3 or 4
  virtual HRESULT put_RtspAudioMode(LONG audio_mode) = 0;      // 1: set up the audio stream too
  virtual HRESULT put_RtspTimeOut(LONG seconds) = 0;
  virtual HRESULT put_RtspRetryCount(LONG count) = 0;
  virtual HRESULT put_RtspRetryTime(LONG seconds) = 0;
  virtual HRESULT put_RtspDstHost(const char* host) = 0;
  virtual HRESULT put_RtspPort(LONG port) = 0;
  virtual HRESULT put_RtspHttpPort(LONG port) = 0;
  virtual HRESULT put_RtspHealthCheckTime(LONG seconds) = 0;
  virtual HRESULT put_RtspMessagehWnd(HWND window) = 0;
  virtual HRESULT put_RtspAccessType(LONG access_type) = 0;  // proxy mode
  virtual HRESULT put_RtspHttpProxyPort(LONG port) = 0;
  virtual HRESULT put_RtspHttpProxyName(const char* name) = 0;  // "" for none
  // 1 MPEG-4, 2 H.264: the video section of that codec is set up when the
  // camera offers several, else the first.
  virtual HRESULT put_RtspImageFormat(LONG image_format) = 0;
  virtual HRESULT put_RtspSecurityMode(LONG secure) = 0;        // 1: TLS on the RTSP (or direct tunnel) connection
  virtual HRESULT put_RtspIgnoreSSLError(LONG ignore) = 0;
  virtual HRESULT put_RtspPathName(const char* path) = 0;
  // Extra headers of the PLAY requests. While a session plays or is paused,
  // a new PLAY with these headers is sent at once (resuming live play with
  // "Range: npt=now-"); the result is that request's.
  virtual HRESULT put_PlayExtParam(const PlayExtParam* param) = 0;
  // Session: DESCRIBE, SETUP and PLAY; PAUSE; TEARDOWN.
  virtual HRESULT StartSession() = 0;
  virtual HRESULT PauseSession() = 0;
  virtual HRESULT StopSession() = 0;

 protected:
  ~IRtspReceiver() = default;
};

// Status of the frame last delivered, asked of the filter that delivers
// frames (packet handlers while live, the playback receivers). Text getters
// take buffers of 32 bytes (dates, camera name). A value the source does not
// know reads 0 (texts empty) with S_OK.
class IFrameStatus : public plat::IUnknown {
 public:
  static constexpr int kDateBytes = 32;
  virtual HRESULT get_FrameDate(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT get_FrameMsec(LONG* msec) = 0;
  virtual HRESULT get_FrameTimeZone(LONG* zone) = 0;
  virtual HRESULT get_TimeMode(LONG* mode) = 0;
  virtual HRESULT get_Compression(LONG* compression) = 0;
  virtual HRESULT get_ImageExist(LONG* exist) = 0;
  virtual HRESULT get_FrameNumber(LONG* number) = 0;
  virtual HRESULT get_FrameRate(LONG* rate) = 0;
  virtual HRESULT get_DataSize(LONG* bytes) = 0;
  virtual HRESULT get_CameraChannel(LONG* channel) = 0;
  virtual HRESULT get_Status1(LONG* status) = 0;
  virtual HRESULT get_Status2(LONG* status) = 0;
  virtual HRESULT get_CameraName(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT get_RecordNo(ULONGLONG* number) = 0;
  virtual HRESULT get_NextFrameDate(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT get_NextFrameTimeZone(LONG* zone) = 0;
  virtual HRESULT get_NextFrameTimeMode(LONG* mode) = 0;
  virtual HRESULT get_RecordGap(LONG* gap) = 0;
  virtual HRESULT get_NextListFrameDate(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT get_VirtualFrameDate(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT get_PlayFileStatus(LONG* status) = 0;

 protected:
  ~IFrameStatus() = default;
};

// Settings and commands shared by the two playback receivers.
class IPlaybackReceiver : public IFrameStatus {
 public:
  virtual HRESULT put_MessagehWnd(HWND window) = 0;
  virtual HRESULT put_FastPlay(double speed) = 0;  // > 0.0 .. 200.0
  virtual HRESULT put_ShowMode(LONG mode) = 0;     // 0, 1, 2
  virtual HRESULT get_ShowMode(LONG* mode) = 0;
  virtual HRESULT put_RecordGapTime(LONG gap_ms) = 0;  // 0..30000
  virtual HRESULT get_RecordGapTime(LONG* gap_ms) = 0;
  virtual HRESULT put_UseRecordGapEvent(LONG use) = 0;  // 0, 1
  virtual HRESULT get_UseRecordGapEvent(LONG* use) = 0;
  virtual HRESULT put_SyncPlayAdjust(double factor) = 0;
  // 0: decode every picture; 1: key pictures only.
  virtual HRESULT put_DecodeMode(LONG mode) = 0;
  virtual HRESULT get_DecodeMode(LONG* mode) = 0;
  // Pause toggles between paused and playing.
  virtual HRESULT Suspend() = 0;
  virtual HRESULT ShowImage() = 0;
  // One picture forward / back; -2 when the picture is not the receiver's to
  // give (the caller steps its own player instead).
  virtual HRESULT NextImage() = 0;
  virtual HRESULT PrevImage() = 0;
  virtual HRESULT PrevImageSync() = 0;
  virtual HRESULT ClearBuffer() = 0;
  virtual HRESULT ClearImage() = 0;

 protected:
  ~IPlaybackReceiver() = default;
};

// Err codes the HTTP receiver posts (stream notification 10) once a request
// failed after its retries; 4000 to 4003 as on the JPEG road (a URL scheme it
// does not take, the TLS certificate's authority, date, name).
inline constexpr LONG kErrHttpReceiverConnect = 3201;  // no connection, or the recorder dropped it
inline constexpr LONG kErrHttpReceiverStatus = 3202;   // the recorder answered with an error status
inline constexpr LONG kErrHttpReceiverReply = 3203;    // a reply without a part that parses

// HTTP receiver: pulls recordings from a recorder over HTTP.
class IHTTPReceiver : public IPlaybackReceiver {
 public:
  virtual HRESULT put_MPEG4Url(const char* url) = 0;
  virtual HRESULT put_HttpTimuout(LONG seconds) = 0;  // 0: no limit
  virtual HRESULT put_RetryCount(LONG count) = 0;
  virtual HRESULT put_RetryTime(LONG seconds) = 0;  // 0..600, the wait before each retry
  virtual HRESULT put_AccessType(LONG access_type) = 0;
  virtual HRESULT put_HttpPort(LONG port) = 0;
  virtual HRESULT put_ProxyName(const char* name) = 0;
  virtual HRESULT put_ProxyPort(LONG port) = 0;
  virtual HRESULT put_ExtendPullInterval(LONG interval) = 0;
  // Where the next StartPlay begins: a time text in the forms of the JPEG
  // player's StartPlay; "" or null (or a text that does not parse): where the
  // recorder's session stands.
  virtual HRESULT put_StartTime(const char* time_text) = 0;
  virtual HRESULT StartPlay(const char* url) = 0;  // null or "": the put_MPEG4Url URL
  virtual HRESULT StopPlay() = 0;
  virtual HRESULT NextImageSync() = 0;  // -2 as NextImage

 protected:
  ~IHTTPReceiver() = default;
};

// R3I file receiver: plays R3I files from disk. File names and virtual file
// bounds use 256-byte buffers.
class IR3IFileReader : public IPlaybackReceiver {
 public:
  static constexpr int kPathBytes = 256;
  // Opens a file (flags 0) and stops at its first picture, which is shown at
  // once while the graph runs, else when it next runs; StartFile plays on
  // after it.
  virtual HRESULT OpenFile(const char* file_name, LONG flags) = 0;
  virtual HRESULT CloseFile() = 0;
  virtual HRESULT get_FileName(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT StartFile() = 0;
  virtual HRESULT StopFile() = 0;
  // 0 closed, 1 stopped, 2 playing, 3 paused.
  virtual HRESULT get_PlayState(LONG* state) = 0;
  // Jumps to the picture of a time text in the frame-date form.
  virtual HRESULT Jump(const char* time_text) = 0;
  virtual HRESULT put_VirtualFileTop(const char* bound) = 0;
  virtual HRESULT get_VirtualFileTop(char* buffer, LONG buffer_bytes) = 0;
  virtual HRESULT put_VirtualFileEnd(const char* bound) = 0;
  virtual HRESULT get_VirtualFileEnd(char* buffer, LONG buffer_bytes) = 0;

 protected:
  ~IR3IFileReader() = default;
};

// ---------------------------------------------------------------------------
// Packet handlers: RTP packets in, elementary-stream frames out.

// Settings both video packet handlers share.
class IVideoRph : public IFrameStatus {
 public:
  // Taken until a session's description (FORMAT_RtpSdp) names another.
  // Undescribed, a stream that does not send it is taken by the first dynamic type (96..127) of its format seen.
  virtual HRESULT put_PayloadType(LONG payload_type) = 0;
  // The queues of the receiver before the handler, from the graph's next
  // start (1..100000, default 4096): packets waiting for delivery at most,
  // the oldest dropped beyond; also the packets of another payload type kept
  // for a description still to come (at most 256).
  virtual HRESULT put_MaxQueuingCount(LONG packets) = 0;
  // The receiver's reorder window, from the next start (0..100000, default
  // 32): a gap in the sequence is given up once this many later packets wait
  // behind it (or after 100 ms).
  virtual HRESULT put_MinQueuingCount(LONG packets) = 0;
  // The stream-off time of the watchdog (111), unless put_Timeout sets one.
  virtual HRESULT put_ReceiveWaitTime(LONG wait_ms) = 0;  // 0..4000
  virtual HRESULT SetWindowHandle(HWND window) = 0;
  // Seconds over which the receive status is measured (below); 0: 1 s.
  virtual HRESULT put_StatusReportInterval(LONG seconds) = 0;
  // Lip sync: the stream's sender reports (RTCP in band) tie its RTP times
  // to the session's common clock, the output times once one came; a later
  // report is taken only this many seconds after the last (0: the first
  // only), so a sender whose clocks drift is followed without jitter.
  virtual HRESULT put_SyncReportInterval(LONG seconds) = 0;
  // The stream as received over the last status period: kbit/s of its RTP
  // packets (by arrival) and pictures per 1000 s (by the pictures' RTP time
  // stamps, so arrival jitter does not count). 0 and 0 before the first
  // period ends and once no packet came for two periods.
  virtual HRESULT get_ReceiveStatus(LONG* kbit_per_s, LONG* frames_per_1000_s) = 0;

 protected:
  ~IVideoRph() = default;
};

// MPEG-4 RTP packet handler (also the handler behind the playback receivers,
// which then passes H.264 through as well).
class IMP4RTPRPH : public IVideoRph {
 public:
  // 0: every picture; 1: key pictures only.
  virtual HRESULT put_DecodeMode(LONG mode) = 0;
  virtual HRESULT get_DecodeMode(LONG* mode) = 0;
  // Delivers the next complete picture and then holds the stream.
  virtual HRESULT PrepareOnePicture() = 0;
  // 1 once a picture arrived since PrepareOnePicture, else 0.
  virtual HRESULT get_PictureArrived(LONG* arrived) = 0;
  // The picture size the stream gave; 0 x 0 before its first configuration.
  virtual HRESULT get_PictureSize(LONG* width, LONG* height) = 0;

 protected:
  ~IMP4RTPRPH() = default;
};

// H.264 RTP packet handler.
class IH264Rph : public IVideoRph {
 public:
  virtual HRESULT put_Timeout(LONG seconds) = 0;  // the watchdog's stream-off time; 0: none
  // 1: each NAL unit preceded by its 4-byte big-endian length instead of a
  // start code (the decoder here takes start codes: the control sets 0).
  virtual HRESULT put_StripStartCodeFlag(LONG strip) = 0;
  // Time stamps of the output samples: 0 none, 1 RTP, 2 RTP drawn back to
  // the arrival clock whenever the two are more than 1 s apart.
  virtual HRESULT set_OutputTSMode(LONG mode) = 0;
  // Factor on the RTP clock of the time stamps (0.5..2.0).
  virtual HRESULT set_TSCorrection(double factor) = 0;
  // No effect: the camera's additional information in the RTP packets has no
  // reader in the control.
  virtual HRESULT set_ReadAdditionalInfoMode(LONG mode) = 0;
  // 1 (lip sync): times on the common clock are not drawn back to the
  // arrival clock (output mode 2), which would part them from the sound's.
  virtual HRESULT put_AVSyncMode(LONG mode) = 0;
  // No effect: the reorder window is the queuing counts' (and 100 ms),
  // whatever the mode.
  virtual HRESULT put_LatencyMode(LONG mode) = 0;
  // No effect: no motion count is defined for these streams.
  virtual HRESULT put_MotionCountMode(LONG mode) = 0;
  // 1: pictures arriving more than 1 s behind their RTP time are skipped up
  // to the next key picture; the state reads 1 while skipping.
  virtual HRESULT put_DelayRecoveryMode(LONG mode) = 0;
  virtual HRESULT get_DelayRecoveryState(LONG* state) = 0;
  // Pictures within this long of a start of the graph are dropped.
  virtual HRESULT put_RestartDelay(LONG delay_ms) = 0;

 protected:
  ~IH264Rph() = default;
};

// Audio packet handler. Its settings are this system's own.
class IAudioRph : public plat::IUnknown {
 public:
  virtual HRESULT put_PayloadType(LONG payload_type) = 0;  // 97 kind 0, 0 kind 1, 99 kind 2
  virtual HRESULT put_BitRate(LONG kbit_per_s) = 0;        // 16, 32, 64
  virtual HRESULT put_FramesPerSample(LONG frames) = 0;
  virtual HRESULT put_PacketInterval(LONG interval_ms) = 0;
  virtual HRESULT put_SilenceSuppression(LONG on) = 0;
  virtual HRESULT put_MessagehWnd(HWND window) = 0;
  virtual HRESULT put_MaxQueuingCount(LONG packets) = 0;
  virtual HRESULT put_MinQueuingCount(LONG packets) = 0;
  virtual HRESULT put_LongIntervalFlag(LONG flag) = 0;
  virtual HRESULT put_ReceiveWaitTime(LONG wait_ms) = 0;
  virtual HRESULT put_StatusReportInterval(LONG seconds) = 0;
  // The sender reports' re-take interval, as IVideoRph's.
  virtual HRESULT put_SyncReportInterval(LONG seconds) = 0;
  // 1 (lip sync): sample times on the session's common clock, none before
  // the first sender report; 0: times from the stream's first packet.
  virtual HRESULT put_AVSyncMode(LONG mode) = 0;
  virtual HRESULT put_LatencyMode(LONG mode) = 0;
  virtual HRESULT get_ReceiveBitRate(LONG* bit_per_s) = 0;

 protected:
  ~IAudioRph() = default;
};

// ---------------------------------------------------------------------------
// Decoders: elementary stream in, 32-bit RGB bottom-up pictures out.

// Diagnostic log of a decoder. The control only checks that it is there.
class IDecoderLog : public plat::IUnknown {
 protected:
  ~IDecoderLog() = default;
};

// Output settings both video decoders share.
class IVideoDecoderOutput : public plat::IUnknown {
 public:
  // 1: scale to the put_OutputRect size; 0: the stream's own size.
  virtual HRESULT put_OutputRectMode(LONG mode) = 0;
  virtual HRESULT put_OutputRect(LONG width, LONG height) = 0;
  // The size of the output pictures.
  virtual HRESULT get_OutputSize(LONG* width, LONG* height) = 0;
  // 1: bottom-up output rows.
  virtual HRESULT put_FlipFlapMode(LONG mode) = 0;

 protected:
  ~IVideoDecoderOutput() = default;
};

// MPEG-4 video decoder; both decoder classes answer it (and IDecoderLog).
class IMpeg4Decoder : public IVideoDecoderOutput {
 protected:
  ~IMpeg4Decoder() = default;
};

// H.264 decoder.
class IH264Decoder : public IVideoDecoderOutput {
 public:
  // RGB32 is the one output: RGB32 1 and YV12 0 are taken, else E_INVALIDARG.
  virtual HRESULT set_SupportOutputFormat_RGB32(LONG on) = 0;
  virtual HRESULT set_SupportOutputFormat_YV12(LONG on) = 0;
  virtual HRESULT set_FrameIntervalTime(LONG interval_ms) = 0;  // output times n x interval; 0: the stream's
  virtual HRESULT set_InterpolationMode(LONG mode) = 0;         // scaling: 0 nearest, 1 bilinear
  virtual HRESULT set_DPBSize(LONG frames) = 0;                 // 0 only (from the SPS); else E_INVALIDARG
  virtual HRESULT set_FilterMode(LONG mode) = 0;                // 1: in-loop deblocking on
  virtual HRESULT set_EndOfInputDecodeMode(LONG mode) = 0;      // 1: pictures held by the codec out at end of stream
  virtual HRESULT set_DecErrorCheck1(LONG mode) = 0;            // 1: drop pictures the codec marks damaged
  virtual HRESULT set_DecErrorCheck2(LONG mode) = 0;            // 1: after an error, nothing until a key picture
  // The codec's threads, from the next start (0 counts as 1): more than one
  // decodes pictures in parallel, each out threads - 1 pictures later.
  virtual HRESULT set_ThreadNum(LONG threads) = 0;

 protected:
  ~IH264Decoder() = default;
};

// Colour range of the H.264 decoder's output.
class IZRTK264DecodeFilter3A : public plat::IUnknown {
 public:
  // How the pictures' YUV is read: 0 by the stream's range flag, 1 as
  // limited (16..235, expanded), 2 as full range.
  virtual HRESULT put_ColorRangeMode(LONG mode) = 0;

 protected:
  ~IZRTK264DecodeFilter3A() = default;
};

// Buffering and large-picture settings of the H.264 decoder.
class IDecoder3 : public plat::IUnknown {
 public:
  // Output pictures under way downstream at once (the output pool, at least 2).
  virtual HRESULT put_DecodeBufferCount(LONG pictures) = 0;
  // 1: the output rectangle is a bound: pictures keep the stream's size,
  // scaled down (aspect kept) only to fit inside it.
  virtual HRESULT put_LargeOutputMode(LONG on) = 0;
  virtual HRESULT put_OutputRect(LONG width, LONG height) = 0;

 protected:
  ~IDecoder3() = default;
};

// Second audio decoder (voice kind 2). The first (kind 0) has no settings.
class IAudioDecoder2 : public plat::IUnknown {
 public:
  virtual HRESULT put_StereoMode(LONG stereo) = 0;
  virtual HRESULT get_StereoMode(LONG* stereo) = 0;
  virtual HRESULT put_OutputMode(LONG mode) = 0;  // 1: PCM 16-bit
  virtual HRESULT put_MessagehWnd(HWND window) = 0;

 protected:
  ~IAudioDecoder2() = default;
};

// ---------------------------------------------------------------------------
// Play Back: paces decoded pictures to the display rate.

class IPlayBack : public plat::IUnknown {
 public:
  virtual HRESULT put_FrameRate(LONG frames_per_s) = 0;  // 0: no limit; counted on the time stamps
  virtual HRESULT get_FrameRate(LONG* frames_per_s) = 0;
  // No effect: Play Back posts nothing.
  virtual HRESULT put_MessagehWnd(HWND window) = 0;
  // 1 (lip sync): pictures held to the graph's audio renderer's playing
  // time (see components/filters/src/play_back.h); 0: their own timing.
  virtual HRESULT put_AVSyncMode(LONG mode) = 0;
  // Added to the target latency; holds pictures in timing mode 0 too; in lip
  // sync, shows pictures that much after their sound.
  virtual HRESULT put_VideoDelay(LONG delay_ms) = 0;

 protected:
  ~IPlayBack() = default;
};

// Play Back's timing control: how far the output may lag, and how it speeds
// up or slows down to hold the buffer. Times in 100 ns units. What each does
// is in components/filters/src/play_back.h; the start threshold has no
// effect (the first picture's hold is the target latency).
class ITimingControl : public plat::IUnknown {
 public:
  virtual HRESULT put_TimingMode(LONG mode) = 0;                 // 0 off, 1 simple, 2 adaptive
  virtual HRESULT put_TargetLatency(LONGLONG latency_100ns) = 0;
  virtual HRESULT put_LatencyControlMode(LONG mode) = 0;
  virtual HRESULT put_DropMode(LONG mode) = 0;
  virtual HRESULT put_SkipMode(LONG mode) = 0;
  virtual HRESULT put_SpeedUpEnable(LONG on) = 0;
  virtual HRESULT put_SpeedUpThreshold(LONG pictures) = 0;
  virtual HRESULT put_SpeedUpPeriod(LONG period_ms) = 0;
  virtual HRESULT put_SlowDownEnable(LONG on) = 0;
  virtual HRESULT put_SlowDownThreshold(LONG pictures) = 0;
  virtual HRESULT put_SlowDownPeriod(LONG period_ms) = 0;
  virtual HRESULT put_RateFactor(double factor) = 0;
  virtual HRESULT put_BufferCount(LONG pictures) = 0;
  virtual HRESULT put_StartThreshold(LONG pictures) = 0;

 protected:
  ~ITimingControl() = default;
};

// ---------------------------------------------------------------------------
// Tables for registration and diagnostics.

inline constexpr NamedGuid kFilterClasses[] = {
    {&CLSID_RtpReceiver, "RTP Receiver"},
    {&CLSID_AudioRtpReceiver, "Audio RTP Receiver"},
    {&CLSID_RtspReceiver, "RTSP Receiver"},
    {&CLSID_HttpReceiver, "HTTP Receiver"},
    {&CLSID_R3iFileReceiver, "R3I FILE Receiver"},
    {&CLSID_Mp4RtpRph, "MPEG4 RTP RPH"},
    {&CLSID_H264RtpRph, "H264 RTP RPH"},
    {&CLSID_Mpeg4Decoder, "MPEG4 Decoder"},
    {&CLSID_Mpeg4DecoderAlt, "MPEG4 Decoder 2"},
    {&CLSID_H264Decoder, "H264 Decoder"},
    {&CLSID_PlayBack, "PLAY BACK"},
    {&CLSID_AudioRph, "Audio RTP RPH"},
    {&CLSID_AudioDecoder, "Audio Decoder"},
    {&CLSID_AudioDecoder2, "Audio Decoder 2"},
};

inline constexpr NamedGuid kFilterInterfaces[] = {
    {&IID_IReceiverLog, "IReceiverLog"},
    {&IID_IRtpReceiver, "IRtpReceiver"},
    {&IID_IRtspReceiver, "IRtspReceiver"},
    {&IID_IFrameStatus, "IFrameStatus"},
    {&IID_IHTTPReceiver, "IHTTPReceiver"},
    {&IID_IR3IFileReader, "IR3IFileReader"},
    {&IID_IMP4RTPRPH, "IMP4RTPRPH"},
    {&IID_IH264Rph, "IH264Rph"},
    {&IID_IDecoderLog, "IDecoderLog"},
    {&IID_IMpeg4Decoder, "IMpeg4Decoder"},
    {&IID_IH264Decoder, "IH264Decoder"},
    {&IID_IZRTK264DecodeFilter3A, "IZRTK264DecodeFilter3A"},
    {&IID_IDecoder3, "IDecoder3"},
    {&IID_IPlayBack, "IPlayBack"},
    {&IID_ITimingControl, "ITimingControl"},
    {&IID_IAudioRph, "IAudioRph"},
    {&IID_IAudioDecoder2, "IAudioDecoder2"},
};

}  // namespace quenlark::filters
