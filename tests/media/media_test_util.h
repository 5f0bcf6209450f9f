// Helpers of the media tests: a temporary folder, files, and running the outside
// programs (ffmpeg, djpeg, cjpeg, date) that make fixtures and reference results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace media_test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quenlark-media-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; its exit status (-1 when it did not run).
inline int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

// Runs a shell command and returns what it printed on stdout, without the final
// line end.
inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The JPEG with a copy of its frame header (SOF segment) put before its
// end-of-image marker: every row decodes, then the library fails on the
// second frame header. Empty when there is no SOF segment.
inline Bytes WithSecondFrameHeader(const Bytes& jpeg) {
  for (std::size_t p = 2; p + 4 <= jpeg.size() && jpeg[p] == 0xFF;) {
    const std::uint8_t marker = jpeg[p + 1];
    const std::size_t length = static_cast<std::size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
    if (marker >= 0xC0 && marker <= 0xC2) {
      Bytes out(jpeg.begin(), jpeg.end() - 2);  // up to the end-of-image marker
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(p),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + length));
      out.insert(out.end(), {0xFF, 0xD9});
      return out;
    }
    if (marker == 0xDA) break;
    p += 2 + length;
  }
  return {};
}

}  // namespace media_test
