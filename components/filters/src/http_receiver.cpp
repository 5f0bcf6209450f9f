#include "http_receiver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "plat/http.h"
#include "quenlark/formats/date_text.h"
#include "quenlark/formats/h264.h"
#include "quenlark/formats/mpeg4.h"
#include "quenlark/formats/rtp.h"

namespace quenlark::filters {
namespace {

constexpr long kNotifyRecordStart = 26, kNotifyRecordEnd = 27, kNotifyRecordFinish = 31;
constexpr uint8_t kStatusEndOfList = 34;
constexpr int64_t kBehindMs = 500;
constexpr size_t kMaxHeldUnits = 600;  // about 60 GOPs of 10

// "YYYYMMDDhhmmss" of a UTC time in ms.
std::string StartKey(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

LONG ConnectErr(plat::DWORD last_error, bool scheme) {
  switch (last_error) {
    case plat::ERROR_INTERNET_INVALID_CA: return 4001;
    case plat::ERROR_INTERNET_SEC_CERT_DATE_INVALID: return 4002;
    case plat::ERROR_INTERNET_SEC_CERT_CN_INVALID: return 4003;
    default: return scheme ? 4000 : kErrHttpReceiverConnect;
  }
}

}  // namespace

HttpReceiverFilter::HttpReceiverFilter() : PlaybackReceiver(CLSID_HttpReceiver, 0x48545450) {}

HttpReceiverFilter::~HttpReceiverFilter() { StopFetch(); }

plat::IUnknown* HttpReceiverFilter::InternalQueryInterface(plat::REFIID riid) {
  if (riid == IID_IHTTPReceiver) return static_cast<IHTTPReceiver*>(this);
  if (riid == IID_IFrameStatus) return static_cast<IFrameStatus*>(static_cast<IHTTPReceiver*>(this));
  if (riid == IID_IReceiverLog) return static_cast<IReceiverLog*>(this);
  if (riid == IID_IVideoFilterCounters) return static_cast<IVideoFilterCounters*>(this);
  return RtpPacketSource::InternalQueryInterface(riid);
}

// ---- Settings

namespace {
HRESULT TakeText(std::string& field, const char* text) {
  if (text && std::strlen(text) > 255) return plat::E_INVALIDARG;
  field = text ? text : "";
  return plat::S_OK;
}
}  // namespace

HRESULT HttpReceiverFilter::put_MPEG4Url(const char* url) {
  std::lock_guard<std::mutex> g(lock_);
  return TakeText(url_, url);
}
HRESULT HttpReceiverFilter::put_HttpTimuout(LONG seconds) { return seconds < 0 ? plat::E_INVALIDARG : Store(timeout_s_, seconds); }
// -1 retries without end, as on the JPEG road.
HRESULT HttpReceiverFilter::put_RetryCount(LONG count) {
  return count < -1 ? plat::E_INVALIDARG : Store(retry_count_, count);
}
HRESULT HttpReceiverFilter::put_RetryTime(LONG seconds) {
  return seconds < 0 || seconds > 600 ? plat::E_INVALIDARG : Store(retry_time_s_, seconds);
}
HRESULT HttpReceiverFilter::put_AccessType(LONG type) {
  return type < 0 || type > 2 ? plat::E_INVALIDARG : Store(access_type_, type);
}
HRESULT HttpReceiverFilter::put_HttpPort(LONG port) {
  return port < 1 || port > 65535 ? plat::E_INVALIDARG : Store(http_port_, port);
}
HRESULT HttpReceiverFilter::put_ProxyName(const char* name) {
  std::lock_guard<std::mutex> g(lock_);
  return TakeText(proxy_name_, name);
}
HRESULT HttpReceiverFilter::put_ProxyPort(LONG port) {
  return port < 0 || port > 65535 ? plat::E_INVALIDARG : Store(proxy_port_, port);
}
HRESULT HttpReceiverFilter::put_ExtendPullInterval(LONG interval) {
  std::lock_guard<std::mutex> g(lock_);
  AnchorLocked();
  extend_ = interval;
  return plat::S_OK;
}
HRESULT HttpReceiverFilter::put_StartTime(const char* time_text) {
  std::lock_guard<std::mutex> g(lock_);
  return TakeText(start_text_, time_text);
}

// ---- Commands

void HttpReceiverFilter::StopFetch() {
  ++run_;
  {
    // A request under way ends at once.
    std::lock_guard<std::mutex> g(request_lock_);
    if (request_) request_->Abort();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    wake_.notify_all();
  }
  if (fetcher_.joinable()) fetcher_.join();
}

HRESULT HttpReceiverFilter::StartPlay(const char* url) {
  StopFetch();
  std::lock_guard<std::mutex> g(lock_);
  if (url && *url && TakeText(url_, url) != plat::S_OK) return plat::E_INVALIDARG;
  if (url_.empty()) return plat::E_FAIL;
  // A start time that does not parse plays as none (as the JPEG player's).
  int64_t start_s = 0;
  int start_ms = 0;
  start_ms_.reset();
  if (ParseDateTime(start_text_, &start_s, &start_ms) == 0) start_ms_ = start_s * 1000 + start_ms;
  units_.clear();
  packets_.clear();
  kept_.Clear();
  pending_shown_.reset();
  pending_gap_.reset();
  record_gap_ = false;
  decoded_.reset();
  played_.reset();
  pos_ = {};
  at_start_ = at_end_ = started_ = waiting_next_ = finish_pending_ = false;
  repeats_ = 0;
  session_fwd_.clear();
  session_rev_.clear();
  state_ = kPlaying;
  want_forward_ = Direction() > 0;
  want_backward_ = Direction() < 0;
  const uint64_t run = run_;
  try {
    fetcher_ = std::thread([this, run] { FetchLoop(run); });
  } catch (const std::system_error&) {
    state_ = kStopped;
    return plat::E_OUTOFMEMORY;
  }
  return plat::S_OK;
}

HRESULT HttpReceiverFilter::StopPlay() {
  StopFetch();
  std::lock_guard<std::mutex> g(lock_);
  state_ = kStopped;
  packets_.clear();
  kept_.Clear();
  pending_gap_.reset();
  record_gap_ = false;
  return plat::S_OK;
}

HRESULT HttpReceiverFilter::Suspend() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == kPlaying) {
    PauseLocked();
  } else if (state_ == kPaused) {
    state_ = kPlaying;
    AnchorLocked();
    // The picture on screen is not shown again: playing goes on after it.
    if (played_ && pos_.valid && *played_ == pos_.index && !StepLocked(Direction())) waiting_next_ = true;
    wake_.notify_all();
  } else {
    return plat::E_FAIL;
  }
  return plat::S_OK;
}

void HttpReceiverFilter::PauseLocked() {
  finish_pending_ = false;
  if (state_ != kPlaying) return;
  state_ = kPaused;
  waiting_next_ = false;
  // The position is the picture on screen, not the next one due.
  if (played_ && *played_ < units_.size()) pos_ = {*played_, true};
}

HRESULT HttpReceiverFilter::ShowImage() {
  std::lock_guard<std::mutex> g(lock_);
  if (!pos_.valid) return plat::E_FAIL;
  show_pending_ = true;
  wake_.notify_all();
  return plat::S_OK;
}

bool HttpReceiverFilter::StepLocked(int n) {
  if (!pos_.valid) return false;
  const int64_t to = static_cast<int64_t>(pos_.index) + n;
  if (to < 0 || to >= static_cast<int64_t>(units_.size()) || units_[static_cast<size_t>(to)].unit.empty()) return false;
  pos_.index = static_cast<size_t>(to);
  return true;
}

HRESULT HttpReceiverFilter::Step(int n) {
  std::unique_lock<std::mutex> g(lock_);
  if (url_.empty()) return -2;
  if (!pos_.valid || state_ == kStopped) return plat::E_FAIL;
  PauseLocked();
  // A step past the GOPs held waits for the fetch of the next one.
  if (!StepLocked(n)) {
    (n > 0 ? want_forward_ : want_backward_) = true;
    wake_.notify_all();
    const uint64_t run = run_;
    const bool edge = n > 0 ? at_end_ : at_start_;
    if (edge || !fetcher_.joinable()) return plat::E_FAIL;
    wake_.wait_for(g, std::chrono::milliseconds(std::max<LONG>(timeout_s_, 1) * 1000),
                   [&] { return run != run_ || StepLocked(n) || (n > 0 ? at_end_ : at_start_); });
    if (run != run_ || !pos_.valid) return plat::E_FAIL;
  }
  show_pending_ = true;
  wake_.notify_all();
  return plat::S_OK;
}

HRESULT HttpReceiverFilter::NextImage() { return Step(1); }
HRESULT HttpReceiverFilter::PrevImage() { return Step(-1); }
HRESULT HttpReceiverFilter::NextImageSync() { return Step(1); }
HRESULT HttpReceiverFilter::PrevImageSync() { return Step(-1); }

HRESULT HttpReceiverFilter::ClearBuffer() {
  std::lock_guard<std::mutex> g(lock_);
  packets_.clear();
  pending_shown_.reset();
  pending_gap_.reset();
  decoded_.reset();
  kept_.Clear();
  return plat::S_OK;
}

HRESULT HttpReceiverFilter::ClearImage() {
  std::lock_guard<std::mutex> g(lock_);
  packets_.clear();
  pending_shown_.reset();
  pending_gap_.reset();
  shown_.reset();
  decoded_.reset();
  kept_.Clear();
  return plat::S_OK;
}

// ---- Fetching (the fetch thread)

void HttpReceiverFilter::FetchLoop(uint64_t run) {
  std::unique_lock<std::mutex> g(lock_);
  while (run == run_) {
    if (!started_) {
      g.unlock();
      const bool ok = FetchGop(Direction() < 0, run);
      g.lock();
      if (!ok) return;
      continue;
    }
    // Fewer than a GOP ahead in a direction: its next GOP.
    const size_t ahead = pos_.valid ? units_.size() - 1 - pos_.index : 0;
    const size_t behind = pos_.valid ? pos_.index : 0;
    const bool forward = (want_forward_ || (state_ == kPlaying && Direction() > 0 && ahead < 10)) && !at_end_;
    const bool backward = (want_backward_ || (state_ == kPlaying && Direction() < 0 && behind < 10)) && !at_start_;
    if (!forward && !backward) {
      wake_.wait_for(g, std::chrono::milliseconds(50));
      continue;
    }
    (forward ? want_forward_ : want_backward_) = false;
    g.unlock();
    const bool ok = FetchGop(!forward, run);
    g.lock();
    if (!ok) return;
  }
}

bool HttpReceiverFilter::FetchGop(bool reverse, uint64_t run) {
  // The request's URL and settings, taken under the lock.
  std::string url, proxy, session, start;
  LONG timeout_s, retries, retry_s, access, port, proxy_port;
  {
    std::lock_guard<std::mutex> g(lock_);
    url = url_;
    proxy = proxy_name_;
    timeout_s = timeout_s_, retries = retry_count_, retry_s = retry_time_s_, access = access_type_, port = http_port_,
    proxy_port = proxy_port_;
    std::string& s = reverse ? session_rev_ : session_fwd_;
    const bool fresh = s.empty();
    if (fresh) s = std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF) + "-" + std::to_string(++session_serial_);
    session = s;
    // A fresh session starts at the start time, or at the GOP held at that
    // edge; later requests move its cursor on (a start would place it again,
    // on the GOP held already).
    std::optional<int64_t> at = start_ms_;
    if (!units_.empty()) at = reverse ? units_.front().TimeMs() : units_.back().TimeMs();
    if (fresh && at) start = StartKey(*at);
  }
  plat::UrlComponents parts;
  const bool cracked = plat::CrackUrl(url, parts);
  const bool scheme = cracked && parts.scheme != "http" && parts.scheme != "https";
  std::string object = parts.path.empty() ? "/" : parts.path;
  object += parts.extra.empty() ? "?" : parts.extra + "&";
  object += "session=" + session + "&dir=" + (reverse ? "rev" : "fwd");
  if (!start.empty()) object += "&start=" + start;
  LONG err = 0;
  for (LONG attempt = 0; (retries < 0 || attempt <= retries) && run == run_; ++attempt) {
    if (attempt > 0) {
      std::unique_lock<std::mutex> g(lock_);
      if (wake_.wait_for(g, std::chrono::seconds(retry_s), [&] { return run != run_; })) return false;
    }
    if (!cracked || scheme) {
      err = scheme ? 4000 : kErrHttpReceiverConnect;
      break;
    }
    plat::InternetSession net("Zerizerar-Ere", parts.scheme == "https" ? plat::INTERNET_FLAG_SECURE : 0);
    const bool proxied = access == 2;
    net.SetProxy(access == 0 ? plat::INTERNET_OPEN_TYPE_PRECONFIG
                 : proxied   ? plat::INTERNET_OPEN_TYPE_PROXY
                             : plat::INTERNET_OPEN_TYPE_DIRECT,
                 proxied ? proxy + ":" + std::to_string(proxy_port) : "");
    net.SetConnectTimeoutMs(static_cast<plat::DWORD>(timeout_s) * 1000);
    plat::RememberUrlCredentials(parts, static_cast<plat::WORD>(port));
    auto connection = net.Connect(parts.host, static_cast<plat::WORD>(port), net.flags());
    auto request = connection ? connection->OpenRequest(object, net.flags()) : nullptr;
    if (!request) {
      err = kErrHttpReceiverConnect;
      continue;
    }
    request->SetReceiveTimeoutMs(static_cast<plat::DWORD>(timeout_s) * 1000);
    struct Held {
      HttpReceiverFilter* self;
      ~Held() {
        std::lock_guard<std::mutex> g(self->request_lock_);
        self->request_ = nullptr;
      }
    } held{this};
    {
      std::lock_guard<std::mutex> g(request_lock_);
      if (run != run_) return false;
      request_ = request.get();
    }
    if (!request->Send()) {
      err = ConnectErr(plat::GetLastInternetError(), false);
      continue;
    }
    if (request->StatusCode() != 200) {
      err = kErrHttpReceiverStatus;
      continue;
    }
    RecorderReplyParser parser;
    std::vector<RecordedUnit> got;
    std::vector<uint8_t> buffer(64 * 1024);
    plat::DWORD n = 0;
    while (run == run_ && request->Read(buffer.data(), static_cast<plat::DWORD>(buffer.size()), &n) && n > 0)
      parser.Feed(buffer.data(), n, &got);
    // A reply cut short ends its GOP with the parts it held.
    std::lock_guard<std::mutex> g(lock_);
    counters_.malformed += parser.dropped() + (parser.pending_bytes() ? 1 : 0);
    if (got.empty()) {
      err = kErrHttpReceiverReply;
      continue;
    }
    if (run != run_) return false;
    started_ = true;
    // Units held already are not taken twice; a part past the edge marks it.
    std::vector<RecordedUnit> fresh;
    for (RecordedUnit& u : got) {
      if (u.unit.empty()) {
        (reverse ? at_start_ : at_end_) = true;
        continue;
      }
      bool held = false;
      for (const RecordedUnit& h : units_) held = held || h.record_number == u.record_number;
      if (!held) fresh.push_back(std::move(u));
    }
    // Only units held already: the session's next request goes on (a few times).
    if (fresh.empty() && !(reverse ? at_start_ : at_end_)) {
      if (++repeats_ >= 4) (reverse ? at_start_ : at_end_) = true;
      (reverse ? want_backward_ : want_forward_) = true;
      return true;
    }
    repeats_ = 0;
    const bool first = units_.empty();
    const bool front = !first && fresh.size() && fresh.front().TimeMs() < units_.front().TimeMs();
    if (front) {
      units_.insert(units_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
      const size_t k = fresh.size();
      pos_.index += k;
      if (decoded_) *decoded_ += k;
      if (pending_shown_) *pending_shown_ += k;
      if (played_) *played_ += k;
      for (Packet& p : packets_)
        if (p.shown) *p.shown += k;
    } else {
      for (RecordedUnit& u : fresh) units_.push_back(std::move(u));
    }
    if (first && !units_.empty()) {
      // The picture at the start time (at or after it forward, at or before it back).
      size_t i = reverse ? units_.size() - 1 : 0;
      if (start_ms_) {
        if (reverse)
          while (i > 0 && units_[i].TimeMs() > *start_ms_) --i;
        else
          while (i + 1 < units_.size() && units_[i].TimeMs() < *start_ms_) ++i;
      }
      pos_ = {i, true};
      AnchorLocked();
    }
    wake_.notify_all();
    return true;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (run == run_ && err) Post(kNotifyError, err);
  wake_.notify_all();
  return false;
}

// ---- Playing (the streaming thread)

void HttpReceiverFilter::AnchorLocked() {
  AnchorAtLocked(pos_.valid && pos_.index < units_.size() ? units_[pos_.index].TimeMs() : 0);
}

bool HttpReceiverFilter::QueueUnitLocked(size_t index, bool preroll, bool show, int64_t number) {
  auto packets = packetizer_.Packetize(units_[index].unit, units_[index].codec);
  if (packets.empty()) {
    ++counters_.malformed;
    return false;
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    Packet packet{std::move(packets[i]), preroll, {}};
    packet.number = number;
    if (show && i + 1 == packets.size()) packet.shown = index;
    packets_.push_back(std::move(packet));
  }
  decoded_ = index;
  return true;
}

bool HttpReceiverFilter::QueueGapLocked(size_t from, size_t to) {
  if (gap_ms_ == 0 || from >= units_.size() || to >= units_.size()) return false;
  const double distance = std::fabs(static_cast<double>(units_[to].TimeMs() - units_[from].TimeMs()));
  if (PacedMsLocked(distance) < gap_ms_) return false;
  packets_.push_back(Packet{{}, false, {}, units_[to].TimeMs()});
  return true;
}

bool HttpReceiverFilter::QueuePictureLocked(size_t index, bool show, bool keep) {
  if (index >= units_.size() || units_[index].unit.empty()) return false;
  keep = keep && show;
  const bool alone = decoded_ && *decoded_ + 1 == index;
  size_t key = index;
  if (!alone || keep)
    while (key > 0 && !units_[key].key) --key;
  const int64_t key_id = units_[key].TimeMs();
  const int offset = static_cast<int>(index - key);
  if (keep && kept_.Holds(key_id, offset)) {
    Packet call;
    call.shown = index;
    call.keep_run = kept_.run();
    call.show_kept = offset;
    packets_.push_back(std::move(call));
    decoded_.reset();
    played_ = index;
    return true;
  }
  const size_t from = alone && !keep ? index : key;
  bool numbered = false;
  if (keep && from < index) {
    Packet call;
    call.keep_run = kept_.Begin(key_id);
    numbered = call.keep_run != 0;
    if (call.keep_run) packets_.push_back(std::move(call));
  }
  for (size_t k = from; k < index; ++k)
    if (!QueueUnitLocked(k, true, false, numbered ? static_cast<int64_t>(k - key) : -1) && keep) kept_.Abandon();
  QueueUnitLocked(index, false, show);
  if (show) played_ = index;
  return true;
}

bool HttpReceiverFilter::PumpLocked(int* wait_ms) {
  *wait_ms = 20;
  if (!pos_.valid) return false;
  if (show_pending_) {
    show_pending_ = false;
    // A step back keeps the pictures decoded on the way for the next ones.
    return QueuePictureLocked(pos_.index, true, played_ && pos_.index < *played_);
  }
  if (state_ != kPlaying) return false;
  const int dir = Direction();
  if (finish_pending_) return false;
  if (waiting_next_) {
    if (!StepLocked(dir)) {
      if (dir > 0 ? at_end_ : at_start_) finish_pending_ = true;
      return false;
    }
    waiting_next_ = false;
    AnchorLocked();
    // The picture played last and this one may lie a gap apart: the blank
    // until this one is due.
    const size_t from = dir > 0 ? pos_.index - 1 : pos_.index + 1;
    if (QueueGapLocked(from, pos_.index)) {
      anchor_media_ms_ = units_[from].TimeMs();
      return true;
    }
  }
  const RecordedUnit& u = units_[pos_.index];
  const int64_t now = static_cast<int64_t>(MonotonicMs());
  const int64_t due = DueMsLocked(u.TimeMs());
  if (due > now) {
    *wait_ms = static_cast<int>(std::min<int64_t>(due - now, 20));
    return false;
  }
  // Far behind going forward: on at the last key picture already due.
  size_t target = pos_.index;
  if (dir > 0 && now - due > kBehindMs) {
    for (size_t k = pos_.index + 1; k < units_.size() && DueMsLocked(units_[k].TimeMs()) <= now; ++k)
      if (units_[k].key) target = k;
    if (target != pos_.index) decoded_.reset();
  }
  pos_.index = target;
  const RecordedUnit& t = units_[target];
  bool queued = (decode_mode_ != 1 || t.key) && QueuePictureLocked(target, true, dir < 0);
  if (t.status1 == kStatusEndOfList || !StepLocked(dir)) {
    if (t.status1 == kStatusEndOfList || (dir > 0 ? at_end_ : at_start_)) {
      // The recording's end in the direction of play: stopped with
      // RecordFinish once the last picture is out.
      finish_pending_ = true;
    } else {
      // The next GOP is being fetched; playing goes on from it when it comes.
      waiting_next_ = true;
      (dir > 0 ? want_forward_ : want_backward_) = true;
      wake_.notify_all();
    }
  } else if (QueueGapLocked(target, pos_.index)) {
    queued = true;
  }
  // Keep memory bounded: GOPs far behind the position go.
  while (units_.size() > kMaxHeldUnits && pos_.index > kMaxHeldUnits / 2 && dir > 0) {
    units_.pop_front();
    --pos_.index;
    if (decoded_) decoded_ = *decoded_ > 0 ? std::optional<size_t>(*decoded_ - 1) : std::nullopt;
    if (pending_shown_) pending_shown_ = *pending_shown_ > 0 ? std::optional<size_t>(*pending_shown_ - 1) : std::nullopt;
    if (played_) played_ = *played_ > 0 ? std::optional<size_t>(*played_ - 1) : std::nullopt;
    for (Packet& p : packets_)
      if (p.shown) p.shown = *p.shown > 0 ? std::optional<size_t>(*p.shown - 1) : std::nullopt;
    at_start_ = false;
    session_rev_.clear();
  }
  return queued;
}

HRESULT HttpReceiverFilter::OnActive() {
  plat::ComPtr<IKeptPictures> decoder = KeptPictureRun::FindDecoder(&out_);
  std::lock_guard<std::mutex> g(lock_);
  kept_.Attach(std::move(decoder));
  packets_.clear();
  decoded_.reset();
  if (pos_.valid && state_ != kPlaying) show_pending_ = true;
  return plat::S_OK;
}

void HttpReceiverFilter::CallDecoderLocked(std::unique_lock<std::mutex>& lock, Packet& call) {
  const std::optional<HRESULT> hr = RunKeptCallLocked(lock, call.keep_run, call.show_kept);
  if (!hr || !call.shown) return;
  if (*hr == plat::S_OK) {
    pending_shown_ = call.shown;  // delivered, and so drawn
    return;
  }
  // Let go meanwhile: decoded again, ahead of what is queued.
  std::deque<Packet> rest;
  rest.swap(packets_);
  decoded_.reset();
  QueuePictureLocked(*call.shown, true);
  for (Packet& p : rest) packets_.push_back(std::move(p));
}

void HttpReceiverFilter::ApplyDeliveredLocked() {
  if (pending_shown_) {
    if (*pending_shown_ < units_.size()) shown_ = units_[*pending_shown_];
    pending_shown_.reset();
    if (record_gap_) {
      record_gap_ = false;
      if (use_gap_event_ == 1) Post(kNotifyRecordStart);
    }
  }
  if (pending_gap_) {
    gap_next_ms_ = *pending_gap_;
    pending_gap_.reset();
    if (!record_gap_) {
      record_gap_ = true;
      if (use_gap_event_ == 1) Post(kNotifyRecordEnd);
    }
  }
}

HRESULT HttpReceiverFilter::FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    ApplyDeliveredLocked();
    if (finish_pending_ && packets_.empty()) {
      if (state_ == kPlaying) state_ = kStopped;
      kept_.Clear();
      Post(kNotifyRecordFinish);
      finish_pending_ = false;
    }
    if (!packets_.empty()) {
      Packet packet = std::move(packets_.front());
      packets_.pop_front();
      if (packet.keep_run) {
        CallDecoderLocked(g, packet);
        continue;
      }
      if (!FillPacketSample(sample, packet.bytes, packet.preroll, packet.number)) continue;
      ++counters_.delivered;
      if (packet.shown) pending_shown_ = packet.shown;
      if (packet.bytes.empty()) pending_gap_ = packet.gap_next_ms;
      return plat::S_OK;
    }
    if (stream.stopping()) return plat::E_ABORT;
    int wait_ms = 0;
    if (PumpLocked(&wait_ms)) continue;
    if (wait_ms > 0) wake_.wait_for(g, std::chrono::milliseconds(wait_ms));
    if (stream.stopping()) return plat::E_ABORT;
  }
}

// ---- Status of the picture shown

HRESULT HttpReceiverFilter::get_FrameDate(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(shown_ ? FormatFrameDate(shown_->seconds, shown_->ZoneMinutes()) : "", buffer, bytes);
}
HRESULT HttpReceiverFilter::get_FrameMsec(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.hundredths * 10; });
}
HRESULT HttpReceiverFilter::get_FrameTimeZone(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.ZoneMinutes(); });
}
HRESULT HttpReceiverFilter::get_TimeMode(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.time_mode != 0; });
}
HRESULT HttpReceiverFilter::get_Compression(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.compression; });
}
HRESULT HttpReceiverFilter::get_ImageExist(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.image_exist; });
}
HRESULT HttpReceiverFilter::get_FrameNumber(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.frame_number; });
}
HRESULT HttpReceiverFilter::get_FrameRate(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.frame_rate; });
}
HRESULT HttpReceiverFilter::get_DataSize(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.data_size; });
}
HRESULT HttpReceiverFilter::get_CameraChannel(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.channel; });
}
HRESULT HttpReceiverFilter::get_Status1(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.status1; });
}
HRESULT HttpReceiverFilter::get_Status2(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.status2; });
}
HRESULT HttpReceiverFilter::get_CameraName(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(shown_ ? shown_->camera_name : "", buffer, bytes);
}
HRESULT HttpReceiverFilter::get_RecordNo(ULONGLONG* v) {
  if (!v) return plat::E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *v = shown_ ? shown_->record_number : 0;
  return plat::S_OK;
}
// The picture after the one shown in the direction of play, when it is held.
HRESULT HttpReceiverFilter::get_NextFrameDate(char* buffer, LONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  std::string text;
  if (shown_)
    for (size_t i = 0; i < units_.size(); ++i)
      if (units_[i].record_number == shown_->record_number) {
        const int64_t n = static_cast<int64_t>(i) + Direction();
        if (n >= 0 && n < static_cast<int64_t>(units_.size())) {
          const RecordedUnit& u = units_[static_cast<size_t>(n)];
          char ms[8];
          std::snprintf(ms, sizeof ms, ":%03d", u.hundredths * 10 % 1000);
          text = FormatFrameDate(u.seconds, u.ZoneMinutes()).append(ms);
        }
        break;
      }
  return CopyText(text, buffer, bytes);
}
HRESULT HttpReceiverFilter::get_NextFrameTimeZone(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.ZoneMinutes(); });
}
HRESULT HttpReceiverFilter::get_NextFrameTimeMode(LONG* v) {
  return ShownLong(v, [](const RecordedUnit& u) { return u.time_mode != 0; });
}
HRESULT HttpReceiverFilter::get_RecordGap(LONG* v) { return Locked(v, record_gap_); }
HRESULT HttpReceiverFilter::get_NextListFrameDate(char* b, LONG n) {
  std::lock_guard<std::mutex> g(lock_);
  return CopyText(record_gap_ ? UtcTimeText(gap_next_ms_) : "", b, n);
}
HRESULT HttpReceiverFilter::get_VirtualFrameDate(char* b, LONG n) { return CopyText("", b, n); }
HRESULT HttpReceiverFilter::get_PlayFileStatus(LONG* v) { return Locked(v, state_); }

}  // namespace quenlark::filters
