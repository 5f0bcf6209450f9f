// The simulated camera as a child process (the viewer's demo mode, tests):
// started on a free loopback port, its base URL read from its first line,
// ended with its owner.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace camsim {

class CamsimProcess {
 public:
  CamsimProcess() = default;
  ~CamsimProcess() { Stop(); }
  CamsimProcess(const CamsimProcess&) = delete;
  CamsimProcess& operator=(const CamsimProcess&) = delete;

  // Runs exe with args plus "--port P" (0: a free port) and waits up to
  // timeout_ms for its "camsim listening on URL" line. Its request log
  // (stderr) goes to log_path, or nowhere when that is empty. False (the
  // child ended) when the line does not come.
  bool Start(const std::string& exe, const std::vector<std::string>& args, int timeout_ms,
             const std::string& log_path = "", int port = 0);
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

}  // namespace camsim
