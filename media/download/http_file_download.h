// CHttpFileDownload: fetches one file of at most 30 MB over HTTP into memory
// and writes it to disk on request.
//
// The buffer (31,457,281 bytes: the largest file and a terminating zero) is
// allocated by the first download and kept; after a successful download it
// holds the bytes and a zero, and byte_count() their number. Every failure
// leaves the byte count 0: a failed request, an empty body, a body that fills
// the buffer (over 30 MB; nothing is read past it), and a read that failed
// (reset, time-out, a body shorter than its Content-Length or a chunked body
// without its last chunk).
//
// Download runs on the caller's thread; DownloadAsync on a thread of its own,
// which ends by posting the stream notification (10, 2014) on success or
// (10, 2015) on failure to the window. While that thread runs, Download and
// SaveFile are refused (they would share the client and the buffer with it);
// Cancel aborts its request, so the blocked read returns, and joins it. All
// members but the asynchronous fetch run on one thread (the control's window
// thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "plat/surface.h"
#include "plat/types.h"

namespace media {

// The caller's connection settings for a download.
struct DownloadSettings {
  int32_t port = 80;
  int32_t access_type = 0;  // 0 environment proxy, 1 direct, 2 named proxy
  int32_t timeout_s = 10;
  int32_t proxy_port = 80;
  std::string proxy_name;
  int32_t ignore_cert_errors = 0;
};

class CHttpFileDownload {
 public:
  static constexpr std::size_t kMaxFileBytes = 31457280;
  static constexpr std::size_t kBufferBytes = kMaxFileBytes + 1;
  static constexpr int32_t kErrAsyncDone = 2014;
  static constexpr int32_t kErrAsyncFailed = 2015;
  static constexpr std::size_t kMaxPathChars = 256;

  CHttpFileDownload();
  // Cancels a running download, then frees the buffer.
  ~CHttpFileDownload();
  CHttpFileDownload(const CHttpFileDownload&) = delete;
  CHttpFileDownload& operator=(const CHttpFileDownload&) = delete;

  // Synchronous download: the byte count, or -1 (no URL or settings, no
  // buffer, a failed fetch, or an asynchronous download still running).
  int32_t Download(const std::string& url, const DownloadSettings* settings);
  // 0 started; -1 refused (no URL, settings or window, no buffer, no
  // thread); -2 a download is still running (it goes on).
  int32_t DownloadAsync(const std::string& url, const DownloadSettings* settings, plat::HWND window);
  // 0 when a running download was stopped (its thread joined), -1 when none
  // was running.
  int32_t Cancel();
  // Writes the last download to path, a drive path ("C:/dir/f.bin", mapped)
  // or an absolute one, through plat::ReplaceFile: 0 written; -1 a directory
  // or the file could not be made; -2 fewer bytes written; -3 refused (no
  // path, longer than 256 characters, relative, refused by the mapping or not
  // naming a regular file; nothing downloaded; a download still running).
  int32_t SaveFile(const std::string& path);

  // Size of the last successful download; 0 when there is none.
  std::size_t byte_count() const { return byte_count_.load(); }
  // The buffer (byte_count() bytes and a zero), nullptr before the first download.
  const char* data() const { return buffer_.get(); }
  bool AsyncRunning() const { return worker_.joinable() && !finished_.load(); }

 private:
  bool AllocateBuffer();
  // One GET into the buffer with settings_ and url_; sets the byte count.
  // cancellable: the cancel flag is tested after every read.
  bool Fetch(bool cancellable);
  // Joins a finished worker; false when one still runs.
  bool ReapWorker();

  quenlark::CHttpClient client_;
  std::unique_ptr<char[]> buffer_;
  std::atomic<std::size_t> byte_count_{0};
  std::string url_;
  DownloadSettings settings_;
  plat::HWND window_ = nullptr;
  std::thread worker_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancel_{false};
};

}  // namespace media
