#pragma once
// Where the simulated camera's pictures come from: the test pattern, encoded
// once per (frame number, size) on first use and kept in memory, or a fixed
// list of JPEG files read at start. Safe to use from several threads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace camsim {

using Picture = std::shared_ptr<const std::vector<uint8_t>>;

class PictureSource {
 public:
  // Pattern pictures at the given JPEG quality.
  explicit PictureSource(int quality = 80);

  // Reads the files (each must start with FF D8); throws std::runtime_error
  // naming the file that cannot be used. Afterwards Get serves them in turn.
  void LoadFiles(const std::vector<std::string>& paths);

  // The picture of frame number frame: the pattern at width x height, or
  // file number frame modulo the file count (the size is then ignored).
  Picture Get(uint32_t frame, int width, int height);

  bool from_files() const { return !files_.empty(); }

  // Entries kept before the cache is emptied and refilled.
  static constexpr size_t kMaxCachedPictures = 4096;

 private:
  int quality_;
  std::vector<Picture> files_;
  std::mutex mutex_;
  std::map<std::tuple<uint32_t, int, int>, Picture> cache_;
};

}  // namespace camsim
