#include "media/jpeg_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "media/jpeg_file.h"
#include "media/jpeg_read_thread.h"
#include "media/jpeg_stream_thread.h"
#include "media/trace.h"
#include "plat/memblock.h"
#include "plat/window.h"

namespace media {

using plat::E_FAIL;
using plat::E_NOTIMPL;
using plat::HRESULT;
using plat::S_OK;

// Receive statistics: rings of 5 one-second samples.
struct CJpegView::ReceiveStats {
  float rates[5] = {};
  int bit_rates[5] = {};
  int index = 0, count = 0;
  plat::DWORD period_start = 0;
  bool started = false;
  int frames = 0;
  std::int64_t bytes = 0;
};
// View statistics: a ring of 10 one-second samples.
struct CJpegView::ViewStats {
  float rates[10] = {};
  int index = 0, count = 0;
  plat::DWORD period_start = 0;
  bool started = false;
  int frames = 0;
};

CJpegView::CJpegView(IJpegViewHost* host)
    : host_(host), receive_stats_(std::make_unique<ReceiveStats>()), view_stats_(std::make_unique<ViewStats>()),
      store_(std::make_unique<CImageManage>()) {
  stream_ = std::make_unique<CJpegStreamThread>(*this);
  reader_ = std::make_unique<CJpegReadThread>(this);
  ResetStatistics();
}

CJpegView::~CJpegView() {
  reader_->Exit();
  stream_->Exit();
  queue_.Clear();
  FreePictureBlock(current_picture_);
  FreePictureBlock(pending_picture_);
}

// ---- Settings

bool CJpegView::Stopped() { return GetPlayState() == kPlayStopped; }

void CJpegView::SetString(std::string& field, const std::string& value, bool only_stopped) {
  if (only_stopped && !Stopped()) return;
  plat::AutoLock hold(settings_lock_);
  field = value;
}

std::string CJpegView::GetString(const std::string& field) {
  plat::AutoLock hold(settings_lock_);
  return field;
}

void CJpegView::SetJPEGPushUrl(const std::string& url) { SetString(push_url_, url, true); }
void CJpegView::SetJPEGPullUrl(const std::string& url) { SetString(pull_url_, url, true); }
void CJpegView::SetJPEGPushStopUrl(const std::string& url) { SetString(push_stop_url_, url, true); }
void CJpegView::SetGetLiveFrameRateCgi(const std::string& url) { SetString(live_rate_cgi_, url, true); }
void CJpegView::SetThinningOutCgi(const std::string& url) { SetString(thinning_cgi_, url, false); }
void CJpegView::SetProxyName(const std::string& name) { SetString(proxy_name_, name, true); }
std::string CJpegView::GetJPEGPushUrl() { return GetString(push_url_); }
std::string CJpegView::GetJPEGPullUrl() { return GetString(pull_url_); }
std::string CJpegView::GetJPEGPushStopUrl() { return GetString(push_stop_url_); }
std::string CJpegView::GetGetLiveFrameRateCgi() { return GetString(live_rate_cgi_); }
std::string CJpegView::GetThinningOutCgi() { return GetString(thinning_cgi_); }
std::string CJpegView::GetOneShotUrl() { return GetString(one_shot_url_); }
std::string CJpegView::GetProxyName() { return GetString(proxy_name_); }
std::string CJpegView::GetFileName() { return GetString(file_name_); }

void CJpegView::SetHttpPort(int port) {
  if (Stopped()) http_port_ = port;
}
void CJpegView::SetProxyPort(int port) {
  if (Stopped()) proxy_port_ = port;
}
void CJpegView::SetAccessType(int type) {
  if (Stopped()) access_type_ = type;
}
void CJpegView::SetIgnoreSSLError(int value) { ignore_ssl_error_ = value; }
void CJpegView::SetRetryCount(int count) {
  if (Stopped()) retry_count_ = count;
}
void CJpegView::SetRetryTime(int seconds) {
  if (Stopped()) retry_time_s_ = seconds;
}
void CJpegView::SetHttpTimeout(int seconds) { http_timeout_s_ = seconds; }
void CJpegView::SetLiveOffRetryTime(int seconds) {
  if (Stopped()) live_off_retry_time_s_ = seconds;
}
void CJpegView::SetExtendPullInterval(int value) {
  if (Stopped()) extend_pull_interval_ = value;
}
void CJpegView::SetEncryptType(int value) { encrypt_type_ = value; }
void CJpegView::SetTransMethod(int value) { trans_method_ = value; }
void CJpegView::SetPTEnable(int value) { pt_enable_ = value; }
void CJpegView::SetVmdEnable(int value) { vmd_enable_ = value; }
void CJpegView::SetMaxBitRate(int value) { max_bit_rate_ = value; }
void CJpegView::SetMaxViewRate(int value) {
  max_view_rate_ = value;
  reader_->SetRateFactor(value);
}
void CJpegView::SetRateEstimateMode(int value) { rate_estimate_mode_ = value; }
void CJpegView::SetReceiveWaitTime(int ms) { rate_.SetReceiveWaitTime(ms); }
int CJpegView::GetReceiveWaitTime() { return rate_.receive_wait_ms(); }

void CJpegView::SetRecordGapTime(int ms) {
  ms = std::clamp(ms, 0, kMaxRecordGapTime_ms);
  record_gap_time_ms_ = ms;
  if (ms == 0) {
    plat::AutoLock hold(header_lock_);
    record_gap_ = 0;
  }
  reader_->SetRecordGapTime(ms);
}
void CJpegView::SetUseRecordGapEvent(int value) { use_record_gap_event_ = std::clamp(value, 0, 1); }
void CJpegView::SetSyncPlayAdjust(double value) { sync_play_adjust_ = value; }
void CJpegView::SetAVSyncMode(int mode) { av_sync_mode_ = mode; }
void CJpegView::SetReStartLive(int value) {
  restart_delay_ = value;
  restart_elapsed_ = 0;
}
void CJpegView::SetBackColor(plat::COLORREF colour) { back_colour_ = colour; }
void CJpegView::SetViewWidth(int width) { view_width_ = width; }
void CJpegView::SetViewHeight(int height) { view_height_ = height; }
void CJpegView::SetImageAngle(int degrees) { image_angle_ = degrees; }
void CJpegView::SetEleZoom(double factor) { ele_zoom_ = factor; }
void CJpegView::SetImageOffset(int x, int y) {
  offset_x_ = x;
  offset_y_ = y;
}
void CJpegView::GetImageOffset(int* x, int* y) const {
  *x = offset_x_;
  *y = offset_y_;
}

void CJpegView::SetShowMode(int mode) { show_mode_ = mode; }
void CJpegView::SetFastPlay(double speed) { speed_ = speed; }

// ---- Commands (not built yet)

HRESULT CJpegView::StartLive() { return E_NOTIMPL; }
HRESULT CJpegView::StartLive2() { return E_NOTIMPL; }
HRESULT CJpegView::StopLive() { return E_NOTIMPL; }
HRESULT CJpegView::StopLive2() { return E_NOTIMPL; }
HRESULT CJpegView::StartPlay(const std::string&) { return E_NOTIMPL; }
HRESULT CJpegView::StopPlay() { return E_NOTIMPL; }
HRESULT CJpegView::StartAllPlay() { return E_NOTIMPL; }
HRESULT CJpegView::StopAllPlay() { return E_NOTIMPL; }
HRESULT CJpegView::StartFile(int) { return E_NOTIMPL; }
HRESULT CJpegView::StopFile() { return E_NOTIMPL; }
HRESULT CJpegView::CloseFile() { return E_NOTIMPL; }
HRESULT CJpegView::Stop() { return E_NOTIMPL; }
HRESULT CJpegView::Suspend() { return E_NOTIMPL; }
HRESULT CJpegView::ThinningOut() { return E_NOTIMPL; }
HRESULT CJpegView::ShowImage() { return E_NOTIMPL; }
HRESULT CJpegView::JpegOneView(const std::string&, int* bytes) {
  if (bytes) *bytes = -1;
  return E_NOTIMPL;
}
int CJpegView::GetAlarm(int, int) { return 0; }
HRESULT CJpegView::NextImage() { return E_NOTIMPL; }
HRESULT CJpegView::PrevImage() { return E_NOTIMPL; }
int CJpegView::NextImageSync() { return -1; }
int CJpegView::PrevImageSync() { return -1; }
HRESULT CJpegView::Jump(const std::string&) { return E_NOTIMPL; }
int CJpegView::JumpToTime(const CFrameTime&) { return 0; }
bool CJpegView::SetFileName(const std::string&, int) { return false; }
HRESULT CJpegView::SetVirtualFileTop(const std::string&, int) { return E_NOTIMPL; }
HRESULT CJpegView::SetVirtualFileEnd(const std::string&, int) { return E_NOTIMPL; }
HRESULT CJpegView::SetABRepeat(const char*, const char*, int) { return E_NOTIMPL; }
void CJpegView::ClearBuffer() {}
void CJpegView::ClearImage() {}
HRESULT CJpegView::CopyCurrentJpeg(std::uint8_t*, std::size_t*) { return E_FAIL; }
int CJpegView::SaveFile(const std::uint8_t*, std::size_t, const std::string&) { return -1; }
plat::HBITMAP CJpegView::GetPrintBitmap() { return nullptr; }
void CJpegView::OnFrameReady() {}
int CJpegView::OnJpegReceived(const std::uint8_t*, int) { return 0; }
std::uint8_t* CJpegView::RotateFrame(const std::uint8_t*, int) { return nullptr; }

// ---- Frame information

JpegFrameHeader CJpegView::GetShownHeader() {
  plat::AutoLock hold(header_lock_);
  return shown_;
}
JpegFrameHeader CJpegView::GetNextHeader() {
  plat::AutoLock hold(header_lock_);
  return next_;
}
std::uint64_t CJpegView::GetRecordNo() { return GetShownHeader().record_no; }
std::uint32_t CJpegView::GetDataSize() { return GetShownHeader().data_size; }
int CJpegView::GetCameraChannel() { return GetShownHeader().channel; }
int CJpegView::GetCompression() { return GetShownHeader().compression; }
int CJpegView::GetFrameNumber() { return GetShownHeader().frame_no; }
int CJpegView::GetFrameRate() { return GetShownHeader().frame_rate; }
int CJpegView::GetImageExist() { return GetShownHeader().image_exist; }
int CJpegView::GetFrameMsec() { return GetShownHeader().hundredths; }
int CJpegView::GetStatus1() { return GetShownHeader().status1; }
int CJpegView::GetStatus2() { return GetShownHeader().status2; }

namespace {
int ZoneMinutes(const JpegFrameHeader& h) {
  const int m = h.tz_hours * 60 + h.tz_minutes;
  return h.tz_sign == 0 ? m : h.tz_sign == 1 ? -m : 0;
}
}  // namespace

int CJpegView::GetFrameTimeZone() { return ZoneMinutes(GetShownHeader()); }
int CJpegView::GetNextFrameTimeZone() { return ZoneMinutes(GetNextHeader()); }
int CJpegView::GetTimeMode() { return GetShownHeader().time_mode != 0 ? 1 : 0; }
int CJpegView::GetNextFrameTimeMode() { return GetNextHeader().time_mode != 0 ? 1 : 0; }

std::int64_t CJpegView::ApplyTimeZone(std::int64_t seconds, int sign, int hours, int minutes) {
  const std::int64_t shift = static_cast<std::int64_t>(hours) * 3600 + static_cast<std::int64_t>(minutes) * 60;
  return sign == 0 ? seconds + shift : sign == 1 ? seconds - shift : seconds;
}

std::string CJpegView::FormatDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::string();
  char text[128];
  const std::size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(text, n);
}

std::string CJpegView::GetFrameDate() {
  const JpegFrameHeader h = GetShownHeader();
  if (h.seconds == 0) return std::string();
  return FormatDate(ApplyTimeZone(h.seconds, h.tz_sign, h.tz_hours, h.tz_minutes));
}

std::string CJpegView::GetNextFrameDate() {
  const JpegFrameHeader h = GetNextHeader();
  if (h.seconds == 0) return std::string();
  char ms[16];
  std::snprintf(ms, sizeof ms, ":%03d", h.hundredths * 10 % 1000);
  return FormatDate(ApplyTimeZone(h.seconds, h.tz_sign, h.tz_hours, h.tz_minutes)) + ms;
}

std::string CJpegView::GetNextListFrameDate() {
  JpegFrameHeader h;
  {
    plat::AutoLock hold(header_lock_);
    if (record_gap_ != 1) return std::string();
    h = shown_;
  }
  CFrameTime t;
  t.SetTime(h.next_seconds, h.next_hundredths * 10);
  return t.GetTimeString();
}

std::string CJpegView::GetVirtualFrameDate() {
  const JpegFrameHeader h = GetShownHeader();
  CFrameTime pos = GetCurrentFrameTime();
  std::int64_t seconds = pos.seconds();
  int ms = pos.GetMilliSec();
  if (seconds == 0 && ms == 0) {
    seconds = h.seconds;
    ms = h.hundredths * 10;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, ":%03d", ms < 0 ? 0 : ms % 1000);
  return FormatDate(ApplyTimeZone(seconds, h.tz_sign, h.tz_hours, h.tz_minutes)) + tail;
}

std::string CJpegView::GetVirtualFileTop() {
  const std::int64_t ms = reader_->GetVirtualTop();
  CFrameTime t;
  t.SetTime(ms / 1000, static_cast<std::int32_t>(ms % 1000));
  return t.GetTimeString();
}

std::string CJpegView::GetVirtualFileEnd() {
  const std::int64_t ms = reader_->GetVirtualEnd();
  CFrameTime t;
  t.SetTime(ms / 1000, static_cast<std::int32_t>(ms % 1000));
  return t.GetTimeString();
}

int CJpegView::GetPlayState() {
  plat::AutoLock hold(header_lock_);
  return play_state_;
}
int CJpegView::GetPreviousState() {
  plat::AutoLock hold(header_lock_);
  return previous_state_;
}
void CJpegView::SetState(int state) {
  plat::AutoLock hold(header_lock_);
  play_state_ = state;
}
int CJpegView::GetPlayFileStatus() {
  const int s = GetPlayState();
  return s == kPlayOneShot ? 0 : s;
}
int CJpegView::GetRecordGap() {
  plat::AutoLock hold(header_lock_);
  return record_gap_;
}

CFrameTime CJpegView::GetCurrentFrameTime() { return CFrameTime(); }

int CJpegView::ParseDateTime(const std::string&, std::int64_t* seconds, int* milliseconds) {
  *seconds = 0;
  *milliseconds = 0;
  return -1;
}

// ---- Statistics

void CJpegView::ResetStatistics() {
  *receive_stats_ = ReceiveStats{};
  *view_stats_ = ViewStats{};
  receive_frame_rate_ = 0.0f;
  receive_bit_rate_ = 0;
  view_rate_ = 0.0f;
  live_display_rate_ = max_view_rate_ / 10;
}

void CJpegView::UpdateReceiveRate(std::uint32_t) {}
void CJpegView::LiveFrameQueued(const JpegFrameRecord&) {}
void CJpegView::ForwardSideData(JpegFrameRecord& record) {
  for (auto& b : record.blocks) {
    FreeSideBlock(b.data);
    b = {};
  }
}

// ---- Links

bool CJpegView::PostNotify(plat::WPARAM code, plat::LPARAM value) {
  plat::HWND hwnd = host_ ? host_->GetControlWindow() : nullptr;
  return hwnd && plat::PostMessage(hwnd, kStreamNotifyMessage, code, value);
}

JpegStreamSettings CJpegView::GetStreamSettings() {
  JpegStreamSettings s;
  s.http_port = http_port_;
  s.access_type = access_type_;
  s.proxy_name = GetProxyName();
  s.proxy_port = proxy_port_;
  s.http_timeout_s = http_timeout_s_;
  s.ignore_cert_errors = ignore_ssl_error_;
  s.retry_count = retry_count_;
  s.retry_time_s = retry_time_s_;
  s.live_off_retry_time_s = live_off_retry_time_s_;
  return s;
}

JpegPacing CJpegView::GetPacing() {
  JpegPacing p;
  p.speed = speed_;
  p.extend_pull_interval = extend_pull_interval_;
  p.sync_play_adjust = sync_play_adjust_;
  p.ab_repeat = ab_repeat_;
  p.point_a_ms = point_a_ms_;
  p.point_b_ms = point_b_ms_;
  return p;
}

std::string CJpegView::GetUrl(JpegUrl which) {
  switch (which) {
    case JpegUrl::kPush: return GetJPEGPushUrl();
    case JpegUrl::kPushStop: return GetJPEGPushStopUrl();
    case JpegUrl::kPull: return GetJPEGPullUrl();
    case JpegUrl::kOneShot: return GetOneShotUrl();
    case JpegUrl::kLiveRateCgi: return GetGetLiveFrameRateCgi();
  }
  return std::string();
}

JpegStartTime CJpegView::GetStartTime() {
  JpegStartTime t;
  t.given = start_time_given_;
  t.seconds = start_seconds_;
  t.milliseconds = start_milliseconds_;
  return t;
}

void CJpegView::SetNextFrameHeader(const JpegFrameHeader& header) {
  plat::AutoLock hold(header_lock_);
  next_ = header;
  for (auto& b : next_.blocks) b = {};
}

void CJpegView::SetLiveDisplayRate(int fps, int interval_ms) {
  live_display_rate_ = fps;
  live_display_interval_ms_ = interval_ms;
}

plat::LPARAM CJpegView::GetFileCounter() { return host_ ? static_cast<plat::LPARAM>(host_->GetFileCount()) : 0; }

void CJpegView::GetBufferingFlags(int* a, int* b) {
  *a = buffering_a_;
  *b = buffering_b_;
}

const std::uint8_t* CJpegView::BlankPicture(std::size_t* size_bytes) {
  if (size_bytes) *size_bytes = 0;
  return nullptr;
}

void CJpegView::SetListEdge(int, int) {}

}  // namespace media
