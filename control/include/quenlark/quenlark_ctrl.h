// The host's view of the control: its identifiers, the dual interface
// IQuenlarkCtrl and the event interface _IQuenlarkCtrlEvents.
//
// Both interfaces are described once, below, as member tables; the C++
// interface, the control's dispatch table, its Fire_ members and the event
// table that hosts print from are all made from these lists. A member that
// is not built yet is not listed (GetIDsOfNames answers DISP_E_UNKNOWNNAME).
// DISPIDs are explicit and never reused.
#pragma once

#include "plat/com_dispatch.h"
#include "plat/com_events.h"

namespace quenlark {

using namespace plat;  // the interfaces speak the runtime's types

// The class identifier a host passes when it asks COM for the control. The initialiser follows the
// GUID layout, one 32-bit value, two 16-bit values and eight single bytes, so the text form is
// {6A95A459-BF68-4CCB-AD75-950F3B266C48}: the first two bytes of the array make the fourth group
// and the other six the last. Hosts store this value in their own pages and projects, so changing
// a digit would leave them asking for a class that no longer exists. Being inline, it is one
// object however many source files include the header.
inline constexpr CLSID CLSID_QuenlarkCtrl{0x6A95A459, 0xBF68, 0x4CCB, {0xAD, 0x75, 0x95, 0x0F, 0x3B, 0x26, 0x6C, 0x48}};
// The identifier of the type library, the description of the interfaces as a whole. It is not an
// interface identifier, so it is no answer to QueryInterface, and it must differ from the class
// and interface identifiers around it. Under COM's rules a library is found by this value together
// with a version number and a language, so a host that refers to the library by LIBID loses the
// reference if the value changes.
inline constexpr GUID LIBID_QUENLARKLib{0x1F64C38F, 0x4580, 0x4BF0, {0x8C, 0x4E, 0x4F, 0x53, 0xBF, 0x58, 0xE8, 0x84}};
// The identifier QueryInterface is asked for to reach the control's own members beyond IDispatch.
// By COM's rule it stands for one fixed set of members in one fixed order. A caller compiled
// against the interface finds members by position, so a row inserted in the middle of a member
// table shifts those after it and such callers must be rebuilt. Callers that go through Invoke use
// the DISPIDs, which a new row leaves as they are.
inline constexpr IID IID_IQuenlarkCtrl{0x2CA3B064, 0x5811, 0x46D9, {0xB9, 0xAF, 0x01, 0x18, 0x3D, 0x18, 0x6F, 0xDA}};
// The identifier of the outgoing interface: here the control is the caller and the host implements
// the members. A host names this value when it connects its event sink, and then receives each
// event as an Invoke with the DISPID from the event table, for example 3 for Err with one LONG.
// These DISPIDs are a number space of their own, 1 to 17, and have nothing to do with those of
// IQuenlarkCtrl, which start at 100.
inline constexpr IID DIID__IQuenlarkCtrlEvents{
    0x09DBB00E, 0xF3D0, 0x4808, {0xA1, 0xB7, 0x31, 0x0E, 0x9B, 0x60, 0x17, 0x3E}};

inline constexpr const char* kProgId = "QuenlarkCam.QuenlarkCtrl.1";
inline constexpr const char* kVersionIndependentProgId = "QuenlarkCam.QuenlarkCtrl";

// IQuenlarkCtrl: X(KIND, DISPID, Name, HRESULT(argument types...)), see
// plat/com_dispatch.h. The table is the union of the area lists below; each
// area owns a DISPID range and adds the rows of the members it builds.
//   100-199 connection, transport and URL properties
//   200-299 playback settings and stream status properties
//   300-349 decoder, rate and audio properties read by the JPEG player
//   350-399 decoder, rate and audio properties read by the media graph
//   360-399 audio properties (and 253, AudioReceiveBitRate)
//   400-419 view geometry and drawing
//   500-589 live and playback commands; 590-599 RTSP headers
//   600-649 mouse, mask and motion-detection areas
//   650-699 fish-eye
//   700-749 titles, faces, sound and microphone
//   800-899 advanced motion-detection view
//   900-919 saving and printing
//   920-959 view window, processor-load rate, download
#define QUENLARK_CTRL_MEMBERS(X)     \
  QUENLARK_CTRL_MEMBERS_CONNECTION(X) \
  QUENLARK_CTRL_MEMBERS_PLAYBACK(X)   \
  QUENLARK_CTRL_MEMBERS_DECODER(X)    \
  QUENLARK_CTRL_MEMBERS_GRAPH(X)      \
  QUENLARK_CTRL_MEMBERS_AUDIO(X)      \
  QUENLARK_CTRL_MEMBERS_DISPLAY(X)    \
  QUENLARK_CTRL_MEMBERS_COMMANDS(X)   \
  QUENLARK_CTRL_MEMBERS_AREAS(X)      \
  QUENLARK_CTRL_MEMBERS_FISHEYE(X)    \
  QUENLARK_CTRL_MEMBERS_OVERLAY(X)    \
  QUENLARK_CTRL_MEMBERS_AVMD(X)       \
  QUENLARK_CTRL_MEMBERS_PERIPHERY(X)

// Connection, transport and URL properties: DISPIDs 100 to 199.
#define QUENLARK_CTRL_MEMBERS_CONNECTION(X) \
  X(PROPGET, 100, TransMethod, HRESULT(LONG*))          \
  X(PROPPUT, 100, TransMethod, HRESULT(LONG))           \
  X(PROPGET, 101, MultiCastMode, HRESULT(LONG*))        \
  X(PROPPUT, 101, MultiCastMode, HRESULT(LONG))         \
  X(PROPGET, 102, MultiCastAddr, HRESULT(BSTR*))        \
  X(PROPPUT, 102, MultiCastAddr, HRESULT(BSTR))         \
  X(PROPGET, 103, MultiCastTTL, HRESULT(LONG*))         \
  X(PROPPUT, 103, MultiCastTTL, HRESULT(LONG))          \
  X(PROPGET, 104, UDPPort, HRESULT(LONG*))              \
  X(PROPPUT, 104, UDPPort, HRESULT(LONG))               \
  X(PROPGET, 105, FixUDPPort, HRESULT(LONG*))           \
  X(PROPPUT, 105, FixUDPPort, HRESULT(LONG))            \
  X(PROPGET, 106, AudioUDPPort, HRESULT(LONG*))         \
  X(PROPPUT, 106, AudioUDPPort, HRESULT(LONG))          \
  X(PROPGET, 107, HttpPort, HRESULT(LONG*))             \
  X(PROPPUT, 107, HttpPort, HRESULT(LONG))              \
  X(PROPGET, 108, HttpTimeout, HRESULT(LONG*))          \
  X(PROPPUT, 108, HttpTimeout, HRESULT(LONG))           \
  X(PROPGET, 109, AccessType, HRESULT(LONG*))           \
  X(PROPPUT, 109, AccessType, HRESULT(LONG))            \
  X(PROPGET, 110, ProxyName, HRESULT(BSTR*))            \
  X(PROPPUT, 110, ProxyName, HRESULT(BSTR))             \
  X(PROPGET, 111, ProxyPort, HRESULT(LONG*))            \
  X(PROPPUT, 111, ProxyPort, HRESULT(LONG))             \
  X(PROPGET, 112, RetryCount, HRESULT(LONG*))           \
  X(PROPPUT, 112, RetryCount, HRESULT(LONG))            \
  X(PROPGET, 113, RetryTime, HRESULT(LONG*))            \
  X(PROPPUT, 113, RetryTime, HRESULT(LONG))             \
  X(PROPGET, 114, LiveOffRetryTime, HRESULT(LONG*))     \
  X(PROPPUT, 114, LiveOffRetryTime, HRESULT(LONG))      \
  X(PROPGET, 115, MPEG4RetryTime, HRESULT(LONG*))       \
  X(PROPPUT, 115, MPEG4RetryTime, HRESULT(LONG))        \
  X(PROPGET, 116, HealthCheckTime, HRESULT(LONG*))      \
  X(PROPPUT, 116, HealthCheckTime, HRESULT(LONG))       \
  X(PROPGET, 117, HealthCheckUrl, HRESULT(BSTR*))       \
  X(PROPPUT, 117, HealthCheckUrl, HRESULT(BSTR))        \
  X(PROPGET, 118, EncryptType, HRESULT(LONG*))          \
  X(PROPPUT, 118, EncryptType, HRESULT(LONG))           \
  X(PROPGET, 119, IgnoreSSLError, HRESULT(LONG*))       \
  X(PROPPUT, 119, IgnoreSSLError, HRESULT(LONG))        \
  X(PROPGET, 120, RTSPScheme, HRESULT(LONG*))           \
  X(PROPPUT, 120, RTSPScheme, HRESULT(LONG))            \
  X(PROPGET, 121, RTSPDstHost, HRESULT(BSTR*))          \
  X(PROPPUT, 121, RTSPDstHost, HRESULT(BSTR))           \
  X(PROPGET, 122, RTSPPort, HRESULT(LONG*))             \
  X(PROPPUT, 122, RTSPPort, HRESULT(LONG))              \
  X(PROPGET, 123, RTSPPathName, HRESULT(BSTR*))         \
  X(PROPPUT, 123, RTSPPathName, HRESULT(BSTR))          \
  X(PROPGET, 124, RTSPTimeOut, HRESULT(LONG*))          \
  X(PROPPUT, 124, RTSPTimeOut, HRESULT(LONG))           \
  X(PROPGET, 125, MyPortString, HRESULT(BSTR*))         \
  X(PROPPUT, 125, MyPortString, HRESULT(BSTR))          \
  X(PROPGET, 126, ReceiveWaitTime, HRESULT(LONG*))      \
  X(PROPPUT, 126, ReceiveWaitTime, HRESULT(LONG))       \
  X(PROPGET, 127, JPEGPushUrl, HRESULT(BSTR*))          \
  X(PROPPUT, 127, JPEGPushUrl, HRESULT(BSTR))           \
  X(PROPGET, 128, JPEGPullUrl, HRESULT(BSTR*))          \
  X(PROPPUT, 128, JPEGPullUrl, HRESULT(BSTR))           \
  X(PROPGET, 129, JPEGPushStopUrl, HRESULT(BSTR*))      \
  X(PROPPUT, 129, JPEGPushStopUrl, HRESULT(BSTR))       \
  X(PROPGET, 130, MPEG4Url, HRESULT(BSTR*))             \
  X(PROPPUT, 130, MPEG4Url, HRESULT(BSTR))              \
  X(PROPGET, 131, MPEG4StopUrl, HRESULT(BSTR*))         \
  X(PROPPUT, 131, MPEG4StopUrl, HRESULT(BSTR))          \
  X(PROPGET, 132, MPEG4PullUrl, HRESULT(BSTR*))         \
  X(PROPPUT, 132, MPEG4PullUrl, HRESULT(BSTR))          \
  X(PROPGET, 133, H264StartUrl, HRESULT(BSTR*))         \
  X(PROPPUT, 133, H264StartUrl, HRESULT(BSTR))          \
  X(PROPGET, 134, H264StopUrl, HRESULT(BSTR*))          \
  X(PROPPUT, 134, H264StopUrl, HRESULT(BSTR))           \
  X(PROPGET, 135, ThinningOutCgi, HRESULT(BSTR*))       \
  X(PROPPUT, 135, ThinningOutCgi, HRESULT(BSTR))        \
  X(PROPGET, 136, GetLiveFrameRateCgi, HRESULT(BSTR*))  \
  X(PROPPUT, 136, GetLiveFrameRateCgi, HRESULT(BSTR))

// Playback settings and stream status: DISPIDs 200 to 299.
#define QUENLARK_CTRL_MEMBERS_PLAYBACK(X) \
  X(PROPGET, 200, FileName, HRESULT(BSTR*))               \
  X(PROPPUT, 200, FileName, HRESULT(BSTR))                \
  X(PROPGET, 201, FastPlay, HRESULT(DOUBLE*))             \
  X(PROPPUT, 201, FastPlay, HRESULT(DOUBLE))              \
  X(PROPGET, 202, ShowMode, HRESULT(LONG*))               \
  X(PROPPUT, 202, ShowMode, HRESULT(LONG))                \
  X(PROPGET, 203, RecordGapTime, HRESULT(LONG*))          \
  X(PROPPUT, 203, RecordGapTime, HRESULT(LONG))           \
  X(PROPGET, 204, UseRecordGapEvent, HRESULT(LONG*))      \
  X(PROPPUT, 204, UseRecordGapEvent, HRESULT(LONG))       \
  X(PROPGET, 205, ExtendPullInterval, HRESULT(LONG*))     \
  X(PROPPUT, 205, ExtendPullInterval, HRESULT(LONG))      \
  X(PROPGET, 206, SyncPlayAdjust, HRESULT(DOUBLE*))       \
  X(PROPPUT, 206, SyncPlayAdjust, HRESULT(DOUBLE))        \
  X(PROPGET, 207, VirtualFileTop, HRESULT(BSTR*))         \
  X(PROPPUT, 207, VirtualFileTop, HRESULT(BSTR))          \
  X(PROPGET, 208, VirtualFileEnd, HRESULT(BSTR*))         \
  X(PROPPUT, 208, VirtualFileEnd, HRESULT(BSTR))          \
  X(PROPGET, 220, FrameDate, HRESULT(BSTR*))              \
  X(PROPGET, 221, FrameMsec, HRESULT(LONG*))              \
  X(PROPGET, 222, FrameTimeZone, HRESULT(LONG*))          \
  X(PROPGET, 223, TimeMode, HRESULT(LONG*))               \
  X(PROPGET, 224, Compression, HRESULT(LONG*))            \
  X(PROPGET, 225, ImageExist, HRESULT(LONG*))             \
  X(PROPGET, 226, FrameNumber, HRESULT(LONG*))            \
  X(PROPGET, 227, FrameRate, HRESULT(LONG*))              \
  X(PROPGET, 228, DataSize, HRESULT(LONG*))               \
  X(PROPGET, 229, CameraChannel, HRESULT(LONG*))          \
  X(PROPGET, 230, Status1, HRESULT(LONG*))                \
  X(PROPGET, 231, Status2, HRESULT(LONG*))                \
  X(PROPGET, 232, CameraName, HRESULT(BSTR*))             \
  X(PROPGET, 233, RecordNo, HRESULT(BSTR*))               \
  X(PROPGET, 234, NextFrameDate, HRESULT(BSTR*))          \
  X(PROPGET, 235, NextFrameTimeZone, HRESULT(LONG*))      \
  X(PROPGET, 236, NextFrameTimeMode, HRESULT(LONG*))      \
  X(PROPGET, 237, RecordGap, HRESULT(LONG*))              \
  X(PROPGET, 238, NextListFrameDate, HRESULT(BSTR*))      \
  X(PROPGET, 239, VirtualFrameDate, HRESULT(BSTR*))       \
  X(PROPGET, 240, PlayFileStatus, HRESULT(LONG*))         \
  X(PROPGET, 250, VideoReceiveBitRate, HRESULT(LONG*))    \
  X(PROPGET, 251, VideoReceiveFrameRate, HRESULT(LONG*))  \
  X(PROPGET, 252, VideoDrawingFrameRate, HRESULT(LONG*))

// Decoder, rate and audio properties of the JPEG road: DISPIDs 300 to 349.
#define QUENLARK_CTRL_MEMBERS_DECODER(X) \
  X(PROPGET, 300, MaxBitRate, HRESULT(LONG*))        \
  X(PROPPUT, 300, MaxBitRate, HRESULT(LONG))         \
  X(PROPGET, 301, MaxViewRate, HRESULT(LONG*))       \
  X(PROPPUT, 301, MaxViewRate, HRESULT(LONG))        \
  X(PROPGET, 302, RateEstimateMode, HRESULT(LONG*))  \
  X(PROPPUT, 302, RateEstimateMode, HRESULT(LONG))

// Decoder, buffer and timing properties of the media graph: DISPIDs 350 to 399.
#define QUENLARK_CTRL_MEMBERS_GRAPH(X)                       \
  X(PROPGET, 350, MPEG4DecMode, HRESULT(LONG*))              \
  X(PROPPUT, 350, MPEG4DecMode, HRESULT(LONG))               \
  X(PROPGET, 351, MPEG4FluctionCtrl, HRESULT(LONG*))         \
  X(PROPPUT, 351, MPEG4FluctionCtrl, HRESULT(LONG))          \
  X(PROPGET, 352, MPEG4DecWidth, HRESULT(LONG*))             \
  X(PROPPUT, 352, MPEG4DecWidth, HRESULT(LONG))              \
  X(PROPGET, 353, MPEG4DecHeight, HRESULT(LONG*))            \
  X(PROPPUT, 353, MPEG4DecHeight, HRESULT(LONG))             \
  X(PROPGET, 354, DecodeBufferCount, HRESULT(LONG*))         \
  X(PROPPUT, 354, DecodeBufferCount, HRESULT(LONG))          \
  X(PROPGET, 355, H264DecoderType, HRESULT(LONG*))           \
  X(PROPPUT, 355, H264DecoderType, HRESULT(LONG))            \
  X(PROPGET, 356, H264DecoderErrorMode1, HRESULT(LONG*))     \
  X(PROPPUT, 356, H264DecoderErrorMode1, HRESULT(LONG))      \
  X(PROPGET, 357, H264DecoderErrorMode2, HRESULT(LONG*))     \
  X(PROPPUT, 357, H264DecoderErrorMode2, HRESULT(LONG))      \
  X(PROPGET, 358, H264ColorRangeMode, HRESULT(LONG*))        \
  X(PROPPUT, 358, H264ColorRangeMode, HRESULT(LONG))         \
  X(PROPGET, 359, H264DelayRecoveryMode, HRESULT(LONG*))     \
  X(PROPPUT, 359, H264DelayRecoveryMode, HRESULT(LONG))

// Live and playback commands: DISPIDs 500 to 589; RTSP headers 590 to 599.
#define QUENLARK_CTRL_MEMBERS_COMMANDS(X)                  \
  X(METHOD, 500, StartLive, HRESULT())                     \
  X(METHOD, 501, StartLiveInit, HRESULT())                 \
  X(METHOD, 502, StartLiveExec, HRESULT())                 \
  X(METHOD, 503, StopLive, HRESULT())                      \
  X(METHOD, 504, StartLive2, HRESULT())                    \
  X(METHOD, 505, StopLive2, HRESULT())                     \
  X(METHOD, 506, ReStartLive, HRESULT(LONG, LONG))         \
  X(METHOD, 507, Pause, HRESULT())                         \
  X(METHOD, 508, ThinningOut, HRESULT())                   \
  X(METHOD, 509, JpegOneView, HRESULT(BSTR, LONG*))        \
  X(METHOD, 510, GetH264DelayRecoveryState, HRESULT(LONG*)) \
  X(METHOD, 511, StartDeliver, HRESULT(LONG, LONG*))       \
  X(METHOD, 512, GetImageDataPrint, HRESULT(LONG, LONG*))  \
  X(METHOD, 513, MPEG4OneView, HRESULT(BSTR, BSTR, LONG*)) \
  X(METHOD, 520, StartPlay, HRESULT(BSTR))                 \
  X(METHOD, 521, StopPlay, HRESULT())                      \
  X(METHOD, 522, StartFile, HRESULT())                     \
  X(METHOD, 523, StopFile, HRESULT())                      \
  X(METHOD, 524, CloseFile, HRESULT())                     \
  X(METHOD, 525, StartAllPlay, HRESULT())                  \
  X(METHOD, 526, StopAllPlay, HRESULT())                   \
  X(METHOD, 527, Suspend, HRESULT())                       \
  X(METHOD, 528, ShowImage, HRESULT())                     \
  X(METHOD, 529, NextImage, HRESULT())                     \
  X(METHOD, 530, PrevImage, HRESULT())                     \
  X(METHOD, 531, NextImageSync, HRESULT(LONG*))            \
  X(METHOD, 532, PrevImageSync, HRESULT(LONG*))            \
  X(METHOD, 533, Jump, HRESULT(BSTR))                      \
  X(METHOD, 534, ABRepeat, HRESULT(BSTR, BSTR, LONG))      \
  X(METHOD, 535, GetAlarm, HRESULT(LONG, LONG))            \
  X(METHOD, 540, ClearBuffer, HRESULT())                   \
  X(METHOD, 541, ClearImage, HRESULT())                    \
  X(METHOD, 590, SetRTSPHeader, HRESULT(LONG, BSTR, BSTR, BSTR, LONG*)) \
  X(METHOD, 591, GetRTSPHeader, HRESULT(LONG, BSTR*))      \
  X(METHOD, 592, DeleteRTSPHeader, HRESULT(LONG, LONG*))

// View geometry and drawing: DISPIDs 400 to 419.
#define QUENLARK_CTRL_MEMBERS_DISPLAY(X)                              \
  X(PROPGET, 400, ImageFormat, HRESULT(LONG*))                \
  X(PROPPUT, 400, ImageFormat, HRESULT(LONG))                 \
  X(PROPGET, 401, ViewWidth, HRESULT(LONG*))                  \
  X(PROPPUT, 401, ViewWidth, HRESULT(LONG))                   \
  X(PROPGET, 402, ViewHeight, HRESULT(LONG*))                 \
  X(PROPPUT, 402, ViewHeight, HRESULT(LONG))                  \
  X(PROPGET, 403, ViewWidthPos, HRESULT(LONG*))               \
  X(PROPPUT, 403, ViewWidthPos, HRESULT(LONG))                \
  X(PROPGET, 404, ViewHeightPos, HRESULT(LONG*))              \
  X(PROPPUT, 404, ViewHeightPos, HRESULT(LONG))               \
  X(PROPGET, 405, EleZoom, HRESULT(LONG*))                    \
  X(PROPPUT, 405, EleZoom, HRESULT(LONG))                     \
  X(PROPGET, 406, BackColor, HRESULT(LONG*))                  \
  X(PROPPUT, 406, BackColor, HRESULT(LONG))                   \
  X(PROPGET, 407, InterpolationMode, HRESULT(LONG*))          \
  X(PROPPUT, 407, InterpolationMode, HRESULT(LONG))           \
  X(PROPGET, 408, ShowStreamStatus, HRESULT(LONG*))           \
  X(PROPPUT, 408, ShowStreamStatus, HRESULT(LONG))

// Audio properties: DISPIDs 360 to 399, and 253.
#define QUENLARK_CTRL_MEMBERS_AUDIO(X)                     \
  X(PROPGET, 360, AudioMode, HRESULT(LONG*))               \
  X(PROPPUT, 360, AudioMode, HRESULT(LONG))                \
  X(PROPGET, 361, Volume, HRESULT(LONG*))                  \
  X(PROPPUT, 361, Volume, HRESULT(LONG))                   \
  X(PROPGET, 362, Mute, HRESULT(LONG*))                    \
  X(PROPPUT, 362, Mute, HRESULT(LONG))                     \
  X(PROPGET, 363, VoiceFormat, HRESULT(LONG*))             \
  X(PROPPUT, 363, VoiceFormat, HRESULT(LONG))              \
  X(PROPGET, 364, VoiceBitRate, HRESULT(LONG*))            \
  X(PROPPUT, 364, VoiceBitRate, HRESULT(LONG))             \
  X(PROPGET, 365, VoiceInterval, HRESULT(LONG*))           \
  X(PROPPUT, 365, VoiceInterval, HRESULT(LONG))            \
  X(PROPGET, 366, VoiceBuffer, HRESULT(LONG*))             \
  X(PROPPUT, 366, VoiceBuffer, HRESULT(LONG))              \
  X(PROPGET, 367, VoiceOutputStyle, HRESULT(LONG*))        \
  X(PROPPUT, 367, VoiceOutputStyle, HRESULT(LONG))         \
  X(PROPGET, 368, AudioStereoMode, HRESULT(LONG*))         \
  X(PROPGET, 369, AVSyncMode, HRESULT(LONG*))              \
  X(PROPPUT, 369, AVSyncMode, HRESULT(LONG))               \
  X(PROPGET, 370, AVSyncVideoAdjustTime, HRESULT(LONG*))   \
  /* The two adjust-time setters take any value and have no effect. */ \
  X(PROPPUT, 370, AVSyncVideoAdjustTime, HRESULT(LONG))    \
  X(PROPGET, 371, AVSyncAudioAdjustTime, HRESULT(LONG*))   \
  X(PROPPUT, 371, AVSyncAudioAdjustTime, HRESULT(LONG))    \
  X(PROPGET, 372, AVSyncVideoTotalTime, HRESULT(LONG*))    \
  X(PROPGET, 373, AVSyncAudioTotalTime, HRESULT(LONG*))    \
  X(PROPGET, 253, AudioReceiveBitRate, HRESULT(LONG*))

// Mouse, mask and motion-detection areas: DISPIDs 600 to 649.
#define QUENLARK_CTRL_MEMBERS_AREAS(X)                                                 \
  X(METHOD, 600, SetMaskScale, HRESULT(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG)) \
  X(METHOD, 601, SetMaskArea, HRESULT(LONG, LONG, LONG, LONG*))                        \
  X(METHOD, 602, GetMaskArea, HRESULT(LONG, LONG, LONG*))                              \
  X(METHOD, 603, DeleteMaskArea, HRESULT())                                            \
  X(METHOD, 604, SetVMDArea, HRESULT(LONG, LONG, LONG, LONG, LONG, LONG, LONG*))       \
  X(METHOD, 605, GetVMDArea, HRESULT(LONG, LONG, LONG*))                               \
  X(METHOD, 606, DeleteVMDArea, HRESULT(LONG))                                         \
  X(METHOD, 607, SetVMDScaleNum, HRESULT(LONG, LONG))                                  \
  X(METHOD, 608, SetVMDScaleMAX, HRESULT(LONG, LONG, LONG, LONG))                      \
  X(METHOD, 609, SetVMDAreaPattern, HRESULT(LONG, LONG, LONG, LONG))                   \
  X(METHOD, 610, SetVMDAreaColor, HRESULT(LONG, LONG, LONG*))                          \
  X(METHOD, 611, SetVMDAreaMovable, HRESULT(LONG, LONG, LONG*))                        \
  X(METHOD, 612, GetVMDAreaMovable, HRESULT(LONG, LONG*))                              \
  X(METHOD, 613, SetMenuItem, HRESULT(LONG, BSTR, LONG*))                              \
  X(METHOD, 614, GetMenuItem, HRESULT(LONG, BSTR*))                                    \
  X(PROPGET, 620, VmdEnable, HRESULT(LONG*))                                           \
  X(PROPPUT, 620, VmdEnable, HRESULT(LONG))                                            \
  X(PROPGET, 621, VMDAreaMax, HRESULT(LONG*))                                          \
  X(PROPPUT, 621, VMDAreaMax, HRESULT(LONG))                                           \
  X(PROPGET, 622, VMDSelectAreaNo, HRESULT(LONG*))                                     \
  X(PROPPUT, 622, VMDSelectAreaNo, HRESULT(LONG))                                      \
  X(PROPGET, 623, VMDAreaSeparateMode, HRESULT(LONG*))                                 \
  X(PROPPUT, 623, VMDAreaSeparateMode, HRESULT(LONG))                                  \
  X(PROPGET, 624, VMDAreaRatioMode, HRESULT(LONG*))                                    \
  X(PROPPUT, 624, VMDAreaRatioMode, HRESULT(LONG))                                     \
  X(PROPGET, 625, VMDAreaWidthMin, HRESULT(LONG*))                                     \
  X(PROPPUT, 625, VMDAreaWidthMin, HRESULT(LONG))                                      \
  X(PROPGET, 626, VMDAreaWidthMax, HRESULT(LONG*))                                     \
  X(PROPPUT, 626, VMDAreaWidthMax, HRESULT(LONG))                                      \
  X(PROPGET, 627, VMDAreaInfo, HRESULT(LONG*))                                         \
  X(PROPPUT, 627, VMDAreaInfo, HRESULT(LONG))                                          \
  X(PROPGET, 628, VMDAreaInfoFontSize, HRESULT(LONG*))                                 \
  X(PROPPUT, 628, VMDAreaInfoFontSize, HRESULT(LONG))                                  \
  X(PROPGET, 629, VMDAreaInfoOffset, HRESULT(LONG*))                                   \
  X(PROPPUT, 629, VMDAreaInfoOffset, HRESULT(LONG))                                    \
  X(PROPGET, 630, VMDCropWidth, HRESULT(LONG*))                                        \
  X(PROPPUT, 630, VMDCropWidth, HRESULT(LONG))                                         \
  X(PROPGET, 631, VMDCropHeight, HRESULT(LONG*))                                       \
  X(PROPPUT, 631, VMDCropHeight, HRESULT(LONG))                                        \
  X(PROPGET, 632, VMDGridWidth, HRESULT(LONG*))                                        \
  X(PROPPUT, 632, VMDGridWidth, HRESULT(LONG))                                         \
  X(PROPGET, 633, VMDGripHeight, HRESULT(LONG*))                                       \
  X(PROPPUT, 633, VMDGripHeight, HRESULT(LONG))                                        \
  X(PROPGET, 634, VMDAreaRate, HRESULT(LONG*))                                         \
  X(PROPPUT, 634, VMDAreaRate, HRESULT(LONG))                                          \
  X(PROPGET, 635, MaskAreaEnable, HRESULT(LONG*))                                      \
  X(PROPPUT, 635, MaskAreaEnable, HRESULT(LONG))                                       \
  X(PROPGET, 640, WheelZoomMode, HRESULT(LONG*))                                       \
  X(PROPPUT, 640, WheelZoomMode, HRESULT(LONG))                                        \
  X(PROPGET, 641, PTEnable, HRESULT(LONG*))                                            \
  X(PROPPUT, 641, PTEnable, HRESULT(LONG))                                             \
  X(PROPGET, 642, CatchFocus, HRESULT(LONG*))                                          \
  X(PROPPUT, 642, CatchFocus, HRESULT(LONG))                                           \
  X(PROPGET, 643, MenuEnable, HRESULT(LONG*))                                          \
  X(PROPPUT, 643, MenuEnable, HRESULT(LONG))                                           \
  X(PROPGET, 644, AlterEnable, HRESULT(LONG*))                                         \
  X(PROPPUT, 644, AlterEnable, HRESULT(LONG))

// Fish-eye: DISPIDs 650 to 699.
#define QUENLARK_CTRL_MEMBERS_FISHEYE(X)                             \
  X(METHOD, 650, SetFishEyeCropPos, HRESULT(LONG, LONG, LONG, LONG, LONG*)) \
  X(METHOD, 651, GetFishEyeCropPos, HRESULT(LONG, LONG, LONG, LONG*))       \
  X(METHOD, 652, SetFishEyeCropSize, HRESULT(LONG, LONG, LONG*))            \
  X(METHOD, 653, GetFishEyeCropSize, HRESULT(LONG, LONG*))                  \
  X(PROPGET, 654, FishEyeDecodeEnabled, HRESULT(LONG*))                     \
  X(PROPPUT, 654, FishEyeDecodeEnabled, HRESULT(LONG))                      \
  X(PROPGET, 655, FishEyeDecodeMode, HRESULT(LONG*))                        \
  X(PROPPUT, 655, FishEyeDecodeMode, HRESULT(LONG))                         \
  X(PROPGET, 656, FishEyeDragMode, HRESULT(LONG*))                          \
  X(PROPPUT, 656, FishEyeDragMode, HRESULT(LONG))                           \
  X(PROPGET, 657, FishEyeReceiveMode, HRESULT(LONG*))                       \
  X(PROPGET, 658, ImageAngle, HRESULT(LONG*))                               \
  X(PROPPUT, 658, ImageAngle, HRESULT(LONG))

// Titles, faces, sound and microphone: DISPIDs 700 to 749.
#define QUENLARK_CTRL_MEMBERS_OVERLAY(X)                                                           \
  X(METHOD, 700, SetTitleEx, HRESULT(LONG, BSTR, LONG, LONG, BSTR, LONG, LONG, LONG, LONG, LONG*)) \
  X(METHOD, 701, DeleteTitle, HRESULT(LONG, LONG*))                                                \
  X(METHOD, 702, SetSoundDetectionViewPos, HRESULT(LONG, LONG, LONG, LONG, LONG*))                 \
  X(PROPGET, 710, FaceFrameValid, HRESULT(LONG*))                                                  \
  X(PROPPUT, 710, FaceFrameValid, HRESULT(LONG))                                                   \
  X(PROPGET, 711, FaceFrameColor, HRESULT(LONG*))                                                  \
  X(PROPPUT, 711, FaceFrameColor, HRESULT(LONG))                                                   \
  X(PROPGET, 712, FaceFrameEdgeSize, HRESULT(LONG*))                                               \
  X(PROPPUT, 712, FaceFrameEdgeSize, HRESULT(LONG))                                                \
  X(PROPGET, 713, SoundDetectionView, HRESULT(LONG*))                                              \
  X(PROPPUT, 713, SoundDetectionView, HRESULT(LONG))                                               \
  X(PROPGET, 720, MicAdjustmentAngle, HRESULT(LONG*))                                              \
  X(PROPPUT, 720, MicAdjustmentAngle, HRESULT(LONG))                                               \
  X(PROPGET, 721, MicAdjustmentBaseAngle, HRESULT(LONG*))                                          \
  X(PROPPUT, 721, MicAdjustmentBaseAngle, HRESULT(LONG))                                           \
  X(PROPGET, 722, MicAdjustmentRadius, HRESULT(LONG*))                                             \
  X(PROPPUT, 722, MicAdjustmentRadius, HRESULT(LONG))                                              \
  X(PROPGET, 723, MicAdjustmentCenterPosX, HRESULT(LONG*))                                         \
  X(PROPPUT, 723, MicAdjustmentCenterPosX, HRESULT(LONG))                                          \
  X(PROPGET, 724, MicAdjustmentCenterPosY, HRESULT(LONG*))                                         \
  X(PROPPUT, 724, MicAdjustmentCenterPosY, HRESULT(LONG))

// Advanced motion-detection view: DISPIDs 800 to 899 (sensing: properties
// 800-807, methods 850-862; metadata, line crossing and depth: 820-835 and
// 870-884).
#define QUENLARK_CTRL_MEMBERS_AVMD(X)                                                          \
  X(PROPGET, 800, AvmdConfigType, HRESULT(LONG*))                                              \
  X(PROPPUT, 800, AvmdConfigType, HRESULT(LONG))                                               \
  X(PROPGET, 801, AvmdConfigValid, HRESULT(LONG*))                                             \
  X(PROPPUT, 801, AvmdConfigValid, HRESULT(LONG))                                              \
  X(PROPGET, 802, AvmdSensingDrawFigureMax, HRESULT(LONG*))                                    \
  X(PROPPUT, 802, AvmdSensingDrawFigureMax, HRESULT(LONG))                                     \
  X(PROPGET, 803, AvmdSensingDrawType, HRESULT(LONG*))                                         \
  X(PROPPUT, 803, AvmdSensingDrawType, HRESULT(LONG))                                          \
  X(PROPGET, 804, AvmdSensingEditArea, HRESULT(LONG*))                                         \
  X(PROPPUT, 804, AvmdSensingEditArea, HRESULT(LONG))                                          \
  X(PROPGET, 805, AvmdSensingEditFigureNo, HRESULT(LONG*))                                     \
  X(PROPPUT, 805, AvmdSensingEditFigureNo, HRESULT(LONG))                                      \
  X(PROPGET, 806, AvmdSensingEditMode, HRESULT(LONG*))                                         \
  X(PROPPUT, 806, AvmdSensingEditMode, HRESULT(LONG))                                          \
  X(PROPGET, 807, AvmdSensingFrameSize, HRESULT(LONG*))                                        \
  X(PROPPUT, 807, AvmdSensingFrameSize, HRESULT(LONG))                                         \
  X(METHOD, 850, DeleteAvmdSensingFigure, HRESULT(LONG, LONG*))                                \
  X(METHOD, 851, GetAvmdSensingAreaFrontSize, HRESULT(LONG, LONG*))                            \
  X(METHOD, 852, GetAvmdSensingDraw, HRESULT(LONG, LONG, BSTR*))                               \
  X(METHOD, 853, GetAvmdSensingFigureCount, HRESULT(LONG, LONG*))                              \
  X(METHOD, 854, GetAvmdSensingFrameMode, HRESULT(LONG, LONG*))                                \
  X(METHOD, 855, GetAvmdSensingPaint, HRESULT(LONG, BSTR*))                                    \
  X(METHOD, 856, GetAvmdSensingPaintByArea, HRESULT(LONG, LONG, BSTR*))                        \
  X(METHOD, 857, SetAvmdSensingAreaFrontSize, HRESULT(LONG, LONG, LONG*))                      \
  X(METHOD, 858, SetAvmdSensingEdgeColor, HRESULT(LONG, LONG, LONG, LONG*))                    \
  X(METHOD, 859, SetAvmdSensingFillColor, HRESULT(LONG, LONG, LONG, LONG*))                    \
  X(METHOD, 860, SetAvmdSensingFrameMode, HRESULT(LONG, LONG, LONG*))                          \
  X(METHOD, 861, SetAvmdSensingImageDraw, HRESULT(LONG, LONG, LONG, LONG, BSTR, LONG*))        \
  X(PROPGET, 820, AvmdFrameValid, HRESULT(LONG*))                                              \
  X(PROPPUT, 820, AvmdFrameValid, HRESULT(LONG))                                               \
  X(PROPGET, 821, TraceLineColor, HRESULT(LONG*))                                              \
  X(PROPPUT, 821, TraceLineColor, HRESULT(LONG))                                               \
  X(PROPGET, 822, TraceLineSize, HRESULT(LONG*))                                               \
  X(PROPPUT, 822, TraceLineSize, HRESULT(LONG))                                                \
  X(PROPGET, 823, TraceLineValid, HRESULT(LONG*))                                              \
  X(PROPPUT, 823, TraceLineValid, HRESULT(LONG))                                               \
  X(PROPGET, 824, AutoTrackEnabled, HRESULT(LONG*))                                            \
  X(PROPPUT, 824, AutoTrackEnabled, HRESULT(LONG))                                             \
  X(PROPGET, 825, AutoTrackFrame, HRESULT(LONG*))                                              \
  X(PROPPUT, 825, AutoTrackFrame, HRESULT(LONG))                                               \
  X(PROPGET, 826, AutoTrackLine, HRESULT(LONG*))                                               \
  X(PROPPUT, 826, AutoTrackLine, HRESULT(LONG))                                                \
  X(PROPGET, 827, LineCrossInfoMode, HRESULT(LONG*))                                           \
  X(PROPPUT, 827, LineCrossInfoMode, HRESULT(LONG))                                            \
  X(PROPGET, 828, LineCrossCountMode, HRESULT(LONG*))                                          \
  X(PROPPUT, 828, LineCrossCountMode, HRESULT(LONG))                                           \
  X(PROPGET, 829, DepthDrawType, HRESULT(LONG*))                                               \
  X(PROPPUT, 829, DepthDrawType, HRESULT(LONG))                                                \
  X(PROPGET, 830, DepthEditFigureNo, HRESULT(LONG*))                                           \
  X(PROPPUT, 830, DepthEditFigureNo, HRESULT(LONG))                                            \
  X(PROPGET, 831, DepthFrameCount, HRESULT(LONG*))                                             \
  X(PROPPUT, 831, DepthFrameCount, HRESULT(LONG))                                              \
  X(PROPGET, 832, DepthFrameRateX, HRESULT(LONG*))                                             \
  X(PROPPUT, 832, DepthFrameRateX, HRESULT(LONG))                                              \
  X(PROPGET, 833, DepthFrameRateY, HRESULT(LONG*))                                             \
  X(PROPPUT, 833, DepthFrameRateY, HRESULT(LONG))                                              \
  X(PROPGET, 834, DepthFrameView, HRESULT(LONG*))                                              \
  X(PROPPUT, 834, DepthFrameView, HRESULT(LONG))                                               \
  X(PROPGET, 835, DepthResultView, HRESULT(LONG*))                                             \
  X(PROPPUT, 835, DepthResultView, HRESULT(LONG))                                              \
  X(METHOD, 862, SetAvmdSensingValidArea, HRESULT(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, \
                                                  LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG*)) \
  X(METHOD, 870, GetAvmdFrameAreaFrontSize, HRESULT(LONG, LONG*))                              \
  X(METHOD, 871, GetAvmdFrameColor, HRESULT(LONG, LONG*))                                      \
  X(METHOD, 872, GetAvmdFrameEdgeSize, HRESULT(LONG, LONG*))                                   \
  X(METHOD, 873, SetAvmdFrameAreaFrontSize, HRESULT(LONG, LONG, LONG*))                        \
  X(METHOD, 874, SetAvmdFrameColor, HRESULT(LONG, LONG, LONG*))                                \
  X(METHOD, 875, SetAvmdFrameConfig, HRESULT(LONG, LONG, LONG*))                               \
  X(METHOD, 876, SetAvmdFrameEdgeSize, HRESULT(LONG, LONG, LONG*))                             \
  X(METHOD, 877, SetLineCrossDirection, HRESULT(LONG, LONG, LONG, LONG*))                      \
  X(METHOD, 878, DeleteDepthAllFrame, HRESULT(LONG*))                                          \
  X(METHOD, 879, DeleteDepthFrame, HRESULT(LONG, LONG*))                                       \
  X(METHOD, 880, GetDepthAreaFrontSize, HRESULT(LONG, LONG*))                                  \
  X(METHOD, 881, GetDepthFrame, HRESULT(LONG, LONG, LONG*))                                    \
  X(METHOD, 882, SetDepthAreaFrontSize, HRESULT(LONG, LONG, LONG*))                            \
  X(METHOD, 883, SetDepthFrame, HRESULT(LONG, LONG, LONG, LONG, LONG, LONG*))                  \
  X(METHOD, 884, SetDepthResult, HRESULT(LONG, LONG, LONG, LONG, LONG, LONG, LONG*))

// Saving and printing: DISPIDs 900 to 919. View window, processor-load rate
// and file download: DISPIDs 920 to 959.
#define QUENLARK_CTRL_MEMBERS_PERIPHERY(X)                      \
  X(METHOD, 900, SaveFile, HRESULT(BSTR, LONG*))                \
  X(METHOD, 901, OLEDrag, HRESULT())                            \
  X(METHOD, 902, Save, HRESULT())                               \
  X(METHOD, 903, Print, HRESULT())                              \
  X(PROPGET, 920, MPEG4ViewMode, HRESULT(LONG*))                \
  X(PROPPUT, 920, MPEG4ViewMode, HRESULT(LONG))                 \
  X(PROPGET, 921, ViewFullMode, HRESULT(LONG*))                 \
  X(PROPGET, 922, hWnd, HRESULT(LONG*))                         \
  X(METHOD, 930, ViewFull, HRESULT(LONG))                       \
  X(METHOD, 940, HttpFileDownload, HRESULT(BSTR, LONG*))        \
  X(METHOD, 941, HttpFileDownloadAsync, HRESULT(BSTR, LONG*))   \
  X(METHOD, 942, HttpFileDownloadCancel, HRESULT(LONG*))        \
  X(METHOD, 943, SaveDownloadFile, HRESULT(BSTR, LONG*))

// _IQuenlarkCtrlEvents: X(DISPID, Name, void(parameter types...), "names").
// Button: left 1, right 2, middle 4; Shift: Shift 1, Ctrl 2; x, y: window
// coordinates. Pointers are by-reference parameters the host may change.
#define QUENLARK_CTRL_EVENTS(X)                                                   \
  X(1, OLEDragDrop, void(LONG, BSTR*), "DataFormat,Data")                         \
  X(2, OLEDragOver, void(LONG, BSTR*, LONG*), "DataFormat,Data,Effect")           \
  X(3, Err, void(LONG), "ErrCode")                                                \
  X(4, OLEStartDrag, void(LONG*, BSTR*, LONG*), "DataFormat,Data,AllowedEffects") \
  X(5, MouseMove, void(SHORT, SHORT, LONG, LONG), "Button,Shift,x,y")             \
  X(6, MouseDown, void(SHORT, SHORT, LONG, LONG), "Button,Shift,x,y")             \
  X(7, MouseUp, void(SHORT, SHORT, LONG, LONG), "Button,Shift,x,y")               \
  X(8, DblClick, void(SHORT, SHORT, LONG, LONG), "Button,Shift,x,y")              \
  X(9, ImageReady, void(), "")                                                    \
  X(10, FileTop, void(), "")                                                      \
  X(11, FileEnd, void(), "")                                                      \
  X(12, RecordStart, void(), "")                                                  \
  X(13, RecordEnd, void(), "")                                                    \
  X(14, MouseWheelEvent, void(SHORT, SHORT, LONG, LONG, SHORT), "Button,Shift,x,y,Delta") \
  X(15, MenuSelect, void(LONG), "MenuID")                                         \
  X(16, RecordFinish, void(), "")                                                 \
  X(17, RecordChange, void(), "")

// The abstract interface the control implements and hosts call. It is dual: a compiled host calls
// the members directly, while a script asks GetIDsOfNames for a DISPID and calls Invoke. A
// readable and writable property takes two rows with one DISPID and one name, told apart by the
// kind: PROPGET 100 TransMethod returns through a LONG*, PROPPUT 100 takes a LONG. The status
// properties 220 to 252 have PROPGET rows only and so cannot be assigned. To add a member, put its
// row in the list that owns the DISPID range and implement it in the control.
class IQuenlarkCtrl : public IDispatch {
 public:
  // Ties the identifier to the C++ type, so that generic code can write T::kIid instead of being
  // handed the IID separately. It is a reference to the constant above, not a second copy, so the
  // two cannot drift apart. A class derived from this one finds the same kIid by name unless it
  // declares its own; an interface derived from it therefore needs its own kIid, or it would be
  // looked up under this one's identifier.
  static constexpr const IID& kIid = IID_IQuenlarkCtrl;
  // Expands PLAT_DISP_DECLARE once for each row, in table order: connection, playback, decoder,
  // graph, display, commands. Macros are expanded where they are used, so the display list counts
  // before the commands although it is defined after them. The signature is a single macro
  // argument: the commas in HRESULT(LONG, LONG*) lie inside parentheses and do not split it, so
  // each row passes four arguments. No semicolon follows, as the macro has to supply what ends
  // each declaration. Reordering rows changes the order of the declared members, not their
  // DISPIDs.
  QUENLARK_CTRL_MEMBERS(PLAT_DISP_DECLARE)

 protected:
  // Protected, so that a host holding an IQuenlarkCtrl pointer cannot delete it; COM objects end
  // through Release when their last reference goes. With a public destructor such a delete would
  // compile and, without a virtual destructor, be undefined behaviour for the derived object. The
  // implementing class can still run this one from its own destructor. No virtual destructor is
  // declared here, which would add entries to a function table that callers index by position.
  ~IQuenlarkCtrl() = default;
};

// The events, for hosts that print or dispatch them by DISPID.
inline constexpr EventInfo kQuenlarkCtrlEvents[] = {QUENLARK_CTRL_EVENTS(PLAT_EVENT_INFO)};

}  // namespace quenlark
