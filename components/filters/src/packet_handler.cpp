#include "packet_handler.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "plat/sync.h"
#include "quenlark/formats/base64.h"

namespace quenlark::filters {
namespace {

// Largest frame a handler passes on; larger ones are dropped by the depacketisers.
constexpr size_t kMaxFrameBytes = 4u << 20;

class H264Depack final : public Depacketizer {
 public:
  H264Depack() : d_(formats::H264Depacketizer::Options{true, kMaxFrameBytes}) {}
  void Push(const formats::RtpPacket& packet) override { d_.Push(packet); }
  std::optional<ElementaryFrame> Pop() override {
    auto au = d_.Pop();
    if (!au) return std::nullopt;
    return ElementaryFrame{au->rtp_timestamp, au->idr, au->damaged, std::move(au->annexb)};
  }
  void Reset() override { d_.Reset(); }
  void PictureSize(long* width, long* height) const override {
    *width = d_.picture() ? d_.picture()->width : 0;
    *height = d_.picture() ? d_.picture()->height : 0;
  }
  const char* encoding() const override { return "H264"; }
  void Describe(const formats::SdpMedia& media, int payload_type) override {
    const auto sprop = media.Fmtp(payload_type, "sprop-parameter-sets");
    if (!sprop) return;
    if (auto sets = formats::ParseSpropParameterSets(*sprop)) d_.SetParameterSets(std::move(*sets));
  }
  bool Recognises(std::span<const uint8_t> payload) const override {
    // A NAL unit, STAP-A or FU-A header with the forbidden bit clear.
    if (payload.empty() || (payload[0] & 0x80)) return false;
    const int type = payload[0] & 0x1f;
    return (type >= 1 && type <= 24) || type == 28;
  }
  bool CarriesConfiguration(std::span<const uint8_t> payload) const override {
    if (payload.empty()) return false;
    const int type = payload[0] & 0x1f;
    if (type == formats::kH264NalSps) return true;
    if (type == formats::kH264FuA)
      return payload.size() >= 2 && (payload[1] & 0x80) && (payload[1] & 0x1f) == formats::kH264NalSps;
    if (type != formats::kH264StapA) return false;
    for (size_t at = 1; at + 3 <= payload.size(); at += 2 + ((size_t{payload[at]} << 8) | payload[at + 1]))
      if ((payload[at + 2] & 0x1f) == formats::kH264NalSps) return true;
    return false;
  }

 private:
  formats::H264Depacketizer d_;
};

class Mpeg4Depack final : public Depacketizer {
 public:
  // The depacketiser does not wait for the I-VOP itself: it would drop the
  // header-only frames (with the VOL) that senders put before it.
  Mpeg4Depack() : d_(formats::Mpeg4Depacketizer::Options{false, kMaxFrameBytes}) {}
  void Push(const formats::RtpPacket& packet) override { d_.Push(packet); }
  std::optional<ElementaryFrame> Pop() override {
    for (;;) {
      auto f = d_.Pop();
      if (!f) return std::nullopt;
      if (!f->vop_type) {
        // Headers alone: they go before the next VOP.
        headers_.insert(headers_.end(), f->es.begin(), f->es.end());
        if (headers_.size() > kMaxFrameBytes) headers_.clear();
        continue;
      }
      ElementaryFrame out{f->rtp_timestamp, *f->vop_type == formats::Mpeg4VopType::kI, f->damaged, {}};
      if (!out.key && !seen_intra_) continue;
      seen_intra_ = true;
      if (headers_.empty()) {
        out.bytes = std::move(f->es);
      } else {
        out.bytes = std::move(headers_);
        headers_.clear();
        out.bytes.insert(out.bytes.end(), f->es.begin(), f->es.end());
      }
      return out;
    }
  }
  void Reset() override {
    d_.Reset();
    headers_.clear();
    seen_intra_ = false;
  }
  void PictureSize(long* width, long* height) const override {
    *width = d_.vol() ? d_.vol()->width : 0;
    *height = d_.vol() ? d_.vol()->height : 0;
  }
  const char* encoding() const override { return "MP4V-ES"; }
  void Describe(const formats::SdpMedia& media, int payload_type) override {
    const auto config = media.Fmtp(payload_type, "config");
    if (!config) return;
    if (auto bytes = formats::HexDecode(*config)) d_.SetConfig(std::move(*bytes));
  }
  bool Recognises(std::span<const uint8_t> payload) const override {
    // The start of a VOP or of the headers: a start code.
    return payload.size() >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
  }
  bool CarriesConfiguration(std::span<const uint8_t> payload) const override {
    // A video object layer start code (00 00 01 20..2F).
    for (size_t i = 0; i + 4 <= payload.size(); ++i)
      if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 && (payload[i + 3] & 0xf0) == 0x20)
        return true;
    return false;
  }

 private:
  formats::Mpeg4Depacketizer d_;
  std::vector<uint8_t> headers_;  // header-only frames waiting for their VOP
  bool seen_intra_ = false;
};

}  // namespace

std::unique_ptr<Depacketizer> MakeH264Depacketizer() { return std::make_unique<H264Depack>(); }
std::unique_ptr<Depacketizer> MakeMpeg4Depacketizer() { return std::make_unique<Mpeg4Depack>(); }

PacketHandlerBase::PacketHandlerBase(plat::REFCLSID clsid, const plat::GUID& subtype, LONG payload_type,
                                     std::unique_ptr<Depacketizer> depacketizer, bool passes_h264)
    : BaseFilter(clsid),
      payload_type_(payload_type),
      subtype_(subtype),
      passes_h264_(passes_h264),
      depacketizer_(std::move(depacketizer)) {}

// Destroying a std::thread that is still joinable ends the process, so the watchdog is stopped and
// joined here even if the filter was not stopped first.
PacketHandlerBase::~PacketHandlerBase() { OnInactive(); }

HRESULT PacketHandlerBase::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *counters = counters_;
  return plat::S_OK;
}

HRESULT PacketHandlerBase::GetQueueBounds(LONG* reorder, LONG* queue) {
  if (!reorder || !queue) return plat::E_POINTER;
  *reorder = min_queuing_;
  *queue = max_queuing_;
  return plat::S_OK;
}

HRESULT PacketHandlerBase::CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) {
  if (&pin == &in_) return mt.subtype == plat::MEDIASUBTYPE_RtpPacket ? plat::S_OK : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  const bool h264 = passes_h264_ && mt.subtype == plat::MEDIASUBTYPE_H264;
  return mt.majortype == plat::MEDIATYPE_Video && (mt.subtype == subtype_ || h264) ? plat::S_OK
                                                                                  : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
}

HRESULT PacketHandlerBase::CompleteConnect(plat::BasePin& pin, plat::IPin* peer) {
  // The depacketiser follows the format the output carries.
  if (&pin == &out_) SelectOutputFormat(out_.CurrentMediaType()->subtype == plat::MEDIASUBTYPE_H264);
  return BaseFilter::CompleteConnect(pin, peer);
}

void PacketHandlerBase::SelectOutputFormat(bool h264) {
  if (!passes_h264_) return;
  std::lock_guard<std::mutex> g(lock_);
  const bool is_h264 = std::strcmp(depacketizer_->encoding(), "H264") == 0;
  if (h264 != is_h264) depacketizer_ = h264 ? MakeH264Depacketizer() : MakeMpeg4Depacketizer();
}

HRESULT PacketHandlerBase::GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) {
  if (&pin == &in_) return index == 0 ? MakeRtpType(mt) : plat::GRAPH_E_NO_MORE_ITEMS;
  if (index > (passes_h264_ ? 1u : 0u)) return plat::GRAPH_E_NO_MORE_ITEMS;
  long width, height;
  StreamPictureSize(&width, &height);
  return MakeVideoType(mt, index == 0 ? subtype_ : plat::MEDIASUBTYPE_H264, width, height);
}

void PacketHandlerBase::StreamPictureSize(long* width, long* height) {
  // The streaming thread changes the depacketiser under this same lock, so a size query cannot see
  // it half updated. The size is 0 x 0 until stream headers have supplied one.
  std::lock_guard<std::mutex> g(lock_);
  depacketizer_->PictureSize(width, height);
}

HRESULT PacketHandlerBase::DecideBufferSize(plat::BaseOutputPin&, LONG* count, LONG* size_bytes) {
  *count = 4;
  *size_bytes = static_cast<LONG>(kMaxFrameBytes);
  return plat::S_OK;
}

HRESULT PacketHandlerBase::OnActive() {
  {
    std::lock_guard<std::mutex> g(lock_);
    depacketizer_->Reset();
    first_timestamp_.reset();
    have_last_timestamp_ = false;
    unannounced_.clear();
    locked_type_ = -1;
    configured_seen_ = locked_in_band_ = false;
    active_ms_ = plat::timeGetTime();
    status_window_ = StatusWindow{};
    kbit_per_s_ = frames_per_1000_s_ = 0;
  }
  last_packet_ms_ = plat::timeGetTime();
  {
    std::lock_guard<std::mutex> g(watch_lock_);
    watch_stop_ = false;
  }
  if (watchdog_.joinable()) return plat::S_OK;  // still running from before
  try {
    watchdog_ = std::thread([this] { Watchdog(); });
  } catch (const std::system_error&) {
    return plat::E_OUTOFMEMORY;
  }
  return plat::S_OK;
}

// Safe to repeat, as the destructor does. The flag is set under the lock so the wake-up cannot be
// missed, and the lock is released before join because the watchdog needs it to leave its wait.
void PacketHandlerBase::OnInactive() {
  {
    std::lock_guard<std::mutex> g(watch_lock_);
    watch_stop_ = true;
  }
  watch_wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

void PacketHandlerBase::Watchdog() {
  // 111 after off_ms of silence, and again after each further off_ms while it
  // lasts: the control's restart may fail, and is then asked for once more.
  uint32_t last_post_ms = 0;
  bool off = false;
  std::unique_lock<std::mutex> g(watch_lock_);
  while (!watch_wake_.wait_for(g, std::chrono::milliseconds(50), [this] { return watch_stop_; })) {
    const LONG timeout_s = timeout_s_;
    const LONG off_ms = timeout_s > 0 ? timeout_s * 1000 : receive_wait_ms_.load();
    if (off_ms <= 0) continue;
    const uint32_t now_ms = plat::timeGetTime();
    const uint32_t silent_ms = now_ms - last_packet_ms_.load();
    if (silent_ms < static_cast<uint32_t>(off_ms)) {
      off = false;
    } else if (!off || now_ms - last_post_ms >= static_cast<uint32_t>(off_ms)) {
      off = true;
      last_post_ms = now_ms;
      PostStreamNotification(window_, kNotifyStreamOff);
    }
  }
}

bool PacketHandlerBase::Describe(std::string_view sdp) {
  const auto session = formats::ParseSdp(sdp);
  if (!session || session->media.empty()) return false;
  const formats::SdpMedia& media = session->media.front();
  std::lock_guard<std::mutex> g(lock_);
  std::optional<int> pt = media.FirstPayloadType();
  for (const auto& [type, map] : media.rtpmap) {
    if (::strcasecmp(map.encoding.c_str(), depacketizer_->encoding()) == 0) {
      pt = type;
      break;
    }
  }
  if (!pt) return false;
  payload_type_ = *pt;
  described_ = true;
  replay_as_preroll_ = locked_in_band_;
  locked_type_ = -1;
  locked_in_band_ = false;
  depacketizer_->Reset();
  depacketizer_->Describe(media, *pt);
  sender_clock_.Reset();  // a new session: its own reports follow
  first_timestamp_.reset();
  have_last_timestamp_ = false;
  return true;
}

void PacketHandlerBase::ReplayUnannounced() {
  std::deque<Held> held;
  bool preroll;
  {
    std::lock_guard<std::mutex> g(lock_);
    held.swap(unannounced_);
    preroll = replay_as_preroll_;
  }
  for (Held& packet : held) HandlePacket(packet.bytes.data(), packet.bytes.size(), packet.taken && preroll);
}

void PacketHandlerBase::SetPayloadType(LONG payload_type) {
  std::lock_guard<std::mutex> g(lock_);
  payload_type_ = payload_type;
  described_ = configured_seen_ = locked_in_band_ = false;
  locked_type_ = -1;
}

bool PacketHandlerBase::TakesPayloadType(const formats::RtpPacket& packet) {
  const int type = packet.payload_type;
  if (type == payload_type_) {
    if (!described_ && !configured_seen_) {
      configured_seen_ = true;
      if (locked_type_ >= 0) depacketizer_->Reset();  // what the other type left half done
      locked_type_ = -1;
      locked_in_band_ = false;
    }
    return true;
  }
  if (described_ || configured_seen_ || type < 96 || type > 127) return false;
  if (locked_type_ < 0 && depacketizer_->Recognises(packet.payload)) locked_type_ = type;
  return type == locked_type_;
}

HRESULT PacketHandlerBase::OnReceive(plat::BaseInputPin&, plat::IMediaSample* sample) {
  plat::AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == plat::S_OK && attached) {
    const bool described = attached->formattype == FORMAT_RtpSdp && attached->pbFormat &&
                           Describe({reinterpret_cast<const char*>(attached->pbFormat), attached->cbFormat});
    plat::DeleteMediaType(attached);
    if (described) ReplayUnannounced();
  }
  const LONG length = sample->GetActualDataLength();
  if (length == 0) return DeliverBlank();
  plat::BYTE* data = nullptr;
  if (plat::FAILED(sample->GetPointer(&data)) || !data) return plat::S_OK;
  if (length < 0) return plat::S_OK;
  LONGLONG media_start = -1, media_end = -1;
  if (sample->GetMediaTime(&media_start, &media_end) != plat::S_OK || media_start < 0) media_start = -1;
  return HandlePacket(data, static_cast<size_t>(length), sample->IsPreroll() == plat::S_OK, media_start);
}

HRESULT PacketHandlerBase::DeliverBlank() {
  if (state() == plat::State_Stopped || !out_.IsConnected()) return plat::S_OK;
  plat::ComPtr<plat::IMediaSample> out;
  const HRESULT hr = out_.GetDeliveryBuffer(out.Put());
  if (plat::FAILED(hr)) return hr;
  out->SetActualDataLength(0);
  const HRESULT delivered = out_.Deliver(out.get());
  return delivered == plat::GRAPH_E_WRONG_STATE ? plat::S_OK : delivered;
}

HRESULT PacketHandlerBase::HandlePacket(const uint8_t* bytes, size_t size, bool preroll, int64_t media_time) {
  last_packet_ms_ = plat::timeGetTime();
  std::vector<ElementaryFrame> frames;
  {
    std::lock_guard<std::mutex> g(lock_);
    formats::RtpPacket packet;
    const formats::RtpParse parsed = formats::ParseRtp({bytes, size}, packet);
    if (parsed == formats::RtpParse::kRtcp) {
      sender_clock_.Take({bytes, size}, MonotonicMs());
      return plat::S_OK;
    }
    ++counters_.received;
    CountPacket(size);
    if (parsed != formats::RtpParse::kOk) {
      ++counters_.malformed;
      return plat::S_OK;
    }
    if (!TakesPayloadType(packet)) {
      ++counters_.wrong_payload_type;
      if (size <= kMaxUnannouncedBytes) {
        while (!unannounced_.empty() && unannounced_.size() >= max_unannounced_) unannounced_.pop_front();
        if (max_unannounced_ > 0) unannounced_.push_back({{bytes, bytes + size}, false});
      }
      return plat::S_OK;
    }
    // The first packets under a locked-on type, for a description still to come.
    if (locked_type_ >= 0 && !preroll && size <= kMaxUnannouncedBytes && unannounced_.size() < max_unannounced_) {
      unannounced_.push_back({{bytes, bytes + size}, true});
      if (depacketizer_->CarriesConfiguration(packet.payload)) locked_in_band_ = true;
    }
    if (preroll && (preroll_timestamps_.empty() || preroll_timestamps_.back() != packet.timestamp)) {
      if (preroll_timestamps_.size() >= 64) preroll_timestamps_.pop_front();
      preroll_timestamps_.push_back(packet.timestamp);
    }
    if (media_time >= 0 && (media_times_.empty() || media_times_.back().first != packet.timestamp)) {
      if (media_times_.size() >= 64) media_times_.pop_front();
      media_times_.emplace_back(packet.timestamp, media_time);
    }
    depacketizer_->Push(packet);
    while (auto f = depacketizer_->Pop()) {
      CountFrame(f->rtp_timestamp);
      frames.push_back(std::move(*f));
    }
  }
  for (auto& f : frames) {
    const HRESULT hr = DeliverFrame(f);
    if (plat::FAILED(hr)) return hr;
  }
  return plat::S_OK;
}

bool PacketHandlerBase::SkipWhileBehind(const ElementaryFrame& frame) {
  if (!delay_recovery_) {
    recovering_ = false;
    return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (!first_timestamp_) return false;
  const int64_t rtp_ms = static_cast<int32_t>(frame.rtp_timestamp - *first_timestamp_) / 90;
  const int64_t lag_ms = static_cast<int64_t>(plat::timeGetTime() - first_arrival_ms_) - rtp_ms;
  if (!least_lag_ms_ || lag_ms < *least_lag_ms_) least_lag_ms_ = lag_ms;
  if (!recovering_ && lag_ms - *least_lag_ms_ > 1000) recovering_ = true;
  if (!recovering_) return false;
  if (!frame.key) return true;
  // A key picture: shown, and the lag it comes with counts as caught up.
  least_lag_ms_ = lag_ms;
  recovering_ = false;
  return false;
}

void PacketHandlerBase::StripStartCodes(std::vector<uint8_t>& annexb) {
  // The depacketiser writes 00 00 00 01 before each NAL unit, and no NAL unit
  // holds 00 00 01: each start code becomes the length of the unit after it.
  static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= annexb.size(); ++i)
    if (std::equal(kStart, kStart + 4, annexb.begin() + static_cast<ptrdiff_t>(i))) starts.push_back(i);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : annexb.size();
    const uint32_t length = static_cast<uint32_t>(end - starts[k] - 4);
    for (int b = 0; b < 4; ++b) annexb[starts[k] + static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (24 - 8 * b));
  }
}

void PacketHandlerBase::CountPacket(size_t bytes) {
  const uint32_t now_ms = plat::timeGetTime();
  last_packet_status_ms_ = now_ms;
  const uint32_t period_ms = static_cast<uint32_t>(status_period_ms_.load());
  if (!status_window_.open) {
    status_window_ = StatusWindow{true, now_ms};
  } else if (const uint32_t elapsed_ms = now_ms - status_window_.start_ms; elapsed_ms >= period_ms) {
    kbit_per_s_ = static_cast<LONG>(std::min<uint64_t>(status_window_.bytes * 8 / elapsed_ms, 0x7fffffff));
    const uint32_t span = status_window_.last_ts - status_window_.first_ts;  // 90 kHz ticks
    frames_per_1000_s_ = status_window_.frames >= 2 && span > 0 && span < 90000u * 600
                             ? static_cast<LONG>((status_window_.frames - 1) * 90000000ull / span)
                             : 0;
    status_window_ = StatusWindow{true, now_ms};
  }
  status_window_.bytes += bytes;
}

void PacketHandlerBase::CountFrame(uint32_t rtp_ts) {
  if (status_window_.frames++ == 0) status_window_.first_ts = rtp_ts;
  status_window_.last_ts = rtp_ts;
}

HRESULT PacketHandlerBase::ReceiveStatus(LONG* kbit_per_s, LONG* frames_per_1000_s) {
  if (!kbit_per_s || !frames_per_1000_s) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  const bool stale = plat::timeGetTime() - last_packet_status_ms_ >= 2u * static_cast<uint32_t>(status_period_ms_);
  *kbit_per_s = stale ? 0 : kbit_per_s_;
  *frames_per_1000_s = stale ? 0 : frames_per_1000_s_;
  return plat::S_OK;
}

HRESULT PacketHandlerBase::DeliverFrame(ElementaryFrame& frame) {
  if (decode_mode_ == 1 && !frame.key) return plat::S_OK;
  if (one_picture_ && picture_arrived_) return plat::S_OK;  // held after the one picture
  // The first pictures after a start wait out the restart delay (dropped).
  if (plat::timeGetTime() - active_ms_.load() < static_cast<uint32_t>(restart_delay_ms_.load())) return plat::S_OK;
  if (SkipWhileBehind(frame)) return plat::S_OK;
  if (strip_start_codes_) StripStartCodes(frame.bytes);
  if (state() == plat::State_Stopped || !out_.IsConnected()) return plat::S_OK;
  plat::ComPtr<plat::IMediaSample> out;
  HRESULT hr = out_.GetDeliveryBuffer(out.Put());
  if (plat::FAILED(hr)) return hr;
  if (static_cast<LONG>(frame.bytes.size()) > out->GetSize()) return plat::S_OK;
  plat::BYTE* data = nullptr;
  out->GetPointer(&data);
  std::memcpy(data, frame.bytes.data(), frame.bytes.size());
  out->SetActualDataLength(static_cast<LONG>(frame.bytes.size()));
  out->SetSyncPoint(frame.key);
  out->SetDiscontinuity(frame.damaged);
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto pre = std::find(preroll_timestamps_.begin(), preroll_timestamps_.end(), frame.rtp_timestamp);
    if (pre != preroll_timestamps_.end()) {
      out->SetPreroll(plat::TRUE);
      preroll_timestamps_.erase(pre);
    }
    const auto numbered = std::find_if(media_times_.begin(), media_times_.end(),
                                       [&](const auto& m) { return m.first == frame.rtp_timestamp; });
    if (numbered != media_times_.end()) {
      const LONGLONG media_time = numbered->second;
      out->SetMediaTime(&media_time, nullptr);
      media_times_.erase(media_times_.begin(), numbered + 1);
    }
    const uint32_t now_ms = plat::timeGetTime();
    if (!first_timestamp_) {
      first_timestamp_ = frame.rtp_timestamp;
      first_arrival_ms_ = now_ms;
      ts_offset_100ns_ = 0;
      least_lag_ms_ = 0;  // the first picture sets the lag's zero
    }
    if (ts_mode_ != 0) {
      const int64_t ticks = static_cast<int32_t>(frame.rtp_timestamp - *first_timestamp_);
      // The common clock once a sender report came, else the sender's clock
      // from the first picture, corrected by the factor.
      const std::optional<int64_t> common = sender_clock_.Map(frame.rtp_timestamp, 90000);
      plat::REFERENCE_TIME start =
          common ? *common
                 : static_cast<plat::REFERENCE_TIME>(static_cast<double>(RtpTicksTo100ns(ticks)) * ts_correction_.load());
      if (ts_mode_ == 2 && !(common && av_sync_mode_ == 1)) {
        // Arrival-corrected: drawn back to the arrival clock when it strays more than 1 s.
        const int64_t arrival = static_cast<int64_t>(now_ms - first_arrival_ms_) * 10'000;
        if (std::llabs(start + ts_offset_100ns_ - arrival) > 10'000'000) ts_offset_100ns_ = arrival - start;
        start += ts_offset_100ns_;
      }
      plat::REFERENCE_TIME end = start + 1;
      out->SetTime(&start, &end);
    }
    if (have_last_timestamp_) {
      const uint32_t step = frame.rtp_timestamp - last_timestamp_;
      if (step > 0 && step < 90000 * 10) frame_rate_ = static_cast<LONG>((90000 + step / 2) / step);
    }
    last_timestamp_ = frame.rtp_timestamp;
    have_last_timestamp_ = true;
    ++counters_.delivered;
  }
  frame_number_.fetch_add(1);
  frame_bytes_ = static_cast<LONG>(frame.bytes.size());
  hr = out_.Deliver(out.get());
  if (one_picture_ && !picture_arrived_.exchange(1)) PostStreamNotification(window_, kNotifyPictureArrived);
  return hr == plat::GRAPH_E_WRONG_STATE ? plat::S_OK : hr;
}

Mpeg4PacketHandler::Mpeg4PacketHandler()
    : PacketHandler(CLSID_Mp4RtpRph, plat::MEDIASUBTYPE_MP4V, 96, MakeMpeg4Depacketizer(), true) {}

HRESULT Mpeg4PacketHandler::put_DecodeMode(LONG mode) {
  if (mode != 0 && mode != 1) return plat::E_INVALIDARG;
  decode_mode_ = mode;
  return plat::S_OK;
}

HRESULT Mpeg4PacketHandler::get_DecodeMode(LONG* mode) { return FrameStatusLong(mode, decode_mode_); }

HRESULT Mpeg4PacketHandler::PrepareOnePicture() {
  // Cleared before the mode is switched on; in the other order, the streaming thread could see an
  // old arrival flag and drop the wanted picture. Calling this again lets one more picture
  // through.
  picture_arrived_ = 0;
  one_picture_ = true;
  return plat::S_OK;
}

HRESULT Mpeg4PacketHandler::get_PictureArrived(LONG* arrived) { return FrameStatusLong(arrived, picture_arrived_); }

HRESULT Mpeg4PacketHandler::get_PictureSize(LONG* width, LONG* height) {
  if (!width || !height) return plat::E_POINTER;
  long w, h;
  StreamPictureSize(&w, &h);
  *width = w;
  *height = h;
  return plat::S_OK;
}

H264PacketHandler::H264PacketHandler()
    : PacketHandler(CLSID_H264RtpRph, plat::MEDIASUBTYPE_H264, 98, MakeH264Depacketizer()) {}

HRESULT H264PacketHandler::put_Timeout(LONG seconds) { return StoreInRange(timeout_s_, seconds, 0, 3600); }

HRESULT H264PacketHandler::set_TSCorrection(double factor) { return StoreInRange(ts_correction_, factor, 0.5, 2.0); }

HRESULT H264PacketHandler::put_RestartDelay(LONG delay_ms) {
  return StoreInRange(restart_delay_ms_, delay_ms, 0, 60'000);
}

HRESULT H264PacketHandler::set_OutputTSMode(LONG mode) {
  if (mode < 0 || mode > 2) return plat::E_INVALIDARG;
  // Mode 0 sends samples without time stamps; 1 and 2 both give times relative to the first frame
  // delivered since activation.
  ts_mode_ = mode;
  return plat::S_OK;
}

}  // namespace quenlark::filters
