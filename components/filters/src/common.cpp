#include "common.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"

#include "plat/window.h"
#include "quenlark/filters/counters.h"

namespace quenlark::filters {

bool SenderClock::Take(std::span<const uint8_t> rtcp, uint64_t now_ms) {
  const std::vector<formats::RtcpSenderReport> reports = formats::ParseSenderReports(rtcp);
  if (reports.empty()) return false;
  if (anchored_ && (interval_ms_ == 0 || now_ms - taken_ms_ < interval_ms_)) return false;
  anchored_ = true;
  rtp_ = reports.front().rtp_timestamp;
  time_100ns_ = formats::NtpTo100ns(reports.front().ntp);
  taken_ms_ = now_ms;
  return true;
}

std::optional<int64_t> SenderClock::Map(uint32_t rtp_timestamp, int clock_hz) const {
  if (!anchored_ || clock_hz <= 0) return std::nullopt;
  const int64_t ticks = static_cast<int32_t>(rtp_timestamp - rtp_);
  return time_100ns_ + ticks * 10'000'000 / clock_hz;
}

plat::ComModule& FiltersModule() {
  static plat::ComModule module;
  return module;
}

// On success mt owns the allocated format block, and the caller releases it with FreeMediaType.
// When the allocation fails, the block pointer is null and cbFormat is still 0.
plat::HRESULT MakeVideoType(plat::AM_MEDIA_TYPE* mt, const plat::GUID& subtype, long width, long height) {
  std::memset(mt, 0, sizeof(*mt));
  mt->majortype = plat::MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->formattype = plat::FORMAT_VideoInfo;
  mt->pbFormat = plat::AllocFormatBlock(sizeof(plat::VIDEOINFOHEADER));
  if (!mt->pbFormat) return plat::E_OUTOFMEMORY;
  mt->cbFormat = sizeof(plat::VIDEOINFOHEADER);
  plat::VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(vih.bmiHeader);
  vih.bmiHeader.biWidth = static_cast<int32_t>(width);
  vih.bmiHeader.biHeight = static_cast<int32_t>(height);
  vih.bmiHeader.biPlanes = 1;
  if (subtype == plat::MEDIASUBTYPE_RGB32) {
    vih.bmiHeader.biBitCount = 32;
    vih.bmiHeader.biCompression = plat::BI_RGB;
    vih.bmiHeader.biSizeImage = plat::Rgb32ImageBytes(width, height);
    mt->bFixedSizeSamples = 1;
    mt->lSampleSize = vih.bmiHeader.biSizeImage;
  } else {
    mt->bTemporalCompression = 1;
  }
  std::memcpy(mt->pbFormat, &vih, sizeof(vih));
  return plat::S_OK;
}

plat::HRESULT MakeRtpType(plat::AM_MEDIA_TYPE* mt) {
  std::memset(mt, 0, sizeof(*mt));
  mt->majortype = plat::MEDIATYPE_Stream;
  mt->subtype = plat::MEDIASUBTYPE_RtpPacket;
  mt->formattype = FORMAT_RtpPacket;
  // An upper bound, not a fixed size: bFixedSizeSamples stays 0 because packets vary in length.
  mt->lSampleSize = kMaxRtpPacketBytes;
  return plat::S_OK;
}

plat::HRESULT MakeDescribedRtpType(plat::AM_MEDIA_TYPE* mt, const std::string& sdp) {
  MakeRtpType(mt);
  if (sdp.empty() || sdp.size() > 65536) return plat::E_INVALIDARG;
  mt->formattype = FORMAT_RtpSdp;
  mt->pbFormat = plat::AllocFormatBlock(static_cast<plat::ULONG>(sdp.size()));
  if (!mt->pbFormat) return plat::E_OUTOFMEMORY;
  mt->cbFormat = static_cast<plat::ULONG>(sdp.size());
  std::memcpy(mt->pbFormat, sdp.data(), sdp.size());
  return plat::S_OK;
}

void AttachDescription(plat::IMediaSample* sample, std::string& description) {
  if (description.empty()) return;
  plat::AM_MEDIA_TYPE mt;
  if (plat::SUCCEEDED(MakeDescribedRtpType(&mt, description))) sample->SetMediaType(&mt);
  plat::FreeMediaType(mt);
  description.clear();
}

plat::HRESULT RtpPacketSource::GetMediaType(plat::BasePin&, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) {
  if (index != 0) return plat::GRAPH_E_NO_MORE_ITEMS;
  return MakeRtpType(mt);
}

plat::HRESULT RtpPacketSource::CheckMediaType(plat::BasePin&, const plat::AM_MEDIA_TYPE& mt) {
  return mt.subtype == plat::MEDIASUBTYPE_RtpPacket ? plat::S_OK : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
}

plat::HRESULT RtpPacketSource::DecideBufferSize(plat::BaseOutputPin&, plat::LONG* count, plat::LONG* size_bytes) {
  *count = 64;
  *size_bytes = kMaxRtpPacketBytes;
  return plat::S_OK;
}

RtpPacketSource::QueueBounds RtpPacketSource::DownstreamQueueBounds(plat::BasePin& pin, QueueBounds defaults) {
  plat::ComPtr<plat::IPin> peer;
  if (plat::FAILED(pin.ConnectedTo(peer.Put())) || !peer) return defaults;
  plat::PIN_INFO info{};
  if (!peer || plat::FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return defaults;
  plat::ComPtr<IRtpQueueBounds> bounds;  // pFilter is not counted
  if (plat::FAILED(info.pFilter->QueryInterface(IID_IRtpQueueBounds, bounds.PutVoid())) || !bounds) return defaults;
  plat::LONG reorder = 0, queue = 0;
  if (plat::FAILED(bounds->GetQueueBounds(&reorder, &queue))) return defaults;
  return {static_cast<size_t>(std::max<plat::LONG>(reorder, 1)), static_cast<size_t>(std::max<plat::LONG>(queue, 1))};
}

std::vector<std::vector<uint8_t>> PlaybackPacketizer::Packetize(const std::vector<uint8_t>& unit, uint8_t codec) {
  constexpr size_t kMaxPayloadBytes = 1400;
  const auto payloads =
      codec == 2 ? formats::PacketizeH264(unit, kMaxPayloadBytes) : formats::PacketizeMpeg4(unit, kMaxPayloadBytes);
  std::vector<std::vector<uint8_t>> packets;
  if (payloads.empty()) return packets;
  uint32_t ts = static_cast<uint32_t>(MonotonicMs() * 90);
  if (static_cast<int32_t>(ts - last_ts_) <= 0) ts = last_ts_ + 1;
  last_ts_ = ts;
  for (size_t i = 0; i < payloads.size(); ++i) {
    std::vector<uint8_t> packet;
    formats::AppendRtpHeader(packet, {96, i + 1 == payloads.size(), sequence_++, ts, ssrc_});
    packet.insert(packet.end(), payloads[i].begin(), payloads[i].end());
    packets.push_back(std::move(packet));
  }
  return packets;
}

plat::ComPtr<IKeptPictures> KeptPictureRun::FindDecoder(plat::IPin* output) {
  plat::ComPtr<plat::IPin> pin(output);
  for (int hop = 0; hop < 4 && pin; ++hop) {
    plat::ComPtr<plat::IPin> peer;
    plat::PIN_INFO info{};
    if (pin->ConnectedTo(peer.Put()) != plat::S_OK || plat::FAILED(peer->QueryPinInfo(&info)) || !info.pFilter)
      break;
    plat::ComPtr<IKeptPictures> keeps;
    if (info.pFilter->QueryInterface(IID_IKeptPictures, keeps.PutVoid()) == plat::S_OK) return keeps;
    // On along the filter's first output pin.
    pin.Reset();
    plat::ComPtr<plat::IPin> candidate;
    for (plat::ULONG i = 0; info.pFilter->GetPin(i, candidate.Put()) == plat::S_OK; ++i) {
      plat::PIN_DIRECTION dir;
      if (candidate->QueryDirection(&dir) == plat::S_OK && dir == plat::PINDIR_OUTPUT) {
        pin = candidate;
        break;
      }
    }
  }
  return {};
}

void KeptPictureRun::Attach(plat::ComPtr<IKeptPictures> decoder) {
  decoder_ = std::move(decoder);
  run_ = 0;
}

bool KeptPictureRun::Holds(int64_t key_id, int offset) {
  return decoder_ && run_ != 0 && key_id == key_id_ && decoder_->IsKept(run_, offset) == plat::S_OK;
}

uint64_t KeptPictureRun::Begin(int64_t key_id) {
  if (!decoder_) return 0;
  run_ = ++serial_;
  key_id_ = key_id;
  return run_;
}

void KeptPictureRun::Clear() {
  if (run_ != 0 && decoder_) decoder_->ClearKept();
  run_ = 0;
}

bool FillPacketSample(plat::IMediaSample* sample, const std::vector<uint8_t>& packet, bool preroll,
                      int64_t number) {
  plat::BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (!data || static_cast<plat::LONG>(packet.size()) > sample->GetSize()) return false;
  if (!packet.empty()) std::memcpy(data, packet.data(), packet.size());
  sample->SetActualDataLength(static_cast<plat::LONG>(packet.size()));
  sample->SetPreroll(preroll);
  const plat::LONGLONG media_time = number;
  sample->SetMediaTime(number >= 0 ? &media_time : nullptr, nullptr);
  return true;
}

void PostStreamNotification(plat::HWND window, long code, plat::LPARAM value) {
  // Posting does not wait for the window to handle the message, so a streaming thread is not held
  // up here. A null window means nobody is told.
  if (window) plat::PostMessage(window, plat::WM_USER + 1, static_cast<plat::WPARAM>(code), value);
}

int BindUdpSocket(int family, int port, bool reuse) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // Must come before bind, which is where the port conflict is decided.
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // 4 << 20 is 4 MiB. The result is not checked, since the socket still works with a smaller
  // buffer.
  const int buffer_bytes = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof(buffer_bytes));
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_any;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace quenlark::filters
