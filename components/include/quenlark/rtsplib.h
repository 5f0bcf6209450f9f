// The face of the RTSP delivery library.
//
// The library ("RTSPlib.dll", that is libRTSPlib.so, loaded with
// plat::LoadLibrary) runs RTSP sessions that have a camera send RTP to UDP
// ports the caller listens on. It exports eight C functions; each takes the
// address of a 32-bit session handle first and returns a 32-bit result, 0 for
// success and negative (kRtsp... below) for an error:
//
//   DllRtsp_Initialize(handle)            creates a session; *handle := its handle (never 0)
//   DllRtsp_Finalize(handle)              ends the delivery, frees the session; *handle := 0
//   DllRtsp_SetConfig(handle)             kept for old callers: checks the handle, does nothing else
//   DllRtsp_SetConfigExt(handle, a, b, c) copies blocks A, B and C (their texts too)
//   DllRtsp_StartDelivery(handle, rv, ra) DESCRIBE, SETUP, PLAY; fills the two 16-byte results
//   DllRtsp_StopDelivery(handle)          TEARDOWN and close; harmless when nothing was started
//   DllRtsp_Abort(handle)                 cuts short the call under way on another thread
//   DllRtsp_HealthCheckDemand(handle)     0 while the delivery is alive, else why it ended
//
// and one more that callers may do without (a library lacking it still loads):
//
//   DllRtsp_GetMediaDescription(handle, media, buffer, bytes)
//                                         the SDP section (formats::FormatMediaSection) of media 0
//                                         (video) or 1 (audio) as set up by the last StartDelivery,
//                                         zero-terminated; its length, kRtspProtocol when none or too long
//
// A handle is an index into the library's session table with a generation
// count, never an address: a handle kept after Finalize is refused (kRtspBadHandle),
// also when its slot serves a new session. Every export may be called from any
// thread; Abort is meant to be called while another thread is inside
// StartDelivery or StopDelivery, and makes that call return promptly.
//
// Once delivering, a thread of the session sends a keep-alive (GET_PARAMETER
// when the server lists it, else OPTIONS) every keep-alive interval of block A,
// shortened to half the server's session time-out when that is less; an
// interval of 0 sends none. HealthCheckDemand does no network work: it reports
// whether the connection and the keep-alives still hold.
//
// Credentials: block A's user and password when its credentials flag is 1,
// else those the process remembered for the camera's host and port
// (plat::FindCredentials). They answer Basic and Digest challenges; no
// credential, host or path text is ever traced, and the library's copies are
// zeroed when freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlark::rtsplib {

// Results. The control maps -1, -5, -8448/-20401, -8512, -20001 and -20503 to
// Err 3003, 3008, 3005, 3006, 3004 and 3007; anything else to 3002.
inline constexpr std::int32_t kRtspOk = 0;
inline constexpr std::int32_t kRtspBadHandle = -1;       // unknown or stale handle, null argument, no configuration
inline constexpr std::int32_t kRtspProtocol = -2;        // unreadable reply, no usable media, bad transport
inline constexpr std::int32_t kRtspTableFull = -3;       // Initialize: every session slot in use
inline constexpr std::int32_t kRtspLoginRefused = -5;    // 401 with no credentials, or the credentials refused
inline constexpr std::int32_t kRtspConnectFailed = -8448;  // the camera refused or dropped the connection
inline constexpr std::int32_t kRtspTimeout = -8512;      // no reply within the RTSP time-out
inline constexpr std::int32_t kRtspAborted = -20001;     // Abort cut the call short
inline constexpr std::int32_t kRtspHostUnknown = -20401;  // the host name does not resolve
inline constexpr std::int32_t kRtspRefused = -20503;     // the camera answered with an error status

// Block A (session). The 64-bit layout keeps the field order of the 32-bit
// one and puts each text address at an 8-byte offset:
//   0 host, 8 rtsp_port, 16 path, 24 timeout_ms, 28 keepalive_ms,
//   32 has_credentials, 40 user, 48 password, 56 multicast, 58 audio_wanted,
//   60 video_wanted, 62 reserved (10 zero bytes); 72 bytes.
// Texts are 8-bit and zero-terminated. The host carries no port (an IPv6
// address may be bracketed or not); a path without a leading "/" gets one.
struct SessionConfig {
  const char* host;
  std::int32_t rtsp_port;
  std::int32_t padding0;
  const char* path;
  std::int32_t timeout_ms;       // each request's reply and each connect wait at most this
  std::int32_t keepalive_ms;     // 0: no keep-alive
  std::int32_t has_credentials;  // 1: user and password below are used
  std::int32_t padding1;
  const char* user;
  const char* password;
  std::int16_t multicast;     // not 0: ask for multicast delivery to blocks B/C's group
  std::int16_t audio_wanted;  // not 0: set up the first audio media too, when there is one
  std::int16_t video_wanted;  // not 0: set up the first video media (then it must exist)
  std::uint8_t reserved[10];
};
static_assert(sizeof(SessionConfig) == 72);
static_assert(offsetof(SessionConfig, rtsp_port) == 8 && offsetof(SessionConfig, path) == 16);
static_assert(offsetof(SessionConfig, timeout_ms) == 24 && offsetof(SessionConfig, has_credentials) == 32);
static_assert(offsetof(SessionConfig, user) == 40 && offsetof(SessionConfig, password) == 48);
static_assert(offsetof(SessionConfig, multicast) == 56 && offsetof(SessionConfig, reserved) == 62);

// Blocks B (video) and C (audio), 34 bytes, no padding. Address family 0
// none, 2 IPv4 (first 4 bytes of the address, network order), 23 IPv6.
struct StreamConfig {
  std::uint16_t rtp_port;
  std::uint16_t rtcp_port;
  std::uint8_t reserved0[4];
  std::uint16_t rtp_port_again;
  std::uint16_t rtcp_port_again;
  std::uint8_t multicast_ttl;
  std::uint8_t multicast_family;
  std::uint8_t multicast_address[16];
  std::uint8_t reserved1[4];
};
static_assert(sizeof(StreamConfig) == 34);
static_assert(offsetof(StreamConfig, rtp_port_again) == 8 && offsetof(StreamConfig, multicast_ttl) == 12);
static_assert(offsetof(StreamConfig, multicast_address) == 14 && offsetof(StreamConfig, reserved1) == 30);

inline constexpr std::uint8_t kFamilyNone = 0;
inline constexpr std::uint8_t kFamilyIpv4 = 2;
inline constexpr std::uint8_t kFamilyIpv6 = 23;

// What StartDelivery writes into each 16-byte result area (zeros for a media
// not set up).
struct DeliveryResult {
  std::uint32_t ssrc;  // from the SETUP reply's Transport, 0 when not given
  std::uint16_t server_rtp_port;
  std::uint16_t server_rtcp_port;
  std::uint32_t clock_rate;
  std::uint8_t payload_type;
  std::uint8_t set_up;  // 1 when this media was set up
  std::uint8_t reserved[2];
};
static_assert(sizeof(DeliveryResult) == 16);

// Block B or C for a UDP port (RTCP on the next port, or 65534 for 65535), a
// TTL and a multicast address text: empty gives family 0; otherwise the
// address (numeric or a name) is looked up and its bytes are taken from the
// lookup's answer; a failed lookup gives family 0. Declared here, defined in
// the library's face helpers (quenlark_rtsplib_face).
StreamConfig BuildStreamConfig(std::int32_t udp_port, std::int32_t ttl, const char* multicast_address);

using InitializeFn = std::int32_t (*)(std::uint32_t* handle);
using FinalizeFn = std::int32_t (*)(std::uint32_t* handle);
using SetConfigFn = std::int32_t (*)(std::uint32_t* handle);
using SetConfigExtFn = std::int32_t (*)(std::uint32_t* handle, const SessionConfig* a, const StreamConfig* b,
                                        const StreamConfig* c);
using StartDeliveryFn = std::int32_t (*)(std::uint32_t* handle, DeliveryResult* video, DeliveryResult* audio);
using StopDeliveryFn = std::int32_t (*)(std::uint32_t* handle);
using AbortFn = std::int32_t (*)(std::uint32_t* handle);
using HealthCheckDemandFn = std::int32_t (*)(std::uint32_t* handle);
using GetMediaDescriptionFn = std::int32_t (*)(std::uint32_t* handle, std::int32_t media, char* buffer,
                                               std::int32_t buffer_bytes);

}  // namespace quenlark::rtsplib
