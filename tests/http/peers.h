// Outside peers for the HTTP tests: a temporary directory, free loopback ports
// and child processes (nginx, tinyproxy, openssl s_server, a Python helper)
// started from configs in that directory and stopped by their destructors.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace httptest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

int FreePort();
// Whether ::1 can be bound here.
bool HasIpv6Loopback();
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
// Runs a shell command; true when it exits 0.
bool Shell(const std::string& command);
// Polls done every 10 ms until it holds (true) or timeout_ms passed (false).
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000);
// Occurrences of needle in haystack.
int CountOf(const std::string& haystack, const std::string& needle);
// Whether a TCP socket listens on port, found without connecting (ffmpeg's
// listener serves the first client only).
bool Listening(int port);

// A child process whose stdout and stderr go to log files.
class Peer {
 public:
  Peer() = default;
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Starts argv in dir; false when it could not start.
  bool Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& log_prefix);
  // Waits until 127.0.0.1:port accepts connections (up to timeout_ms).
  bool WaitForPort(int port, int timeout_ms = 10000) const;
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The port announced as "PREFIX<port>" on the first line of file, once it
// accepts connections (up to 10 s); 0 when it never does.
int PortFromFirstLine(const Peer& peer, const std::string& file, const std::string& prefix);
// Points the client at http://127.0.0.1:port + target.
void Aim(quenlark::CHttpClient& client, int port, const std::string& target);

// nginx on 127.0.0.1:port (and [::1]:port when available) serving dir/www with the test locations and the
// server-block text extra; its access log (dir/access.log) holds "URI \"user agent\" status" lines. The log
// format "timed" ("MSEC URI \"user agent\" status") is there for extra's own access_log lines.
bool StartNginx(Peer& peer, const TempDir& dir, int port, const std::string& extra = "");
// The Python helper (Digest, stalling and streaming replies); returns its port or 0.
int StartHelper(Peer& peer, const TempDir& dir);
// tinyproxy on port, logging to dir/tinyproxy.log.
bool StartTinyproxy(Peer& peer, const TempDir& dir, int port);
// openssl s_server -WWW on port with cert/key, serving files from dir.
bool StartTlsServer(Peer& peer, const TempDir& dir, int port, const std::string& cert, const std::string& key);
// Makes dir/ca.pem and the server certificates good, selfsigned, expired,
// wrongname (NAME.pem and NAME.key).
bool MakeCertificates(const TempDir& dir);

}  // namespace httptest
