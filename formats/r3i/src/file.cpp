/*
 * Reads R3I bytes at absolute offsets, from a POSIX descriptor or a memory range. Both readers
 * return the number of bytes delivered, so a short count stands for end of data or an error.
 */
#include "quenlark/formats/r3i/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quenlark::r3i {

std::unique_ptr<CPosixR3File> CPosixR3File::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Nothing owns the descriptor yet, so this path has to close it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<CPosixR3File>(new CPosixR3File(fd, static_cast<std::uint64_t>(st.st_size)));
}

CPosixR3File::~CPosixR3File() { ::close(fd_); }

std::size_t CPosixR3File::ReadAt(std::uint64_t offset_bytes, void* buffer, std::size_t size_bytes) {
  std::size_t done = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (done < size_bytes) {
    // pread may deliver fewer bytes than asked, so each turn goes on at offset_bytes + done.
    ssize_t n = ::pread(fd_, out + done, size_bytes - done, static_cast<off_t>(offset_bytes + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t CMemoryR3File::ReadAt(std::uint64_t offset_bytes, void* buffer, std::size_t size_bytes) {
  // Testing first keeps the subtraction below from wrapping.
  if (offset_bytes >= size_bytes_) return 0;
  std::size_t n = std::min<std::uint64_t>(size_bytes, size_bytes_ - offset_bytes);
  std::memcpy(buffer, data_ + offset_bytes, n);
  return n;
}

}  // namespace quenlark::r3i
