// Identifiers of the media types that flow between the filters of a media
// graph. A media type is a major type, a subtype and a format block; these are
// the major types and subtypes the graph and its filters use.
//
//   receiver (RTP, RTSP, HTTP, R3I file) -> RtpPacket: one RTP packet a sample
//   MPEG-4 packet handler                -> Video / MP4V: MPEG-4 visual
//                                           elementary stream, one frame a sample
//   H.264 packet handler                 -> Video / H264: Annex B byte stream
//                                           (start codes), one access unit a sample
//   audio packet handler                 -> Audio / PCMU, VoiceKind0 or
//                                           VoiceKind2, by the voice decoder kind
//   video decoders, Play Back            -> Video / RGB32: 32-bit bottom-up
//                                           pictures, fourth byte 0
//   audio decoders, format converter     -> Audio / PCM
//
// The values are this system's own.
#pragma once

#include "plat/com_base.h"

namespace plat {

inline constexpr GUID MEDIATYPE_Video{0xE6B1D0D8, 0x422C, 0x4272, {0x9A, 0x5D, 0x69, 0xB0, 0x85, 0xB7, 0xE8, 0x05}};
inline constexpr GUID MEDIATYPE_Audio{0xB7660C16, 0x5CC3, 0x4FAA, {0x8D, 0xC3, 0x2A, 0xCC, 0x5B, 0x01, 0xC8, 0xEF}};
inline constexpr GUID MEDIATYPE_Stream{0x898A8365, 0x8D67, 0x46B1, {0x9F, 0x56, 0x94, 0xD5, 0xC1, 0x29, 0x16, 0x3F}};

inline constexpr GUID MEDIASUBTYPE_RGB32{0x56EA299D, 0xB045, 0x4499, {0xA0, 0xC0, 0x78, 0xF6, 0x01, 0x5C, 0x6E, 0x70}};
inline constexpr GUID MEDIASUBTYPE_PCM{0x87356428, 0xC861, 0x49FE, {0xB7, 0x87, 0xB9, 0x11, 0x9D, 0x4E, 0x4B, 0x6A}};
inline constexpr GUID MEDIASUBTYPE_RtpPacket{0xC8867984, 0xDBE5, 0x4B25, {0x8B, 0xA6, 0x0E, 0x3E, 0x14, 0xBD, 0x2E, 0x3A}};
inline constexpr GUID MEDIASUBTYPE_MP4V{0x6C18160A, 0x186F, 0x4B5E, {0x9B, 0x47, 0x2C, 0x7C, 0x0D, 0xB8, 0x29, 0xD3}};
inline constexpr GUID MEDIASUBTYPE_H264{0xF0364407, 0xD94A, 0x4840, {0x9B, 0x77, 0x40, 0x78, 0x2D, 0x81, 0x9C, 0x8E}};
inline constexpr GUID MEDIASUBTYPE_PCMU{0x302231E6, 0x6ADE, 0x47A0, {0xA4, 0x3E, 0xCA, 0x18, 0xEE, 0x56, 0x2E, 0xC4}};
inline constexpr GUID MEDIASUBTYPE_VoiceKind0{0xF1DDC9BF, 0x6F21, 0x46BF, {0x99, 0x8B, 0x9D, 0x4C, 0x03, 0x32, 0xA3, 0x53}};
inline constexpr GUID MEDIASUBTYPE_VoiceKind2{0xA9DE051E, 0x8AA1, 0x4B3C, {0xB7, 0x3A, 0xD7, 0x60, 0x58, 0x37, 0x92, 0xB7}};

// Format block of a video media type: the picture size of the samples.
inline constexpr GUID FORMAT_VideoInfo{0x4FA1C11D, 0xE076, 0x49A8, {0xB5, 0xE1, 0x3D, 0x8C, 0x33, 0xF5, 0x71, 0x95}};
// Format block of an audio media type: a wave format.
inline constexpr GUID FORMAT_WaveFormatEx{0xA1F7EDCB, 0xE931, 0x499F, {0xAD, 0x18, 0x1E, 0x19, 0xA2, 0x64, 0xF0, 0x37}};

// An identifier with its name, for tables of identifiers.
struct NamedGuid {
  const GUID* id;
  const char* name;
};

// Every identifier above, for registration and diagnostics.
inline constexpr NamedGuid kMediaTypeNames[] = {
    {&MEDIATYPE_Video, "MEDIATYPE_Video"},
    {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
    {&MEDIATYPE_Stream, "MEDIATYPE_Stream"},
    {&MEDIASUBTYPE_RGB32, "MEDIASUBTYPE_RGB32"},
    {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
    {&MEDIASUBTYPE_RtpPacket, "MEDIASUBTYPE_RtpPacket"},
    {&MEDIASUBTYPE_MP4V, "MEDIASUBTYPE_MP4V"},
    {&MEDIASUBTYPE_H264, "MEDIASUBTYPE_H264"},
    {&MEDIASUBTYPE_PCMU, "MEDIASUBTYPE_PCMU"},
    {&MEDIASUBTYPE_VoiceKind0, "MEDIASUBTYPE_VoiceKind0"},
    {&MEDIASUBTYPE_VoiceKind2, "MEDIASUBTYPE_VoiceKind2"},
    {&FORMAT_VideoInfo, "FORMAT_VideoInfo"},
    {&FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
};

}  // namespace plat
