// Random-access reading of a recorded file, so that the parsers read a real file
// (pread) and a block of memory (fuzzing, tests) the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quenlark::r3i {

class IR3File {
 public:
  virtual ~IR3File() = default;
  // Length of the file in bytes, fixed while it is open.
  virtual std::uint64_t LengthBytes() const = 0;
  // Reads up to size_bytes at offset_bytes into buffer; returns the count read
  // (less at the end of the file, 0 on a read error or past the end).
  virtual std::size_t ReadAt(std::uint64_t offset_bytes, void* buffer, std::size_t size_bytes) = 0;
  // True when exactly size_bytes were read.
  bool ReadExact(std::uint64_t offset_bytes, void* buffer, std::size_t size_bytes) {
    return ReadAt(offset_bytes, buffer, size_bytes) == size_bytes;
  }
};

// A file opened read-only; others may read it but the descriptor is never used to
// write. Reads are pread, so several readers may share one object.
class CPosixR3File final : public IR3File {
 public:
  // Null when the path cannot be opened or is not a regular file.
  static std::unique_ptr<CPosixR3File> Open(const std::string& path);
  ~CPosixR3File() override;
  std::uint64_t LengthBytes() const override { return length_bytes_; }
  std::size_t ReadAt(std::uint64_t offset_bytes, void* buffer, std::size_t size_bytes) override;

 private:
  CPosixR3File(int fd, std::uint64_t length_bytes) : fd_(fd), length_bytes_(length_bytes) {}
  int fd_;
  std::uint64_t length_bytes_;
};

// Bytes held by the caller, which keeps them alive while the object is used.
class CMemoryR3File final : public IR3File {
 public:
  CMemoryR3File(const std::uint8_t* data, std::size_t size_bytes) : data_(data), size_bytes_(size_bytes) {}
  std::uint64_t LengthBytes() const override { return size_bytes_; }
  std::size_t ReadAt(std::uint64_t offset_bytes, void* buffer, std::size_t size_bytes) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_bytes_;
};

}  // namespace quenlark::r3i
