/*
 * Launches the camera program as a child process and learns its address through a pipe. Start
 * forks, points the child's stdout at the pipe, gathers output until a newline or the deadline,
 * and hands the first line to ParseListeningLine. pid_ and base_url_ are set by Start and reset by
 * Stop, which Start calls first so that an earlier child is ended before a new one begins.
 */
#include "camsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace camsim {

std::string ParseListeningLine(const std::string& line) {
  static constexpr char kPrefix[] = "camsim listening on ";
  if (line.rfind(kPrefix, 0) != 0) return "";
  std::string url = line.substr(sizeof kPrefix - 1);
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
  return url.rfind("http://127.0.0.1:", 0) == 0 ? url : "";
}

bool CamsimProcess::Start(const std::string& exe, const std::vector<std::string>& args, int timeout_ms,
                          const std::string& log_path, int port) {
  Stop();
  int out[2];
  // Close-on-exec drops both pipe ends in the child at execv; the copy that dup2 puts on stdout
  // does not inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  words.insert(words.end(), {"--port", std::to_string(port)});
  std::vector<char*> argv;
  // The pointers refer into words, so words must not change from here until execv.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int log = log_path.empty() ? ::open("/dev/null", O_WRONLY)
                                     : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) ::dup2(log, STDERR_FILENO);  // its request log
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  pid_ = pid;
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.find('\n') == std::string::npos) {
    // Recomputed each round, so output that trickles in cannot stretch the wait beyond timeout_ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);  // later output goes nowhere
  base_url_ = ParseListeningLine(line.substr(0, line.find('\n')));
  if (base_url_.empty()) Stop();
  return !base_url_.empty();
}

void CamsimProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  base_url_.clear();
}

}  // namespace camsim
