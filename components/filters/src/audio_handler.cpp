#include "audio_handler.h"

#include <cstring>

#include "plat/audio.h"
#include "quenlark/formats/sdp.h"

namespace quenlark::filters {

namespace {

constexpr LONG kPtMuLaw = 0, kPtG726 = 97, kPtAac = 99;
constexpr int64_t k100nsPerSecond = 10000000;
constexpr LONG kMaxFrameBytes = 16384;
// The most the output runs ahead of real time, below what a renderer holds
// (plat::kRendererBuffer_ms).
constexpr int64_t kMaxAhead_100ns = 15000000;

int KindOf(LONG pt) { return pt == kPtG726 ? 0 : pt == kPtAac ? 2 : pt == kPtMuLaw ? 1 : -1; }

// The encoding names an rtpmap uses for each kind.
bool EncodingOfKind(int kind, const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (kind == 1) return n == "PCMU";
  if (kind == 0) return n.rfind("G726", 0) == 0 || n.rfind("AAL2-G726", 0) == 0;
  if (kind == 2) return n == "MPEG4-GENERIC";
  return false;
}

uint64_t SteadyMs() { return MonotonicMs(); }

}  // namespace

AudioPacketHandler::AudioPacketHandler() : BaseFilter(CLSID_AudioRph), clock_(&SteadyMs) {}

plat::IUnknown* AudioPacketHandler::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IAudioRph) return static_cast<IAudioRph*>(this);
  if (riid == IID_IReceiverLog) return static_cast<IReceiverLog*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return BaseFilter::InternalQueryInterface(riid);
}

HRESULT AudioPacketHandler::put_PayloadType(LONG payload_type) {
  if (KindOf(payload_type) < 0) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  payload_type_ = payload_type;
  type_changed_ = true;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::put_BitRate(LONG kbit_per_s) {
  if (kbit_per_s != 16 && kbit_per_s != 32 && kbit_per_s != 64) return plat::E_INVALIDARG;
  kbit_per_s_ = kbit_per_s;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::put_MaxQueuingCount(LONG packets) {
  if (packets < 1) return plat::E_INVALIDARG;
  max_count_ = packets;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::put_MinQueuingCount(LONG packets) {
  if (packets < 0) return plat::E_INVALIDARG;
  min_count_ = packets;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::put_StatusReportInterval(LONG seconds) {
  if (seconds < 0) return plat::E_INVALIDARG;
  status_period_s_ = seconds > 0 ? seconds : 1;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::put_SyncReportInterval(LONG seconds) {
  if (seconds < 0) return plat::E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  sender_clock_.set_interval_s(seconds);
  return plat::S_OK;
}

HRESULT AudioPacketHandler::put_AVSyncMode(LONG mode) { return StoreInRange(av_sync_mode_, mode, 0, 1); }

HRESULT AudioPacketHandler::get_ReceiveBitRate(LONG* bit_per_s) {
  if (!bit_per_s) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  // A rate older than two periods is stale: the stream went quiet.
  const uint64_t now = clock_();
  *bit_per_s = rate_start_ms_ && now - rate_start_ms_ < 2000ull * status_period_s_ ? bit_per_s_.load() : 0;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::GetCounters(VideoFilterCounters* counters) {
  if (!counters) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *counters = counters_;
  const formats::RtpReorderBuffer::Stats& order = reorder_.stats();
  counters->lost = order.lost;
  counters->discarded = order.duplicates + order.late + order.strays;
  return plat::S_OK;
}

int AudioPacketHandler::Kind() const { return KindOf(payload_type_); }

int AudioPacketHandler::ClockHz() const {
  return Kind() == 2 ? (aac_ ? aac_->sample_rate : kDefaultAacRate_hz) : 8000;
}

plat::MediaType AudioPacketHandler::OutputType() const {
  const int kind = Kind();
  if (kind == 1) return plat::AudioMuLawType(8000, 1);
  plat::MediaType mt = plat::AudioPcmType(kind == 2 && aac_ ? aac_->sample_rate : 8000,
                                           kind == 2 && aac_ ? static_cast<plat::WORD>(aac_->channels) : 1);
  if (mt.empty()) return mt;
  mt->subtype = kind == 0 ? plat::MEDIASUBTYPE_VoiceKind0 : plat::MEDIASUBTYPE_VoiceKind2;
  mt->bFixedSizeSamples = plat::FALSE;
  plat::WAVEFORMATEX wf = *plat::WaveFormatOf(mt.get());
  wf.wFormatTag = 0;
  wf.wBitsPerSample = static_cast<plat::WORD>(kind == 0 ? (g726_bits_ ? g726_bits_ : 4) : 16);
  std::vector<uint8_t> block(sizeof wf);
  if (kind == 2 && aac_) {
    wf.cbSize = static_cast<plat::WORD>(aac_->bytes.size());
    block.resize(sizeof wf + aac_->bytes.size());
    std::memcpy(block.data() + sizeof wf, aac_->bytes.data(), aac_->bytes.size());
  }
  std::memcpy(block.data(), &wf, sizeof wf);
  if (plat::FAILED(mt.SetFormat(block.data(), static_cast<plat::ULONG>(block.size())))) return plat::MediaType();
  return mt;
}

HRESULT AudioPacketHandler::CheckMediaType(plat::BasePin& pin, const plat::AM_MEDIA_TYPE& mt) {
  if (&pin == &in_)
    return mt.subtype == plat::MEDIASUBTYPE_RtpPacket ? plat::S_OK : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
  std::lock_guard<std::mutex> g(lock_);
  const plat::MediaType want = OutputType();
  return !want.empty() && mt.majortype == want->majortype && mt.subtype == want->subtype ? plat::S_OK
                                                                                          : plat::GRAPH_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioPacketHandler::GetMediaType(plat::BasePin& pin, plat::ULONG index, plat::AM_MEDIA_TYPE* mt) {
  if (&pin != &out_ || index != 0) return plat::GRAPH_E_NO_MORE_ITEMS;
  std::lock_guard<std::mutex> g(lock_);
  const plat::MediaType want = OutputType();
  return want.empty() ? plat::E_OUTOFMEMORY : plat::CopyMediaType(mt, &want.get());
}

HRESULT AudioPacketHandler::DecideBufferSize(plat::BaseOutputPin&, LONG* count, LONG* size_bytes) {
  *count = 8;
  *size_bytes = kMaxFrameBytes;
  return plat::S_OK;
}

HRESULT AudioPacketHandler::OnActive() {
  std::lock_guard<std::mutex> g(lock_);
  reorder_.Reset();
  first_ts_.reset();
  next_ts_.reset();
  held_.clear();
  flowing_ = false;
  type_changed_ = true;
  return plat::S_OK;
}

void AudioPacketHandler::Describe(std::string_view sdp) {
  const std::optional<formats::SdpSession> session = formats::ParseSdp(sdp);
  if (!session) return;
  const formats::SdpMedia* media = session->Find("audio");
  if (!media && !session->media.empty()) media = &session->media.front();
  if (!media) return;
  std::lock_guard<std::mutex> g(lock_);
  const int kind = Kind();
  for (const auto& entry : media->rtpmap) {
    const int pt = entry.first;
    const formats::SdpRtpMap& map = entry.second;
    if (!EncodingOfKind(kind, map.encoding)) continue;
    payload_type_ = pt;  // the kind stays: the type named it
    if (kind == 2) {
      if (auto cfg = media->Fmtp(pt, "config")) aac_ = formats::ParseAacConfigHex(*cfg);
      // A value that is no number from `least` to 16 keeps the AAC-hbr default.
      auto number = [&](std::string_view key, int fallback, int least) {
        const auto v = media->Fmtp(pt, key);
        if (!v) return fallback;
        try {
          size_t used = 0;
          const int n = std::stoi(*v, &used);
          return used == v->size() && n >= least && n <= 16 ? n : fallback;
        } catch (...) {
          return fallback;
        }
      };
      au_layout_.size_length = number("sizelength", 13, 1);
      au_layout_.index_length = number("indexlength", 3, 0);
      au_layout_.index_delta_length = number("indexdeltalength", 3, 0);
    } else if (kind == 0) {
      // "G726-32": the code-word size from the name.
      const auto dash = map.encoding.rfind('-');
      if (dash != std::string::npos) {
        const int kbit = std::atoi(map.encoding.c_str() + dash + 1);
        if (int bits = formats::G726BitsPerWord(kbit, 0, 0)) g726_bits_ = bits;
      }
    }
    type_changed_ = true;
    reorder_.Reset();
    first_ts_.reset();
    next_ts_.reset();
    sender_clock_.Reset();  // a new session: its own reports follow
    return;
  }
}

HRESULT AudioPacketHandler::OnReceive(plat::BaseInputPin&, plat::IMediaSample* sample) {
  plat::AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == plat::S_OK && attached) {
    if (attached->formattype == FORMAT_RtpSdp && attached->pbFormat)
      Describe({reinterpret_cast<const char*>(attached->pbFormat), attached->cbFormat});
    plat::DeleteMediaType(attached);
  }
  plat::BYTE* data = nullptr;
  if (plat::FAILED(sample->GetPointer(&data)) || !data) return plat::S_OK;
  const LONG length = sample->GetActualDataLength();
  return length > 0 ? HandlePacket(data, static_cast<size_t>(length)) : plat::S_OK;
}

HRESULT AudioPacketHandler::HandlePacket(const uint8_t* bytes, size_t size) {
  std::vector<Frame> send;
  bool with_type = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    const uint64_t now = clock_();
    formats::RtpPacket packet;
    const formats::RtpParse parsed = formats::ParseRtp({bytes, size}, packet);
    if (parsed == formats::RtpParse::kRtcp) {
      sender_clock_.Take({bytes, size}, now);
      return plat::S_OK;
    }
    ++counters_.received;
    if (!rate_start_ms_) rate_start_ms_ = now;
    // A period ends before the packet that comes at its end: that one opens the next.
    if (now - rate_start_ms_ >= 1000ull * status_period_s_) {
      bit_per_s_ = static_cast<LONG>(rate_bytes_ * 8000 / (now - rate_start_ms_));
      rate_start_ms_ = now;
      rate_bytes_ = 0;
    }
    rate_bytes_ += size;
    if (parsed != formats::RtpParse::kOk) {
      ++counters_.malformed;
      return plat::S_OK;
    }
    if (packet.payload_type != payload_type_) {
      ++counters_.wrong_payload_type;
      return plat::S_OK;
    }
    reorder_.Push(packet.sequence, std::vector<uint8_t>(bytes, bytes + size), now);
    // Behind a gap, packets wait while they hold less than kReorderWaitMs of
    // sound: the receiver before waited for the missing one already, and a
    // sender of long packets would otherwise hold the rest back by packets.
    if (reorder_.held() > 0 && next_ts_ &&
        static_cast<int32_t>(packet.timestamp - *next_ts_) >= ClockHz() * static_cast<int>(kReorderWaitMs) / 1000)
      reorder_.Flush();
    std::vector<Frame> frames;
    while (auto p = reorder_.Pop()) {
      formats::RtpPacket in_order;
      if (formats::ParseRtp(p->bytes, in_order) == formats::RtpParse::kOk) Depacketize(in_order, &frames);
    }
    Queue(std::move(frames), &send);
    with_type = type_changed_ && !send.empty();
    if (with_type) type_changed_ = false;
  }
  return Send(send, with_type);
}

void AudioPacketHandler::Depacketize(const formats::RtpPacket& packet, std::vector<Frame>* out) {
  const int kind = Kind();
  if (packet.payload.empty()) return;
  const int clock_hz = ClockHz();
  if (!first_ts_) {
    first_ts_ = packet.timestamp;
    last_ts_ = packet.timestamp;
    ts_unwrapped_ = 0;
  }
  const int32_t step = static_cast<int32_t>(packet.timestamp - last_ts_);
  const uint32_t ts_step = static_cast<uint32_t>(step);
  ts_unwrapped_ += step;
  last_ts_ = packet.timestamp;
  const int64_t position = ts_unwrapped_ * k100nsPerSecond / clock_hz;
  int64_t time = position;
  bool timed = true;
  if (av_sync_mode_ == 1) {
    const std::optional<int64_t> common = sender_clock_.Map(packet.timestamp, clock_hz);
    timed = common.has_value();
    time = common.value_or(0);
  }
  // A frame of the packet by its offset in samples; an empty one is a gap.
  auto frame = [&](std::span<const uint8_t> bytes, int64_t offset, int64_t samples) {
    const int64_t at = offset * k100nsPerSecond / clock_hz;
    return Frame{timed, time + at, samples * k100nsPerSecond / clock_hz, {bytes.begin(), bytes.end()}, position + at};
  };
  auto add = [&](std::span<const uint8_t> bytes, int64_t offset, int64_t samples) {
    if (bytes.size() > static_cast<size_t>(kMaxFrameBytes)) {
      ++counters_.malformed;
      bytes = {};
    }
    out->push_back(frame(bytes, offset, samples));
  };
  const size_t first = out->size();
  int64_t samples = 0;
  if (kind == 1) {
    samples = static_cast<int64_t>(packet.payload.size());
    add(packet.payload, 0, samples);
  } else if (kind == 0) {
    int bits = g726_bits_;
    const int from_rate = formats::G726BitsPerWord(kbit_per_s_, packet.payload.size(), ts_step);
    if (kbit_per_s_ == 64 || !bits) bits = from_rate;
    if (!bits) {
      ++counters_.malformed;
      return;
    }
    if (bits != g726_bits_) {
      g726_bits_ = bits;
      type_changed_ = true;
    }
    samples = static_cast<int64_t>(packet.payload.size()) * 8 / bits;
    add(packet.payload, 0, samples);
  } else if (kind == 2) {
    if (!aac_) {
      aac_ = formats::MakeAacConfig(kDefaultAacRate_hz, 1);
      type_changed_ = true;
    }
    const auto units = formats::SplitAccessUnits(packet.payload, au_layout_);
    if (units.empty()) ++counters_.malformed;
    for (const auto& u : units) {
      add(u, samples, 1024);
      samples += 1024;
    }
  }
  if (samples == 0) return;
  // The frames out before ended short of this packet: what was lost between.
  if (next_ts_) {
    const int32_t gap = static_cast<int32_t>(packet.timestamp - *next_ts_);
    if (gap > 0 && gap <= clock_hz * kMaxConcealed_ms / 1000)
      out->insert(out->begin() + static_cast<std::ptrdiff_t>(first), frame({}, -gap, gap));
  }
  next_ts_ = packet.timestamp + static_cast<uint32_t>(samples);
}

void AudioPacketHandler::Queue(std::vector<Frame> frames, std::vector<Frame>* send) {
  const uint64_t now = clock_();
  for (Frame& f : frames) {
    // The maximum counts frames of the stream's length; a gap is none.
    if (!f.bytes.empty()) frame_100ns_ = f.duration_100ns;
    const int64_t unit = frame_100ns_ > 0 ? frame_100ns_ : f.duration_100ns;
    if (flowing_) {
      const int64_t ahead = sent_100ns_ - static_cast<int64_t>(now - flow_start_ms_) * 10000;
      if (ahead < 0) {
        flowing_ = false;  // ran dry: hold again
      } else if (ahead + f.duration_100ns > std::min<int64_t>(max_count_ * unit, kMaxAhead_100ns)) {
        ++counters_.overflow;
        continue;
      } else {
        sent_100ns_ += f.duration_100ns;
        send->push_back(std::move(f));
        continue;
      }
    }
    held_.push_back(std::move(f));
    while (held_.size() > static_cast<size_t>(std::max<LONG>(max_count_, 1))) {
      held_.pop_front();
      ++counters_.overflow;
    }
    // The hold ends at the minimum count, or once it holds half of what the
    // output may run ahead: long packets (a sender filling its MTU) would
    // otherwise hold more than that, and the start would be dropped.
    int64_t held_100ns = 0;
    for (const Frame& h : held_) held_100ns += h.duration_100ns;
    if (held_.size() >= static_cast<size_t>(min_count_) || 2 * held_100ns >= kMaxAhead_100ns) {
      flowing_ = true;
      flow_start_ms_ = now;
      sent_100ns_ = 0;
      for (Frame& h : held_) {
        sent_100ns_ += h.duration_100ns;
        send->push_back(std::move(h));
      }
      held_.clear();
    }
  }
}

HRESULT AudioPacketHandler::Send(std::vector<Frame>& frames, bool with_type) {
  if (!out_.IsConnected() || state() == plat::State_Stopped) {
    std::lock_guard<std::mutex> g(lock_);
    for (Frame& f : frames) {
      if (unsent_.size() >= 4096) unsent_.pop_front();
      unsent_.push_back(std::move(f));
    }
    return plat::S_OK;
  }
  plat::MediaType type;
  if (with_type) {
    std::lock_guard<std::mutex> g(lock_);
    type = OutputType();
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    plat::ComPtr<plat::IMediaSample> sample;
    HRESULT hr = out_.GetDeliveryBuffer(sample.Put());
    if (plat::FAILED(hr)) return hr;
    plat::BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (!frames[i].bytes.empty()) std::memcpy(data, frames[i].bytes.data(), frames[i].bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(frames[i].bytes.size()));
    plat::REFERENCE_TIME start = frames[i].time_100ns, end = start + frames[i].duration_100ns;
    if (frames[i].timed) sample->SetTime(&start, &end);
    const LONGLONG position = frames[i].position_100ns, position_end = position + frames[i].duration_100ns;
    sample->SetMediaTime(&position, &position_end);
    if (i == 0 && !type.empty()) sample->SetMediaType(&type.get());
    if (plat::FAILED(hr = out_.Deliver(sample.get()))) return hr;
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.delivered;
  }
  return plat::S_OK;
}

std::deque<AudioPacketHandler::Frame> AudioPacketHandler::TakeUnsent() {
  std::lock_guard<std::mutex> g(lock_);
  return std::exchange(unsent_, {});
}

}  // namespace quenlark::filters
