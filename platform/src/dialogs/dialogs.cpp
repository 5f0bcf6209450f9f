#include "plat/dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "plat/trace.h"
#include "plat/window.h"

extern char** environ;

namespace plat {
namespace {

struct DialogState {
  std::mutex lock;
  std::deque<std::string> answers;
  bool scripted = false;
  std::vector<RecordedMessageBox> boxes;
};

DialogState& State() {
  static DialogState* state = new DialogState;  // outlives every caller
  return *state;
}

bool ZenityUsable() {
  if (DialogsScripted()) return false;
  const char* backend = WindowBackendName();
  if (!backend || std::strcmp(backend, "x11") != 0) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start).append("/zenity");
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs zenity with args (no shell); its first output line when it exits 0.
std::optional<std::string> RunZenity(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> all{"zenity"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::size_t newline = text.find('\n');
  if (newline != std::string::npos) text.resize(newline);
  return text;
}

// "JPEG (*.jpg)|*.jpg|All Files (*.*)|*.*||" as zenity's filters.
std::vector<std::string> ZenityFilters(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < filter.size()) {
    const std::size_t bar = std::min(filter.find('|', start), filter.size());
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> args;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;
    std::string patterns = parts[i + 1];
    for (char& c : patterns)
      if (c == ';') c = ' ';
    args.push_back(std::string("--file-filter=").append(parts[i]).append(" | ").append(patterns));
  }
  return args;
}

}  // namespace

void ScriptDialogAnswer(const std::string& answer) {
  DialogState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers.push_back(answer);
  s.scripted = true;
}

void ResetDialogs() {
  DialogState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers.clear();
  s.boxes.clear();
}

std::optional<std::string> TakeScriptedAnswer() {
  DialogState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.answers.empty()) return std::nullopt;
  std::string answer = std::move(s.answers.front());
  s.answers.pop_front();
  return answer;
}

bool DialogsScripted() {
  DialogState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.scripted;
}

std::optional<std::string> GetSaveFileName(const SaveFileDialog& dialog) {
  std::optional<std::string> chosen = TakeScriptedAnswer();
  if (chosen && *chosen == "cancel") return std::nullopt;
  if (!chosen && ZenityUsable()) {
    std::vector<std::string> args{"--file-selection", "--save"};
    if (dialog.flags & OFN_OVERWRITEPROMPT) args.push_back("--confirm-overwrite");
    const std::vector<std::string> filters = ZenityFilters(dialog.filter);
    args.insert(args.end(), filters.begin(), filters.end());
    chosen = RunZenity(args);
  }
  if (!chosen || chosen->empty()) return std::nullopt;
  // The default extension goes on a name whose last component has no dot.
  const std::size_t slash = chosen->find_last_of("/\\");
  const std::size_t dot = chosen->rfind('.');
  if (!dialog.default_extension.empty() && (dot == std::string::npos || (slash != std::string::npos && dot < slash)))
    chosen->append(".").append(dialog.default_extension);
  return chosen;
}

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  TraceF("MessageBox %s: %s", caption.c_str(), text.c_str());
  {
    DialogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.boxes.push_back(RecordedMessageBox{owner, text, caption, type});
  }
  if (ZenityUsable()) {
    const char* kind = (type & 0xF0) == MB_ICONERROR ? "--error" : (type & 0xF0) == MB_ICONWARNING ? "--warning" : "--info";
    RunZenity({kind, "--title=" + caption, "--text=" + text, "--no-markup"});
  }
  return IDOK;
}

std::vector<RecordedMessageBox> RecordedMessageBoxes() {
  DialogState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.boxes;
}

}  // namespace plat
