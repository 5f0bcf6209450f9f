// The simulated camera as a child process of the viewer's demo mode: started
// on a free loopback port, its base URL read from its first line, ended with
// the viewer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace viewer {

class CamsimProcess {
 public:
  CamsimProcess() = default;
  ~CamsimProcess() { Stop(); }
  CamsimProcess(const CamsimProcess&) = delete;
  CamsimProcess& operator=(const CamsimProcess&) = delete;

  // Runs exe with args plus "--port 0" and waits up to timeout_ms for its
  // "camsim listening on URL" line. False (the child ended) when it does not
  // come.
  bool Start(const std::string& exe, const std::vector<std::string>& args, int timeout_ms);
  // "http://127.0.0.1:PORT" once started.
  const std::string& base_url() const { return base_url_; }
  bool running() const { return pid_ > 0; }
  // Ends the child (SIGTERM, then waits for it).
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string base_url_;
};

// The camera's first line "camsim listening on URL" -> URL; "" for another line.
std::string ParseListeningLine(const std::string& line);

}  // namespace viewer
