#include "plat/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "plat/paths.h"

namespace plat {
namespace {

// Writes everything; false on the first failed write.
bool WriteAll(int fd, const char* p, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReplaceResult ReplaceFile(std::string_view host_path, const void* data, std::size_t size, ReplaceDirs dirs) {
  const std::optional<std::string> target = MapHostPath(host_path);
  if (!target || target->empty() || target->back() == '/') return ReplaceResult::kRefused;
  struct stat st {};
  if (::lstat(target->c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ::access(target->c_str(), W_OK) != 0))
    return ReplaceResult::kRefused;
  if (dirs == ReplaceDirs::kCreate && !MakeSureDirectoryPathExists(host_path)) return ReplaceResult::kCannotCreate;

  // A name of our own beside the target; O_EXCL keeps another writer's out.
  static std::atomic<unsigned> serial{0};
  const std::size_t slash = target->rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target->substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? *target : target->substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "." + name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return ReplaceResult::kCannotCreate;

  const bool written = WriteAll(fd, static_cast<const char*>(data), size);
  const bool synced = written && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !synced || !closed) {
    ::unlink(temp.c_str());
    return ReplaceResult::kShortWrite;  // a failed flush or close loses bytes too
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    ::unlink(temp.c_str());
    return ReplaceResult::kCannotCreate;
  }
  return ReplaceResult::kWritten;
}

}  // namespace plat
