#include "download/http_file_download.h"

#include <new>
#include <system_error>

#include "media/stream_notify.h"
#include "media/thread_base.h"
#include "plat/file_write.h"
#include "plat/http.h"
#include "plat/window.h"

namespace media {

namespace {

// A drive path ("X:...") or an absolute one.
bool DriveOrAbsolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  const char c = path.size() >= 2 ? path[0] : 0;
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

}  // namespace

CHttpFileDownload::CHttpFileDownload() = default;

CHttpFileDownload::~CHttpFileDownload() { Cancel(); }

bool CHttpFileDownload::AllocateBuffer() {
  if (!buffer_) buffer_.reset(new (std::nothrow) char[kBufferBytes]);
  return buffer_ != nullptr;
}

bool CHttpFileDownload::ReapWorker() {
  if (!worker_.joinable()) return true;
  if (!finished_.load()) return false;
  worker_.join();
  return true;
}

bool CHttpFileDownload::Fetch(bool cancellable) {
  client_.url = url_;
  client_.port = settings_.port;
  client_.access_type = settings_.access_type;
  client_.proxy_name = settings_.proxy_name;
  client_.proxy_port = settings_.proxy_port;
  client_.timeout_ms = static_cast<int32_t>(SecondsToMs(settings_.timeout_s));
  client_.ignore_cert_errors = settings_.ignore_cert_errors;
  client_.error = -1;
  plat::SetLastInternetError(0);
  client_.ClearAbort();  // an earlier Cancel's abort is not this request's

  std::size_t got = 0;
  bool failed = false;
  if (cancellable && cancel_.load()) return false;
  try {
    if (!client_.CreateHttpSession()) {
      client_.CloseHttpSession(0);
      return false;
    }
    while (got < kBufferBytes) {
      const plat::DWORD n = client_.Read(buffer_.get() + got, static_cast<plat::DWORD>(kBufferBytes - got));
      if (cancellable && cancel_.load()) {
        failed = true;
        break;
      }
      if (n == 0) {
        // The body ended, or the read failed: a cut body is no file.
        failed = client_.last_read() != quenlark::CHttpClient::ReadOutcome::kEndOfBody;
        break;
      }
      got += n;
    }
  } catch (...) {
    failed = true;
  }
  try {
    client_.CloseHttpSession(0);
  } catch (...) {
    failed = true;
  }
  if (failed || got == 0 || got > kMaxFileBytes) return false;
  buffer_[got] = 0;
  byte_count_.store(got);
  return true;
}

int32_t CHttpFileDownload::Download(const std::string& url, const DownloadSettings* settings) {
  if (!ReapWorker()) return -1;  // the asynchronous download owns the client and the buffer
  byte_count_.store(0);
  if (url.empty() || !settings || !AllocateBuffer()) return -1;
  url_ = url;
  settings_ = *settings;
  return Fetch(false) ? static_cast<int32_t>(byte_count_.load()) : -1;
}

int32_t CHttpFileDownload::DownloadAsync(const std::string& url, const DownloadSettings* settings,
                                         plat::HWND window) {
  if (!ReapWorker()) return -2;
  byte_count_.store(0);
  if (url.empty() || !window || !settings) return -1;
  window_ = window;
  if (!AllocateBuffer()) return -1;
  settings_ = *settings;
  url_ = url;
  cancel_.store(false);
  finished_.store(false);
  try {
    worker_ = std::thread([this] {
      const bool ok = Fetch(true);
      plat::PostMessage(window_, kStreamNotifyMessage, kNotifyError, ok ? kErrAsyncDone : kErrAsyncFailed);
      finished_.store(true);
    });
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

int32_t CHttpFileDownload::Cancel() {
  if (!worker_.joinable()) return -1;
  const bool active = !finished_.load();
  if (active) {
    cancel_.store(true);
    // The abort ends a blocked read; repeated, since the worker may be
    // between requests when the first one lands.
    while (!finished_.load()) {
      client_.CloseRequestHandle();
      plat::Sleep(5);
    }
  }
  worker_.join();
  cancel_.store(false);
  return active ? 0 : -1;
}

int32_t CHttpFileDownload::SaveFile(const std::string& path) {
  if (AsyncRunning()) return -3;
  const std::size_t bytes = byte_count_.load();
  if (path.empty() || path.size() > kMaxPathChars || bytes == 0 || !DriveOrAbsolute(path)) return -3;
  switch (plat::ReplaceFile(path, buffer_.get(), bytes)) {
    case plat::ReplaceResult::kWritten: return 0;
    case plat::ReplaceResult::kRefused: return -3;
    case plat::ReplaceResult::kCannotCreate: return -1;
    case plat::ReplaceResult::kShortWrite: return -2;
  }
  return -1;
}

}  // namespace media
